/*
 * Builds rotations as quaternions, with the vector part in _v[0] to _v[2] and the cosine of the
 * half angle in _v[3], and reads them back as angle and axis. The multi-axis forms reduce to the
 * single axis-angle form, and the Vec3f forms pass through the double ones. Degenerate input gives
 * the identity (0, 0, 0, 1) instead of a division by zero. Angles are in radians, and conversion
 * to and from matrices is left to Matrixd.
 */
#include <vrn/Matrixd.h>
#include <vrn/Quat.h>

namespace vrn
{

// The axis need not be unit length, since dividing by length normalises it. For angle PI about (0,
// 0, 2), length is 2 and s is 0.5, which gives (0, 0, 1, 0).
void Quat::makeRotate(value_type angle, value_type x, value_type y, value_type z)
{
    const value_type epsilon = 1e-7;
    value_type length = std::sqrt(x * x + y * y + z * z);
    if (length < epsilon)
    {
        // No usable axis: no rotation.
        set(0.0, 0.0, 0.0, 1.0);
        return;
    }
    value_type s = std::sin(0.5 * angle) / length;
    set(x * s, y * s, z * s, std::cos(0.5 * angle));
}

void Quat::makeRotate(value_type angle1, const Vec3f& axis1, value_type angle2, const Vec3f& axis2,
                      value_type angle3, const Vec3f& axis3)
{
    makeRotate(angle1, Vec3d(axis1), angle2, Vec3d(axis2), angle3, Vec3d(axis3));
}

void Quat::makeRotate(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2,
                      value_type angle3, const Vec3d& axis3)
{
    // Quaternion multiplication does not commute, so swapping these factors gives a different
    // rotation.
    Quat q1(angle1, axis1), q2(angle2, axis2), q3(angle3, axis3);
    *this = q1 * q2 * q3;
}

void Quat::makeRotate(const Vec3d& from, const Vec3d& to)
{
    Vec3d f = from, t = to;
    value_type fromLength = f.normalize();
    value_type toLength = t.normalize();
    if (fromLength <= 0.0 || toLength <= 0.0)
    {
        set(0.0, 0.0, 0.0, 1.0);
        return;
    }
    // Both vectors are unit length by now, so the dot product is the cosine of the angle between
    // them.
    value_type cosAngle = f * t;
    if (cosAngle < -1.0 + 1e-12)
    {
        // Opposite directions: any perpendicular axis will do; take the one furthest from the
        // smallest component of from, so the cross product is well conditioned.
        Vec3d other = (std::fabs(f.x()) < std::fabs(f.y()))
                          ? ((std::fabs(f.x()) < std::fabs(f.z())) ? Vec3d(1, 0, 0) : Vec3d(0, 0, 1))
                          : ((std::fabs(f.y()) < std::fabs(f.z())) ? Vec3d(0, 1, 0) : Vec3d(0, 0, 1));
        Vec3d axis = f ^ other;
        // The cross product with a unit axis is shorter than 1 unless the two are perpendicular.
        // With w at 0 this is a half turn.
        axis.normalize();
        set(axis.x(), axis.y(), axis.z(), 0.0);
        return;
    }
    // Half-angle form: q = (f x t, 1 + f.t), normalised. Stable for every angle short of PI.
    Vec3d axis = f ^ t;
    // From x to y the cross product is (0, 0, 1) and the cosine 0, so q is (0, 0, 1, 1); divided
    // by its length 1.414 it is 90 degrees about z.
    Quat q(axis.x(), axis.y(), axis.z(), 1.0 + cosAngle);
    *this = q / q.length();
}

void Quat::getRotate(value_type& angle, value_type& x, value_type& y, value_type& z) const
{
    value_type sinHalf = std::sqrt(_v[0] * _v[0] + _v[1] * _v[1] + _v[2] * _v[2]);
    // Only the ratio of the two arguments counts, so a quaternion that is not quite unit length
    // still gives the right angle. The result lies between 0 and 2 PI.
    angle = 2.0 * std::atan2(sinHalf, _v[3]);
    if (sinHalf > 0.0)
    {
        x = _v[0] / sinHalf;
        y = _v[1] / sinHalf;
        z = _v[2] / sinHalf;
    }
    else
    {
        // Also covers w = -1, where atan2 gives PI and the angle would come out as a full turn.
        // The z axis is an arbitrary unit choice.
        angle = 0.0;
        x = 0.0;
        y = 0.0;
        z = 1.0;
    }
}

void Quat::getRotate(value_type& angle, Vec3f& axis) const
{
    // The angle-and-components overload writes through double references, which cannot bind to
    // floats.
    value_type x, y, z;
    getRotate(angle, x, y, z);
    axis.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void Quat::getRotate(value_type& angle, Vec3d& axis) const
{
    getRotate(angle, axis.x(), axis.y(), axis.z());
}

void Quat::slerp(value_type t, const Quat& from, const Quat& to)
{
    const value_type epsilon = 1e-5;
    value_type cosOmega = from.asVec4() * to.asVec4();
    Quat target = to;
    if (cosOmega < 0.0)
    {
        // q and -q are the same rotation; take the nearer one so the path is the short arc.
        cosOmega = -cosOmega;
        target = -to;
    }
    value_type scaleFrom, scaleTo;
    // For nearly equal rotations sinOmega approaches 0, so the weights become linear. A cosine
    // rounded to just above 1 also goes that way and does not reach acos.
    if (1.0 - cosOmega > epsilon)
    {
        value_type omega = std::acos(cosOmega);
        value_type sinOmega = std::sin(omega);
        scaleFrom = std::sin((1.0 - t) * omega) / sinOmega;
        scaleTo = std::sin(t * omega) / sinOmega;
    }
    else
    {
        scaleFrom = 1.0 - t;
        scaleTo = t;
    }
    *this = from * scaleFrom + target * scaleTo;
}

void Quat::set(const Matrixd& matrix)
{
    *this = matrix.getRotate();
}

void Quat::get(Matrixd& matrix) const
{
    matrix.makeRotate(*this);
}

} // namespace vrn
