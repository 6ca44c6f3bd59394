/*
 * Compares masks by red, green, blue, then alpha, and turns the four flags into GL booleans sent
 * in one call.
 */
#include <vrn/ColorMask.h>

#include <tuple>

namespace vrn
{

int ColorMask::compare(const StateAttribute& sa) const
{
    return compareFields<ColorMask>(sa, [](const ColorMask& c)
                                    { return std::tie(c._red, c._green, c._blue, c._alpha); });
}

void ColorMask::apply(State&) const
{
    gl().ColorMask(_red ? GL_TRUE : GL_FALSE, _green ? GL_TRUE : GL_FALSE, _blue ? GL_TRUE : GL_FALSE,
                   _alpha ? GL_TRUE : GL_FALSE);
}

} // namespace vrn
