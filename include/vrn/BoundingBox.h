#pragma once

#include <cfloat>
#include <vrn/Export.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>

namespace vrn
{

template <typename VT> class BoundingSphereImpl;

/// An axis-aligned box, the bound a drawable caches. A fresh box is empty (min above max) and so
/// invalid; expandBy grows it, and an invalid box never adds anything to another bound.
/// corner(i) picks max on x when bit 0 of i is set, on y for bit 1 and on z for bit 2.
template <typename VT> class VRN_EXPORT BoundingBoxImpl
{
public:
    using vec_type = VT;
    using value_type = typename VT::value_type;

    vec_type _min;
    vec_type _max;

    BoundingBoxImpl() { init(); }
    BoundingBoxImpl(const vec_type& minimum, const vec_type& maximum) : _min(minimum), _max(maximum) {}
    BoundingBoxImpl(value_type xmin, value_type ymin, value_type zmin, value_type xmax, value_type ymax,
                    value_type zmax)
        : _min(xmin, ymin, zmin), _max(xmax, ymax, zmax)
    {
    }
    template <typename VT2>
    explicit BoundingBoxImpl(const BoundingBoxImpl<VT2>& bb)
        : _min(vec_type(static_cast<value_type>(bb._min[0]), static_cast<value_type>(bb._min[1]),
                        static_cast<value_type>(bb._min[2]))),
          _max(vec_type(static_cast<value_type>(bb._max[0]), static_cast<value_type>(bb._max[1]),
                        static_cast<value_type>(bb._max[2])))
    {
        if (!bb.valid()) init();
    }

    /// Makes the box empty.
    void init()
    {
        _min.set(FLT_MAX, FLT_MAX, FLT_MAX);
        _max.set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    }

    bool operator==(const BoundingBoxImpl& rhs) const { return _min == rhs._min && _max == rhs._max; }
    bool operator!=(const BoundingBoxImpl& rhs) const { return !(*this == rhs); }

    bool valid() const { return _max.x() >= _min.x() && _max.y() >= _min.y() && _max.z() >= _min.z(); }

    void set(value_type xmin, value_type ymin, value_type zmin, value_type xmax, value_type ymax,
             value_type zmax)
    {
        _min.set(xmin, ymin, zmin);
        _max.set(xmax, ymax, zmax);
    }
    void set(const vec_type& minimum, const vec_type& maximum)
    {
        _min = minimum;
        _max = maximum;
    }

    value_type& xMin() { return _min.x(); }
    value_type xMin() const { return _min.x(); }
    value_type& yMin() { return _min.y(); }
    value_type yMin() const { return _min.y(); }
    value_type& zMin() { return _min.z(); }
    value_type zMin() const { return _min.z(); }
    value_type& xMax() { return _max.x(); }
    value_type xMax() const { return _max.x(); }
    value_type& yMax() { return _max.y(); }
    value_type yMax() const { return _max.y(); }
    value_type& zMax() { return _max.z(); }
    value_type zMax() const { return _max.z(); }

    vec_type center() const { return (_min + _max) * value_type(0.5); }
    /// Half the diagonal: the radius of the sphere through the corners.
    value_type radius() const { return std::sqrt(radius2()); }
    value_type radius2() const { return value_type(0.25) * (_max - _min).length2(); }

    vec_type corner(unsigned int pos) const
    {
        return vec_type(pos & 1 ? _max.x() : _min.x(), pos & 2 ? _max.y() : _min.y(),
                        pos & 4 ? _max.z() : _min.z());
    }

    void expandBy(const vec_type& v)
    {
        if (v.x() < _min.x()) _min.x() = v.x();
        if (v.x() > _max.x()) _max.x() = v.x();
        if (v.y() < _min.y()) _min.y() = v.y();
        if (v.y() > _max.y()) _max.y() = v.y();
        if (v.z() < _min.z()) _min.z() = v.z();
        if (v.z() > _max.z()) _max.z() = v.z();
    }
    void expandBy(value_type x, value_type y, value_type z) { expandBy(vec_type(x, y, z)); }

    void expandBy(const BoundingBoxImpl& bb)
    {
        if (!bb.valid()) return;
        if (bb._min.x() < _min.x()) _min.x() = bb._min.x();
        if (bb._max.x() > _max.x()) _max.x() = bb._max.x();
        if (bb._min.y() < _min.y()) _min.y() = bb._min.y();
        if (bb._max.y() > _max.y()) _max.y() = bb._max.y();
        if (bb._min.z() < _min.z()) _min.z() = bb._min.z();
        if (bb._max.z() > _max.z()) _max.z() = bb._max.z();
    }

    /// Grows to the sphere's own bounding box; an invalid sphere adds nothing.
    template <typename BST> void expandBy(const BoundingSphereImpl<BST>& sh)
    {
        if (!sh.valid()) return;
        value_type r = static_cast<value_type>(sh._radius);
        for (int i = 0; i < 3; ++i)
        {
            value_type c = static_cast<value_type>(sh._center[i]);
            if (c - r < _min[i]) _min[i] = c - r;
            if (c + r > _max[i]) _max[i] = c + r;
        }
    }

    /// The overlap of the two boxes (invalid when they do not overlap).
    BoundingBoxImpl intersect(const BoundingBoxImpl& bb) const
    {
        return BoundingBoxImpl(maximum(xMin(), bb.xMin()), maximum(yMin(), bb.yMin()),
                               maximum(zMin(), bb.zMin()), minimum(xMax(), bb.xMax()),
                               minimum(yMax(), bb.yMax()), minimum(zMax(), bb.zMax()));
    }

    /// True when the boxes overlap or touch; false when either is invalid.
    bool intersects(const BoundingBoxImpl& bb) const
    {
        return valid() && bb.valid() && maximum(xMin(), bb.xMin()) <= minimum(xMax(), bb.xMax()) &&
               maximum(yMin(), bb.yMin()) <= minimum(yMax(), bb.yMax()) &&
               maximum(zMin(), bb.zMin()) <= minimum(zMax(), bb.zMax());
    }

    /// Inclusive of the faces; an invalid box contains nothing.
    bool contains(const vec_type& v) const
    {
        return valid() && v.x() >= _min.x() && v.x() <= _max.x() && v.y() >= _min.y() && v.y() <= _max.y() &&
               v.z() >= _min.z() && v.z() <= _max.z();
    }
    /// As contains(v), with the box widened by epsilon on every side.
    bool contains(const vec_type& v, value_type epsilon) const
    {
        return valid() && v.x() >= _min.x() - epsilon && v.x() <= _max.x() + epsilon &&
               v.y() >= _min.y() - epsilon && v.y() <= _max.y() + epsilon && v.z() >= _min.z() - epsilon &&
               v.z() <= _max.z() + epsilon;
    }
};

using BoundingBoxf = BoundingBoxImpl<Vec3f>;
using BoundingBoxd = BoundingBoxImpl<Vec3d>;
using BoundingBox = BoundingBoxf;

} // namespace vrn
