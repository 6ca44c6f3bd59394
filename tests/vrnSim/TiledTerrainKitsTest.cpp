// The terrain kits over terrain split into tiles: a sphere segment's outline joined across the
// tiles' drawables, and elevation slices across tile borders of a database read from a raster.

#include "FinestTiles.h"
#include "RasterFiles.h"
#include "Scenes.h"

#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/ElevationSlice.h>
#include <vrnSim/SphereSegment.h>

#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using LineList = vrnSim::SphereSegment::LineList;

double hills(double x, double y)
{
    return 5.0 * std::sin(x / 13.0) * std::cos(y / 17.0) + 0.03 * x;
}

/// The height field over [x0, x1] x [y0, y1] in steps of 2 under a transform to its south-west
/// corner, so every tile's vertices are relative to an origin of its own.
vrn::ref_ptr<vrn::Node> heightField(int x0, int y0, int x1, int y1)
{
    const int step = 2;
    vrn::ref_ptr<vrn::MatrixTransform> placed = new vrn::MatrixTransform(vrn::Matrixd::translate(x0, y0, 0));
    placed->addChild(
        vrnTest::makeGeode(vrnTest::makeHeightField((x1 - x0) / step, (y1 - y0) / step, step, 0.0, 0.0,
                                                    [&](double x, double y) { return hills(x0 + x, y0 + y); })
                               .get())
            .get());
    return placed;
}

/// [0, 100]^2 cut into cols x rows tiles.
vrn::ref_ptr<vrn::Group> tiledTerrain(int cols, int rows)
{
    vrn::ref_ptr<vrn::Group> group = new vrn::Group;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            group->addChild(
                heightField(100 * c / cols, 100 * r / rows, 100 * (c + 1) / cols, 100 * (r + 1) / rows)
                    .get());
    return group;
}

bool closed(const vrn::Vec3Array& line)
{
    return line.size() >= 2 && line.front() == line.back();
}

/// The largest distance from a point of any line of a to the nearest point of b.
double farthestFrom(const LineList& a, const LineList& b)
{
    double worst = 0.0;
    for (const auto& line : a)
        for (const vrn::Vec3f& p : *line)
        {
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto& other : b)
                for (const vrn::Vec3f& q : *other)
                    nearest = std::min(nearest, double((p - q).length()));
            worst = std::max(worst, nearest);
        }
    return worst;
}

std::size_t countPoints(const LineList& lines)
{
    std::size_t n = 0;
    for (const auto& line : lines)
        n += line->size();
    return n;
}

// A wedge looking down onto the hills from above the middle: its outline is the sphere's arc, the
// two azimuth sides and the lower cone's arc, all on the ground and well inside the terrain.
vrn::ref_ptr<vrnSim::SphereSegment> wedge(float radius = 40.0f)
{
    return new vrnSim::SphereSegment(vrn::Vec3f(50, 50, 15), radius, -1.0f, 1.6f, -0.9f, -0.15f, 20);
}

TEST(SphereSegmentOutline, TilesGiveTheOutlineOfTheWholeTerrain)
{
    vrn::ref_ptr<vrnSim::SphereSegment> segment = wedge();
    const LineList whole = segment->computeIntersection(vrn::Matrixd::identity(), tiledTerrain(1, 1).get());
    ASSERT_EQ(whole.size(), 1u);
    ASSERT_TRUE(closed(*whole[0]));
    ASSERT_GT(whole[0]->size(), 40u);

    const struct
    {
        int cols, rows;
    } splits[] = {{1, 1}, {2, 1}, {2, 2}};
    for (const auto& split : splits)
    {
        SCOPED_TRACE(std::to_string(split.cols) + " x " + std::to_string(split.rows) + " tiles");
        vrn::ref_ptr<vrn::Group> tiles = tiledTerrain(split.cols, split.rows);

        // Each drawable on its own still gives its closed half (or quarter) of the outline.
        const LineList perTile = segment->computeIntersection(vrn::Matrixd::identity(), tiles.get());
        EXPECT_EQ(perTile.size() > 1, split.cols * split.rows > 1);
        for (const auto& line : perTile)
            EXPECT_TRUE(closed(*line));

        // Joined, the tiles give the one outline, through the same points: the crossings on the
        // seams are points of the whole terrain's outline too.
        const LineList joined = segment->computeIntersectionOutline(vrn::Matrixd::identity(), tiles.get());
        ASSERT_EQ(joined.size(), 1u);
        EXPECT_TRUE(closed(*joined[0]));
        EXPECT_EQ(countPoints(joined), countPoints(whole));
        EXPECT_LT(farthestFrom(joined, whole), 1e-3);
        EXPECT_LT(farthestFrom(whole, joined), 1e-3);

        vrn::ref_ptr<vrn::Node> drawn =
            segment->computeIntersectionOutlineSubgraph(vrn::Matrixd::identity(), tiles.get());
        vrn::Geode* geode = drawn.valid() ? drawn->asGeode() : nullptr;
        ASSERT_NE(geode, nullptr);
        EXPECT_EQ(geode->getNumDrawables(), 1u);
    }
}

TEST(SphereSegmentOutline, GapsStayOpenAndMaskedNodesAreLeftOut)
{
    // A sphere reaching past the terrain's edge: the outline runs off the ground and stays open
    // there, its ends on the border, rather than bridging the gap with a chord.
    vrn::ref_ptr<vrnSim::SphereSegment> segment =
        new vrnSim::SphereSegment(vrn::Vec3f(90, 50, 15), 40.0f, -1.0f, 1.6f, -0.9f, -0.15f, 20);
    vrn::ref_ptr<vrn::Group> tiles = tiledTerrain(2, 2);
    const LineList joined = segment->computeIntersectionOutline(vrn::Matrixd::identity(), tiles.get());
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_FALSE(closed(*joined[0]));
    EXPECT_NEAR(joined[0]->front().x(), 100.0f, 1e-3);
    EXPECT_NEAR(joined[0]->back().x(), 100.0f, 1e-3);

    // A second copy of the terrain under a masked node (as a database hides its skirts) is left
    // out when the mask says so; otherwise it adds its own outline.
    vrn::ref_ptr<vrn::Group> scene = new vrn::Group;
    scene->addChild(tiles.get());
    vrn::ref_ptr<vrn::Node> hidden = tiledTerrain(1, 1);
    hidden->setNodeMask(0x80000000u);
    scene->addChild(hidden.get());
    EXPECT_EQ(segment->computeIntersectionOutline(vrn::Matrixd::identity(), scene.get(), 0x7fffffffu).size(),
              1u);
    EXPECT_GT(segment->computeIntersectionOutline(vrn::Matrixd::identity(), scene.get()).size(), 1u);

    // Nothing near: no lines and no node.
    vrn::ref_ptr<vrnSim::SphereSegment> far =
        new vrnSim::SphereSegment(vrn::Vec3f(500, 500, 15), 10.0f, -1.0f, 1.6f, -0.9f, -0.15f, 20);
    EXPECT_TRUE(far->computeIntersectionOutline(vrn::Matrixd::identity(), tiles.get()).empty());
    EXPECT_EQ(far->computeIntersectionOutlineSubgraph(vrn::Matrixd::identity(), tiles.get()), nullptr);
}

class TiledDemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 64 x 64 cells of 2 m on a projected grid, the hills above; tiles of 16 cells, so the
        // finest level has 16 tiles and the wedge crosses several seams.
        raster.width = raster.height = 64;
        raster.geoTransform[0] = 500000.0;
        raster.geoTransform[1] = 2.0;
        raster.geoTransform[3] = 5000128.0;
        raster.geoTransform[5] = -2.0;
        raster.surface = [](double x, double y) { return 100.0 + hills(x - 500000.0, y - 5000000.0); };
        ASSERT_TRUE(vrnTest::writeRaster(folder.file("hills.tif"), raster));
        vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("tileSize=16");
        root = vrnDB::readNodeFile(folder.file("hills.tif"), options.get());
        ASSERT_TRUE(root.valid());
    }

    vrnTest::TemporaryFolder folder{"tiled-dem"};
    vrnTest::RasterDescription raster;
    vrn::ref_ptr<vrn::Node> root;
};

TEST_F(TiledDemTest, OutlineIsOneLineAcrossTheTilesOfADatabase)
{
    vrn::ref_ptr<vrn::Group> finest = new vrn::Group;
    vrnTest::addFinestTiles(*root, *finest);
    ASSERT_EQ(finest->getNumChildren(), 16u);

    // The wedge stands over the middle of the raster, where four tiles meet, in world coordinates
    // carried into its own by the matrix.
    vrn::ref_ptr<vrnSim::SphereSegment> segment =
        new vrnSim::SphereSegment(vrn::Vec3f(0, 0, 20), 40.0f, -1.0f, 1.6f, -0.9f, -0.15f, 20);
    const vrn::Matrixd worldToSegment = vrn::Matrixd::translate(-500064.0, -5000064.0, -100.0);
    const LineList outline =
        segment->computeIntersectionOutline(worldToSegment, finest.get(), vrnDB::TERRAIN_QUERY_MASK);
    ASSERT_EQ(outline.size(), 1u);
    EXPECT_TRUE(closed(*outline[0]));
    // Every point lies on the raster's surface (to the triangulation's sag between samples).
    for (const vrn::Vec3f& p : *outline[0])
        EXPECT_NEAR(p.z() + 100.0, raster.surface(p.x() + 500064.0, p.y() + 5000064.0), 0.1);
}

TEST_F(TiledDemTest, ElevationSlicesRunOnAcrossTileBorders)
{
    // Slices through the tiles' corners, along a border and across several borders: each covers
    // its whole length, runs on in distance without gaps or steps, and follows the surface.
    const struct
    {
        double x0, y0, x1, y1;
    } slices[] = {
        {500005.0, 5000005.0, 500123.0, 5000123.0}, // the diagonal, through tile corners
        {500064.0, 5000003.0, 500064.0, 5000125.0}, // along a seam
        {500003.0, 5000070.0, 500125.0, 5000041.0}, // across three seams
    };
    vrn::ref_ptr<vrnSim::DatabaseCacheReadCallback> cache = new vrnSim::DatabaseCacheReadCallback;
    for (const auto& s : slices)
    {
        SCOPED_TRACE(std::to_string(s.x0) + "," + std::to_string(s.y0));
        vrnSim::ElevationSlice slice;
        slice.setDatabaseCacheReadCallback(cache.get());
        slice.setStartPoint(vrn::Vec3d(s.x0, s.y0, 500.0));
        slice.setEndPoint(vrn::Vec3d(s.x1, s.y1, 500.0));
        slice.computeIntersections(root.get(), vrnDB::TERRAIN_QUERY_MASK);
        EXPECT_TRUE(slice.isComplete());

        const auto& profile = slice.getDistanceHeightIntersections();
        const double length = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
        ASSERT_GE(profile.size(), 10u);
        EXPECT_NEAR(profile.front().first, 0.0, 1e-6);
        EXPECT_NEAR(profile.back().first, length, 1e-6);
        for (std::size_t i = 1; i < profile.size(); ++i)
        {
            // No gap wider than a cell's diagonal, no point twice, no jump in height.
            EXPECT_GT(profile[i].first, profile[i - 1].first) << "point " << i;
            EXPECT_LT(profile[i].first - profile[i - 1].first, 2.9) << "point " << i;
            EXPECT_LT(std::fabs(profile[i].second - profile[i - 1].second), 1.0) << "point " << i;
        }
        for (const vrn::Vec3d& p : slice.getIntersections())
            EXPECT_NEAR(p.z(), raster.surface(p.x(), p.y()), 0.05);
    }
}

} // namespace
