#include <vrn/ColorMask.h>

namespace vrn
{

int ColorMask::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(ColorMask)
    VRN_COMPARE_FIELD(_red)
    VRN_COMPARE_FIELD(_green)
    VRN_COMPARE_FIELD(_blue)
    VRN_COMPARE_FIELD(_alpha)
    return 0;
}

void ColorMask::apply(State&) const
{
    gl().ColorMask(_red ? GL_TRUE : GL_FALSE, _green ? GL_TRUE : GL_FALSE, _blue ? GL_TRUE : GL_FALSE,
                   _alpha ? GL_TRUE : GL_FALSE);
}

} // namespace vrn
