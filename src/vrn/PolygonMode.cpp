/*
 * Sets the polygon rasterisation mode of front and back faces, and compares attributes by that
 * pair.
 */
#include <vrn/PolygonMode.h>

#include <tuple>

namespace vrn
{

int PolygonMode::compare(const StateAttribute& sa) const
{
    return compareFields<PolygonMode>(sa, [](const PolygonMode& p)
                                      { return std::tie(p._modeFront, p._modeBack); });
}

void PolygonMode::apply(State&) const
{
    // Equal modes need a single call, in the only form that a core profile accepts.
    if (_modeFront == _modeBack)
    {
        gl().PolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(_modeFront));
        return;
    }
    gl().PolygonMode(GL_FRONT, static_cast<GLenum>(_modeFront));
    gl().PolygonMode(GL_BACK, static_cast<GLenum>(_modeBack));
}

} // namespace vrn
