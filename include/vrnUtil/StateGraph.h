#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/RenderLeaf.h>

#include <vrn/Referenced.h>
#include <vrn/StateSet.h>
#include <vrn/ref_ptr.h>

#include <map>
#include <vector>

namespace vrn
{
class State;
}

namespace vrnUtil
{

/// One state's node in the render graph. The cull builds a tree of them mirroring the chain of
/// state sets pushed on the way down the scene (root: no state set); each holds the leaves drawn
/// under exactly that chain, so the draw changes GL state only along the tree.
///
/// State graphs live across frames: the same StateSet under the same parent always finds the same
/// StateGraph (find_or_insert), with its user data, and only the leaves are cleared between frames
/// (reset). A node kit may keep per-state data as user data; the graph holds it by reference.
/// Children whose state set nobody else holds any more are pruned (prune), since no cull can push
/// that set again.
///
/// A node kit adding work directly (the light point node): when leaves_empty(), add the graph to the
/// current render bin (RenderBin::addStateGraph), then addLeaf(new RenderLeaf(...)).
class VRNUTIL_EXPORT StateGraph : public vrn::Referenced
{
public:
    typedef std::map<const vrn::StateSet*, vrn::ref_ptr<StateGraph>> ChildList;
    typedef std::vector<vrn::ref_ptr<RenderLeaf>> LeafList;

    StateGraph() = default;
    StateGraph(StateGraph* parent, const vrn::StateSet* stateset);

    StateGraph* getParent() { return _parent; }
    const StateGraph* getParent() const { return _parent; }
    /// The state set of this node; null at the root (and for nothing else).
    const vrn::StateSet* getStateSet() const { return _stateset.get(); }
    /// Number of state sets from the root down to here (the root is 0).
    int getDepth() const { return _depth; }

    /// The child for stateset, made on first use.
    StateGraph* find_or_insert(const vrn::StateSet* stateset);
    const ChildList& getChildren() const { return _children; }

    void addLeaf(RenderLeaf* leaf)
    {
        if (!leaf) return;
        _leaves.push_back(leaf);
        leaf->_parent = this;
    }
    bool leaves_empty() const { return _leaves.empty(); }
    LeafList& getLeaves() { return _leaves; }
    const LeafList& getLeaves() const { return _leaves; }

    /// Holds a reference on obj (replacing the one held before).
    void setUserData(vrn::Referenced* obj) { _userData = obj; }
    vrn::Referenced* getUserData() { return _userData.get(); }
    const vrn::Referenced* getUserData() const { return _userData.get(); }

    /// Clears the leaves of this graph and of every graph below, keeping the graphs, their user data
    /// and the leaf vectors' capacity.
    void reset();
    /// Removes the children (and their subtrees) whose state set is held by this graph alone.
    void prune();

    /// Smallest and mean leaf depth (the mean is what bins sorting by state graph use).
    float getMinimumDistance() const;
    float getAverageDistance() const;

    /// Pops and pushes state sets on state so that its stack goes from current's chain to next's.
    /// Either may be null (nothing pushed).
    static void moveStateGraph(vrn::State& state, const StateGraph* current, const StateGraph* next);

    StateGraph* _parent = nullptr;
    vrn::ref_ptr<const vrn::StateSet> _stateset;
    int _depth = 0;
    ChildList _children;
    /// The leaves added this frame.
    LeafList _leaves;
    vrn::ref_ptr<vrn::Referenced> _userData;

protected:
    ~StateGraph() override = default;
};

} // namespace vrnUtil
