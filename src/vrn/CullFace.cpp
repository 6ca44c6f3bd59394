/*
 * Compares culling settings by face mode alone and passes that mode to GL unchanged.
 */
#include <vrn/CullFace.h>

#include <tuple>

namespace vrn
{

int CullFace::compare(const StateAttribute& sa) const
{
    return compareFields<CullFace>(sa, [](const CullFace& c) { return std::tie(c._mode); });
}

void CullFace::apply(State&) const
{
    gl().CullFace(static_cast<GLenum>(_mode));
}

} // namespace vrn
