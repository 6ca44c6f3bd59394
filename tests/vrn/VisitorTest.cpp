/*
 * Checks how visitors move through a node graph: which apply() a node arrives at, which nodes are
 * entered, and what the node path holds meanwhile. A node's accept() hands it to the visitor's
 * apply() for its kind, and apply() goes further only by calling traverse(), so a visitor that
 * leaves that call out stops there. Recorder writes down these arrivals for most of the tests, and
 * smaller visitors declared inside tests cover forwarding and update callbacks. The last test runs
 * the bounds visitor over a graph that shares one geode between several transforms.
 */
#include <vrn/Camera.h>
#include <vrn/ComputeBoundsVisitor.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/LOD.h>
#include <vrn/MatrixTransform.h>
#include <vrn/NodeCallback.h>
#include <vrn/NodeVisitor.h>
#include <vrn/PagedLOD.h>
#include <vrn/Switch.h>
#include <vrn/TexGenNode.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using vrn::ref_ptr;

// Records, for every node entered, the most specific entry it arrived at and the node path.
class Recorder : public vrn::NodeVisitor
{
public:
    // Visits all children by default, so switches and LODs hide nothing unless a test asks for the
    // active ones.
    explicit Recorder(TraversalMode mode = TRAVERSE_ALL_CHILDREN) : vrn::NodeVisitor(mode) {}

    // An entry that is not overridden forwards to the one for the base kind, so the list has to
    // name a kind for the record to tell it from its base.
    void apply(vrn::Node& n) override { record("Node", n); }
    void apply(vrn::Geode& n) override { record("Geode", n); }
    void apply(vrn::Group& n) override { record("Group", n); }
    void apply(vrn::Transform& n) override { record("Transform", n); }
    void apply(vrn::MatrixTransform& n) override { record("MatrixTransform", n); }
    void apply(vrn::Camera& n) override { record("Camera", n); }
    void apply(vrn::Switch& n) override { record("Switch", n); }
    void apply(vrn::LOD& n) override { record("LOD", n); }
    void apply(vrn::PagedLOD& n) override { record("PagedLOD", n); }
    void apply(vrn::TexGenNode& n) override { record("TexGenNode", n); }
    void apply(vrn::CoordinateSystemNode& n) override { record("CoordinateSystemNode", n); }

    // Filled together with the paths: the same index in both lists describes the same arrival.
    std::vector<std::string> kinds;
    std::vector<std::string> paths; // node names along the path, joined by '/'

private:
    // Notes the node before going below it, so parents come before their children in the lists.
    // The path already includes the node itself, giving for instance "/root/a" when a is entered.
    void record(const char* kind, vrn::Node& node)
    {
        kinds.push_back(kind);
        std::string path;
        for (vrn::Node* n : getNodePath())
            path += "/" + n->getName();
        paths.push_back(path);
        traverse(node);
    }
};

// Returns the pointer with its own type, so a node can be created, named and stored in one
// expression.
template <class T> T* named(T* node, const char* name)
{
    node->setName(name);
    return node;
}

// A node kit class seen by visitors as the core kind it derives from.
class KitTransform : public vrn::Transform
{
public:
    KitTransform() = default;
    KitTransform(const KitTransform& t, const vrn::CopyOp& op) : vrn::Transform(t, op) {}
    VRN_NODE(kit, KitTransform)
};

// A kit class that chooses to be seen as a plain group.
class KitGroupLike : public vrn::Switch
{
public:
    KitGroupLike() = default;
    KitGroupLike(const KitGroupLike& s, const vrn::CopyOp& op) : vrn::Switch(s, op) {}
    // Unlike the class above, this one writes accept() by hand: although it is a switch, it passes
    // itself on as a group.
    VRN_OBJECT(kit, KitGroupLike)
    void accept(vrn::NodeVisitor& nv) override { vrn::acceptAs<vrn::Group>(nv, *this); }
};

// The children are added in the order of the array, and the expected list repeats that order after
// the root.
TEST(NodeVisitor, EveryNodeKindReachesItsOwnEntry)
{
    ref_ptr<vrn::Group> root = named(new vrn::Group, "root");
    vrn::Node* kinds[] = {new vrn::Node,       new vrn::Geode,
                          new vrn::Transform,  new vrn::MatrixTransform,
                          new vrn::Camera,     new vrn::Switch,
                          new vrn::LOD,        new vrn::PagedLOD,
                          new vrn::TexGenNode, new vrn::CoordinateSystemNode,
                          new KitTransform,    new KitGroupLike};
    for (vrn::Node* n : kinds)
        root->addChild(n);

    Recorder rec;
    root->accept(rec);
    EXPECT_EQ(rec.kinds, (std::vector<std::string>{"Group", "Node", "Geode", "Transform", "MatrixTransform",
                                                   "Camera", "Switch", "LOD", "PagedLOD", "TexGenNode",
                                                   "CoordinateSystemNode", "Transform", "Group"}));
    // Index 10 is the KitTransform. It is visited as a core Transform but still reports the
    // library it belongs to.
    EXPECT_STREQ(kinds[10]->libraryName(), "kit");
}

TEST(NodeVisitor, BaseEntriesForwardToTheirBaseKindAndTraverse)
{
    // A visitor that only knows groups still sees every group-derived node and goes below them.
    struct GroupsOnly : vrn::NodeVisitor
    {
        GroupsOnly() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        // Declaring one apply() hides the other overloads by name in this class. That does no
        // harm, since accept() calls through the base visitor type.
        void apply(vrn::Group& g) override
        {
            names.push_back(g.getName());
            traverse(g);
        }
        std::vector<std::string> names;
    };
    ref_ptr<vrn::Group> root = named(new vrn::Group, "root");
    vrn::MatrixTransform* mt = named(new vrn::MatrixTransform, "mt");
    vrn::PagedLOD* plod = named(new vrn::PagedLOD, "plod");
    vrn::CoordinateSystemNode* csn = named(new vrn::CoordinateSystemNode, "csn");
    root->addChild(mt);
    mt->addChild(plod);
    plod->addChild(csn, 0.0f, 1e9f);
    csn->addChild(named(new vrn::Geode, "geode"));

    GroupsOnly v;
    root->accept(v);
    // The geode is not in the list because it does not arrive at the group entry, while the three
    // nodes under the root get there from three different kinds.
    EXPECT_EQ(v.names, (std::vector<std::string>{"root", "mt", "plod", "csn"}));
}

// Node masks, the override and the traversal mask decide which nodes are entered; the node path
// holds exactly the nodes entered down to the current one.
TEST(NodeVisitor, MasksDecideWhatIsEnteredAndThePathFollows)
{
    ref_ptr<vrn::Group> root = named(new vrn::Group, "root");
    vrn::Group* a = named(new vrn::Group, "a");
    vrn::Node* a1 = named(new vrn::Node, "a1");
    vrn::Node* b = named(new vrn::Node, "b");
    root->addChild(a);
    a->addChild(a1);
    root->addChild(b);
    a->setNodeMask(0x1);
    // A mask of 0 shares no bit with anything, so only the override can let this node in.
    a1->setNodeMask(0x0);
    b->setNodeMask(0x2);

    struct Case
    {
        unsigned int traversalMask;
        unsigned int overrideMask;
        std::vector<std::string> paths;
    };
    // A node is entered when traversalMask & (overrideMask | nodeMask) is not 0. With 0x1 and 0x1,
    // b gives 0x1 & (0x1 | 0x2) = 0x1 and is entered; with 0x1 and 0x8 it gives 0x1 & 0xa = 0 and
    // is not. The root keeps its default mask, and only a traversal mask of 0 shuts it out.
    const Case cases[] = {
        {0xffffffff, 0x0, {"/root", "/root/a", "/root/b"}},
        {0x1, 0x0, {"/root", "/root/a"}},
        {0x2, 0x0, {"/root", "/root/b"}},
        {0x4, 0x0, {"/root"}},
        // A mask of 0 is entered when the override shares a bit with the traversal mask.
        {0x1, 0x1, {"/root", "/root/a", "/root/a/a1", "/root/b"}},
        {0x3, 0x0, {"/root", "/root/a", "/root/b"}},
        {0x8, 0x8, {"/root", "/root/a", "/root/a/a1", "/root/b"}},
        // An override with no bit in the traversal mask changes nothing.
        {0x1, 0x8, {"/root", "/root/a"}},
        {0x0, 0xffffffff, {}},
    };
    for (const Case& c : cases)
    {
        Recorder rec;
        rec.setTraversalMask(c.traversalMask);
        rec.setNodeMaskOverride(c.overrideMask);
        root->accept(rec);
        EXPECT_EQ(rec.paths, c.paths)
            << std::hex << "traversal 0x" << c.traversalMask << " override 0x" << c.overrideMask;
        // Whatever was entered must also have been left again, or a later run with the same
        // visitor would start from a stale path.
        EXPECT_TRUE(rec.getNodePath().empty());
    }
}

TEST(NodeVisitor, TraversalModesNoneParentsAndActiveChildren)
{
    ref_ptr<vrn::Group> root = named(new vrn::Group, "root");
    vrn::Switch* sw = named(new vrn::Switch, "sw");
    vrn::Node* on = named(new vrn::Node, "on");
    vrn::Node* off = named(new vrn::Node, "off");
    root->addChild(sw);
    sw->addChild(on, true);
    sw->addChild(off, false);

    Recorder none(vrn::NodeVisitor::TRAVERSE_NONE);
    // The recorder still calls traverse(), but in this mode the call leads nowhere.
    root->accept(none);
    EXPECT_EQ(none.paths, (std::vector<std::string>{"/root"}));

    Recorder all(vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    root->accept(all);
    EXPECT_EQ(all.paths.size(), 4u);

    Recorder active(vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    root->accept(active);
    // The switch itself is entered; only its child that is turned off is skipped.
    EXPECT_EQ(active.paths, (std::vector<std::string>{"/root", "/root/sw", "/root/sw/on"}));

    // Going up, the path still reads root first.
    Recorder up(vrn::NodeVisitor::TRAVERSE_PARENTS);
    off->accept(up);
    // The walk starts at the leaf and climbs, so a parent is put in front of the path instead of
    // behind it.
    EXPECT_EQ(up.paths, (std::vector<std::string>{"/off", "/sw/off", "/root/sw/off"}));
}

TEST(NodeVisitor, CallbacksSeeTheVisitorAndItsSettings)
{
    struct Probe : vrn::NodeCallback
    {
        void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
        {
            // A visitor may have no frame stamp; -1 marks that case apart from the initial 0.
            seenTime = nv->getFrameStamp() ? nv->getFrameStamp()->getSimulationTime() : -1.0;
            seenNumber = nv->getTraversalNumber();
            seenUserData = nv->getUserData();
            // With a callback set, Update leaves the traversal to it. Without this call the child
            // below would not be visited and the count would stop at 2.
            traverse(node, nv);
        }
        double seenTime = 0.0;
        unsigned int seenNumber = 0;
        const vrn::Referenced* seenUserData = nullptr;
    };
    // An update visitor in miniature: runs a node's update callback in place of its traversal.
    struct Update : vrn::NodeVisitor
    {
        Update() : vrn::NodeVisitor(UPDATE_VISITOR, TRAVERSE_ALL_CHILDREN) {}
        // The groups arrive here as well, because their own entries are not overridden and forward
        // down to this one.
        void apply(vrn::Node& node) override
        {
            ++visited;
            if (vrn::NodeCallback* cb = node.getUpdateCallback())
                (*cb)(&node, this);
            else
                traverse(node);
        }
        int visited = 0;
    };

    ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::Group* inner = new vrn::Group;
    root->addChild(inner);
    inner->addChild(new vrn::Node);
    // Held by the test as well, so that the recorded values can be read after the run.
    ref_ptr<Probe> probe = new Probe;
    // Set on the inner group only, so the root takes the plain traversal branch and the inner
    // group the callback branch.
    inner->setUpdateCallback(probe.get());

    Update update;
    EXPECT_EQ(update.getVisitorType(), vrn::NodeVisitor::UPDATE_VISITOR);
    // The traversal number starts at the largest unsigned value, which marks it as not yet set.
    EXPECT_EQ(update.getTraversalNumber(), ~0u);
    ref_ptr<vrn::FrameStamp> fs = new vrn::FrameStamp;
    fs->setSimulationTime(2.5);
    update.setFrameStamp(fs.get());
    update.setTraversalNumber(7);
    // Any reference-counted object will do as user data; only its address is compared later.
    ref_ptr<vrn::Referenced> data = new vrn::FrameStamp;
    update.setUserData(data.get());
    root->accept(update);

    EXPECT_DOUBLE_EQ(probe->seenTime, 2.5);
    EXPECT_EQ(probe->seenNumber, 7u);
    EXPECT_EQ(probe->seenUserData, data.get());
    EXPECT_EQ(update.visited, 3); // the callback went on to the child
}

// Two opposite corners are enough, because the tests need the extent of the vertices and draw
// nothing.
ref_ptr<vrn::Geometry> boxGeometry(const vrn::Vec3f& lo, const vrn::Vec3f& hi)
{
    ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    v->push_back(lo);
    v->push_back(hi);
    ref_ptr<vrn::Geometry> g = new vrn::Geometry;
    g->setVertexArray(v.get());
    return g;
}

TEST(ComputeBoundsVisitor, UnionsDrawableBoxesUnderTheirTransforms)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    // One geode hangs under several parents. It is visited once for each path, and each visit has
    // to use the matrices of that path.
    ref_ptr<vrn::Geode> unit = new vrn::Geode;
    unit->addDrawable(boxGeometry(vrn::Vec3f(-1, -1, -1), vrn::Vec3f(1, 1, 1)).get());
    root->addChild(unit.get());

    // Rotated by 45 degrees about z and moved: the box must hold the rotated corners.
    vrn::MatrixTransform* turned = new vrn::MatrixTransform(vrn::Matrixd::rotate(vrn::PI_4, 0.0, 0.0, 1.0) *
                                                            vrn::Matrixd::translate(10.0, 0.0, 0.0));
    // The corners lie at a distance of sqrt(2) from the z axis, so after the turn the box reaches
    // 10 + sqrt(2) in x and sqrt(2) in y.
    turned->addChild(unit.get());
    root->addChild(turned);

    // Off in the switch: only an active-children run leaves it out.
    vrn::Switch* sw = new vrn::Switch;
    vrn::MatrixTransform* far = new vrn::MatrixTransform(vrn::Matrixd::translate(0.0, 100.0, 0.0));
    far->addChild(unit.get());
    sw->addChild(far, false);
    root->addChild(sw);

    // A render-to-texture camera's subgraph is not in this frame.
    vrn::Camera* rtt = new vrn::Camera;
    rtt->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    rtt->setRenderOrder(vrn::Camera::PRE_RENDER);
    // The same transform that is switched off above is an active child here, so only the camera
    // keeps it out of the first run.
    rtt->addChild(far);
    root->addChild(rtt);

    vrn::ComputeBoundsVisitor active(vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    root->accept(active);
    const vrn::BoundingBox& bb = active.getBoundingBox();
    const float s2 = std::sqrt(2.0f);
    EXPECT_NEAR(bb.xMin(), -1.0f, 1e-5);
    EXPECT_NEAR(bb.xMax(), 10.0f + s2, 1e-5);
    // Had the switch or the camera let the far copy through, this would be 101.
    EXPECT_NEAR(bb.yMax(), s2, 1e-5);
    EXPECT_NEAR(bb.zMax(), 1.0f, 1e-5);

    vrn::ComputeBoundsVisitor all;
    root->accept(all);
    // This run ignores the switch setting, so the copy moved by 100 counts and its top is at 100 +
    // 1.
    EXPECT_NEAR(all.getBoundingBox().yMax(), 101.0f, 1e-5);

    all.reset();
    // The box grows over successive runs. Without the reset, the check below would still see the
    // bottom of the earlier boxes, not 100 - 1 = 99.
    EXPECT_FALSE(all.getBoundingBox().valid());
    rtt->accept(all); // started at the camera: its own frame
    EXPECT_NEAR(all.getBoundingBox().yMin(), 99.0f, 1e-5);
}

} // namespace
