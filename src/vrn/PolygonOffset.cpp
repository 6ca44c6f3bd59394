#include <vrn/PolygonOffset.h>

namespace vrn
{

int PolygonOffset::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(PolygonOffset)
    VRN_COMPARE_FIELD(_factor)
    VRN_COMPARE_FIELD(_units)
    return 0;
}

void PolygonOffset::apply(State&) const
{
    gl().PolygonOffset(_factor, _units);
}

} // namespace vrn
