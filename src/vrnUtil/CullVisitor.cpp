/*
 * Walks a scene graph and sorts what survives culling into state graphs, render bins and render
 * stages. Applying a node usually means testing its bound, pushing its mask, state set and
 * matrices, going on to its callback or children, and popping in reverse; drawables in geodes
 * become leaves of the current state graph. The depth range of kept drawables is gathered on the
 * way, and a camera can fit its projection to it once its subgraph is done. Leaves, matrices and
 * camera stages are reused between frames, so reset() has to run before each new frame's
 * traversal.
 */
#include <vrnUtil/CullVisitor.h>

#include <vrn/Camera.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/HomogeneousPoint.h>
#include <vrn/LOD.h>
#include <vrn/NodeCallback.h>
#include <vrn/Notify.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveFunctor.h>
#include <vrn/Switch.h>
#include <vrn/TexGen.h>
#include <vrn/TexGenNode.h>
#include <vrn/Transform.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vrnUtil
{

namespace
{
/// Render-to-texture cameras whose stages are kept while they sit idle (under a kilobyte each):
/// enough for the pictures of thousands of impostors renewed often, each sprite waiting some frames
/// before it is handed out again; a bound on what cameras met once and kept elsewhere can cost.
const std::size_t kMaxIdleCameras = 16384;
/// How often the table of camera stages is looked through for cameras gone while idle.
const unsigned int kIdleCameraSweepFrames = 16;

// One shared static, so a const reference can be bound to it wherever a missing matrix stands for
// identity.
const vrn::Matrixd& identityMatrix()
{
    static const vrn::Matrixd s_identity;
    return s_identity;
}

/// Eye depths of the vertices a drawable draws, for near/far from primitives.
class DepthRangeFunctor : public vrn::PrimitiveFunctor
{
public:
    explicit DepthRangeFunctor(const vrn::Matrixd& m) : _m(m) {}

    void setVertexArray(unsigned int count, const vrn::Vec2f* v) override { set(count, v, nullptr, nullptr); }
    void setVertexArray(unsigned int count, const vrn::Vec3f* v) override { set(count, nullptr, v, nullptr); }
    void setVertexArray(unsigned int count, const vrn::Vec4f* v) override
    {
        // Homogeneous vertices are rare here; their xyz is taken after the division.
        _count = count;
        _v2 = nullptr;
        _v3 = nullptr;
        _v4 = v;
        _v3d = nullptr;
    }
    void setVertexArray(unsigned int count, const vrn::Vec2d* v) override
    {
        // Vec2d and Vec4d arrays have no member to be kept in, so their vertices are added at
        // once. The zero count makes addIndex ignore the draw calls that follow; the range then
        // covers the whole array, even if only part of it is drawn.
        _count = 0;
        for (unsigned int i = 0; i < count; ++i)
            add(v[i].x(), v[i].y(), 0.0);
    }
    void setVertexArray(unsigned int count, const vrn::Vec3d* v) override
    {
        _count = count;
        _v2 = nullptr;
        _v3 = nullptr;
        _v4 = nullptr;
        _v3d = v;
    }
    void setVertexArray(unsigned int count, const vrn::Vec4d* v) override
    {
        _count = 0;
        for (unsigned int i = 0; i < count; ++i)
            addHomogeneous(v[i].x(), v[i].y(), v[i].z(), v[i].w());
    }

    void drawArrays(GLenum, GLint first, GLsizei count) override
    {
        if (first < 0 || count < 0) return;
        for (GLsizei i = 0; i < count; ++i)
            addIndex(static_cast<unsigned int>(first + i));
    }
    void drawElements(GLenum, GLsizei count, const GLubyte* indices) override { addIndices(count, indices); }
    void drawElements(GLenum, GLsizei count, const GLushort* indices) override { addIndices(count, indices); }
    void drawElements(GLenum, GLsizei count, const GLuint* indices) override { addIndices(count, indices); }

    void begin(GLenum) override {}
    void vertex(const vrn::Vec2f& v) override { add(v.x(), v.y(), 0.0); }
    void vertex(const vrn::Vec3f& v) override { add(v.x(), v.y(), v.z()); }
    void vertex(const vrn::Vec4f& v) override { addHomogeneous(v.x(), v.y(), v.z(), v.w()); }
    void vertex(float x, float y) override { add(x, y, 0.0); }
    void vertex(float x, float y, float z) override { add(x, y, z); }
    void vertex(float x, float y, float z, float w) override { addHomogeneous(x, y, z, w); }
    void end() override {}

    // Near above far is the empty range. It stays that way until a vertex is added, and the caller
    // compares the two to learn whether any depth was found.
    double _near = DBL_MAX;
    double _far = -DBL_MAX;

private:
    // Overwrites all the array pointers, since addIndex takes the first non-null one and a pointer
    // left from an earlier array could be read in place of the new one.
    void set(unsigned int count, const vrn::Vec2f* v2, const vrn::Vec3f* v3, const vrn::Vec4f* v4)
    {
        _count = count;
        _v2 = v2;
        _v3 = v3;
        _v4 = v4;
        _v3d = nullptr;
    }
    template <class T> void addIndices(GLsizei count, const T* indices)
    {
        if (!indices) return;
        for (GLsizei i = 0; i < count; ++i)
            addIndex(indices[i]);
    }
    void addIndex(unsigned int i)
    {
        // Indices past the array are ignored rather than read.
        if (i >= _count) return;
        if (_v3)
            add(_v3[i].x(), _v3[i].y(), _v3[i].z());
        else if (_v3d)
            add(_v3d[i].x(), _v3d[i].y(), _v3d[i].z());
        else if (_v2)
            add(_v2[i].x(), _v2[i].y(), 0.0);
        else if (_v4)
            addHomogeneous(_v4[i].x(), _v4[i].y(), _v4[i].z(), _v4[i].w());
    }
    template <class T> void addHomogeneous(T x, T y, T z, T w)
    {
        // A point at infinity has no depth to widen the planes with.
        vrn::Vec3d p;
        if (vrn::homogeneousToXYZ(x, y, z, w, vrn::PointAtInfinity::DROP, p)) add(p.x(), p.y(), p.z());
    }
    void add(double x, double y, double z)
    {
        // Depth is the negated eye-space z. Vertices are row vectors, so z comes from the matrix's
        // third column: with an identity matrix (0, 0, -5) gives 5. A point behind the eye gives a
        // negative depth, which is kept here and judged by the caller.
        double d = -(x * _m(0, 2) + y * _m(1, 2) + z * _m(2, 2) + _m(3, 2));
        if (d < _near) _near = d;
        if (d > _far) _far = d;
    }

    // A reference, not a copy: the matrix has to outlive the functor.
    const vrn::Matrixd& _m;
    unsigned int _count = 0;
    const vrn::Vec2f* _v2 = nullptr;
    const vrn::Vec3f* _v3 = nullptr;
    const vrn::Vec4f* _v4 = nullptr;
    const vrn::Vec3d* _v3d = nullptr;
};

/// The chain of graph's state sets replayed under root, so a camera's own stage sees the state
/// inherited from above the camera in a state graph tree of its own.
StateGraph* replicateChain(StateGraph* root, StateGraph* graph)
{
    // A graph without a parent is the old root and maps to the new one. The recursion climbs first
    // and inserts on the way back, so a chain of root, A, B becomes new root, A, B in the same
    // order.
    if (!graph || !graph->_parent) return root;
    return replicateChain(root, graph->_parent)->find_or_insert(graph->_stateset.get());
}
} // namespace

// The range starts inverted, near at FLT_MAX and far at -FLT_MAX, so the first depth found sets
// both ends. A stage is itself a bin, which is why the root stage also serves as the first current
// bin.
CullVisitor::CullVisitor()
    : vrn::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN), _computedZNear(FLT_MAX),
      _computedZFar(-FLT_MAX)
{
    _rootStateGraph = new StateGraph();
    _rootRenderStage = new RenderStage();
    _currentStateGraph = _rootStateGraph.get();
    _currentRenderStage = _rootRenderStage.get();
    _currentRenderBin = _rootRenderStage.get();
}

CullVisitor::~CullVisitor() {}

// Null gives a fresh graph, so there is a root to insert under. The current graph moves along with
// the root; otherwise the next state set would be inserted in the old tree.
void CullVisitor::setStateGraph(StateGraph* root)
{
    _rootStateGraph = root ? root : new StateGraph();
    _currentStateGraph = _rootStateGraph.get();
}

// Stage and bin move together: with the bin left behind, drawables would still be queued in the
// old stage.
void CullVisitor::setRenderStage(RenderStage* stage)
{
    _rootRenderStage = stage ? stage : new RenderStage();
    _currentRenderStage = _rootRenderStage.get();
    _currentRenderBin = _rootRenderStage.get();
}

void CullVisitor::reset()
{
    // Advanced before the idle tests below. A camera met in frame 5 is not idle when this becomes
    // 6, since 5 + 1 < 6 is false, but it is idle at 7 if it was not met again.
    ++_frameCount;

    _rootStateGraph->reset();
    _rootStateGraph->prune();
    _rootRenderStage->reset();

    // Only the stages of cameras met last frame hold anything; idle ones were emptied when they
    // went idle. The whole table is looked through now and then, for cameras gone while idle and
    // for the bound.
    const std::size_t metLastFrame = _camerasMet.size();
    for (const vrn::Camera* camera : _camerasMet)
    {
        std::map<const vrn::Camera*, CameraStages>::iterator it = _cameraStages.find(camera);
        if (it == _cameraStages.end()) continue;
        // Tested before the stages are reset, while the stages that point to the camera still
        // count among its own holders. When nothing else holds the camera, its entry goes and its
        // stages with it.
        if (!heldElsewhere(it->second))
        {
            _cameraStages.erase(it);
            continue;
        }
        for (CameraStage& stage : it->second.stages)
        {
            stage.stage->reset();
            stage.graph->reset();
            stage.graph->prune();
        }
        it->second.used = 0;
    }
    _camerasMet.clear();
    // An estimate that decides only whether to sweep: entries erased above still count as met.
    // With 10 entries, 3 met and 1 of those erased, it gives 9 - 3 = 6, although 7 are idle. The
    // min keeps the unsigned subtraction from wrapping when more were met than remain. The sweep
    // makes its own exact count.
    const std::size_t idle = _cameraStages.size() - std::min(metLastFrame, _cameraStages.size());
    if (_frameCount % kIdleCameraSweepFrames == 0 || idle > kMaxIdleCameras)
    {
        std::size_t stillIdle = 0;
        for (std::map<const vrn::Camera*, CameraStages>::iterator it = _cameraStages.begin();
             it != _cameraStages.end();)
        {
            // Cameras met last frame were dealt with above, so only idle ones are candidates here.
            // An idle camera that is still held elsewhere keeps its stages and counts towards the
            // bound.
            if (it->second.lastFrame + 1 < _frameCount && !heldElsewhere(it->second))
            {
                it = _cameraStages.erase(it);
                continue;
            }
            if (it->second.lastFrame + 1 < _frameCount) ++stillIdle;
            ++it;
        }
        if (stillIdle > kMaxIdleCameras) dropLongestIdleCameras(stillIdle - kMaxIdleCameras);
    }

    _currentStateGraph = _rootStateGraph.get();
    _currentRenderStage = _rootRenderStage.get();
    _currentRenderBin = _rootRenderStage.get();
    _stateSetStack.clear();

    // Only the leaves handed out since the last reset need emptying. The pool keeps its size and
    // is handed out again from the first slot.
    for (std::size_t i = 0; i < _leafPoolUsed; ++i)
        _leafPool[i]->reset();
    _leafPoolUsed = 0;
    _traversalOrderNumber = 0;

    _computedZNear = FLT_MAX;
    _computedZFar = -FLT_MAX;

    // Comes after the graphs, stages and leaves have been reset, because resetCullStack replaces
    // each used pool matrix that something still references instead of reusing it.
    resetCullStack();
}

// Measured in the local frame of the current level, where the eye position is already known, so a
// scale in the modelview matrix does not change the result.
float CullVisitor::getDistanceToEyePoint(const vrn::Vec3f& pos, bool withLODScale) const
{
    float d = (pos - getEyeLocal()).length();
    return withLODScale ? d * getLODScale() : d;
}

// Unlike getDistanceToEyePoint, this takes the point through the current modelview matrix, so a
// scale in that matrix counts. Without a matrix, identity is used.
float CullVisitor::getDistanceFromEyePoint(const vrn::Vec3f& pos, bool withLODScale) const
{
    const vrn::Matrixd& m = _modelviewStack.empty() || !_modelviewStack.back().valid()
                                ? identityMatrix()
                                : static_cast<const vrn::Matrixd&>(*_modelviewStack.back());
    float d = distance(pos, m);
    return withLODScale ? d * getLODScale() : d;
}

// The view point equals the eye except in an ABSOLUTE_RF_INHERIT_VIEWPOINT level, where pushLevel
// carries over the parent's view point.
float CullVisitor::getDistanceToViewPoint(const vrn::Vec3f& pos, bool withLODScale) const
{
    float d = (pos - getViewPointLocal()).length();
    return withLODScale ? d * getLODScale() : d;
}

void CullVisitor::pushStateSet(const vrn::StateSet* stateset)
{
    StateSetEntry entry;
    if (stateset)
    {
        entry.pushed = true;
        _currentStateGraph = _currentStateGraph->find_or_insert(stateset);

        const vrn::StateSet::RenderBinMode mode = stateset->getRenderBinMode();
        // While an override is in force, the bin details of state sets below it are ignored,
        // though their state still enters the graph: under an override to bin 10, a set asking for
        // bin 5 has its drawables queued in bin 10.
        if (mode != vrn::StateSet::INHERIT_RENDERBIN_DETAILS && _numberOfEnclosingOverrides == 0)
        {
            entry.previousBin = _currentRenderBin;
            entry.binChanged = true;
            _currentRenderBin =
                _currentRenderStage->find_or_insert(stateset->getBinNumber(), stateset->getBinName());
            if (mode == vrn::StateSet::OVERRIDE_RENDERBIN_DETAILS)
            {
                entry.override = true;
                ++_numberOfEnclosingOverrides;
            }
        }
    }
    // A null state set gets an entry too, so every push can be matched by a pop; without the
    // pushed flag, popStateSet leaves the current graph alone.
    _stateSetStack.push_back(entry);
}

void CullVisitor::popStateSet()
{
    if (_stateSetStack.empty())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnUtil::CullVisitor::popStateSet(): more pops than pushes, ignored."
                << std::endl;
        return;
    }
    const StateSetEntry entry = _stateSetStack.back();
    _stateSetStack.pop_back();
    if (entry.pushed && _currentStateGraph->_parent) _currentStateGraph = _currentStateGraph->_parent;
    // A state set below may have switched the previous bin's number to another kind: go on in the
    // bin now in force there, or what follows would be queued in a bin nobody draws.
    if (entry.binChanged) _currentRenderBin = RenderBin::currentBin(entry.previousBin);
    if (entry.override) --_numberOfEnclosingOverrides;
}

RenderLeaf* CullVisitor::createOrReuseRenderLeaf(vrn::Drawable* drawable, vrn::RefMatrix* projection,
                                                 vrn::RefMatrix* matrix, float depth)
{
    // Numbers the leaves in the order they are queued, starting from zero after each reset.
    const unsigned int order = _traversalOrderNumber++;
    if (_leafPoolUsed < _leafPool.size())
    {
        vrn::ref_ptr<RenderLeaf>& slot = _leafPool[_leafPoolUsed++];
        // A leaf still held elsewhere (a node kit kept it) is left to its holder.
        if (slot->referenceCount() > 1) slot = new RenderLeaf(nullptr, nullptr, nullptr);
        slot->set(drawable, projection, matrix, depth, order);
        return slot.get();
    }
    _leafPool.push_back(new RenderLeaf(drawable, projection, matrix, depth, order));
    ++_leafPoolUsed;
    return _leafPool.back().get();
}

void CullVisitor::addDrawable(vrn::Drawable* drawable, vrn::RefMatrix* matrix)
{
    const vrn::BoundingBox& bb = drawable ? drawable->getBoundingBox() : vrn::BoundingBox();
    float depth = 0.0f;
    // A drawable with no valid box has no centre to measure, so its depth stays 0.
    if (drawable && bb.valid()) depth = distance(bb.center(), matrix ? *matrix : identityMatrix());
    addDrawableAndDepth(drawable, matrix, depth);
}

void CullVisitor::addDrawableAndDepth(vrn::Drawable* drawable, vrn::RefMatrix* matrix, float depth)
{
    if (!drawable) return;
    // NaN compares false with every number, so a leaf carrying it could not be ordered by depth.
    if (std::isnan(depth)) depth = 0.0f;
    // An empty leaf list means that the graph has not been queued yet. The test has to come before
    // addLeaf, and it gets the graph into the bin with its first leaf rather than again with each
    // later one.
    if (_currentStateGraph->leaves_empty()) _currentRenderBin->addStateGraph(_currentStateGraph);
    _currentStateGraph->addLeaf(createOrReuseRenderLeaf(drawable, getProjectionMatrix(), matrix, depth));
}

void CullVisitor::addPositionedAttribute(vrn::RefMatrix* matrix, const vrn::StateAttribute* attribute)
{
    _currentRenderStage->addPositionedAttribute(matrix, attribute);
}

void CullVisitor::addPositionedTextureAttribute(unsigned int unit, vrn::RefMatrix* matrix,
                                                const vrn::StateAttribute* attribute)
{
    _currentRenderStage->addPositionedTextureAttribute(unit, matrix, attribute);
}

// Widens the range by the depths of the box's eight corners. With an identity matrix, a box from z
// = -10 to z = -2 gives 2 to 10. A box that is partly behind the eye is kept with a negative near
// depth. False means an invalid box or one wholly behind the eye, and the range is then unchanged.
bool CullVisitor::updateCalculatedNearFar(const vrn::Matrixd& matrix, const vrn::BoundingBox& bb)
{
    if (!bb.valid()) return false;
    double dNear = DBL_MAX;
    double dFar = -DBL_MAX;
    for (unsigned int i = 0; i < 8; ++i)
    {
        const vrn::Vec3f c = bb.corner(i);
        double d = -(c.x() * matrix(0, 2) + c.y() * matrix(1, 2) + c.z() * matrix(2, 2) + matrix(3, 2));
        if (d < dNear) dNear = d;
        if (d > dFar) dFar = d;
    }
    if (dFar < 0.0) return false;
    if (dNear < _computedZNear) _computedZNear = dNear;
    if (dFar > _computedZFar) _computedZFar = dFar;
    return true;
}

bool CullVisitor::updateCalculatedNearFar(const vrn::Matrixd& matrix, const vrn::Drawable& drawable,
                                          bool isBillboard)
{
    const vrn::BoundingBox& bb = drawable.getBoundingBox();
    // A billboard is measured by a sphere about its box centre, so the result does not depend on
    // how the box is turned about that centre. The radius is scaled by the length of the matrix's
    // first column, which presumes a uniform scale.
    if (isBillboard)
    {
        if (!bb.valid()) return false;
        double scale = std::sqrt(matrix(0, 0) * matrix(0, 0) + matrix(1, 0) * matrix(1, 0) +
                                 matrix(2, 0) * matrix(2, 0));
        double d = distance(bb.center(), matrix);
        double r = bb.radius() * scale;
        if (d + r < 0.0) return false;
        if (d - r < _computedZNear) _computedZNear = d - r;
        if (d + r > _computedZFar) _computedZFar = d + r;
        return true;
    }
    // Costs a pass over the vertices but uses the depths of real vertices, where box corners may
    // lie nearer or farther than anything drawn.
    if (_computeNearFar == COMPUTE_NEAR_FAR_USING_PRIMITIVES)
    {
        DepthRangeFunctor functor(matrix);
        drawable.accept(functor);
        if (functor._far >= functor._near)
        {
            if (functor._far < 0.0) return false;
            if (functor._near < _computedZNear) _computedZNear = functor._near;
            if (functor._far > _computedZFar) _computedZFar = functor._far;
            return true;
        }
        // A drawable that tells nothing about its vertices falls back to its box.
    }
    return updateCalculatedNearFar(matrix, bb);
}

// A point behind the eye counts as depth 0: z = -5 gives 5, while z = 2 gives -2 and is raised to
// 0. Unlike the other overloads, this one never rejects its input.
void CullVisitor::updateCalculatedNearFar(const vrn::Vec3d& eyePoint)
{
    double d = -eyePoint.z();
    if (d < 0.0) d = 0.0;
    if (d < _computedZNear) _computedZNear = d;
    if (d > _computedZFar) _computedZFar = d;
}

// Rewrites the depth terms of the projection to fit the range, and passes the planes it used back
// through znear and zfar. It tells orthographic from perspective by the matrix's last column; any
// other form is left unchanged and gives false.
bool CullVisitor::clampProjectionMatrixImplementation(vrn::Matrixd& projection, double& znear,
                                                      double& zfar) const
{
    // Written as a negated comparison so that NaN fails as well. A range that no drawable widened,
    // near FLT_MAX and far -FLT_MAX, also stops here and leaves the projection as it was.
    if (!(znear <= zfar) || !std::isfinite(znear) || !std::isfinite(zfar)) return false;

    const bool orthographic = projection(0, 3) == 0.0 && projection(1, 3) == 0.0 && projection(2, 3) == 0.0 &&
                              projection(3, 3) == 1.0;
    const bool perspective = projection(0, 3) == 0.0 && projection(1, 3) == 0.0 && projection(2, 3) == -1.0 &&
                             projection(3, 3) == 0.0;

    if (orthographic)
    {
        // A margin on both sides keeps geometry exactly at the ends from being clipped.
        double span = zfar - znear;
        // For 10 to 20 the margin is about 0.2, giving planes near 9.8 and 20.2. The terms that do
        // not depend on the span keep the margin above zero for flat geometry, where znear equals
        // zfar and the divisions below would otherwise be by zero.
        double margin = span * 0.02 + 1e-6 * (std::fabs(znear) + std::fabs(zfar)) + 1e-6;
        znear -= margin;
        zfar += margin;
        projection(0, 2) = 0.0;
        projection(1, 2) = 0.0;
        projection(2, 2) = -2.0 / (zfar - znear);
        projection(3, 2) = -(zfar + znear) / (zfar - znear);
        return true;
    }
    if (perspective)
    {
        // With everything at or behind the eye, no perspective planes can be placed.
        if (zfar <= 0.0) return false;
        zfar *= 1.02;
        znear *= 0.98;
        // Near has to stay above zero in a perspective view, yet geometry around the eye can make
        // it negative; a floor proportional to far replaces it then. With a range of 1 to 100 and
        // a ratio of 0.01, far becomes 102, near first 0.98 and then 1.02.
        double minNear = zfar * _nearFarRatio;
        if (znear < minNear) znear = minNear;
        // A ratio close to 1 can lift near almost up to far; halving near keeps the divisor below
        // from vanishing.
        if (zfar - znear < 1e-9 * zfar)
        {
            znear *= 0.5;
        }
        // Only the depth column depends on the planes: x and y keep their field of view.
        const double a = -(zfar + znear) / (zfar - znear);
        // Together with a, this maps near to -1 and far to 1 after the division by w. For planes
        // 1.02 and 102, a is about -1.0202 and b about -2.0606; at depth 1.02 clip z is -1.02 and
        // w is 1.02.
        const double b = -2.0 * zfar * znear / (zfar - znear);
        // The off-axis terms of the z row stay where x and y use them; depth gets its own column.
        projection(0, 2) = 0.0;
        projection(1, 2) = 0.0;
        projection(2, 2) = a;
        projection(3, 2) = b;
        return true;
    }
    return false;
}

// A cull callback takes the place of the traversal, so the children are reached only if the
// callback goes on to them.
void CullVisitor::handle_cull_callbacks_and_traverse(vrn::Node& node)
{
    vrn::NodeCallback* callback = node.getCullCallback();
    if (callback)
        (*callback)(&node, this);
    else
        traverse(node);
}

void CullVisitor::apply(vrn::Node& node)
{
    // Tested before anything is pushed, so the early return leaves nothing to pop.
    if (isCulled(node)) return;
    pushCurrentMask();
    const vrn::StateSet* stateset = node.getStateSet();
    if (stateset) pushStateSet(stateset);
    handle_cull_callbacks_and_traverse(node);
    if (stateset) popStateSet();
    popCurrentMask();
}

void CullVisitor::apply(vrn::Group& node)
{
    // The cast selects the Node overload; without it this method would call itself without end.
    // The same holds for Switch and LOD, whose choice of children is left to their own traversal.
    apply(static_cast<vrn::Node&>(node));
}

void CullVisitor::apply(vrn::Switch& node)
{
    apply(static_cast<vrn::Node&>(node));
}

void CullVisitor::apply(vrn::LOD& node)
{
    apply(static_cast<vrn::Node&>(node));
}

void CullVisitor::apply(vrn::PagedLOD& node)
{
    if (isCulled(node)) return;
    unsigned int childNo = 0;
    float rangeValue = 0.0f;
    // Asked only for nodes that passed the cull test, and before the traversal. With offset 0 and
    // scale 1, a node at distance 10 gets priority -10 and goes ahead of one at 50 with -50; by
    // pixel size, 200 pixels gives 200.
    if (_databaseRequestHandler.valid() && node.getChildToLoad(*this, childNo, rangeValue))
    {
        // Nearer (or larger on screen) wanted sooner, shifted and scaled as the PagedLOD asks.
        const float closeness =
            node.getRangeMode() == vrn::LOD::PIXEL_SIZE_ON_SCREEN ? rangeValue : -rangeValue;
        _databaseRequestHandler->requestNodeFile(
            node, childNo, node.getPriorityOffset(childNo) + node.getPriorityScale(childNo) * closeness,
            getFrameStamp());
    }
    pushCurrentMask();
    const vrn::StateSet* stateset = node.getStateSet();
    if (stateset) pushStateSet(stateset);
    handle_cull_callbacks_and_traverse(node);
    if (stateset) popStateSet();
    popCurrentMask();
}

void CullVisitor::apply(vrn::Geode& node)
{
    if (isCulled(node)) return;
    pushCurrentMask();
    const vrn::StateSet* stateset = node.getStateSet();
    if (stateset) pushStateSet(stateset);

    // A cull callback on a geode sees the geode first; its drawables are culled after it.
    if (node.getCullCallback()) (*node.getCullCallback())(&node, this);

    vrn::RefMatrix* modelview = getModelViewMatrix();
    const vrn::Matrixd& mv = modelview ? static_cast<const vrn::Matrixd&>(*modelview) : identityMatrix();

    for (unsigned int i = 0; i < node.getNumDrawables(); ++i)
    {
        vrn::Drawable* drawable = node.getDrawable(i);
        if (!drawable) continue;
        const vrn::BoundingBox& bb = drawable->getBoundingBox();

        const vrn::Drawable::CullCallback* callback = drawable->getCullCallback();
        // The callback decides first: when it returns true, the drawable is skipped before its box
        // is tested and adds nothing to the depth range.
        if (callback && callback->cull(this, drawable, &_renderInfo)) continue;
        if (node.getCullingActive() && isCulled(bb)) continue;
        // Runs after the frustum test, so drawables culled by it do not stretch the range. False
        // here means wholly behind the eye. A drawable without a valid box passes by this test and
        // is queued at depth 0.
        if (_computeNearFar != DO_NOT_COMPUTE_NEAR_FAR && bb.valid() &&
            !updateCalculatedNearFar(mv, *drawable, false))
            continue;

        unsigned int numStateFrustums = 0;
        CullingSet::StateFrustumList& stateFrustums = getCurrentCullingSet().getStateFrustumList();
        // Each state frustum that contains the box adds its state set above the drawable's own.
        // The number pushed varies between drawables, so it is counted for the pops below.
        for (CullingSet::StateFrustumPair& sf : stateFrustums)
        {
            if (sf.second.contains(bb))
            {
                pushStateSet(sf.first.get());
                ++numStateFrustums;
            }
        }

        const vrn::StateSet* drawableState = drawable->getStateSet();
        if (drawableState) pushStateSet(drawableState);
        addDrawableAndDepth(drawable, modelview, bb.valid() ? distance(bb.center(), mv) : 0.0f);
        if (drawableState) popStateSet();

        for (unsigned int k = 0; k < numStateFrustums; ++k)
            popStateSet();
    }

    if (stateset) popStateSet();
    popCurrentMask();
}

void CullVisitor::apply(vrn::Transform& node)
{
    // The bound is tested in the parent's frame, so this comes before the node's own matrix is
    // pushed.
    if (isCulled(node)) return;
    pushCurrentMask();
    const vrn::StateSet* stateset = node.getStateSet();
    if (stateset) pushStateSet(stateset);

    vrn::RefMatrix* current = getModelViewMatrix();
    // Works on a pool copy, because computeLocalToWorldMatrix changes the matrix in place while
    // leaves already queued may refer to the current one.
    vrn::RefMatrix* matrix =
        createOrReuseMatrix(current ? static_cast<const vrn::Matrixd&>(*current) : identityMatrix());
    node.computeLocalToWorldMatrix(*matrix, this);
    pushModelViewMatrix(matrix, node.getReferenceFrame());

    handle_cull_callbacks_and_traverse(node);

    popModelViewMatrix();
    if (stateset) popStateSet();
    popCurrentMask();
}

// There is no cull test here: the texgen is added to the current stage rather than to this node's
// subtree, so it is registered even when the node lies outside the frustum.
void CullVisitor::apply(vrn::TexGenNode& node)
{
    const vrn::StateSet* stateset = node.getStateSet();
    if (stateset) pushStateSet(stateset);

    if (node.getTexGen())
    {
        // A relative node places its texgen by the current modelview matrix, any other by the view
        // matrix with which the stage began.
        vrn::RefMatrix* matrix = node.getReferenceFrame() == vrn::TexGenNode::RELATIVE_RF
                                     ? getModelViewMatrix()
                                     : _currentRenderStage->getInitialViewMatrix();
        addPositionedTextureAttribute(node.getTextureUnit(), matrix, node.getTexGen());
    }
    handle_cull_callbacks_and_traverse(node);

    if (stateset) popStateSet();
}

bool CullVisitor::heldElsewhere(const CameraStages& entry)
{
    // One reference is the table entry's own, and each stage still pointing to the camera adds
    // another. With two such stages a count of 3 means nobody else holds the camera, and 4 means
    // somebody does.
    int ownReferences = 1;
    for (const CameraStage& stage : entry.stages)
        if (stage.stage->getCamera() == entry.camera.get()) ++ownReferences;
    return entry.camera->referenceCount() > ownReferences;
}

void CullVisitor::dropLongestIdleCameras(std::size_t count)
{
    std::vector<unsigned int> lastFrames;
    lastFrames.reserve(_cameraStages.size());
    for (const auto& entry : _cameraStages)
        if (entry.second.lastFrame + 1 < _frameCount) lastFrames.push_back(entry.second.lastFrame);
    if (count == 0 || lastFrames.empty()) return;
    count = std::min(count, lastFrames.size());
    // Puts the count oldest frames in front without a full sort. For last frames 3, 5, 5, 9 and a
    // count of 2, newestDropped is 5 and ofNewest is 1: the camera of frame 3 goes, and one of the
    // two from frame 5.
    std::nth_element(lastFrames.begin(), lastFrames.begin() + static_cast<std::ptrdiff_t>(count - 1),
                     lastFrames.end());
    const unsigned int newestDropped = lastFrames[count - 1];
    // Cameras idle since the same frame as the last one to go are dropped in map order.
    std::size_t ofNewest = static_cast<std::size_t>(std::count(
        lastFrames.begin(), lastFrames.begin() + static_cast<std::ptrdiff_t>(count), newestDropped));
    for (auto it = _cameraStages.begin(); it != _cameraStages.end();)
    {
        const unsigned int last = it->second.lastFrame;
        // Repeats the idle test, so a camera met in the frame just ended is not dropped. Ties at
        // newestDropped are dropped only until ofNewest runs out, which keeps the total at count.
        if (last + 1 < _frameCount && (last < newestDropped || (last == newestDropped && ofNewest > 0)))
        {
            if (last == newestDropped) --ofNewest;
            it = _cameraStages.erase(it);
        }
        else
            ++it;
    }
}

RenderStage* CullVisitor::createOrReuseRenderStage(vrn::Camera& camera, StateGraph*& graph)
{
    CameraStages& entry = _cameraStages[&camera];
    // The map is keyed by address, so the entry holds the camera itself: while it does, the
    // address cannot pass to another camera that would then inherit these stages.
    if (!entry.camera) entry.camera = &camera;
    if (entry.lastFrame != _frameCount)
    {
        entry.lastFrame = _frameCount;
        entry.used = 0;
    }
    if (entry.used == 0) _camerasMet.push_back(&camera);
    // A camera reached by several paths in one frame needs a stage for each visit. The first visit
    // takes stage 0, a second one adds stage 1, and both are there for the next frame.
    if (entry.used == entry.stages.size())
    {
        CameraStage stage;
        stage.stage = new RenderStage();
        stage.graph = new StateGraph();
        entry.stages.push_back(stage);
    }
    CameraStage& stage = entry.stages[entry.used++];
    stage.stage->reset();
    stage.graph->reset();
    graph = stage.graph.get();
    return stage.stage.get();
}

void CullVisitor::apply(vrn::Camera& camera)
{
    // A nested camera draws into the current stage and bin, so it gets no stage of its own and the
    // null argument says so.
    if (camera.getRenderOrder() == vrn::Camera::NESTED_RENDER)
    {
        // Only a relative camera lies in its parent's frame and can be culled by its bound.
        if (camera.getReferenceFrame() == vrn::Transform::RELATIVE_RF && isCulled(camera)) return;
        pushCurrentMask();
        cullCameraSubgraph(camera, nullptr);
        popCurrentMask();
        return;
    }

    StateGraph* stageGraph = nullptr;
    // Cameras with a stage of their own are not culled by their bound here.
    RenderStage* stage = createOrReuseRenderStage(camera, stageGraph);
    stage->setCamera(&camera);
    stage->setClearMask(camera.getClearMask());
    stage->setClearColor(camera.getClearColor());
    stage->setClearDepth(camera.getClearDepth());
    stage->setClearStencil(camera.getClearStencil());
    stage->setViewport(camera.getViewport() ? camera.getViewport() : getViewport());

    RenderStage* previousStage = _currentRenderStage;
    RenderBin* previousBin = _currentRenderBin;
    StateGraph* previousGraph = _currentStateGraph;
    // Saved so that the enclosing traversal can go on exactly where it stopped, whatever the
    // camera's subgraph leaves behind.
    const std::size_t previousStackSize = _stateSetStack.size();
    const unsigned int previousOverrides = _numberOfEnclosingOverrides;

    _currentRenderStage = stage;
    _currentRenderBin = stage;
    // The camera's leaves go into a separate tree, so the inherited state sets are replayed there
    // first; otherwise its drawables would lack the state set above the camera.
    _currentStateGraph = replicateChain(stageGraph, previousGraph);
    // An override above the camera refers to a bin of the enclosing stage, so it does not bind
    // state sets inside this one.
    _numberOfEnclosingOverrides = 0;

    cullCameraSubgraph(camera, stage);

    // Drops entries that unbalanced pushes below may have left, since they refer to bins of the
    // camera's stage.
    _stateSetStack.resize(previousStackSize);
    _numberOfEnclosingOverrides = previousOverrides;
    _currentStateGraph = previousGraph;
    _currentRenderBin = previousBin;
    _currentRenderStage = previousStage;

    // Attached to the enclosing stage rather than to the root, so cameras found inside other
    // cameras form a tree of stages.
    if (camera.getRenderOrder() == vrn::Camera::PRE_RENDER)
        previousStage->addPreRenderStage(stage, camera.getRenderOrderNum());
    else
        previousStage->addPostRenderStage(stage, camera.getRenderOrderNum());
}

void CullVisitor::cullCameraSubgraph(vrn::Camera& camera, RenderStage* stage)
{
    const vrn::StateSet* stateset = camera.getStateSet();
    if (stateset) pushStateSet(stateset);

    // Has to come before the projection, because pushProjectionMatrix reads the viewport for its
    // pixel scale and leaves out small feature culling when there is none.
    if (camera.getViewport()) pushViewport(camera.getViewport());

    vrn::RefMatrix* currentProjection = getProjectionMatrix();
    vrn::RefMatrix* projection = nullptr;
    // Both branches make a pool copy, since the depth fit below writes to this matrix and must not
    // alter the camera's own.
    if (camera.getReferenceFrame() == vrn::Transform::RELATIVE_RF && currentProjection)
        projection = createOrReuseMatrix(vrn::Matrixd(*currentProjection) * camera.getProjectionMatrix());
    else
        projection = createOrReuseMatrix(camera.getProjectionMatrix());

    vrn::RefMatrix* currentModelView = getModelViewMatrix();
    vrn::RefMatrix* modelview = createOrReuseMatrix(
        currentModelView ? static_cast<const vrn::Matrixd&>(*currentModelView) : identityMatrix());
    camera.computeLocalToWorldMatrix(*modelview, this);
    if (stage) stage->setInitialViewMatrix(modelview);

    // Each camera with its own projection fits that projection to its own depth range.
    const ComputeNearFarMode previousMode = _computeNearFar;
    // The outer range is set aside, so depths found under this camera do not widen the planes of
    // the view around it.
    const value_type previousNear = _computedZNear;
    const value_type previousFar = _computedZFar;
    // A visitor told not to compute near and far overrules the camera; otherwise the camera's mode
    // applies. The cast relies on the two enums numbering their modes alike.
    if (previousMode != DO_NOT_COMPUTE_NEAR_FAR)
        _computeNearFar = static_cast<ComputeNearFarMode>(camera.getComputeNearFarMode());
    _computedZNear = FLT_MAX;
    _computedZFar = -FLT_MAX;

    const CullingSet::Mask previousCullingMode = getCullingMode();
    // Needed only while pushing: pushProjectionMatrix stores the mode in its culling set, from
    // which the modelview level is built, so it can be put back right after.
    setCullingMode(camera.getCullingMode());
    // The projection goes first, because the level made by pushModelViewMatrix takes its frustum
    // from the projection culling set on top. The pops below run in the opposite order.
    pushProjectionMatrix(projection);
    pushModelViewMatrix(modelview, camera.getReferenceFrame());
    setCullingMode(previousCullingMode);

    handle_cull_callbacks_and_traverse(camera);

    popModelViewMatrix();
    popProjectionMatrix();

    if (_computeNearFar != DO_NOT_COMPUTE_NEAR_FAR)
    {
        double znear = computeNearPlane();
        double zfar = _computedZFar;
        // Leaves queued under this projection hold a pointer to this very matrix, so changing it
        // in place after the traversal gives them the fitted planes too.
        clampProjectionMatrix(*projection, znear, zfar);
    }
    _computeNearFar = previousMode;
    _computedZNear = previousNear;
    _computedZFar = previousFar;

    if (camera.getViewport()) popViewport();
    if (stateset) popStateSet();
}

} // namespace vrnUtil
