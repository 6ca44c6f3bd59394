#pragma once

namespace vrn
{

/// Four shorts: compact per-vertex data as GL reads it (GL_SHORT, 4 components), such as packed
/// normals or small offsets. A plain value: trivially copyable, no virtuals. Arithmetic wraps as
/// short does; scaling truncates towards zero.
class Vec4s
{
public:
    using value_type = short;
    enum
    {
        num_components = 4
    };

    value_type _v[4];

    Vec4s() : _v{0, 0, 0, 0} {}
    Vec4s(value_type x, value_type y, value_type z, value_type w) : _v{x, y, z, w} {}

    bool operator==(const Vec4s& v) const
    {
        return _v[0] == v._v[0] && _v[1] == v._v[1] && _v[2] == v._v[2] && _v[3] == v._v[3];
    }
    bool operator!=(const Vec4s& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec4s& v) const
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

    void set(value_type x, value_type y, value_type z, value_type w)
    {
        _v[0] = x;
        _v[1] = y;
        _v[2] = z;
        _v[3] = w;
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

    bool valid() const { return true; }
    bool isNaN() const { return false; }

    Vec4s operator*(value_type s) const
    {
        return Vec4s(static_cast<value_type>(_v[0] * s), static_cast<value_type>(_v[1] * s),
                     static_cast<value_type>(_v[2] * s), static_cast<value_type>(_v[3] * s));
    }
    Vec4s& operator*=(value_type s) { return *this = *this * s; }
    /// Dividing by 0 is left to the caller, as for the built-in type.
    Vec4s operator/(value_type s) const
    {
        return Vec4s(static_cast<value_type>(_v[0] / s), static_cast<value_type>(_v[1] / s),
                     static_cast<value_type>(_v[2] / s), static_cast<value_type>(_v[3] / s));
    }
    Vec4s& operator/=(value_type s) { return *this = *this / s; }

    Vec4s operator+(const Vec4s& v) const
    {
        return Vec4s(static_cast<value_type>(_v[0] + v._v[0]), static_cast<value_type>(_v[1] + v._v[1]),
                     static_cast<value_type>(_v[2] + v._v[2]), static_cast<value_type>(_v[3] + v._v[3]));
    }
    Vec4s& operator+=(const Vec4s& v) { return *this = *this + v; }
    Vec4s operator-(const Vec4s& v) const
    {
        return Vec4s(static_cast<value_type>(_v[0] - v._v[0]), static_cast<value_type>(_v[1] - v._v[1]),
                     static_cast<value_type>(_v[2] - v._v[2]), static_cast<value_type>(_v[3] - v._v[3]));
    }
    Vec4s& operator-=(const Vec4s& v) { return *this = *this - v; }
    Vec4s operator-() const
    {
        return Vec4s(static_cast<value_type>(-_v[0]), static_cast<value_type>(-_v[1]),
                     static_cast<value_type>(-_v[2]), static_cast<value_type>(-_v[3]));
    }
};

} // namespace vrn
