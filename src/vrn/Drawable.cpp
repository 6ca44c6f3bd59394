/*
 * Draws geometry either directly or through one display list per graphics context, and caches its
 * bounding box. draw() picks the route, compileList() brings the context's slot up to date, and
 * drawInner() issues the geometry through the draw callback or drawImplementation(). Changes do
 * not delete lists at once; they mark them stale, and the next compile in that context replaces
 * them. Parents are told when the bound changes or when the need for update or event traversal
 * does.
 */
#include <vrn/DisplaySettings.h>
#include <vrn/Drawable.h>
#include <vrn/Node.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include <algorithm>

namespace vrn
{

Drawable::AttributeFunctor::~AttributeFunctor() = default;
Drawable::ConstAttributeFunctor::~ConstAttributeFunctor() = default;

void Drawable::DrawCallback::drawImplementation(RenderInfo& renderInfo, const Drawable* drawable) const
{
    // Calls drawImplementation() and not draw(), which would lead back into this callback without
    // end.
    if (drawable) drawable->drawImplementation(renderInfo);
}

Drawable::Drawable()
{
    // Sized up front for the expected contexts; contextList() still grows the table for a higher
    // ID.
    _contextLists.resize(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

// The copy starts without parents, and without display lists, since a list name must have a single
// owner to delete it.
Drawable::Drawable(const Drawable& drawable, const CopyOp& copyop)
    : Object(drawable, copyop), _stateSet(copyop(drawable._stateSet.get())),
      _initialBound(drawable._initialBound), _computeBoundCallback(drawable._computeBoundCallback),
      _supportsDisplayList(drawable._supportsDisplayList), _useDisplayList(drawable._useDisplayList),
      _useVertexBufferObjects(drawable._useVertexBufferObjects), _updateCallback(drawable._updateCallback),
      _eventCallback(drawable._eventCallback), _cullCallback(drawable._cullCallback),
      _drawCallback(drawable._drawCallback)
{
    // Callbacks are Objects but not NodeCallbacks, so the generic Object overload decides for them;
    // DEEP_COPY_CALLBACKS is honoured here so the flag means the same for drawables as for nodes.
    if (copyop.getCopyFlags() & CopyOp::DEEP_COPY_CALLBACKS)
    {
        // The initializers above shared the callbacks; each is now swapped for its own clone.
        if (_updateCallback) _updateCallback = static_cast<UpdateCallback*>(_updateCallback->clone(copyop));
        if (_eventCallback) _eventCallback = static_cast<EventCallback*>(_eventCallback->clone(copyop));
        if (_cullCallback) _cullCallback = static_cast<CullCallback*>(_cullCallback->clone(copyop));
        if (_drawCallback) _drawCallback = static_cast<DrawCallback*>(_drawCallback->clone(copyop));
        if (_computeBoundCallback)
            _computeBoundCallback =
                static_cast<ComputeBoundingBoxCallback*>(_computeBoundCallback->clone(copyop));
    }
    _contextLists.resize(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Drawable::~Drawable() = default;

void Drawable::resizeGLObjectBuffers(unsigned int maxSize)
{
    // Grows only, because dropping a slot would lose the name of a list that still exists in GL.
    if (maxSize > _contextLists.size()) _contextLists.resize(maxSize);
}

void Drawable::releaseGLObjects(State* state) const
{
    // With a state, its context must be current, and the list is deleted right away. With null no
    // context can be assumed, so the lists are only marked, and compileList() deletes each one
    // when its own context next compiles.
    if (state)
    {
        const unsigned int contextID = state->getContextID();
        if (contextID < _contextLists.size() && _contextLists[contextID].list != 0)
        {
            gl().DeleteLists(_contextLists[contextID].list, 1);
            _contextLists[contextID] = ContextList();
        }
        return;
    }
    for (ContextList& slot : _contextLists)
        if (slot.list) slot.stale = true;
}

void Drawable::addParent(Node* node)
{
    // One entry is kept per call, so a node that adds this drawable twice is listed twice, and
    // removeParent() takes out one entry at a time.
    if (node) _parents.push_back(node);
}

void Drawable::removeParent(Node* node)
{
    auto it = std::find(_parents.begin(), _parents.end(), node);
    if (it != _parents.end()) _parents.erase(it);
}

void Drawable::setStateSet(StateSet* stateset)
{
    if (_stateSet == stateset) return;
    _stateSet = stateset;
}

StateSet* Drawable::getOrCreateStateSet()
{
    if (!_stateSet) _stateSet = new StateSet;
    return _stateSet.get();
}

void Drawable::dirtyBound()
{
    // The intersection cache was built for the old shape and goes along with the box.
    _boundingBoxComputed = false;
    _intersectionCache = nullptr;
    for (Node* parent : _parents)
        parent->dirtyBound();
}

const BoundingBox& Drawable::getBoundingBox() const
{
    // A changed stamp forces a new box even if nobody called dirtyBound(). It is read before the
    // computation, so a change made meanwhile leaves an older stamp behind and causes another pass
    // next time.
    const unsigned int stamp = getBoundStamp();
    if (!_boundingBoxComputed || stamp != _boundStamp)
    {
        // The initial bound is always included: the computed box can enlarge it but not shrink it.
        _boundingBox = _initialBound;
        if (_computeBoundCallback)
            _boundingBox.expandBy(_computeBoundCallback->computeBound(*this));
        else
            _boundingBox.expandBy(computeBound());
        _boundStamp = stamp;
        _boundingBoxComputed = true;
    }
    return _boundingBox;
}

BoundingBox Drawable::computeBound() const
{
    return BoundingBox();
}

void Drawable::setComputeBoundingBoxCallback(ComputeBoundingBoxCallback* callback)
{
    if (_computeBoundCallback == callback) return;
    _computeBoundCallback = callback;
    dirtyBound();
}

void Drawable::setSupportsDisplayList(bool flag)
{
    if (_supportsDisplayList == flag) return;
    // Marked while the flag is still on, so that a list recorded earlier is not reused if the flag
    // is turned on again.
    if (!flag) dirtyDisplayList();
    _supportsDisplayList = flag;
}

void Drawable::setUseDisplayList(bool flag)
{
    if (_useDisplayList == flag) return;
    if (!flag) dirtyDisplayList();
    _useDisplayList = flag;
}

void Drawable::dirtyDisplayList()
{
    // Deleting a list needs its own context to be current, which is not known here, so the slot
    // keeps the name for later.
    for (ContextList& slot : _contextLists)
        if (slot.list) slot.stale = true;
}

// A parent geode counts the drawables that need update or event traversal, so gaining or losing
// a callback while attached must move each parent's count by one.
void Drawable::setUpdateCallback(UpdateCallback* callback)
{
    if (_updateCallback == callback) return;
    // Going from none to a callback gives +1, from a callback to none -1, and replacing one
    // callback by another 0, which leaves the parents alone.
    int delta = (callback ? 1 : 0) - (_updateCallback ? 1 : 0);
    _updateCallback = callback;
    if (delta == 0) return;
    for (Node* parent : _parents)
    {
        // Computed as signed so that 0 - 1 is caught as negative and held at 0; unsigned
        // arithmetic would wrap to a huge count.
        int count = static_cast<int>(parent->getNumChildrenRequiringUpdateTraversal()) + delta;
        parent->setNumChildrenRequiringUpdateTraversal(static_cast<unsigned int>(count < 0 ? 0 : count));
    }
}

void Drawable::setEventCallback(EventCallback* callback)
{
    if (_eventCallback == callback) return;
    // Same counting as in setUpdateCallback(), applied to the event traversal count.
    int delta = (callback ? 1 : 0) - (_eventCallback ? 1 : 0);
    _eventCallback = callback;
    if (delta == 0) return;
    for (Node* parent : _parents)
    {
        int count = static_cast<int>(parent->getNumChildrenRequiringEventTraversal()) + delta;
        parent->setNumChildrenRequiringEventTraversal(static_cast<unsigned int>(count < 0 ? 0 : count));
    }
}

void Drawable::setCullCallback(CullCallback* callback)
{
    if (_cullCallback != callback) _cullCallback = callback;
}

void Drawable::setDrawCallback(DrawCallback* callback)
{
    if (_drawCallback == callback) return;
    _drawCallback = callback;
    // A list holds what the old callback drew.
    dirtyDisplayList();
}

Drawable::ContextList& Drawable::contextList(unsigned int contextID) const
{
    // Growing may move the slots, so a reference returned earlier must not be used after a call
    // with a higher ID.
    if (contextID >= _contextLists.size()) _contextLists.resize(contextID + 1);
    return _contextLists[contextID];
}

void Drawable::drawInner(RenderInfo& renderInfo) const
{
    // Used for direct drawing and for recording alike, so a draw callback's output ends up in the
    // list too.
    if (_drawCallback)
        _drawCallback->drawImplementation(renderInfo, this);
    else
        drawImplementation(renderInfo);
}

// Returns true when slot.list can be called, and false when the caller has to draw directly.
bool Drawable::compileList(RenderInfo& renderInfo, ContextList& slot) const
{
    if (slot.list != 0 && !slot.stale) return true;
    if (slot.list != 0)
    {
        // Runs with the slot's own context current, which is what lets a stale list be deleted
        // here.
        gl().DeleteLists(slot.list, 1);
        slot = ContextList();
    }
    const GLuint list = gl().GenLists(1);
    // GL reports failure as the name 0. The slot stays empty, so the next draw tries again.
    if (list == 0)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Drawable::draw(): could not create a display list for "
                         << className() << ", drawing directly." << std::endl;
        return false;
    }
    // GL_COMPILE records without drawing, so draw() must still call the list afterwards, and
    // compileGLObjects() shows nothing on screen.
    gl().NewList(list, GL_COMPILE);
    drawInner(renderInfo);
    gl().EndList();
    slot.list = list;
    return true;
}

void Drawable::draw(RenderInfo& renderInfo) const
{
    // Without a current context the table is empty; calling through it would crash.
    if (!gl().DrawArrays)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Drawable::draw(): no GL functions loaded (no current context), "
                         << className() << " not drawn." << std::endl;
        return;
    }
    // Both flags must be set: one says that lists are wanted, the other that this drawable can be
    // put into one.
    if (_useDisplayList && _supportsDisplayList)
    {
        ContextList& slot = contextList(renderInfo.getContextID());
        if (compileList(renderInfo, slot))
        {
            gl().CallList(slot.list);
            return;
        }
    }
    drawInner(renderInfo);
}

void Drawable::compileGLObjects(RenderInfo& renderInfo) const
{
    // Prepares the list ahead of time, so that the first draw() only has to call it.
    if (!(_useDisplayList && _supportsDisplayList) || !gl().GenLists) return;
    compileList(renderInfo, contextList(renderInfo.getContextID()));
}

} // namespace vrn
