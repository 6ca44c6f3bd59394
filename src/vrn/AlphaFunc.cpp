/*
 * Compares alpha tests on comparison function and reference value together, the same pair that
 * apply() hands to GL.
 */
#include <vrn/AlphaFunc.h>

#include <tuple>

namespace vrn
{

int AlphaFunc::compare(const StateAttribute& sa) const
{
    return compareFields<AlphaFunc>(sa, [](const AlphaFunc& a)
                                    { return std::tie(a._comparisonFunc, a._referenceValue); });
}

void AlphaFunc::apply(State&) const
{
    gl().AlphaFunc(static_cast<GLenum>(_comparisonFunc), _referenceValue);
}

} // namespace vrn
