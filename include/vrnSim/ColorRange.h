#pragma once

#include <vrnSim/Export.h>

#include <vrn/Referenced.h>
#include <vrn/Vec4f.h>

#include <vector>

namespace vrnSim
{

/// The rule a colour legend uses to turn a scalar into a colour; in this base form a grey ramp
/// from black at min to white at max. Values outside [min, max] (and NaN) come out as transparent
/// black, so a legend can tell "no data" apart from the ends of the ramp.
///
/// Derive from it and override getColor() for another mapping; ScalarBar samples whatever mapping
/// it is given. Hold it through vrn::ref_ptr: a bar shares its mapping rather than copying it, so
/// a change made in place shows after ScalarBar::update().
///
///   vrn::ref_ptr<vrnSim::ScalarsToColors> grey = new vrnSim::ScalarsToColors(0.0f, 100.0f);
///   vrn::Vec4f c = grey->getColor(25.0f); // (0.25, 0.25, 0.25, 1)
///
/// A range with min == max maps its one value to the lower end of the ramp (opaque black).
class VRNSIM_EXPORT ScalarsToColors : public vrn::Referenced
{
public:
    ScalarsToColors(float scalarMin, float scalarMax);
    ScalarsToColors(const ScalarsToColors& other);
    /// Copies the range; the reference count stays with this object.
    ScalarsToColors& operator=(const ScalarsToColors& other);
    ~ScalarsToColors() override;

    virtual vrn::Vec4f getColor(float scalar);

    float getMin() const { return _min; }
    float getMax() const { return _max; }

protected:
    float _min;
    float _max;
};

/// A mapping that spreads a list of colours at equal steps over [min, max] (the first colour at
/// min, the last at max) and blends linearly, alpha included, between neighbours. Values below
/// min take the first colour and values above max the last, so a legend never shows a hole.
///
///   vrn::ref_ptr<vrnSim::ColorRange> heat = new vrnSim::ColorRange(0.0f, 4.0f);
///   heat->getColor(0.5f); // halfway from red to yellow: (1, 0.5, 0, 1)
///
/// The default list runs red, yellow, green, cyan, blue. An empty list gives opaque white for every
/// value and a one-colour list that colour. A range with min == max, or a NaN value, gives the
/// first colour. The colours themselves are taken as given, not clamped.
///
/// For real data a range can also say what lies outside it, and how values spread over it. Each
/// of these is off by default, so a range behaves as above until it is asked for more:
/// - a not-a-number colour (setNanColor) for cells without data, and colours for values below
///   and above the range (setBelowRangeColor, setAboveRangeColor), which ScalarBar shows as boxes
///   at the ends of its strip;
/// - a logarithmic scale (setScale(LOGARITHMIC)) for quantities that span decades, such as
///   received power or population density; it needs min > 0, and a range that does not have it
///   keeps the linear scale with a warning;
/// - the perceptual colour maps viridis, cividis (readable with colour-vision deficiencies), magma
///   and turbo, as ready-made lists (create(VIRIDIS, 0, 100)).
class VRNSIM_EXPORT ColorRange : public ScalarsToColors
{
public:
    enum Scale
    {
        LINEAR,
        LOGARITHMIC
    };

    enum ColorMap
    {
        VIRIDIS,
        CIVIDIS,
        MAGMA,
        TURBO
    };

    /// A new range over [min, max] with the colours of one of the perceptual maps.
    static ColorRange* create(ColorMap map, float scalarMin, float scalarMax);
    /// The colours of a perceptual map, sampled at 33 equal steps from its low end to its high end.
    static std::vector<vrn::Vec4f> getColorMap(ColorMap map);

    /// Red, yellow, green, cyan and blue over the range.
    ColorRange(float scalarMin, float scalarMax);
    ColorRange(float scalarMin, float scalarMax, const std::vector<vrn::Vec4f>& colors);
    ColorRange(const ColorRange& other);
    ColorRange& operator=(const ColorRange& other);
    ~ColorRange() override;

    void setColors(const std::vector<vrn::Vec4f>& colors) { _colors = colors; }
    const std::vector<vrn::Vec4f>& getColors() const { return _colors; }

    vrn::Vec4f getColor(float scalar) override;

    /// LOGARITHMIC spreads the colours over log(min) .. log(max); it is refused (with a warning, the
    /// scale staying LINEAR) when min is not above zero or the range is not finite.
    void setScale(Scale scale);
    Scale getScale() const { return _scale; }

    /// The value at fraction t (0 at min, 1 at max) along the range's scale; a legend places its
    /// cells and labels with it.
    float getValueAt(float t) const;

    void setNanColor(const vrn::Vec4f& color);
    void clearNanColor() { _hasNanColor = false; }
    bool hasNanColor() const { return _hasNanColor; }
    const vrn::Vec4f& getNanColor() const { return _nanColor; }

    void setBelowRangeColor(const vrn::Vec4f& color);
    void clearBelowRangeColor() { _hasBelowRangeColor = false; }
    bool hasBelowRangeColor() const { return _hasBelowRangeColor; }
    const vrn::Vec4f& getBelowRangeColor() const { return _belowRangeColor; }

    void setAboveRangeColor(const vrn::Vec4f& color);
    void clearAboveRangeColor() { _hasAboveRangeColor = false; }
    bool hasAboveRangeColor() const { return _hasAboveRangeColor; }
    const vrn::Vec4f& getAboveRangeColor() const { return _aboveRangeColor; }

protected:
    vrn::Vec4f blend(float fraction) const;

    std::vector<vrn::Vec4f> _colors;
    Scale _scale = LINEAR;
    bool _hasNanColor = false;
    bool _hasBelowRangeColor = false;
    bool _hasAboveRangeColor = false;
    vrn::Vec4f _nanColor;
    vrn::Vec4f _belowRangeColor;
    vrn::Vec4f _aboveRangeColor;
};

} // namespace vrnSim
