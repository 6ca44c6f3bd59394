/*
 * Holds a colour in four bytes and does arithmetic on it. Scaling and division by a float both end
 * in scaled(), which clamps, whereas sums and differences are cast straight back to a byte. The
 * compound operators are written through the binary ones, so a change to a binary operator carries
 * over to them. Arithmetic treats alpha like the other three components.
 */
#pragma once

#include <vrn/Export.h>
namespace vrn
{

/// Four unsigned bytes: a packed RGBA colour as GL reads it (GL_UNSIGNED_BYTE, 4 components). A plain
/// value: trivially copyable, no virtuals. Scaling clamps to 0..255; adding and subtracting wrap as
/// unsigned char does.
class VRN_EXPORT Vec4ub
{
public:
    using value_type = unsigned char;
    enum
    {
        num_components = 4
    };

    value_type _v[4];

    Vec4ub() : _v{0, 0, 0, 0} {}
    // Arguments turn into bytes at the call, without the clamp of scaled(): an int of 300 arrives
    // as 44.
    Vec4ub(value_type r, value_type g, value_type b, value_type a) : _v{r, g, b, a} {}

    bool operator==(const Vec4ub& v) const
    {
        return _v[0] == v._v[0] && _v[1] == v._v[1] && _v[2] == v._v[2] && _v[3] == v._v[3];
    }
    bool operator!=(const Vec4ub& v) const { return !(*this == v); }
    /// Lexicographic, so colours can key ordered containers.
    bool operator<(const Vec4ub& v) const
    {
        for (int i = 0; i < 3; ++i)
        {
            if (_v[i] < v._v[i]) return true;
            if (_v[i] > v._v[i]) return false;
        }
        return _v[3] < v._v[3];
    }

    value_type* ptr() { return _v; }
    const value_type* ptr() const { return _v; }

    void set(value_type r, value_type g, value_type b, value_type a)
    {
        _v[0] = r;
        _v[1] = g;
        _v[2] = b;
        _v[3] = a;
    }

    value_type& operator[](unsigned int i) { return _v[i]; }
    value_type operator[](unsigned int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type& z() { return _v[2]; }
    value_type& w() { return _v[3]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }
    value_type z() const { return _v[2]; }
    value_type w() const { return _v[3]; }

    value_type& r() { return _v[0]; }
    value_type& g() { return _v[1]; }
    value_type& b() { return _v[2]; }
    value_type& a() { return _v[3]; }
    value_type r() const { return _v[0]; }
    value_type g() const { return _v[1]; }
    value_type b() const { return _v[2]; }
    value_type a() const { return _v[3]; }

    // Any byte is a legal component, so the answer is constant.
    bool valid() const { return true; }
    bool isNaN() const { return false; }

    Vec4ub operator*(float s) const
    {
        return Vec4ub(scaled(_v[0], s), scaled(_v[1], s), scaled(_v[2], s), scaled(_v[3], s));
    }
    Vec4ub& operator*=(float s) { return *this = *this * s; }
    // Multiplies by the reciprocal, so the result is clamped too: 200 / 0.5 is 400 and ends as
    // 255.
    Vec4ub operator/(float s) const { return *this * (1.0f / s); }
    Vec4ub& operator/=(float s) { return *this = *this / s; }

    Vec4ub operator+(const Vec4ub& v) const
    {
        // Bytes are promoted to int before adding, and the cast keeps the low eight bits: 200 +
        // 100 = 300 becomes 44.
        return Vec4ub(static_cast<value_type>(_v[0] + v._v[0]), static_cast<value_type>(_v[1] + v._v[1]),
                      static_cast<value_type>(_v[2] + v._v[2]), static_cast<value_type>(_v[3] + v._v[3]));
    }
    Vec4ub& operator+=(const Vec4ub& v) { return *this = *this + v; }
    Vec4ub operator-(const Vec4ub& v) const
    {
        // Below zero the cast wraps upwards: 10 - 20 = -10 becomes 246.
        return Vec4ub(static_cast<value_type>(_v[0] - v._v[0]), static_cast<value_type>(_v[1] - v._v[1]),
                      static_cast<value_type>(_v[2] - v._v[2]), static_cast<value_type>(_v[3] - v._v[3]));
    }
    Vec4ub& operator-=(const Vec4ub& v) { return *this = *this - v; }

private:
    // Scaling clamps to 0..255: a colour scaled past white is white, not a wrapped dark value.
    static value_type scaled(value_type c, float s)
    {
        float v = static_cast<float>(c) * s;
        // Written as a negation so that NaN, which fails the comparison, gives 0 along with
        // negative values. Both range tests must precede the cast, since converting a float
        // outside the byte range is undefined behaviour.
        if (!(v > 0.0f)) return 0;
        if (v >= 255.0f) return 255;
        // Drops the fraction: 5 * 0.5 = 2.5 gives 2.
        return static_cast<value_type>(v);
    }
};

} // namespace vrn
