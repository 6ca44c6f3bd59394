/*
 * Exercises the bookkeeping of the scene graph: parent links, cached bounds, traversal and culling
 * counts, callback chains and copying. Each test builds a small graph by hand, changes a node, and
 * often reads the result at the root, because these changes must travel upwards through the
 * parents. Ball supplies a bound of known size and Tag records when it runs. Expected values
 * depend on the state left by the lines before them, so steps inside a test cannot be reordered.
 * Nodes kept in a ref_ptr outlive their removal; those passed as a bare new belong to the graph.
 */
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/Node.h>
#include <vrn/NodeCallback.h>
#include <vrn/StateSet.h>
#include <vrn/Switch.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using vrn::ref_ptr;

// A leaf whose bound is a sphere we choose, so bound arithmetic is easy to check.
class Ball : public vrn::Node
{
public:
    Ball() = default;
    Ball(const vrn::Vec3f& center, float radius) : _sphere(center, radius) {}
    // The sphere is carried over so that a cloned Ball has the same bound. computeCount is not
    // copied, and a clone starts counting from zero.
    Ball(const Ball& b, const vrn::CopyOp& op = vrn::CopyOp()) : vrn::Node(b, op), _sphere(b._sphere) {}
    VRN_NODE(test, Ball)

    void setSphere(const vrn::BoundingSphere& bs)
    {
        // Set before dirtyBound, so that a bound recomputed afterwards sees the new sphere.
        // Without the dirtyBound call the ancestors would go on returning their cached value.
        _sphere = bs;
        dirtyBound();
    }
    vrn::BoundingSphere computeBound() const override
    {
        ++computeCount;
        return _sphere;
    }
    // Mutable because computeBound is const. The count shows whether a bound was recomputed or
    // served from the cache.
    mutable int computeCount = 0;

private:
    vrn::BoundingSphere _sphere;
};

// A callback that writes its name to a log, so a test can see which callbacks ran and in what
// order. With no log it does nothing visible, which is enough for tests that only count callbacks.
struct Tag : vrn::NodeCallback
{
    explicit Tag(std::string name = "", std::vector<std::string>* log = nullptr)
        : name(std::move(name)), log(log)
    {
    }
    // The copy points at the same log as the original, since the pointer and not the vector is
    // copied.
    Tag(const Tag& t, const vrn::CopyOp& op) : vrn::NodeCallback(t, op), name(t.name), log(t.log) {}
    VRN_OBJECT(test, Tag)
    void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
    {
        // The name is logged before traverse passes control on, so the log lists a chain from its
        // head to its tail.
        if (log) log->push_back(name);
        traverse(node, nv);
    }
    std::string name;
    // Not owned: the vector has to outlive the callbacks that write to it.
    std::vector<std::string>* log = nullptr;
};

TEST(Group, ChildOperationsKeepParentLinksAndIndices)
{
    ref_ptr<vrn::Group> group = new vrn::Group;
    ref_ptr<vrn::Node> a = new vrn::Node, b = new vrn::Node, c = new vrn::Node, stranger = new vrn::Node;

    EXPECT_FALSE(group->addChild(nullptr));
    ASSERT_TRUE(group->addChild(a.get()));
    ASSERT_TRUE(group->addChild(c.get()));
    // The children are a, c before this call and a, b, c after it; the next call makes them a, b,
    // c, a.
    ASSERT_TRUE(group->insertChild(1, b.get()));
    ASSERT_TRUE(group->insertChild(99, a.get())); // past the end appends; a is now a child twice

    EXPECT_EQ(group->getNumChildren(), 4u);
    EXPECT_EQ(group->getChild(1), b.get());
    EXPECT_EQ(group->getChildIndex(c.get()), 2u);
    // A node that is not a child gets the child count as its index, so callers have to compare
    // against getNumChildren() before using the result.
    EXPECT_EQ(group->getChildIndex(stranger.get()), group->getNumChildren());
    EXPECT_FALSE(group->containsNode(stranger.get()));
    // A parent is listed once per child slot, so the same group appears twice in the parent list
    // of a.
    ASSERT_EQ(a->getNumParents(), 2u);
    EXPECT_EQ(a->getParent(0), group.get());

    EXPECT_TRUE(group->removeChild(a.get())); // the first occurrence only
    EXPECT_EQ(a->getNumParents(), 1u);
    // With the first slot gone the order is b, c, a, so the remaining a is found at index 2
    // instead of 0.
    EXPECT_EQ(group->getChildIndex(a.get()), 2u);
    EXPECT_FALSE(group->removeChild(stranger.get()));
    // A start past the end and a count of zero both remove nothing, and both report false.
    EXPECT_FALSE(group->removeChildren(7, 1));
    EXPECT_FALSE(group->removeChildren(0, 0));

    // The new child takes over the slot and gains the parent link, while the old one loses its
    // own.
    EXPECT_TRUE(group->replaceChild(b.get(), stranger.get()));
    EXPECT_EQ(b->getNumParents(), 0u);
    EXPECT_EQ(stranger->getParent(0), group.get());
    EXPECT_FALSE(group->replaceChild(b.get(), c.get())); // b is no longer a child
    EXPECT_FALSE(group->setChild(5, c.get()));

    EXPECT_TRUE(group->removeChildren(0, 100)); // the count is clipped to what is there
    EXPECT_EQ(group->getNumChildren(), 0u);
    // Checks that removal undid the links of all four nodes, including b, which had left earlier
    // through replaceChild.
    for (vrn::Node* n : {a.get(), b.get(), c.get(), stranger.get()})
        EXPECT_EQ(n->getNumParents(), 0u);
}

TEST(Group, LastReferenceGoesWithRemovalAndDestructionClearsBackLinks)
{
    ref_ptr<vrn::Group> group = new vrn::Group;
    vrn::Node* owned = new vrn::Node;
    group->addChild(owned);
    // The raw pointer holds no reference, so the one counted here belongs to the group.
    EXPECT_EQ(owned->referenceCount(), 1);

    ref_ptr<vrn::Node> kept = new vrn::Node;
    {
        // This group dies at the end of the block while its child lives on through kept. Its
        // destruction therefore has to unregister it from the child, or the parent list would
        // point at freed memory.
        ref_ptr<vrn::Group> transient = new vrn::Group;
        transient->addChild(kept.get());
        EXPECT_EQ(kept->getNumParents(), 1u);
    }
    EXPECT_EQ(kept->getNumParents(), 0u); // no dangling back link to the destroyed group
}

TEST(Group, RefusesChildrenThatWouldMakeACycle)
{
    ref_ptr<vrn::Group> top = new vrn::Group, middle = new vrn::Group, bottom = new vrn::Group;
    top->addChild(middle.get());
    middle->addChild(bottom.get());

    vrnTest::NotifyCapture capture(vrn::WARN);
    // The three refused calls try the node itself, its grandparent and its direct parent, so the
    // check must look beyond the immediate parent.
    EXPECT_FALSE(bottom->addChild(bottom.get()));
    EXPECT_FALSE(bottom->addChild(top.get()));
    EXPECT_FALSE(bottom->insertChild(0, middle.get()));
    // setChild needs an occupied slot to replace. With the leaf in slot 0 the index is valid, and
    // the refusal can only come from the cycle check.
    ref_ptr<vrn::Node> leaf = new vrn::Node;
    bottom->addChild(leaf.get());
    EXPECT_FALSE(bottom->setChild(0, top.get()));
    EXPECT_TRUE(capture.contains("cycle"));
    // The leaf is still in place, so a refused setChild leaves the old child alone, and top has
    // gained no parent link from the failed attempts.
    EXPECT_EQ(bottom->getNumChildren(), 1u);
    EXPECT_EQ(top->getNumParents(), 0u);

    // Sharing a node between branches is no cycle.
    ref_ptr<vrn::Group> side = new vrn::Group;
    top->addChild(side.get());
    // bottom now hangs below both middle and side. Two routes lead down to it but none leads back
    // up, so the graph remains free of cycles.
    EXPECT_TRUE(side->addChild(bottom.get()));
}

TEST(NodeBound, CachedUntilDirtiedAndDirtyingReachesTheRoot)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<vrn::MatrixTransform> xform = new vrn::MatrixTransform;
    ref_ptr<Ball> ball = new Ball(vrn::Vec3f(0, 0, 0), 1.0f);
    root->addChild(xform.get());
    xform->addChild(ball.get());

    EXPECT_FLOAT_EQ(root->getBound().radius(), 1.0f);
    // Asked a second time with nothing changed, the root must answer from its cache, which leaves
    // the ball's count at 1.
    root->getBound();
    EXPECT_EQ(ball->computeCount, 1);

    ball->setSphere(vrn::BoundingSphere(vrn::Vec3f(0, 0, 0), 3.0f));
    EXPECT_FLOAT_EQ(root->getBound().radius(), 3.0f);

    // Changing the matrix moves the child without touching it, so the transform itself has to
    // dirty its own bound and those above.
    xform->setMatrix(vrn::Matrixd::translate(10.0, 0.0, 0.0));
    EXPECT_FLOAT_EQ(root->getBound().center().x(), 10.0f);

    ref_ptr<Ball> other = new Ball(vrn::Vec3f(-10, 0, 0), 3.0f);
    root->addChild(other.get());
    // The spheres reach from -13 to -7 and from 7 to 13 along x. The sphere around both is centred
    // at 0 with radius 13.
    EXPECT_FLOAT_EQ(root->getBound().center().x(), 0.0f);
    EXPECT_FLOAT_EQ(root->getBound().radius(), 13.0f);

    root->removeChild(xform.get());
    EXPECT_FLOAT_EQ(root->getBound().center().x(), -10.0f);
    EXPECT_FLOAT_EQ(root->getBound().radius(), 3.0f);

    root->removeChild(other.get());
    // A group with no children left has an invalid bound, not a sphere of radius zero at the
    // origin.
    EXPECT_FALSE(root->getBound().valid());
}

TEST(NodeBound, InitialBoundIsAlwaysEnclosed)
{
    ref_ptr<vrn::Group> group = new vrn::Group;
    group->setInitialBound(vrn::BoundingSphere(vrn::Vec3f(0, 0, 0), 5.0f));
    EXPECT_FLOAT_EQ(group->getBound().radius(), 5.0f);
    group->addChild(new Ball(vrn::Vec3f(0, 0, 0), 1.0f));
    EXPECT_FLOAT_EQ(group->getBound().radius(), 5.0f);
    group->addChild(new Ball(vrn::Vec3f(20, 0, 0), 1.0f));
    // The initial sphere and the far ball span -5 to 21, which needs a radius of 13. If the
    // initial sphere were forgotten, the balls alone would span -1 to 21 and need only 11, so a
    // limit of 12 tells the two apart.
    EXPECT_GE(group->getBound().radius(), 12.0f);
}

TEST(NodeBound, SwitchBoundsOnlyItsActiveChildren)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<vrn::Switch> sw = new vrn::Switch;
    root->addChild(sw.get());
    sw->addChild(new Ball(vrn::Vec3f(0, 0, 0), 1.0f));
    // Passing false adds the child switched off, so its distant sphere must not count yet.
    sw->addChild(new Ball(vrn::Vec3f(100, 0, 0), 1.0f), false);
    EXPECT_FLOAT_EQ(root->getBound().radius(), 1.0f);
    // The root has already cached a radius of 1, so setValue must dirty the bounds above it. Both
    // balls together span -1 to 101, giving a radius of 51.
    sw->setValue(1, true);
    EXPECT_FLOAT_EQ(root->getBound().radius(), 51.0f);
    sw->setAllChildrenOff();
    EXPECT_FALSE(root->getBound().valid());
}

TEST(Geode, BoundIsTheUnionOfItsDrawablesAndFollowsThem)
{
    // Builds a geometry from two opposite corners of a box. It has vertices only, which is enough
    // because the bound is taken from the vertex array.
    auto makeGeometry = [](vrn::Vec3f lo, vrn::Vec3f hi)
    {
        ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
        v->push_back(lo);
        v->push_back(hi);
        ref_ptr<vrn::Geometry> g = new vrn::Geometry;
        g->setVertexArray(v.get());
        return g;
    };
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    root->addChild(geode.get());
    // This call also makes the root cache an empty bound, so adding drawables later has to dirty
    // it.
    EXPECT_FALSE(root->getBound().valid());

    ref_ptr<vrn::Geometry> a = makeGeometry(vrn::Vec3f(0, 0, 0), vrn::Vec3f(1, 1, 1));
    ref_ptr<vrn::Geometry> b = makeGeometry(vrn::Vec3f(4, 0, 0), vrn::Vec3f(5, 1, 1));
    EXPECT_FALSE(geode->addDrawable(nullptr));
    geode->addDrawable(a.get());
    geode->addDrawable(b.get());
    EXPECT_EQ(a->getParent(0), geode.get());
    EXPECT_FLOAT_EQ(geode->getBoundingBox().xMax(), 5.0f);
    // The union runs from 0 to 5 along x, hence a centre of 2.5. After b is removed only 0 to 1
    // remains, with its centre at 0.5.
    EXPECT_FLOAT_EQ(root->getBound().center().x(), 2.5f);

    geode->removeDrawable(b.get());
    EXPECT_EQ(b->getNumParents(), 0u);
    EXPECT_FLOAT_EQ(root->getBound().center().x(), 0.5f);

    // A drawable's own dirtyBound reaches the root through the geode.
    ref_ptr<vrn::Vec3Array> moved = new vrn::Vec3Array;
    moved->push_back(vrn::Vec3f(10, 0, 0));
    // The new array has a single vertex at x = 10, so the bound shrinks to that point and its
    // centre moves there.
    a->setVertexArray(moved.get());
    a->dirtyBound();
    EXPECT_FLOAT_EQ(root->getBound().center().x(), 10.0f);
}

// The count of children needing an update traversal, checked at every level after each step.
TEST(UpdateTraversalCount, FollowsCallbacksAndChildOperationsUpTheGraph)
{
    ref_ptr<vrn::Group> root = new vrn::Group, mid = new vrn::Group, other = new vrn::Group;
    ref_ptr<vrn::Node> leaf = new vrn::Node, leaf2 = new vrn::Node;
    root->addChild(mid.get());
    root->addChild(other.get());
    mid->addChild(leaf.get());
    // One callback object may serve several nodes: cb is set on leaf, leaf2 and mid during the
    // steps.
    ref_ptr<Tag> cb = new Tag, cb2 = new Tag;

    // Returns the counts in the order root, mid, other, the same order as the expected lists
    // below.
    auto counts = [&]
    {
        return std::vector<unsigned int>{root->getNumChildrenRequiringUpdateTraversal(),
                                         mid->getNumChildrenRequiringUpdateTraversal(),
                                         other->getNumChildrenRequiringUpdateTraversal()};
    };
    using Counts = std::vector<unsigned int>;
    struct Step
    {
        const char* what;
        std::function<void()> act;
        Counts expected;
    };
    // The steps build on each other, so moving or adding one changes the expected counts after it.
    // A group counts child slots that have a callback or a nonzero count of their own, not the
    // callbacks beneath them. Sharing the leaf therefore raises other to 2 but keeps root at 2,
    // and clearing the leaf's callback leaves root at 2 because mid still has its own. A detached
    // group keeps its count, as other does when it leaves the root.
    std::vector<Step> steps = {
        {"deep callback set", [&] { leaf->setUpdateCallback(cb.get()); }, {1, 1, 0}},
        {"same callback again", [&] { leaf->setUpdateCallback(cb.get()); }, {1, 1, 0}},
        {"another callback replaces it", [&] { leaf->setUpdateCallback(cb2.get()); }, {1, 1, 0}},
        {"second branch",
         [&] { other->addChild(leaf2.get()), leaf2->setUpdateCallback(cb.get()); },
         {2, 1, 1}},
        {"leaf shared into second branch", [&] { other->addChild(leaf.get()); }, {2, 1, 2}},
        {"shared leaf removed again", [&] { other->removeChild(leaf.get()); }, {2, 1, 1}},
        {"callback on a group adds nothing above", [&] { mid->setUpdateCallback(cb.get()); }, {2, 1, 1}},
        {"deep callback cleared", [&] { leaf->setUpdateCallback(nullptr); }, {2, 0, 1}},
        {"group callback cleared", [&] { mid->setUpdateCallback(nullptr); }, {1, 0, 1}},
        {"subtree needing it removed", [&] { root->removeChild(other.get()); }, {0, 0, 1}},
        {"and put back", [&] { root->addChild(other.get()); }, {1, 0, 1}},
        {"explicit request (as a self-animating node does)",
         [&]
         { mid->setNumChildrenRequiringUpdateTraversal(mid->getNumChildrenRequiringUpdateTraversal() + 1); },
         {2, 1, 1}},
        {"explicit request withdrawn",
         [&]
         { mid->setNumChildrenRequiringUpdateTraversal(mid->getNumChildrenRequiringUpdateTraversal() - 1); },
         {1, 0, 1}},
        {"replaced by setChild", [&] { root->setChild(1, new vrn::Group); }, {0, 0, 1}},
    };
    for (const Step& step : steps)
    {
        step.act();
        // EXPECT lets the later steps run after a mismatch, and the text names the step. Since
        // state carries over, the first failure reported is the one to look at.
        EXPECT_EQ(counts(), step.expected) << step.what;
    }
}

TEST(UpdateTraversalCount, DrawableCallbackSetWhileAttachedReachesTheGeodeAndAbove)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    root->addChild(geode.get());
    geode->addDrawable(geometry.get());
    // The callback is set after the drawable was attached, so the change must be announced to the
    // geode at that moment; nothing is added later that would trigger a recount.
    geometry->setUpdateCallback(new vrn::Drawable::UpdateCallback);
    EXPECT_EQ(geode->getNumChildrenRequiringUpdateTraversal(), 1u);
    EXPECT_EQ(root->getNumChildrenRequiringUpdateTraversal(), 1u);
    // Swapping one callback for another is not a new request, so the count stays at 1.
    geometry->setUpdateCallback(new vrn::Drawable::UpdateCallback);
    EXPECT_EQ(geode->getNumChildrenRequiringUpdateTraversal(), 1u);
    geometry->setUpdateCallback(nullptr);
    EXPECT_EQ(geode->getNumChildrenRequiringUpdateTraversal(), 0u);
    EXPECT_EQ(root->getNumChildrenRequiringUpdateTraversal(), 0u);
}

TEST(EventTraversalCount, KeptLikeTheUpdateCount)
{
    ref_ptr<vrn::Group> root = new vrn::Group, mid = new vrn::Group;
    ref_ptr<vrn::Node> leaf = new vrn::Node;
    root->addChild(mid.get());
    mid->addChild(leaf.get());
    leaf->setEventCallback(new Tag);
    EXPECT_EQ(root->getNumChildrenRequiringEventTraversal(), 1u);
    // Event and update requests are counted separately, so an event callback must leave the update
    // count at zero.
    EXPECT_EQ(root->getNumChildrenRequiringUpdateTraversal(), 0u);
    // The callback stays on the leaf. The count drops because the leaf has left the graph.
    mid->removeChild(leaf.get());
    EXPECT_EQ(root->getNumChildrenRequiringEventTraversal(), 0u);
}

TEST(CullingActive, DisabledCullingIsCountedByEveryAncestor)
{
    ref_ptr<vrn::Group> root = new vrn::Group, mid = new vrn::Group;
    // A Ball is used because it has a valid bound. Without one the root would report culling as
    // inactive even before it is disabled anywhere.
    ref_ptr<Ball> leaf = new Ball(vrn::Vec3f(0, 0, 0), 1.0f);
    root->addChild(mid.get());
    mid->addChild(leaf.get());
    EXPECT_TRUE(root->isCullingActive());

    leaf->setCullingActive(false);
    EXPECT_EQ(mid->getNumChildrenWithCullingDisabled(), 1u);
    EXPECT_EQ(root->getNumChildrenWithCullingDisabled(), 1u);
    EXPECT_FALSE(root->isCullingActive());

    mid->setCullingActive(false); // already counted through its child: no double count above
    EXPECT_EQ(root->getNumChildrenWithCullingDisabled(), 1u);
    leaf->setCullingActive(true);
    // The leaf allows culling again, but mid still has it switched off itself, so the root must go
    // on counting mid.
    EXPECT_EQ(root->getNumChildrenWithCullingDisabled(), 1u);
    mid->setCullingActive(true);
    EXPECT_EQ(root->getNumChildrenWithCullingDisabled(), 0u);
    EXPECT_TRUE(root->isCullingActive());

    ref_ptr<vrn::Group> empty = new vrn::Group;
    EXPECT_FALSE(empty->isCullingActive()); // nothing to test a bound against
}

TEST(NodeCallback, NestedChainRunsInOrderAndCanBeEdited)
{
    // Declared before the callbacks that point to it, so it is destroyed after them.
    std::vector<std::string> log;
    ref_ptr<vrn::Node> node = new vrn::Node;
    ref_ptr<Tag> a = new Tag("a", &log), b = new Tag("b", &log), c = new Tag("c", &log);
    node->addUpdateCallback(a.get());
    node->addUpdateCallback(b.get());
    node->addUpdateCallback(c.get());
    // Both this call and the next must change nothing: b would be listed twice, and linking c back
    // to a would make the chain run forever.
    node->addUpdateCallback(b.get()); // already in the chain
    c->addNestedCallback(a.get());    // would loop

    vrn::NodeVisitor nv(vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    (*node->getUpdateCallback())(node.get(), &nv);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));

    // The log keeps growing between runs, so it is emptied to show only the callbacks run next.
    log.clear();
    // Taking b out of the middle must join a directly to c, or c would be lost along with it.
    node->removeUpdateCallback(b.get());
    (*node->getUpdateCallback())(node.get(), &nv);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));

    log.clear();
    node->removeUpdateCallback(a.get()); // removing the head keeps the rest
    // The next line dereferences this pointer, so a missing head has to stop the test here.
    ASSERT_EQ(node->getUpdateCallback(), c.get());
    (*node->getUpdateCallback())(node.get(), &nv);
    EXPECT_EQ(log, (std::vector<std::string>{"c"}));
}

TEST(NodeCopy, ShallowSharesAndDeepClonesPerPolicy)
{
    ref_ptr<vrn::Group> source = new vrn::Group;
    source->setName("source");
    source->setNodeMask(0x4);
    ref_ptr<Tag> cb = new Tag("cb");
    source->setUpdateCallback(cb.get());
    vrn::StateSet* ss = source->getOrCreateStateSet();
    ref_ptr<Ball> child = new Ball(vrn::Vec3f(1, 2, 3), 1.0f);
    child->setUpdateCallback(cb.get());
    source->addChild(child.get());

    // A shallow copy is a new group holding the same state set, callback and children. The shared
    // child therefore gains a second parent.
    ref_ptr<vrn::Group> shallow = vrn::clone(source.get(), vrn::CopyOp::SHALLOW_COPY);
    ASSERT_TRUE(shallow.valid());
    EXPECT_EQ(shallow->getName(), "source");
    EXPECT_EQ(shallow->getNodeMask(), 0x4u);
    EXPECT_EQ(shallow->getStateSet(), ss);
    EXPECT_EQ(shallow->getUpdateCallback(), cb.get());
    EXPECT_EQ(shallow->getChild(0), child.get());
    EXPECT_EQ(child->getNumParents(), 2u);
    // Parent links are not copied: the new group has not been added anywhere.
    EXPECT_EQ(shallow->getNumParents(), 0u);
    // The copy has to work out its own count from the child it shares, which carries an update
    // callback.
    EXPECT_EQ(shallow->getNumChildrenRequiringUpdateTraversal(), 1u);

    // The flags combine as bits, and each one selects a kind of object to clone rather than share.
    ref_ptr<vrn::Group> deep =
        vrn::clone(source.get(), vrn::CopyOp(vrn::CopyOp::DEEP_COPY_NODES | vrn::CopyOp::DEEP_COPY_CALLBACKS |
                                             vrn::CopyOp::DEEP_COPY_STATESETS));
    ASSERT_TRUE(deep.valid());
    EXPECT_NE(deep->getChild(0), child.get());
    // The clone has to keep its real type. A plain Node would lose the sphere that the bound check
    // below relies on.
    EXPECT_NE(dynamic_cast<Ball*>(deep->getChild(0)), nullptr);
    EXPECT_NE(deep->getUpdateCallback(), cb.get());
    EXPECT_NE(deep->getStateSet(), ss);
    // The cloned child brought its callback along, so it is counted just as the original is.
    EXPECT_EQ(deep->getNumChildrenRequiringUpdateTraversal(), 1u);
    EXPECT_FLOAT_EQ(deep->getBound().center().y(), 2.0f);
    // The parents are still the source and the shallow copy. The deep copy links only to its own
    // clone of the child.
    EXPECT_EQ(child->getNumParents(), 2u);
}

TEST(NodeParents, ParentalNodePathsListEveryRouteToARoot)
{
    ref_ptr<vrn::Group> root = new vrn::Group, left = new vrn::Group, right = new vrn::Group;
    ref_ptr<vrn::Node> leaf = new vrn::Node;
    root->addChild(left.get());
    root->addChild(right.get());
    left->addChild(leaf.get());
    right->addChild(leaf.get());

    vrn::NodePathList paths = leaf->getParentalNodePaths();
    ASSERT_EQ(paths.size(), 2u);
    // Paths run from the root down to the node itself, and their order follows the order in which
    // the parents were added.
    EXPECT_EQ(paths[0], (vrn::NodePath{root.get(), left.get(), leaf.get()}));
    EXPECT_EQ(paths[1], (vrn::NodePath{root.get(), right.get(), leaf.get()}));

    // Given a node to stop at, the climb through left ends there instead of at the root. The route
    // through right never meets left but is still listed, so there are two paths as before.
    paths = leaf->getParentalNodePaths(left.get());
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], (vrn::NodePath{left.get(), leaf.get()}));
}

} // namespace
