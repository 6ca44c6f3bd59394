#pragma once

#include <vrn/Vec3d.h>

namespace vrn
{

/// What a homogeneous vertex with w = 0 (a point at infinity) becomes.
enum class PointAtInfinity
{
    /// Left out: it has no place in space (eye depths for near and far planes).
    DROP,
    /// Taken as its raw x, y, z (bounds and intersection, which must see every vertex drawn).
    KEEP_XYZ
};

/// The point (x, y, z, w) stands for, divided out in double: x/w, y/w, z/w, or x, y, z when w is
/// 1. Returns false only for w = 0 under PointAtInfinity::DROP.
template <class T> inline bool homogeneousToXYZ(T x, T y, T z, T w, PointAtInfinity atInfinity, Vec3d& out)
{
    const double dw = static_cast<double>(w);
    if (dw == 0.0)
    {
        if (atInfinity == PointAtInfinity::DROP) return false;
        out.set(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
        return true;
    }
    if (dw == 1.0)
        out.set(static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
    else
        out.set(static_cast<double>(x) / dw, static_cast<double>(y) / dw, static_cast<double>(z) / dw);
    return true;
}

} // namespace vrn
