/*
 * Sends a texture environment mode to GL, with the colour only for BLEND, although compare() looks
 * at the colour in every mode.
 */
#include <vrn/TexEnv.h>

#include <tuple>

namespace vrn
{

int TexEnv::compare(const StateAttribute& sa) const
{
    return compareFields<TexEnv>(sa, [](const TexEnv& t) { return std::tie(t._mode, t._color); });
}

void TexEnv::apply(State&) const
{
    if (_mode == BLEND) gl().TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, _color.ptr());
    gl().TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(_mode));
}

} // namespace vrn
