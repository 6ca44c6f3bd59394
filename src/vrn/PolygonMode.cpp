#include <vrn/PolygonMode.h>

namespace vrn
{

int PolygonMode::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(PolygonMode)
    VRN_COMPARE_FIELD(_modeFront)
    VRN_COMPARE_FIELD(_modeBack)
    return 0;
}

void PolygonMode::apply(State&) const
{
    if (_modeFront == _modeBack)
    {
        gl().PolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(_modeFront));
        return;
    }
    gl().PolygonMode(GL_FRONT, static_cast<GLenum>(_modeFront));
    gl().PolygonMode(GL_BACK, static_cast<GLenum>(_modeBack));
}

} // namespace vrn
