#include <vrn/Point.h>

namespace vrn
{

int Point::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(Point)
    VRN_COMPARE_FIELD(_size)
    VRN_COMPARE_FIELD(_fadeThresholdSize)
    VRN_COMPARE_FIELD(_distanceAttenuation)
    VRN_COMPARE_FIELD(_minSize)
    VRN_COMPARE_FIELD(_maxSize)
    return 0;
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
