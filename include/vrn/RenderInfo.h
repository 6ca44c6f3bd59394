#pragma once

#include <vrn/Export.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrn
{

class Camera;
class State;
class View;

/// What a drawable gets at draw time: the State of the context it draws into (getState(), never
/// stored beyond the call), the view and the stack of cameras being rendered, and user data the
/// renderer wants to pass along. It holds back links only; the renderer owns all of them.
class VRN_EXPORT RenderInfo
{
public:
    RenderInfo() = default;
    RenderInfo(State* state, View* view = nullptr) : _state(state), _view(view) {}

    void setState(State* state) { _state = state; }
    State* getState() { return _state; }
    const State* getState() const { return _state; }

    /// The context ID of the state, 0 without a state.
    unsigned int getContextID() const;

    void setView(View* view) { _view = view; }
    View* getView() { return _view; }
    const View* getView() const { return _view; }

    void pushCamera(Camera* camera) { _cameras.push_back(camera); }
    void popCamera()
    {
        if (!_cameras.empty()) _cameras.pop_back();
    }
    /// The innermost camera being rendered, or null.
    Camera* getCurrentCamera() { return _cameras.empty() ? nullptr : _cameras.back(); }
    const std::vector<Camera*>& getCameraStack() const { return _cameras; }

    void setUserData(Referenced* userData) { _userData = userData; }
    Referenced* getUserData() { return _userData.get(); }
    const Referenced* getUserData() const { return _userData.get(); }

private:
    State* _state = nullptr;
    View* _view = nullptr;
    std::vector<Camera*> _cameras;
    ref_ptr<Referenced> _userData;
};

} // namespace vrn
