/*
 * Supplies single-precision vector arithmetic on three adjacent floats, which ptr() hands out as a
 * raw array. Vec3d converts to and from this type and Vec4f takes and returns it, so a change to
 * _v or its order reaches both. Binary operators return a new value; compound ones modify the
 * object and return *this. The arithmetic does not check its input, so a NaN spreads through later
 * results until a caller asks valid().
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/Math.h>

namespace vrn
{

/// Three-component float vector: vertices, normals, directions. A plain value: trivially copyable,
/// no virtuals, so arrays of it are packed floats GL can read directly.
class VRN_EXPORT Vec3f
{
public:
    using value_type = float;
    enum
    {
        num_components = 3
    };

    // Components lie in x, y, z order; another data member would change the stride of vertex
    // arrays.
    value_type _v[3];

    Vec3f() : _v{0, 0, 0} {}
    Vec3f(value_type x, value_type y, value_type z) : _v{x, y, z} {}

    bool operator==(const Vec3f& v) const { return _v[0] == v._v[0] && _v[1] == v._v[1] && _v[2] == v._v[2]; }
    bool operator!=(const Vec3f& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec3f& v) const
    {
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
    void set(const Vec3f& v) { *this = v; }

    // i must be 0 to 2, as nothing checks it. This form returns a reference for writing, the const
    // one a copy.
    value_type& operator[](int i) { return _v[i]; }
    value_type operator[](int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type& z() { return _v[2]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }
    value_type z() const { return _v[2]; }

    bool valid() const { return !isNaN(); }
    bool isNaN() const { return vrn::isNaN(_v[0]) || vrn::isNaN(_v[1]) || vrn::isNaN(_v[2]); }

    /// Dot product.
    value_type operator*(const Vec3f& v) const { return _v[0] * v._v[0] + _v[1] * v._v[1] + _v[2] * v._v[2]; }
    /// Cross product.
    Vec3f operator^(const Vec3f& v) const
    {
        return Vec3f(_v[1] * v._v[2] - _v[2] * v._v[1], _v[2] * v._v[0] - _v[0] * v._v[2],
                     _v[0] * v._v[1] - _v[1] * v._v[0]);
    }

    Vec3f operator*(value_type s) const { return Vec3f(_v[0] * s, _v[1] * s, _v[2] * s); }
    Vec3f& operator*=(value_type s)
    {
        // s arrives by value, so scaling by one of the vector's own components, as in v *= v[0],
        // uses the old value throughout.
        _v[0] *= s;
        _v[1] *= s;
        _v[2] *= s;
        return *this;
    }
    Vec3f operator/(value_type s) const { return Vec3f(_v[0] / s, _v[1] / s, _v[2] / s); }
    Vec3f& operator/=(value_type s)
    {
        _v[0] /= s;
        _v[1] /= s;
        _v[2] /= s;
        return *this;
    }
    Vec3f operator+(const Vec3f& v) const { return Vec3f(_v[0] + v._v[0], _v[1] + v._v[1], _v[2] + v._v[2]); }
    Vec3f& operator+=(const Vec3f& v)
    {
        _v[0] += v._v[0];
        _v[1] += v._v[1];
        _v[2] += v._v[2];
        return *this;
    }
    Vec3f operator-(const Vec3f& v) const { return Vec3f(_v[0] - v._v[0], _v[1] - v._v[1], _v[2] - v._v[2]); }
    Vec3f& operator-=(const Vec3f& v)
    {
        _v[0] -= v._v[0];
        _v[1] -= v._v[1];
        _v[2] -= v._v[2];
        return *this;
    }
    Vec3f operator-() const { return Vec3f(-_v[0], -_v[1], -_v[2]); }

    value_type length() const { return std::sqrt(length2()); }
    // Enough for comparing distances without the square root. Squares of components above about
    // 1.8e19 overflow a float to infinity.
    value_type length2() const { return _v[0] * _v[0] + _v[1] * _v[1] + _v[2] * _v[2]; }

    /// Scales to unit length and returns the previous length; a zero vector is left as it is.
    value_type normalize()
    {
        value_type norm = length();
        // (3, 0, 4) has length 5, so inv is 0.2 and the result about (0.6, 0, 0.8). Squares that
        // underflow, as for (1e-30, 0, 0), give length 0 and skip the scaling, as does a NaN
        // length.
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

// operator* between two vectors is the dot product, so the per-axis product has a name of its own.
inline Vec3f componentMultiply(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a[0] * b[0], a[1] * b[1], a[2] * b[2]);
}
// A zero in b is not caught and gives infinity or NaN on that axis under IEEE arithmetic.
inline Vec3f componentDivide(const Vec3f& a, const Vec3f& b)
{
    return Vec3f(a[0] / b[0], a[1] / b[1], a[2] / b[2]);
}

} // namespace vrn
