#include <vrnUtil/RenderStage.h>

#include <vrn/GL.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/Texture2D.h>

#include <algorithm>

namespace vrnUtil
{

namespace
{
void insertByOrder(RenderStage::RenderStageList& list, RenderStage* stage, int order)
{
    // After the stages of the same order already there: cameras of equal order draw as met.
    RenderStage::RenderStageList::iterator it = list.begin();
    while (it != list.end() && it->first <= order)
        ++it;
    list.insert(it, RenderStage::RenderStageOrderPair(order, stage));
}
} // namespace

RenderStage::RenderStage() : RenderBin(SORT_BY_STATE)
{
    _stage = this;
}

RenderStage::RenderStage(SortMode mode) : RenderBin(mode)
{
    _stage = this;
}

RenderStage::RenderStage(const RenderStage& rhs, const vrn::CopyOp& copyop)
    : RenderBin(rhs, copyop), _viewport(rhs._viewport), _clearMask(rhs._clearMask),
      _clearColor(rhs._clearColor), _clearDepth(rhs._clearDepth), _clearStencil(rhs._clearStencil),
      _camera(rhs._camera)
{
    _stage = this;
}

RenderStage::~RenderStage() {}

void RenderStage::reset()
{
    RenderBin::reset();
    _preRenderList.clear();
    _postRenderList.clear();
    for (std::size_t i = 0; i < _numPositionalAttributes; ++i)
    {
        _positionalAttributes[i].matrix = nullptr;
        _positionalAttributes[i].attribute = nullptr;
        _positionalAttributes[i].previousDefault = nullptr;
    }
    _numPositionalAttributes = 0;
    _initialViewMatrix = nullptr;
}

void RenderStage::setCamera(vrn::Camera* camera)
{
    if (_camera == camera) return;
    _camera = camera;
}

void RenderStage::addPreRenderStage(RenderStage* stage, int order)
{
    if (stage && stage != this) insertByOrder(_preRenderList, stage, order);
}

void RenderStage::addPostRenderStage(RenderStage* stage, int order)
{
    if (stage && stage != this) insertByOrder(_postRenderList, stage, order);
}

void RenderStage::addPositionedTextureAttribute(unsigned int unit, vrn::RefMatrix* matrix,
                                                const vrn::StateAttribute* attribute)
{
    if (!attribute) return;
    if (_numPositionalAttributes == _positionalAttributes.size()) _positionalAttributes.emplace_back();
    PositionalAttribute& entry = _positionalAttributes[_numPositionalAttributes++];
    entry.unit = unit;
    entry.matrix = matrix;
    entry.attribute = attribute;
}

void RenderStage::sort()
{
    for (RenderStageOrderPair& pre : _preRenderList)
        pre.second->sort();
    RenderBin::sort();
    for (RenderStageOrderPair& post : _postRenderList)
        post.second->sort();
}

void RenderStage::draw(vrn::RenderInfo& renderInfo, RenderLeaf*& previous)
{
    for (RenderStageOrderPair& pre : _preRenderList)
        pre.second->draw(renderInfo);
    drawInner(renderInfo, previous);
    for (RenderStageOrderPair& post : _postRenderList)
        post.second->draw(renderInfo);
}

vrn::Texture2D* RenderStage::getColorTexture()
{
    if (!_camera) return nullptr;
    const vrn::Camera::BufferAttachmentMap& attachments = _camera->getBufferAttachmentMap();
    for (vrn::Camera::BufferComponent component : {vrn::Camera::COLOR_BUFFER, vrn::Camera::COLOR_BUFFER0})
    {
        vrn::Camera::BufferAttachmentMap::const_iterator it = attachments.find(component);
        if (it != attachments.end() && it->second._texture.valid())
            return dynamic_cast<vrn::Texture2D*>(it->second._texture.get());
    }
    return nullptr;
}

bool RenderStage::bindRenderTarget(vrn::State& state)
{
    _targetUsed = vrn::Camera::FRAME_BUFFER;
    vrn::Texture2D* texture = getColorTexture();
    if (!texture) return false;

    // A render target needs a size: take the pass's viewport when the texture has none.
    if ((texture->getTextureWidth() <= 0 || texture->getTextureHeight() <= 0) && _viewport.valid() &&
        _viewport->valid())
        texture->setTextureSize(static_cast<int>(_viewport->width()), static_cast<int>(_viewport->height()));

    if (_camera->getRenderTargetImplementation() != vrn::Camera::FRAME_BUFFER_OBJECT) return false;

    int width = texture->getTextureWidth();
    int height = texture->getTextureHeight();
    if (width <= 0 || height <= 0) return false;

    if (!_fbo) _fbo = new vrn::FrameBufferObject();
    const vrn::Camera::BufferAttachmentMap& attachments = _camera->getBufferAttachmentMap();
    int level = 0;
    for (const vrn::Camera::BufferAttachmentMap::value_type& entry : attachments)
        if (entry.second._texture.get() == texture) level = static_cast<int>(entry.second._level);
    vrn::FrameBufferAttachment color(texture, level);
    const vrn::FrameBufferAttachment* held = _fbo->getAttachment(vrn::FrameBufferObject::COLOR_BUFFER0);
    if (!held || !(*held == color)) _fbo->setAttachment(vrn::FrameBufferObject::COLOR_BUFFER0, color);

    vrn::Camera::BufferAttachmentMap::const_iterator depthIt = attachments.find(vrn::Camera::DEPTH_BUFFER);
    vrn::Texture2D* depthTexture = depthIt != attachments.end()
                                       ? dynamic_cast<vrn::Texture2D*>(depthIt->second._texture.get())
                                       : nullptr;
    vrn::FrameBufferAttachment depth;
    if (depthTexture)
        depth = vrn::FrameBufferAttachment(depthTexture);
    else
    {
        if (!_depthBuffer) _depthBuffer = new vrn::RenderBuffer(width, height, GL_DEPTH_COMPONENT24);
        if (_depthBuffer->getWidth() != width || _depthBuffer->getHeight() != height)
            _depthBuffer->setSize(width, height);
        depth = vrn::FrameBufferAttachment(_depthBuffer.get());
    }
    held = _fbo->getAttachment(vrn::FrameBufferObject::DEPTH_BUFFER);
    if (!held || !(*held == depth)) _fbo->setAttachment(vrn::FrameBufferObject::DEPTH_BUFFER, depth);

    if (_fbo->apply(state))
    {
        _targetUsed = vrn::Camera::FRAME_BUFFER_OBJECT;
        return true;
    }
    if (vrn::isNotifyEnabled(vrn::WARN))
        vrn::notify(vrn::WARN) << "Warning: vrnUtil::RenderStage::draw(): framebuffer object unusable, "
                                  "drawing into the frame buffer and copying into the texture instead."
                               << std::endl;
    return false;
}

void RenderStage::copyToTexture(vrn::State& state)
{
    vrn::Texture2D* texture = getColorTexture();
    if (!texture || !_viewport.valid() || !_viewport->valid()) return;
    if (_camera->getRenderTargetFallback() != vrn::Camera::FRAME_BUFFER &&
        _camera->getRenderTargetImplementation() != vrn::Camera::FRAME_BUFFER)
        return;

    int width = std::min(static_cast<int>(_viewport->width()), texture->getTextureWidth());
    int height = std::min(static_cast<int>(_viewport->height()), texture->getTextureHeight());
    if (width <= 0 || height <= 0) return;

    // Binding through the state allocates the texture's storage on first use and keeps the state's
    // record of unit 0 true.
    state.applyTextureAttribute(0, texture);
    vrn::gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLint>(_viewport->x()),
                                static_cast<GLint>(_viewport->y()), width, height);
}

void RenderStage::drawInner(vrn::RenderInfo& renderInfo, RenderLeaf*& previous)
{
    vrn::State* state = renderInfo.getState();
    if (!state)
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnUtil::RenderStage::draw(): no State to draw with, nothing drawn."
                << std::endl;
        return;
    }
    if (_camera.valid()) renderInfo.pushCamera(_camera.get());

    const unsigned int baseStackSize = state->getStateSetStackSize();
    const bool usingFbo = bindRenderTarget(*state);

    if (_viewport.valid())
    {
        // As the default, so state sets without a viewport of their own return to the pass's.
        state->setGlobalDefaultAttribute(_viewport.get());
        state->applyAttribute(_viewport.get());
    }

    if (_clearMask != 0)
    {
        const vrn::GLFunctions& f = vrn::gl();
        // Clears reach the whole buffer whatever the viewport; the scissor keeps them to the pass.
        if (_viewport.valid())
        {
            f.Scissor(static_cast<GLint>(_viewport->x()), static_cast<GLint>(_viewport->y()),
                      static_cast<GLsizei>(_viewport->width()), static_cast<GLsizei>(_viewport->height()));
            f.Enable(GL_SCISSOR_TEST);
        }
        if (_clearMask & GL_COLOR_BUFFER_BIT)
            f.ClearColor(_clearColor.r(), _clearColor.g(), _clearColor.b(), _clearColor.a());
        if (_clearMask & GL_DEPTH_BUFFER_BIT) f.ClearDepth(_clearDepth);
        if (_clearMask & GL_STENCIL_BUFFER_BIT) f.ClearStencil(_clearStencil);
        f.Clear(_clearMask);
        if (_viewport.valid()) f.Disable(GL_SCISSOR_TEST);
    }

    if (_initialViewMatrix.valid()) state->setInitialViewMatrix(_initialViewMatrix.get());

    // Positioned attributes (eye-linear texture generation of a texture-generation node) keep the
    // frame of the node for the whole pass: a state set that names one (an overlay's, say, where
    // several overlays share a unit) has it sent in that frame whenever the draw switches to it,
    // not in the frame of the leaf being drawn. Each is sent once here, even when GL last had it
    // from another pass or the cull has changed it since, and stays the unit's default for the
    // pass, so leaves whose state sets name none keep it rather than the plain default.
    for (std::size_t i = 0; i < _numPositionalAttributes; ++i)
    {
        PositionalAttribute& entry = _positionalAttributes[i];
        const vrn::StateAttribute& attribute = *entry.attribute;
        state->setAttributeFrame(&attribute, entry.matrix.get());
        state->haveAppliedTextureAttribute(entry.unit, attribute.getType(), attribute.getMember());
        state->applyTextureAttribute(entry.unit, &attribute);
        entry.previousDefault = state->getGlobalDefaultTextureAttribute(
            entry.unit, entry.attribute->getType(), entry.attribute->getMember());
        state->setGlobalDefaultTextureAttribute(entry.unit, entry.attribute.get());
    }

    previous = nullptr;
    RenderBin::draw(renderInfo, previous);

    // Leave GL as the next pass expects it: nothing pushed, defaults applied, and no matrix of this
    // frame's pool still held by the state.
    if (previous) StateGraph::moveStateGraph(*state, previous->_parent, nullptr);
    state->popStateSetStackToSize(baseStackSize);
    for (std::size_t i = _numPositionalAttributes; i-- > 0;)
    {
        PositionalAttribute& entry = _positionalAttributes[i];
        state->setGlobalDefaultTextureAttribute(entry.unit, entry.previousDefault.get());
        entry.previousDefault = nullptr;
    }
    state->apply();
    for (std::size_t i = 0; i < _numPositionalAttributes; ++i)
        state->removeAttributeFrame(_positionalAttributes[i].attribute.get());
    state->applyProjectionMatrix(nullptr);
    state->applyModelViewMatrix(nullptr);
    previous = nullptr;

    if (usingFbo)
        vrn::FrameBufferObject::unbind(*state);
    else if (_camera.valid())
        copyToTexture(*state);

    if (_camera.valid()) renderInfo.popCamera();
}

} // namespace vrnUtil
