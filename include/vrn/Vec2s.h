#pragma once

namespace vrn
{

/// Two shorts: compact per-vertex data as GL reads it (GL_SHORT, 2 components), such as packed
/// normals or small offsets. A plain value: trivially copyable, no virtuals. Arithmetic wraps as
/// short does; scaling truncates towards zero.
class Vec2s
{
public:
    using value_type = short;
    enum
    {
        num_components = 2
    };

    value_type _v[2];

    Vec2s() : _v{0, 0} {}
    Vec2s(value_type x, value_type y) : _v{x, y} {}

    bool operator==(const Vec2s& v) const { return _v[0] == v._v[0] && _v[1] == v._v[1]; }
    bool operator!=(const Vec2s& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec2s& v) const
    {
        for (int i = 0; i < 1; ++i)
        {
            if (_v[i] < v._v[i]) return true;
            if (_v[i] > v._v[i]) return false;
        }
        return _v[1] < v._v[1];
    }

    value_type* ptr() { return _v; }
    const value_type* ptr() const { return _v; }

    void set(value_type x, value_type y)
    {
        _v[0] = x;
        _v[1] = y;
    }

    value_type& operator[](unsigned int i) { return _v[i]; }
    value_type operator[](unsigned int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }

    bool valid() const { return true; }
    bool isNaN() const { return false; }

    Vec2s operator*(value_type s) const
    {
        return Vec2s(static_cast<value_type>(_v[0] * s), static_cast<value_type>(_v[1] * s));
    }
    Vec2s& operator*=(value_type s) { return *this = *this * s; }
    /// Dividing by 0 is left to the caller, as for the built-in type.
    Vec2s operator/(value_type s) const
    {
        return Vec2s(static_cast<value_type>(_v[0] / s), static_cast<value_type>(_v[1] / s));
    }
    Vec2s& operator/=(value_type s) { return *this = *this / s; }

    Vec2s operator+(const Vec2s& v) const
    {
        return Vec2s(static_cast<value_type>(_v[0] + v._v[0]), static_cast<value_type>(_v[1] + v._v[1]));
    }
    Vec2s& operator+=(const Vec2s& v) { return *this = *this + v; }
    Vec2s operator-(const Vec2s& v) const
    {
        return Vec2s(static_cast<value_type>(_v[0] - v._v[0]), static_cast<value_type>(_v[1] - v._v[1]));
    }
    Vec2s& operator-=(const Vec2s& v) { return *this = *this - v; }
    Vec2s operator-() const
    {
        return Vec2s(static_cast<value_type>(-_v[0]), static_cast<value_type>(-_v[1]));
    }
};

} // namespace vrn
