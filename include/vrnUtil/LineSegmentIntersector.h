#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/Drawable.h>
#include <vrn/Node.h>
#include <vrn/RefMatrix.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include <set>
#include <vector>

namespace vrnUtil
{

/// Finds where a segment from start to end crosses the triangles of a scene: picking, line of
/// sight, height above ground.
///
/// Hits are kept in a multiset ordered by ratio (0 at start, 1 at end), nearest the start first.
/// Each records the point and the triangle's normal in the local frame of the drawable, and the
/// local-to-root matrix it was found under (null when there was none), from which
/// getWorldIntersectPoint() and getWorldIntersectNormal() give root coordinates. Triangles count
/// from either side; the normal is the triangle's own (counter-clockwise front), not an averaged
/// vertex normal.
///
/// Where the segment passes through an edge or vertex shared by triangles of one drawable, the
/// crossing is recorded once (hits of one drawable at the same ratio that cross the surface the
/// same way are one crossing); a segment that touches a ridge and turns back keeps both hits.
///
/// A clone made for a transform writes into the intersector it was cloned from: read the results
/// from the intersector you gave the visitor (getIntersections() of a clone also answers with
/// them).
class VRNUTIL_EXPORT LineSegmentIntersector : public Intersector
{
public:
    struct Intersection
    {
        double _ratio = -1.0;
        vrn::NodePath _nodePath;
        vrn::ref_ptr<vrn::Drawable> _drawable;
        /// Local-to-root; null when the drawable lies in the root's frame.
        vrn::ref_ptr<vrn::RefMatrix> _matrix;
        vrn::Vec3d _localIntersectionPoint;
        /// Unit normal of the triangle hit, in the drawable's frame.
        vrn::Vec3d _localIntersectionNormal;
        /// Vertex indices of the triangle and their barycentric weights at the hit (empty for
        /// drawables that do not hand out indices).
        std::vector<unsigned int> _indexList;
        std::vector<double> _ratioList;
        /// The triangle's position in the order the drawable's primitives produce triangles.
        unsigned int _primitiveIndex = 0;

        bool operator<(const Intersection& rhs) const { return _ratio < rhs._ratio; }

        const vrn::Vec3d& getLocalIntersectPoint() const { return _localIntersectionPoint; }
        vrn::Vec3d getWorldIntersectPoint() const
        {
            return _matrix ? _localIntersectionPoint * static_cast<const vrn::Matrixd&>(*_matrix)
                           : _localIntersectionPoint;
        }
        const vrn::Vec3d& getLocalIntersectNormal() const { return _localIntersectionNormal; }
        /// The normal carried by the inverse transpose of the matrix, unit length.
        vrn::Vec3d getWorldIntersectNormal() const;
    };

    using Intersections = std::multiset<Intersection>;

    LineSegmentIntersector(const vrn::Vec3d& start, const vrn::Vec3d& end);
    LineSegmentIntersector(CoordinateFrame cf, const vrn::Vec3d& start, const vrn::Vec3d& end);

    void setStart(const vrn::Vec3d& start) { _start = start; }
    const vrn::Vec3d& getStart() const { return _start; }
    void setEnd(const vrn::Vec3d& end) { _end = end; }
    const vrn::Vec3d& getEnd() const { return _end; }

    Intersections& getIntersections() { return _parent ? _parent->_intersections : _intersections; }
    const Intersections& getIntersections() const
    {
        return _parent ? _parent->_intersections : _intersections;
    }
    /// The hit nearest the start; a default record (ratio -1, no drawable) when there is none.
    Intersection getFirstIntersection() const;
    void insertIntersection(const Intersection& intersection) { getIntersections().insert(intersection); }

    Intersector* clone(IntersectionVisitor& iv) override;
    bool enter(const vrn::Node& node) override;
    void leave() override {}
    void intersect(IntersectionVisitor& iv, vrn::Drawable* drawable) override;
    void reset() override;
    bool containsIntersections() override { return !getIntersections().empty(); }

protected:
    ~LineSegmentIntersector() override;

    /// The top of the clone chain, which holds the results.
    vrn::ref_ptr<LineSegmentIntersector> _parent;
    vrn::Vec3d _start;
    vrn::Vec3d _end;
    Intersections _intersections;
};

} // namespace vrnUtil
