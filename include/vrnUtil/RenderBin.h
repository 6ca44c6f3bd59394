#pragma once

#include <vrnUtil/Export.h>
#include <vrnUtil/RenderLeaf.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/Object.h>
#include <vrn/ref_ptr.h>

#include <map>
#include <string>
#include <vector>

namespace vrn
{
class RenderInfo;
}

namespace vrnUtil
{

class RenderStage;

/// A bin of the draw order: the state graphs (and through them the leaves) drawn together, plus
/// nested bins by number. Nested bins with a negative number draw before this bin's own leaves, the
/// others after, lowest number first.
///
/// The kind of bin comes from a registry of prototypes by name: "RenderBin" draws its state graphs
/// in the order the cull added them, grouping leaves by state; "DepthSortedBin" draws every leaf
/// back to front (largest depth first, ties in cull order), which is what blended geometry needs.
/// Register another kind with addRenderBinPrototype(name, prototype); a state set selects it with
/// setRenderBinDetails(number, name).
///
/// Storage is kept from frame to frame: reset() empties the lists but keeps their capacity and the
/// nested bins, so a steady scene allocates nothing here.
class VRNUTIL_EXPORT RenderBin : public vrn::Object
{
public:
    enum SortMode
    {
        SORT_BY_STATE,
        SORT_FRONT_TO_BACK,
        SORT_BACK_TO_FRONT,
        TRAVERSAL_ORDER
    };

    typedef std::vector<StateGraph*> StateGraphList;
    typedef std::vector<RenderLeaf*> RenderLeafList;
    typedef std::map<int, vrn::ref_ptr<RenderBin>> RenderBinList;
    typedef std::multimap<int, vrn::ref_ptr<RenderBin>> SpareBinList;

    RenderBin();
    explicit RenderBin(SortMode mode);
    RenderBin(const RenderBin& rhs, const vrn::CopyOp& copyop = vrn::CopyOp());
    VRN_OBJECT(vrnUtil, RenderBin)

    /// A new bin of the kind registered as binName, or null (with a warning) for an unknown name.
    static RenderBin* createRenderBin(const std::string& binName);
    /// Registers proto under binName (replacing an earlier one); a null proto removes the name.
    static void addRenderBinPrototype(const std::string& binName, RenderBin* proto);
    static void removeRenderBinPrototype(const std::string& binName);
    static RenderBin* getRenderBinPrototype(const std::string& binName);

    /// Empties this bin and the bins below it, keeping their storage.
    virtual void reset();

    void setSortMode(SortMode mode) { _sortMode = mode; }
    SortMode getSortMode() const { return _sortMode; }
    /// The registry name this bin was made under ("RenderBin" for a plain one).
    const std::string& getBinName() const { return _binName; }
    void setBinName(const std::string& name) { _binName = name; }

    int getBinNum() const { return _binNum; }
    RenderBin* getParent() { return _parent; }
    const RenderBin* getParent() const { return _parent; }
    RenderStage* getStage() { return _stage; }
    const RenderStage* getStage() const { return _stage; }

    /// The nested bin of that number, made from the prototype binName when there is none, or when
    /// the one there is of another kind. An unknown name gives a plain "RenderBin". A switch of
    /// kind moves what the bin holds to the new one; the old one is kept, empty, for the next
    /// switch back, and stays valid for as long as this bin lives.
    RenderBin* find_or_insert(int binNum, const std::string& binName);
    /// The bin in force for bin's place (its number under its parent's bin in force): bin itself,
    /// or the bin of another kind that a switch put there since. Null gives null.
    static RenderBin* currentBin(RenderBin* bin);

    /// Queues a state graph for drawing in this bin. Add a graph once per frame (the cull does
    /// that when its first leaf arrives: check StateGraph::leaves_empty() first).
    void addStateGraph(StateGraph* graph)
    {
        if (graph) _stateGraphList.push_back(graph);
    }
    /// Queues a single leaf, drawn after the state graphs' leaves (kept in the order added).
    void addRenderLeaf(RenderLeaf* leaf)
    {
        if (leaf) _renderLeafList.push_back(leaf);
    }

    StateGraphList& getStateGraphList() { return _stateGraphList; }
    const StateGraphList& getStateGraphList() const { return _stateGraphList; }
    RenderLeafList& getRenderLeafList() { return _renderLeafList; }
    const RenderLeafList& getRenderLeafList() const { return _renderLeafList; }
    RenderBinList& getRenderBinList() { return _bins; }
    const RenderBinList& getRenderBinList() const { return _bins; }

    /// Orders the content for drawing, in this bin and below. Called once per frame before draw.
    virtual void sort();
    /// Draws the nested bins and the leaves in order. previous is the last leaf drawn (or null), so
    /// GL state moves from there.
    virtual void draw(vrn::RenderInfo& renderInfo, RenderLeaf*& previous);
    /// Draws this bin's own leaves.
    virtual void drawImplementation(vrn::RenderInfo& renderInfo, RenderLeaf*& previous);

    /// Number of leaves in this bin and below (the state graphs' leaves and the loose ones).
    unsigned int computeNumberOfRenderLeaves() const;

protected:
    ~RenderBin() override;

    /// Gathers every state graph's leaves into the leaf list, for the depth and traversal sorts.
    void copyLeavesFromStateGraphListToRenderLeafList();
    /// A new nested bin of that number and kind (a plain one for an unknown name).
    vrn::ref_ptr<RenderBin> makeNestedBin(int binNum, const std::string& binName);

    int _binNum = 0;
    RenderBin* _parent = nullptr;
    RenderStage* _stage = nullptr;
    std::string _binName = "RenderBin";
    SortMode _sortMode = SORT_BY_STATE;
    RenderBinList _bins;
    /// The nested bins switched away from for another kind, by number: empty, kept for reuse.
    SpareBinList _spareBins;
    StateGraphList _stateGraphList;
    RenderLeafList _renderLeafList;
    bool _sorted = false;
};

} // namespace vrnUtil
