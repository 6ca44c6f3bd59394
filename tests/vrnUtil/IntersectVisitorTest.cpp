#include "IntersectionScenes.h"

#include <vrnUtil/IntersectVisitor.h>

#include <vrn/LineSegment.h>
#include <vrn/MatrixTransform.h>

#include <gtest/gtest.h>

using vrn::ref_ptr;
using vrn::Vec3d;
using vrnUtil::IntersectVisitor;

namespace
{

/// A closed box from (-1, -1, -1) to (1, 1, 1) seen through a rotation of 90° about z and a shift
/// along x, as a visibility volume placed in a scene would be.
ref_ptr<vrn::Node> makeVolume()
{
    ref_ptr<vrn::MatrixTransform> mt = new vrn::MatrixTransform(vrn::Matrixd::rotate(vrn::PI_2, 0, 0, 1) *
                                                                vrn::Matrixd::translate(10, 0, 0));
    mt->addChild(
        vrnTest::makeGeode(vrnTest::makeBox(vrn::Vec3f(-1, -1, -1), vrn::Vec3f(1, 1, 1)).get()).get());
    return mt;
}

} // namespace

TEST(IntersectVisitor, FirstHitNormalTellsInsideFromOutside)
{
    struct Case
    {
        const char* name;
        Vec3d eye, look;
        bool hit;
        Vec3d point;   // first hit, world
        double facing; // sign of world normal · look
    };
    const Case cases[] = {
        {"inside, looking at the far side", Vec3d(10, 0, 0), Vec3d(0, 5, 0), true, Vec3d(10, 1, 0), 1.0},
        {"outside, looking at the near side", Vec3d(0, 0, 0), Vec3d(20, 0, 0), true, Vec3d(9, 0, 0), -1.0},
        {"outside, looking away", Vec3d(0, 0, 0), Vec3d(-20, 0, 0), false, Vec3d(), 0.0},
    };
    ref_ptr<vrn::Node> volume = makeVolume();
    for (const Case& c : cases)
    {
        ref_ptr<vrn::LineSegment> seg = new vrn::LineSegment(c.eye, c.eye + c.look);
        IntersectVisitor iv;
        iv.addLineSegment(seg.get());
        volume->accept(iv);
        ASSERT_EQ(iv.hits(), c.hit) << c.name;
        IntersectVisitor::HitList& hits = iv.getHitList(seg.get());
        ASSERT_EQ(hits.empty(), !c.hit) << c.name;
        if (!c.hit) continue;

        const IntersectVisitor::Hit& first = hits.front();
        const Vec3d p = first.getWorldIntersectPoint();
        EXPECT_NEAR((p - c.point).length(), 0.0, 1e-5) << c.name;
        const Vec3d n = first.getWorldIntersectNormal();
        EXPECT_NEAR(n.length(), 1.0, 1e-9) << c.name;
        EXPECT_NEAR((n * c.look) / c.look.length(), c.facing, 1e-6) << c.name;
        // The local frame is the box's own: rotated, so its normal differs from the world one.
        EXPECT_NEAR((first.getLocalIntersectNormal() ^ n).length(), 1.0, 1e-6) << c.name;
        ASSERT_NE(first.getGeode(), nullptr);
        EXPECT_EQ(first.getDrawable(), first.getGeode()->getDrawable(0));
        EXPECT_EQ(first.getNodePath().back(), first.getGeode());
        EXPECT_LT(first.getRatio(), hits.back().getRatio() + 1e-12);
    }
}

TEST(IntersectVisitor, SegmentsAreQueriedTogetherAndForgottenOnReset)
{
    ref_ptr<vrn::Node> volume = makeVolume();
    ref_ptr<vrn::LineSegment> through = new vrn::LineSegment(Vec3d(0, 0, 0), Vec3d(20, 0, 0));
    ref_ptr<vrn::LineSegment> past = new vrn::LineSegment(Vec3d(0, 5, 0), Vec3d(20, 5, 0));
    ref_ptr<vrn::LineSegment> never = new vrn::LineSegment(Vec3d(0, 0, 0), Vec3d(20, 0, 0));

    IntersectVisitor iv;
    iv.addLineSegment(through.get());
    iv.addLineSegment(past.get());
    iv.addLineSegment(through.get());
    iv.addLineSegment(nullptr);
    EXPECT_EQ(iv.getNumLineSegments(), 2u);
    volume->accept(iv);

    EXPECT_EQ(iv.getNumHits(through.get()), 2); // in and out
    EXPECT_EQ(iv.getNumHits(past.get()), 0);
    EXPECT_EQ(iv.getNumHits(never.get()), 0); // equal ends, but never added

    // The traversal mask keeps the volume out, as a visibility test's mask would.
    IntersectVisitor masked;
    masked.addLineSegment(through.get());
    masked.setTraversalMask(0x2);
    volume->setNodeMask(0x1);
    volume->accept(masked);
    EXPECT_FALSE(masked.hits());
    volume->setNodeMask(0xffffffff);

    iv.reset();
    EXPECT_EQ(iv.getNumLineSegments(), 0u);
    EXPECT_FALSE(iv.hits());
    iv.addLineSegment(past.get());
    volume->accept(iv);
    EXPECT_FALSE(iv.hits());
}
