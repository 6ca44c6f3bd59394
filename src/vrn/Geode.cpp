/*
 * Maintains a node's list of drawables together with what depends on it: the parent links, the
 * counts of children that need update or event traversal, and the bound. Drawables entering the
 * list pass through adopt() and those leaving it through release(), after which the bound is
 * marked dirty. Thread-safety and GL object calls go to the base node first and then to the
 * drawables.
 */
#include <vrn/Drawable.h>
#include <vrn/Geode.h>

#include <algorithm>

namespace vrn
{

Geode::Geode() = default;

Geode::Geode(const Geode& geode, const CopyOp& copyop) : Node(geode, copyop)
{
    _drawables.reserve(geode._drawables.size());
    for (const ref_ptr<Drawable>& drawable : geode._drawables)
    {
        // A null result is skipped, so the copy can hold fewer drawables than the source. Using
        // addDrawable() gives the new geode its own parent links and traversal counts.
        Drawable* copy = copyop(drawable.get());
        if (copy) addDrawable(copy);
    }
}

Geode::~Geode()
{
    // A drawable referenced elsewhere outlives this geode, so its link back has to be cut here.
    for (ref_ptr<Drawable>& drawable : _drawables)
        if (drawable) drawable->removeParent(this);
}

void Geode::adopt(Drawable* drawable)
{
    drawable->addParent(this);
    if (drawable->getUpdateCallback())
        setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
    if (drawable->getEventCallback())
        setNumChildrenRequiringEventTraversal(getNumChildrenRequiringEventTraversal() + 1);
}

void Geode::release(Drawable* drawable)
{
    drawable->removeParent(this);
    // Mirrors adopt(); the test against zero keeps the count from dropping below it.
    if (drawable->getUpdateCallback() && getNumChildrenRequiringUpdateTraversal() > 0)
        setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() - 1);
    if (drawable->getEventCallback() && getNumChildrenRequiringEventTraversal() > 0)
        setNumChildrenRequiringEventTraversal(getNumChildrenRequiringEventTraversal() - 1);
}

bool Geode::addDrawable(Drawable* drawable)
{
    if (!drawable) return false;
    _drawables.emplace_back(drawable);
    adopt(drawable);
    dirtyBound();
    return true;
}

bool Geode::removeDrawable(Drawable* drawable)
{
    return removeDrawables(getDrawableIndex(drawable), 1);
}

bool Geode::removeDrawables(unsigned int pos, unsigned int numDrawablesToRemove)
{
    if (pos >= _drawables.size() || numDrawablesToRemove == 0) return false;
    // Clamped to what is left after pos, without forming a sum that could wrap: with 5 drawables,
    // pos 3 and a request for 10, min(10, 2) gives end 5.
    unsigned int end =
        pos + std::min(numDrawablesToRemove, static_cast<unsigned int>(_drawables.size()) - pos);
    // This copy holds references, so the drawables survive the erase until release() has dealt
    // with them.
    DrawableList removed(_drawables.begin() + pos, _drawables.begin() + end);
    _drawables.erase(_drawables.begin() + pos, _drawables.begin() + end);
    for (ref_ptr<Drawable>& drawable : removed)
        release(drawable.get());
    dirtyBound();
    return true;
}

bool Geode::replaceDrawable(Drawable* origDrawable, Drawable* newDrawable)
{
    if (!newDrawable || origDrawable == newDrawable) return false;
    unsigned int pos = getDrawableIndex(origDrawable);
    if (pos >= _drawables.size()) return false;
    return setDrawable(pos, newDrawable);
}

bool Geode::setDrawable(unsigned int i, Drawable* drawable)
{
    if (i >= _drawables.size() || !drawable) return false;
    if (_drawables[i] == drawable) return true;
    // Keeps the old drawable alive once its slot is overwritten, so release() still has an object
    // to work on.
    ref_ptr<Drawable> orig = _drawables[i];
    _drawables[i] = drawable;
    release(orig.get());
    adopt(drawable);
    dirtyBound();
    return true;
}

BoundingSphere Geode::computeBound() const
{
    _bbox.init();
    for (const ref_ptr<Drawable>& drawable : _drawables)
        _bbox.expandBy(drawable->getBoundingBox());
    BoundingSphere bsphere;
    if (_bbox.valid()) bsphere.expandBy(_bbox);
    return bsphere;
}

void Geode::setThreadSafeRefUnref(bool threadSafe)
{
    Node::setThreadSafeRefUnref(threadSafe);
    for (ref_ptr<Drawable>& drawable : _drawables)
        drawable->setThreadSafeRefUnref(threadSafe);
}

void Geode::resizeGLObjectBuffers(unsigned int maxSize)
{
    Node::resizeGLObjectBuffers(maxSize);
    for (ref_ptr<Drawable>& drawable : _drawables)
        drawable->resizeGLObjectBuffers(maxSize);
}

void Geode::releaseGLObjects(State* state) const
{
    Node::releaseGLObjects(state);
    for (const ref_ptr<Drawable>& drawable : _drawables)
        drawable->releaseGLObjects(state);
}

void Geode::compileDrawables(RenderInfo& renderInfo)
{
    for (ref_ptr<Drawable>& drawable : _drawables)
        drawable->compileGLObjects(renderInfo);
}

} // namespace vrn
