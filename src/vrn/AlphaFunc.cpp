#include <vrn/AlphaFunc.h>

namespace vrn
{

int AlphaFunc::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(AlphaFunc)
    VRN_COMPARE_FIELD(_comparisonFunc)
    VRN_COMPARE_FIELD(_referenceValue)
    return 0;
}

void AlphaFunc::apply(State&) const
{
    gl().AlphaFunc(static_cast<GLenum>(_comparisonFunc), _referenceValue);
}

} // namespace vrn
