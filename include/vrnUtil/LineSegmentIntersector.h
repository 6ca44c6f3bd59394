#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/Drawable.h>
#include <vrn/Node.h>
#include <vrn/RefMatrix.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vrnUtil
{

class IntersectorGroup;

namespace SegmentQuery
{
struct BatchHits;
struct ClippedSegment;
struct DrawableSetup;
struct DrawableVisit;
class HitStore;
struct RawHit;
} // namespace SegmentQuery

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
/// Exactness: bounds and drawables are tested against the piece of the segment cut, in double, to
/// their box, so a segment from orbit to the ground is answered as exactly as a short one. Triangles are
/// tested watertight: a segment through an edge or vertex that triangles share is never lost between them,
/// also where tiles rounded their shared border vertices apart by a float ulp. Level, vertical and flat
/// geometry is met like any other.
///
/// One crossing, one hit: two hits whose root points lie within 1 mm (0.001 units) of each other
/// along the segment and that cross the surface the same way are the same crossing (an edge or
/// vertex shared by triangles or by the tiles of a terrain); the hit found first in traversal
/// order is kept. A segment that touches a ridge and turns back keeps both hits. Segments with a
/// non-finite end, or whose length overflows, or of length 0, meet nothing.
///
/// Missing data: when the visitor could not load a paged tile the segment needed,
/// isComplete() turns false, with the reason and the ratio where the segment enters the tile's
/// bound; hits found elsewhere stay real.
///
/// A clone made for a transform writes into the intersector it was cloned from: read the results
/// from the intersector you gave the visitor (getIntersections() of a clone also answers with
/// them).
///
/// Cost: hits are kept in a flat list that points back to one shared record per drawable visit;
/// the multiset of getIntersections() is built from it on the first call after a change. Callers
/// that only want the points read them by index (getNumIntersections(),
/// getWorldIntersectPoint(i)) without building it.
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

    void setStart(const vrn::Vec3d& start)
    {
        _start = start;
        _prepared = false;
    }
    const vrn::Vec3d& getStart() const { return _start; }
    void setEnd(const vrn::Vec3d& end)
    {
        _end = end;
        _prepared = false;
    }
    const vrn::Vec3d& getEnd() const { return _end; }

    /// The hits as records, nearest the start first (ties in the order found); built from the
    /// flat list on the first call after it changed. Changes made to the set are not seen by
    /// the other accessors.
    Intersections& getIntersections();
    const Intersections& getIntersections() const;
    /// The hit nearest the start; a default record (ratio -1, no drawable) when there is none.
    Intersection getFirstIntersection() const;

    /// How many hits there are, in the order of getIntersections().
    unsigned int getNumIntersections() const { return static_cast<unsigned int>(root().numHits()); }
    /// Hit i's ratio along the segment (0 at start, 1 at end), i below getNumIntersections().
    double getIntersectionRatio(unsigned int i) const;
    /// Hit i's point in root coordinates, i below getNumIntersections().
    vrn::Vec3d getWorldIntersectPoint(unsigned int i) const;
    /// Adds a hit unless it is the same crossing as one already recorded (see above).
    void insertIntersection(const Intersection& intersection);

    /// False when a tile the segment needed could not be loaded during the last traversal.
    bool isComplete() const { return root()._missingDataRatio > 1.0; }
    /// Where the segment first enters missing data, as a ratio (above 1 when nothing is missing):
    /// hits before it are certain to be the first ones.
    double getMissingDataRatio() const { return root()._missingDataRatio; }
    /// Why the data is missing (the tile and the loader's message); empty when complete.
    const std::string& getMissingDataReason() const;

    Intersector* clone(IntersectionVisitor& iv) override;
    bool enter(const vrn::Node& node) override;
    void leave() override {}
    void intersect(IntersectionVisitor& iv, vrn::Drawable* drawable) override;
    void reportMissingData(IntersectionVisitor& iv, const vrn::Node& node,
                           const std::string& reason) override;
    bool getQueryBound(vrn::BoundingBoxd& box) const override;
    bool getQuerySegment(vrn::Vec3d& start, vrn::Vec3d& end) const override
    {
        start = _start;
        end = _end;
        return true;
    }
    void reset() override;
    bool containsIntersections() override { return root().numHits() > 0; }

protected:
    friend class IntersectorGroup;
    friend struct SegmentQuery::BatchHits;
    friend class SegmentQuery::HitStore;

    ~LineSegmentIntersector() override;

    /// A hit as it is kept: what differs from hit to hit, and the visit it was found in.
    struct Hit
    {
        double _ratio;
        /// Null for a record handed to insertIntersection(), which _record then holds.
        const SegmentQuery::DrawableVisit* _visit;
        const Intersection* _record;
        vrn::Vec3d _point;
        vrn::Vec3d _normal;
        double _weight[3];
        std::uint32_t _index[3];
        std::uint32_t _primitiveIndex;
        bool _hasIndices;
    };

    const LineSegmentIntersector& root() const { return _parent ? *_parent : *this; }
    /// Checks the segment on first use after a change or a reset.
    void prepare();

    /// clone() of an intersector of the given values: root heads its clone chain and holder keeps
    /// it alive (the root itself, or a group holding it), frame is its frame (null for the root
    /// itself), start to end its segment, at [ratio0, ratio1] of the root's.
    static LineSegmentIntersector* cloneSegment(IntersectionVisitor& iv, CoordinateFrame cf,
                                                LineSegmentIntersector* root, vrn::Referenced* holder,
                                                const vrn::RefMatrix* frame, const vrn::Vec3d& start,
                                                const vrn::Vec3d& end, bool usable, double ratio0,
                                                double ratio1);
    /// What testing the drawable takes, the same for every segment in the visitor's frame; false
    /// when no segment can meet it.
    static bool setUpDrawable(IntersectionVisitor& iv, vrn::Drawable* drawable,
                              SegmentQuery::DrawableSetup& setup);
    /// intersect() on a drawable set up already.
    void intersect(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup);
    /// The triangle test of the segment start..end (this intersector's, or a copy of it) on the
    /// drawable, touching no intersector: the hits go to the set-up's scratch list, sorted, and
    /// clipped says which piece of the segment they are ratios of. False when there are none.
    /// range, when given, holds the ratios [range[0], range[1]] outside which the segment is known
    /// to miss the drawable's box grown by its pad, which then need not be tested again.
    static bool findHits(const vrn::Vec3d& start, const vrn::Vec3d& end,
                         const SegmentQuery::DrawableSetup& setup, SegmentQuery::ClippedSegment& clipped,
                         const double* range = nullptr);
    /// Records the hits findHits() left in the scratch list.
    void recordHits(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup,
                    const SegmentQuery::ClippedSegment& clipped);
    /// The same, for a batch member whose hits the batch keeps until the traversal ends.
    static void recordHits(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup,
                           const SegmentQuery::ClippedSegment& clipped, SegmentQuery::BatchHits& batch,
                           std::uint32_t member);
    /// findHits() and recordHits() at once for a batch member whose segment drops straight down or
    /// up through a grid (a height query): the hits go straight into the batch. False, having done
    /// nothing, for any other segment or drawable.
    static bool dropThroughGrid(IntersectionVisitor& iv, const SegmentQuery::DrawableSetup& setup,
                                const vrn::Vec3d& start, const vrn::Vec3d& end,
                                SegmentQuery::BatchHits& batch, std::uint32_t member);
    /// A triangle hit as it is kept, ratios carried from the clipped piece to the root's segment
    /// through [ratio0, ratio1], the piece of it this intersector's segment is.
    static Hit makeHit(const SegmentQuery::RawHit& raw, const SegmentQuery::DrawableVisit* visit,
                       const SegmentQuery::ClippedSegment& clipped, double ratio0, double ratio1);
    /// Hands every batch member its hits, as a stretch of one list shared by the batch.
    static void takeBatchHits(SegmentQuery::BatchHits& batch);
    /// Adds the hit to the root's list unless it is the same crossing as one already there.
    void addHit(const Hit& hit);
    static constexpr std::size_t DROPPED = ~std::size_t(0);
    /// Where the hit goes among hits[0, count), kept in order along the segment start..end: after
    /// its equals, or DROPPED when it is the same crossing as one of them.
    static std::size_t placeHit(const Hit* hits, std::size_t count, const Hit& hit, const vrn::Vec3d& start,
                                const vrn::Vec3d& end);
    /// Whether the hit is the same crossing, on the segment start..end, as one of the hits that
    /// forEachNear(low, high, visit) calls visit(hit) with, those whose ratio lies in [low, high].
    template <class ForEachNear>
    static bool repeats(const vrn::Vec3d& start, const vrn::Vec3d& end, const Hit& hit,
                        ForEachNear&& forEachNear);
    static vrn::Vec3d worldPoint(const Hit& hit);
    static vrn::Vec3d worldNormal(const Hit& hit);
    std::size_t numHits() const { return _sharedHits ? _numSharedHits : _hits.size(); }
    const Hit* hits() const { return _sharedHits ? _sharedHits : _hits.data(); }
    /// The root's own list, copied out of the batch's first if it was shared.
    std::vector<Hit>& ownHits();
    static Intersection makeRecord(const Hit& hit);
    void buildIntersections() const;

    // What recording a hit touches comes first, so that a batch member is reached in a cache
    // line or two.
    /// The top of the clone chain, which holds the results; null for the top itself.
    LineSegmentIntersector* _parent = nullptr;
    /// What keeps the top alive while a clone lives: the top, or the group holding it (a clone a
    /// group makes of its members holds the group, so that the many clones of a batch do not all
    /// reach into their tops).
    vrn::ref_ptr<vrn::Referenced> _parentHolder;
    // A clone's start and end are the piece of the root's segment its frame can meet, at these
    // ratios of the root's segment.
    double _ratio0 = 0.0;
    double _ratio1 = 1.0;
    vrn::Vec3d _start;
    vrn::Vec3d _end;

    // Kept by the top of the clone chain: the hits in order along the segment, the visit tables
    // they point into, the set built from them and the records given to insertIntersection().
    std::vector<Hit> _hits;
    /// Or, after a batch traversal, a stretch of the batch's list, which _sharedStore keeps.
    const Hit* _sharedHits = nullptr;
    std::size_t _numSharedHits = 0;
    vrn::ref_ptr<vrn::Referenced> _sharedStore;
    /// During a batch traversal, the batch that keeps this intersector's hits, as its member.
    SegmentQuery::BatchHits* _batch = nullptr;
    std::uint32_t _batchMember = 0;
    std::vector<vrn::ref_ptr<vrn::Referenced>> _visitTables;
    mutable bool _intersectionsBuilt = true;
    bool _prepared = false;
    bool _usable = false;
    // Kept by the top of the clone chain.
    double _missingDataRatio = 2.0;

    /// A clone's frame to the root's: the visitor's matrix for it; null in the root's frame.
    vrn::ref_ptr<vrn::RefMatrix> _frame;

    /// What most intersectors of a batch never need, made on first use, so that a batch of many
    /// stays small: the set getIntersections() builds, the records given to insertIntersection(),
    /// the reason data is missing.
    struct Extras
    {
        Intersections _intersections;
        std::vector<std::unique_ptr<Intersection>> _records;
        std::string _missingDataReason;
    };
    mutable std::unique_ptr<Extras> _extras;
    Extras& extras() const
    {
        if (!_extras) _extras.reset(new Extras);
        return *_extras;
    }
};

} // namespace vrnUtil
