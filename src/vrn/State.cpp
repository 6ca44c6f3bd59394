// The state's construction, its matrices and the frame-wide settings it carries. The state set
// stack, applying, bookkeeping and the vertex arrays each have their own unit.

#include <vrn/State.h>

#include <vrn/DisplaySettings.h>
#include <vrn/FrameStamp.h>
#include <vrn/RefMatrix.h>

namespace vrn
{

// All current matrices start as the shared identity, which matches GL's own initial matrices. None
// of these pointers may become null, since the getters dereference them unchecked.
State::State() : _glBeginEndAdapter(this)
{
    _identity = new RefMatrix;
    _projection = _identity;
    _modelView = _identity;
    _initialViewMatrix = _identity;
    _initialInverseViewMatrix = new RefMatrix;
}

State::~State() = default;

// Null stands for the identity. The test compares pointers, not values, so a matrix edited in
// place after being applied is not loaded again; pass a new object instead.
void State::applyProjectionMatrix(const RefMatrix* matrix)
{
    const RefMatrix* target = matrix ? matrix : _identity.get();
    if (target == _projection.get()) return;
    _projection = target;
    gl().MatrixMode(GL_PROJECTION);
    gl().LoadMatrixd(target->ptr());
    // applyModelViewMatrix() relies on this mode being restored, because it skips MatrixMode while
    // the flag is set.
    gl().MatrixMode(GL_MODELVIEW);
    _modelViewModeCurrent = true;
}

const Matrixd& State::getProjectionMatrix() const
{
    return *_projection;
}

void State::applyModelViewMatrix(const RefMatrix* matrix)
{
    const RefMatrix* target = matrix ? matrix : _identity.get();
    if (target == _modelView.get()) return;
    _modelView = target;
    // Only the state switches matrix modes, and it always leaves model-view current.
    if (!_modelViewModeCurrent) gl().MatrixMode(GL_MODELVIEW);
    _modelViewModeCurrent = true;
    gl().LoadMatrixd(target->ptr());
}

const Matrixd& State::getModelViewMatrix() const
{
    return *_modelView;
}

// Gives an attribute its own model-view matrix for applying. A null matrix records the identity,
// which differs from having no entry: without one the attribute is applied under whatever
// model-view matrix is current.
void State::setAttributeFrame(const StateAttribute* attribute, const RefMatrix* matrix)
{
    if (!attribute) return;
    const RefMatrix* target = matrix ? matrix : _identity.get();
    for (auto& entry : _attributeFrames)
    {
        if (entry.first != attribute) continue;
        entry.second = target;
        return;
    }
    _attributeFrames.emplace_back(attribute, target);
}

void State::removeAttributeFrame(const StateAttribute* attribute)
{
    for (auto it = _attributeFrames.begin(); it != _attributeFrames.end(); ++it)
    {
        if (it->first != attribute) continue;
        _attributeFrames.erase(it);
        return;
    }
}

// The frame pointer is optional, and is written just when an entry is found.
bool State::getAttributeFrame(const StateAttribute* attribute, const RefMatrix** frame) const
{
    for (const auto& entry : _attributeFrames)
    {
        if (entry.first != attribute) continue;
        if (frame) *frame = entry.second.get();
        return true;
    }
    return false;
}

void State::setInitialViewMatrix(const RefMatrix* matrix)
{
    _initialViewMatrix = matrix ? matrix : _identity.get();
    // The inverse is computed here and not on each read, so a new view matrix has to come in
    // through this method to keep the pair matched.
    _initialInverseViewMatrix = new RefMatrix(Matrixd::inverse(*_initialViewMatrix));
}

const Matrixd& State::getInitialViewMatrix() const
{
    return *_initialViewMatrix;
}

const Matrixd& State::getInitialInverseViewMatrix() const
{
    return *_initialInverseViewMatrix;
}

void State::setFrameStamp(FrameStamp* frameStamp)
{
    _frameStamp = frameStamp;
}

void State::setDisplaySettings(DisplaySettings* displaySettings)
{
    _displaySettings = displaySettings;
}

} // namespace vrn
