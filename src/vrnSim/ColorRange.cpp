#include <vrnSim/ColorRange.h>

#include <cmath>

namespace vrnSim
{

namespace ColorRangeUtils
{

// Where x sits in [0, 1] over a range it is known to lie in. A range without width (min == max)
// or one whose width overflows to infinity makes the quotient NaN; pinning that, and any rounding
// past the ends, to the range keeps every result a blend of the mapping's own colours.
float fraction(float x, float scalarMin, float scalarMax)
{
    float t = (x - scalarMin) / (scalarMax - scalarMin);
    if (!(t >= 0.0f)) return 0.0f;
    if (t > 1.0f) return 1.0f;
    return t;
}

} // namespace ColorRangeUtils

ScalarsToColors::ScalarsToColors(float scalarMin, float scalarMax) : _min(scalarMin), _max(scalarMax) {}

ScalarsToColors::ScalarsToColors(const ScalarsToColors& other)
    : vrn::Referenced(other), _min(other._min), _max(other._max)
{
}

ScalarsToColors& ScalarsToColors::operator=(const ScalarsToColors& other)
{
    vrn::Referenced::operator=(other);
    _min = other._min;
    _max = other._max;
    return *this;
}

ScalarsToColors::~ScalarsToColors() = default;

vrn::Vec4f ScalarsToColors::getColor(float scalar)
{
    // Written as a negated "inside" test so that NaN falls outside too.
    if (!(scalar >= _min && scalar <= _max)) return vrn::Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
    float g = ColorRangeUtils::fraction(scalar, _min, _max);
    return vrn::Vec4f(g, g, g, 1.0f);
}

ColorRange::ColorRange(float scalarMin, float scalarMax) : ScalarsToColors(scalarMin, scalarMax)
{
    _colors.reserve(5);
    _colors.push_back(vrn::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(1.0f, 1.0f, 0.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(0.0f, 1.0f, 0.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(0.0f, 1.0f, 1.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(0.0f, 0.0f, 1.0f, 1.0f));
}

ColorRange::ColorRange(float scalarMin, float scalarMax, const std::vector<vrn::Vec4f>& colors)
    : ScalarsToColors(scalarMin, scalarMax), _colors(colors)
{
}

ColorRange::ColorRange(const ColorRange& other) : ScalarsToColors(other), _colors(other._colors) {}

ColorRange& ColorRange::operator=(const ColorRange& other)
{
    ScalarsToColors::operator=(other);
    _colors = other._colors;
    return *this;
}

ColorRange::~ColorRange() = default;

vrn::Vec4f ColorRange::getColor(float scalar)
{
    if (_colors.empty()) return vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (_colors.size() == 1) return _colors.front();
    if (scalar < _min) return _colors.front();
    if (scalar > _max) return _colors.back();

    const size_t last = _colors.size() - 1;
    // The fraction is pinned to [0, 1], so both indices stay inside the list whatever the range.
    float r = ColorRangeUtils::fraction(scalar, _min, _max) * static_cast<float>(last);
    float lower = std::floor(r);
    size_t i = static_cast<size_t>(lower);
    size_t j = static_cast<size_t>(std::ceil(r));
    if (i > last) i = last;
    if (j > last) j = last;
    float f = r - lower;
    const vrn::Vec4f& ci = _colors[i];
    const vrn::Vec4f& cj = _colors[j];
    return ci + (cj - ci) * f;
}

} // namespace vrnSim
