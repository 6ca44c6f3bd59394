#pragma once

#include <vrn/Drawable.h>
#include <vrn/RefMatrix.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/Export.h>

namespace vrn
{
class RenderInfo;
}

namespace vrnUtil
{

class StateGraph;

/// One draw item of the render graph: a drawable with the projection and model-view it is drawn
/// with, its depth (distance from the eye along the view, larger is farther) and the order in which
/// the cull met it.
///
/// A null model-view means the drawable is already in eye coordinates and is drawn with the
/// identity model-view (the light points put their batches in that way). Leaves hold their matrices
/// and drawable by reference, so the scene may change between cull and draw without a dangling
/// pointer. The cull visitor recycles leaves from frame to frame; a leaf made with new by a node kit
/// is released when its state graph is reset.
class VRNUTIL_EXPORT RenderLeaf : public vrn::Referenced
{
public:
    RenderLeaf(vrn::Drawable* drawable, vrn::RefMatrix* projection, vrn::RefMatrix* modelview,
               float depth = 0.0f, unsigned int traversalOrderNumber = 0)
        : _drawable(drawable), _projection(projection), _modelview(modelview), _depth(depth),
          _traversalOrderNumber(traversalOrderNumber)
    {
    }

    /// Refills a recycled leaf.
    void set(vrn::Drawable* drawable, vrn::RefMatrix* projection, vrn::RefMatrix* modelview,
             float depth = 0.0f, unsigned int traversalOrderNumber = 0)
    {
        _parent = nullptr;
        _drawable = drawable;
        _projection = projection;
        _modelview = modelview;
        _depth = depth;
        _traversalOrderNumber = traversalOrderNumber;
    }

    /// Drops the references, so a recycled leaf keeps nothing of the last frame alive.
    void reset()
    {
        _parent = nullptr;
        _drawable = nullptr;
        _projection = nullptr;
        _modelview = nullptr;
        _depth = 0.0f;
        _traversalOrderNumber = 0;
    }

    /// Brings the GL state from previous's state graph to this leaf's, loads the matrices and draws.
    /// previous may be null (the first leaf of a stage).
    virtual void render(vrn::RenderInfo& renderInfo, RenderLeaf* previous);

    vrn::Drawable* getDrawable() { return _drawable.get(); }
    const vrn::Drawable* getDrawable() const { return _drawable.get(); }
    vrn::RefMatrix* getProjectionMatrix() { return _projection.get(); }
    vrn::RefMatrix* getModelViewMatrix() { return _modelview.get(); }
    float getDepth() const { return _depth; }
    unsigned int getTraversalOrderNumber() const { return _traversalOrderNumber; }
    StateGraph* getStateGraph() { return _parent; }
    const StateGraph* getStateGraph() const { return _parent; }

    /// Back link set by StateGraph::addLeaf; the state graph outlives its leaves' use.
    StateGraph* _parent = nullptr;
    vrn::ref_ptr<vrn::Drawable> _drawable;
    vrn::ref_ptr<vrn::RefMatrix> _projection;
    vrn::ref_ptr<vrn::RefMatrix> _modelview;
    float _depth = 0.0f;
    unsigned int _traversalOrderNumber = 0;

protected:
    ~RenderLeaf() override = default;
};

} // namespace vrnUtil
