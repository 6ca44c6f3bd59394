#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec3f.h>

namespace vrn
{

/// Point rasterisation: size in pixels, and the size clamp, fade threshold and distance attenuation
/// (size × 1/sqrt(a + b·d + c·d²) for eye distance d) that GL applies to each point. The defaults are
/// GL's, with a maximum size of 100.
class VRN_EXPORT Point : public StateAttribute
{
public:
    Point() = default;
    explicit Point(float size) : _size(size) {}
    Point(const Point& point, const CopyOp& copyop = CopyOp())
        : StateAttribute(point, copyop), _size(point._size), _fadeThresholdSize(point._fadeThresholdSize),
          _distanceAttenuation(point._distanceAttenuation), _minSize(point._minSize), _maxSize(point._maxSize)
    {
    }

    VRN_STATEATTRIBUTE(vrn, Point, POINT)

    int compare(const StateAttribute& sa) const override;

    void setSize(float size) { _size = size; }
    float getSize() const { return _size; }
    void setFadeThresholdSize(float size) { _fadeThresholdSize = size; }
    float getFadeThresholdSize() const { return _fadeThresholdSize; }
    /// The constant, linear and quadratic coefficients (a, b, c).
    void setDistanceAttenuation(const Vec3f& distanceAttenuation)
    {
        _distanceAttenuation = distanceAttenuation;
    }
    const Vec3f& getDistanceAttenuation() const { return _distanceAttenuation; }
    void setMinSize(float minSize) { _minSize = minSize; }
    float getMinSize() const { return _minSize; }
    void setMaxSize(float maxSize) { _maxSize = maxSize; }
    float getMaxSize() const { return _maxSize; }

    void apply(State& state) const override;

protected:
    ~Point() override = default;

    float _size = 1.0f;
    float _fadeThresholdSize = 1.0f;
    Vec3f _distanceAttenuation = Vec3f(1.0f, 0.0f, 0.0f);
    float _minSize = 0.0f;
    float _maxSize = 100.0f;
};

} // namespace vrn
