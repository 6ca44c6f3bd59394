#pragma once

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/Export.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/StateGraph.h>
#include <vrnUtil/UpdateVisitor.h>

#include <vrn/Camera.h>
#include <vrn/FrameStamp.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/Node.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>

namespace vrnUtil
{

/// A small viewer for one view of a scene into one graphics context: it owns the camera (view,
/// projection, viewport, clear colour), the frame stamp, an update visitor, a cull visitor and the
/// render graph, and runs a frame as update, cull, draw.
///
///   auto context = vrn::GraphicsContext::createHeadless(w, h);
///   vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context.get());
///   view->setSceneData(root);
///   view->getCamera()->setViewMatrixAsLookAt(eye, centre, up);
///   view->getCamera()->setProjectionMatrixAsPerspective(45.0, double(w) / h, 1.0, 100.0);
///   view->frame(simulationTime);
///   vrn::ref_ptr<vrn::Image> picture = view->readImage();
///
/// The viewport defaults to the whole context. With setComputeNearFarMode() the cull fits the
/// projection's near and far planes to what it accepted (the camera's own projection is left
/// alone; getProjectionMatrixUsed() gives the fitted one). Several views may share one scene and
/// run on several threads, each with its own context: the cull only reads the scene, but bounds
/// are computed lazily, so compute them (root->getBound()) before culling on several threads.
///
/// Paged scenes: give the view a DatabasePager (whose threads its owner starts). Each frame() then
/// first merges the paged children that have arrived, and the cull asks for the ones the view
/// lacks; until they come the coarser levels are drawn, so no frame waits for a file. A caller that
/// runs update(), cull() and draw() itself calls the pager's updateSceneGraph() with the frame
/// stamp before update(), as frame() does.
class VRNUTIL_EXPORT SceneView : public vrn::Referenced
{
public:
    explicit SceneView(vrn::GraphicsContext* context = nullptr);

    void setSceneData(vrn::Node* node) { _sceneData = node; }
    vrn::Node* getSceneData() { return _sceneData.get(); }

    /// The context drawn into; its State is the one the cull reports (getState) and draws with.
    void setGraphicsContext(vrn::GraphicsContext* context);
    vrn::GraphicsContext* getGraphicsContext() { return _context.get(); }

    /// The state every frame starts from, beneath the camera's own state set: depth testing on.
    void setGlobalStateSet(vrn::StateSet* stateset) { _globalStateSet = stateset; }
    vrn::StateSet* getGlobalStateSet() { return _globalStateSet.get(); }

    vrn::Camera* getCamera() { return _camera.get(); }
    /// Null gives a new default camera.
    void setCamera(vrn::Camera* camera);

    void setFrameStamp(vrn::FrameStamp* frameStamp);
    vrn::FrameStamp* getFrameStamp() { return _frameStamp.get(); }

    void setUpdateVisitor(UpdateVisitor* visitor);
    UpdateVisitor* getUpdateVisitor() { return _updateVisitor.get(); }
    void setCullVisitor(CullVisitor* visitor);
    CullVisitor* getCullVisitor() { return _cullVisitor.get(); }
    RenderStage* getRenderStage() { return _renderStage.get(); }
    StateGraph* getStateGraph() { return _stateGraph.get(); }

    /// The pager the cull reports missing paged children to, and that frame() lets merge between
    /// frames; null (the default) draws whatever is loaded. Its threads are the caller's to start.
    void setDatabasePager(DatabasePager* pager) { _databasePager = pager; }
    DatabasePager* getDatabasePager() { return _databasePager.get(); }

    /// DO_NOT_COMPUTE_NEAR_FAR (the default) draws with the camera's projection as it is.
    void setComputeNearFarMode(CullVisitor::ComputeNearFarMode mode) { _computeNearFarMode = mode; }
    CullVisitor::ComputeNearFarMode getComputeNearFarMode() const { return _computeNearFarMode; }

    /// The projection the last cull drew with (the camera's, or its fit to the near/far range).
    const vrn::Matrixd& getProjectionMatrixUsed() const { return _projectionUsed; }

    /// Runs the update visitor over the scene with the frame stamp.
    void update();
    /// Builds this frame's render graph.
    void cull();
    /// Draws the render graph into the context (made current on the calling thread).
    void draw();
    /// Advances the frame stamp (frame number + 1, simulation time as given; a negative time keeps
    /// counting one sixtieth of a second per frame), lets the pager (if any) change the scene, and
    /// runs update, cull and draw.
    void frame(double simulationTime = -1.0);

    /// The context's picture as RGBA8, bottom row first; null without a context.
    vrn::ref_ptr<vrn::Image> readImage();

protected:
    ~SceneView() override;

    vrn::ref_ptr<vrn::Node> _sceneData;
    vrn::ref_ptr<vrn::GraphicsContext> _context;
    vrn::ref_ptr<vrn::Camera> _camera;
    vrn::ref_ptr<vrn::StateSet> _globalStateSet;
    vrn::ref_ptr<vrn::FrameStamp> _frameStamp;
    vrn::ref_ptr<UpdateVisitor> _updateVisitor;
    vrn::ref_ptr<CullVisitor> _cullVisitor;
    vrn::ref_ptr<RenderStage> _renderStage;
    vrn::ref_ptr<StateGraph> _stateGraph;
    vrn::ref_ptr<DatabasePager> _databasePager;
    CullVisitor::ComputeNearFarMode _computeNearFarMode = CullVisitor::DO_NOT_COMPUTE_NEAR_FAR;
    vrn::Matrixd _projectionUsed;
    bool _culled = false;
};

} // namespace vrnUtil
