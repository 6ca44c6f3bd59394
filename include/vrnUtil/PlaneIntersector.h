#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/BoundingSphere.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Drawable.h>
#include <vrn/Node.h>
#include <vrn/Plane.h>
#include <vrn/Polytope.h>
#include <vrn/RefMatrix.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include <string>
#include <vector>

namespace vrnUtil
{

/// Finds the lines where a plane cuts the triangles of a scene, kept to the part inside a bounding
/// polytope (a terrain profile between two points: a vertical plane, bounded by a plane at each
/// end).
///
/// The cut through one drawable comes back as connected polylines: the pieces from neighbouring
/// triangles are joined at the edges they share, so each connected cut is one polyline, in the
/// drawable's frame. A cut that closes on itself (round a hill top) ends with its first point
/// again. A triangle lying in the plane adds nothing; an edge lying in it is taken once, from the
/// triangle above the plane. Cuts of different drawables are never joined.
///
/// With setRecordHeightsAsAttributes(true) each polyline carries one attribute per point: the
/// height of the point in root coordinates, above the ellipsoid when one is set
/// (setEllipsoidModel), else its z.
///
/// The plane and polytope are given in the frame of the traversal's root (see Intersector); the
/// polytope's planes keep what lies on their positive side. An empty polytope bounds nothing.
///
/// Tiles the cut needed and the visitor could not load are kept as missing data: the bound of the
/// paged node, in root coordinates, and the reason.
class VRNUTIL_EXPORT PlaneIntersector : public Intersector
{
public:
    struct Intersection
    {
        vrn::NodePath _nodePath;
        /// Local-to-root; null when the drawable lies in the root's frame.
        vrn::ref_ptr<vrn::RefMatrix> _matrix;
        vrn::ref_ptr<vrn::Drawable> _drawable;
        /// Points in the drawable's frame.
        std::vector<vrn::Vec3d> _polyline;
        /// One value per point when heights are recorded, else empty.
        std::vector<double> _attributes;
    };

    using Intersections = std::vector<Intersection>;

    /// A part of the scene the cut passed and could not see.
    struct MissingData
    {
        /// In root coordinates; invalid when the paged node had no bound to give.
        vrn::BoundingSphered _bound;
        std::string _reason;
    };

    using MissingDataList = std::vector<MissingData>;

    PlaneIntersector(const vrn::Plane& plane, const vrn::Polytope& boundingPolytope = vrn::Polytope());
    PlaneIntersector(CoordinateFrame cf, const vrn::Plane& plane,
                     const vrn::Polytope& boundingPolytope = vrn::Polytope());

    void setRecordHeightsAsAttributes(bool flag) { _recordHeightsAsAttributes = flag; }
    bool getRecordHeightsAsAttributes() const { return _recordHeightsAsAttributes; }

    void setEllipsoidModel(vrn::EllipsoidModel* em) { _ellipsoidModel = em; }
    vrn::EllipsoidModel* getEllipsoidModel() { return _ellipsoidModel.get(); }
    const vrn::EllipsoidModel* getEllipsoidModel() const { return _ellipsoidModel.get(); }

    void setPlane(const vrn::Plane& plane) { _plane = plane; }
    const vrn::Plane& getPlane() const { return _plane; }
    void setPolytope(const vrn::Polytope& polytope);
    const vrn::Polytope& getPolytope() const { return _polytope; }

    /// In the order the drawables were met.
    Intersections& getIntersections() { return _parent ? _parent->_intersections : _intersections; }
    const Intersections& getIntersections() const
    {
        return _parent ? _parent->_intersections : _intersections;
    }
    void insertIntersection(const Intersection& intersection) { getIntersections().push_back(intersection); }

    /// What the last traversal could not load, in the order it was met.
    const MissingDataList& getMissingData() const { return _parent ? _parent->_missingData : _missingData; }

    Intersector* clone(IntersectionVisitor& iv) override;
    bool enter(const vrn::Node& node) override;
    void leave() override {}
    void intersect(IntersectionVisitor& iv, vrn::Drawable* drawable) override;
    void reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                           const std::string& reason) override;
    void reset() override;
    bool containsIntersections() override { return !getIntersections().empty(); }

protected:
    ~PlaneIntersector() override;

    /// The top of the clone chain, which holds the results.
    vrn::ref_ptr<PlaneIntersector> _parent;
    bool _recordHeightsAsAttributes = false;
    vrn::ref_ptr<vrn::EllipsoidModel> _ellipsoidModel;
    vrn::Plane _plane;
    vrn::Polytope _polytope;
    Intersections _intersections;
    MissingDataList _missingData;
};

} // namespace vrnUtil
