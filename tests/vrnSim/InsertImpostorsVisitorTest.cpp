/*
 * Builds small scene graphs by hand, walks them with an InsertImpostorsVisitor and checks how the
 * graph is rewired. The work has two phases: accept() records candidate groups and levels of
 * detail, and insertImpostors() then changes the parents of what was recorded, so the checks on
 * the graph come after the second call. The tests hold their nodes in ref_ptrs, which lets them
 * look up a node's new parents once impostors have been put in between.
 */
#include <vrnSim/InsertImpostorsVisitor.h>

#include <vrnSim/Impostor.h>

#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/MatrixTransform.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using vrnSim::Impostor;
using vrnSim::InsertImpostorsVisitor;

namespace
{

/// A node with a bound: a geode holding a drawable whose box is reserved around centre.
vrn::ref_ptr<vrn::Geode> makeLeaf(const vrn::Vec3f& centre = vrn::Vec3f(0, 0, 0), float half = 1.0f)
{
    // The geometry has no vertices, so its extent comes from the initial bound alone. Without it
    // the groups above would have an empty bound and would get no impostor.
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setInitialBound(
        vrn::BoundingBox(centre - vrn::Vec3f(half, half, half), centre + vrn::Vec3f(half, half, half)));
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// Gives null for a node with no parent, with several parents, or with one parent that is not an
// Impostor. A non-null result therefore also proves that no other parent still holds the node
// directly.
Impostor* parentImpostor(const vrn::Node& node)
{
    return node.getNumParents() == 1 ? dynamic_cast<Impostor*>(node.getParents()[0]) : nullptr;
}

} // namespace

TEST(InsertImpostorsVisitor, NamesCarryTheirQuotes)
{
    InsertImpostorsVisitor iiv;
    EXPECT_STREQ(iiv.className(), "\"InsertImpostorsVisitor\"");
    // The 22 letters of the name plus the two quote characters make 24.
    EXPECT_EQ(std::strlen(iiv.className()), 24u);
    EXPECT_STREQ(iiv.libraryName(), "\"vrnSim\"");
    // The later tests lean on these defaults: the chain test expects thresholds of 30 radii, and
    // the shared-group test sets neither value.
    EXPECT_EQ(iiv.getImpostorThresholdRatio(), 30.0f);
    EXPECT_EQ(iiv.getMaximumNumberOfNestedImpostors(), 3u);
}

TEST(InsertImpostorsVisitor, WrapsGroupsDownToTheNestingLimit)
{
    struct Case
    {
        unsigned int maximum;
        std::vector<bool> wrapped; // a, b, c, d of the chain holder → a → b → c → d → leaf
    };
    // The outermost group is wrapped even with a maximum of 0, so 0 and 1 give the same result.
    // With 3, the groups a, b and c are wrapped and d is left alone.
    const Case cases[] = {
        {0, {true, false, false, false}},
        {1, {true, false, false, false}},
        {3, {true, true, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("maximum " + std::to_string(c.maximum));
        vrn::ref_ptr<vrn::Group> holder = new vrn::Group;
        std::vector<vrn::ref_ptr<vrn::Group>> chain;
        vrn::Group* parent = holder.get();
        for (int i = 0; i < 4; ++i)
        {
            // A transform is recorded as a group too.
            vrn::ref_ptr<vrn::Group> g = i == 1 ? new vrn::MatrixTransform : new vrn::Group;
            parent->addChild(g.get());
            chain.push_back(g);
            parent = g.get();
        }
        parent->addChild(makeLeaf().get());

        InsertImpostorsVisitor iiv;
        iiv.setMaximumNumberOfNestedImpostors(c.maximum);
        // The walk starts at a, not at the holder, so the holder is never recorded. It is there to
        // give a a parent in which the impostor can take its place.
        chain[0]->accept(iiv);
        iiv.insertImpostors();

        for (size_t i = 0; i < chain.size(); ++i)
        {
            Impostor* impostor = parentImpostor(*chain[i]);
            EXPECT_EQ(impostor != nullptr, c.wrapped[i]) << "group " << i;
            if (!impostor) continue;
            // The impostor took the group's place, and shows it from 0 to 1e7.
            EXPECT_EQ(impostor->getNumChildren(), 1u);
            EXPECT_EQ(impostor->getMinRange(0), 0.0f);
            EXPECT_EQ(impostor->getMaxRange(0), 1e7f);
            EXPECT_FLOAT_EQ(impostor->getImpostorThreshold(), 30.0f * impostor->getBound().radius());
            ASSERT_EQ(impostor->getNumParents(), 1u);
            // Each impostor sits between two neighbours of the chain: the one above b hangs under
            // a, and the one above a hangs under the holder.
            EXPECT_EQ(impostor->getParents()[0], i == 0 ? holder.get() : chain[i - 1].get());
        }
    }
}

TEST(InsertImpostorsVisitor, ReplacesLevelsOfDetailWithTheirRangesAndCentre)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<vrn::Group> other = new vrn::Group;
    vrn::ref_ptr<vrn::LOD> lod = new vrn::LOD;
    // Both boxes are centred on (5, 0, 0), away from the centre (1, 2, 3) set below, so a centre
    // computed from the bound could not pass for the copied one.
    vrn::ref_ptr<vrn::Geode> a = makeLeaf(vrn::Vec3f(5, 0, 0));
    vrn::ref_ptr<vrn::Geode> b = makeLeaf(vrn::Vec3f(5, 0, 0), 2.0f);
    lod->addChild(a.get(), 0.0f, 100.0f);
    lod->addChild(b.get(), 100.0f, 1000.0f);
    lod->setCenter(vrn::Vec3f(1, 2, 3));
    // Reached along two paths: recorded twice, handled once.
    root->addChild(lod.get());
    root->addChild(other.get());
    other->addChild(lod.get());

    InsertImpostorsVisitor iiv;
    iiv.setImpostorThresholdRatio(10.0f);
    root->accept(iiv);
    // Kept for comparing addresses only. It must not be dereferenced after insertImpostors(),
    // which may release the last reference to the node.
    vrn::LOD* recorded = lod.get();
    lod = nullptr; // the graph alone holds it now
    iiv.insertImpostors();

    Impostor* impostor = dynamic_cast<Impostor*>(root->getChild(0));
    ASSERT_NE(impostor, nullptr);
    EXPECT_EQ(other->getChild(0), impostor) << "every parent gets the same impostor";
    EXPECT_NE(root->getChild(0), recorded);
    ASSERT_EQ(impostor->getNumChildren(), 2u);
    EXPECT_EQ(impostor->getChild(0), a.get());
    EXPECT_EQ(impostor->getChild(1), b.get());
    EXPECT_EQ(impostor->getMinRange(0), 0.0f);
    EXPECT_EQ(impostor->getMaxRange(0), 100.0f);
    EXPECT_EQ(impostor->getMinRange(1), 100.0f);
    EXPECT_EQ(impostor->getMaxRange(1), 1000.0f);
    EXPECT_EQ(impostor->getCenterMode(), vrn::LOD::USER_DEFINED_CENTER);
    EXPECT_EQ(impostor->getCenter(), vrn::Vec3f(1, 2, 3));
    EXPECT_FLOAT_EQ(impostor->getImpostorThreshold(), 10.0f * impostor->getBound().radius());
    // A child lists each of its parents, so a would count two here if the old level of detail
    // still held it beside the impostor.
    EXPECT_EQ(a->getNumParents(), 1u) << "the replaced level of detail has left the graph";
}

TEST(InsertImpostorsVisitor, SharedGroupsEmptyGroupsAndExistingImpostors)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<vrn::Group> left = new vrn::Group;
    vrn::ref_ptr<vrn::Group> right = new vrn::Group;
    vrn::ref_ptr<vrn::Group> shared = new vrn::Group;
    vrn::ref_ptr<vrn::Group> empty = new vrn::Group;
    vrn::ref_ptr<Impostor> existing = new Impostor;
    vrn::ref_ptr<vrn::Group> inside = new vrn::Group;
    root->addChild(left.get());
    root->addChild(right.get());
    root->addChild(empty.get());
    root->addChild(existing.get());
    // The visitor reaches the shared group once through left and once through right, which gives
    // it two records. Root, left and shared are three nested groups, just within the default limit
    // of 3.
    left->addChild(shared.get());
    right->addChild(shared.get());
    shared->addChild(makeLeaf().get());
    existing->addChild(inside.get(), 0.0f, 50.0f);
    inside->addChild(makeLeaf().get());

    InsertImpostorsVisitor iiv;
    root->accept(iiv);
    iiv.insertImpostors();

    // The shared group's first record puts one impostor in both parents; the second finds that
    // impostor as its only parent and puts another between.
    Impostor* inner = parentImpostor(*shared);
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->getNumParents(), 1u);
    Impostor* outer = dynamic_cast<Impostor*>(inner->getParents()[0]);
    ASSERT_NE(outer, nullptr);
    // The first getChild(0) leads from the impostor back to left, the second to what left now
    // holds. The finished path is root, impostor, left, outer, inner, shared, and likewise through
    // right.
    EXPECT_EQ(parentImpostor(*left)->getChild(0)->asGroup()->getChild(0), outer);
    EXPECT_EQ(parentImpostor(*right)->getChild(0)->asGroup()->getChild(0), outer);

    EXPECT_EQ(empty->getParents()[0], root.get()) << "an empty bound gets no impostor";

    // The existing impostor stays; its child is wrapped.
    EXPECT_EQ(root->getChild(3), existing.get());
    // The existing impostor was already the parent of this group, so a non-null result alone would
    // not show an insertion. The comparison on the next line does.
    EXPECT_NE(parentImpostor(*inside), nullptr);
    EXPECT_NE(parentImpostor(*inside), existing.get());

    iiv.reset();
    const vrn::Node* before = root->getChild(0);
    iiv.insertImpostors();
    EXPECT_EQ(root->getChild(0), before) << "nothing is recorded after reset()";
}
