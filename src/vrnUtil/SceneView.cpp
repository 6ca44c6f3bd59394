/*
 * Runs a scene graph through the three stages of a frame: update, cull and draw. frame() advances
 * the frame stamp, gives the pager its turn at the graph, then calls update(), cull() and draw()
 * in that order. cull() fills the render stage through the cull visitor, and draw() sends that
 * stage to the graphics context. The stages share the frame stamp, and the _culled flag tells
 * draw() whether a cull result is waiting.
 */
#include <vrnUtil/SceneView.h>

#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/Viewport.h>

#include <cfloat>

namespace vrnUtil
{

SceneView::SceneView(vrn::GraphicsContext* context)
    : _camera(new vrn::Camera()), _frameStamp(new vrn::FrameStamp()), _updateVisitor(new UpdateVisitor()),
      _cullVisitor(new CullVisitor()), _renderStage(new RenderStage()), _stateGraph(new StateGraph())
{
    // Pushed by cull() before the camera's own state set, so the depth test is a default that sits
    // beneath the camera's state.
    _globalStateSet = new vrn::StateSet();
    _globalStateSet->setMode(GL_DEPTH_TEST, vrn::StateAttribute::ON);
    _camera->setProjectionMatrixAsPerspective(30.0, 4.0 / 3.0, 1.0, 10000.0);
    setGraphicsContext(context);
}

SceneView::~SceneView() {}

void SceneView::setGraphicsContext(vrn::GraphicsContext* context)
{
    if (_context == context) return;
    _context = context;
    // A camera that already has a viewport keeps both it and its projection. Otherwise both follow
    // the context: 1920 by 1080 gives an aspect ratio of about 1.78 in place of the constructor's
    // 4:3.
    if (_context.valid() && _context->valid() && !_camera->getViewport())
    {
        _camera->setViewport(0, 0, _context->getWidth(), _context->getHeight());
        _camera->setProjectionMatrixAsPerspective(
            30.0, double(_context->getWidth()) / double(_context->getHeight()), 1.0, 10000.0);
    }
}

void SceneView::setCamera(vrn::Camera* camera)
{
    // Null is replaced by a new camera, because cull() dereferences _camera unchecked. A camera
    // set here receives neither the context's viewport nor the 30 degree projection.
    _camera = camera ? camera : new vrn::Camera();
}

void SceneView::setFrameStamp(vrn::FrameStamp* frameStamp)
{
    _frameStamp = frameStamp ? frameStamp : new vrn::FrameStamp();
}

void SceneView::setUpdateVisitor(UpdateVisitor* visitor)
{
    _updateVisitor = visitor ? visitor : new UpdateVisitor();
}

void SceneView::setCullVisitor(CullVisitor* visitor)
{
    _cullVisitor = visitor ? visitor : new CullVisitor();
}

void SceneView::update()
{
    if (!_sceneData) return;
    _updateVisitor->reset();
    _updateVisitor->setFrameStamp(_frameStamp.get());
    _updateVisitor->setTraversalNumber(_frameStamp->getFrameNumber());
    _sceneData->accept(*_updateVisitor);
}

void SceneView::cull()
{
    CullVisitor& cv = *_cullVisitor;
    cv.setRenderStage(_renderStage.get());
    cv.setStateGraph(_stateGraph.get());
    cv.reset();

    cv.setFrameStamp(_frameStamp.get());
    cv.setTraversalNumber(_frameStamp->getFrameNumber());
    cv.setState(_context.valid() ? _context->getState() : nullptr);
    cv.setTraversalMask(_camera->getCullMask());
    cv.setComputeNearFarMode(_computeNearFarMode);
    cv.setNearFarRatio(_camera->getNearFarRatio());
    cv.setCullingMode(_camera->getCullingMode());
    cv.setSmallFeatureCullingPixelSize(_camera->getSmallFeatureCullingPixelSize());
    cv.setDatabaseRequestHandler(_databasePager.get());

    vrn::Viewport* viewport = _camera->getViewport();
    _renderStage->setCamera(nullptr);
    _renderStage->setViewport(viewport);
    _renderStage->setClearMask(_camera->getClearMask());
    _renderStage->setClearColor(_camera->getClearColor());
    _renderStage->setClearDepth(_camera->getClearDepth());
    _renderStage->setClearStencil(_camera->getClearStencil());

    vrn::RefMatrix* projection = cv.createOrReuseMatrix(_camera->getProjectionMatrix());
    vrn::RefMatrix* view = cv.createOrReuseMatrix(_camera->getViewMatrix());
    _renderStage->setInitialViewMatrix(view);

    if (viewport) cv.pushViewport(viewport);
    cv.pushProjectionMatrix(projection);
    cv.pushModelViewMatrix(view, vrn::Transform::ABSOLUTE_RF);
    // Held in a local so that the push before the traversal and the pop after it depend on the
    // same pointer and stay balanced.
    const vrn::StateSet* cameraState = _camera->getStateSet();
    if (_globalStateSet.valid()) cv.pushStateSet(_globalStateSet.get());
    if (cameraState) cv.pushStateSet(cameraState);

    if (_sceneData.valid()) _sceneData->accept(cv);

    if (cameraState) cv.popStateSet();
    if (_globalStateSet.valid()) cv.popStateSet();
    cv.popModelViewMatrix();
    cv.popProjectionMatrix();
    if (viewport) cv.popViewport();

    // The planes are asked for once the traversal is over. Clamping changes the matrix in place,
    // so the copy into _projectionUsed has to come afterwards to hold the clamped values.
    if (_computeNearFarMode != CullVisitor::DO_NOT_COMPUTE_NEAR_FAR)
    {
        double znear = cv.computeNearPlane();
        double zfar = cv.getCalculatedFarPlane();
        cv.clampProjectionMatrix(*projection, znear, zfar);
    }
    _projectionUsed = *projection;

    _renderStage->sort();
    _culled = true;
}

void SceneView::draw()
{
    if (!_context.valid() || !_context->valid())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnUtil::SceneView::draw(): no graphics context, nothing drawn." << std::endl;
        return;
    }
    // frame() has culled already; this serves a draw() called on its own. The flag is cleared only
    // after drawing, so a failed makeCurrent() keeps the cull result for the next attempt.
    if (!_culled) cull();
    if (!_context->isCurrent() && !_context->makeCurrent())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnUtil::SceneView::draw(): cannot make the context current, "
                                      "nothing drawn."
                                   << std::endl;
        return;
    }
    vrn::State* state = _context->getState();
    state->setFrameStamp(_frameStamp.get());
    vrn::RenderInfo renderInfo(state);
    _renderStage->draw(renderInfo);
    _culled = false;
}

void SceneView::frame(double simulationTime)
{
    // Both old values are read before the stamp is overwritten. A negative simulationTime means
    // one step of 1/60 past the previous time: after 2.0, frame(-1.0) gives about 2.017. The
    // reference time depends on the frame number alone, so frame 120 gets 2.0.
    const unsigned int frameNumber = _frameStamp->getFrameNumber() + 1;
    const double previous = _frameStamp->getSimulationTime();
    _frameStamp->setFrameNumber(frameNumber);
    _frameStamp->setReferenceTime(static_cast<double>(frameNumber) / 60.0);
    _frameStamp->setSimulationTime(simulationTime >= 0.0 ? simulationTime : previous + 1.0 / 60.0);
    if (_databasePager.valid()) _databasePager->updateSceneGraph(*_frameStamp);
    update();
    cull();
    draw();
}

vrn::ref_ptr<vrn::Image> SceneView::readImage()
{
    if (!_context.valid() || !_context->valid()) return nullptr;
    if (!_context->isCurrent()) _context->makeCurrent();
    return _context->readImage();
}

} // namespace vrnUtil
