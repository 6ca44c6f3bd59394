/*
 * Culls a group holding a single counting probe and checks whether the probe was reached. The
 * group should pass a cull on to its children only when the eye is inside its volume, which it
 * tests with a segment from the eye along the view direction; other traversals get through
 * regardless. The tests vary the eye, the volume's mask and the segment's length, and check which
 * settings a copy keeps.
 */
#include <vrnSim/VisibilityGroup.h>

#include "VisibilityVolume.h"

#include <vrnUtil/CullVisitor.h>

#include <vrn/Matrixd.h>
#include <vrn/RefMatrix.h>
#include <vrn/Viewport.h>

#include <gtest/gtest.h>

namespace
{

using vrnSim::VisibilityGroup;

// Counts the visits of each visitor type; its bound is whatever the test needs, and it never lets
// the cull drop it by that bound, so only the group decides whether it is reached.
class Probe : public vrn::Node
{
public:
    // The radius becomes the bound of the group above, and the group's default segment length
    // follows from that bound.
    explicit Probe(float radius = 50.0f) : _radius(radius) { setCullingActive(false); }
    // The visitor type is used directly as an index, so a visitor with a type of 6 or more must
    // not reach a probe.
    void accept(vrn::NodeVisitor& nv) override { ++visits[nv.getVisitorType()]; }
    vrn::BoundingSphere computeBound() const override { return vrn::BoundingSphere(vrn::Vec3f(), _radius); }
    int visits[6] = {};

private:
    float _radius;
};

// The second member is a direction and not a point, and the tests give it unit length.
struct View
{
    vrn::Vec3f eye;
    vrn::Vec3f look;
};

// One cull of the scene from eye along look, as a viewer runs it.
void cull(vrn::Node& scene, const View& view)
{
    vrn::ref_ptr<vrnUtil::CullVisitor> cv = new vrnUtil::CullVisitor;
    cv->reset();
    vrn::ref_ptr<vrn::Viewport> viewport = new vrn::Viewport(0, 0, 64, 64);
    cv->pushViewport(viewport.get());
    cv->pushProjectionMatrix(new vrn::RefMatrix(vrn::Matrixd::perspective(60.0, 1.0, 0.1, 1000.0)));
    // An up vector parallel to the view would leave lookAt without a sideways axis. Looking
    // straight down has z = -1, so y serves as up there.
    vrn::Vec3f up = std::abs(view.look.z()) > 0.9f ? vrn::Vec3f(0, 1, 0) : vrn::Vec3f(0, 0, 1);
    cv->pushModelViewMatrix(new vrn::RefMatrix(vrn::Matrixd::lookAt(view.eye, view.eye + view.look, up)),
                            vrn::Transform::ABSOLUTE_RF);
    scene.accept(*cv);
    // Popped in the reverse order of the pushes, after the whole scene has been visited.
    cv->popModelViewMatrix();
    cv->popProjectionMatrix();
    cv->popViewport();
}

// One row of the table below: where the eye is, how the group and its volume are set up, and
// whether the child should be reached.
struct VolumeCase
{
    const char* name;
    View view;
    bool withVolume;
    unsigned int volumeMask;
    float childRadius;   // the group's bound, which sets the default segment length
    float segmentLength; // 0: twice the bound radius
    bool drawn;
};

TEST(VisibilityGroupTest, CullDrawsChildrenOnlyFromInsideTheVolume)
{
    // The volume: a box of half size 5 about the origin.
    const vrn::Vec3f px(1, 0, 0), nx(-1, 0, 0);
    // From x = -20 both walls, at -5 and 5, are within the default reach of 2 x 50 = 100, yet the
    // child must stay hidden, so merely hitting the volume is not enough. A bound of 2 reaches
    // only 4 and misses the wall at 5, while an explicit 6 gets there.
    const VolumeCase cases[] = {
        {"inside, reaching the far wall", {{0, 0, 0}, px}, true, ~0u, 50.0f, 0.0f, true},
        {"inside, looking down", {{1, 2, 3}, {0, 0, -1}}, true, ~0u, 50.0f, 0.0f, true},
        {"outside, facing the near wall", {{-20, 0, 0}, px}, true, ~0u, 50.0f, 0.0f, false},
        {"outside, looking away", {{-20, 0, 0}, nx}, true, ~0u, 50.0f, 0.0f, false},
        {"no volume", {{0, 0, 0}, px}, false, ~0u, 50.0f, 0.0f, false},
        {"volume masked out", {{0, 0, 0}, px}, true, 0x4u, 50.0f, 0.0f, false},
        {"default length too short for the wall", {{0, 0, 0}, px}, true, ~0u, 2.0f, 0.0f, false},
        {"explicit length reaches the wall", {{0, 0, 0}, px}, true, ~0u, 2.0f, 6.0f, true},
    };
    for (const VolumeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<VisibilityGroup> group = new VisibilityGroup;
        vrn::ref_ptr<Probe> probe = new Probe(c.childRadius);
        group->addChild(probe.get());
        // Shares no bit with the 0x4 of the masked case, so that volume is passed over and the
        // group behaves as if it had none.
        group->setVolumeIntersectionMask(0x3u);
        group->setSegmentLength(c.segmentLength);
        if (c.withVolume)
        {
            vrn::ref_ptr<vrn::Geode> volume = vrnSimTest::makeBoxVolume(vrn::Vec3f(0, 0, 0), 5.0f);
            volume->setNodeMask(c.volumeMask);
            group->setVisibilityVolume(volume.get());
        }
        cull(*group, c.view);
        EXPECT_EQ(probe->visits[vrn::NodeVisitor::CULL_VISITOR], c.drawn ? 1 : 0);
    }
}

TEST(VisibilityGroupTest, OtherTraversalsSeeEveryChild)
{
    vrn::ref_ptr<VisibilityGroup> group = new VisibilityGroup; // no volume at all
    vrn::ref_ptr<Probe> probe = new Probe;
    group->addChild(probe.get());

    vrn::NodeVisitor update(vrn::NodeVisitor::UPDATE_VISITOR, vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    group->accept(update);
    vrn::NodeVisitor allChildrenCull(vrn::NodeVisitor::CULL_VISITOR, vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    group->accept(allChildrenCull);
    // Claims to cull but has no view to test: it sees the group as a plain group.
    vrn::NodeVisitor impostor(vrn::NodeVisitor::CULL_VISITOR, vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    group->accept(impostor);

    EXPECT_EQ(probe->visits[vrn::NodeVisitor::UPDATE_VISITOR], 1);
    // Two visitors of the cull type came through, one asking for all children and one that is not
    // a real cull visitor. The missing volume stopped neither.
    EXPECT_EQ(probe->visits[vrn::NodeVisitor::CULL_VISITOR], 2);
}

TEST(VisibilityGroupTest, CopyStartsWithoutVolume)
{
    vrn::ref_ptr<VisibilityGroup> group = new VisibilityGroup;
    vrn::ref_ptr<Probe> probe = new Probe;
    group->addChild(probe.get());
    vrn::ref_ptr<vrn::Geode> volume = vrnSimTest::makeBoxVolume(vrn::Vec3f(0, 0, 0), 5.0f);
    group->setVisibilityVolume(volume.get());
    // Set twice on purpose: giving the group the volume it already holds must leave it in place.
    group->setVisibilityVolume(volume.get());
    group->setVolumeIntersectionMask(0x10u);
    group->setSegmentLength(7.0f);
    EXPECT_EQ(group->getVisibilityVolume(), volume.get());

    // The default copy shares the children, so the probe below counts visits made through the
    // copy.
    vrn::ref_ptr<VisibilityGroup> copy = static_cast<VisibilityGroup*>(group->clone(vrn::CopyOp()));
    EXPECT_STREQ(copy->className(), "VisibilityGroup");
    EXPECT_STREQ(copy->libraryName(), "vrnSim");
    EXPECT_EQ(copy->getNumChildren(), 1u);
    EXPECT_EQ(copy->getVisibilityVolume(), nullptr);
    // The mask and the length return to their defaults too, and do not keep the 0x10 and 7 set
    // above.
    EXPECT_EQ(copy->getVolumeIntersectionMask(), 0xFFFFFFFFu);
    EXPECT_EQ(copy->getSegmentLength(), 0.0f);

    cull(*copy, View{{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(probe->visits[vrn::NodeVisitor::CULL_VISITOR], 0);
    copy->setVisibilityVolume(volume.get());
    cull(*copy, View{{0, 0, 0}, {1, 0, 0}});
    // Only the volume was missing: the default length of 100 from the probe's bound of 50 reaches
    // the wall at 5.
    EXPECT_EQ(probe->visits[vrn::NodeVisitor::CULL_VISITOR], 1);
}

} // namespace
