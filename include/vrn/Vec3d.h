/*
 * Does the arithmetic for double-precision points: sums, scaling, dot and cross products, length
 * and comparison. Binary operators build a new vector, while the compound forms and normalize()
 * change the object in place. Mixed expressions follow the left operand: Vec3d + Vec3f widens the
 * right side and computes in double, but Vec3f + Vec3d narrows it and computes in float. isNaN and
 * the square root reach this header through Vec3f.h, so that include must come before the class.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/Vec3f.h>

namespace vrn
{

/// Three-component double vector: world positions, eye points and anything that must survive large
/// coordinates.
/// Converts implicitly to and from the float vector of the same size. A plain value: trivially
/// copyable, no virtuals.
class VRN_EXPORT Vec3d
{
public:
    using value_type = double;
    enum
    {
        num_components = 3
    };

    value_type _v[3];

    Vec3d() : _v{0, 0, 0} {}
    Vec3d(value_type x, value_type y, value_type z) : _v{x, y, z} {}
    Vec3d(const Vec3f& v) : _v{v._v[0], v._v[1], v._v[2]} {}
    operator Vec3f() const
    {
        // Narrowing rounds, so large coordinates lose their low digits: 16777217.0 becomes
        // 16777216.0f.
        return Vec3f(static_cast<float>(_v[0]), static_cast<float>(_v[1]), static_cast<float>(_v[2]));
    }

    // Exact comparison with no tolerance; a vector holding NaN is not even equal to itself.
    bool operator==(const Vec3d& v) const { return _v[0] == v._v[0] && _v[1] == v._v[1] && _v[2] == v._v[2]; }
    bool operator!=(const Vec3d& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec3d& v) const
    {
        // x and y decide when they differ, else z does: (1, 5, 0) sorts before (1, 6, -3). NaN
        // passes both tests as if equal, so keys of an ordered container must be free of it.
        for (int i = 0; i < 2; ++i)
        {
            if (_v[i] < v._v[i]) return true;
            if (_v[i] > v._v[i]) return false;
        }
        return _v[2] < v._v[2];
    }

    value_type* ptr() { return _v; }
    const value_type* ptr() const { return _v; }

    void set(value_type x, value_type y, value_type z)
    {
        _v[0] = x;
        _v[1] = y;
        _v[2] = z;
    }
    void set(const Vec3d& v) { *this = v; }

    value_type& operator[](int i) { return _v[i]; }
    value_type operator[](int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type& z() { return _v[2]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }
    value_type z() const { return _v[2]; }

    // Infinite components still count as valid, since the test is for NaN.
    bool valid() const { return !isNaN(); }
    bool isNaN() const { return vrn::isNaN(_v[0]) || vrn::isNaN(_v[1]) || vrn::isNaN(_v[2]); }

    /// Dot product.
    value_type operator*(const Vec3d& v) const { return _v[0] * v._v[0] + _v[1] * v._v[1] + _v[2] * v._v[2]; }
    /// Cross product.
    Vec3d operator^(const Vec3d& v) const
    {
        // Swapping the operands flips the sign: (1, 0, 0) ^ (0, 1, 0) gives (0, 0, 1). In C++ ^
        // binds looser than + and ==, so a cross product inside a larger expression needs
        // parentheses.
        return Vec3d(_v[1] * v._v[2] - _v[2] * v._v[1], _v[2] * v._v[0] - _v[0] * v._v[2],
                     _v[0] * v._v[1] - _v[1] * v._v[0]);
    }

    Vec3d operator*(value_type s) const { return Vec3d(_v[0] * s, _v[1] * s, _v[2] * s); }
    Vec3d& operator*=(value_type s)
    {
        _v[0] *= s;
        _v[1] *= s;
        _v[2] *= s;
        return *this;
    }
    Vec3d operator/(value_type s) const { return Vec3d(_v[0] / s, _v[1] / s, _v[2] / s); }
    Vec3d& operator/=(value_type s)
    {
        _v[0] /= s;
        _v[1] /= s;
        _v[2] /= s;
        return *this;
    }
    Vec3d operator+(const Vec3d& v) const { return Vec3d(_v[0] + v._v[0], _v[1] + v._v[1], _v[2] + v._v[2]); }
    Vec3d& operator+=(const Vec3d& v)
    {
        _v[0] += v._v[0];
        _v[1] += v._v[1];
        _v[2] += v._v[2];
        return *this;
    }
    Vec3d operator-(const Vec3d& v) const { return Vec3d(_v[0] - v._v[0], _v[1] - v._v[1], _v[2] - v._v[2]); }
    Vec3d& operator-=(const Vec3d& v)
    {
        _v[0] -= v._v[0];
        _v[1] -= v._v[1];
        _v[2] -= v._v[2];
        return *this;
    }
    Vec3d operator-() const { return Vec3d(-_v[0], -_v[1], -_v[2]); }

    value_type length() const { return std::sqrt(length2()); }
    value_type length2() const { return _v[0] * _v[0] + _v[1] * _v[1] + _v[2] * _v[2]; }

    /// Scales to unit length and returns the previous length; a zero vector is left as it is.
    value_type normalize()
    {
        value_type norm = length();
        // A NaN length fails this test as well, leaving the vector unchanged.
        if (norm > 0)
        {
            value_type inv = 1 / norm;
            _v[0] *= inv;
            _v[1] *= inv;
            _v[2] *= inv;
        }
        return norm;
    }
};

inline Vec3d componentMultiply(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a[0] * b[0], a[1] * b[1], a[2] * b[2]);
}
inline Vec3d componentDivide(const Vec3d& a, const Vec3d& b)
{
    return Vec3d(a[0] / b[0], a[1] / b[1], a[2] / b[2]);
}

} // namespace vrn
