#include <vrn/TexEnv.h>

namespace vrn
{

int TexEnv::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(TexEnv)
    VRN_COMPARE_FIELD(_mode)
    VRN_COMPARE_FIELD(_color)
    return 0;
}

void TexEnv::apply(State&) const
{
    if (_mode == BLEND) gl().TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, _color.ptr());
    gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(_mode));
}

} // namespace vrn
