/*
 * Orders line-width attributes by their one stored width and hands that width to GL.
 */
#include <vrn/LineWidth.h>

#include <tuple>

namespace vrn
{

int LineWidth::compare(const StateAttribute& sa) const
{
    return compareFields<LineWidth>(sa, [](const LineWidth& l) { return std::tie(l._width); });
}

void LineWidth::apply(State&) const
{
    gl().LineWidth(_width);
}

} // namespace vrn
