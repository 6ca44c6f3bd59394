/*
 * Applies point size state to GL and compares it between attributes. apply() sends the size, fade
 * threshold, attenuation and size limits, and compare() orders by the same five fields, the size
 * first.
 */
#include <vrn/Point.h>

#include <tuple>

namespace vrn
{

int Point::compare(const StateAttribute& sa) const
{
    return compareFields<Point>(
        sa, [](const Point& p)
        { return std::tie(p._size, p._fadeThresholdSize, p._distanceAttenuation, p._minSize, p._maxSize); });
}

void Point::apply(State&) const
{
    gl().PointSize(_size);
    gl().PointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, _fadeThresholdSize);
    gl().PointParameterfv(GL_POINT_DISTANCE_ATTENUATION, _distanceAttenuation.ptr());
    gl().PointParameterf(GL_POINT_SIZE_MIN, _minSize);
    gl().PointParameterf(GL_POINT_SIZE_MAX, _maxSize);
}

} // namespace vrn
