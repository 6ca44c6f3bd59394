#include <vrn/LineWidth.h>

namespace vrn
{

int LineWidth::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(LineWidth)
    VRN_COMPARE_FIELD(_width)
    return 0;
}

void LineWidth::apply(State&) const
{
    gl().LineWidth(_width);
}

} // namespace vrn
