#include <vrn/BlendFunc.h>

namespace vrn
{

int BlendFunc::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(BlendFunc)
    VRN_COMPARE_FIELD(_source)
    VRN_COMPARE_FIELD(_destination)
    VRN_COMPARE_FIELD(_sourceAlpha)
    VRN_COMPARE_FIELD(_destinationAlpha)
    return 0;
}

void BlendFunc::apply(State&) const
{
    if (_source == _sourceAlpha && _destination == _destinationAlpha)
        gl().BlendFunc(_source, _destination);
    else
        gl().BlendFuncSeparate(_source, _destination, _sourceAlpha, _destinationAlpha);
}

} // namespace vrn
