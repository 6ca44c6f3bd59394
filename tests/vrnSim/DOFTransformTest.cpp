#include <vrnSim/DOFTransform.h>

#include <vrnUtil/UpdateVisitor.h>

#include <vrn/FrameStamp.h>
#include <vrn/Group.h>
#include <vrn/Math.h>
#include <vrn/Matrixd.h>
#include <vrn/NodeVisitor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

using vrnSim::DOFTransform;

void expectMatrixNear(const vrn::Matrixd& actual, const vrn::Matrixd& expected, double tolerance = 1e-9)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "entry (" << r << ", " << c << ")";
}

void expectVecNear(const vrn::Vec3f& actual, const vrn::Vec3f& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

// An articulated part away from the origin, turned and scaled unevenly, so that a wrong order of
// rotations, a missing put matrix or a swapped angle all show in the matrix.
vrn::ref_ptr<DOFTransform> makePosedPart(int order)
{
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    dof->setHPRMultOrder(static_cast<DOFTransform::MultOrder>(order));
    dof->setCurrentHPR(vrn::Vec3f(0.3f, -0.7f, 1.1f));
    dof->setCurrentTranslate(vrn::Vec3f(1.0f, 2.0f, 3.0f));
    dof->setCurrentScale(vrn::Vec3f(2.0f, 0.5f, 3.0f));
    vrn::Matrixd put =
        vrn::Matrixd::rotate(0.4, vrn::Vec3d(1.0, 1.0, 0.0)) * vrn::Matrixd::translate(5.0, -4.0, 2.0);
    dof->setPutMatrix(put);
    dof->setInversePutMatrix(vrn::Matrixd::inverse(put));
    return dof;
}

struct OrderCase
{
    int order;
    const char* sequence; // the order the node multiplies the rotations in (pre-multiplying)
};

class DOFTransformOrderTest : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(DOFTransformOrderTest, ComposesRotationsInItsOrderAndInvertsExactly)
{
    const OrderCase& param = GetParam();
    vrn::ref_ptr<DOFTransform> dof = makePosedPart(param.order);

    // Pre-multiplying X1, X2, X3 onto the translation gives X3 × X2 × X1 × T: the last letter acts
    // first on a point.
    const vrn::Vec3f& hpr = dof->getCurrentHPR();
    vrn::Matrixd q = vrn::Matrixd::translate(dof->getCurrentTranslate());
    for (const char* c = param.sequence; *c; ++c)
    {
        if (*c == 'H') q.preMult(vrn::Matrixd::rotate(hpr.x(), vrn::Vec3d(0, 0, 1)));
        if (*c == 'P') q.preMult(vrn::Matrixd::rotate(hpr.y(), vrn::Vec3d(1, 0, 0)));
        if (*c == 'R') q.preMult(vrn::Matrixd::rotate(hpr.z(), vrn::Vec3d(0, 1, 0)));
    }
    q.preMult(vrn::Matrixd::scale(dof->getCurrentScale()));
    vrn::Matrixd expected = dof->getPutMatrix() * q * dof->getInversePutMatrix();

    // Absolute frame: whatever the matrix held before is replaced.
    vrn::Matrixd l2w = vrn::Matrixd::translate(100.0, 0.0, 0.0);
    vrn::Matrixd w2l = vrn::Matrixd::translate(0.0, 100.0, 0.0);
    EXPECT_TRUE(dof->computeLocalToWorldMatrix(l2w, nullptr));
    EXPECT_TRUE(dof->computeWorldToLocalMatrix(w2l, nullptr));
    expectMatrixNear(l2w, expected);
    expectMatrixNear(l2w * w2l, vrn::Matrixd::identity());
    expectMatrixNear(w2l * l2w, vrn::Matrixd::identity());
}

// Orders outside the enumeration (as a file may hold) must compose as RPH.
INSTANTIATE_TEST_SUITE_P(
    AllOrders, DOFTransformOrderTest,
    ::testing::Values(OrderCase{DOFTransform::PRH, "PRH"}, OrderCase{DOFTransform::PHR, "PHR"},
                      OrderCase{DOFTransform::HPR, "HPR"}, OrderCase{DOFTransform::HRP, "HRP"},
                      OrderCase{DOFTransform::RPH, "RPH"}, OrderCase{DOFTransform::RHP, "RHP"},
                      OrderCase{7, "RPH"}, OrderCase{1000, "RPH"}),
    [](const ::testing::TestParamInfo<OrderCase>& info)
    { return std::string("Order") + std::to_string(info.param.order); });

TEST(DOFTransformMatrixTest, QuarterHeadingTurnsXOntoYAndNestsInRelativeFrame)
{
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->setCurrentScale(vrn::Vec3f(1.0f, 1.0f, 1.0f));
    dof->setCurrentHPR(vrn::Vec3f(static_cast<float>(vrn::PI_2), 0.0f, 0.0f));

    dof->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    vrn::Matrixd absolute;
    dof->computeLocalToWorldMatrix(absolute, nullptr);
    expectVecNear(vrn::Vec3f(1.0f, 0.0f, 0.0f) * absolute, vrn::Vec3f(0.0f, 1.0f, 0.0f));

    // Relative: the part's frame sits inside its parent's, so the parent's move comes after the turn.
    dof->setReferenceFrame(vrn::Transform::RELATIVE_RF);
    vrn::Matrixd l2w = vrn::Matrixd::translate(10.0, 0.0, 0.0);
    dof->computeLocalToWorldMatrix(l2w, nullptr);
    expectVecNear(vrn::Vec3f(1.0f, 0.0f, 0.0f) * l2w, vrn::Vec3f(10.0f, 1.0f, 0.0f));

    vrn::Matrixd w2l = vrn::Matrixd::translate(-10.0, 0.0, 0.0);
    dof->computeWorldToLocalMatrix(w2l, nullptr);
    expectVecNear(vrn::Vec3f(10.0f, 1.0f, 0.0f) * w2l, vrn::Vec3f(1.0f, 0.0f, 0.0f));
}

TEST(DOFTransformMatrixTest, DefaultScaleCollapsesChildrenAndHasNoInverse)
{
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->setCurrentTranslate(vrn::Vec3f(1.0f, 2.0f, 3.0f));
    vrn::Matrixd l2w;
    dof->computeLocalToWorldMatrix(l2w, nullptr);
    expectVecNear(vrn::Vec3f(7.0f, -8.0f, 9.0f) * l2w, vrn::Vec3f(1.0f, 2.0f, 3.0f));

    vrn::Matrixd w2l;
    dof->computeWorldToLocalMatrix(w2l, nullptr);
    // 1/0 is infinite, and the zeros it meets in the products make the rest NaN: nothing usable.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(std::isfinite(w2l(i, i))) << "diagonal " << i;
}

enum Vector
{
    TRANSLATE,
    HPR,
    SCALE
};

struct LimitCase
{
    const char* name;
    Vector vector;
    unsigned long flags;
    vrn::Vec3f min, max, current, request, expected;
};

void setLimits(DOFTransform& dof, const LimitCase& c)
{
    dof.setLimitationFlags(c.flags);
    switch (c.vector)
    {
    case TRANSLATE:
        dof.setMinTranslate(c.min), dof.setMaxTranslate(c.max), dof.setCurrentTranslate(c.current);
        break;
    case HPR:
        dof.setMinHPR(c.min), dof.setMaxHPR(c.max), dof.setCurrentHPR(c.current);
        break;
    case SCALE:
        dof.setMinScale(c.min), dof.setMaxScale(c.max), dof.setCurrentScale(c.current);
        break;
    }
}

const vrn::Vec3f& update(DOFTransform& dof, Vector vector, const vrn::Vec3f& request)
{
    switch (vector)
    {
    case TRANSLATE:
        dof.updateCurrentTranslate(request);
        return dof.getCurrentTranslate();
    case HPR:
        dof.updateCurrentHPR(request);
        return dof.getCurrentHPR();
    case SCALE:
    default:
        dof.updateCurrentScale(request);
        return dof.getCurrentScale();
    }
}

TEST(DOFTransformLimitTest, UpdatesGoThroughTheLimitsOfLimitedComponentsOnly)
{
    using V = vrn::Vec3f;
    const LimitCase cases[] = {
        {"unlimited passes through", TRANSLATE, 0, V(0, 0, 0), V(10, 10, 10), V(3, 3, 3), V(-5, 20, 4),
         V(-5, 20, 4)},
        {"below min gives min", TRANSLATE, DOFTransform::LIMIT_TRANSLATION_X, V(0, 0, 0), V(10, 10, 10),
         V(3, 3, 3), V(-5, -5, -5), V(0, -5, -5)},
        {"above max gives max", TRANSLATE, DOFTransform::LIMIT_TRANSLATION_Z, V(0, 0, 0), V(10, 10, 10),
         V(3, 3, 3), V(12, 12, 12), V(12, 12, 10)},
        {"inside stays", TRANSLATE, DOFTransform::LIMIT_TRANSLATION_Y, V(0, 0, 0), V(10, 10, 10), V(3, 3, 3),
         V(4, 6, 8), V(4, 6, 8)},
        // The HPR bits run pitch, roll, heading while the vector holds heading, pitch, roll.
        {"heading bit limits x", HPR, DOFTransform::LIMIT_HEADING, V(-1, -1, -1), V(1, 1, 1), V(0, 0, 0),
         V(2, 2, 2), V(1, 2, 2)},
        {"pitch bit limits y", HPR, DOFTransform::LIMIT_PITCH, V(-1, -1, -1), V(1, 1, 1), V(0, 0, 0),
         V(2, 2, 2), V(2, 1, 2)},
        {"roll bit limits z", HPR, DOFTransform::LIMIT_ROLL, V(-1, -1, -1), V(1, 1, 1), V(0, 0, 0),
         V(2, 2, 2), V(2, 2, 1)},
        {"zero-width range pins", HPR, DOFTransform::LIMIT_HEADING, V(4, 0, 0), V(4, 0, 0), V(7, 0, 0),
         V(1, 0, 0), V(7, 0, 0)},
        {"scale y bit limits y", SCALE, DOFTransform::LIMIT_SCALE_Y, V(1, 1, 1), V(2, 2, 2), V(1, 1, 1),
         V(5, 5, 5), V(5, 2, 5)},
    };
    for (const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
        setLimits(*dof, c);
        expectVecNear(update(*dof, c.vector, c.request), c.expected);
    }
}

TEST(DOFTransformLimitTest, SettersIgnoreTheLimits)
{
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->setLimitationFlags(DOFTransform::LIMIT_TRANSLATION_X);
    dof->setMaxTranslate(vrn::Vec3f(10.0f, 0.0f, 0.0f));
    dof->setCurrentTranslate(vrn::Vec3f(50.0f, 0.0f, 0.0f));
    EXPECT_EQ(dof->getCurrentTranslate(), vrn::Vec3f(50.0f, 0.0f, 0.0f));
}

// Runs update traversals over a scene the way a viewer's update stage does. The update visitor
// only descends where the counts say something needs it, so this also checks the node's count.
class UpdateRun
{
public:
    // Any other visitor is used as given (one that visits every node, say).
    explicit UpdateRun(vrn::Node* root, vrn::NodeVisitor* visitor = new vrnUtil::UpdateVisitor)
        : _root(root), _stamp(new vrn::FrameStamp), _visitor(visitor)
    {
        _visitor->setFrameStamp(_stamp.get());
    }
    void frame(unsigned int traversalNumber, double simulationTime)
    {
        _stamp->setFrameNumber(traversalNumber);
        _stamp->setSimulationTime(simulationTime);
        _visitor->setTraversalNumber(traversalNumber);
        _root->accept(*_visitor);
    }

private:
    vrn::ref_ptr<vrn::Node> _root;
    vrn::ref_ptr<vrn::FrameStamp> _stamp;
    vrn::ref_ptr<vrn::NodeVisitor> _visitor;
};

TEST(DOFTransformAnimationTest, SweepsBetweenLimitsOncePerTraversal)
{
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->setLimitationFlags(DOFTransform::LIMIT_TRANSLATION_X);
    dof->setMaxTranslate(vrn::Vec3f(10.0f, 0.0f, 0.0f));
    dof->setIncrementTranslate(vrn::Vec3f(2.0f, 1.0f, 0.0f)); // y is unlimited
    dof->setCurrentTranslate(vrn::Vec3f(9.0f, 0.0f, 0.0f));
    dof->setAnimationOn(true);

    // Reached along two paths: a traversal still animates it once.
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<vrn::Group> left = new vrn::Group;
    vrn::ref_ptr<vrn::Group> right = new vrn::Group;
    root->addChild(left.get());
    root->addChild(right.get());
    left->addChild(dof.get());
    right->addChild(dof.get());

    UpdateRun run(root.get());
    // x: up to the limit, bounce, down to 0 (reached exactly, so one more step is needed to turn),
    // up again. y runs on with the clock.
    const struct
    {
        unsigned int traversal;
        double time;
        float x, y;
    } frames[] = {
        {1, 1.0, 10.0f, 1.0f}, {2, 2.0, 8.0f, 2.0f},    {2, 3.0, 8.0f, 2.0f}, // same number: no step
        {3, 3.0, 6.0f, 3.0f},  {4, 5.0, 2.0f, 5.0f},    {5, 6.0, 0.0f, 6.0f},   {6, 7.0, 0.0f, 7.0f},
        {7, 8.0, 2.0f, 8.0f},  {8, 20.0, 10.0f, 20.0f}, {9, 21.0, 8.0f, 21.0f},
    };
    for (const auto& f : frames)
    {
        SCOPED_TRACE(testing::Message() << "traversal " << f.traversal << " at " << f.time);
        run.frame(f.traversal, f.time);
        expectVecNear(dof->getCurrentTranslate(), vrn::Vec3f(f.x, f.y, 0.0f));
    }
}

TEST(DOFTransformAnimationTest, ClockFollowsTimeWhileOffAndNeedsAnUpdateVisitorWithStamp)
{
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->setIncrementHPR(vrn::Vec3f(1.0f, 0.0f, 0.0f));
    // The clock only follows while the node is reached: a visitor that skips subgraphs needing no
    // update would not come here while animation is off.
    UpdateRun run(dof.get(), new vrn::NodeVisitor(vrn::NodeVisitor::UPDATE_VISITOR,
                                                  vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN));

    run.frame(1, 5.0); // off: nothing moves, but the clock advances
    EXPECT_EQ(dof->getCurrentHPR().x(), 0.0f);
    dof->setAnimationOn(true);
    run.frame(2, 6.0);
    EXPECT_FLOAT_EQ(dof->getCurrentHPR().x(), 1.0f);

    vrn::NodeVisitor cull(vrn::NodeVisitor::CULL_VISITOR, vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    cull.setTraversalNumber(3);
    cull.setFrameStamp(new vrn::FrameStamp);
    dof->accept(cull);
    vrn::NodeVisitor unstamped(vrn::NodeVisitor::UPDATE_VISITOR, vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    unstamped.setTraversalNumber(4);
    dof->accept(unstamped);
    EXPECT_FLOAT_EQ(dof->getCurrentHPR().x(), 1.0f);
}

// Each component must bounce on a direction bit of its own: one shared with another component
// would turn that one around too, and a limit bit read for the wrong component would clamp the
// wrong one.
TEST(DOFTransformAnimationTest, EveryComponentTurnsOnItsOwnBits)
{
    const struct
    {
        unsigned long flag;
        Vector vector;
        int axis;
    } limited[] = {
        {DOFTransform::LIMIT_TRANSLATION_X, TRANSLATE, 0},
        {DOFTransform::LIMIT_TRANSLATION_Y, TRANSLATE, 1},
        {DOFTransform::LIMIT_TRANSLATION_Z, TRANSLATE, 2},
        {DOFTransform::LIMIT_HEADING, HPR, 0},
        {DOFTransform::LIMIT_PITCH, HPR, 1},
        {DOFTransform::LIMIT_ROLL, HPR, 2},
        {DOFTransform::LIMIT_SCALE_X, SCALE, 0},
        {DOFTransform::LIMIT_SCALE_Y, SCALE, 1},
        {DOFTransform::LIMIT_SCALE_Z, SCALE, 2},
    };
    const vrn::Vec3f half(0.5f, 0.5f, 0.5f), zero, one(1.0f, 1.0f, 1.0f);
    for (const auto& l : limited)
    {
        SCOPED_TRACE(testing::Message() << std::hex << l.flag);
        vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
        dof->setLimitationFlags(l.flag);
        dof->setMinTranslate(zero), dof->setMaxTranslate(one), dof->setIncrementTranslate(one);
        dof->setMinHPR(zero), dof->setMaxHPR(one), dof->setIncrementHPR(one);
        dof->setMinScale(zero), dof->setMaxScale(one), dof->setIncrementScale(one);
        dof->setCurrentTranslate(half), dof->setCurrentHPR(half), dof->setCurrentScale(half);
        dof->setAnimationOn(true);
        dof->animate(1.0f); // the limited one reaches its maximum and turns down
        dof->animate(1.0f);

        const vrn::Vec3f* currents[] = {&dof->getCurrentTranslate(), &dof->getCurrentHPR(),
                                        &dof->getCurrentScale()};
        for (int v = 0; v < 3; ++v)
            for (int axis = 0; axis < 3; ++axis)
            {
                bool isLimited = v == l.vector && axis == l.axis;
                EXPECT_FLOAT_EQ((*currents[v])[axis], isLimited ? 0.0f : 2.5f)
                    << "vector " << v << " axis " << axis;
            }
    }
}

TEST(DOFTransformAnimationTest, AnimationCountsTowardsTheUpdateTraversal)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    root->addChild(dof.get());

    dof->setAnimationOn(true);
    dof->setAnimationOn(true);
    EXPECT_EQ(dof->getNumChildrenRequiringUpdateTraversal(), 1u);
    EXPECT_EQ(root->getNumChildrenRequiringUpdateTraversal(), 1u);

    // A copy that animates needs the update traversal on its own account.
    vrn::ref_ptr<DOFTransform> copy = static_cast<DOFTransform*>(dof->clone(vrn::CopyOp()));
    EXPECT_TRUE(copy->getAnimationOn());
    EXPECT_EQ(copy->getNumChildrenRequiringUpdateTraversal(), 1u);

    dof->setAnimationOn(false);
    EXPECT_EQ(dof->getNumChildrenRequiringUpdateTraversal(), 0u);
    EXPECT_EQ(root->getNumChildrenRequiringUpdateTraversal(), 0u);
}

TEST(DOFTransformObjectTest, CopyKeepsPoseLimitsAndClock)
{
    vrn::ref_ptr<DOFTransform> dof = makePosedPart(DOFTransform::HRP);
    dof->setLimitationFlags(DOFTransform::LIMIT_SCALE_Z);
    dof->setMaxHPR(vrn::Vec3f(1.0f, 2.0f, 3.0f));
    dof->addChild(new vrn::Node);
    dof->setAnimationOn(true);
    UpdateRun(dof.get()).frame(4, 2.0);

    vrn::ref_ptr<DOFTransform> copy = static_cast<DOFTransform*>(dof->clone(vrn::CopyOp()));
    EXPECT_STREQ(copy->className(), "DOFTransform");
    EXPECT_STREQ(copy->libraryName(), "vrnSim");
    EXPECT_TRUE(dof->isSameKindAs(copy.get()));
    EXPECT_EQ(copy->getNumChildren(), 1u);
    EXPECT_EQ(copy->getHPRMultOrder(), DOFTransform::HRP);
    EXPECT_EQ(copy->getLimitationFlags(), DOFTransform::LIMIT_SCALE_Z);
    EXPECT_EQ(copy->getMaxHPR(), vrn::Vec3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(copy->getReferenceFrame(), vrn::Transform::ABSOLUTE_RF);
    vrn::Matrixd a, b;
    dof->computeLocalToWorldMatrix(a, nullptr);
    copy->computeLocalToWorldMatrix(b, nullptr);
    expectMatrixNear(b, a);

    // The copy has seen traversal 4 already, and steps from time 2 on.
    vrn::Vec3f before = copy->getCurrentHPR();
    copy->setIncrementHPR(vrn::Vec3f(1.0f, 0.0f, 0.0f));
    UpdateRun run(copy.get());
    run.frame(4, 10.0);
    EXPECT_EQ(copy->getCurrentHPR(), before);
    run.frame(5, 3.0);
    EXPECT_FLOAT_EQ(copy->getCurrentHPR().x(), before.x() + 1.0f);
}

TEST(DOFTransformObjectTest, VisitorsSeeATransform)
{
    struct Seen : vrn::NodeVisitor
    {
        Seen() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(vrn::Transform& t) override
        {
            ++transforms;
            traverse(t);
        }
        void apply(vrn::Node& n) override
        {
            ++nodes;
            traverse(n);
        }
        int transforms = 0, nodes = 0;
    } seen;
    vrn::ref_ptr<DOFTransform> dof = new DOFTransform;
    dof->addChild(new vrn::Node);
    dof->accept(seen);
    EXPECT_EQ(seen.transforms, 1);
    EXPECT_EQ(seen.nodes, 1);
}

} // namespace
