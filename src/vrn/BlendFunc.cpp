/*
 * Compares and applies blend factors, with colour and alpha factors kept apart.
 */
#include <vrn/BlendFunc.h>

#include <tuple>

namespace vrn
{

int BlendFunc::compare(const StateAttribute& sa) const
{
    return compareFields<BlendFunc>(
        sa, [](const BlendFunc& b)
        { return std::tie(b._source, b._destination, b._sourceAlpha, b._destinationAlpha); });
}

void BlendFunc::apply(State&) const
{
    // Equal pairs need only the plain call; GL_ONE for source alpha beside GL_SRC_ALPHA for source
    // colour takes the separate one.
    if (_source == _sourceAlpha && _destination == _destinationAlpha)
        gl().BlendFunc(_source, _destination);
    else
        gl().BlendFuncSeparate(_source, _destination, _sourceAlpha, _destinationAlpha);
}

} // namespace vrn
