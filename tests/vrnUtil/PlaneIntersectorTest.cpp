#include "IntersectionScenes.h"

#include <vrnUtil/IntersectionVisitor.h>
#include <vrnUtil/PlaneIntersector.h>

#include <vrn/CoordinateSystemNode.h>
#include <vrn/MatrixTransform.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using vrn::ref_ptr;
using vrn::Vec3d;
using vrnUtil::IntersectionVisitor;
using vrnUtil::PlaneIntersector;

namespace
{

ref_ptr<PlaneIntersector> cut(vrn::Node* scene, const vrn::Plane& plane,
                              const vrn::Polytope& bounds = vrn::Polytope(), bool heights = false,
                              vrn::EllipsoidModel* em = nullptr)
{
    ref_ptr<PlaneIntersector> pi = new PlaneIntersector(plane, bounds);
    pi->setRecordHeightsAsAttributes(heights);
    pi->setEllipsoidModel(em);
    IntersectionVisitor iv(pi.get());
    scene->accept(iv);
    return pi;
}

/// Two cones of height 10 and radius 8 on a flat plain, at x = -10 and x = +10.
double twoCones(double x, double y)
{
    auto cone = [](double dx, double dy)
    { return std::max(0.0, 10.0 - 1.25 * std::sqrt(dx * dx + dy * dy)); };
    return std::max(cone(x + 10, y), cone(x - 10, y));
}

/// The two cones as a grid or, with a degenerate triangle appended, as a mesh the tree holds;
/// each cell split along its other diagonal when asked.
ref_ptr<vrn::Geode> twoConesScene(bool asMesh, bool otherDiagonal = false)
{
    ref_ptr<vrn::Geometry> geometry = vrnTest::makeHeightField(80, 40, 0.5, -20, -10, twoCones);
    vrn::DrawElementsUInt& triangles = *static_cast<vrn::DrawElementsUInt*>(geometry->getPrimitiveSet(0));
    if (otherDiagonal)
        for (std::size_t k = 0; k + 5 < triangles.size(); k += 6)
        {
            // a b d, a d c becomes a b c, b d c.
            const unsigned int a = triangles[k], b = triangles[k + 1], d = triangles[k + 2],
                               c = triangles[k + 5];
            const unsigned int split[6] = {a, b, c, b, d, c};
            std::copy(split, split + 6, triangles.begin() + std::ptrdiff_t(k));
        }
    if (asMesh)
        for (unsigned int v : {0u, 0u, 1u})
            triangles.push_back(v);
    return vrnTest::makeGeode(geometry.get());
}

} // namespace

TEST(PlaneIntersector, VerticalPlaneThroughTerrainGivesOneProfileWithHeights)
{
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    ref_ptr<PlaneIntersector> pi = cut(geode.get(), vrn::Plane(0, 1, 0, -0.25), vrn::Polytope(), true);

    ASSERT_EQ(pi->getIntersections().size(), 1u);
    const PlaneIntersector::Intersection& profile = pi->getIntersections().front();
    ASSERT_GE(profile._polyline.size(), 41u);
    ASSERT_EQ(profile._attributes.size(), profile._polyline.size());
    EXPECT_EQ(profile._drawable.get(), geode->getDrawable(0));
    EXPECT_EQ(profile._nodePath.back(), geode.get());

    // From one edge of the terrain to the other, in order, on the surface.
    const double x0 = profile._polyline.front().x();
    EXPECT_DOUBLE_EQ(std::fabs(x0), 20.0);
    EXPECT_DOUBLE_EQ(profile._polyline.back().x(), -x0);
    for (std::size_t i = 0; i < profile._polyline.size(); ++i)
    {
        const Vec3d& p = profile._polyline[i];
        EXPECT_NEAR(p.y(), 0.25, 1e-9);
        EXPECT_NEAR(p.z(), std::fabs(p.x()) < 10 ? 10 - std::fabs(p.x()) : 0.0, 1e-5);
        EXPECT_DOUBLE_EQ(profile._attributes[i], p.z());
        if (i > 0)
        {
            EXPECT_GT((p.x() - profile._polyline[i - 1].x()) * -x0, 0.0) << "not monotonic at " << i;
        }
    }
}

TEST(PlaneIntersector, EachConnectedCutIsOnePolyline)
{
    struct Case
    {
        const char* name;
        vrn::Plane plane;
        std::size_t polylines;
        bool closed;
    };
    const Case cases[] = {
        // Round each cone half way up: two separate closed rings.
        {"contours round two hills", vrn::Plane(0, 0, 1, -5), 2, true},
        // Along grid column x = 3: every point is a vertex on the plane, every edge lies in it.
        {"plane through a row of vertices", vrn::Plane(1, 0, 0, -3), 1, false},
        {"plane above everything", vrn::Plane(0, 0, 1, -50), 0, false},
    };
    ref_ptr<vrn::Geode> geode =
        vrnTest::makeGeode(vrnTest::makeHeightField(80, 40, 0.5, -20, -10, twoCones).get());
    for (const Case& c : cases)
    {
        ref_ptr<PlaneIntersector> pi = cut(geode.get(), c.plane);
        ASSERT_EQ(pi->getIntersections().size(), c.polylines) << c.name;
        for (const auto& intersection : pi->getIntersections())
        {
            const auto& line = intersection._polyline;
            ASSERT_GE(line.size(), 3u) << c.name;
            EXPECT_EQ(line.front() == line.back(), c.closed) << c.name;
            for (const Vec3d& p : line)
                EXPECT_NEAR(c.plane.distance(p), 0.0, 1e-9) << c.name;
        }
    }
    // The column cut has one point per grid row, each taken once.
    ref_ptr<PlaneIntersector> column = cut(geode.get(), vrn::Plane(1, 0, 0, -3));
    EXPECT_EQ(column->getIntersections().front()._polyline.size(), 41u);
}

TEST(PlaneIntersector, PolytopeKeepsThePartBetweenItsPlanes)
{
    ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(vrnTest::makeRidge().get());
    vrn::Polytope between;
    between.add(vrn::Plane(1, 0, 0, 5.5));   // x >= -5.5
    between.add(vrn::Plane(-2, 0, 0, 14.0)); // x <= 7, not unit length
    ref_ptr<PlaneIntersector> pi = cut(geode.get(), vrn::Plane(0, 1, 0, -0.25), between);
    ASSERT_EQ(pi->getIntersections().size(), 1u);
    const auto& line = pi->getIntersections().front()._polyline;
    const double a = line.front().x(), b = line.back().x();
    EXPECT_NEAR(std::min(a, b), -5.5, 1e-9);
    EXPECT_NEAR(std::max(a, b), 7.0, 1e-9);
    EXPECT_NEAR(line.front().z(), 10 - std::fabs(line.front().x()), 1e-5);

    // A polytope that excludes the whole terrain leaves nothing.
    vrn::Polytope away;
    away.add(vrn::Plane(1, 0, 0, -100)); // x >= 100
    EXPECT_FALSE(cut(geode.get(), vrn::Plane(0, 1, 0, -0.25), away)->containsIntersections());
}

TEST(PlaneIntersector, HeightsAboveTheEllipsoidForTerrainPlacedOnIt)
{
    // A 100 m patch 30 m above the ellipsoid, in the east-north-up frame at 50°N 8°E.
    ref_ptr<vrn::EllipsoidModel> em = new vrn::EllipsoidModel;
    const double lat = vrn::DegreesToRadians(50.0), lon = vrn::DegreesToRadians(8.0);
    vrn::Matrixd enu;
    em->computeLocalToWorldTransformFromLatLongHeight(lat, lon, 0.0, enu);

    ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode;
    csn->setEllipsoidModel(em.get());
    ref_ptr<vrn::MatrixTransform> place = new vrn::MatrixTransform(enu);
    place->addChild(
        vrnTest::makeGeode(
            vrnTest::makeHeightField(10, 10, 10, -50, -50, [](double, double) { return 30.0; }).get())
            .get());
    csn->addChild(place.get());

    // The vertical plane through the patch centre facing east, in world coordinates.
    const Vec3d centre = Vec3d(0, 0, 0) * enu;
    const Vec3d east = vrn::Matrixd::transform3x3(Vec3d(1, 0, 0), enu);
    const vrn::Plane plane(east, centre);

    for (bool withEllipsoid : {true, false})
    {
        ref_ptr<PlaneIntersector> pi =
            cut(csn.get(), plane, vrn::Polytope(), true, withEllipsoid ? em.get() : nullptr);
        ASSERT_EQ(pi->getIntersections().size(), 1u);
        const PlaneIntersector::Intersection& profile = pi->getIntersections().front();
        ASSERT_NE(profile._matrix.get(), nullptr);
        ASSERT_EQ(profile._attributes.size(), profile._polyline.size());
        for (std::size_t i = 0; i < profile._polyline.size(); ++i)
        {
            EXPECT_NEAR(profile._polyline[i].z(), 30.0, 1e-4); // local frame
            const Vec3d world = profile._polyline[i] * static_cast<const vrn::Matrixd&>(*profile._matrix);
            if (withEllipsoid)
                EXPECT_NEAR(profile._attributes[i], 30.0, 0.01);
            else
                EXPECT_DOUBLE_EQ(profile._attributes[i], world.z());
        }
    }
}

TEST(PlaneIntersector, GridsWalkedCellByCellCutLikeTheTriangleTree)
{
    // The same triangles as a grid and, with a degenerate triangle appended, through the tree.
    ref_ptr<vrn::Geode> gridScene = twoConesScene(false);
    ref_ptr<vrn::Geode> meshScene = twoConesScene(true);
    for (const vrn::Plane& plane :
         {vrn::Plane(0, 1, 0, -0.3), vrn::Plane(1, 1, 0, 2.0), vrn::Plane(0, 0, 1, -5.0)})
    {
        const auto a = cut(gridScene.get(), plane)->getIntersections();
        const auto b = cut(meshScene.get(), plane)->getIntersections();
        ASSERT_EQ(a.size(), b.size());
        ASSERT_FALSE(a.empty());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i]._polyline, b[i]._polyline) << i;
    }
}

TEST(PlaneIntersector, VerticalPlanesFindEveryCutCellOfAGrid)
{
    // Vertical planes walk a grid's cells along their line; the tree sees every triangle's box.
    ref_ptr<vrn::Geode> gridScene = twoConesScene(false);
    ref_ptr<vrn::Geode> meshScene = twoConesScene(true);

    vrn::Polytope upright; // between two vertical planes across the grid
    upright.add(vrn::Plane(1, 0.3, 0, 15.0));
    upright.add(vrn::Plane(-1, 0.2, 0, 12.0));
    vrn::Polytope leaning = upright; // and above a tilted one, tested cell by cell
    leaning.add(vrn::Plane(0.2, 0, 1, -3.0));
    struct Case
    {
        const char* name;
        vrn::Plane plane;
    };
    const Case cases[] = {
        {"along a grid column", vrn::Plane(1, 0, 0, -3)},
        {"along a grid row", vrn::Plane(0, 1, 0, -5)},
        {"along the cells' diagonals", vrn::Plane(1, -1, 0, 0)},
        {"across the diagonals through vertices", vrn::Plane(1, 1, 0, 2)},
        {"nearly along the rows", vrn::Plane(1e-7, 1, 0, -0.25)},
        {"nearly along the columns", vrn::Plane(1, 1e-9, 0, -1.3)},
        {"steep", vrn::Plane(3, -0.4, 0, 7.1)},
        {"on the grid's rim", vrn::Plane(0, 1, 0, -10)},
        {"outside the grid", vrn::Plane(1, 0, 0, -25)},
    };
    for (const Case& c : cases)
        for (const vrn::Polytope* bounds : {&upright, &leaning})
        {
            SCOPED_TRACE(c.name);
            const auto a = cut(gridScene.get(), c.plane, *bounds, true)->getIntersections();
            const auto b = cut(meshScene.get(), c.plane, *bounds, true)->getIntersections();
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t i = 0; i < a.size(); ++i)
            {
                EXPECT_EQ(a[i]._polyline, b[i]._polyline) << i;
                EXPECT_EQ(a[i]._attributes, b[i]._attributes) << i;
            }
        }
}

TEST(PlaneIntersector, ProfileCutsOfAGridMatchTheTriangleTreeInAnyFrame)
{
    // Cuts as a profile makes them: a vertical plane through two points, bounded by a vertical
    // plane at each, on the grid and on the same triangles through the tree, with the cells split
    // either way, placed directly and below a turn and a shift. Points, their order and the cut's
    // direction must agree bit for bit.
    struct Case
    {
        const char* name;
        Vec3d start, end;
    };
    const Case cases[] = {
        {"rising, ending inside cells", Vec3d(-17.3, -8.1, 0), Vec3d(14.2, 6.7, 0)},
        {"the same the other way", Vec3d(14.2, 6.7, 0), Vec3d(-17.3, -8.1, 0)},
        {"falling", Vec3d(-16.1, 7.3, 0), Vec3d(12.9, -6.2, 0)},
        {"steep, the other way", Vec3d(2.2, 9.6, 0), Vec3d(1.1, -9.3, 0)},
        {"within one cell", Vec3d(0.1, 0.1, 0), Vec3d(0.3, 0.35, 0)},
        {"across two cells", Vec3d(0.1, 0.1, 0), Vec3d(0.7, 0.2, 0)},
        {"from rim to rim", Vec3d(-25, -3.3, 0), Vec3d(25, 4.1, 0)},
        {"through vertices", Vec3d(-15, -5, 0), Vec3d(5, 5, 0)},
    };
    const vrn::Matrixd placement =
        vrn::Matrixd::rotate(0.6, Vec3d(0, 0, 1)) * vrn::Matrixd::translate(100, -50, 3);
    for (int variant = 0; variant < 4; ++variant)
    {
        const bool placed = variant & 1, otherDiagonal = variant & 2;
        ref_ptr<vrn::Node> scenes[2];
        for (int mesh = 0; mesh < 2; ++mesh)
        {
            ref_ptr<vrn::Geode> geode = twoConesScene(mesh == 1, otherDiagonal);
            if (!placed)
            {
                scenes[mesh] = geode;
                continue;
            }
            ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(placement);
            transform->addChild(geode.get());
            scenes[mesh] = transform;
        }
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (placed ? ", placed" : "") +
                         (otherDiagonal ? ", other diagonal" : ""));
            const Vec3d start = placed ? c.start * placement : c.start;
            const Vec3d end = placed ? c.end * placement : c.end;
            const Vec3d up(0, 0, 1);
            Vec3d normal = (end - start) ^ up;
            normal.normalize();
            Vec3d atStart = up ^ normal, atEnd = normal ^ up;
            atStart.normalize();
            atEnd.normalize();
            vrn::Polytope bounds;
            bounds.add(vrn::Plane(atStart, start));
            bounds.add(vrn::Plane(atEnd, end));
            const auto a = cut(scenes[0].get(), vrn::Plane(normal, start), bounds)->getIntersections();
            const auto b = cut(scenes[1].get(), vrn::Plane(normal, start), bounds)->getIntersections();
            ASSERT_EQ(a.size(), 1u);
            ASSERT_EQ(b.size(), 1u);
            EXPECT_EQ(a[0]._polyline, b[0]._polyline);
        }
    }
}
