#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/IntersectionVisitor.h>
#include <vrnUtil/IntersectorGroup.h>
#include <vrnUtil/LineSegmentIntersector.h>

#include <vrn/Geode.h>
#include <vrn/LineSegment.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrnUtil
{

/// The segment-list form of intersection: add segments, let a subgraph accept the visitor, then
/// read one hit list per segment, nearest the segment's start first.
///
///   ref_ptr<LineSegment> seg = new LineSegment(eye, eye + look);
///   IntersectVisitor iv;
///   iv.addLineSegment(seg.get());
///   volume->accept(iv);
///   if (iv.hits()) { const auto& hits = iv.getHitList(seg.get()); ... hits[0].getWorldIntersectNormal() }
///
/// It is an IntersectionVisitor running one LineSegmentIntersector per segment, so it honours node
/// and traversal masks and transforms the same way. A segment's ends are taken when it is added;
/// moving the segment afterwards does not move the query. reset() forgets the segments and hits.
class VRNUTIL_EXPORT IntersectVisitor : public IntersectionVisitor
{
public:
    /// One crossing of a segment with a triangle.
    class Hit
    {
    public:
        Hit() = default;
        explicit Hit(const LineSegmentIntersector::Intersection& intersection) : _intersection(intersection)
        {
        }

        double getRatio() const { return _intersection._ratio; }
        const vrn::Vec3d& getLocalIntersectPoint() const { return _intersection.getLocalIntersectPoint(); }
        vrn::Vec3d getWorldIntersectPoint() const { return _intersection.getWorldIntersectPoint(); }
        const vrn::Vec3d& getLocalIntersectNormal() const { return _intersection.getLocalIntersectNormal(); }
        vrn::Vec3d getWorldIntersectNormal() const { return _intersection.getWorldIntersectNormal(); }
        vrn::Drawable* getDrawable() { return _intersection._drawable.get(); }
        const vrn::Drawable* getDrawable() const { return _intersection._drawable.get(); }
        /// The geode holding the drawable: the last node of the path.
        vrn::Geode* getGeode()
        {
            return _intersection._nodePath.empty() ? nullptr : _intersection._nodePath.back()->asGeode();
        }
        const vrn::Geode* getGeode() const
        {
            return _intersection._nodePath.empty() ? nullptr : _intersection._nodePath.back()->asGeode();
        }
        const vrn::NodePath& getNodePath() const { return _intersection._nodePath; }
        /// Local-to-root; null when the geode lies in the root's frame.
        const vrn::RefMatrix* getMatrix() const { return _intersection._matrix.get(); }
        unsigned int getPrimitiveIndex() const { return _intersection._primitiveIndex; }
        const std::vector<unsigned int>& getVertexIndexList() const { return _intersection._indexList; }

        bool operator<(const Hit& rhs) const { return getRatio() < rhs.getRatio(); }

    protected:
        LineSegmentIntersector::Intersection _intersection;
    };

    using HitList = std::vector<Hit>;

    IntersectVisitor();
    ~IntersectVisitor() override;

    const char* className() const override { return "IntersectVisitor"; }

    /// Forgets the segments and their hits.
    void reset() override;

    /// Null is ignored; a segment added twice is queried once.
    void addLineSegment(vrn::LineSegment* seg);
    unsigned int getNumLineSegments() const { return static_cast<unsigned int>(_segments.size()); }

    /// True when any segment hit something.
    bool hits();
    /// The hits of a segment, nearest its start first; empty for a segment never added.
    HitList& getHitList(const vrn::LineSegment* seg);
    int getNumHits(const vrn::LineSegment* seg) { return static_cast<int>(getHitList(seg).size()); }

protected:
    struct SegmentQuery
    {
        vrn::ref_ptr<vrn::LineSegment> _segment;
        vrn::ref_ptr<LineSegmentIntersector> _intersector;
        HitList _hits;
    };

    vrn::ref_ptr<IntersectorGroup> _group;
    std::vector<SegmentQuery> _segments;
    HitList _noHits;
};

} // namespace vrnUtil
