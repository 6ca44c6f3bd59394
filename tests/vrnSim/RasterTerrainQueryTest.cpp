// Terrain queries over databases read from elevation rasters: the answers agree with the surface
// the raster samples, across tile borders and on a round world.

#include "RasterFiles.h"

#include <vrn/CoordinateSystemNode.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>
#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/LineOfSight.h>

#include <gtest/gtest.h>

#include <ogr_srs_api.h>

#include <cmath>

namespace
{

using vrnTest::RasterDescription;

// The same mask goes to the height queries and the line-of-sight queries, so both kinds are put to
// the same set of nodes.
const unsigned int MASK = vrnDB::TERRAIN_QUERY_MASK;

/// Height-above-terrain points at the given height exactly over cell centres, and the answers the
/// raster's values give there.
class CellQueries
{
public:
    // Keeps references to the raster and the ellipsoid, so both must outlive this object. In the
    // tests the ellipsoid belongs to the loaded terrain, which therefore has to stay loaded until
    // check() has run.
    CellQueries(const RasterDescription& raster, const vrn::EllipsoidModel& ellipsoid, double height)
        : _spec(raster), _ellipsoid(ellipsoid), _height(height)
    {
    }

    // Appends one query point and its expected answer together, so that index i means the same
    // cell in both lists. The expected value is fixed here: a query height of 1000 over a cell
    // holding 400 must give 600.
    void add(int col, int row)
    {
        double lon, lat, x, y, z;
        vrnTest::cellCentre(_spec, col, row, lon, lat);
        // Latitude goes first and in radians here, while cellCentre() hands back longitude first
        // and in degrees.
        _ellipsoid.convertLatLongHeightToXYZ(lat * M_PI / 180.0, lon * M_PI / 180.0, _height, x, y, z);
        _hat.addPoint(vrn::Vec3d(x, y, z));
        _expected.push_back(_height - _spec.surface(lon, lat));
    }

    void check(vrn::Node* terrain)
    {
        // The intersections have to be computed before any height is read back. One call answers
        // all points added so far.
        _hat.computeIntersections(terrain, MASK);
        for (unsigned int i = 0; i < _hat.getNumPoints(); ++i)
            EXPECT_NEAR(_hat.getHeightAboveTerrain(i), _expected[i], 0.02) << "point " << i;
    }

private:
    const RasterDescription& _spec;
    const vrn::EllipsoidModel& _ellipsoid;
    double _height;
    vrnSim::HeightAboveTerrain _hat;
    std::vector<double> _expected;
};

// Linear in x and y, so flat triangles between the samples reproduce it exactly and tests can
// compare at any position, not just at cell centres. At (500015, 4999985) it gives 250 + 0.75 +
// 0.45 = 251.2.
double plane(double x, double y)
{
    return 250.0 + 0.05 * (x - 500000.0) - 0.03 * (y - 5000000.0);
}

// Returns null when the file cannot be read, which callers must check before querying. The bound
// is requested once here, so a query does not have to be the first to ask for it.
vrn::ref_ptr<vrn::Node> load(const std::string& file, const std::string& options)
{
    vrn::ref_ptr<vrnDB::Options> opts = new vrnDB::Options(options);
    vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(file, opts.get());
    if (root) root->getBound();
    return root;
}

class RasterTerrainQueryTest : public ::testing::Test
{
protected:
    // The framework builds a new fixture for each test, so each test writes its rasters and
    // databases through a folder object of its own.
    vrnTest::TemporaryFolder folder{"query"};
};

// 70 x 50 cells of 30 m in 16-cell tiles: 5 x 4 finest tiles, three levels above them.
TEST_F(RasterTerrainQueryTest, ProjectedTerrainAnswersAsThePlaneItSamples)
{
    RasterDescription raster;
    raster.width = 70;
    raster.height = 50;
    raster.surface = plane;
    const std::string dem = folder.file("plane.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    vrn::ref_ptr<vrn::Node> terrain = load(dem, "tileSize=16");
    ASSERT_TRUE(terrain.valid());

    // Heights above the plane anywhere inside the sampled area, tile corners and borders included.
    vrnSim::HeightAboveTerrain hat;
    // Samples sit at cell centres, half a 30 m cell in from the raster's corner at (500000,
    // 5000000). The sampled area therefore starts 15 m inside the raster's outline.
    const double x0 = 500015.0, y0 = 5000000.0 - 15.0; // the north-west cell centre
    // The second point is 16 cells along both axes, on a tile corner, and the third lies on the
    // border x0 + 480. The last samples are 69 * 30 = 2070 m east and 49 * 30 = 1470 m south, so
    // the fourth point stays 0.1 m inside them. The final point is the very first sample.
    const double points[][2] = {{x0 + 100.0, y0 - 100.0},  {x0 + 16 * 30.0, y0 - 16 * 30.0},
                                {x0 + 480.0, y0 - 777.7},  {x0 + 2069.9, y0 - 1469.9},
                                {x0 + 1234.5, y0 - 678.9}, {x0 + 0.0, y0 - 0.0}};
    // 900 m is above the whole plane, which stays below 400 m over this raster, so the expected
    // heights are positive.
    for (const auto& p : points)
        hat.addPoint(vrn::Vec3d(p[0], p[1], 900.0));
    hat.computeIntersections(terrain.get(), MASK);
    for (unsigned int i = 0; i < hat.getNumPoints(); ++i)
        EXPECT_NEAR(hat.getHeightAboveTerrain(i), 900.0 - plane(points[i][0], points[i][1]), 1e-3)
            << "point " << i;

    // Segments through the plane, across several tiles, along a tile border and through a tile
    // corner: one crossing each, where the line meets the plane.
    struct Segment
    {
        vrn::Vec3d start, end;
    };
    const double border = x0 + 16 * 30.0;
    // Each segment starts above the plane and ends below it, which gives one crossing. The first
    // starts at 400 m over ground at 252.3 m and ends at 200 m under ground at 393.2 m. The third
    // passes over the tile corner at its midpoint, at 300 m against ground at 289.6 m.
    const Segment segments[] = {
        {{x0 + 10.0, y0 - 20.0, 400.0}, {x0 + 2000.0, y0 - 1400.0, 200.0}},
        {{border, y0 - 30.0, 500.0}, {border, y0 - 1400.0, 0.0}},
        {{x0 + 10.0, y0 - 10.0, 600.0}, {x0 + 2 * 16 * 30.0 - 10.0, y0 - 2 * 16 * 30.0 + 10.0, 0.0}},
    };
    vrnSim::LineOfSight los;
    for (const Segment& s : segments)
        los.addLOS(s.start, s.end);
    los.computeIntersections(terrain.get(), MASK);
    for (unsigned int i = 0; i < los.getNumLOS(); ++i)
    {
        const Segment& s = segments[i];
        // f(t) = z(t) - plane(x(t), y(t)) is linear in t.
        auto f = [&](double t)
        {
            const vrn::Vec3d p = s.start + (s.end - s.start) * t;
            return p.z() - plane(p.x(), p.y());
        };
        // The zero of a linear function from its two end values. For the first segment f(0) =
        // 147.7 and f(1) = -193.2, so t = 147.7 / 340.9, about 0.433.
        const double t = f(0.0) / (f(0.0) - f(1.0));
        const vrn::Vec3d expected = s.start + (s.end - s.start) * t;
        const auto& hits = los.getIntersections(i);
        // A crossing on a shared border or corner must be reported once, not once per tile
        // touching it, and a gap between tiles would show up as no hit.
        ASSERT_EQ(hits.size(), 1u) << "segment " << i;
        for (const vrn::Vec3d& hit : hits)
            EXPECT_LT((hit - expected).length(), 1e-2) << "segment " << i;
    }
}

TEST_F(RasterTerrainQueryTest, BuiltDatabaseAnswersAsTheRasterItWasBuiltFrom)
{
    RasterDescription raster;
    raster.width = 50;
    raster.height = 40;
    // This surface is curved, so between samples the answer depends on how the terrain is
    // triangulated. The test therefore compares the two databases with each other rather than with
    // the formula.
    raster.surface = [](double x, double y)
    { return 300.0 + 40.0 * std::sin(x / 200.0) * std::cos(y / 170.0); };
    const std::string dem = folder.file("wavy.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("tileSize=16");
    // Built with the same tile size as the direct load below, so that both routes divide the
    // raster alike and can be held to identical answers.
    const vrnDB::TerrainBuildResult built =
        vrnDB::buildTerrainDatabase(dem, folder.file("db"), options.get());
    ASSERT_TRUE(built.success) << built.message;

    vrn::ref_ptr<vrn::Node> fromRaster = load(dem, "tileSize=16");
    vrn::ref_ptr<vrn::Node> fromFiles = load(folder.file("db/root.vrns"), "");
    ASSERT_TRUE(fromRaster.valid());
    ASSERT_TRUE(fromFiles.valid());
    vrnSim::HeightAboveTerrain a, b;
    // The points run diagonally across tiles and mostly miss the cell centres. The last one, k =
    // 39, is 1407.9 m east and 1103.7 m south of the first, still inside the last samples.
    for (int k = 0; k < 40; ++k)
    {
        const vrn::Vec3d p(500030.0 + 36.1 * k, 5000000.0 - 30.0 - 28.3 * k, 800.0);
        a.addPoint(p);
        b.addPoint(p);
    }
    a.computeIntersections(fromRaster.get(), MASK);
    b.computeIntersections(fromFiles.get(), MASK);
    for (unsigned int i = 0; i < a.getNumPoints(); ++i)
    {
        // Exact equality on purpose: writing the tiles to disk and reading them back must not
        // change a height. The second check guards against both sides agreeing on a useless
        // answer, since the surface lies between 260 and 340 m and the true heights between 460
        // and 540.
        EXPECT_EQ(a.getHeightAboveTerrain(i), b.getHeightAboveTerrain(i)) << "point " << i;
        EXPECT_LT(a.getHeightAboveTerrain(i), 800.0) << "point " << i;
    }
}

TEST_F(RasterTerrainQueryTest, GeographicTerrainAnswersAtCellCentresWithTheCellsValue)
{
    RasterDescription raster;
    raster.width = 40;
    raster.height = 40;
    // Origin longitude, cell width, rotation, origin latitude, rotation, and a negative cell
    // height because rows run south. Forty cells of 0.005 degrees cover 10 to 10.2 E and 46.8 to
    // 47 N.
    const double gt[6] = {10.0, 0.005, 0.0, 47.0, 0.0, -0.005};
    std::copy(gt, gt + 6, raster.geoTransform);
    raster.crs = "EPSG:4326";
    raster.surface = [](double lon, double lat)
    { return 400.0 + 150.0 * std::sin(lon * 40.0) * std::cos(lat * 30.0); };
    const std::string dem = folder.file("geo.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    vrn::ref_ptr<vrn::Node> terrain = load(dem, "tileSize=16");
    auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(terrain.get());
    ASSERT_NE(csn, nullptr);
    // The query points are placed with the terrain's own ellipsoid, so a difference between two
    // earth models cannot enter the comparison.
    const vrn::EllipsoidModel* ellipsoid = csn->getEllipsoidModel();
    ASSERT_NE(ellipsoid, nullptr);

    CellQueries queries(raster, *ellipsoid, 1000.0);
    // Takes in the raster's edges (0 and 39) and cells at the 16-cell tile borders. The curved
    // surface makes the expected values exact at cell centres, not between them.
    for (int col : {0, 7, 16, 23, 32, 39})
        for (int row : {0, 16, 31, 39})
            queries.add(col, row);
    queries.check(terrain.get());
}

TEST_F(RasterTerrainQueryTest, SrtmTileIsReadWithItsOwnGeoreferencing)
{
    RasterDescription raster;
    raster.width = 1201;
    raster.height = 1201;
    const double step = 1.0 / 1200.0;
    // 1201 samples span one degree in 1200 steps, with the outer samples on the degree lines. The
    // corner is therefore half a cell further out, which puts the first centre at exactly 6 E, 46
    // N and the last at 7 E, 45 N.
    const double gt[6] = {6.0 - step / 2, step, 0.0, 46.0 + step / 2, 0.0, -step};
    std::copy(gt, gt + 6, raster.geoTransform);
    raster.crs = "EPSG:4326";
    raster.type = GDT_Int16;
    // Rounded because the raster stores 16-bit integers: the expected value must be the whole
    // metre that is written, not the fraction before it.
    raster.surface = [](double lon, double lat)
    { return std::round(800.0 + 3000.0 * (lon - 6.0) * (lat - 45.0)); };
    // The name matters: the SRTMHGT format carries its position in the file name, here the
    // south-west corner 45 N, 6 E.
    const std::string dem = folder.file("N45E006.hgt");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster, "SRTMHGT"));
    vrn::ref_ptr<vrn::Node> terrain = load(dem, "");
    auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(terrain.get());
    ASSERT_NE(csn, nullptr);
    ASSERT_NE(csn->getEllipsoidModel(), nullptr);

    CellQueries queries(raster, *csn->getEllipsoidModel(), 5000.0);
    // Walks from the south-west corner, column 0 and row 1200, to the north-east one. The surface
    // rises from 800 m through 1550 m at cell 600 to 3800 m, below the query height of 5000 m.
    for (int cell : {0, 255, 256, 600, 1200})
        queries.add(cell, 1200 - cell);
    queries.check(terrain.get());
}

// EGM96 heights over UTM zone 32 near (9 E, 45 N), where the geoid is about 41.5 m above the
// ellipsoid: named by the option, or by the raster's own compound CRS.
TEST_F(RasterTerrainQueryTest, HeightsAboveTheGeoidBecomeHeightsAboveTheEllipsoid)
{
    // The centre of cell (10, 10), a sample of the raster.
    const double x = 500000.0 + 10.5 * 30.0, y = 5000000.0 - 10.5 * 30.0;
    double undulation = 0.0;
    {
        OGRSpatialReferenceH from = OSRNewSpatialReference(nullptr);
        OGRSpatialReferenceH to = OSRNewSpatialReference(nullptr);
        OSRSetFromUserInput(from, "EPSG:32632+5773");
        OSRSetFromUserInput(to, "EPSG:4979");
        OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
        OGRCoordinateTransformationH ct = OCTNewCoordinateTransformation(from, to);
        // The transform overwrites its arguments, so it works on copies and leaves x and y for the
        // queries. A geoid height of 0 goes in, and the ellipsoid height that comes out is the
        // undulation itself.
        double px = x, py = y;
        if (ct && OCTTransform(ct, 1, &px, &py, &undulation) == TRUE) OCTDestroyCoordinateTransformation(ct);
        OSRDestroySpatialReference(from);
        OSRDestroySpatialReference(to);
    }
    // Without the grid, or if the transform fails, the height stays at zero and there is nothing
    // to compare with, so the test is skipped instead of failing.
    if (std::fabs(undulation) < 1e-6) GTEST_SKIP() << "PROJ has no EGM96 grid installed here";
    EXPECT_NEAR(undulation, 41.5, 1.0);

    RasterDescription raster;
    raster.width = 30;
    raster.height = 30;
    raster.crs = "EPSG:32632";
    raster.surface = plane;
    const std::string plain = folder.file("egm96.tif");
    ASSERT_TRUE(vrnTest::writeRaster(plain, raster));
    // Just the CRS changes between the two writes. Both files hold the same heights, so a
    // difference in the answers comes from the vertical datum.
    raster.crs = "EPSG:32632+5773";
    const std::string compound = folder.file("compound.tif");
    ASSERT_TRUE(vrnTest::writeRaster(compound, raster));

    // Returns -1 when the file does not load. The query point at 1000 m is well above the ground,
    // so a real answer is positive and cannot be mistaken for this.
    auto heightOver = [&](const std::string& file, const std::string& options)
    {
        vrn::ref_ptr<vrn::Node> terrain = load(file, options);
        if (!terrain) return -1.0;
        return vrnSim::HeightAboveTerrain::computeHeightAboveTerrain(terrain.get(), vrn::Vec3d(x, y, 1000.0),
                                                                     MASK);
    };
    const double asGiven = heightOver(plain, "");
    EXPECT_NEAR(asGiven, 1000.0 - plane(x, y), 1e-3);
    // Raising the ground by the undulation shortens the height above it: about 724.8 m as given
    // becomes about 683.3 m with an undulation of 41.5 m.
    EXPECT_NEAR(heightOver(plain, "geoid=egm96"), asGiven - undulation, 0.01);
    EXPECT_NEAR(heightOver(compound, ""), asGiven - undulation, 0.01);
    EXPECT_LT(heightOver(compound, "geoid=egm96"), 0.0)
        << "a raster with a vertical datum refuses a second one";
}

TEST_F(RasterTerrainQueryTest, QueriesThroughANoDataHoleAreUnknown)
{
    RasterDescription raster;
    raster.width = 40;
    raster.height = 40;
    raster.surface = [](double, double) { return 100.0; };
    // A hole of 5 x 5 samples around cell (20, 20).
    raster.noData = [](int col, int row) { return std::abs(col - 20) <= 2 && std::abs(row - 20) <= 2; };
    const std::string dem = folder.file("hole.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("tileSize=16");
    ASSERT_TRUE(vrnDB::buildTerrainDatabase(dem, folder.file("db"), options.get()).success);

    double x, y;
    vrnTest::cellCentre(raster, 20, 20, x, y);
    // The raster read directly and the database built from it must treat the hole alike, so the
    // same checks run on both.
    for (const std::string& file : {dem, folder.file("db/root.vrns")})
    {
        SCOPED_TRACE(file);
        vrn::ref_ptr<vrn::Node> terrain = load(file, file == dem ? "tileSize=16" : "");
        ASSERT_TRUE(terrain.valid());

        vrnSim::HeightAboveTerrain hat;
        hat.addPoint(vrn::Vec3d(x, y, 300.0));
        // 300 m east is ten cells, column 30, clear of the hole's columns 18 to 22. There the
        // ground is at 100 m and the height 200 m.
        hat.addPoint(vrn::Vec3d(x + 300.0, y, 300.0));
        hat.computeIntersections(terrain.get(), MASK);
        EXPECT_EQ(hat.getStatus(0), vrnSim::HeightAboveTerrain::UNKNOWN);
        EXPECT_NE(hat.getReason(0).find("no data"), std::string::npos) << hat.getReason(0);
        EXPECT_EQ(hat.getStatus(1), vrnSim::HeightAboveTerrain::KNOWN) << hat.getReason(1);
        EXPECT_NEAR(hat.getHeightAboveTerrain(1), 200.0, 1e-3);

        // Down through the hole: unknown, never clear. Onto the ground before the hole: blocked.
        vrnSim::LineOfSight los;
        los.addLOS(vrn::Vec3d(x, y, 300.0), vrn::Vec3d(x, y, -300.0));
        // Sinks from 150 m to 50 m over 600 m and so meets the 100 m ground halfway, at column 10,
        // before the hole begins at column 18. A definite hit outranks the unknown part behind it.
        los.addLOS(vrn::Vec3d(x - 600.0, y, 150.0), vrn::Vec3d(x, y, 50.0));
        los.computeIntersections(terrain.get(), MASK);
        EXPECT_EQ(los.getStatus(0), vrnSim::LineOfSight::UNKNOWN);
        EXPECT_TRUE(los.getIntersections(0).empty());
        EXPECT_EQ(los.getStatus(1), vrnSim::LineOfSight::BLOCKED);
    }
}

} // namespace
