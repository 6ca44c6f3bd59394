/*
 * Draws one leaf by switching state from the previous leaf's graph to its own, then applying its
 * matrices.
 */
#include <vrnUtil/RenderLeaf.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/RenderInfo.h>
#include <vrn/State.h>

namespace vrnUtil
{

void RenderLeaf::render(vrn::RenderInfo& renderInfo, RenderLeaf* previous)
{
    vrn::State* state = renderInfo.getState();
    if (!state || !_drawable.valid()) return;

    // The first leaf of a pass has no previous, so the move starts from null.
    StateGraph::moveStateGraph(*state, previous ? previous->_parent : nullptr, _parent);
    state->apply();
    state->applyProjectionMatrix(_projection.get());
    state->applyModelViewMatrix(_modelview.get());
    _drawable->draw(renderInfo);
}

} // namespace vrnUtil
