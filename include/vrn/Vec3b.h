#pragma once

namespace vrn
{

/// Three signed bytes: compact per-vertex data as GL reads it (GL_BYTE, 3 components), such as packed
/// normals or small offsets. A plain value: trivially copyable, no virtuals. Arithmetic wraps as
/// signed char does; scaling truncates towards zero.
class Vec3b
{
public:
    using value_type = signed char;
    enum
    {
        num_components = 3
    };

    value_type _v[3];

    Vec3b() : _v{0, 0, 0} {}
    Vec3b(value_type x, value_type y, value_type z) : _v{x, y, z} {}

    bool operator==(const Vec3b& v) const { return _v[0] == v._v[0] && _v[1] == v._v[1] && _v[2] == v._v[2]; }
    bool operator!=(const Vec3b& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const Vec3b& v) const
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

    value_type& operator[](unsigned int i) { return _v[i]; }
    value_type operator[](unsigned int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type& z() { return _v[2]; }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }
    value_type z() const { return _v[2]; }

    bool valid() const { return true; }
    bool isNaN() const { return false; }

    Vec3b operator*(value_type s) const
    {
        return Vec3b(static_cast<value_type>(_v[0] * s), static_cast<value_type>(_v[1] * s),
                     static_cast<value_type>(_v[2] * s));
    }
    Vec3b& operator*=(value_type s) { return *this = *this * s; }
    /// Dividing by 0 is left to the caller, as for the built-in type.
    Vec3b operator/(value_type s) const
    {
        return Vec3b(static_cast<value_type>(_v[0] / s), static_cast<value_type>(_v[1] / s),
                     static_cast<value_type>(_v[2] / s));
    }
    Vec3b& operator/=(value_type s) { return *this = *this / s; }

    Vec3b operator+(const Vec3b& v) const
    {
        return Vec3b(static_cast<value_type>(_v[0] + v._v[0]), static_cast<value_type>(_v[1] + v._v[1]),
                     static_cast<value_type>(_v[2] + v._v[2]));
    }
    Vec3b& operator+=(const Vec3b& v) { return *this = *this + v; }
    Vec3b operator-(const Vec3b& v) const
    {
        return Vec3b(static_cast<value_type>(_v[0] - v._v[0]), static_cast<value_type>(_v[1] - v._v[1]),
                     static_cast<value_type>(_v[2] - v._v[2]));
    }
    Vec3b& operator-=(const Vec3b& v) { return *this = *this - v; }
    Vec3b operator-() const
    {
        return Vec3b(static_cast<value_type>(-_v[0]), static_cast<value_type>(-_v[1]),
                     static_cast<value_type>(-_v[2]));
    }
};

} // namespace vrn
