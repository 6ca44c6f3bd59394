/*
 * Passes the depth offset factor and units to GL, and orders attributes by factor first, then
 * units.
 */
#include <vrn/PolygonOffset.h>

#include <tuple>

namespace vrn
{

int PolygonOffset::compare(const StateAttribute& sa) const
{
    return compareFields<PolygonOffset>(sa,
                                        [](const PolygonOffset& p) { return std::tie(p._factor, p._units); });
}

void PolygonOffset::apply(State&) const
{
    gl().PolygonOffset(_factor, _units);
}

} // namespace vrn
