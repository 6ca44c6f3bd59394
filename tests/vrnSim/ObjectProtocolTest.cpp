/*
 * Checks how nodes present themselves to visitors and what clones, names and kind comparisons
 * report. Small local node types are accepted by a recording visitor, whose list of entries is
 * compared with the expected one; the mask rules run from a table with a fresh node and visitor
 * per row. The last test asks the same questions of ready-made vrnSim classes.
 */
#include <vrnSim/ImpostorSprite.h>
#include <vrnSim/InsertImpostorsVisitor.h>
#include <vrnSim/LightPointSpriteDrawable.h>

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
    // The accept below names vrn::Node explicitly, so overload choice lands on apply(Node&)
    // although the object is a Group; the test sees this as "Node@1".
    VRN_OBJECT(vrnSim, KitNode)
    void accept(vrn::NodeVisitor& nv) override { vrn::acceptAs<vrn::Node>(nv, *this); }
};

// The ordinary counterpart: nothing is overridden here, and visits arrive at the Group entry.
class KitGroup : public vrn::Group
{
public:
    KitGroup() = default;
    KitGroup(const KitGroup& node, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Group(node, copyop) {}
    VRN_NODE(vrnSim, KitGroup)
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
        // A failed ASSERT returns from this function only, before back() could touch an empty
        // path. No entry is recorded then, so the caller's comparison fails as well.
        ASSERT_FALSE(getNodePath().empty());
        EXPECT_EQ(getNodePath().back(), &node);
        // The number is the path length with the node itself counted, so a root visited directly
        // gives 1, as in "Group@1".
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

    // A depth of 1 both times shows that the first node was popped before the second was pushed;
    // the next check shows the second one popped too.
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
    // The rows follow traversal & (node | override) != 0. Row three gives 0x2 & 0x1 = 0 and stays
    // out; the last gives 0x5 & (0x1 | 0x4) = 0x5 and enters.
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

// The kit's classes that step outside VRN_OBJECT: clones that start empty, drawables that keep the
// core's library name, and a visitor whose names carry their quotes.
TEST(ObjectProtocol, FreshCloneAndCoreLibraryVariants)
{
    vrn::ref_ptr<vrnSim::ImpostorSprite> sprite = new vrnSim::ImpostorSprite;
    // The name marks the source, so an empty name on the copy shows that nothing was carried over,
    // even with DEEP_COPY_ALL.
    sprite->setName("filled");
    vrn::ref_ptr<vrn::Object> copy = sprite->clone(vrn::CopyOp(vrn::CopyOp::DEEP_COPY_ALL));
    EXPECT_TRUE(copy->getName().empty());
    EXPECT_STREQ(copy->className(), "ImpostorSprite");
    EXPECT_STREQ(copy->libraryName(), "vrnSim");

    vrn::ref_ptr<vrnSim::LightPointSpriteDrawable> core = new vrnSim::LightPointSpriteDrawable;
    core->setName("filled");
    vrn::ref_ptr<vrn::Object> coreCopy = core->clone(vrn::CopyOp());
    EXPECT_TRUE(coreCopy->getName().empty());
    EXPECT_STREQ(coreCopy->className(), "LightPointSpriteDrawable");
    EXPECT_STREQ(coreCopy->libraryName(), "vrn");
    vrn::ref_ptr<vrnSim::LightPointDrawable> base = new vrnSim::LightPointDrawable;
    // The comparison is one-way: a base object accepts a derived one as its kind, but not the
    // reverse. Null is of no kind and gives false.
    EXPECT_TRUE(base->isSameKindAs(core.get()));
    EXPECT_FALSE(core->isSameKindAs(base.get()));
    EXPECT_FALSE(core->isSameKindAs(sprite.get()));
    EXPECT_FALSE(core->isSameKindAs(nullptr));

    vrnSim::InsertImpostorsVisitor visitor;
    EXPECT_STREQ(visitor.libraryName(), "\"vrnSim\"");
    EXPECT_STREQ(visitor.className(), "\"InsertImpostorsVisitor\"");
}
