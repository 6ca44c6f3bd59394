#include <vrn/LightModel.h>

namespace vrn
{

int LightModel::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(LightModel)
    VRN_COMPARE_FIELD(_ambient)
    VRN_COMPARE_FIELD(_colorControl)
    VRN_COMPARE_FIELD(_localViewer)
    VRN_COMPARE_FIELD(_twoSided)
    return 0;
}

void LightModel::apply(State&) const
{
    gl().LightModelfv(GL_LIGHT_MODEL_AMBIENT, _ambient.ptr());
    gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, static_cast<GLint>(_colorControl));
    gl().LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, _localViewer ? 1 : 0);
    gl().LightModeli(GL_LIGHT_MODEL_TWO_SIDE, _twoSided ? 1 : 0);
}

} // namespace vrn
