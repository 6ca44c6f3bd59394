#include <vrn/CullFace.h>

namespace vrn
{

int CullFace::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(CullFace)
    VRN_COMPARE_FIELD(_mode)
    return 0;
}

void CullFace::apply(State&) const
{
    gl().CullFace(static_cast<GLenum>(_mode));
}

} // namespace vrn
