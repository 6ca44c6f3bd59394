#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/Intersector.h>

#include <vrn/NodeVisitor.h>
#include <vrn/RefMatrix.h>
#include <vrn/ref_ptr.h>

#include <string>
#include <vector>

namespace vrn
{
class Drawable;
}

namespace vrnUtil
{

class LineSegmentIntersector;
class TriangleBVH;

namespace SegmentQuery
{
struct DrawableVisit;
class HitVisits;
} // namespace SegmentQuery

/// Runs an Intersector (a segment, a plane, a group of them) over a scene graph:
///
///   ref_ptr<LineSegmentIntersector> lsi = new LineSegmentIntersector(start, end);
///   IntersectionVisitor iv(lsi.get());
///   scene->accept(iv);
///   for (const auto& hit : lsi->getIntersections()) use(hit.getWorldIntersectPoint());
///
/// What it visits: the active children (a Switch's chosen ones, and the most detailed child of an
/// LOD, since the visitor has no eye), nodes whose mask admits the traversal mask, and nothing of a
/// subgraph whose bound the intersector rejects. Transforms carry the query into their local frame
/// (see Intersector::clone); every result keeps the local-to-root matrix it was found under. A
/// camera that renders in place (nested, relative) folds nothing, like computeLocalToWorld(); any
/// other camera below the starting node draws a world of its own and is skipped.
///
/// Paged levels of detail: a PagedLOD is taken at its finest level, the range with the smallest
/// minimum (the largest maximum in pixel-size mode; the last of equals). When that child is not
/// loaded and names a file, the read callback's readNodeFile() is asked for the database path plus
/// the file name and the node it returns is visited in place, without being added to the scene
/// (several visitors may run over one scene). With no callback, or when reading fails, the finest
/// loaded child is visited instead, and the intersectors that entered the PagedLOD are told the
/// finest data is missing (Intersector::reportMissingData) with the reason: the callback's own, or
/// that there is no callback. The callback is only asked when the PagedLOD's bound (or its unknown
/// bound) lets the query in.
///
/// Threads: one visitor per thread, any number of them over one shared scene, as long as nobody
/// changes the scene meanwhile and its bounds have been computed once (an update traversal, or
/// getBound() on the root). Each Geometry's acceleration structure is built by the first visitor
/// that needs it; the others wait for it.
///
/// Copies share the intersector and the read callback and start with no traversal under way, so
/// the terrain queries can keep a visitor by value.
class VRNUTIL_EXPORT IntersectionVisitor : public vrn::NodeVisitor
{
public:
    /// Gives the visitor the nodes a PagedLOD names by file. Returns the node (owned by the
    /// callback, which must keep it alive while the traversal uses it; the visitor holds a
    /// reference meanwhile), or null when the file cannot be read.
    class VRNUTIL_EXPORT ReadCallback : public vrn::Referenced
    {
    public:
        virtual vrn::Node* readNodeFile(const std::string& filename) = 0;

        /// As readNodeFile(), and on failure says why in reason (the file and the loader's
        /// message), which the visitor hands on with the missing data. By default the reason
        /// only names the file.
        virtual vrn::Node* readNodeFileWithReason(const std::string& filename, std::string& reason)
        {
            vrn::Node* node = readNodeFile(filename);
            if (!node) reason = filename + ": could not be read";
            return node;
        }

    protected:
        ~ReadCallback() override = default;
    };

    explicit IntersectionVisitor(Intersector* intersector = nullptr, ReadCallback* readCallback = nullptr);
    IntersectionVisitor(const IntersectionVisitor& iv);
    IntersectionVisitor& operator=(const IntersectionVisitor& iv);
    ~IntersectionVisitor() override;

    const char* libraryName() const override { return "vrnUtil"; }
    const char* className() const override { return "IntersectionVisitor"; }

    /// Resets the intersector for another run and drops what a broken-off traversal left behind.
    void reset() override;

    /// The intersector to run; the stack of transform clones starts again from it.
    void setIntersector(Intersector* intersector);
    /// The intersector given to setIntersector (during a traversal below a transform, its clone
    /// for that frame).
    Intersector* getIntersector()
    {
        return _intersectorStack.empty() ? nullptr : _intersectorStack.back().get();
    }
    const Intersector* getIntersector() const
    {
        return _intersectorStack.empty() ? nullptr : _intersectorStack.back().get();
    }

    void setReadCallback(ReadCallback* rc) { _readCallback = rc; }
    ReadCallback* getReadCallback() { return _readCallback.get(); }
    const ReadCallback* getReadCallback() const { return _readCallback.get(); }

    /// The local-to-root matrix of the subgraph being visited; null outside any transform.
    vrn::RefMatrix* getModelMatrix() { return _modelStack.empty() ? nullptr : _modelStack.back().get(); }
    const vrn::RefMatrix* getModelMatrix() const
    {
        return _modelStack.empty() ? nullptr : _modelStack.back().get();
    }

    /// The inverse of getModelMatrix() (identity outside any transform); false when it has none.
    /// Worked out once per frame for all the intersectors carried into it.
    bool getInverseModelMatrix(vrn::Matrixd& inverse);

    /// While Intersector::clone() is called for a transform: the transform, whose bound (in the
    /// frame being left) holds everything the new frame can meet. Null for other frames.
    const vrn::Node* getFrameBoundNode() const { return _frameBoundNode; }

    void apply(vrn::Node& node) override;
    void apply(vrn::Geode& geode) override;
    void apply(vrn::Group& group) override;
    void apply(vrn::Transform& transform) override;
    void apply(vrn::Camera& camera) override;
    void apply(vrn::PagedLOD& plod) override;

protected:
    friend class LineSegmentIntersector;
    friend class TriangleBVH;

    class RootFrame;

    bool enter(const vrn::Node& node);
    void leave();
    void intersect(vrn::Drawable* drawable);
    /// Pushes a model matrix and the current intersector's clone for it.
    void pushFrame(const vrn::Matrixd& localToRoot);
    void popFrame();
    void clearTraversalState();
    /// The record of the drawable being tested that hits found in it point to, made on first use.
    const SegmentQuery::DrawableVisit* visitOf(vrn::Drawable* drawable, vrn::RefMatrix* matrix);

    std::vector<vrn::ref_ptr<Intersector>> _intersectorStack;
    std::vector<vrn::ref_ptr<vrn::RefMatrix>> _modelStack;
    const vrn::Node* _frameBoundNode = nullptr;
    vrn::ref_ptr<ReadCallback> _readCallback;

    // The acceleration structure of the drawable being tested, looked up once for all the
    // intersectors that test it.
    // The last model matrix inverted, held so that its address stays its own, and the answer.
    vrn::ref_ptr<vrn::RefMatrix> _invertedMatrix;
    vrn::Matrixd _inverseMatrix;
    bool _invertible = true;

    const vrn::Drawable* _accelerationDrawable = nullptr;
    vrn::ref_ptr<vrn::Referenced> _accelerationStructure;

    // The drawable visits of this traversal that hits point to, shared with the intersectors
    // holding those hits; a new table starts with each traversal.
    vrn::ref_ptr<SegmentQuery::HitVisits> _hitVisits;
    const SegmentQuery::DrawableVisit* _currentVisit = nullptr;
};

} // namespace vrnUtil
