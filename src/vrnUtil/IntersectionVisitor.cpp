/*
 * Carries an intersector through a scene graph, keeping a stack of model matrices and, in step
 * with it, a stack of intersectors cloned into each transform's frame. Each node is offered to the
 * top intersector by enter(). If it is accepted, its children or drawables follow, and leave()
 * closes the visit. The bottom of the intersector stack is the root that was set; it outlives the
 * traversal, while the clones above it and the cached matrices and visits are per-traversal state.
 * Paged levels are answered with their finest data, read through the callback when it is not
 * loaded.
 */
#include <vrnUtil/IntersectionVisitor.h>

#include "Implementation/SegmentQuery.h"

#include <vrn/Camera.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/PagedLOD.h>
#include <vrn/Transform.h>

#include <algorithm>

namespace vrnUtil
{

/// Seeds the model matrix of a WORLD-frame query with the parents of the node the traversal
/// starts at, for the length of that node's visit.
class IntersectionVisitor::RootFrame
{
public:
    RootFrame(IntersectionVisitor& iv, vrn::Node& node) : _iv(iv)
    {
        // Only the outermost node passes: one node on the path, the root intersector alone on its
        // stack and no matrix yet. Deeper visits build a RootFrame too, but it does nothing.
        if (iv.getNodePath().size() != 1 || iv._intersectorStack.size() != 1 || !iv._modelStack.empty())
            return;
        const Intersector* intersector = iv._intersectorStack.front().get();
        if (!intersector || intersector->getCoordinateFrame() != Intersector::WORLD) return;
        if (node.getNumParents() == 0) return;

        vrn::NodePathList paths = node.getParentalNodePaths();
        // A path of one node is the node itself, with nothing above it to fold in. Where several
        // parental paths exist, the first one decides the frame.
        if (paths.empty() || paths.front().size() < 2) return;
        vrn::NodePath parents = paths.front();
        parents.pop_back(); // the node's own transform, if any, is folded by its visit
        const vrn::Matrixd localToWorld = vrn::computeLocalToWorld(parents);
        if (localToWorld.isIdentity()) return;
        iv.pushFrame(localToWorld);
        _pushed = true;
    }
    ~RootFrame()
    {
        if (_pushed) _iv.popFrame();
    }
    RootFrame(const RootFrame&) = delete;
    RootFrame& operator=(const RootFrame&) = delete;

private:
    IntersectionVisitor& _iv;
    bool _pushed = false;
};

IntersectionVisitor::IntersectionVisitor(Intersector* intersector, ReadCallback* readCallback)
    : vrn::NodeVisitor(INTERSECTION_VISITOR, TRAVERSE_ACTIVE_CHILDREN), _readCallback(readCallback)
{
    setIntersector(intersector);
}

// A copy shares the root intersector rather than cloning it, and starts with no matrices, clones
// or cached visits, even when the source is in the middle of a traversal.
IntersectionVisitor::IntersectionVisitor(const IntersectionVisitor& iv)
    : vrn::Referenced(), vrn::NodeVisitor(iv), _readCallback(iv._readCallback)
{
    if (!iv._intersectorStack.empty()) _intersectorStack.push_back(iv._intersectorStack.front());
}

IntersectionVisitor& IntersectionVisitor::operator=(const IntersectionVisitor& iv)
{
    if (this == &iv) return *this;
    vrn::NodeVisitor::operator=(iv);
    _readCallback = iv._readCallback;
    vrn::ref_ptr<Intersector> root = iv._intersectorStack.empty() ? nullptr : iv._intersectorStack.front();
    setIntersector(root.get());
    return *this;
}

IntersectionVisitor::~IntersectionVisitor() = default;

void IntersectionVisitor::clearTraversalState()
{
    // A traversal that was broken off leaves clones above the root; only the root is kept.
    if (_intersectorStack.size() > 1) _intersectorStack.resize(1);
    _modelStack.clear();
    _accelerationDrawable = nullptr;
    _accelerationStructure = nullptr;
    _hitVisits = nullptr;
    _currentVisit = nullptr;
    _invertedMatrix = nullptr;
}

bool IntersectionVisitor::getInverseModelMatrix(vrn::Matrixd& inverse)
{
    vrn::RefMatrix* matrix = getModelMatrix();
    if (!matrix)
    {
        inverse.makeIdentity();
        return true;
    }
    // The inverse is kept per matrix object, compared by pointer, so repeated calls in one frame
    // invert once. A singular matrix is remembered as well: the result is then false and the
    // inverse must not be used.
    if (_invertedMatrix != matrix)
    {
        _invertedMatrix = matrix;
        _invertible = _inverseMatrix.invert(*matrix);
    }
    inverse = _inverseMatrix;
    return _invertible;
}

const SegmentQuery::DrawableVisit* IntersectionVisitor::visitOf(vrn::Drawable* drawable,
                                                                vrn::RefMatrix* matrix)
{
    const SegmentQuery::DrawableVisit* current = _currentVisit;
    // Hits on one drawable share a visit, provided that the matrix and the whole node path agree
    // too. A drawable reached through two parents therefore gets two visits.
    if (current && current->_drawable == drawable && current->_matrix == matrix &&
        current->_nodePath == getNodePath())
        return current;
    // A table no intersector holds on to any more holds no hit's visit: start it again.
    if (_hitVisits && _hitVisits->referenceCount() == 1) _hitVisits->restart();
    if (!_hitVisits) _hitVisits = new SegmentQuery::HitVisits;
    SegmentQuery::DrawableVisit& visit = _hitVisits->add();
    visit._nodePath = getNodePath();
    visit._drawable = drawable;
    visit.setMatrix(matrix);
    _currentVisit = &visit;
    return &visit;
}

void IntersectionVisitor::reset()
{
    clearTraversalState();
    if (!_intersectorStack.empty() && _intersectorStack.front()) _intersectorStack.front()->reset();
}

// With null the stack stays empty, enter() refuses every node and a traversal finds nothing.
void IntersectionVisitor::setIntersector(Intersector* intersector)
{
    _intersectorStack.clear();
    clearTraversalState();
    if (intersector) _intersectorStack.push_back(intersector);
}

// False means that the node was not entered, so the caller must return without calling leave().
bool IntersectionVisitor::enter(const vrn::Node& node)
{
    Intersector* intersector = getIntersector();
    if (!intersector || intersector->disabled()) return false;
    return intersector->enter(node);
}

void IntersectionVisitor::leave()
{
    if (Intersector* intersector = getIntersector()) intersector->leave();
}

void IntersectionVisitor::intersect(vrn::Drawable* drawable)
{
    Intersector* intersector = getIntersector();
    if (!drawable || !intersector || intersector->disabled()) return;
    intersector->intersect(*this, drawable);
    // These caches hold for one drawable only and must not reach the next.
    _accelerationDrawable = nullptr;
    _accelerationStructure = nullptr;
    _currentVisit = nullptr;
}

void IntersectionVisitor::pushFrame(const vrn::Matrixd& localToRoot)
{
    // The matrix goes on before the clone is made, because clone() is handed this visitor and may
    // ask it for the new frame. Without a current intersector a null entry is pushed, which keeps
    // both stacks the same number of steps deep for popFrame().
    _modelStack.push_back(new vrn::RefMatrix(localToRoot));
    Intersector* current = getIntersector();
    _intersectorStack.push_back(current ? current->clone(*this) : nullptr);
}

void IntersectionVisitor::popFrame()
{
    if (_intersectorStack.size() > 1) _intersectorStack.pop_back();
    if (!_modelStack.empty()) _modelStack.pop_back();
}

void IntersectionVisitor::apply(vrn::Node& node)
{
    // Made before enter(), so that the node is already offered to the clone in the seeded frame.
    // Its destructor pops that frame after leave(), and on the early return as well.
    RootFrame frame(*this, node);
    if (!enter(node)) return;
    traverse(node);
    leave();
}

void IntersectionVisitor::apply(vrn::Group& group)
{
    RootFrame frame(*this, group);
    if (!enter(group)) return;
    traverse(group);
    leave();
}

void IntersectionVisitor::apply(vrn::Geode& geode)
{
    RootFrame frame(*this, geode);
    if (!enter(geode)) return;
    for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
        intersect(geode.getDrawable(i));
    leave();
}

void IntersectionVisitor::apply(vrn::Transform& transform)
{
    RootFrame frame(*this, transform);
    if (!enter(transform)) return;

    vrn::Matrixd localToRoot;
    if (const vrn::RefMatrix* current = getModelMatrix()) localToRoot = *current;
    transform.computeLocalToWorldMatrix(localToRoot, this);

    // Set only while pushFrame() clones the intersector, and cleared before any child is visited.
    _frameBoundNode = &transform;
    pushFrame(localToRoot);
    _frameBoundNode = nullptr;
    traverse(transform);
    // The frame is popped before leave(), since it was the outer intersector that entered the
    // transform, not its clone.
    popFrame();
    leave();
}

void IntersectionVisitor::apply(vrn::Camera& camera)
{
    // A camera the traversal starts at is visited whatever its settings. Further down, only a
    // nested camera in a relative frame is. Either way it is treated as a plain group, so its own
    // matrices are not folded into the model matrix.
    const bool startsHere = getNodePath().size() <= 1;
    if (!startsHere && (camera.getRenderOrder() != vrn::Camera::NESTED_RENDER ||
                        camera.getReferenceFrame() != vrn::Transform::RELATIVE_RF))
        return;
    apply(static_cast<vrn::Group&>(camera));
}

void IntersectionVisitor::apply(vrn::PagedLOD& plod)
{
    RootFrame frame(*this, plod);
    if (!enter(plod)) return;

    const vrn::LOD::RangeList& ranges = plod.getRangeList();
    const bool pixelMode = plod.getRangeMode() == vrn::LOD::PIXEL_SIZE_ON_SCREEN;
    // By distance the smaller minimum is finer: (0, 50) beats (50, 1000). By pixel size the larger
    // maximum is: (200, 5000) beats (0, 200).
    auto finer = [pixelMode](const vrn::LOD::MinMaxPair& a, const vrn::LOD::MinMaxPair& b)
    { return pixelMode ? a.second > b.second : a.first < b.first; };
    auto same = [pixelMode](const vrn::LOD::MinMaxPair& a, const vrn::LOD::MinMaxPair& b)
    { return pixelMode ? a.second == b.second : a.first == b.first; };

    if (!ranges.empty())
    {
        unsigned int finest = 0;
        for (unsigned int i = 1; i < ranges.size(); ++i)
            if (!finer(ranges[finest], ranges[i])) finest = i;

        const unsigned int numChildren = plod.getNumChildren();
        bool visited = false;
        for (unsigned int i = 0; i < ranges.size(); ++i)
        {
            // Several ranges may tie for finest and all of them are visited. With distances (0,
            // 50), (50, 1000), (0, 50), finest ends at 2 and levels 0 and 2 are taken.
            if (!same(ranges[i], ranges[finest])) continue;
            if (i < numChildren)
            {
                plod.getChild(i)->accept(*this);
                visited = true;
                continue;
            }
            const std::string& fileName = plod.getFileName(i);
            if (fileName.empty()) continue;
            const std::string path = plod.getDatabasePath() + fileName;
            std::string reason;
            vrn::ref_ptr<vrn::Node> node;
            if (_readCallback)
                node = _readCallback->readNodeFileWithReason(path, reason);
            else
                reason = path + ": not loaded (no read callback)";
            if (!node)
            {
                // Whatever coarser level stands in below, the finest data here is unknown.
                Intersector* intersector = getIntersector();
                if (intersector && !intersector->disabled())
                    intersector->reportMissingData(*this, plod, reason);
                continue;
            }
            // The node read is visited but not added to the PagedLOD, so a later traversal asks
            // the callback again.
            node->accept(*this);
            visited = true;
        }

        if (!visited)
        {
            // The geometry at hand: the finest of the loaded levels.
            const unsigned int numLoaded = std::min(numChildren, static_cast<unsigned int>(ranges.size()));
            // numLoaded stands for "none yet". With distances (200, 1000) and (50, 200) loaded and
            // (0, 50) unavailable, numLoaded is 2, best goes from 2 to 0 to 1, and child 1 is
            // visited.
            unsigned int best = numLoaded;
            for (unsigned int i = 0; i < numLoaded; ++i)
                if (best == numLoaded || !finer(ranges[best], ranges[i])) best = i;
            if (best < numLoaded) plod.getChild(best)->accept(*this);
        }
    }

    leave();
}

} // namespace vrnUtil
