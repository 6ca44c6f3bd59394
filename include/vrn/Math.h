#pragma once

#include <cmath>

namespace vrn
{

// Scalar helpers shared by the vector, matrix and bounding-volume classes. Angles are radians
// everywhere in the library; inDegrees() is there so literal angles read naturally at call sites.

constexpr double PI = 3.14159265358979323846;
constexpr double PI_2 = 1.57079632679489661923;
constexpr double PI_4 = 0.78539816339744830962;
/// A full turn; exactly 2 * PI.
constexpr double TWO_PI = 2 * PI;

inline double inDegrees(double angle)
{
    return angle * PI / 180.0;
}
inline double inRadians(double angle)
{
    return angle;
}

inline float DegreesToRadians(float angle)
{
    return angle * static_cast<float>(PI) / 180.0f;
}
inline double DegreesToRadians(double angle)
{
    return angle * PI / 180.0;
}
inline float RadiansToDegrees(float angle)
{
    return angle * 180.0f / static_cast<float>(PI);
}
inline double RadiansToDegrees(double angle)
{
    return angle * 180.0 / PI;
}

template <typename T> inline T clampTo(T v, T minimum, T maximum)
{
    return v < minimum ? minimum : (v > maximum ? maximum : v);
}
template <typename T> inline T clampBetween(T v, T minimum, T maximum)
{
    return clampTo(v, minimum, maximum);
}
template <typename T> inline T clampAbove(T v, T minimum)
{
    return v < minimum ? minimum : v;
}
template <typename T> inline T clampBelow(T v, T maximum)
{
    return v > maximum ? maximum : v;
}

template <typename T> inline T absolute(T v)
{
    return v < T(0) ? -v : v;
}
template <typename T> inline T square(T v)
{
    return v * v;
}
template <typename T> inline T signedSquare(T v)
{
    return v < T(0) ? -v * v : v * v;
}
/// -1, 0 or +1.
template <typename T> inline T sign(T v)
{
    return v < T(0) ? T(-1) : (v > T(0) ? T(1) : T(0));
}

template <typename T> inline T minimum(T a, T b)
{
    return a < b ? a : b;
}
template <typename T> inline T maximum(T a, T b)
{
    return a > b ? a : b;
}

/// True when a and b differ by at most epsilon (absolute, not relative).
inline bool equivalent(float a, float b, float epsilon = 1e-6f)
{
    float d = b - a;
    return d < 0.0f ? d >= -epsilon : d <= epsilon;
}
inline bool equivalent(double a, double b, double epsilon = 1e-6)
{
    double d = b - a;
    return d < 0.0 ? d >= -epsilon : d <= epsilon;
}

inline bool isNaN(float v)
{
    return std::isnan(v);
}
inline bool isNaN(double v)
{
    return std::isnan(v);
}

inline float round(float v)
{
    return v >= 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
}
inline double round(double v)
{
    return v >= 0.0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
}

} // namespace vrn
