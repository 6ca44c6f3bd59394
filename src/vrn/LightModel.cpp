/*
 * Compares and applies the lighting settings that GL keeps once for all lights; a field must
 * appear in both compare and apply to take effect and be told apart.
 */
#include <vrn/LightModel.h>

#include <tuple>

namespace vrn
{

int LightModel::compare(const StateAttribute& sa) const
{
    return compareFields<LightModel>(
        sa, [](const LightModel& l)
        { return std::tie(l._ambient, l._colorControl, l._localViewer, l._twoSided); });
}

void LightModel::apply(State&) const
{
    gl().LightModelfv(GL_LIGHT_MODEL_AMBIENT, _ambient.ptr());
    gl().LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, static_cast<GLint>(_colorControl));
    gl().LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, _localViewer ? 1 : 0);
    gl().LightModeli(GL_LIGHT_MODEL_TWO_SIDE, _twoSided ? 1 : 0);
}

} // namespace vrn
