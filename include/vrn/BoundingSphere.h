#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Export.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>

namespace vrn
{

/// A sphere, the bound a node caches. A negative radius means invalid (nothing bounded yet): init()
/// sets radius -1, and an invalid sphere never adds anything to another bound. expandBy keeps the
/// result as small as it can; expandRadiusBy keeps the centre and only grows the radius.
template <typename VT> class VRN_EXPORT BoundingSphereImpl
{
public:
    using vec_type = VT;
    using value_type = typename VT::value_type;

    vec_type _center;
    value_type _radius;

    BoundingSphereImpl() : _center(0, 0, 0), _radius(-1) {}
    BoundingSphereImpl(const vec_type& center, value_type radius) : _center(center), _radius(radius) {}
    template <typename BT>
    explicit BoundingSphereImpl(const BoundingBoxImpl<BT>& box) : _center(0, 0, 0), _radius(-1)
    {
        expandBy(box);
    }
    template <typename VT2>
    explicit BoundingSphereImpl(const BoundingSphereImpl<VT2>& bs)
        : _center(static_cast<value_type>(bs._center[0]), static_cast<value_type>(bs._center[1]),
                  static_cast<value_type>(bs._center[2])),
          _radius(static_cast<value_type>(bs._radius))
    {
    }

    void init()
    {
        _center.set(0, 0, 0);
        _radius = -1;
    }

    bool operator==(const BoundingSphereImpl& rhs) const
    {
        return _center == rhs._center && _radius == rhs._radius;
    }
    bool operator!=(const BoundingSphereImpl& rhs) const { return !(*this == rhs); }

    bool valid() const { return _radius >= 0; }

    void set(const vec_type& center, value_type radius)
    {
        _center = center;
        _radius = radius;
    }

    vec_type& center() { return _center; }
    const vec_type& center() const { return _center; }
    value_type& radius() { return _radius; }
    value_type radius() const { return _radius; }
    value_type radius2() const { return _radius * _radius; }

    /// Smallest sphere enclosing this one and the point.
    void expandBy(const vec_type& v)
    {
        if (!valid())
        {
            _center = v;
            _radius = 0;
            return;
        }
        vec_type dv = v - _center;
        value_type r = dv.length();
        if (r > _radius)
        {
            value_type dr = (r - _radius) * value_type(0.5);
            _center += dv * (dr / r);
            _radius += dr;
        }
    }
    void expandRadiusBy(const vec_type& v)
    {
        if (!valid())
        {
            _center = v;
            _radius = 0;
            return;
        }
        value_type r = (v - _center).length();
        if (r > _radius) _radius = r;
    }

    /// Smallest sphere enclosing both spheres.
    void expandBy(const BoundingSphereImpl& sh)
    {
        if (!sh.valid()) return;
        if (!valid())
        {
            *this = sh;
            return;
        }
        vec_type dv = sh._center - _center;
        value_type d = dv.length();
        if (d + sh._radius <= _radius) return;
        if (d + _radius <= sh._radius)
        {
            *this = sh;
            return;
        }
        // Neither contains the other, so d > 0: the new diameter spans the two far sides.
        value_type newRadius = (_radius + sh._radius + d) * value_type(0.5);
        _center += dv * ((newRadius - _radius) / d);
        _radius = newRadius;
    }
    void expandRadiusBy(const BoundingSphereImpl& sh)
    {
        if (!sh.valid()) return;
        if (!valid())
        {
            *this = sh;
            return;
        }
        value_type r = (sh._center - _center).length() + sh._radius;
        if (r > _radius) _radius = r;
    }

    /// Encloses the box as well (through the sphere around the box's corners).
    template <typename BT> void expandBy(const BoundingBoxImpl<BT>& bb)
    {
        if (!bb.valid()) return;
        typename BoundingBoxImpl<BT>::vec_type c = bb.center();
        BoundingSphereImpl boxSphere(vec_type(static_cast<value_type>(c[0]), static_cast<value_type>(c[1]),
                                              static_cast<value_type>(c[2])),
                                     static_cast<value_type>(bb.radius()));
        expandBy(boxSphere);
    }
    /// Keeps the centre and grows the radius to reach every corner of the box.
    template <typename BT> void expandRadiusBy(const BoundingBoxImpl<BT>& bb)
    {
        if (!bb.valid()) return;
        if (!valid())
        {
            expandBy(bb);
            return;
        }
        for (unsigned int i = 0; i < 8; ++i)
        {
            typename BoundingBoxImpl<BT>::vec_type p = bb.corner(i);
            vec_type v(static_cast<value_type>(p[0]), static_cast<value_type>(p[1]),
                       static_cast<value_type>(p[2]));
            value_type r = (v - _center).length();
            if (r > _radius) _radius = r;
        }
    }

    /// Inclusive of the surface; an invalid sphere contains nothing.
    bool contains(const vec_type& v) const { return valid() && (v - _center).length2() <= radius2(); }

    /// True when the spheres overlap or touch; false when either is invalid.
    bool intersects(const BoundingSphereImpl& bs) const
    {
        return valid() && bs.valid() && (_center - bs._center).length2() <= square(_radius + bs._radius);
    }
};

using BoundingSpheref = BoundingSphereImpl<Vec3f>;
using BoundingSphered = BoundingSphereImpl<Vec3d>;
using BoundingSphere = BoundingSpheref;

} // namespace vrn
