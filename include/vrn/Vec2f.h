/*
 * Holds two floats with the arithmetic, ordering and length operations that go with them. The
 * operators work directly on the public array and check neither indices nor divisors; the compound
 * forms change the vector in place and return it, the others return a new one.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/Math.h>

namespace vrn
{

/// Two-component float vector (texture coordinates, 2D points). A plain value: trivially copyable,
/// no virtuals, so arrays of it can be handed to GL as packed floats.
class VRN_EXPORT Vec2f
{
public:
    using value_type = float;
    // A compile-time constant, so templates such as Uniform::setFloatVector() can loop over
    // vectors of any size.
    enum
    {
        num_components = 2
    };

    value_type _v[2];

    Vec2f() : _v{0, 0} {}
    Vec2f(value_type x, value_type y) : _v{x, y} {}

    // Exact comparison without tolerance; a vector holding NaN is unequal even to itself.
    bool operator==(const Vec2f& v) const { return _v[0] == v._v[0] && _v[1] == v._v[1]; }
    bool operator!=(const Vec2f& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec2f& v) const
    {
        // y decides only when x ties: (1, 5) < (2, 0), and (1, 2) < (1, 3).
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
    void set(const Vec2f& v) { *this = v; }

    // The index must be 0 or 1.
    value_type& operator[](int i) { return _v[i]; }
    value_type operator[](int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }

    bool valid() const { return !isNaN(); }
    // The vrn:: qualifier is needed because this member hides the free function of the same name.
    bool isNaN() const { return vrn::isNaN(_v[0]) || vrn::isNaN(_v[1]); }

    /// Dot product.
    value_type operator*(const Vec2f& v) const { return _v[0] * v._v[0] + _v[1] * v._v[1]; }

    Vec2f operator*(value_type s) const { return Vec2f(_v[0] * s, _v[1] * s); }
    Vec2f& operator*=(value_type s)
    {
        _v[0] *= s;
        _v[1] *= s;
        return *this;
    }
    Vec2f operator/(value_type s) const { return Vec2f(_v[0] / s, _v[1] / s); }
    Vec2f& operator/=(value_type s)
    {
        _v[0] /= s;
        _v[1] /= s;
        return *this;
    }
    Vec2f operator+(const Vec2f& v) const { return Vec2f(_v[0] + v._v[0], _v[1] + v._v[1]); }
    Vec2f& operator+=(const Vec2f& v)
    {
        _v[0] += v._v[0];
        _v[1] += v._v[1];
        return *this;
    }
    Vec2f operator-(const Vec2f& v) const { return Vec2f(_v[0] - v._v[0], _v[1] - v._v[1]); }
    Vec2f& operator-=(const Vec2f& v)
    {
        _v[0] -= v._v[0];
        _v[1] -= v._v[1];
        return *this;
    }
    Vec2f operator-() const { return Vec2f(-_v[0], -_v[1]); }

    value_type length() const { return std::sqrt(length2()); }
    // Avoids the square root, which is enough for comparing distances.
    value_type length2() const { return _v[0] * _v[0] + _v[1] * _v[1]; }

    /// Scales to unit length and returns the previous length; a zero vector is left as it is.
    value_type normalize()
    {
        value_type norm = length();
        // Also false for a NaN length, so such a vector stays unchanged too.
        if (norm > 0)
        {
            // For (3, 4) the length is 5 and the factor 0.2, giving (0.6, 0.8).
            value_type inv = 1 / norm;
            _v[0] *= inv;
            _v[1] *= inv;
        }
        return norm;
    }
};

// Unlike operator*, which sums the products: (2, 3) and (4, 5) give (8, 15) here but 23 there.
inline Vec2f componentMultiply(const Vec2f& a, const Vec2f& b)
{
    return Vec2f(a[0] * b[0], a[1] * b[1]);
}
inline Vec2f componentDivide(const Vec2f& a, const Vec2f& b)
{
    return Vec2f(a[0] / b[0], a[1] / b[1]);
}

} // namespace vrn
