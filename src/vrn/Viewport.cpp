/*
 * Compares viewports by the same four fields, position and size, that it hands to GL when applied,
 * cast to GL's integer types.
 */
#include <vrn/Viewport.h>

#include <tuple>

namespace vrn
{

int Viewport::compare(const StateAttribute& sa) const
{
    return compareFields<Viewport>(sa, [](const Viewport& v)
                                   { return std::tie(v._x, v._y, v._width, v._height); });
}

void Viewport::apply(State&) const
{
    gl().Viewport(static_cast<GLint>(_x), static_cast<GLint>(_y), static_cast<GLsizei>(_width),
                  static_cast<GLsizei>(_height));
}

} // namespace vrn
