#include <vrnSim/ImpostorSprite.h>

#include <vrn/GLBeginEndAdapter.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include <cmath>
#include <limits>

namespace vrnSim
{

ImpostorSprite::ImpostorSprite() : _color(1.0f, 1.0f, 1.0f, 1.0f)
{
    // The corners change with every render; a compiled list would keep showing the old ones.
    setUseDisplayList(false);
    for (int i = 0; i < 4; ++i)
    {
        _coords[i].set(0.0f, 0.0f, 0.0f);
        _texCoords[i].set(0.0f, 0.0f);
        _controlCoords[i].set(0.0f, 0.0f, 0.0f);
    }
    _storedLocalEyePoint.set(0.0f, 0.0f, 0.0f);
}

ImpostorSprite::ImpostorSprite(const ImpostorSprite&) : vrn::Drawable(), _color(0.0f, 0.0f, 0.0f, 0.0f)
{
    setUseDisplayList(false);
    for (int i = 0; i < 4; ++i)
    {
        _coords[i].set(0.0f, 0.0f, 0.0f);
        _texCoords[i].set(0.0f, 0.0f);
        _controlCoords[i].set(0.0f, 0.0f, 0.0f);
    }
    _storedLocalEyePoint.set(0.0f, 0.0f, 0.0f);
}

ImpostorSprite::~ImpostorSprite()
{
    if (_ism) _ism->remove(this);
}

void ImpostorSprite::setCamera(vrn::Camera* camera)
{
    if (_camera.get() == camera) return;
    _camera = camera; // ref_ptr takes the new reference before letting go of the old one
}

void ImpostorSprite::setLastFrameUsed(int frameNumber)
{
    if (_ism && frameNumber < _lastFrameUsed) _ism->lastFrameUsedLowered(this);
    _lastFrameUsed = frameNumber;
}

void ImpostorSprite::setTexture(vrn::Texture2D* tex, int s, int t)
{
    const int oldS = _s;
    const int oldT = _t;
    _texture = tex;
    _s = s;
    _t = t;
    if (_ism && (oldS != s || oldT != t)) _ism->sizeChanged(this, oldS, oldT);
}

float ImpostorSprite::calcPixelError(const vrn::Matrixd& MVPW) const
{
    float maxError2 = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const vrn::Vec3f projectedCorner = MVPW.preMult(_coords[i]);
        const vrn::Vec3f projectedControl = MVPW.preMult(_controlCoords[i]);
        const float dx = projectedCorner.x() - projectedControl.x();
        const float dy = projectedCorner.y() - projectedControl.y();
        const float error2 = dx * dx + dy * dy;
        // A point on the eye plane projects to no pixel; the picture cannot be trusted from here.
        if (!std::isfinite(error2)) return std::numeric_limits<float>::infinity();
        if (error2 > maxError2) maxError2 = error2;
    }
    return std::sqrt(maxError2);
}

vrn::BoundingBox ImpostorSprite::computeBound() const
{
    vrn::BoundingBox bbox;
    for (int i = 0; i < 4; ++i)
        bbox.expandBy(_coords[i]);
    if (!bbox.valid())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "******* ImpostorSprite::computeBound() problem" << std::endl;
    }
    return bbox;
}

void ImpostorSprite::drawImplementation(vrn::RenderInfo& renderInfo) const
{
    vrn::State* state = renderInfo.getState();
    if (!state) return;
    vrn::GLBeginEndAdapter& gl = state->getGLBeginEndAdapter();

    gl.Color4fv(_color.ptr());
    gl.Begin(GL_QUADS);
    for (int i = 0; i < 4; ++i)
    {
        gl.MultiTexCoord4f(GL_TEXTURE0, _texCoords[i].x(), _texCoords[i].y(), 0.0f, 1.0f);
        gl.Vertex3f(_coords[i]);
    }
    gl.End();
}

void ImpostorSprite::accept(AttributeFunctor& af)
{
    af.apply(VERTICES, 4, _coords);
    af.apply(TEXTURE_COORDS_0, 4, _texCoords);
}

void ImpostorSprite::accept(ConstAttributeFunctor& af) const
{
    af.apply(VERTICES, 4, static_cast<const vrn::Vec3f*>(_coords));
    af.apply(TEXTURE_COORDS_0, 4, static_cast<const vrn::Vec2f*>(_texCoords));
}

void ImpostorSprite::accept(vrn::PrimitiveFunctor& pf) const
{
    pf.setVertexArray(4, static_cast<const vrn::Vec3f*>(_coords));
    pf.drawArrays(GL_QUADS, 0, 4);
}

// ---------------------------------------------------------------------------------------------

ImpostorSpriteManager::ImpostorSpriteManager()
    : _texenv(new vrn::TexEnv(vrn::TexEnv::MODULATE)),
      _alphafunc(new vrn::AlphaFunc(vrn::AlphaFunc::GREATER, 0.0f)),
      _blendfunc(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA))
{
    _texenv->setMode(vrn::TexEnv::REPLACE);
}

ImpostorSpriteManager::~ImpostorSpriteManager()
{
    // Sprites outlive their pool when their impostors do; they must not reach back into it.
    ImpostorSprite* is = _first;
    while (is)
    {
        ImpostorSprite* next = is->_next;
        is->_ism = nullptr;
        is->_previous = nullptr;
        is->_next = nullptr;
        is->_previousOfSize = nullptr;
        is->_nextOfSize = nullptr;
        is = next;
    }
    _first = nullptr;
    _last = nullptr;
}

void ImpostorSpriteManager::unlinkFromSizeList(SizeList& list, ImpostorSprite* is)
{
    // What was skipped before the sprite still is.
    if (list.skipThrough == is) list.skipThrough = is->_previousOfSize;
    if (is->_previousOfSize) is->_previousOfSize->_nextOfSize = is->_nextOfSize;
    if (is->_nextOfSize) is->_nextOfSize->_previousOfSize = is->_previousOfSize;
    if (list.first == is) list.first = is->_nextOfSize;
    if (list.last == is) list.last = is->_previousOfSize;
    is->_previousOfSize = nullptr;
    is->_nextOfSize = nullptr;
}

void ImpostorSpriteManager::linkIntoSizeList(ImpostorSprite* is)
{
    SizeList& list = sizeListOf(is);
    ImpostorSprite* before = is->_previous;
    while (before && (before->_s != is->_s || before->_t != is->_t))
        before = before->_previous;
    ImpostorSprite* after = before ? before->_nextOfSize : list.first;
    is->_previousOfSize = before;
    is->_nextOfSize = after;
    if (before)
        before->_nextOfSize = is;
    else
        list.first = is;
    if (after)
        after->_previousOfSize = is;
    else
        list.last = is;
    // The sprite may land among the skipped ones without being busy.
    list.skipThrough = nullptr;
}

void ImpostorSpriteManager::sizeChanged(ImpostorSprite* is, int oldS, int oldT)
{
    unlinkFromSizeList(_sizeLists[{oldS, oldT}], is);
    linkIntoSizeList(is);
}

void ImpostorSpriteManager::unlink(ImpostorSprite* is)
{
    unlinkFromSizeList(sizeListOf(is), is);
    if (is->_previous) is->_previous->_next = is->_next;
    if (is->_next) is->_next->_previous = is->_previous;
    if (_first == is) _first = is->_next;
    if (_last == is) _last = is->_previous;
    is->_previous = nullptr;
    is->_next = nullptr;
}

void ImpostorSpriteManager::push_back(ImpostorSprite* is)
{
    if (!is || is == _last) return;

    // A sprite still listed by another pool would otherwise leave that pool's links pointing at it.
    if (is->_ism && is->_ism != this) is->_ism->remove(is);

    if (is->_ism == this) unlink(is);

    if (_last)
    {
        _last->_next = is;
        is->_previous = _last;
        is->_next = nullptr;
        _last = is;
    }
    else
    {
        is->_previous = nullptr;
        is->_next = nullptr;
        _first = is;
        _last = is;
    }
    is->_ism = this;

    // Last of the pool, so last of its size.
    SizeList& sizes = sizeListOf(is);
    is->_previousOfSize = sizes.last;
    is->_nextOfSize = nullptr;
    if (sizes.last)
        sizes.last->_nextOfSize = is;
    else
        sizes.first = is;
    sizes.last = is;
}

void ImpostorSpriteManager::remove(ImpostorSprite* is)
{
    if (!is || is->_ism != this) return;
    unlink(is);
    // Cleared so that the sprite's destructor does not unlink it a second time from neighbours
    // that have changed since.
    is->_ism = nullptr;
}

ImpostorSprite* ImpostorSpriteManager::createOrReuseImpostorSprite(int s, int t, int frameNumber)
{
    // The first sprite of the size in list order that is idle since frameNumber. Sprites found
    // busy at an earlier hand-out with a limit at least this one's are still busy: skip them.
    SizeList& list = _sizeLists[{s, t}];
    if (list.skipThrough && frameNumber > list.skipLimit) list.skipThrough = nullptr;
    list.skipLimit = frameNumber;
    for (ImpostorSprite* curr = list.skipThrough ? list.skipThrough->_nextOfSize : list.first; curr;
         curr = curr->_nextOfSize)
    {
        if (curr->getLastFrameUsed() <= frameNumber)
        {
            push_back(curr);
            return curr;
        }
        list.skipThrough = curr;
    }

    vrn::ref_ptr<vrn::StateSet> stateset = new vrn::StateSet;
    stateset->setMode(GL_CULL_FACE, vrn::StateAttribute::OFF);
    stateset->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    stateset->setMode(GL_BLEND, vrn::StateAttribute::ON);
    // The picture's outline texels are partly covered, their colour part background: they must be
    // blended by their coverage. GL's own function would paint them whole, a rim of the background
    // colour round every sprite. A function set above with OVERRIDE still wins.
    stateset->setAttribute(_blendfunc.get());
    stateset->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
    stateset->setAttributeAndModes(_alphafunc.get(), vrn::StateAttribute::ON);

    vrn::Texture2D* texture = new vrn::Texture2D;
    texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::LINEAR);
    texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::LINEAR);

    stateset->setTextureAttributeAndModes(0, texture, vrn::StateAttribute::ON);
    stateset->setTextureAttribute(0, _texenv.get());

    ImpostorSprite* is = new ImpostorSprite;
    is->setStateSet(stateset.get());
    is->setTexture(texture, s, t);

    push_back(is);
    return is;
}

vrn::StateSet* ImpostorSpriteManager::createOrReuseStateSet()
{
    if (_reuseStateSetIndex < _stateSetList.size()) return _stateSetList[_reuseStateSetIndex++].get();
    _stateSetList.push_back(new vrn::StateSet);
    _reuseStateSetIndex = static_cast<unsigned int>(_stateSetList.size());
    return _stateSetList.back().get();
}

} // namespace vrnSim
