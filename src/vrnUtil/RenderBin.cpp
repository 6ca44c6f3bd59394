#include <vrnUtil/RenderBin.h>
#include <vrnUtil/RenderStage.h>

#include <vrn/Notify.h>

#include <algorithm>
#include <mutex>

namespace vrnUtil
{

namespace
{
struct PrototypeRegistry
{
    std::mutex mutex;
    std::map<std::string, vrn::ref_ptr<RenderBin>> prototypes;

    PrototypeRegistry()
    {
        prototypes["RenderBin"] = new RenderBin(RenderBin::SORT_BY_STATE);
        vrn::ref_ptr<RenderBin> depthSorted = new RenderBin(RenderBin::SORT_BACK_TO_FRONT);
        depthSorted->setBinName("DepthSortedBin");
        prototypes["DepthSortedBin"] = depthSorted;
    }
};

PrototypeRegistry& registry()
{
    static PrototypeRegistry s_registry;
    return s_registry;
}

bool deeperFirst(const RenderLeaf* lhs, const RenderLeaf* rhs)
{
    if (lhs->_depth != rhs->_depth) return lhs->_depth > rhs->_depth;
    return lhs->_traversalOrderNumber < rhs->_traversalOrderNumber;
}

bool nearerFirst(const RenderLeaf* lhs, const RenderLeaf* rhs)
{
    if (lhs->_depth != rhs->_depth) return lhs->_depth < rhs->_depth;
    return lhs->_traversalOrderNumber < rhs->_traversalOrderNumber;
}

bool cullOrder(const RenderLeaf* lhs, const RenderLeaf* rhs)
{
    return lhs->_traversalOrderNumber < rhs->_traversalOrderNumber;
}

/// Prefetches what the next few leaves will read, one step further down their chain of loads for
/// each leaf nearer: the leaf, its graph and drawable, the state set, the first entries of its
/// lists. Leaves sorted by depth switch state at almost every leaf, and small state sets of their
/// own (sprites') lie scattered and cold: without this each draw waits on that chain, load by load.
void prefetchAhead(const RenderBin::RenderLeafList& leaves, std::size_t i)
{
    const std::size_t count = leaves.size();
    if (i + 4 < count) __builtin_prefetch(leaves[i + 4]);
    if (i + 3 < count)
    {
        __builtin_prefetch(leaves[i + 3]->_parent);
        __builtin_prefetch(leaves[i + 3]->_drawable.get());
    }
    if (i + 2 < count && leaves[i + 2]->_parent) __builtin_prefetch(leaves[i + 2]->_parent->_stateset.get());
    if (i + 1 < count && leaves[i + 1]->_parent)
    {
        const vrn::StateSet* stateset = leaves[i + 1]->_parent->_stateset.get();
        if (!stateset) return;
        if (!stateset->getModeList().empty()) __builtin_prefetch(&*stateset->getModeList().begin());
        if (!stateset->getAttributeList().empty()) __builtin_prefetch(&*stateset->getAttributeList().begin());
        if (!stateset->getTextureAttributeList().empty())
            __builtin_prefetch(stateset->getTextureAttributeList().data());
        if (!stateset->getTextureModeList().empty())
            __builtin_prefetch(stateset->getTextureModeList().data());
    }
}
} // namespace

RenderBin::RenderBin() {}

RenderBin::RenderBin(SortMode mode) : _sortMode(mode) {}

RenderBin::RenderBin(const RenderBin& rhs, const vrn::CopyOp& copyop)
    : vrn::Object(rhs, copyop), _binNum(rhs._binNum), _binName(rhs._binName), _sortMode(rhs._sortMode)
{
}

RenderBin::~RenderBin() {}

RenderBin* RenderBin::createRenderBin(const std::string& binName)
{
    PrototypeRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.prototypes.find(binName);
    if (it == reg.prototypes.end())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnUtil::RenderBin::createRenderBin(): no bin registered as \"" << binName
                << "\"." << std::endl;
        return nullptr;
    }
    RenderBin* bin = static_cast<RenderBin*>(it->second->clone(vrn::CopyOp()));
    bin->_binName = binName;
    return bin;
}

void RenderBin::addRenderBinPrototype(const std::string& binName, RenderBin* proto)
{
    PrototypeRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (proto)
        reg.prototypes[binName] = proto;
    else
        reg.prototypes.erase(binName);
}

void RenderBin::removeRenderBinPrototype(const std::string& binName)
{
    addRenderBinPrototype(binName, nullptr);
}

RenderBin* RenderBin::getRenderBinPrototype(const std::string& binName)
{
    PrototypeRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.prototypes.find(binName);
    return it == reg.prototypes.end() ? nullptr : it->second.get();
}

void RenderBin::reset()
{
    _stateGraphList.clear();
    _renderLeafList.clear();
    _sorted = false;
    for (RenderBinList::value_type& bin : _bins)
        bin.second->reset();
}

RenderBin* RenderBin::find_or_insert(int binNum, const std::string& binName)
{
    RenderBinList::iterator it = _bins.find(binNum);
    if (it != _bins.end())
    {
        RenderBin* existing = it->second.get();
        // Another kind is asked for under this number: switch only to a kind that exists, so an
        // unknown name does not make a new bin every frame.
        if (binName.empty() || existing->_binName == binName || !getRenderBinPrototype(binName))
            return existing;
    }
    else
    {
        vrn::ref_ptr<RenderBin> bin = makeNestedBin(binNum, binName);
        _bins.emplace(binNum, bin);
        return bin.get();
    }

    // Two state sets that ask one number for two kinds switch it back and forth every frame. The
    // kinds switched away from are kept, so switching back reuses a bin instead of making one, and
    // a bin that the cull returns to after a state set lies below stays alive (currentBin()).
    SpareBinList::iterator spare = _spareBins.lower_bound(binNum);
    while (spare != _spareBins.end() && spare->first == binNum && spare->second->_binName != binName)
        ++spare;
    vrn::ref_ptr<RenderBin> bin;
    if (spare != _spareBins.end() && spare->first == binNum)
    {
        bin = spare->second;
        spare->second = it->second;
    }
    else
    {
        bin = makeNestedBin(binNum, binName);
        _spareBins.emplace(binNum, it->second);
    }

    // Carry over what was queued this frame, so nothing is lost by the switch. Swapping leaves the
    // old bin empty, holding the new one's storage for its next turn.
    RenderBin* old = it->second.get();
    bin->_stateGraphList.swap(old->_stateGraphList);
    bin->_renderLeafList.swap(old->_renderLeafList);
    bin->_bins.swap(old->_bins);
    bin->_spareBins.swap(old->_spareBins);
    bin->_sorted = false;
    old->reset();
    for (RenderBinList::value_type& child : bin->_bins)
        child.second->_parent = bin.get();
    for (SpareBinList::value_type& child : bin->_spareBins)
        child.second->_parent = bin.get();
    it->second = bin;
    return bin.get();
}

RenderBin* RenderBin::currentBin(RenderBin* bin)
{
    if (!bin || !bin->_parent) return bin;
    RenderBin* parent = currentBin(bin->_parent);
    RenderBinList::iterator it = parent->_bins.find(bin->_binNum);
    return it != parent->_bins.end() ? it->second.get() : bin;
}

vrn::ref_ptr<RenderBin> RenderBin::makeNestedBin(int binNum, const std::string& binName)
{
    vrn::ref_ptr<RenderBin> bin = binName.empty() ? nullptr : createRenderBin(binName);
    if (!bin) bin = createRenderBin("RenderBin");
    if (!bin) bin = new RenderBin();
    bin->_binNum = binNum;
    bin->_parent = this;
    bin->_stage = _stage;
    return bin;
}

void RenderBin::copyLeavesFromStateGraphListToRenderLeafList()
{
    for (StateGraph* graph : _stateGraphList)
        for (const vrn::ref_ptr<RenderLeaf>& leaf : graph->_leaves)
            _renderLeafList.push_back(leaf.get());
    _stateGraphList.clear();
}

void RenderBin::sort()
{
    if (_sorted) return;
    for (RenderBinList::value_type& bin : _bins)
        bin.second->sort();

    switch (_sortMode)
    {
    case SORT_BACK_TO_FRONT:
        copyLeavesFromStateGraphListToRenderLeafList();
        std::sort(_renderLeafList.begin(), _renderLeafList.end(), deeperFirst);
        break;
    case SORT_FRONT_TO_BACK:
        copyLeavesFromStateGraphListToRenderLeafList();
        std::sort(_renderLeafList.begin(), _renderLeafList.end(), nearerFirst);
        break;
    case TRAVERSAL_ORDER:
        copyLeavesFromStateGraphListToRenderLeafList();
        std::sort(_renderLeafList.begin(), _renderLeafList.end(), cullOrder);
        break;
    case SORT_BY_STATE:
        // The state graphs stay in the order the cull met them; their leaves are grouped already.
        break;
    }
    _sorted = true;
}

void RenderBin::draw(vrn::RenderInfo& renderInfo, RenderLeaf*& previous)
{
    RenderBinList::iterator it = _bins.begin();
    for (; it != _bins.end() && it->first < 0; ++it)
        it->second->draw(renderInfo, previous);
    drawImplementation(renderInfo, previous);
    for (; it != _bins.end(); ++it)
        it->second->draw(renderInfo, previous);
}

void RenderBin::drawImplementation(vrn::RenderInfo& renderInfo, RenderLeaf*& previous)
{
    for (StateGraph* graph : _stateGraphList)
    {
        for (const vrn::ref_ptr<RenderLeaf>& leaf : graph->_leaves)
        {
            leaf->render(renderInfo, previous);
            previous = leaf.get();
        }
    }
    for (std::size_t i = 0; i < _renderLeafList.size(); ++i)
    {
        prefetchAhead(_renderLeafList, i);
        RenderLeaf* leaf = _renderLeafList[i];
        leaf->render(renderInfo, previous);
        previous = leaf;
    }
}

unsigned int RenderBin::computeNumberOfRenderLeaves() const
{
    std::size_t count = _renderLeafList.size();
    for (const StateGraph* graph : _stateGraphList)
        count += graph->_leaves.size();
    for (const RenderBinList::value_type& bin : _bins)
        count += bin.second->computeNumberOfRenderLeaves();
    return static_cast<unsigned int>(count);
}

} // namespace vrnUtil
