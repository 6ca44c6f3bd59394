#pragma once

#include <vrn/Export.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>

namespace vrn
{

class Matrixd;

/// A rotation as a unit quaternion (x, y, z, w) with w the scalar part, in doubles.
///
/// Products follow the matrices' order: q1 * q2 rotates by q1 first, then by q2, so
/// Matrixd::rotate(q1 * q2) == Matrixd::rotate(q1) * Matrixd::rotate(q2). Rotations are right-handed:
/// makeRotate(PI_2, Z) turns X into Y. The default quaternion is the identity rotation.
class VRN_EXPORT Quat
{
public:
    using value_type = double;

    value_type _v[4];

    Quat() : _v{0, 0, 0, 1} {}
    Quat(value_type x, value_type y, value_type z, value_type w) : _v{x, y, z, w} {}
    explicit Quat(const Vec4f& v) : _v{v[0], v[1], v[2], v[3]} {}
    explicit Quat(const Vec4d& v) : _v{v[0], v[1], v[2], v[3]} {}
    Quat(value_type angle, const Vec3f& axis) { makeRotate(angle, axis); }
    Quat(value_type angle, const Vec3d& axis) { makeRotate(angle, axis); }
    Quat(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2, value_type angle3,
         const Vec3d& axis3)
    {
        makeRotate(angle1, axis1, angle2, axis2, angle3, axis3);
    }

    bool operator==(const Quat& q) const
    {
        return _v[0] == q._v[0] && _v[1] == q._v[1] && _v[2] == q._v[2] && _v[3] == q._v[3];
    }
    bool operator!=(const Quat& q) const { return !(*this == q); }
    bool operator<(const Quat& q) const
    {
        for (int i = 0; i < 3; ++i)
        {
            if (_v[i] < q._v[i]) return true;
            if (_v[i] > q._v[i]) return false;
        }
        return _v[3] < q._v[3];
    }

    Vec4d asVec4() const { return Vec4d(_v[0], _v[1], _v[2], _v[3]); }
    Vec3d asVec3() const { return Vec3d(_v[0], _v[1], _v[2]); }

    void set(value_type x, value_type y, value_type z, value_type w)
    {
        _v[0] = x;
        _v[1] = y;
        _v[2] = z;
        _v[3] = w;
    }
    void set(const Vec4f& v) { set(v[0], v[1], v[2], v[3]); }
    void set(const Vec4d& v) { set(v[0], v[1], v[2], v[3]); }
    /// Takes the rotation of the matrix (any scale in its upper 3x3 is divided out).
    void set(const Matrixd& matrix);
    /// Writes this rotation into the matrix, replacing it.
    void get(Matrixd& matrix) const;

    value_type& operator[](int i) { return _v[i]; }
    value_type operator[](int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type& z() { return _v[2]; }
    value_type& w() { return _v[3]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }
    value_type z() const { return _v[2]; }
    value_type w() const { return _v[3]; }

    /// True when the quaternion is exactly the identity rotation.
    bool zeroRotation() const { return _v[0] == 0.0 && _v[1] == 0.0 && _v[2] == 0.0 && _v[3] == 1.0; }

    Quat operator*(value_type s) const { return Quat(_v[0] * s, _v[1] * s, _v[2] * s, _v[3] * s); }
    Quat& operator*=(value_type s)
    {
        for (value_type& c : _v)
            c *= s;
        return *this;
    }
    Quat operator/(value_type s) const { return *this * (1.0 / s); }
    Quat& operator/=(value_type s) { return *this *= (1.0 / s); }

    /// Composition: this rotation first, then rhs.
    Quat operator*(const Quat& rhs) const
    {
        return Quat(rhs._v[3] * _v[0] + rhs._v[0] * _v[3] + rhs._v[1] * _v[2] - rhs._v[2] * _v[1],
                    rhs._v[3] * _v[1] - rhs._v[0] * _v[2] + rhs._v[1] * _v[3] + rhs._v[2] * _v[0],
                    rhs._v[3] * _v[2] + rhs._v[0] * _v[1] - rhs._v[1] * _v[0] + rhs._v[2] * _v[3],
                    rhs._v[3] * _v[3] - rhs._v[0] * _v[0] - rhs._v[1] * _v[1] - rhs._v[2] * _v[2]);
    }
    Quat& operator*=(const Quat& rhs) { return *this = *this * rhs; }
    /// this * inverse(denom).
    Quat operator/(const Quat& denom) const { return *this * denom.inverse(); }
    Quat& operator/=(const Quat& denom) { return *this = *this / denom; }

    Quat operator+(const Quat& q) const
    {
        return Quat(_v[0] + q._v[0], _v[1] + q._v[1], _v[2] + q._v[2], _v[3] + q._v[3]);
    }
    Quat& operator+=(const Quat& q)
    {
        for (int i = 0; i < 4; ++i)
            _v[i] += q._v[i];
        return *this;
    }
    Quat operator-(const Quat& q) const
    {
        return Quat(_v[0] - q._v[0], _v[1] - q._v[1], _v[2] - q._v[2], _v[3] - q._v[3]);
    }
    Quat& operator-=(const Quat& q)
    {
        for (int i = 0; i < 4; ++i)
            _v[i] -= q._v[i];
        return *this;
    }
    Quat operator-() const { return Quat(-_v[0], -_v[1], -_v[2], -_v[3]); }

    value_type length() const { return std::sqrt(length2()); }
    value_type length2() const { return _v[0] * _v[0] + _v[1] * _v[1] + _v[2] * _v[2] + _v[3] * _v[3]; }

    Quat conj() const { return Quat(-_v[0], -_v[1], -_v[2], _v[3]); }
    /// The reverse rotation; a zero quaternion (no rotation at all) inverts to the identity.
    Quat inverse() const
    {
        value_type l2 = length2();
        if (l2 <= 0.0) return Quat();
        return conj() / l2;
    }

    /// Rotation by angle (radians) about axis, right-handed. A zero axis gives the identity.
    void makeRotate(value_type angle, value_type x, value_type y, value_type z);
    void makeRotate(value_type angle, const Vec3f& axis) { makeRotate(angle, axis[0], axis[1], axis[2]); }
    void makeRotate(value_type angle, const Vec3d& axis) { makeRotate(angle, axis[0], axis[1], axis[2]); }
    /// Rotation by angle1 about axis1, then angle2 about axis2, then angle3 about axis3.
    void makeRotate(value_type angle1, const Vec3f& axis1, value_type angle2, const Vec3f& axis2,
                    value_type angle3, const Vec3f& axis3);
    void makeRotate(value_type angle1, const Vec3d& axis1, value_type angle2, const Vec3d& axis2,
                    value_type angle3, const Vec3d& axis3);
    /// The shortest rotation turning direction from onto direction to (neither needs unit length).
    /// Opposite directions turn by PI about an axis perpendicular to from; a zero vector gives the identity.
    void makeRotate(const Vec3f& from, const Vec3f& to) { makeRotate(Vec3d(from), Vec3d(to)); }
    void makeRotate(const Vec3d& from, const Vec3d& to);

    /// Angle (radians, 0..2 PI) and unit axis; the identity gives angle 0 about (0, 0, 1).
    void getRotate(value_type& angle, value_type& x, value_type& y, value_type& z) const;
    void getRotate(value_type& angle, Vec3f& axis) const;
    void getRotate(value_type& angle, Vec3d& axis) const;

    /// Spherical interpolation from `from` (t = 0) to `to` (t = 1) along the shorter arc.
    void slerp(value_type t, const Quat& from, const Quat& to);

    /// Rotates the vector.
    Vec3f operator*(const Vec3f& v) const { return Vec3f(*this * Vec3d(v)); }
    Vec3d operator*(const Vec3d& v) const
    {
        // v' = v + 2w (u x v) + 2 u x (u x v), valid for unit quaternions.
        Vec3d u(_v[0], _v[1], _v[2]);
        Vec3d uv = u ^ v;
        Vec3d uuv = u ^ uv;
        return v + uv * (2.0 * _v[3]) + uuv * 2.0;
    }
};

} // namespace vrn
