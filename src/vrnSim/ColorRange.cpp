/*
 * Maps scalars to colours, either as a grey ramp (ScalarsToColors) or by blending along a list of
 * colours (ColorRange). ColorRange::getColor() first settles values outside the range and lists
 * too short to blend, then fraction() turns the scalar into a position in [0, 1] and blend() turns
 * that into a colour. On a logarithmic scale the logarithms of value and limits go into fraction()
 * instead, which is why setScale() checks the range first. getValueAt() goes the other way, from
 * position to scalar. The sample tables serve as ready-made colour lists.
 */
#include <vrnSim/ColorRange.h>

#include <vrn/Notify.h>

#include <cmath>

namespace vrnSim
{

namespace
{

// Where x sits in [0, 1] over a range it is known to lie in. A range without width (min == max)
// or one whose width overflows to infinity makes the quotient NaN; pinning that, and any rounding
// past the ends, to the range keeps every result a blend of the mapping's own colours.
float fraction(float x, float scalarMin, float scalarMax)
{
    // For example, 15 in the range [10, 20] gives 5 / 10 = 0.5.
    float t = (x - scalarMin) / (scalarMax - scalarMin);
    // NaN fails every comparison, so the negated form sends it to 0 together with negative
    // results. With both limits at 5, the scalar 5 gives 0 / 0 and ends up here.
    if (!(t >= 0.0f)) return 0.0f;
    if (t > 1.0f) return 1.0f;
    return t;
}

// viridis, 33 samples at equal steps
const float kViridis[33][3] = {
    {0.2670f, 0.0049f, 0.3294f}, {0.2770f, 0.0503f, 0.3757f}, {0.2823f, 0.0950f, 0.4173f},
    {0.2829f, 0.1359f, 0.4534f}, {0.2788f, 0.1755f, 0.4834f}, {0.2706f, 0.2141f, 0.5071f},
    {0.2590f, 0.2515f, 0.5247f}, {0.2450f, 0.2877f, 0.5373f}, {0.2297f, 0.3224f, 0.5457f},
    {0.2143f, 0.3556f, 0.5512f}, {0.1994f, 0.3876f, 0.5546f}, {0.1856f, 0.4186f, 0.5568f},
    {0.1727f, 0.4488f, 0.5579f}, {0.1607f, 0.4785f, 0.5581f}, {0.1490f, 0.5081f, 0.5573f},
    {0.1378f, 0.5375f, 0.5549f}, {0.1276f, 0.5669f, 0.5506f}, {0.1211f, 0.5927f, 0.5446f},
    {0.1201f, 0.6222f, 0.5349f}, {0.1301f, 0.6514f, 0.5216f}, {0.1539f, 0.6802f, 0.5042f},
    {0.1911f, 0.7084f, 0.4823f}, {0.2394f, 0.7356f, 0.4557f}, {0.2965f, 0.7616f, 0.4242f},
    {0.3607f, 0.7860f, 0.3878f}, {0.4310f, 0.8085f, 0.3465f}, {0.5063f, 0.8288f, 0.3004f},
    {0.5857f, 0.8467f, 0.2499f}, {0.6681f, 0.8620f, 0.1963f}, {0.7519f, 0.8750f, 0.1432f},
    {0.8353f, 0.8860f, 0.1026f}, {0.9162f, 0.8961f, 0.1007f}, {0.9932f, 0.9062f, 0.1439f}};

// cividis, 33 samples at equal steps
const float kCividis[33][3] = {
    {0.0000f, 0.1351f, 0.3048f}, {0.0000f, 0.1579f, 0.3575f}, {0.0000f, 0.1788f, 0.4148f},
    {0.0179f, 0.1985f, 0.4412f}, {0.1034f, 0.2204f, 0.4358f}, {0.1543f, 0.2425f, 0.4301f},
    {0.1951f, 0.2644f, 0.4259f}, {0.2309f, 0.2861f, 0.4235f}, {0.2637f, 0.3078f, 0.4228f},
    {0.2947f, 0.3295f, 0.4237f}, {0.3242f, 0.3513f, 0.4263f}, {0.3529f, 0.3732f, 0.4302f},
    {0.3808f, 0.3952f, 0.4357f}, {0.4082f, 0.4174f, 0.4426f}, {0.4352f, 0.4398f, 0.4511f},
    {0.4616f, 0.4624f, 0.4620f}, {0.4887f, 0.4853f, 0.4710f}, {0.5142f, 0.5055f, 0.4726f},
    {0.5441f, 0.5289f, 0.4719f}, {0.5744f, 0.5527f, 0.4692f}, {0.6052f, 0.5768f, 0.4644f},
    {0.6364f, 0.6013f, 0.4578f}, {0.6680f, 0.6262f, 0.4493f}, {0.7000f, 0.6515f, 0.4386f},
    {0.7324f, 0.6774f, 0.4257f}, {0.7652f, 0.7037f, 0.4106f}, {0.7985f, 0.7306f, 0.3926f},
    {0.8322f, 0.7580f, 0.3715f}, {0.8664f, 0.7860f, 0.3466f}, {0.9012f, 0.8146f, 0.3170f},
    {0.9367f, 0.8438f, 0.2809f}, {0.9731f, 0.8736f, 0.2347f}, {0.9957f, 0.9093f, 0.2178f}};

// magma, 33 samples at equal steps
const float kMagma[33][3] = {
    {0.0015f, 0.0005f, 0.0139f}, {0.0137f, 0.0118f, 0.0687f}, {0.0396f, 0.0311f, 0.1335f},
    {0.0743f, 0.0520f, 0.2027f}, {0.1131f, 0.0655f, 0.2768f}, {0.1590f, 0.0684f, 0.3527f},
    {0.2117f, 0.0620f, 0.4186f}, {0.2654f, 0.0602f, 0.4618f}, {0.3167f, 0.0717f, 0.4854f},
    {0.3660f, 0.0903f, 0.4980f}, {0.4147f, 0.1104f, 0.5047f}, {0.4635f, 0.1299f, 0.5077f},
    {0.5128f, 0.1482f, 0.5076f}, {0.5629f, 0.1654f, 0.5047f}, {0.6136f, 0.1818f, 0.4985f},
    {0.6649f, 0.1981f, 0.4888f}, {0.7164f, 0.2150f, 0.4753f}, {0.7611f, 0.2312f, 0.4602f},
    {0.8109f, 0.2529f, 0.4393f}, {0.8578f, 0.2799f, 0.4155f}, {0.8996f, 0.3146f, 0.3910f},
    {0.9336f, 0.3588f, 0.3705f}, {0.9585f, 0.4113f, 0.3600f}, {0.9751f, 0.4689f, 0.3631f},
    {0.9857f, 0.5281f, 0.3794f}, {0.9922f, 0.5875f, 0.4063f}, {0.9958f, 0.6463f, 0.4414f},
    {0.9973f, 0.7046f, 0.4826f}, {0.9970f, 0.7624f, 0.5288f}, {0.9954f, 0.8199f, 0.5791f},
    {0.9928f, 0.8772f, 0.6331f}, {0.9898f, 0.9343f, 0.6902f}, {0.9871f, 0.9914f, 0.7495f}};

// turbo, 33 samples at equal steps
const float kTurbo[33][3] = {
    {0.1900f, 0.0718f, 0.2322f}, {0.2250f, 0.1635f, 0.4510f}, {0.2511f, 0.2524f, 0.6337f},
    {0.2682f, 0.3382f, 0.7805f}, {0.2763f, 0.4212f, 0.8912f}, {0.2754f, 0.5011f, 0.9659f},
    {0.2586f, 0.5796f, 0.9988f}, {0.2138f, 0.6589f, 0.9796f}, {0.1584f, 0.7355f, 0.9231f},
    {0.1117f, 0.8057f, 0.8452f}, {0.0927f, 0.8655f, 0.7623f}, {0.1201f, 0.9119f, 0.6866f},
    {0.1966f, 0.9490f, 0.5947f}, {0.3051f, 0.9770f, 0.4899f}, {0.4278f, 0.9942f, 0.3857f},
    {0.5466f, 0.9991f, 0.2958f}, {0.6436f, 0.9900f, 0.2336f}, {0.7158f, 0.9688f, 0.2082f},
    {0.7952f, 0.9303f, 0.2039f}, {0.8671f, 0.8797f, 0.2139f}, {0.9267f, 0.8203f, 0.2257f},
    {0.9693f, 0.7552f, 0.2266f}, {0.9916f, 0.6841f, 0.2071f}, {0.9964f, 0.5985f, 0.1738f},
    {0.9859f, 0.5048f, 0.1337f}, {0.9619f, 0.4109f, 0.0931f}, {0.9262f, 0.3247f, 0.0584f},
    {0.8807f, 0.2533f, 0.0352f}, {0.8240f, 0.1918f, 0.0197f}, {0.7556f, 0.1373f, 0.0094f},
    {0.6754f, 0.0898f, 0.0045f}, {0.5834f, 0.0493f, 0.0049f}, {0.4796f, 0.0158f, 0.0106f}};

// Taking the array by reference keeps its size in the type, so a table that is not 33 by 3 does
// not compile. The colours are made opaque.
std::vector<vrn::Vec4f> toColors(const float (&samples)[33][3])
{
    std::vector<vrn::Vec4f> colors;
    colors.reserve(33);
    for (const float(&c)[3] : samples)
        colors.emplace_back(c[0], c[1], c[2], 1.0f);
    return colors;
}

} // namespace

// The limits are stored without a check of their order. With min above max, this class's
// getColor() finds no value inside and returns transparent black throughout.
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

// A value outside the range is fully transparent black, while one inside gets an opaque grey:
// black at the minimum, white at the maximum.
vrn::Vec4f ScalarsToColors::getColor(float scalar)
{
    // Written as a negated "inside" test so that NaN falls outside too.
    if (!(scalar >= _min && scalar <= _max)) return vrn::Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
    float g = fraction(scalar, _min, _max);
    return vrn::Vec4f(g, g, g, 1.0f);
}

// The default list runs from red at the minimum to blue at the maximum in four equal steps. Over
// [0, 100], 25 is yellow, 50 green and 75 cyan.
ColorRange::ColorRange(float scalarMin, float scalarMax) : ScalarsToColors(scalarMin, scalarMax)
{
    _colors.reserve(5);
    _colors.push_back(vrn::Vec4f(1.0f, 0.0f, 0.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(1.0f, 1.0f, 0.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(0.0f, 1.0f, 0.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(0.0f, 1.0f, 1.0f, 1.0f));
    _colors.push_back(vrn::Vec4f(0.0f, 0.0f, 1.0f, 1.0f));
}

// The list may be empty or hold one colour; getColor() answers both cases before it blends.
ColorRange::ColorRange(float scalarMin, float scalarMax, const std::vector<vrn::Vec4f>& colors)
    : ScalarsToColors(scalarMin, scalarMax), _colors(colors)
{
}

ColorRange::ColorRange(const ColorRange& other) = default;

// Unlike the defaulted copy constructor, this lists the members by hand, so a member added to the
// class has to be added here too.
ColorRange& ColorRange::operator=(const ColorRange& other)
{
    ScalarsToColors::operator=(other);
    _colors = other._colors;
    _scale = other._scale;
    _hasNanColor = other._hasNanColor;
    _hasBelowRangeColor = other._hasBelowRangeColor;
    _hasAboveRangeColor = other._hasAboveRangeColor;
    _nanColor = other._nanColor;
    _belowRangeColor = other._belowRangeColor;
    _aboveRangeColor = other._aboveRangeColor;
    return *this;
}

ColorRange::~ColorRange() = default;

vrn::Vec4f ColorRange::getColor(float scalar)
{
    // The special colours are tested before the list, so they apply even when it is empty or holds
    // one colour. Without a NaN colour, NaN passes both range tests below as well, and fraction()
    // turns it into 0, the first colour.
    if (_hasNanColor && std::isnan(scalar)) return _nanColor;
    if (_hasBelowRangeColor && scalar < _min) return _belowRangeColor;
    if (_hasAboveRangeColor && scalar > _max) return _aboveRangeColor;
    if (_colors.empty()) return vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (_colors.size() == 1) return _colors.front();
    // Without special colours, values outside the range, infinities included, take the nearest end
    // of the list. This also keeps values below the minimum away from the logarithm.
    if (scalar < _min) return _colors.front();
    if (scalar > _max) return _colors.back();

    // Over [1, 100] the scalar 10 lands at 0.5 here, whereas the linear scale would put it at 9 /
    // 99, about 0.09.
    if (_scale == LOGARITHMIC) return blend(fraction(std::log(scalar), std::log(_min), std::log(_max)));
    return blend(fraction(scalar, _min, _max));
}

// Needs at least one colour, as size() - 1 would wrap around for an empty list; getColor() calls
// it with two or more.
vrn::Vec4f ColorRange::blend(float t) const
{
    const size_t last = _colors.size() - 1;
    // The fraction is pinned to [0, 1], so both indices stay inside the list whatever the range.
    float r = t * static_cast<float>(last);
    // With five colours and t = 0.3, r is 1.2: the indices are 1 and 2 and f is 0.2, a fifth of
    // the way from the second colour to the third.
    float lower = std::floor(r);
    size_t i = static_cast<size_t>(lower);
    // When r is whole, ceil equals floor, so both indices name the same colour. At t = 1 this is
    // what makes j the last entry rather than one past it.
    size_t j = static_cast<size_t>(std::ceil(r));
    if (i > last) i = last;
    if (j > last) j = last;
    float f = r - lower;
    const vrn::Vec4f& ci = _colors[i];
    const vrn::Vec4f& cj = _colors[j];
    return ci + (cj - ci) * f;
}

void ColorRange::setScale(Scale scale)
{
    // The negated test also refuses NaN limits. Equal limits are allowed, since fraction() copes
    // with a range without width.
    if (scale == LOGARITHMIC && !(_min > 0.0f && std::isfinite(_min) && std::isfinite(_max) && _max >= _min))
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::ColorRange::setScale(): a logarithmic scale needs a finite "
                   "range above zero, ["
                << _min << ", " << _max << "] keeps the linear scale." << std::endl;
        // A refused request sets the linear scale even if another one was in force.
        _scale = LINEAR;
        return;
    }
    _scale = scale;
}

// Takes a position to the scalar found there. The position is not pinned, so values of t outside
// [0, 1] extrapolate beyond the range.
float ColorRange::getValueAt(float t) const
{
    // Interpolates between the logarithms in double and rounds once at the end. Over [1, 100], t =
    // 0.5 gives exp(0.5 * ln 100) = 10.
    if (_scale == LOGARITHMIC)
        return static_cast<float>(
            std::exp(std::log(static_cast<double>(_min)) +
                     t * (std::log(static_cast<double>(_max)) - std::log(static_cast<double>(_min)))));
    return _min + (_max - _min) * t;
}

// The flag, not the colour's value, switches the special case on, so any colour can be used,
// transparent black included.
void ColorRange::setNanColor(const vrn::Vec4f& color)
{
    _nanColor = color;
    _hasNanColor = true;
}

void ColorRange::setBelowRangeColor(const vrn::Vec4f& color)
{
    _belowRangeColor = color;
    _hasBelowRangeColor = true;
}

void ColorRange::setAboveRangeColor(const vrn::Vec4f& color)
{
    _aboveRangeColor = color;
    _hasAboveRangeColor = true;
}

std::vector<vrn::Vec4f> ColorRange::getColorMap(ColorMap map)
{
    switch (map)
    {
    case CIVIDIS:
        return toColors(kCividis);
    case MAGMA:
        return toColors(kMagma);
    case TURBO:
        return toColors(kTurbo);
    // A value outside the enumeration gets viridis as well.
    case VIRIDIS:
    default:
        return toColors(kViridis);
    }
}

ColorRange* ColorRange::create(ColorMap map, float scalarMin, float scalarMax)
{
    return new ColorRange(scalarMin, scalarMax, getColorMap(map));
}

} // namespace vrnSim
