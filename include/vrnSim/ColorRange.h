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
class VRNSIM_EXPORT ColorRange : public ScalarsToColors
{
public:
    /// Red, yellow, green, cyan and blue over the range.
    ColorRange(float scalarMin, float scalarMax);
    ColorRange(float scalarMin, float scalarMax, const std::vector<vrn::Vec4f>& colors);
    ColorRange(const ColorRange& other);
    ColorRange& operator=(const ColorRange& other);
    ~ColorRange() override;

    void setColors(const std::vector<vrn::Vec4f>& colors) { _colors = colors; }
    const std::vector<vrn::Vec4f>& getColors() const { return _colors; }

    vrn::Vec4f getColor(float scalar) override;

protected:
    std::vector<vrn::Vec4f> _colors;
};

} // namespace vrnSim
