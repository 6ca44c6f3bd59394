/*
 * Tests how HeightAboveTerrain measures points against paged tiles, a flat scene and an
 * ellipsoidal world. Each test adds points, runs computeIntersections on a scene, then reads
 * height, status and reason by the index addPoint returned. Where no ground is hit, the expected
 * height falls back to the point's z, or to its height above the ellipsoid. The fixture's load
 * counters show when tiles come from the cache instead of being read again.
 */
#include "TerrainTiles.h"

#include <vrnSim/HeightAboveTerrain.h>

#include <vrn/CoordinateSystemNode.h>
#include <vrn/MatrixTransform.h>

#include <cmath>
#include <limits>
#include <sstream>

using vrn::ref_ptr;
using vrn::Vec3d;
using vrnSim::DatabaseCacheReadCallback;
using vrnSim::HeightAboveTerrain;
using vrnTest::NotifyCapture;

namespace
{

using HeightAboveTerrainTest = vrnTest::TerrainTilesTest;

/// A flat square of half-size 50 in the local east-north plane, placed by an east-north-up frame.
ref_ptr<vrn::Node> makeGroundPatch(const vrn::EllipsoidModel& em, double latitude, double longitude,
                                   double height)
{
    // The frame's origin lies at the given height above the ellipsoid with its z axis pointing up,
    // so a patch at local z = 0 is ground at exactly that height.
    vrn::Matrixd frame;
    em.computeLocalToWorldTransformFromLatLongHeight(latitude, longitude, height, frame);
    ref_ptr<vrn::MatrixTransform> placed = new vrn::MatrixTransform(frame);
    ref_ptr<vrn::Geode> patch = vrnTest::makeTerrainTile(-50.0, -50.0);
    // Flatten the ridge: the patch stands for level ground at the frame's origin.
    auto* vertices = static_cast<vrn::Vec3Array*>(patch->getDrawable(0)->asGeometry()->getVertexArray());
    for (vrn::Vec3f& v : *vertices)
        v.z() = 0.0f;
    placed->addChild(patch.get());
    return placed;
}

} // namespace

TEST_F(HeightAboveTerrainTest, FlatWorldMeasuresDownToThePagedTerrain)
{
    struct Case
    {
        const char* name;
        Vec3d point;
        double lowestHeight;
        double expected;
    };
    // Ground at z = 10, ridge top at z = 30 on x = 100 (see TerrainTiles.h).
    const Case cases[] = {
        {"over level ground", Vec3d(50, 50, 50), -1000.0, 40.0},
        {"over the ridge top", Vec3d(100, 150, 50), -1000.0, 20.0},
        {"on the ridge slope", Vec3d(110, 40, 50), -1000.0, 30.0},
        {"no terrain below: its z", Vec3d(500, 500, 50), -1000.0, 50.0},
        {"under the surface: not clamped", Vec3d(50, 50, 5), -1000.0, 5.0},
        {"ground below the lowest height: its z", Vec3d(50, 50, 50), 12.0, 50.0},
    };
    for (const Case& c : cases)
    {
        HeightAboveTerrain hat;
        EXPECT_EQ(hat.getLowestHeight(), -1000.0);
        hat.setLowestHeight(c.lowestHeight);
        EXPECT_EQ(hat.getLowestHeight(), c.lowestHeight);
        EXPECT_EQ(hat.addPoint(c.point), 0u);
        // A point that has been added but not yet computed reads as 0.
        EXPECT_EQ(hat.getHeightAboveTerrain(0), 0.0);
        hat.computeIntersections(_scene.get());
        EXPECT_NEAR(hat.getHeightAboveTerrain(0), c.expected, 1e-4) << c.name;
        // Finding no terrain is still a definite answer: the fallback rows are KNOWN too, with an
        // empty reason.
        EXPECT_EQ(hat.getStatus(0), HeightAboveTerrain::KNOWN) << c.name;
        EXPECT_EQ(hat.getReason(0), "") << c.name;
    }
}

TEST_F(HeightAboveTerrainTest, ABatchIsOneComputationAndTheNextReplacesEveryResult)
{
    HeightAboveTerrain hat;
    EXPECT_EQ(hat.addPoint(Vec3d(50, 50, 50)), 0u);
    EXPECT_EQ(hat.addPoint(Vec3d(150, 150, 100)), 1u);
    EXPECT_EQ(hat.addPoint(Vec3d(-20, 0, 70)), 2u);
    ASSERT_EQ(hat.getNumPoints(), 3u);

    hat.computeIntersections(_scene.get());
    EXPECT_NEAR(hat.getHeightAboveTerrain(0), 40.0, 1e-4);
    EXPECT_NEAR(hat.getHeightAboveTerrain(1), 90.0, 1e-4);
    EXPECT_NEAR(hat.getHeightAboveTerrain(2), 70.0, 1e-4);
    // The first two points lie over different tiles and the third lies off the terrain, so the
    // whole batch costs two loads.
    EXPECT_EQ(tileLoads(), 2);

    // Point 0 moves off the terrain and must give its z, 30, not the old 40. Point 2 moves over a
    // tile that is already loaded, giving 25 - 10 = 15. Point 1 is left alone and must measure the
    // same again.
    hat.setPoint(0, Vec3d(-20, 0, 30));
    hat.setPoint(2, Vec3d(60, 60, 25));
    EXPECT_EQ(hat.getPoint(2), Vec3d(60, 60, 25));
    hat.computeIntersections(_scene.get());
    EXPECT_NEAR(hat.getHeightAboveTerrain(0), 30.0, 1e-4);
    EXPECT_NEAR(hat.getHeightAboveTerrain(1), 90.0, 1e-4);
    EXPECT_NEAR(hat.getHeightAboveTerrain(2), 15.0, 1e-4);
    // The kept cache served the second run.
    EXPECT_EQ(tileLoads(), 2);

    hat.clear();
    EXPECT_EQ(hat.getNumPoints(), 0u);
    // Indices restart at 0 after clear(), so those handed out earlier no longer name the same
    // points.
    EXPECT_EQ(hat.addPoint(Vec3d()), 0u);
}

TEST_F(HeightAboveTerrainTest, OneShotFormAndCacheSharing)
{
    for (int call = 0; call < 2; ++call)
        EXPECT_NEAR(HeightAboveTerrain::computeHeightAboveTerrain(_scene.get(), Vec3d(50, 50, 50)), 40.0,
                    1e-4);
    // A fresh cache per call: nothing survives.
    EXPECT_EQ(loads(0, 0), 2);

    ref_ptr<DatabaseCacheReadCallback> shared = new DatabaseCacheReadCallback;
    HeightAboveTerrain first;
    first.setDatabaseCacheReadCallback(shared.get());
    first.addPoint(Vec3d(50, 50, 50));
    // The copy takes over the point as well as the callback pointer, so both objects read through
    // one cache and the two runs add a single load, from 2 to 3.
    HeightAboveTerrain copy(first);
    EXPECT_EQ(copy.getDatabaseCacheReadCallback(), shared.get());
    first.computeIntersections(_scene.get());
    copy.computeIntersections(_scene.get());
    EXPECT_NEAR(copy.getHeightAboveTerrain(0), 40.0, 1e-4);
    EXPECT_EQ(loads(0, 0), 3);

    HeightAboveTerrain uncached;
    // Without a callback the paged tiles are not read: the load count stays at 3 and the height is
    // the point's z. Clearing the cache must also work when there is none.
    uncached.setDatabaseCacheReadCallback(nullptr);
    uncached.clearDatabaseCache();
    uncached.addPoint(Vec3d(50, 50, 50));
    uncached.computeIntersections(_scene.get());
    EXPECT_NEAR(uncached.getHeightAboveTerrain(0), 50.0, 1e-9);
    EXPECT_EQ(loads(0, 0), 3);
}

TEST_F(HeightAboveTerrainTest, PointsThatCannotBeMeasuredAreUnknownBesideTheOthers)
{
    HeightAboveTerrain hat;
    const unsigned int infinite = hat.addPoint(Vec3d(std::numeric_limits<double>::infinity(), 50, 50));
    const unsigned int notANumber = hat.addPoint(Vec3d(50, 50, std::nan("")));
    const unsigned int measured = hat.addPoint(Vec3d(50, 50, 50));
    hat.computeIntersections(_scene.get());
    for (const unsigned int i : {infinite, notANumber})
    {
        EXPECT_EQ(hat.getStatus(i), HeightAboveTerrain::UNKNOWN) << i;
        EXPECT_NE(hat.getReason(i).find("not finite"), std::string::npos) << hat.getReason(i);
    }
    // Only x is infinite here, so the fallback z is still a usable number. The NaN point gets no
    // such check because NaN compares unequal even to itself.
    EXPECT_EQ(hat.getHeightAboveTerrain(infinite), 50.0);
    EXPECT_EQ(hat.getStatus(measured), HeightAboveTerrain::KNOWN);
    EXPECT_NEAR(hat.getHeightAboveTerrain(measured), 40.0, 1e-4);
}

TEST(HeightAboveTerrain, GeocentricWorldMeasuresAlongTheLocalVertical)
{
    ref_ptr<vrn::CoordinateSystemNode> earth = new vrn::CoordinateSystemNode;
    // This reference points into the node held by earth, which therefore has to outlive the loop.
    const vrn::EllipsoidModel& em = *earth->getEllipsoidModel();
    const double halfPi = std::acos(0.0);

    struct Case
    {
        const char* name;
        double latitude;
        double longitude;
        double groundHeight; // NaN: no ground here
        double lowestHeight;
        double expected;
    };
    // NaN marks a row without ground and has to be tested with isnan, since == would not match it.
    const double none = std::nan("");
    // Every point is 100 above the ellipsoid.
    const Case cases[] = {
        {"mid latitudes", 0.8, 0.3, 30.0, -1000.0, 70.0},
        {"southern hemisphere, west", -0.4, -2.0, 30.0, -1000.0, 70.0},
        {"north pole", halfPi, 0.0, 30.0, -1000.0, 70.0},
        {"south pole", -halfPi, 0.0, 30.0, -1000.0, 70.0},
        {"no ground: the height above the ellipsoid", 0.2, 0.1, none, -1000.0, 100.0},
        {"ground below the lowest height", 0.8, 0.3, 30.0, 50.0, 100.0},
    };
    for (const Case& c : cases)
    {
        ref_ptr<vrn::CoordinateSystemNode> scene = new vrn::CoordinateSystemNode;
        if (!std::isnan(c.groundHeight))
            scene->addChild(makeGroundPatch(em, c.latitude, c.longitude, c.groundHeight).get());

        Vec3d point;
        // The cosine of a rounded half pi is about 6e-17, not zero, so at an earth-sized radius
        // the polar points come out a tiny distance off the axis. The 1e-6 threshold below catches
        // them without touching the other rows.
        em.convertLatLongHeightToXYZ(c.latitude, c.longitude, 100.0, point.x(), point.y(), point.z());
        // Put the polar points exactly on the axis, where a one-step geodetic formula goes wrong.
        if (std::fabs(point.x()) < 1e-6 && std::fabs(point.y()) < 1e-6) point.x() = point.y() = 0.0;

        HeightAboveTerrain hat;
        hat.setLowestHeight(c.lowestHeight);
        hat.addPoint(point);
        // The capture must exist before the computation, because the position line is written
        // while that runs.
        NotifyCapture capture(vrn::NOTICE);
        hat.computeIntersections(scene.get());
        EXPECT_NEAR(hat.getHeightAboveTerrain(0), c.expected, 1e-3) << c.name;

        std::ostringstream expectedLine;
        // Default stream formatting keeps six significant digits, so a converted height a hair off
        // 100 still prints as 100.
        expectedLine << "lat = " << c.latitude << " longitude = " << c.longitude << " height = " << 100;
        EXPECT_TRUE(capture.contains(expectedLine.str())) << c.name << ": " << capture.text();
    }
}

TEST(HeightAboveTerrain, SceneWithoutEllipsoidIsFlat)
{
    // A coordinate system node without an ellipsoid, and a plain group, both mean a flat world.
    ref_ptr<vrn::Geode> ground = vrnTest::makeTerrainTile(-50.0, -50.0);
    ref_ptr<vrn::CoordinateSystemNode> flatCsn = new vrn::CoordinateSystemNode;
    flatCsn->setEllipsoidModel(nullptr);
    flatCsn->addChild(ground.get());
    ref_ptr<vrn::Group> group = new vrn::Group;
    group->addChild(ground.get());

    // The casts give both list elements one type, which the braced list needs. Both scenes share
    // the same tile, with ground at 10 under the origin, hence 40.
    for (vrn::Node* scene : {static_cast<vrn::Node*>(flatCsn.get()), static_cast<vrn::Node*>(group.get())})
    {
        NotifyCapture capture(vrn::NOTICE);
        EXPECT_NEAR(HeightAboveTerrain::computeHeightAboveTerrain(scene, Vec3d(0, 0, 50)), 40.0, 1e-4);
        // The position line belongs to the ellipsoid case, so its absence shows that the flat path
        // was taken.
        EXPECT_FALSE(capture.contains("lat = "));
    }
}

TEST_F(HeightAboveTerrainTest, PointsOverMissingTilesAreUnknownAndKeepTheirFallback)
{
    // Tiles are broken before anything is computed, so no good copy can already be cached. The
    // first tile index follows x and the second y, in steps of 100: (150, 50) needs tile_1_0 and
    // (50, 150) needs tile_0_1.
    breakTiles();
    HeightAboveTerrain hat;
    const unsigned int overMissing = hat.addPoint(Vec3d(150, 50, 50));
    const unsigned int overTruncated = hat.addPoint(Vec3d(50, 150, 50));
    const unsigned int overLoaded = hat.addPoint(Vec3d(50, 50, 50));
    hat.computeIntersections(_scene.get());

    EXPECT_EQ(hat.getStatus(overMissing), HeightAboveTerrain::UNKNOWN);
    // This is the same number that a point over no terrain would get; only the status and the
    // reason tell a failed load from absent ground.
    EXPECT_DOUBLE_EQ(hat.getHeightAboveTerrain(overMissing), 50.0);
    EXPECT_NE(hat.getReason(overMissing).find("tile_1_0.vrns"), std::string::npos)
        << hat.getReason(overMissing);
    EXPECT_EQ(hat.getStatus(overTruncated), HeightAboveTerrain::UNKNOWN);
    EXPECT_NE(hat.getReason(overTruncated).find("tile_0_1.vrns"), std::string::npos);
    EXPECT_EQ(hat.getStatus(overLoaded), HeightAboveTerrain::KNOWN);
    EXPECT_TRUE(hat.getReason(overLoaded).empty());
    EXPECT_NEAR(hat.getHeightAboveTerrain(overLoaded), 40.0, 1e-4);
}
