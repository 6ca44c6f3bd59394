#pragma once

// Header-only, since only the tests of the libraries above the core have a cull visitor to link.

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/SceneView.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/FrameStamp.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/Matrixd.h>
#include <vrn/RefMatrix.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/Viewport.h>

#include <functional>

namespace vrnTest
{

/// Culls a scene by hand for one view and draws what the cull gathered: a cull visitor with its
/// own render stage and state graph, a viewport of the given size, a projection (a 45° perspective
/// from 1 to 1000 unless set) and a view (the identity, so looking down −Z from the origin, unless
/// set) pushed as the top model-view matrix. Tests of what the cull produced read stage(); tests of
/// pixels call draw() with the harness's state on a current context (HeadlessTest::state()).
///
///   vrnTest::CullHarness harness(64, 64, state());
///   harness.setEye(vrn::Vec3f(0, 0, 10));
///   harness.cull(*scene);
///   harness.draw();
///   vrn::ref_ptr<vrn::Image> image = readImage();
class CullHarness
{
public:
    /// Without a state, the harness makes one of its own (enough to cull, not to draw).
    CullHarness(double width, double height, vrn::State* state = nullptr)
        : _cv(new vrnUtil::CullVisitor), _stage(new vrnUtil::RenderStage), _root(new vrnUtil::StateGraph),
          _state(state ? state : new vrn::State), _viewport(new vrn::Viewport(0, 0, width, height)),
          _projection(new vrn::RefMatrix(vrn::Matrixd::perspective(45.0, width / height, 1.0, 1000.0))),
          _view(new vrn::RefMatrix)
    {
        _cv->setState(_state.get());
    }

    void setView(const vrn::Matrixd& view) { _view = new vrn::RefMatrix(view); }
    /// Looks at the origin from eye, y up.
    void setEye(const vrn::Vec3f& eye)
    {
        setView(vrn::Matrixd::lookAt(eye, vrn::Vec3f(0, 0, 0), vrn::Vec3f(0, 1, 0)));
    }
    void setProjection(const vrn::Matrixd& projection) { _projection = new vrn::RefMatrix(projection); }
    void setViewport(double width, double height) { _viewport = new vrn::Viewport(0, 0, width, height); }
    /// Handed to the cull visitor before each cull; none by default.
    void setFrameStamp(vrn::FrameStamp* frameStamp) { _frameStamp = frameStamp; }
    /// Runs once the view's matrices are pushed, before the scene is traversed.
    void setBeforeTraversal(std::function<void(vrnUtil::CullVisitor&)> f) { _beforeTraversal = std::move(f); }

    /// Culls node as traversal number frame; what it gathered is in stage() until the next cull.
    vrnUtil::RenderStage& cull(vrn::Node& node, unsigned int frame = 0)
    {
        _cv->setRenderStage(_stage.get());
        _cv->setStateGraph(_root.get());
        _cv->reset();
        _cv->setTraversalNumber(frame);
        if (_frameStamp.valid()) _cv->setFrameStamp(_frameStamp.get());
        _cv->pushViewport(_viewport.get());
        _cv->pushProjectionMatrix(_projection.get());
        _cv->pushModelViewMatrix(_view.get(), vrn::Transform::ABSOLUTE_RF);
        if (_beforeTraversal) _beforeTraversal(*_cv);
        node.accept(*_cv);
        _cv->popModelViewMatrix();
        _cv->popProjectionMatrix();
        _cv->popViewport();
        return *_stage;
    }

    /// Draws the last cull over clearColor into the current context (read it back with
    /// HeadlessTest::readImage()).
    void draw(const vrn::Vec4f& clearColor = vrn::Vec4f(0, 0, 0, 1))
    {
        _stage->setViewport(_viewport.get());
        _stage->setClearColor(clearColor);
        _stage->setClearMask(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The stage applies its viewport directly, and the state's next apply() returns attributes
        // no state set names to their defaults: make the view's viewport that default.
        _state->setGlobalDefaultAttribute(_viewport.get());
        _stage->sort();
        vrn::RenderInfo renderInfo(_state.get());
        _stage->draw(renderInfo);
    }

    vrnUtil::CullVisitor& cv() { return *_cv; }
    vrnUtil::RenderStage& stage() { return *_stage; }
    vrn::State& state() { return *_state; }

private:
    vrn::ref_ptr<vrnUtil::CullVisitor> _cv;
    vrn::ref_ptr<vrnUtil::RenderStage> _stage;
    vrn::ref_ptr<vrnUtil::StateGraph> _root;
    vrn::ref_ptr<vrn::State> _state;
    vrn::ref_ptr<vrn::Viewport> _viewport;
    vrn::ref_ptr<vrn::RefMatrix> _projection;
    vrn::ref_ptr<vrn::RefMatrix> _view;
    vrn::ref_ptr<vrn::FrameStamp> _frameStamp;
    std::function<void(vrnUtil::CullVisitor&)> _beforeTraversal;
};

/// One frame of scene through a scene view on context, the way an application draws it: the view
/// fills the context, over clearColor. Returns the frame read back, bottom row first.
inline vrn::ref_ptr<vrn::Image> renderScene(vrn::GraphicsContext* context, vrn::Node* scene,
                                            const vrn::Matrixd& view, const vrn::Matrixd& projection,
                                            const vrn::Vec4f& clearColor = vrn::Vec4f(0, 0, 0, 1))
{
    vrn::ref_ptr<vrnUtil::SceneView> sceneView = new vrnUtil::SceneView(context);
    sceneView->setSceneData(scene);
    sceneView->getCamera()->setViewport(0, 0, context->getWidth(), context->getHeight());
    sceneView->getCamera()->setClearColor(clearColor);
    sceneView->getCamera()->setViewMatrix(view);
    sceneView->getCamera()->setProjectionMatrix(projection);
    sceneView->frame(0.0);
    return sceneView->readImage();
}

} // namespace vrnTest
