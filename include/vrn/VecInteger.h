#pragma once

#include <type_traits>

namespace vrn
{

/// N small integers: compact per-vertex data as GL reads it (GL_BYTE or GL_SHORT, N components),
/// such as packed normals or small offsets. A plain value: trivially copyable, no virtuals.
/// Arithmetic wraps as the component type does; scaling truncates towards zero. Use the named
/// forms Vec2b, Vec3b, Vec4b (signed bytes) and Vec2s, Vec3s, Vec4s (shorts).
template <class T, unsigned int N> class VecInteger
{
public:
    static_assert(N >= 2 && N <= 4, "two to four components");
    using value_type = T;
    enum
    {
        num_components = N
    };

    value_type _v[N];

    VecInteger() : _v{} {}
    template <class... Args, class = std::enable_if_t<sizeof...(Args) == N>>
    VecInteger(Args... args) : _v{static_cast<value_type>(args)...}
    {
    }

    bool operator==(const VecInteger& v) const
    {
        for (unsigned int i = 0; i < N; ++i)
            if (_v[i] != v._v[i]) return false;
        return true;
    }
    bool operator!=(const VecInteger& v) const { return !(*this == v); }
    /// Lexicographic, so vectors can key ordered containers.
    bool operator<(const VecInteger& v) const
    {
        for (unsigned int i = 0; i < N; ++i)
        {
            if (_v[i] < v._v[i]) return true;
            if (_v[i] > v._v[i]) return false;
        }
        return false;
    }

    value_type* ptr() { return _v; }
    const value_type* ptr() const { return _v; }

    template <class... Args, class = std::enable_if_t<sizeof...(Args) == N>> void set(Args... args)
    {
        *this = VecInteger(args...);
    }

    value_type& operator[](unsigned int i) { return _v[i]; }
    value_type operator[](unsigned int i) const { return _v[i]; }

    value_type& x() { return _v[0]; }
    value_type& y() { return _v[1]; }
    value_type& z()
    {
        static_assert(N >= 3, "no z component");
        return _v[2];
    }
    value_type& w()
    {
        static_assert(N >= 4, "no w component");
        return _v[3];
    }
    value_type x() const { return _v[0]; }
    value_type y() const { return _v[1]; }
    value_type z() const
    {
        static_assert(N >= 3, "no z component");
        return _v[2];
    }
    value_type w() const
    {
        static_assert(N >= 4, "no w component");
        return _v[3];
    }

    bool valid() const { return true; }
    bool isNaN() const { return false; }

    VecInteger operator*(value_type s) const
    {
        return map([s](value_type a) { return a * s; });
    }
    VecInteger& operator*=(value_type s) { return *this = *this * s; }
    /// Dividing by 0 is left to the caller, as for the built-in type.
    VecInteger operator/(value_type s) const
    {
        return map([s](value_type a) { return a / s; });
    }
    VecInteger& operator/=(value_type s) { return *this = *this / s; }
    VecInteger operator+(const VecInteger& v) const
    {
        return zip(v, [](value_type a, value_type b) { return a + b; });
    }
    VecInteger& operator+=(const VecInteger& v) { return *this = *this + v; }
    VecInteger operator-(const VecInteger& v) const
    {
        return zip(v, [](value_type a, value_type b) { return a - b; });
    }
    VecInteger& operator-=(const VecInteger& v) { return *this = *this - v; }
    VecInteger operator-() const
    {
        return map([](value_type a) { return -a; });
    }

private:
    template <class F> VecInteger map(F f) const
    {
        VecInteger r;
        for (unsigned int i = 0; i < N; ++i)
            r._v[i] = static_cast<value_type>(f(_v[i]));
        return r;
    }
    template <class F> VecInteger zip(const VecInteger& v, F f) const
    {
        VecInteger r;
        for (unsigned int i = 0; i < N; ++i)
            r._v[i] = static_cast<value_type>(f(_v[i], v._v[i]));
        return r;
    }
};

} // namespace vrn
