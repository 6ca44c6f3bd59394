/*
 * Does four-float arithmetic for colours, homogeneous points and planes, with the same storage
 * read as x, y, z, w or r, g, b, a. Member operators treat all four components alike, so scaling a
 * colour scales its alpha and adding two points adds their w. The free operators near the end pair
 * a Vec3f with a Vec4f and supply the missing fourth component as 1. A Vec3f does not convert
 * implicitly; callers choose w through the two-argument constructor and drop it again with xyz().
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/Vec3f.h>

namespace vrn
{

/// Four-component float vector: colours (red, green, blue, alpha in 0..1) and homogeneous points.
/// A plain value: trivially copyable, no virtuals.
class VRN_EXPORT Vec4f
{
public:
    using value_type = float;
    enum
    {
        num_components = 4
    };

    value_type _v[4];

    Vec4f() : _v{0, 0, 0, 0} {}
    Vec4f(value_type x, value_type y, value_type z, value_type w) : _v{x, y, z, w} {}
    // The usual w is 1 for a point, which a translation then moves, and 0 for a direction, which
    // it leaves alone.
    Vec4f(const Vec3f& v, value_type w) : _v{v[0], v[1], v[2], w} {}

    bool operator==(const Vec4f& v) const
    {
        return _v[0] == v._v[0] && _v[1] == v._v[1] && _v[2] == v._v[2] && _v[3] == v._v[3];
    }
    bool operator!=(const Vec4f& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec4f& v) const
    {
        // The loop stops one short because the last component needs a single test. (1, 0, 0, 0.5)
        // sorts before (1, 0, 0, 1): three ties, then 0.5 < 1.
        for (int i = 0; i < 3; ++i)
        {
            if (_v[i] < v._v[i]) return true;
            if (_v[i] > v._v[i]) return false;
        }
        return _v[3] < v._v[3];
    }

    value_type* ptr() { return _v; }
    const value_type* ptr() const { return _v; }

    void set(value_type x, value_type y, value_type z, value_type w)
    {
        _v[0] = x;
        _v[1] = y;
        _v[2] = z;
        _v[3] = w;
    }
    void set(const Vec4f& v) { *this = v; }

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

    // Aliases of x() to w(): writing a() changes w() too.
    value_type& r() { return _v[0]; }
    value_type& g() { return _v[1]; }
    value_type& b() { return _v[2]; }
    value_type& a() { return _v[3]; }
    value_type r() const { return _v[0]; }
    value_type g() const { return _v[1]; }
    value_type b() const { return _v[2]; }
    value_type a() const { return _v[3]; }

    /// The first three components.
    Vec3f xyz() const { return Vec3f(_v[0], _v[1], _v[2]); }

    bool valid() const { return !isNaN(); }
    bool isNaN() const
    {
        return vrn::isNaN(_v[0]) || vrn::isNaN(_v[1]) || vrn::isNaN(_v[2]) || vrn::isNaN(_v[3]);
    }

    /// Dot product of all four components.
    value_type operator*(const Vec4f& v) const
    {
        return _v[0] * v._v[0] + _v[1] * v._v[1] + _v[2] * v._v[2] + _v[3] * v._v[3];
    }

    Vec4f operator*(value_type s) const { return Vec4f(_v[0] * s, _v[1] * s, _v[2] * s, _v[3] * s); }
    Vec4f& operator*=(value_type s)
    {
        // The loop variable is a reference, so it writes to _v itself. Nothing clamps colours: 0.8
        // scaled by 2 becomes 1.6.
        for (value_type& c : _v)
            c *= s;
        return *this;
    }
    Vec4f operator/(value_type s) const { return Vec4f(_v[0] / s, _v[1] / s, _v[2] / s, _v[3] / s); }
    Vec4f& operator/=(value_type s)
    {
        for (value_type& c : _v)
            c /= s;
        return *this;
    }
    Vec4f operator+(const Vec4f& v) const
    {
        return Vec4f(_v[0] + v._v[0], _v[1] + v._v[1], _v[2] + v._v[2], _v[3] + v._v[3]);
    }
    Vec4f& operator+=(const Vec4f& v)
    {
        for (int i = 0; i < 4; ++i)
            _v[i] += v._v[i];
        return *this;
    }
    Vec4f operator-(const Vec4f& v) const
    {
        return Vec4f(_v[0] - v._v[0], _v[1] - v._v[1], _v[2] - v._v[2], _v[3] - v._v[3]);
    }
    Vec4f& operator-=(const Vec4f& v)
    {
        for (int i = 0; i < 4; ++i)
            _v[i] -= v._v[i];
        return *this;
    }
    Vec4f operator-() const { return Vec4f(-_v[0], -_v[1], -_v[2], -_v[3]); }

    value_type length() const { return std::sqrt(length2()); }
    value_type length2() const { return _v[0] * _v[0] + _v[1] * _v[1] + _v[2] * _v[2] + _v[3] * _v[3]; }

    /// Scales to unit length and returns the previous length; a zero vector is left as it is.
    value_type normalize()
    {
        value_type norm = length();
        // w counts towards the length: (0, 0, 3, 4) has norm 5 and becomes about (0, 0, 0.6, 0.8).
        // A plane scaled this way does not in general end up with a unit normal.
        if (norm > 0)
        {
            value_type inv = 1 / norm;
            for (value_type& c : _v)
                c *= inv;
        }
        return norm;
    }
};

/// Dot product of a point (w taken as 1) with a plane-like 4-vector.
inline Vec4f::value_type operator*(const Vec3f& lhs, const Vec4f& rhs)
{
    // For the plane (0, 1, 0, -2) and the point (5, 3, 7) this gives 3 - 2 = 1, the signed
    // distance, as the normal has unit length. For a direction use Vec4f(v, 0), so that the offset
    // drops out.
    return lhs[0] * rhs[0] + lhs[1] * rhs[1] + lhs[2] * rhs[2] + rhs[3];
}
inline Vec4f::value_type operator*(const Vec4f& lhs, const Vec3f& rhs)
{
    // Same sum with the operands swapped; both versions must stay in step.
    return lhs[0] * rhs[0] + lhs[1] * rhs[1] + lhs[2] * rhs[2] + lhs[3];
}

inline Vec4f componentMultiply(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(a[0] * b[0], a[1] * b[1], a[2] * b[2], a[3] * b[3]);
}
inline Vec4f componentDivide(const Vec4f& a, const Vec4f& b)
{
    return Vec4f(a[0] / b[0], a[1] / b[1], a[2] / b[2], a[3] / b[3]);
}

} // namespace vrn
