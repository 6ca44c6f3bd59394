#pragma once

#include <vrn/Export.h>
#include <vrn/Vec2f.h>

namespace vrn
{

/// Two-component double vector, for 2D work that needs more than float precision.
/// Converts implicitly to and from the float vector of the same size. A plain value: trivially
/// copyable, no virtuals.
class VRN_EXPORT Vec2d
{
public:
    using value_type = double;
    enum
    {
        num_components = 2
    };

    value_type _v[2];

    Vec2d() : _v{0, 0} {}
    Vec2d(value_type x, value_type y) : _v{x, y} {}
    Vec2d(const Vec2f& v) : _v{v._v[0], v._v[1]} {}
    operator Vec2f() const { return Vec2f(static_cast<float>(_v[0]), static_cast<float>(_v[1])); }

    bool operator==(const Vec2d& v) const { return _v[0] == v._v[0] && _v[1] == v._v[1]; }
    bool operator!=(const Vec2d& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec2d& v) const
    {
        if (_v[0] < v._v[0]) return true;
        if (_v[0] > v._v[0]) return false;
        return _v[1] < v._v[1];
    }

    value_type* ptr() { return _v; }
    const value_type* ptr() const { return _v; }

    void set(value_type x, value_type y)
    {
        _v[0] = x;
        _v[1] = y;
    }
    void set(const Vec2d& v) { *this = v; }

    value_type& operator[](int i) { return _v[i]; }
    value_type operator[](int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }

    bool valid() const { return !isNaN(); }
    bool isNaN() const { return vrn::isNaN(_v[0]) || vrn::isNaN(_v[1]); }

    /// Dot product.
    value_type operator*(const Vec2d& v) const { return _v[0] * v._v[0] + _v[1] * v._v[1]; }

    Vec2d operator*(value_type s) const { return Vec2d(_v[0] * s, _v[1] * s); }
    Vec2d& operator*=(value_type s)
    {
        _v[0] *= s;
        _v[1] *= s;
        return *this;
    }
    Vec2d operator/(value_type s) const { return Vec2d(_v[0] / s, _v[1] / s); }
    Vec2d& operator/=(value_type s)
    {
        _v[0] /= s;
        _v[1] /= s;
        return *this;
    }
    Vec2d operator+(const Vec2d& v) const { return Vec2d(_v[0] + v._v[0], _v[1] + v._v[1]); }
    Vec2d& operator+=(const Vec2d& v)
    {
        _v[0] += v._v[0];
        _v[1] += v._v[1];
        return *this;
    }
    Vec2d operator-(const Vec2d& v) const { return Vec2d(_v[0] - v._v[0], _v[1] - v._v[1]); }
    Vec2d& operator-=(const Vec2d& v)
    {
        _v[0] -= v._v[0];
        _v[1] -= v._v[1];
        return *this;
    }
    Vec2d operator-() const { return Vec2d(-_v[0], -_v[1]); }

    value_type length() const { return std::sqrt(length2()); }
    value_type length2() const { return _v[0] * _v[0] + _v[1] * _v[1]; }

    /// Scales to unit length and returns the previous length; a zero vector is left as it is.
    value_type normalize()
    {
        value_type norm = length();
        if (norm > 0)
        {
            value_type inv = 1 / norm;
            _v[0] *= inv;
            _v[1] *= inv;
        }
        return norm;
    }
};

inline Vec2d componentMultiply(const Vec2d& a, const Vec2d& b)
{
    return Vec2d(a[0] * b[0], a[1] * b[1]);
}
inline Vec2d componentDivide(const Vec2d& a, const Vec2d& b)
{
    return Vec2d(a[0] / b[0], a[1] / b[1]);
}

} // namespace vrn
