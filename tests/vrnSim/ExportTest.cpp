/*
 * Checks the behaviour that the VRNSIM macros give to nodes, plain objects and visitors. Small
 * local classes apply one macro each, and the tests call accept, clone, className, libraryName and
 * isSameKindAs on them. For nodes, EntryRecorder is the probe: accept leads to one of its apply
 * overloads, which logs the kind and the path depth for the test to compare.
 */
#include <vrnSim/Export.h>

#include <vrn/Group.h>
#include <vrn/Node.h>
#include <vrn/NodeVisitor.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Seen by visitors as a plain Node although it is a Group, to show the entry follows the named kind.
class KitNode : public vrn::Group
{
public:
    KitNode() = default;
    KitNode(const KitNode& node, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Group(node, copyop) {}
    VRNSIM_NODE(KitNode, Node)
};

class KitGroup : public vrn::Group
{
public:
    KitGroup() = default;
    KitGroup(const KitGroup& node, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Group(node, copyop) {}
    VRNSIM_NODE(KitGroup, Group)
};

// Its clone starts from default state rather than from the copy constructor's result, so a name
// set on the source does not reach the clone.
class Cache : public vrn::Object
{
public:
    Cache() = default;
    Cache(const Cache& cache, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Object(cache, copyop) {}
    VRNSIM_OBJECT_FRESH_CLONE(Cache)
};

// Stands in for a core base class whose library name the derived class keeps.
class CoreThing : public vrn::Object
{
public:
    CoreThing() = default;
    CoreThing(const CoreThing& thing, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Object(thing, copyop)
    {
    }
    VRN_OBJECT(vrn, CoreThing)
};

class CoreNamedCache : public CoreThing
{
public:
    CoreNamedCache() = default;
    CoreNamedCache(const CoreNamedCache& cache, const vrn::CopyOp& copyop = vrn::CopyOp())
        : CoreThing(cache, copyop)
    {
    }
    // Same fresh clone as Cache, but the library name stays "vrn" while the class name becomes
    // that of the derived class.
    VRNSIM_OBJECT_FRESH_CLONE_CORE_LIBRARY(CoreNamedCache)
};

// The visitor macro puts the quotation marks into the returned strings themselves, unlike the node
// and object macros.
class QuotedVisitor : public vrn::NodeVisitor
{
public:
    VRNSIM_VISITOR(QuotedVisitor)
};

// Records which entry each node came through and how deep the node path was meanwhile.
class EntryRecorder : public vrn::NodeVisitor
{
public:
    void apply(vrn::Node& node) override { record("Node", node); }
    void apply(vrn::Group& node) override { record("Group", node); }

    std::vector<std::string> entries;

private:
    void record(const char* kind, vrn::Node& node)
    {
        // A failed ASSERT returns from this void function, so back() is not reached on an empty
        // path and no entry is logged.
        ASSERT_FALSE(getNodePath().empty());
        EXPECT_EQ(getNodePath().back(), &node);
        entries.push_back(std::string(kind) + "@" + std::to_string(getNodePath().size()));
    }
};

} // namespace

TEST(ObjectProtocol, NodeEntryCallsTheNamedKindInsidePushAndPop)
{
    vrn::ref_ptr<KitNode> asNode = new KitNode;
    vrn::ref_ptr<KitGroup> asGroup = new KitGroup;
    vrn::ref_ptr<EntryRecorder> visitor = new EntryRecorder;

    asNode->accept(*visitor);
    asGroup->accept(*visitor);

    // Depth 1 shows that accept had already pushed the node when apply ran; the empty path checked
    // next shows that it was popped afterwards.
    EXPECT_EQ(visitor->entries, (std::vector<std::string>{"Node@1", "Group@1"}));
    EXPECT_TRUE(visitor->getNodePath().empty());
    EXPECT_STREQ(asGroup->libraryName(), "vrnSim");
    EXPECT_STREQ(asGroup->className(), "KitGroup");
}

TEST(ObjectProtocol, NodeEntryFollowsTheMasks)
{
    struct Case
    {
        unsigned int nodeMask;
        unsigned int overrideMask;
        unsigned int traversalMask;
        bool entered;
    };
    // A node is entered when traversal & (override | node mask) is not zero. In the last row 0x5 &
    // (0x4 | 0x1) is 0x5, so it enters; in the row before, 0x2 & (0x4 | 0) is 0.
    const Case cases[] = {
        {0xffffffffu, 0u, 0xffffffffu, true},
        {0u, 0u, 0xffffffffu, false},
        {0x1u, 0u, 0x2u, false},
        {0u, 0x2u, 0x2u, true}, // the override reaches a node whose own mask is zero
        {0u, 0x4u, 0x2u, false},
        {0x1u, 0x4u, 0x5u, true},
    };
    for (const Case& c : cases)
    {
        vrn::ref_ptr<KitGroup> node = new KitGroup;
        node->setNodeMask(c.nodeMask);
        vrn::ref_ptr<EntryRecorder> visitor = new EntryRecorder;
        visitor->setNodeMaskOverride(c.overrideMask);
        visitor->setTraversalMask(c.traversalMask);
        node->accept(*visitor);
        EXPECT_EQ(visitor->entries.size(), c.entered ? 1u : 0u)
            << std::hex << c.nodeMask << " " << c.overrideMask << " " << c.traversalMask;
    }
}

TEST(ObjectProtocol, FreshCloneAndCoreLibraryVariants)
{
    vrn::ref_ptr<Cache> cache = new Cache;
    cache->setName("filled");
    // Even a request for a deep copy of everything must yield an object without the source's name.
    vrn::ref_ptr<vrn::Object> copy = cache->clone(vrn::CopyOp(vrn::CopyOp::DEEP_COPY_ALL));
    EXPECT_TRUE(copy->getName().empty());
    EXPECT_STREQ(copy->className(), "Cache");
    EXPECT_STREQ(copy->libraryName(), "vrnSim");

    vrn::ref_ptr<CoreNamedCache> core = new CoreNamedCache;
    core->setName("filled");
    vrn::ref_ptr<vrn::Object> coreCopy = core->clone(vrn::CopyOp());
    EXPECT_TRUE(coreCopy->getName().empty());
    EXPECT_STREQ(coreCopy->className(), "CoreNamedCache");
    EXPECT_STREQ(coreCopy->libraryName(), "vrn");
    vrn::ref_ptr<CoreThing> base = new CoreThing;
    // The relation is one-way: a derived object counts as the base's kind, but not the reverse. A
    // null argument gives false.
    EXPECT_TRUE(base->isSameKindAs(core.get()));
    EXPECT_FALSE(core->isSameKindAs(base.get()));
    EXPECT_FALSE(core->isSameKindAs(cache.get()));
    EXPECT_FALSE(core->isSameKindAs(nullptr));

    vrn::ref_ptr<QuotedVisitor> visitor = new QuotedVisitor;
    EXPECT_STREQ(visitor->libraryName(), "\"vrnSim\"");
    EXPECT_STREQ(visitor->className(), "\"QuotedVisitor\"");
}
