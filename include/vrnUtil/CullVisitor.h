#pragma once

#include <vrnUtil/CullStack.h>
#include <vrnUtil/DatabaseRequestHandler.h>
#include <vrnUtil/Export.h>
#include <vrnUtil/RenderBin.h>
#include <vrnUtil/RenderLeaf.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/BoundingBox.h>
#include <vrn/Drawable.h>
#include <vrn/Matrixd.h>
#include <vrn/NodeVisitor.h>
#include <vrn/RefMatrix.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>
#include <vrn/ref_ptr.h>

#include <map>
#include <vector>

namespace Loomwork
{
class Executor;
}

namespace vrn
{
class Camera;
class Geode;
class Group;
class LOD;
class PagedLOD;
class Switch;
class TexGenNode;
class Transform;
} // namespace vrn

namespace vrnUtil
{

/// The cull traversal: walks the scene for one view, drops what the view cannot see, and fills the
/// render graph (state graphs under a render stage and its bins) that the draw then renders.
///
/// Set it up per frame with setRenderStage() and setStateGraph() (roots that persist across frames),
/// reset(), the viewport, projection and view pushes of CullStack, then node->accept(cv), then pop.
/// SceneView does exactly that. After the traversal the calculated near and far planes hold the
/// depth range of everything accepted (when computing them); clampProjectionMatrix() fits a
/// projection to them.
///
/// Node kits recognise the visitor with dynamic_cast<vrnUtil::CullVisitor*>(&nv) (or by its type,
/// CULL_VISITOR) and then may push state (pushStateSet/popStateSet), add drawables
/// (addDrawableAndDepth), add leaves to the current state graph themselves, or cull cameras and
/// texture-generation nodes by calling their accept() with this visitor. A pre- or post-render
/// camera met that way gets a stage of its own, drawn before or after the stage it was met in; a
/// nested camera draws in the current stage.
///
/// One visitor culls one view on one thread; views on other threads need visitors of their own
/// (the scene is only read). Storage (leaves, matrices, stages, state graphs) is recycled from frame
/// to frame, so a steady scene culls without allocating.
class VRNUTIL_EXPORT CullVisitor : public vrn::NodeVisitor, public CullStack
{
public:
    typedef vrn::Matrixd::value_type value_type;

    enum ComputeNearFarMode
    {
        DO_NOT_COMPUTE_NEAR_FAR = 0,
        COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES,
        COMPUTE_NEAR_FAR_USING_PRIMITIVES
    };

    CullVisitor();
    ~CullVisitor() override;

    const char* libraryName() const override { return "vrnUtil"; }
    const char* className() const override { return "CullVisitor"; }

    /// A new visitor of the same kind with default settings.
    virtual CullVisitor* cloneType() const { return new CullVisitor(); }

    /// Prepares for the next frame: empties the stacks, clears the leaves of the state graphs (keeping
    /// the graphs and their user data), resets the render stage, recycles leaves and matrices, and
    /// restarts the calculated near and far planes.
    void reset() override;

    // What nodes ask about the viewer (in the coordinates of the node being visited).
    vrn::Vec3f getEyePoint() const override { return getEyeLocal(); }
    vrn::Vec3f getViewPoint() const override { return getViewPointLocal(); }
    float getDistanceToEyePoint(const vrn::Vec3f& pos, bool withLODScale) const override;
    float getDistanceFromEyePoint(const vrn::Vec3f& pos, bool withLODScale) const override;
    float getDistanceToViewPoint(const vrn::Vec3f& pos, bool withLODScale) const override;
    float getPixelSizeOfBound(const vrn::BoundingSphere& bs) const override { return clampedPixelSize(bs); }

    void apply(vrn::Node& node) override;
    void apply(vrn::Geode& node) override;
    void apply(vrn::Group& node) override;
    void apply(vrn::Transform& node) override;
    void apply(vrn::Switch& node) override;
    void apply(vrn::LOD& node) override;
    void apply(vrn::PagedLOD& node) override;
    void apply(vrn::Camera& node) override;
    void apply(vrn::TexGenNode& node) override;

    // The render graph.
    /// The root of the state graphs; kept across frames (the visitor makes one when none is set).
    void setStateGraph(StateGraph* root);
    StateGraph* getRootStateGraph() { return _rootStateGraph.get(); }
    /// The state graph of the state sets pushed so far; its parent chain leads to the root.
    StateGraph* getCurrentStateGraph() { return _currentStateGraph; }
    void setCurrentStateGraph(StateGraph* graph) { _currentStateGraph = graph; }

    /// The stage of the view being culled (the visitor makes one when none is set).
    void setRenderStage(RenderStage* stage);
    /// The stage being filled: the view's, or a pre-/post-render camera's while its subgraph is
    /// culled.
    RenderStage* getRenderStage() { return _currentRenderStage; }
    RenderStage* getRootRenderStage() { return _rootRenderStage.get(); }
    RenderBin* getCurrentRenderBin() { return _currentRenderBin; }
    void setCurrentRenderBin(RenderBin* bin) { _currentRenderBin = bin; }

    /// Moves the current state graph to stateset's child, and into the bin the set asks for (its
    /// render-bin details or rendering hint). A null set is pushed as nothing; pops pair with pushes
    /// either way.
    void pushStateSet(const vrn::StateSet* stateset);
    void popStateSet();

    /// The draw state of the context being culled (its context ID keys per-context data), or null.
    void setState(vrn::State* state)
    {
        _state = state;
        _renderInfo.setState(state);
    }
    vrn::State* getState() { return _state.get(); }
    const vrn::State* getState() const { return _state.get(); }
    vrn::RenderInfo& getRenderInfo() { return _renderInfo; }

    /// Adds a leaf for drawable under the current state graph, in the current bin (adding the graph
    /// to the bin on its first leaf of the frame). matrix may be null: eye coordinates.
    void addDrawable(vrn::Drawable* drawable, vrn::RefMatrix* matrix);
    void addDrawableAndDepth(vrn::Drawable* drawable, vrn::RefMatrix* matrix, float depth);
    /// Positional state for the current stage, applied with matrix as model-view before any leaf.
    void addPositionedAttribute(vrn::RefMatrix* matrix, const vrn::StateAttribute* attribute);
    void addPositionedTextureAttribute(unsigned int unit, vrn::RefMatrix* matrix,
                                       const vrn::StateAttribute* attribute);

    /// A leaf from the per-frame pool.
    RenderLeaf* createOrReuseRenderLeaf(vrn::Drawable* drawable, vrn::RefMatrix* projection,
                                        vrn::RefMatrix* matrix, float depth);

    // Near and far planes.
    void setComputeNearFarMode(ComputeNearFarMode mode) { _computeNearFar = mode; }
    ComputeNearFarMode getComputeNearFarMode() const { return _computeNearFar; }
    /// Smallest near / far ratio a clamped perspective projection gets.
    void setNearFarRatio(double ratio) { _nearFarRatio = ratio; }
    double getNearFarRatio() const { return _nearFarRatio; }

    /// Widens the calculated planes by the eye depths of the box's corners, seen through matrix
    /// (local to eye). False, and nothing changed, when the whole box lies behind the eye.
    bool updateCalculatedNearFar(const vrn::Matrixd& matrix, const vrn::BoundingBox& bb);
    /// Likewise for a drawable: its box, or its vertices in COMPUTE_NEAR_FAR_USING_PRIMITIVES mode.
    /// A billboard turns to face the eye, so its box's bounding sphere is used.
    bool updateCalculatedNearFar(const vrn::Matrixd& matrix, const vrn::Drawable& drawable,
                                 bool isBillboard = false);
    /// Widens the planes by one eye-space point (points behind the eye count as depth 0).
    void updateCalculatedNearFar(const vrn::Vec3d& eyePoint);

    /// Finishes the near-plane computation and returns the calculated near plane.
    value_type computeNearPlane() { return _computedZNear; }
    /// The calculated planes: FLT_MAX and −FLT_MAX while nothing has been accepted.
    value_type getCalculatedNearPlane() const { return _computedZNear; }
    value_type getCalculatedFarPlane() const { return _computedZFar; }
    void setCalculatedNearPlane(value_type value) { _computedZNear = value; }
    void setCalculatedFarPlane(value_type value) { _computedZFar = value; }

    /// Fits projection to the depth range [znear, zfar], widened slightly so nothing at the ends is
    /// clipped and with the near plane held at or above zfar × near/far ratio (perspective).
    /// Updates znear and zfar to the values used. False, and nothing changed, for an empty range
    /// (znear > zfar) or a projection that is neither perspective nor orthographic.
    virtual bool clampProjectionMatrixImplementation(vrn::Matrixd& projection, double& znear,
                                                     double& zfar) const;
    bool clampProjectionMatrix(vrn::Matrixd& projection, double& znear, double& zfar) const
    {
        return clampProjectionMatrixImplementation(projection, znear, zfar);
    }

    /// Told about every paged child the view needs and lacks (PagedLODs in view whose active ranges
    /// are not all loaded); the cull itself loads nothing and draws the finest child at hand.
    /// Null (the default) records nothing. The visitor holds a reference.
    void setDatabaseRequestHandler(DatabaseRequestHandler* handler) { _databaseRequestHandler = handler; }
    DatabaseRequestHandler* getDatabaseRequestHandler() { return _databaseRequestHandler.get(); }

    // Impostor settings, read by impostor nodes.
    void setImpostorsActive(bool active) { _impostorActive = active; }
    bool getImpostorsActive() const { return _impostorActive; }
    void setDepthSortImpostorSprites(bool doDepthSort) { _depthSortImpostorSprites = doDepthSort; }
    bool getDepthSortImpostorSprites() const { return _depthSortImpostorSprites; }
    void setImpostorPixelErrorThreshold(float threshold) { _impostorPixelErrorThreshold = threshold; }
    float getImpostorPixelErrorThreshold() const { return _impostorPixelErrorThreshold; }
    void setNumberOfFrameToKeepImpostorSprites(int numFrames) { _numFramesToKeepImpostorSprites = numFrames; }
    int getNumberOfFrameToKeepImpostorSprites() const { return _numFramesToKeepImpostorSprites; }

    /// An executor that node kits may split very large per-node work over (the kit starts no threads
    /// of its own); null, the default, keeps all of the cull on this visitor's thread. Not owned: it
    /// must outlive the culls that use it.
    void setExecutor(Loomwork::Executor* executor) { _executor = executor; }
    Loomwork::Executor* getExecutor() const { return _executor; }

    /// Leaves added since the last reset (in every stage).
    unsigned int getNumberOfRenderLeaves() const { return _traversalOrderNumber; }

protected:
    /// Runs the node's cull callback (which goes on with traverse) or traverses.
    void handle_cull_callbacks_and_traverse(vrn::Node& node);
    /// Culls a camera's subgraph under its viewport, projection and view; stage is the camera's own
    /// stage, or null for a nested camera.
    void cullCameraSubgraph(vrn::Camera& camera, RenderStage* stage);
    /// The camera's next stage of this frame, with the root of its own state graph tree.
    RenderStage* createOrReuseRenderStage(vrn::Camera& camera, StateGraph*& graph);
    /// Lets go of the stages of the count cameras idle longest.
    void dropLongestIdleCameras(std::size_t count);
    /// Eye depth of a local point seen through matrix.
    static float distance(const vrn::Vec3f& coord, const vrn::Matrixd& matrix)
    {
        return -static_cast<float>(coord.x() * matrix(0, 2) + coord.y() * matrix(1, 2) +
                                   coord.z() * matrix(2, 2) + matrix(3, 2));
    }

    vrn::ref_ptr<StateGraph> _rootStateGraph;
    StateGraph* _currentStateGraph = nullptr;
    vrn::ref_ptr<RenderStage> _rootRenderStage;
    RenderStage* _currentRenderStage = nullptr;
    RenderBin* _currentRenderBin = nullptr;
    /// What each pushStateSet changed, undone by its popStateSet.
    struct StateSetEntry
    {
        bool pushed = false;
        bool binChanged = false;
        bool override = false;
        RenderBin* previousBin = nullptr;
    };
    std::vector<StateSetEntry> _stateSetStack;
    /// Enclosing state sets that override the bin details of everything below them.
    unsigned int _numberOfEnclosingOverrides = 0;

    vrn::ref_ptr<vrn::State> _state;
    vrn::RenderInfo _renderInfo;

    ComputeNearFarMode _computeNearFar = COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES;
    double _nearFarRatio = 0.0005;
    value_type _computedZNear;
    value_type _computedZFar;

    vrn::ref_ptr<DatabaseRequestHandler> _databaseRequestHandler;

    bool _impostorActive = true;
    bool _depthSortImpostorSprites = false;
    float _impostorPixelErrorThreshold = 4.0f;
    int _numFramesToKeepImpostorSprites = 10;
    Loomwork::Executor* _executor = nullptr;

    std::vector<vrn::ref_ptr<RenderLeaf>> _leafPool;
    std::size_t _leafPoolUsed = 0;
    unsigned int _traversalOrderNumber = 0;

    /// Stages of pre- and post-render cameras, reused frame to frame; more than one when a camera is
    /// met several times in a frame. Each stage has a state graph tree of its own, so a state graph's
    /// leaves always belong to one stage. A camera's stages are kept while anyone else holds the
    /// camera, so a camera rendering now and then (an impostor's picture) finds them again; past a
    /// bound on idle cameras the longest idle go.
    struct CameraStage
    {
        vrn::ref_ptr<RenderStage> stage;
        vrn::ref_ptr<StateGraph> graph;
    };
    struct CameraStages
    {
        unsigned int used = 0;
        unsigned int lastFrame = 0;
        std::vector<CameraStage> stages;
        /// Keeps the key valid; when this and the stages are all that hold it, the camera is gone.
        vrn::ref_ptr<vrn::Camera> camera;
    };
    std::map<const vrn::Camera*, CameraStages> _cameraStages;
    /// The cameras of _cameraStages met since the last reset, each once.
    std::vector<const vrn::Camera*> _camerasMet;
    /// Whether anyone but the entry and its stages holds the entry's camera.
    static bool heldElsewhere(const CameraStages& entry);
    unsigned int _frameCount = 0;
};

} // namespace vrnUtil
