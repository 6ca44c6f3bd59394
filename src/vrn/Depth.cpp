#include <vrn/Depth.h>

namespace vrn
{

int Depth::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(Depth)
    VRN_COMPARE_FIELD(_func)
    VRN_COMPARE_FIELD(_depthWriteMask)
    VRN_COMPARE_FIELD(_zNear)
    VRN_COMPARE_FIELD(_zFar)
    return 0;
}

void Depth::apply(State&) const
{
    gl().DepthFunc(static_cast<GLenum>(_func));
    gl().DepthMask(_depthWriteMask ? GL_TRUE : GL_FALSE);
    gl().DepthRange(_zNear, _zFar);
}

} // namespace vrn
