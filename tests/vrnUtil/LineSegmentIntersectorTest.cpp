#include "IntersectionScenes.h"

#include <vrnUtil/IntersectionVisitor.h>
#include <vrnUtil/IntersectorGroup.h>
#include <vrnUtil/LineSegmentIntersector.h>

#include <vrn/Drawable.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PagedLOD.h>
#include <vrn/Switch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>

using vrn::ref_ptr;
using vrn::Vec3d;
using vrnUtil::IntersectionVisitor;
using vrnUtil::LineSegmentIntersector;

namespace
{

ref_ptr<LineSegmentIntersector> runSegment(vrn::Node* scene, const Vec3d& s, const Vec3d& e,
                                           IntersectionVisitor::ReadCallback* rc = nullptr)
{
    ref_ptr<LineSegmentIntersector> lsi = new LineSegmentIntersector(s, e);
    IntersectionVisitor iv(lsi.get(), rc);
    scene->accept(iv);
    return lsi;
}

/// The hits of a grid walked cell by cell against those of the same triangles in the tree, bit for
/// bit.
void expectSameHits(const LineSegmentIntersector::Intersections& grid,
                    const LineSegmentIntersector::Intersections& tree, int k)
{
    ASSERT_EQ(grid.size(), tree.size()) << k;
    for (auto i = grid.begin(), j = tree.begin(); i != grid.end(); ++i, ++j)
    {
        EXPECT_EQ(i->_ratio, j->_ratio) << k;
        EXPECT_EQ(i->_primitiveIndex, j->_primitiveIndex) << k;
        EXPECT_EQ(i->_localIntersectionPoint, j->_localIntersectionPoint) << k;
        EXPECT_EQ(i->_localIntersectionNormal, j->_localIntersectionNormal) << k;
        EXPECT_EQ(i->_indexList, j->_indexList) << k;
    }
}

void expectNear(const Vec3d& actual, const Vec3d& expected, double tolerance = 1e-5)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

} // namespace

TEST(LineSegmentIntersector, SegmentThroughHillGivesEntryAndExitNearestFirst)
{
    ref_ptr<vrn::Geometry> ridge = vrnTest::makeRidge();
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(ridge.get());

    // Backwards along x, so that ordering by ratio is not ordering by coordinate.
    ref_ptr<LineSegmentIntersector> lsi = runSegment(geode.get(), Vec3d(20, 0.25, 5), Vec3d(-20, 0.25, 5));
    ASSERT_EQ(lsi->getIntersections().size(), 2u);
    auto first = lsi->getIntersections().begin();
    auto second = std::next(first);
    EXPECT_NEAR(first->_ratio, 0.375, 1e-9);
    EXPECT_NEAR(second->_ratio, 0.625, 1e-9);
    expectNear(first->getLocalIntersectPoint(), Vec3d(5, 0.25, 5));
    expectNear(second->getLocalIntersectPoint(), Vec3d(-5, 0.25, 5));
    expectNear(first->getLocalIntersectNormal(), Vec3d(1, 0, 1) / std::sqrt(2.0));
    expectNear(second->getLocalIntersectNormal(), Vec3d(-1, 0, 1) / std::sqrt(2.0));
    EXPECT_EQ(first->_drawable.get(), ridge.get());
    ASSERT_FALSE(first->_nodePath.empty());
    EXPECT_EQ(first->_nodePath.back(), geode.get());
    EXPECT_EQ(first->_matrix.get(), nullptr);
    EXPECT_EQ(lsi->getFirstIntersection()._ratio, first->_ratio);

    // The triangle and weights recorded rebuild the hit point.
    const auto* vertices = static_cast<const vrn::Vec3Array*>(ridge->getVertexArray());
    ASSERT_EQ(first->_indexList.size(), 3u);
    Vec3d rebuilt;
    for (int k = 0; k < 3; ++k)
        rebuilt += Vec3d((*vertices)[first->_indexList[k]]) * first->_ratioList[k];
    expectNear(rebuilt, first->getLocalIntersectPoint());
    EXPECT_LT(first->_primitiveIndex, 40u * 40u * 2u);
}

TEST(LineSegmentIntersector, CrossingThroughSharedVertexOrEdgeIsOneHit)
{
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    struct Case
    {
        const char* name;
        Vec3d s, e;
        double z;
    };
    const Case cases[] = {
        {"grid vertex (six triangles)", Vec3d(3, 4, 50), Vec3d(3, 4, -50), 7.0},
        {"diagonal edge", Vec3d(3.5, 4.5, 50), Vec3d(3.5, 4.5, -50), 6.5},
        {"ridge line", Vec3d(0, 0.5, 50), Vec3d(0, 0.5, -50), 10.0},
    };
    for (const Case& c : cases)
    {
        ref_ptr<LineSegmentIntersector> lsi = runSegment(geode.get(), c.s, c.e);
        ASSERT_EQ(lsi->getIntersections().size(), 1u) << c.name;
        EXPECT_NEAR(lsi->getFirstIntersection().getWorldIntersectPoint().z(), c.z, 1e-5) << c.name;
    }

    // Grazing the ridge line from above touches both slopes: entry and exit at one point stay.
    ref_ptr<LineSegmentIntersector> touch = runSegment(geode.get(), Vec3d(-5, 0.5, 10), Vec3d(5, 0.5, 10));
    EXPECT_EQ(touch->getIntersections().size(), 2u);
}

TEST(LineSegmentIntersector, DegenerateOrMissingSegmentsFindNothing)
{
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<Vec3d, Vec3d> cases[] = {
        {Vec3d(0, 0, 5), Vec3d(0, 0, 5)},        // a point
        {Vec3d(nan, 0, 50), Vec3d(0, 0, -50)},   // not a number
        {Vec3d(0, 0, 50), Vec3d(0, 0, 20)},      // stops above the ground
        {Vec3d(30, 30, 50), Vec3d(30, 30, -50)}, // beside the terrain
    };
    for (const auto& c : cases)
        EXPECT_FALSE(runSegment(geode.get(), c.first, c.second)->containsIntersections());
}

TEST(LineSegmentIntersector, HitsBelowTransformsComeBackInWorldCoordinates)
{
    // Two nested frames: a rotation of 90° about z inside a translation and a scale.
    ref_ptr<vrn::MatrixTransform> outer =
        new vrn::MatrixTransform(vrn::Matrixd::scale(2, 2, 2) * vrn::Matrixd::translate(100, 0, 0));
    ref_ptr<vrn::MatrixTransform> inner = new vrn::MatrixTransform(vrn::Matrixd::rotate(vrn::PI_2, 0, 0, 1));
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    outer->addChild(inner.get());
    inner->addChild(geode.get());
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->addChild(outer.get());

    // Local (5, 0.5, 5) on the slope rotates to (-0.5, 5, 5), then lands at (99, 10, 10).
    ref_ptr<LineSegmentIntersector> lsi = runSegment(root.get(), Vec3d(99, 10, 30), Vec3d(99, 10, -30));
    ASSERT_EQ(lsi->getIntersections().size(), 1u);
    const LineSegmentIntersector::Intersection hit = lsi->getFirstIntersection();
    expectNear(hit.getLocalIntersectPoint(), Vec3d(5, 0.5, 5));
    expectNear(hit.getWorldIntersectPoint(), Vec3d(99, 10, 10));
    // The slope's normal (1, 0, 1)/√2 turned to (0, 1, 1)/√2; a uniform scale keeps directions.
    expectNear(hit.getWorldIntersectNormal(), Vec3d(0, 1, 1) / std::sqrt(2.0));
    ASSERT_NE(hit._matrix.get(), nullptr);
    EXPECT_EQ(hit._nodePath.size(), 4u);

    // A non-uniform scale bends normals by the inverse transpose, not by the matrix.
    outer->setMatrix(vrn::Matrixd::scale(1, 1, 4));
    inner->setMatrix(vrn::Matrixd());
    lsi = runSegment(root.get(), Vec3d(5, 0.5, 100), Vec3d(5, 0.5, -100));
    ASSERT_EQ(lsi->getIntersections().size(), 1u);
    expectNear(lsi->getFirstIntersection().getWorldIntersectPoint(), Vec3d(5, 0.5, 20));
    expectNear(lsi->getFirstIntersection().getWorldIntersectNormal(), Vec3d(4, 0, 1) / std::sqrt(17.0));

    // An absolute frame ignores what lies above it.
    ref_ptr<vrn::MatrixTransform> absolute = new vrn::MatrixTransform(vrn::Matrixd::translate(0, 0, 1000));
    absolute->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    outer->removeChildren(0, outer->getNumChildren());
    outer->addChild(absolute.get());
    absolute->addChild(geode.get());
    lsi = runSegment(root.get(), Vec3d(5, 0.5, 2000), Vec3d(5, 0.5, 0));
    ASSERT_EQ(lsi->getIntersections().size(), 1u);
    expectNear(lsi->getFirstIntersection().getWorldIntersectPoint(), Vec3d(5, 0.5, 1005));
}

TEST(LineSegmentIntersector, NodeMasksTraversalMasksAndSwitchesAreHonoured)
{
    struct Case
    {
        const char* name;
        unsigned int geodeMask;
        unsigned int traversalMask;
        bool switchedOn;
        bool expectHit;
    };
    const Case cases[] = {
        {"defaults", 0xffffffff, 0xffffffff, true, true},       {"mask shares a bit", 0x3, 0x2, true, true},
        {"mask shares no bit", 0x1, 0x2, true, false},          {"hidden node", 0x0, 0xffffffff, true, false},
        {"switched off", 0xffffffff, 0xffffffff, false, false},
    };
    for (const Case& c : cases)
    {
        ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
        geode->setNodeMask(c.geodeMask);
        ref_ptr<vrn::Switch> sw = new vrn::Switch;
        sw->addChild(geode.get(), c.switchedOn);

        ref_ptr<LineSegmentIntersector> lsi = new LineSegmentIntersector(Vec3d(0, 0, 50), Vec3d(0, 0, -50));
        IntersectionVisitor iv(lsi.get());
        iv.setTraversalMask(c.traversalMask);
        sw->accept(iv);
        EXPECT_EQ(lsi->containsIntersections(), c.expectHit) << c.name;
    }
}

TEST(LineSegmentIntersector, AccelerationStructureFollowsGeometryChanges)
{
    ref_ptr<vrn::Geometry> ridge = vrnTest::makeRidge();
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(ridge.get());
    auto heightAt = [&](double x, double y)
    {
        ref_ptr<LineSegmentIntersector> lsi = runSegment(geode.get(), Vec3d(x, y, 100), Vec3d(x, y, -100));
        return lsi->containsIntersections() ? lsi->getFirstIntersection().getWorldIntersectPoint().z() : -1e9;
    };
    EXPECT_NEAR(heightAt(3, 4), 7.0, 1e-6);

    // Move the vertex at (3, 4) up in place, as an editor would.
    auto* vertices = static_cast<vrn::Vec3Array*>(ridge->getVertexArray());
    (*vertices)[24 * 41 + 23].z() = 50.0f;
    vertices->dirty();
    EXPECT_NEAR(heightAt(3, 4), 50.0, 1e-6);

    // Replace the triangles by a single one far away.
    ref_ptr<vrn::DrawElementsUInt> one = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (unsigned int v : {0u, 1u, 42u})
        one->push_back(v);
    ridge->setPrimitiveSet(0, one.get());
    EXPECT_EQ(heightAt(3, 4), -1e9);
    EXPECT_NEAR(heightAt(-19.1, -19.8), 0.0, 1e-6);

    // Edit the indices in place.
    (*one)[2] = 41u;
    one->dirty();
    EXPECT_EQ(heightAt(-19.1, -19.8), -1e9);
    EXPECT_NEAR(heightAt(-19.8, -19.3), 0.0, 1e-6);
}

namespace
{

/// A drawable that is not a Geometry and hands its triangle to primitive functors only.
class OneTriangle : public vrn::Drawable
{
public:
    OneTriangle() = default;
    OneTriangle(const OneTriangle& o, const vrn::CopyOp& op) : vrn::Drawable(o, op) {}
    VRN_OBJECT(test, OneTriangle)
    vrn::BoundingBox computeBound() const override
    {
        vrn::BoundingBox bb;
        bb.expandBy(0, 0, 0);
        bb.expandBy(10, 10, 0);
        return bb;
    }
    void drawImplementation(vrn::RenderInfo&) const override {}
    bool supports(const vrn::PrimitiveFunctor&) const override { return true; }
    void accept(vrn::PrimitiveFunctor& f) const override
    {
        const vrn::Vec3f v[3] = {vrn::Vec3f(0, 0, 0), vrn::Vec3f(10, 0, 0), vrn::Vec3f(0, 10, 0)};
        f.setVertexArray(3, v);
        f.drawArrays(GL_TRIANGLES, 0, 3);
    }
};

} // namespace

TEST(LineSegmentIntersector, DrawablesWithoutIndicesAreTestedThroughTheirTriangles)
{
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(new OneTriangle);
    ref_ptr<LineSegmentIntersector> lsi = runSegment(geode.get(), Vec3d(2, 2, 5), Vec3d(2, 2, -5));
    ASSERT_EQ(lsi->getIntersections().size(), 1u);
    expectNear(lsi->getFirstIntersection().getWorldIntersectPoint(), Vec3d(2, 2, 0));
    EXPECT_TRUE(lsi->getFirstIntersection()._indexList.empty());
    EXPECT_FALSE(runSegment(geode.get(), Vec3d(8, 8, 5), Vec3d(8, 8, -5))->containsIntersections());
}

TEST(LineSegmentIntersector, ManyThreadsOverOneSceneAgreeWithOneThread)
{
    // Several drawables under transforms; none has its acceleration structure yet, so the threads
    // race to build them.
    ref_ptr<vrn::Group> root = new vrn::Group;
    for (int k = 0; k < 4; ++k)
    {
        ref_ptr<vrn::MatrixTransform> mt = new vrn::MatrixTransform(vrn::Matrixd::translate(40.0 * k, 0, 0));
        mt->addChild(vrnTest::makeGeode(vrnTest::makeHeightField(60, 60, 0.5, -15, -15,
                                                                 [k](double x, double y) {
                                                                     return std::sin(x * (k + 1) * 0.3) *
                                                                            std::cos(y * 0.2) * 4.0;
                                                                 })
                                            .get())
                         .get());
        root->addChild(mt.get());
    }
    root->getBound(); // settle the bounds before the threads read them

    std::vector<std::pair<Vec3d, Vec3d>> segments;
    for (int i = 0; i < 300; ++i)
    {
        const double x = -15 + (i * 7919 % 1700) * 0.1;
        const double y = -14 + (i * 104729 % 280) * 0.1;
        segments.emplace_back(Vec3d(x, y, 20), Vec3d(x + 3.0 * std::sin(i), y, -20));
    }

    using Results = std::vector<std::vector<Vec3d>>;
    auto run = [&](Results& out)
    {
        out.clear();
        for (const auto& seg : segments)
        {
            ref_ptr<LineSegmentIntersector> lsi = new LineSegmentIntersector(seg.first, seg.second);
            IntersectionVisitor iv(lsi.get());
            root->accept(iv);
            std::vector<Vec3d> points;
            for (const auto& hit : lsi->getIntersections())
                points.push_back(hit.getWorldIntersectPoint());
            out.push_back(points);
        }
    };

    std::vector<Results> perThread(8);
    std::vector<std::thread> threads;
    for (auto& results : perThread)
        threads.emplace_back([&run, &results] { run(results); });
    for (auto& t : threads)
        t.join();

    Results single;
    run(single);
    std::size_t totalHits = 0;
    for (const auto& hits : single)
        totalHits += hits.size();
    EXPECT_GT(totalHits, segments.size() / 2);
    for (const Results& results : perThread)
        EXPECT_EQ(results, single);
}

// ---- the visitor itself ---------------------------------------------------------------------

namespace
{

class CountingReader : public IntersectionVisitor::ReadCallback
{
public:
    vrn::Node* readNodeFile(const std::string& filename) override
    {
        ++_calls[filename];
        auto found = _files.find(filename);
        return found == _files.end() ? nullptr : found->second.get();
    }
    std::map<std::string, ref_ptr<vrn::Node>> _files;
    std::map<std::string, int> _calls;
};

/// A tile whose coarse level (flat at z = 0) is loaded and whose fine level (flat at z = 1) is
/// named by file.
ref_ptr<vrn::PagedLOD> makePagedTile()
{
    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setDatabasePath("db");
    plod->addChild(vrnTest::makeGeode(
                       vrnTest::makeHeightField(4, 4, 5, -10, -10, [](double, double) { return 0.0; }).get())
                       .get(),
                   100.0f, 1e9f);
    plod->setRange(1, 0.0f, 100.0f);
    plod->setFileName(1, "fine.tile");
    plod->setCenter(vrn::Vec3f(0, 0, 0));
    plod->setRadius(15.0f);
    return plod;
}

} // namespace

TEST(IntersectionVisitor, PagedChildrenAreReadThroughTheCallbackWhenNeeded)
{
    ref_ptr<vrn::PagedLOD> plod = makePagedTile();
    ref_ptr<CountingReader> reader = new CountingReader;
    reader->_files["db/fine.tile"] = vrnTest::makeGeode(
        vrnTest::makeHeightField(4, 4, 5, -10, -10, [](double, double) { return 1.0; }).get());

    struct Case
    {
        const char* name;
        IntersectionVisitor::ReadCallback* callback;
        Vec3d start;
        int expectedReads;
        double expectedZ; // NaN: no hit
    };
    const double none = std::numeric_limits<double>::quiet_NaN();
    ref_ptr<CountingReader> failing = new CountingReader;
    const Case cases[] = {
        {"needed: the finest level is read", reader.get(), Vec3d(1, 1, 50), 1, 1.0},
        {"outside the tile's bound: nothing is read", reader.get(), Vec3d(40, 40, 50), 0, none},
        {"no callback: the loaded level", nullptr, Vec3d(1, 1, 50), 0, 0.0},
        {"read fails: the loaded level", failing.get(), Vec3d(1, 1, 50), 1, 0.0},
    };
    for (const Case& c : cases)
    {
        reader->_calls.clear();
        failing->_calls.clear();
        ref_ptr<LineSegmentIntersector> lsi =
            runSegment(plod.get(), c.start, c.start - Vec3d(0, 0, 100), c.callback);
        auto* counting = static_cast<CountingReader*>(c.callback);
        const int reads = counting ? counting->_calls["db/fine.tile"] : 0;
        EXPECT_EQ(reads, c.expectedReads) << c.name;
        if (std::isnan(c.expectedZ))
        {
            EXPECT_FALSE(lsi->containsIntersections()) << c.name;
            continue;
        }
        // One level only: the coarse tile is not hit as well.
        ASSERT_EQ(lsi->getIntersections().size(), 1u) << c.name;
        EXPECT_NEAR(lsi->getFirstIntersection().getWorldIntersectPoint().z(), c.expectedZ, 1e-6) << c.name;
    }
    // The scene itself is left as it was: the read node is not added to it.
    EXPECT_EQ(plod->getNumChildren(), 1u);
}

TEST(IntersectionVisitor, GroupRunsItsMembersInOrderWithTheirOwnResults)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<vrn::MatrixTransform> raised = new vrn::MatrixTransform(vrn::Matrixd::translate(0, 0, 100));
    raised->addChild(vrnTest::makeGeode(vrnTest::makeRidge().get()).get());
    root->addChild(raised.get());
    root->addChild(vrnTest::makeGeode(vrnTest::makeRidge().get()).get());

    const std::pair<Vec3d, Vec3d> segments[] = {
        {Vec3d(3, 4, 200), Vec3d(3, 4, -50)},     // both ridges
        {Vec3d(50, 50, 200), Vec3d(50, 50, -50)}, // nothing
        {Vec3d(3, 4, 50), Vec3d(3, 4, -50)},      // the lower ridge only
        {Vec3d(-5, 0, 150), Vec3d(-5, 0, 104)},   // stops short of the raised ridge
    };
    ref_ptr<vrnUtil::IntersectorGroup> group = new vrnUtil::IntersectorGroup;
    for (const auto& s : segments)
        group->addIntersector(new LineSegmentIntersector(s.first, s.second));
    group->addIntersector(nullptr);
    IntersectionVisitor iv(group.get());
    root->accept(iv);

    ASSERT_EQ(group->getIntersectors().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        auto* member = dynamic_cast<LineSegmentIntersector*>(group->getIntersectors()[i].get());
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->getStart(), segments[i].first);
        ref_ptr<LineSegmentIntersector> alone = runSegment(root.get(), segments[i].first, segments[i].second);
        ASSERT_EQ(member->getIntersections().size(), alone->getIntersections().size()) << i;
        auto a = alone->getIntersections().begin();
        for (const auto& hit : member->getIntersections())
            expectNear(hit.getWorldIntersectPoint(), (a++)->getWorldIntersectPoint());
    }
    EXPECT_TRUE(group->containsIntersections());

    iv.reset();
    EXPECT_FALSE(group->containsIntersections());
}

TEST(IntersectionVisitor, CopiesShareIntersectorAndCallback)
{
    ref_ptr<LineSegmentIntersector> lsi = new LineSegmentIntersector(Vec3d(3, 4, 50), Vec3d(3, 4, -50));
    ref_ptr<CountingReader> reader = new CountingReader;
    IntersectionVisitor original(lsi.get(), reader.get());
    original.setTraversalMask(0x4);

    IntersectionVisitor copy(original);
    EXPECT_EQ(copy.getIntersector(), lsi.get());
    EXPECT_EQ(copy.getReadCallback(), reader.get());
    EXPECT_EQ(copy.getTraversalMask(), 0x4u);

    IntersectionVisitor assigned;
    assigned = original;
    EXPECT_EQ(assigned.getIntersector(), lsi.get());

    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    geode->accept(copy);
    EXPECT_EQ(lsi->getIntersections().size(), 1u);
}

TEST(IntersectionVisitor, WorldFrameQueriesStartingBelowTransforms)
{
    ref_ptr<vrn::MatrixTransform> raised = new vrn::MatrixTransform(vrn::Matrixd::translate(0, 0, 100));
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    raised->addChild(geode.get());

    // In the model frame the segment is in the geode's own coordinates...
    ref_ptr<LineSegmentIntersector> model = runSegment(geode.get(), Vec3d(3, 4, 50), Vec3d(3, 4, -50));
    ASSERT_EQ(model->getIntersections().size(), 1u);
    EXPECT_NEAR(model->getFirstIntersection().getWorldIntersectPoint().z(), 7.0, 1e-6);

    // ...in the world frame it is carried down through the geode's parents.
    ref_ptr<LineSegmentIntersector> world =
        new LineSegmentIntersector(vrnUtil::Intersector::WORLD, Vec3d(3, 4, 150), Vec3d(3, 4, 50));
    IntersectionVisitor iv(world.get());
    geode->accept(iv);
    ASSERT_EQ(world->getIntersections().size(), 1u);
    EXPECT_NEAR(world->getFirstIntersection().getWorldIntersectPoint().z(), 107.0, 1e-6);
    EXPECT_NEAR(world->getFirstIntersection().getLocalIntersectPoint().z(), 7.0, 1e-6);
}

namespace
{

double rolling(double x, double y)
{
    return 10.0 + 3.0 * std::sin(0.05 * x) * std::cos(0.04 * y) + 0.0037 * x;
}

/// A wall in the plane x = 5 over y, z in [-10, 10], as one quad.
ref_ptr<vrn::Geometry> makeWall()
{
    ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    for (const vrn::Vec3f& p :
         {vrn::Vec3f(5, -10, -10), vrn::Vec3f(5, 10, -10), vrn::Vec3f(5, 10, 10), vrn::Vec3f(5, -10, 10)})
        v->push_back(p);
    ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(v.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    return geometry;
}

/// 2 × 2 tiles of 10 × 10 cells of size 10 over [0, 200]², one Geometry each. With local origins,
/// each tile stands under a translation to an origin off its corner, and its vertices are floats
/// relative to it: the shared border vertices then differ between tiles by float rounding, as
/// tiles cut from one raster do.
ref_ptr<vrn::Group> makeTiles(bool localOrigins, int perSide = 2)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    for (int j = 0; j < perSide; ++j)
        for (int i = 0; i < perSide; ++i)
        {
            const double ox = localOrigins ? 100.0 * i + 50.123456789 : 0.0;
            const double oy = localOrigins ? 100.0 * j + 49.87654321 : 0.0;
            ref_ptr<vrn::Geometry> tile =
                vrnTest::makeHeightField(10, 10, 10.0, 100.0 * i - ox, 100.0 * j - oy,
                                         [ox, oy](double x, double y) { return rolling(x + ox, y + oy); });
            ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(tile.get());
            if (!localOrigins)
            {
                root->addChild(geode.get());
                continue;
            }
            ref_ptr<vrn::MatrixTransform> mt = new vrn::MatrixTransform(vrn::Matrixd::translate(ox, oy, 0.0));
            mt->addChild(geode.get());
            root->addChild(mt.get());
        }
    return root;
}

} // namespace

TEST(LineSegmentIntersector, EverySurfaceIsMetWhereverTheSegmentStarts)
{
    // Level ground used to be missed from some start heights when the drawable's box is flat.
    ref_ptr<vrn::Geode> level = vrnTest::makeGeode(
        vrnTest::makeHeightField(10, 10, 10.0, -50.0, -50.0, [](double, double) { return -20.0; }).get());
    ref_ptr<vrn::Geode> tilted =
        vrnTest::makeGeode(vrnTest::makeHeightField(10, 10, 10.0, -50.0, -50.0,
                                                    [](double x, double) { return -20.0 + 1e-6 * x; })
                               .get());
    const Vec3d places[] = {{3.3, 7.1, 0}, {0, 0, 0}, {5, 5, 0}, {-50, -50, 0}, {50, 13, 0}, {-50, 10, 0}};
    for (const double h : {5.0, 11.0, 9.0, 50.0, -19.999, 1e4, 0.1})
        for (const Vec3d& p : places)
            for (vrn::Geode* ground : {level.get(), tilted.get()})
            {
                ref_ptr<LineSegmentIntersector> lsi =
                    runSegment(ground, Vec3d(p.x(), p.y(), h), Vec3d(p.x(), p.y(), -1000.0));
                ASSERT_EQ(lsi->getIntersections().size(), 1u) << "from " << p.x() << " " << p.y() << " " << h;
                EXPECT_NEAR(lsi->getFirstIntersection().getWorldIntersectPoint().z(),
                            ground == level.get() ? -20.0 : -20.0 + 1e-6 * p.x(), 1e-5);
            }
    // Steps across so small that their reciprocals overflow (through a vertex, met once).
    for (const Vec3d& step : {Vec3d(1e-310, 0, 0), Vec3d(0, -4e-320, 0), Vec3d(1e-310, 1e-315, 0)})
    {
        ref_ptr<LineSegmentIntersector> lsi =
            runSegment(level.get(), Vec3d(0, 0, 5.0), Vec3d(0, 0, -1000.0) + step);
        ASSERT_EQ(lsi->getIntersections().size(), 1u) << step.x() << " " << step.y();
        EXPECT_NEAR(lsi->getFirstIntersection().getWorldIntersectPoint().z(), -20.0, 1e-5);
    }

    // A vertical wall, met by level segments from either side and at its rim.
    ref_ptr<vrn::Geode> wall = vrnTest::makeGeode(makeWall().get());
    for (const double z : {0.0, 10.0, -10.0, 3.7})
        for (const double x : {-7.0, 5.0, 100.0})
        {
            ref_ptr<LineSegmentIntersector> lsi =
                runSegment(wall.get(), Vec3d(x, 2.5, z), Vec3d(5.0 - (x - 5.0) - 1.0, 2.5, z));
            ASSERT_EQ(lsi->getIntersections().size(), 1u) << x << " " << z;
            EXPECT_NEAR(lsi->getFirstIntersection().getWorldIntersectPoint().x(), 5.0, 1e-9);
        }

    // A box thinner than a float ulp of its position: entry and exit, both kept (they cross the
    // surface in opposite directions).
    ref_ptr<vrn::Geode> thin =
        vrnTest::makeGeode(vrnTest::makeBox(vrn::Vec3f(-1, -1, 3.0f), vrn::Vec3f(1, 1, 3.0001f)).get());
    EXPECT_EQ(runSegment(thin.get(), Vec3d(0.2, 0.3, 50), Vec3d(0.2, 0.3, -50))->getIntersections().size(),
              2u);
}

TEST(LineSegmentIntersector, CrossingsOnSharedTileBordersCountOnce)
{
    struct Case
    {
        const char* name;
        Vec3d s, e;
    };
    const Case cases[] = {
        {"down the shared border, on a vertex", Vec3d(100, 50, 100), Vec3d(100, 50, -100)},
        {"down the shared border, mid-edge", Vec3d(100, 137, 100), Vec3d(100, 137, -100)},
        {"down the corner all four tiles share", Vec3d(100, 100, 100), Vec3d(100, 100, -100)},
        {"slanting along the shared border", Vec3d(100, 3, 40), Vec3d(100, 197, -20)},
        {"slanting across the border at a vertex", Vec3d(80, 120, 40), Vec3d(120, 80, -20)},
        {"down a tile's inner diagonal", Vec3d(45, 45, 100), Vec3d(45, 45, -100)},
    };
    for (const bool localOrigins : {false, true})
    {
        ref_ptr<vrn::Group> tiles = makeTiles(localOrigins);
        for (const Case& c : cases)
        {
            ref_ptr<LineSegmentIntersector> lsi = runSegment(tiles.get(), c.s, c.e);
            ASSERT_EQ(lsi->getIntersections().size(), 1u)
                << c.name << (localOrigins ? ", local origins" : "");
            const Vec3d p = lsi->getFirstIntersection().getWorldIntersectPoint();
            EXPECT_NEAR(p.z(), rolling(p.x(), p.y()), 0.5) << c.name;
        }
    }
}

TEST(LineSegmentIntersector, FarReachingSegmentsAreAnsweredAsExactlyAsShortOnes)
{
    // The ground at 45.5, once in the root's frame and once below a translation.
    ref_ptr<vrn::Geode> ground = vrnTest::makeGeode(
        vrnTest::makeHeightField(10, 10, 10.0, -50.0, -50.0, [](double, double) { return 45.5; }).get());
    ref_ptr<vrn::MatrixTransform> moved = new vrn::MatrixTransform(vrn::Matrixd::translate(1000, 2000, 30));
    moved->addChild(
        vrnTest::makeGeode(
            vrnTest::makeHeightField(10, 10, 10.0, -50.0, -50.0, [](double, double) { return 15.5; }).get())
            .get());
    for (const double reach : {1e15, 1e20, 1e100, 1e200})
    {
        ref_ptr<LineSegmentIntersector> down =
            runSegment(ground.get(), Vec3d(3, 4, reach), Vec3d(3, 4, -reach));
        ASSERT_EQ(down->getIntersections().size(), 1u) << reach;
        SCOPED_TRACE(reach);
        expectNear(down->getFirstIntersection().getWorldIntersectPoint(), Vec3d(3, 4, 45.5), 1e-9);

        ref_ptr<LineSegmentIntersector> below =
            runSegment(moved.get(), Vec3d(1003, 2004, reach), Vec3d(1003, 2004, -reach));
        ASSERT_EQ(below->getIntersections().size(), 1u) << reach;
        expectNear(below->getFirstIntersection().getWorldIntersectPoint(), Vec3d(1003, 2004, 45.5), 1e-9);

        // A slanting line through the origin along (1, 2, 3) meets the ground at z = 45.5. (Far
        // beyond 1e20 the line between two rounded ends is itself only known to their ulp.)
        if (reach > 1e20) continue;
        ref_ptr<LineSegmentIntersector> slant = runSegment(ground.get(), Vec3d(reach, 2 * reach, 3 * reach),
                                                           Vec3d(-reach, -2 * reach, -3 * reach));
        ASSERT_EQ(slant->getIntersections().size(), 1u) << reach;
        expectNear(slant->getFirstIntersection().getWorldIntersectPoint(), Vec3d(45.5 / 3, 91.0 / 3, 45.5),
                   1e-9);
    }
}

namespace
{

/// A segment intersector of its own kind that enters nothing: a group must ask it, not decide
/// for it as for a plain segment.
class RefusingIntersector : public LineSegmentIntersector
{
public:
    using LineSegmentIntersector::LineSegmentIntersector;
    bool enter(const vrn::Node&) override { return false; }
};

void expectSameHits(const LineSegmentIntersector& batch, const LineSegmentIntersector& alone, int k)
{
    const auto& a = batch.getIntersections();
    const auto& b = alone.getIntersections();
    ASSERT_EQ(a.size(), b.size()) << k;
    ASSERT_EQ(batch.getNumIntersections(), a.size()) << k;
    unsigned int n = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j, ++n)
    {
        EXPECT_EQ(i->_ratio, j->_ratio) << k;
        EXPECT_EQ(i->_drawable, j->_drawable) << k;
        EXPECT_EQ(i->_nodePath, j->_nodePath) << k;
        EXPECT_EQ(i->_primitiveIndex, j->_primitiveIndex) << k;
        EXPECT_EQ(i->_localIntersectionPoint, j->_localIntersectionPoint) << k;
        EXPECT_EQ(i->_localIntersectionNormal, j->_localIntersectionNormal) << k;
        EXPECT_EQ(i->_indexList, j->_indexList) << k;
        EXPECT_EQ(i->_ratioList, j->_ratioList) << k;
        EXPECT_EQ(i->getWorldIntersectPoint(), j->getWorldIntersectPoint()) << k;
        // Read by index, without the set, the hits are the same.
        EXPECT_EQ(batch.getIntersectionRatio(n), i->_ratio) << k;
        EXPECT_EQ(batch.getWorldIntersectPoint(n), i->getWorldIntersectPoint()) << k;
    }
}

} // namespace

TEST(IntersectorGroup, ALargeBatchOverTilesFindsWhatEachSegmentFindsAlone)
{
    // Enough members for the group to look them up by their bounds instead of asking each (2 × 2
    // tiles), or to sort them out to the tiles at once (5 × 5, one of them masked off), run twice
    // through one visitor: the second traversal must not lean on the first's records.
    for (const int perSide : {2, 5})
        for (const bool localOrigins : {false, true})
        {
            ref_ptr<vrn::Group> tiles = makeTiles(localOrigins, perSide);
            if (perSide > 2) tiles->getChild(7)->setNodeMask(0);
            const double size = 100.0 * perSide;
            ref_ptr<vrnUtil::IntersectorGroup> group = new vrnUtil::IntersectorGroup;
            std::vector<std::pair<Vec3d, Vec3d>> segments;
            for (int k = 0; k < 300; ++k)
            {
                const double x = std::fmod(k * 37 * perSide * 0.5, size) + 0.5,
                             y = std::fmod(k * 53 * perSide * 0.5, size) + 0.25;
                segments.emplace_back(Vec3d(x, y, 40), Vec3d(size - y, x, k % 3 == 0 ? -20 : 11));
                group->addIntersector(
                    new LineSegmentIntersector(segments.back().first, segments.back().second));
            }
            ref_ptr<RefusingIntersector> refusing =
                new RefusingIntersector(segments[0].first, segments[0].second);
            group->addIntersector(refusing.get());
            // A member added twice finds each crossing once.
            group->addIntersector(group->getIntersectors()[5].get());
            IntersectionVisitor iv(group.get());
            for (int run = 0; run < 2; ++run)
            {
                iv.reset();
                tiles->accept(iv);
                std::size_t total = 0;
                for (std::size_t k = 0; k < segments.size(); ++k)
                {
                    const auto* batch =
                        static_cast<LineSegmentIntersector*>(group->getIntersectors()[k].get());
                    const auto alone = runSegment(tiles.get(), segments[k].first, segments[k].second);
                    expectSameHits(*batch, *alone, int(k));
                    total += batch->getNumIntersections();
                }
                EXPECT_GT(total, 150u);
                EXPECT_EQ(refusing->getNumIntersections(), 0u);
            }
        }
}

TEST(IntersectorGroup, AMemberTakenOutKeepsItsHitsWhileTheGroupRunsOn)
{
    // The records a batch's hits point to are used again by later batches once nobody holds
    // them: a member taken out of the group still does, and must read its own tiles and paths
    // after the group has run over other tiles many times.
    ref_ptr<vrn::Group> tiles = makeTiles(false, 5);
    auto segmentAt = [](int k, int shift)
    { return std::make_pair(Vec3d(k * 1.7 + shift, 3.5 + k, 40), Vec3d(480.5 - k, 470.25 - k * 1.3, -20)); };
    ref_ptr<vrnUtil::IntersectorGroup> group = new vrnUtil::IntersectorGroup;
    for (int k = 0; k < 100; ++k)
        group->addIntersector(new LineSegmentIntersector(segmentAt(k, 0).first, segmentAt(k, 0).second));
    IntersectionVisitor iv(group.get());
    tiles->accept(iv);
    const std::pair<Vec3d, Vec3d> kept = segmentAt(0, 0);
    ref_ptr<LineSegmentIntersector> taken =
        static_cast<LineSegmentIntersector*>(group->getIntersectors()[0].get());
    group->getIntersectors().erase(group->getIntersectors().begin());
    for (int run = 1; run <= 3; ++run)
    {
        for (int k = 1; k < 100; ++k)
        {
            auto* lsi = static_cast<LineSegmentIntersector*>(group->getIntersectors()[k - 1].get());
            lsi->setStart(segmentAt(k, 50 * run).first);
            lsi->setEnd(segmentAt(k, 50 * run).second);
        }
        iv.reset();
        tiles->accept(iv);
    }
    const auto alone = runSegment(tiles.get(), kept.first, kept.second);
    ASSERT_GT(alone->getNumIntersections(), 0u);
    expectSameHits(*taken, *alone, 0);
}

TEST(IntersectorGroup, VerticalDropsOnAGridFindWhatEachFindsAloneOnTheTriangleTree)
{
    // Height queries drop straight through a grid's cells in a batch; alone over the same
    // triangles with the grid defeated (a degenerate triangle at the end sends them through the
    // tree) they must find the very same hits. The points sit inside cells, on cell lines and
    // vertices, on the border, an ulp outside it and far outside; the grid's first column lies at
    // -0.0 and some heights are -0.0 and 0.0; slanting members are mixed in.
    const std::vector<double> xs = {-0.0, 1.5, 3.0, 4.5, 6.0, 7.5, 9.0};
    const std::vector<double> ys = {-3.0, -1.0, 1.0, 3.0, 5.0};
    auto height = [](double x, double y)
    {
        const double h = std::sin(0.7 * x) * std::cos(0.4 * y) + 0.05 * x;
        return std::fabs(h) < 0.3 ? (x > 4.0 ? -0.0 : 0.0) : h;
    };
    auto makeScene = [&](bool doubleHeights, bool asGrid, bool transformed) -> ref_ptr<vrn::Node>
    {
        ref_ptr<vrn::Geometry> geometry =
            vrnTest::makeGrid(xs, ys, [&](double x, double y) { return Vec3d(x, y, height(x, y)); });
        if (doubleHeights)
        {
            // Heights that float cannot hold: the drop must test the vertices' own.
            ref_ptr<vrn::Vec3dArray> vertices = new vrn::Vec3dArray;
            for (double y : ys)
                for (double x : xs)
                    vertices->push_back(Vec3d(x, y, height(x, y) + 1e-9));
            geometry->setVertexArray(vertices.get());
        }
        if (!asGrid)
            for (unsigned int v : {0u, 0u, 1u})
                static_cast<vrn::DrawElementsUInt*>(geometry->getPrimitiveSet(0))->push_back(v);
        ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(geometry.get());
        if (!transformed) return geode;
        // Below a transform the border edges take the crack tolerance too.
        ref_ptr<vrn::MatrixTransform> placed = new vrn::MatrixTransform(vrn::Matrixd::translate(0.25, 0, 0));
        placed->addChild(geode.get());
        return placed;
    };

    std::vector<std::pair<double, double>> places;
    const double xLines[] = {-0.0, 0.0, 1.5, 6.0, 9.0, std::nextafter(9.0, 10.0), std::nextafter(-0.0, -1.0)};
    const double yLines[] = {-3.0, 1.0, 5.0, std::nextafter(5.0, 6.0), std::nextafter(-3.0, -4.0)};
    for (double x : xLines)
    {
        places.emplace_back(x, 0.3);
        for (double y : yLines)
            places.emplace_back(x, y);
    }
    for (double y : yLines)
        places.emplace_back(2.2, y);
    for (int k = 0; k < 40; ++k)
        places.emplace_back(-0.5 + 0.37 * k * 0.7, -3.2 + 0.29 * ((k * 7) % 29));
    places.emplace_back(40.0, 40.0);

    for (const bool doubleHeights : {false, true})
        for (const bool transformed : {false, true})
        {
            SCOPED_TRACE(::testing::Message()
                         << "double heights " << doubleHeights << ", transformed " << transformed);
            const double dx = transformed ? 0.25 : 0.0;
            ref_ptr<vrn::Node> grid = makeScene(doubleHeights, true, transformed);
            ref_ptr<vrn::Node> tree = makeScene(doubleHeights, false, transformed);
            ref_ptr<vrnUtil::IntersectorGroup> group = new vrnUtil::IntersectorGroup;
            std::vector<std::pair<Vec3d, Vec3d>> segments;
            for (std::size_t k = 0; k < places.size(); ++k)
            {
                const double x = places[k].first + dx, y = places[k].second;
                const double ground = height(places[k].first, y);
                switch (k % 4)
                {
                case 0: // down from above
                    segments.emplace_back(Vec3d(x, y, 20.0), Vec3d(x, y, -20.0));
                    break;
                case 1: // up from below
                    segments.emplace_back(Vec3d(x, y, -20.0), Vec3d(x, y, 20.0));
                    break;
                case 2: // down from the ground itself
                    segments.emplace_back(Vec3d(x, y, ground), Vec3d(x, y, -20.0));
                    break;
                default: // slanting
                    segments.emplace_back(Vec3d(x, y, 20.0), Vec3d(9.0 - y, x, -20.0));
                }
                group->addIntersector(
                    new LineSegmentIntersector(segments.back().first, segments.back().second));
            }
            IntersectionVisitor iv(group.get());
            grid->accept(iv);
            std::size_t total = 0;
            for (std::size_t k = 0; k < segments.size(); ++k)
            {
                const auto* batch = static_cast<LineSegmentIntersector*>(group->getIntersectors()[k].get());
                const auto alone = runSegment(tree.get(), segments[k].first, segments[k].second);
                const Vec3d& from = segments[k].first;
                const Vec3d& to = segments[k].second;
                SCOPED_TRACE(::testing::Message()
                             << "from (" << from.x() << ", " << from.y() << ", " << from.z() << ") to ("
                             << to.x() << ", " << to.y() << ", " << to.z() << ")");
                const auto& a = batch->getIntersections();
                const auto& b = alone->getIntersections();
                expectSameHits(a, b, int(k));
                ASSERT_EQ(batch->getNumIntersections(), a.size());
                unsigned int n = 0;
                for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end(); ++i, ++j, ++n)
                {
                    EXPECT_EQ(i->_ratioList, j->_ratioList);
                    EXPECT_EQ(i->getWorldIntersectPoint(), j->getWorldIntersectPoint());
                    EXPECT_EQ(batch->getWorldIntersectPoint(n), j->getWorldIntersectPoint());
                }
                total += batch->getNumIntersections();
            }
            EXPECT_GT(total, places.size() / 2);
        }
}

TEST(IntersectorGroup, TilesSideBySideGiveEachSegmentTheHitsItFindsAlone)
{
    // A batch of plain segments over 5 × 5 tiles side by side walks them as one lattice; a segment
    // alone is offered every tile by its bound. Segments along the lines the tiles share, through
    // their corners, starting or ending inside a tile, over a masked tile; in the root's frame and
    // below a turn, where a segment along a line reaches the tile beside it by the rim tolerance;
    // again after a tile was lowered and after the children were reordered, which changes the tile
    // whose hit a shared crossing keeps.
    for (const bool placed : {false, true})
    {
        ref_ptr<vrn::Group> tiles = makeTiles(false, 5);
        tiles->getChild(7)->setNodeMask(0);
        ref_ptr<vrn::Group> scene = tiles;
        const vrn::Matrixd place =
            vrn::Matrixd::rotate(0.3, Vec3d(0, 0, 1)) * vrn::Matrixd::translate(1000.25, -2000.5, 5);
        if (placed)
        {
            scene = new vrn::MatrixTransform(place);
            scene->addChild(tiles.get());
        }
        std::vector<std::pair<Vec3d, Vec3d>> segments = {
            {Vec3d(100, 5, 30), Vec3d(100, 495, 5)},     // along a column line
            {Vec3d(3, 300, 30), Vec3d(497, 300, 5)},     // along a row line
            {Vec3d(0, 0, 40), Vec3d(500, 500, 0)},       // through the corners on the diagonal
            {Vec3d(0, 500, 40), Vec3d(500, 0, 0)},       //
            {Vec3d(200, 300, 50), Vec3d(200, 300, -50)}, // down a corner four tiles share
            {Vec3d(100, 250, 50), Vec3d(100, 250, -50)}, // down a shared edge
            {Vec3d(0, 120, 50), Vec3d(0, 380, -50)},     // along the lattice's rim
            {Vec3d(500, 20, 20), Vec3d(500, 480, 0)},    //
            {Vec3d(130, 140, 30), Vec3d(160, 150, 0)},   // inside one tile
            {Vec3d(150, 150, 30), Vec3d(250, 160, 0)},   // from inside a tile into the next
            {Vec3d(150, 150, 11), Vec3d(200, 150, 11)},  // level, ending on a shared edge
            {Vec3d(-50, 250, 12), Vec3d(550, 260, 10)},  // in from outside and out again
            {Vec3d(250, 250, 100), Vec3d(260, 240, 60)}, // above everything
            {Vec3d(720, 10, 40), Vec3d(710, 30, -40)},   // beside the lattice
        };
        for (int k = 0; segments.size() < 120; ++k)
        {
            const double x = std::fmod(k * 97.0, 500.0) + (k % 4) * 0.25, y = std::fmod(k * 61.0, 500.0);
            segments.emplace_back(Vec3d(x, y, 30), Vec3d(500 - y, x, k % 3 == 0 ? -20 : 11));
        }
        ref_ptr<vrnUtil::IntersectorGroup> group = new vrnUtil::IntersectorGroup;
        for (auto& segment : segments)
        {
            if (placed)
            {
                segment.first = segment.first * place;
                segment.second = segment.second * place;
            }
            group->addIntersector(new LineSegmentIntersector(segment.first, segment.second));
        }
        IntersectionVisitor iv(group.get());
        auto expectHitsAlone = [&](const char* when)
        {
            SCOPED_TRACE(when);
            iv.reset();
            scene->accept(iv);
            std::size_t total = 0;
            for (std::size_t k = 0; k < segments.size(); ++k)
            {
                const auto* batch = static_cast<LineSegmentIntersector*>(group->getIntersectors()[k].get());
                expectSameHits(*batch, *runSegment(scene.get(), segments[k].first, segments[k].second),
                               int(k));
                total += batch->getNumIntersections();
            }
            EXPECT_GT(total, 80u);
        };
        expectHitsAlone(placed ? "placed" : "in the root's frame");
        auto* lowered = static_cast<vrn::Geode*>(tiles->getChild(12))->getDrawable(0)->asGeometry();
        auto* vertices = static_cast<vrn::Vec3Array*>(lowered->getVertexArray());
        for (vrn::Vec3f& v : *vertices)
            v.z() -= 15.0f;
        vertices->dirty();
        lowered->dirtyBound();
        expectHitsAlone("a tile lowered");
        ref_ptr<vrn::Node> first = tiles->getChild(0);
        tiles->removeChild(first.get());
        tiles->addChild(first.get());
        expectHitsAlone("the first tile last");
    }
}

TEST(LineSegmentIntersector, GridsWalkedCellByCellGiveTheHitsOfTheTriangleTree)
{
    // The same triangles twice: once as a regular grid, once with an extra degenerate triangle at
    // the end, which keeps the geometry from being taken for a grid and sends it through the tree.
    auto height = [](double x, double y) { return 3.0 * std::sin(0.3 * x) * std::cos(0.2 * y) + 0.1 * x; };
    ref_ptr<vrn::Geometry> grid = vrnTest::makeHeightField(23, 17, 1.5, -10.0, -7.0, height);
    ref_ptr<vrn::Geometry> mesh = vrnTest::makeHeightField(23, 17, 1.5, -10.0, -7.0, height);
    auto* triangles = static_cast<vrn::DrawElementsUInt*>(mesh->getPrimitiveSet(0));
    for (unsigned int v : {0u, 0u, 1u})
        triangles->push_back(v);
    // Below a transform, so that the rim edges take the crack tolerance too.
    ref_ptr<vrn::MatrixTransform> gridScene = new vrn::MatrixTransform(vrn::Matrixd::translate(0.125, 0, 0));
    gridScene->addChild(vrnTest::makeGeode(grid.get()).get());
    ref_ptr<vrn::MatrixTransform> meshScene = new vrn::MatrixTransform(vrn::Matrixd::translate(0.125, 0, 0));
    meshScene->addChild(vrnTest::makeGeode(mesh.get()).get());

    std::size_t total = 0;
    for (int k = 0; k < 400; ++k)
    {
        // Grazing sight lines, drops through vertices and edges, and long slants.
        const double x = -10.0 + (k * 7 % 23) * 1.5 + (k % 4 == 0 ? 0.0 : 0.37 * (k % 3));
        const double y = -7.0 + (k * 5 % 17) * 1.5 + (k % 5 == 0 ? 0.0 : 0.21 * (k % 7));
        const Vec3d s(x, y, k % 2 ? 5.0 : height(x, y) + 0.5);
        const Vec3d e = k % 3 == 0 ? Vec3d(x, y, -20.0) : Vec3d(24.0 - y, 9.0 - x * 0.5, height(0, 0) - 1.0);
        const auto a = runSegment(gridScene.get(), s, e)->getIntersections();
        const auto b = runSegment(meshScene.get(), s, e)->getIntersections();
        expectSameHits(a, b, k);
        total += a.size();
    }
    EXPECT_GT(total, 300u);
}

TEST(LineSegmentIntersector, GridSegmentsAlongCellLinesGiveTheHitsOfTheTriangleTree)
{
    // Segments lying in the planes of the grid's own lines, where a cell is met only on its border:
    // the grid walk must keep the cells on both sides, whichever axis it walks along.
    auto height = [](double x, double y) { return 2.0 * std::sin(0.4 * x) + std::cos(0.3 * y); };
    ref_ptr<vrn::Geometry> grid = vrnTest::makeHeightField(19, 21, 2.0, 0.0, 0.0, height);
    ref_ptr<vrn::Geometry> mesh = vrnTest::makeHeightField(19, 21, 2.0, 0.0, 0.0, height);
    auto* triangles = static_cast<vrn::DrawElementsUInt*>(mesh->getPrimitiveSet(0));
    for (unsigned int v : {0u, 0u, 1u})
        triangles->push_back(v);
    ref_ptr<vrn::Geode> gridScene = vrnTest::makeGeode(grid.get());
    ref_ptr<vrn::Geode> meshScene = vrnTest::makeGeode(mesh.get());

    const struct
    {
        const char* name;
        Vec3d start, end;
    } cases[] = {
        {"along a column line", {6.0, -1.0, 3.0}, {6.0, 41.0, -2.0}},
        {"along a row line", {-1.0, 10.0, -2.0}, {37.0, 10.0, 3.0}},
        {"along the grid's edge", {0.0, 0.0, 3.0}, {0.0, 40.0, -3.0}},
        {"through vertices on the diagonal", {0.0, 0.0, 3.0}, {36.0, 36.0, -3.0}},
        {"against the diagonal", {36.0, 0.0, -3.0}, {0.0, 36.0, 3.0}},
        {"steep, within one cell", {3.0, 3.0, 5.0}, {3.5, 2.75, -5.0}},
    };
    for (const auto& c : cases)
    {
        const auto a = runSegment(gridScene.get(), c.start, c.end)->getIntersections();
        const auto b = runSegment(meshScene.get(), c.start, c.end)->getIntersections();
        ASSERT_EQ(a.size(), b.size()) << c.name;
        EXPECT_FALSE(a.empty()) << c.name;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        {
            EXPECT_EQ(i->_ratio, j->_ratio) << c.name;
            EXPECT_EQ(i->_primitiveIndex, j->_primitiveIndex) << c.name;
            EXPECT_EQ(i->_localIntersectionPoint, j->_localIntersectionPoint) << c.name;
        }
    }
}

TEST(LineSegmentIntersector, DoublePrecisionGridsGiveTheHitsOfTheTriangleTree)
{
    // Heights that float cannot hold: the grid walk must test the vertices' own.
    const unsigned int nx = 37, ny = 29;
    auto height = [](double x, double y)
    { return 1e-7 + 2.5 * std::sin(0.37 * x) * std::cos(0.23 * y) + 0.01 * x; };
    auto makeDoubleGrid = [&](bool asGrid)
    {
        ref_ptr<vrn::Vec3dArray> vertices = new vrn::Vec3dArray;
        for (unsigned int j = 0; j <= ny; ++j)
            for (unsigned int i = 0; i <= nx; ++i)
                vertices->push_back(Vec3d(1000.1 + 0.7 * i, -20.3 + 0.9 * j, height(0.7 * i, 0.9 * j)));
        ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
        for (unsigned int j = 0; j < ny; ++j)
            for (unsigned int i = 0; i < nx; ++i)
            {
                const unsigned int a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
                for (unsigned int v : {a, b, d, a, d, c})
                    triangles->push_back(v);
            }
        // A degenerate triangle keeps the mesh from being taken for a grid.
        if (!asGrid)
            for (unsigned int v : {0u, 0u, 1u})
                triangles->push_back(v);
        ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->addPrimitiveSet(triangles.get());
        return vrnTest::makeGeode(geometry.get());
    };
    ref_ptr<vrn::Geode> gridScene = makeDoubleGrid(true), meshScene = makeDoubleGrid(false);

    std::size_t total = 0;
    for (int k = 0; k < 300; ++k)
    {
        // From just above the ground at a vertex or inside a cell, slanting across the grid.
        const unsigned int i = k * 7 % nx, j = k * 5 % ny;
        const double fx = k % 3 == 0 ? 0.0 : 0.31 * (k % 4), fy = k % 5 == 0 ? 0.0 : 0.17 * (k % 6);
        const double x = 0.7 * (i + fx), y = 0.9 * (j + fy);
        const Vec3d s(1000.1 + x, -20.3 + y, height(x, y) + 0.05 * (k % 4));
        const Vec3d e(1000.1 + 0.7 * ((k * 11) % nx), -20.3 + 0.9 * ((k * 13) % ny), -3.0 + 0.02 * k);
        const auto a = runSegment(gridScene.get(), s, e)->getIntersections();
        const auto b = runSegment(meshScene.get(), s, e)->getIntersections();
        expectSameHits(a, b, k);
        total += a.size();
    }
    EXPECT_GT(total, 300u);
}
