#include <vrn/Viewport.h>

namespace vrn
{

int Viewport::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(Viewport)
    VRN_COMPARE_FIELD(_x)
    VRN_COMPARE_FIELD(_y)
    VRN_COMPARE_FIELD(_width)
    VRN_COMPARE_FIELD(_height)
    return 0;
}

void Viewport::apply(State&) const
{
    gl().Viewport(static_cast<GLint>(_x), static_cast<GLint>(_y), static_cast<GLsizei>(_width),
                  static_cast<GLsizei>(_height));
}

} // namespace vrn
