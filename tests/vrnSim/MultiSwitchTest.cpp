/*
 * Exercises a switch node that holds several sets of on/off values, one value per child, with one
 * set active at a time. A table of operations is run on fresh switches and the resulting sets are
 * compared whole, which pins how sets are created, grown and shifted as children come and go.
 * Further tests cover reads outside the sets, the children an active traversal reaches, and
 * copying. Sets may be shorter or longer than the child list, and much of the behaviour checked
 * here concerns that mismatch.
 */
#include <vrnSim/MultiSwitch.h>

#include "NotifyCapture.h"

#include <vrn/Node.h>
#include <vrn/NodeVisitor.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using vrnSim::MultiSwitch;
using Sets = MultiSwitch::SwitchSetList;

// A switch with named children "c0", "c1", ...
vrn::ref_ptr<MultiSwitch> makeSwitch(unsigned int numChildren)
{
    vrn::ref_ptr<MultiSwitch> ms = new MultiSwitch;
    for (unsigned int i = 0; i < numChildren; ++i)
    {
        vrn::ref_ptr<vrn::Node> child = new vrn::Node;
        child->setName("c" + std::to_string(i));
        ms->addChild(child.get());
    }
    return ms;
}

// Callers often pass named(...).get() straight into a call. The temporary pointer lives until that
// full expression ends, by which time an adding call has let the parent take its own reference.
vrn::ref_ptr<vrn::Node> named(const std::string& name)
{
    vrn::ref_ptr<vrn::Node> node = new vrn::Node;
    node->setName(name);
    return node;
}

// The names of the children a traversal in the given mode reaches, in order.
std::string visited(MultiSwitch& ms, vrn::NodeVisitor::TraversalMode mode)
{
    struct Recorder : vrn::NodeVisitor
    {
        explicit Recorder(TraversalMode m) : vrn::NodeVisitor(m) {}
        void apply(vrn::Node& node) override
        {
            // The switch itself is unnamed and so leaves no trace in the result. Each name is
            // followed by a space, including the last, which is why expected strings end in one.
            if (!node.getName().empty()) names += node.getName() + " ";
            // Without this the visit would stop at the switch; the traversal mode decides which
            // children it goes on to.
            traverse(node);
        }
        std::string names;
    } recorder(mode);
    ms.accept(recorder);
    return recorder.names;
}

std::string active(MultiSwitch& ms)
{
    return visited(ms, vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
}

// One row of the operation table: the switch starts with numChildren children and no sets, the
// operation runs, and then both the sets and the default for new children are compared.
struct OperationCase
{
    const char* name;
    unsigned int numChildren;
    std::function<void(MultiSwitch&)> operation;
    Sets expected;
    bool expectedDefault;
};

TEST(MultiSwitchTest, OperationsShapeTheSwitchSets)
{
    const bool T = true, F = false;
    // In these calls the set index comes before the child index. In the first row, setValue(2, 0,
    // false) has to create sets 0 and 1 too, filled with the default true, before it can clear the
    // first value of set 2.
    const OperationCase cases[] = {
        {"setValue creates the sets before it", 3, [](MultiSwitch& ms) { ms.setValue(2, 0, false); },
         Sets{{T, T, T}, {T, T, T}, {F, T, T}}, true},
        {"setValue past the end grows with the default", 2,
         [](MultiSwitch& ms)
         {
             // The set has two values and index 5 is written, so indices 2 to 4 are filled with
             // the default, true. Six values result.
             ms.setValueList(0, {F, F});
             ms.setValue(0, 5, true);
         },
         Sets{{F, F, T, T, T, T}}, true},
        {"setAllChildrenOff changes the default first", 2, [](MultiSwitch& ms) { ms.setAllChildrenOff(1); },
         Sets{{F, F}, {F, F}}, false},
        {"a child added after setAllChildrenOff is off", 2,
         [](MultiSwitch& ms)
         {
             // The default turns false before the sets are made, so set 0, created only to reach
             // set 1, is filled with false as well. The child added next gets false in both.
             ms.setAllChildrenOff(1);
             ms.addChild(named("c2").get());
         },
         Sets{{F, F, F}, {F, F, F}}, false},
        {"setAllChildrenOn", 2,
         [](MultiSwitch& ms)
         {
             ms.setAllChildrenOff(0);
             ms.setAllChildrenOn(0);
         },
         Sets{{T, T}}, true},
        {"setSingleChildOn", 3,
         [](MultiSwitch& ms)
         {
             // Starting with all three on shows that the others are switched off, not merely that
             // child 1 is switched on.
             ms.setAllChildrenOn(0);
             ms.setSingleChildOn(0, 1);
         },
         Sets{{F, T, F}}, true},
        {"setSingleChildOn past the end grows with the default", 1,
         [](MultiSwitch& ms) { ms.setSingleChildOn(0, 3); }, Sets{{F, T, T, T}}, true},
        {"addChild keeps values of a set already long enough", 2,
         [](MultiSwitch& ms)
         {
             // Four values for two children: the third child takes over the false already stored
             // at index 2, and nothing is appended.
             ms.setValueList(0, {T, T, F, T});
             ms.addChild(named("c2").get());
         },
         Sets{{T, T, F, T}}, true},
        {"addChild grows a short set to the child count", 3,
         [](MultiSwitch& ms)
         {
             ms.setValueList(0, {F});
             ms.addChild(named("c3").get());
         },
         Sets{{F, T, T, T}}, true},
        {"insertChild shifts every set", 2,
         [](MultiSwitch& ms)
         {
             ms.setValueList(0, {F, F});
             // Set 1 is shorter than the child list and is shifted all the same: {F} becomes {T,
             // F}, with no padding to the child count.
             ms.setValueList(1, {F});
             ms.insertChild(0, named("new").get());
         },
         Sets{{T, F, F}, {T, F}}, true},
        {"insertChild past a set's end appends", 3,
         [](MultiSwitch& ms)
         {
             ms.setValueList(0, {F});
             // Index 2 lies beyond the single stored value, so the new value lands at index 1
             // without filling the gap.
             ms.insertChild(2, named("new").get());
         },
         Sets{{F, T}}, true},
        {"removeChild drops the child's value", 3,
         [](MultiSwitch& ms)
         {
             ms.setValueList(0, {T, F, T});
             // This set has no value for child 1, so removing that child leaves it as it is.
             ms.setValueList(1, {F});
             ms.removeChild(ms.getChild(1));
         },
         Sets{{T, T}, {F}}, true},
        {"removeChild of a stranger changes nothing", 2,
         [](MultiSwitch& ms)
         {
             ms.setValueList(0, {F, T});
             EXPECT_FALSE(ms.removeChild(named("stranger").get()));
         },
         Sets{{F, T}}, true},
        {"the core's removeChildren leaves the sets", 3,
         [](MultiSwitch& ms)
         {
             ms.setValueList(0, {F, T, F});
             ms.removeChildren(0, 1);
             // The cast selects the Group version of removeChild(), which knows nothing of the
             // sets. One child is left, yet all three values remain.
             static_cast<vrn::Group&>(ms).removeChild(ms.getChild(0));
         },
         Sets{{F, T, F}}, true},
        {"setChildValue makes the set even for a stranger", 2,
         [](MultiSwitch& ms) { ms.setChildValue(named("stranger").get(), 1, false); }, Sets{{T, T}, {T, T}},
         true},
        {"setChildValue grows a set too short for the child", 3,
         [](MultiSwitch& ms)
         {
             // An empty set has to grow to three values before index 2 can be written; the two
             // before it get the default, true.
             ms.setValueList(0, {});
             ms.setChildValue(ms.getChild(2), 0, false);
         },
         Sets{{T, T, F}}, true},
        {"setSwitchSetList replaces everything", 1,
         [](MultiSwitch& ms) {
             ms.setSwitchSetList({{F, F, F}, {}});
         },
         Sets{{F, F, F}, {}}, true},
    };
    for (const OperationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<MultiSwitch> ms = makeSwitch(c.numChildren);
        // Each row works on its own new switch, so no state passes from one to the next.
        c.operation(*ms);
        EXPECT_EQ(ms->getSwitchSetList(), c.expected);
        EXPECT_EQ(ms->getNewChildDefaultValue(), c.expectedDefault);
    }
}

TEST(MultiSwitchTest, ReadsAnswerOffOutsideTheSets)
{
    vrn::ref_ptr<MultiSwitch> ms = makeSwitch(3);
    ms->setValueList(0, {true, true});
    EXPECT_TRUE(ms->getValue(0, 1));
    EXPECT_FALSE(ms->getValue(0, 2)); // past the set's end
    EXPECT_FALSE(ms->getValue(1, 0)); // no such set
    EXPECT_TRUE(ms->getChildValue(ms->getChild(0), 0));
    EXPECT_FALSE(ms->getChildValue(ms->getChild(2), 0)); // child past the set's end
    EXPECT_FALSE(ms->getChildValue(ms->getChild(0), 1));
    EXPECT_FALSE(ms->getChildValue(named("stranger").get(), 0));

    // The capture has to be in place before the call that warns. Asking for a missing list gives
    // an empty one plus a warning and, as the size check below shows, creates no set.
    vrnTest::NotifyCapture capture(vrn::WARN);
    EXPECT_TRUE(ms->getValueList(5).empty());
    EXPECT_TRUE(capture.contains("Warning: vrnSim::MultiSwitch::getValueList()"));
    EXPECT_EQ(ms->getSwitchSetList().size(), 1u);
}

TEST(MultiSwitchTest, ActiveTraversalFollowsTheActiveSet)
{
    vrn::ref_ptr<MultiSwitch> ms = makeSwitch(3);
    EXPECT_EQ(active(*ms), "") << "no switch set yet";
    EXPECT_EQ(visited(*ms, vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN), "c0 c1 c2 ");

    ms->setValueList(0, {true, false, true});
    ms->setValueList(1, {false, true}); // shorter than the child list: c2 has no value there
    EXPECT_EQ(active(*ms), "c0 c2 ");
    ms->setActiveSwitchSet(1);
    EXPECT_EQ(active(*ms), "c1 ");
    // An index without a set is accepted and stored as given. Active traversal then reaches no
    // child, while traversing all children ignores the sets altogether.
    ms->setActiveSwitchSet(7);
    EXPECT_EQ(ms->getActiveSwitchSet(), 7u);
    EXPECT_EQ(active(*ms), "");
    EXPECT_EQ(visited(*ms, vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN), "c0 c1 c2 ");
}

TEST(MultiSwitchTest, CopyTakesTheSetsByValue)
{
    vrn::ref_ptr<MultiSwitch> ms = makeSwitch(2);
    ms->setAllChildrenOff(0);
    // Set 1 does not exist yet and is created with the default, now false, giving {F, T}. That is
    // why only c1 is active in the copy.
    ms->setSingleChildOn(1, 1);
    ms->setActiveSwitchSet(1);

    vrn::ref_ptr<MultiSwitch> copy = static_cast<MultiSwitch*>(ms->clone(vrn::CopyOp()));
    EXPECT_STREQ(copy->className(), "MultiSwitch");
    EXPECT_STREQ(copy->libraryName(), "vrnSim");
    EXPECT_EQ(copy->getSwitchSetList(), ms->getSwitchSetList());
    EXPECT_EQ(copy->getActiveSwitchSet(), 1u);
    EXPECT_FALSE(copy->getNewChildDefaultValue());
    EXPECT_EQ(active(*copy), "c1 ");

    // The original's set 1 becomes {T, T}; the copy must still read false at child 0, which would
    // fail if the two shared their sets.
    ms->setValue(1, 0, true);
    EXPECT_FALSE(copy->getValue(1, 0));
}

} // namespace
