/*
 * Compares depth settings by function, write mask, near and far, in that order, and sends all of
 * them to GL when applied.
 */
#include <vrn/Depth.h>

#include <tuple>

namespace vrn
{

int Depth::compare(const StateAttribute& sa) const
{
    return compareFields<Depth>(sa, [](const Depth& d)
                                { return std::tie(d._func, d._depthWriteMask, d._zNear, d._zFar); });
}

void Depth::apply(State&) const
{
    gl().DepthFunc(static_cast<GLenum>(_func));
    gl().DepthMask(_depthWriteMask ? GL_TRUE : GL_FALSE);
    gl().DepthRange(_zNear, _zFar);
}

} // namespace vrn
