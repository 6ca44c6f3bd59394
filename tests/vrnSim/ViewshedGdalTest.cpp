// Viewsheds on real rasters: against gdal_viewshed, against line of sight over the same raster
// read as a terrain database, and written back as GeoTIFFs.

#include "RasterFiles.h"

#include <vrnSim/TerrainBatch.h>
#include <vrnSim/Viewshed.h>

#include <vrnDB/RasterGrid.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <ogr_srs_api.h>
#include <sys/wait.h>

namespace
{

/// Rolling hills over 200 x 200 cells of 30 m in UTM zone 33N, with a little noise.
vrnTest::RasterDescription hills()
{
    vrnTest::RasterDescription raster;
    raster.width = raster.height = 200;
    raster.geoTransform[0] = 500000.0;
    raster.geoTransform[3] = 4006000.0;
    // The generator is shared through a pointer so that copies of the surface function draw from
    // one sequence instead of each restarting it. The fixed seed gives the same terrain on every
    // run.
    auto noise = std::make_shared<std::mt19937>(1);
    raster.surface = [noise](double x, double y)
    {
        // Moves the origin to the raster's south-west corner: 200 rows of 30 m below 4006000 end
        // at 4000000, so x and y both run from 0 to 6000 here.
        x -= 500000.0;
        y -= 4000000.0;
        return 300.0 + 120.0 * std::sin(x / 900.0) * std::cos(y / 700.0) +
               40.0 * std::sin(x / 230.0 + y / 310.0) +
               std::uniform_real_distribution<double>(-3.0, 3.0)(*noise);
    };
    return raster;
}

// Turns a raster into the sampled form the viewshed works on. A geotransform starts at the outer
// corner of the first cell while a height grid starts at its first sample, hence the half cell:
// 500000 + 15 = 500015 and 4006000 - 15 = 4005985. The rotation terms are not carried over, so the
// raster must be north-up.
vrnSim::HeightGrid toHeightGrid(const vrnDB::RasterGrid& raster)
{
    vrnSim::HeightGrid grid;
    grid.cols = raster.cols;
    grid.rows = raster.rows;
    grid.originX = raster.geoTransform[0] + 0.5 * raster.geoTransform[1];
    grid.originY = raster.geoTransform[3] + 0.5 * raster.geoTransform[5];
    grid.stepX = raster.geoTransform[1];
    grid.stepY = raster.geoTransform[5];
    grid.heights = raster.values;
    return grid;
}

/// Looks our grid's cell up at the centre of cell (col, row) of another grid on the same lattice.
template <class T>
const T* atSameCentre(const vrnDB::RasterGrid& ours, const std::vector<T>& values,
                      const vrnDB::RasterGrid& theirs, unsigned int col, unsigned int row)
{
    // Cell indices of the two grids may differ by a crop offset, so the cell is matched through
    // map coordinates: index to centre in their grid, then centre back to a fractional index in
    // ours.
    const double x = theirs.geoTransform[0] + (col + 0.5) * theirs.geoTransform[1];
    const double y = theirs.geoTransform[3] + (row + 0.5) * theirs.geoTransform[5];
    const double c = (x - ours.geoTransform[0]) / ours.geoTransform[1] - 0.5;
    const double r = (y - ours.geoTransform[3]) / ours.geoTransform[5] - 0.5;
    // The margin of 0.01 cell absorbs rounding in the coordinates. With 200 columns, an index up
    // to 199.01 still counts as the last column, and anything further out gives null.
    if (c < -0.01 || r < -0.01 || c > ours.cols - 0.99 || r > ours.rows - 0.99) return nullptr;
    // Rounding to the nearest index keeps 41.9999 from becoming 41. The result points into the
    // caller's vector, so it is valid only while that vector is left unchanged.
    return &values[std::size_t(std::lround(r)) * ours.cols + std::size_t(std::lround(c))];
}

class ViewshedGdalTest : public ::testing::Test
{
protected:
    // The raster is written and read back before the grid is made from it, so our viewshed uses
    // the heights stored in the file that gdal_viewshed and the terrain database also read.
    void SetUp() override
    {
        ASSERT_FALSE(_folder.path().empty());
        ASSERT_TRUE(vrnTest::writeRaster(dem(), hills()));
        std::string error;
        ASSERT_TRUE(vrnDB::readRasterGrid(dem(), _raster, error)) << error;
        _grid = toHeightGrid(_raster);
    }

    std::string dem() const { return _folder.file("hills.tif"); }

    /// Runs gdal_viewshed on the raster; false when it is not installed.
    bool gdalViewshed(const std::string& options, const std::string& out, vrnDB::RasterGrid& result)
    {
        // A missing tool is the one case reported as false, which lets the first caller skip its
        // test instead of failing it.
        if (std::system("command -v gdal_viewshed > /dev/null 2>&1") != 0) return false;
        const std::string command =
            "gdal_viewshed -q " + options + " '" + dem() + "' '" + _folder.file(out) + "'";
        // These are EXPECTs because ASSERT needs a function returning void. A run that fails still
        // returns true, so it shows as a failed test and not as a skipped one.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string error;
        EXPECT_TRUE(vrnDB::readRasterGrid(_folder.file(out), result, error)) << error;
        return true;
    }

    vrnTest::TemporaryFolder _folder{"viewshed"};
    vrnDB::RasterGrid _raster;
    vrnSim::HeightGrid _grid;
    // Column 100 and row 100: 500015 + 100 x 30 = 503015 and 4005985 - 100 x 30 = 4002985. The
    // gdal_viewshed option strings repeat these numbers and must change with them.
    const double _ox = 503015.0, _oy = 4002985.0; // a cell centre
};

TEST_F(ViewshedGdalTest, AgreesWithGdalViewshedWithinTheDistance)
{
    // The curvature coefficient keeps its default here, while gdal_viewshed is given 0.85714. At
    // 2500 m that value lowers the ground by about 0.42 m (0.85714 x 2500² / (2 x 6371000)).
    vrnSim::Viewshed viewshed;
    viewshed.setObserverHeight(10.0);
    viewshed.setMaxDistance(2500.0);
    std::vector<std::uint8_t> visible;
    ASSERT_TRUE(viewshed.computeVisibility(_grid, _ox, _oy, visible));

    vrnDB::RasterGrid theirs;
    if (!gdalViewshed("-ox 503015 -oy 4002985 -oz 10 -md 2500 -cc 0.85714", "gdal.tif", theirs))
        GTEST_SKIP() << "gdal_viewshed is not installed";
    // gdal_viewshed crops its output to the distance: compare cell by cell in map coordinates.
    std::size_t compared = 0, agreed = 0, seen = 0;
    for (unsigned int r = 0; r < theirs.rows; ++r)
        for (unsigned int c = 0; c < theirs.cols; ++c)
        {
            // The 30.0 is the cell size of the test raster, and rows run south, so y falls as r
            // grows.
            const double dx = theirs.geoTransform[0] + (c + 0.5) * 30.0 - _ox;
            const double dy = theirs.geoTransform[3] - (r + 0.5) * 30.0 - _oy;
            // The cropped output is a rectangle, so its corners lie beyond the distance and are
            // left out of the count.
            if (std::sqrt(dx * dx + dy * dy) > 2500.0) continue;
            const std::uint8_t* mine = atSameCentre(_raster, visible, theirs, c, r);
            // The observer is about 3000 m from each edge of the raster, so a cell within 2500 m
            // has to have a counterpart in our grid.
            ASSERT_NE(mine, nullptr);
            ++compared;
            seen += *mine == 255;
            // Only visible or not is compared, so the two sides may mark hidden cells with
            // different values.
            agreed += (*mine == 255) == (theirs.values[std::size_t(r) * theirs.cols + c] == 255.0f);
        }
    // A circle of 2500 m holds about 21800 cells of 900 m². The lower bound catches an output
    // cropped too far, and the next check rules out agreement reached by marking nearly everything
    // hidden.
    EXPECT_GT(compared, 20000u);
    EXPECT_GT(seen, compared / 20);
    EXPECT_GE(double(agreed) / compared, 0.97) << agreed << " of " << compared;

    // The minimum visible height against its ground mode: mostly within 2 m or 10 %.
    std::vector<float> minimum;
    ASSERT_TRUE(viewshed.computeMinimumHeight(_grid, _ox, _oy, minimum));
    // The first run has already shown that the tool is installed, so a false here is a failure and
    // no longer a reason to skip.
    ASSERT_TRUE(
        gdalViewshed("-ox 503015 -oy 4002985 -oz 10 -md 2500 -cc 0.85714 -om GROUND", "ground.tif", theirs));
    std::size_t close = 0;
    compared = 0;
    for (unsigned int r = 0; r < theirs.rows; ++r)
        for (unsigned int c = 0; c < theirs.cols; ++c)
        {
            const float* mine = atSameCentre(_raster, minimum, theirs, c, r);
            // There is no distance test in this loop: a cell is left out when our side has no
            // minimum height for it, which it marks with NaN.
            if (!mine || std::isnan(*mine)) continue;
            const double gdal = theirs.values[std::size_t(r) * theirs.cols + c];
            ++compared;
            // The relative tolerance takes over above 20 m: at 15 m the heights may differ by 2 m,
            // at 50 m by 5 m.
            close += std::fabs(*mine - gdal) <= std::max(2.0, 0.1 * gdal);
        }
    EXPECT_GT(compared, 20000u);
    EXPECT_GE(double(close) / compared, 0.95) << close << " of " << compared;
}

TEST_F(ViewshedGdalTest, IsTheLineOfSightOverTheTerrainDatabase)
{
    vrn::ref_ptr<vrn::Node> terrain = vrnDB::readNodeFile(dem());
    ASSERT_TRUE(terrain.valid());
    vrnSim::Viewshed viewshed;
    viewshed.setObserverHeight(10.0);
    viewshed.setTargetHeight(2.0);
    // The intersection test runs straight segments against the terrain as it is stored, so the
    // viewshed must not lower distant ground either.
    viewshed.setCurvatureCoefficient(0.0);
    std::vector<std::uint8_t> visible;
    ASSERT_TRUE(viewshed.computeVisibility(_grid, _ox, _oy, visible));

    // One batch over the database, so that its tiles are read once.
    const vrn::Vec3d eye(_ox, _oy, _grid.heightAt(_ox, _oy) + 10.0);
    std::vector<vrnSim::SegmentQuery> queries;
    std::vector<std::size_t> cells;
    // Every seventh row and column gives 29 x 28 = 812 segments, enough to cover the raster at
    // little cost. The starts 3 and 5 never land on the observer's row or column 100, so no
    // segment has its end under the eye.
    for (unsigned int r = 3; r < _grid.rows; r += 7)
        for (unsigned int c = 5; c < _grid.cols; c += 7)
        {
            queries.push_back(
                {eye, vrn::Vec3d(_grid.originX + c * 30.0, _grid.originY - r * 30.0, _grid.at(c, r) + 2.0)});
            // Runs parallel to the queries: entry k is the flat index of the cell that query k
            // aims at, which is how an answer finds its cell again.
            cells.push_back(std::size_t(r) * _grid.cols + c);
        }
    vrnSim::TerrainBatch batch;
    batch.setTraversalMask(vrnDB::TERRAIN_QUERY_MASK);
    std::vector<vrnSim::LineOfSightAnswer> answers;
    ASSERT_TRUE(batch.computeLineOfSight(terrain.get(), queries, answers));
    std::size_t seen = 0;
    const std::size_t checked = queries.size();
    for (std::size_t k = 0; k < queries.size(); ++k)
    {
        // A query without a valid status may hold no intersections, which would read as a clear
        // view.
        ASSERT_EQ(answers[k].status, vrnSim::QueryStatus::OK);
        const vrn::Vec3d& target = queries[k].end;
        // A hit within 15 m of the target on the map, half a cell, is taken as the target's own
        // ground and does not block. Any hit further away does, and one is enough.
        bool blocked = false;
        for (const vrn::Vec3d& hit : answers[k].intersections)
            blocked = blocked || std::hypot(hit.x() - target.x(), hit.y() - target.y()) > 15.0;
        EXPECT_EQ(visible[cells[k]] == 255, !blocked)
            << "cell " << cells[k] % _grid.cols << ", " << cells[k] / _grid.cols;
        seen += !blocked;
    }
    // More than 40 of the 812 targets must be visible, so a result that hides everything cannot
    // pass.
    EXPECT_GT(seen, checked / 20);
}

TEST_F(ViewshedGdalTest, WritesGeoTiffsInPlaceWithNoSideFile)
{
    std::vector<float> heights(_raster.values.size(), 1.5f);
    // One NaN among equal values: cell 7 has to come back as NaN and its neighbour 8 as exactly
    // 1.5, which a float holds without rounding.
    heights[7] = NAN;
    const std::string out = _folder.file("out.tif");
    std::string error;
    ASSERT_TRUE(vrnDB::writeRasterGrid(out, _raster, heights, -9999.0f, error)) << error;
    // 300 does not fit in a byte, where it would wrap to 44, so reading it back shows that the 16
    // bits were kept.
    ASSERT_TRUE(vrnDB::writeRasterGrid(_folder.file("count.tif"), _raster,
                                       std::vector<std::uint16_t>(heights.size(), 300), error));

    vrnDB::RasterGrid back;
    ASSERT_TRUE(vrnDB::readRasterGrid(out, back, error)) << error;
    EXPECT_EQ(back.cols, _raster.cols);
    // Compared exactly, without a tolerance: results are matched to the DEM cell by cell, so the
    // grid must not drift when it is written.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(back.geoTransform[k], _raster.geoTransform[k]);
    EXPECT_NE(back.projection.find("UTM zone 33N"), std::string::npos);
    EXPECT_TRUE(std::isnan(back.values[7]));
    EXPECT_EQ(back.values[8], 1.5f);
    ASSERT_TRUE(vrnDB::readRasterGrid(_folder.file("count.tif"), back, error));
    EXPECT_EQ(back.values[0], 300.0f);

    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(_folder.path()))
    {
        EXPECT_EQ(entry.path().filename().string().find(".aux"), std::string::npos) << entry.path();
        ++files;
    }
    // The DEM from SetUp, out.tif and count.tif. A side file under some other name would make it
    // four.
    EXPECT_EQ(files, 3u);

    // A folder that does not exist: a failure naming the file, and nothing written.
    EXPECT_FALSE(vrnDB::writeRasterGrid(_folder.file("missing/out.tif"), _raster,
                                        std::vector<std::uint8_t>(heights.size(), 0), error));
    EXPECT_NE(error.find("missing/out.tif"), std::string::npos);
    // Values that do not fill the grid are refused.
    EXPECT_FALSE(
        vrnDB::writeRasterGrid(_folder.file("short.tif"), _raster, std::vector<std::uint8_t>(3, 0), error));
    // The size has to be checked before a file is left behind: 3 values against 40000 cells must
    // not produce a partial raster.
    EXPECT_FALSE(std::filesystem::exists(_folder.file("short.tif")));
}

#ifdef VRNTERRAIN
/// Viewsheds over a longitude/latitude raster, run through vrnterrain and read back on the DEM's
/// own grid. Distances in the checks are great-circle metres on a sphere of the mean radius,
/// within a few metres of the ellipsoid's over these few kilometres.
class GeographicViewshedTest : public ::testing::Test
{
protected:
    // The observer's place, which is also the centre of the raster. The constant degrees is the
    // number of radians in one degree, so an angle is multiplied by it.
    static constexpr double lon0 = 10.06, lat0 = 46.05, degrees = 3.14159265358979323846 / 180.0;

    static double groundDistance(double lon, double lat)
    {
        // The haversine formula, which stays accurate for the small angles used here. One cell of
        // 0.0005 degrees north comes to about 55.6 m, and one east to about 38.6 m because of the
        // cosine of the latitude.
        const double dLat = (lat - lat0) * degrees, dLon = (lon - lon0) * degrees;
        const double h = std::pow(std::sin(dLat / 2), 2) +
                         std::cos(lat * degrees) * std::cos(lat0 * degrees) * std::pow(std::sin(dLon / 2), 2);
        return 2.0 * 6371008.8 * std::asin(std::sqrt(h));
    }

    /// 260 x 180 cells of 0.0005 degrees (about 39 m east and 56 m north) around the observer.
    static vrnTest::RasterDescription lonLat(std::function<double(double, double)> surface)
    {
        vrnTest::RasterDescription raster;
        raster.crs = "EPSG:4326";
        raster.width = 260;
        raster.height = 180;
        // 0.065 degrees is 130 cells and 0.045 is 90, half the width and half the height, so the
        // observer stands on the corner shared by the four middle cells. The raster reaches about
        // 5000 m each way, which leaves room for the 4000 m limit used below.
        const double t[6] = {lon0 - 0.065, 0.0005, 0.0, lat0 + 0.045, 0.0, -0.0005};
        std::copy(t, t + 6, raster.geoTransform);
        raster.surface = std::move(surface);
        return raster;
    }

    // Runs the command line tool and returns its exit code, or -1 when it did not exit normally.
    // Its messages are discarded, so a failing test shows only the code.
    int viewshed(const std::string& dem, double x, double y, const std::string& options,
                 const std::string& out)
    {
        char place[128];
        // Ten decimals keep a position in degrees to about 0.01 mm. The six that std::to_string
        // writes would move it by up to 6 cm.
        std::snprintf(place, sizeof place, " %.10f %.10f ", x, y);
        const std::string command = std::string(VRNTERRAIN) + " viewshed '" + dem + "'" + place + options +
                                    " --threads 2 --out '" + _folder.file(out) + "' > /dev/null 2>&1";
        // std::system returns a wait status, not the exit code itself, so it has to be unpacked
        // before it can be compared with 0 or 2.
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    vrnTest::TemporaryFolder _folder{"viewshed-geo"};
};

TEST_F(GeographicViewshedTest, RingCastsItsShadowInMetresOnTheDemGrid)
{
    // A ring wall 20 m high, 920 to 1080 m from an observer 30 m above flat ground: the sight
    // line over its outer top edge comes down to the ground at 3 x 1080 m.
    const vrnTest::RasterDescription raster =
        lonLat([](double lon, double lat)
               { return std::fabs(groundDistance(lon, lat) - 1000.0) < 80.0 ? 20.0 : 0.0; });
    const std::string dem = _folder.file("ring.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    ASSERT_EQ(viewshed(dem, lon0, lat0, "--observer-height 30 --max-distance 4000 --curvature-coefficient 0",
                       "view.tif"),
              0);
    vrnDB::RasterGrid view;
    std::string error;
    ASSERT_TRUE(vrnDB::readRasterGrid(_folder.file("view.tif"), view, error)) << error;
    // The result must lie on the DEM's own 260 x 180 cells, because the loop below places each
    // cell with the DEM's geotransform.
    ASSERT_EQ(view.cols, 260u);
    ASSERT_EQ(view.rows, 180u);
    EXPECT_TRUE(view.geographic);
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(view.geoTransform[k], raster.geoTransform[k]);

    // Bands clear of the edges, where the answer is certain: the wall's sampled outer edge falls
    // off over a cell (up to 56 m), so its shadow ends between 3 x 1024 and 3 x 1080 m.
    struct Band
    {
        // The distances left between the bands are not judged. The shadow ends somewhere from 3072
        // to 3240 m, so the dark band stops at 2950 and the next begins at 3350; the last lies
        // beyond the 4000 m limit and must be hidden although the ground there is flat.
        double from, to;
        bool visible;
        std::size_t cells = 0, wrong = 0;
    } bands[] = {{0.0, 850.0, true}, {1150.0, 2950.0, false}, {3350.0, 3950.0, true}, {4050.0, 1e9, false}};
    for (unsigned int r = 0; r < view.rows; ++r)
        for (unsigned int c = 0; c < view.cols; ++c)
        {
            double lon, lat;
            vrnTest::cellCentre(raster, int(c), int(r), lon, lat);
            const double d = groundDistance(lon, lat);
            for (Band& band : bands)
                if (d >= band.from && d < band.to)
                {
                    ++band.cells;
                    band.wrong += (view.values[std::size_t(r) * view.cols + c] == 255.0f) != band.visible;
                }
        }
    for (const Band& band : bands)
    {
        // An empty band would pass with no wrong cells. The smallest, the disc of 850 m, should
        // hold about 1050.
        EXPECT_GT(band.cells, 200u) << band.from;
        EXPECT_EQ(band.wrong, 0u) << band.from << " to " << band.to << " m: " << band.wrong << " of "
                                  << band.cells;
    }
}

TEST_F(GeographicViewshedTest, AgreesWithTheSameTerrainInUtm)
{
    const vrnTest::RasterDescription raster = lonLat(
        [](double lon, double lat)
        {
            // Rough metres per degree at this latitude, used only to shape the hills. They need
            // not be exact, since both viewsheds start from the raster made here.
            const double x = (lon - lon0) * 77000.0, y = (lat - lat0) * 111000.0;
            return 300.0 + 90.0 * std::sin(x / 700.0) * std::cos(y / 900.0) +
                   30.0 * std::sin(x / 230.0 + y / 310.0);
        });
    const std::string dem = _folder.file("hills.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    vrnDB::RasterGrid geo, utm;
    std::string error;
    ASSERT_TRUE(vrnDB::readRasterGrid(dem, geo, error)) << error;
    // The UTM raster is resampled from the geographic one, so the two surfaces differ slightly,
    // which is one reason the final check asks for 97 % and not for equality.
    ASSERT_TRUE(vrnDB::warpRasterGrid(geo, "EPSG:32632", 20.0, utm, error)) << error;
    const std::string utmDem = _folder.file("hills-utm.tif");
    ASSERT_TRUE(vrnDB::writeRasterGrid(utmDem, utm, utm.values, -9999.0f, error)) << error;

    // The observer's place in UTM, by the same transform the warp used.
    OGRSpatialReferenceH wgs = OSRNewSpatialReference(nullptr), zone = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(wgs, 4326);
    OSRImportFromEPSG(zone, 32632);
    // EPSG:4326 puts latitude first. Without the traditional order, ox = 10.06 would be taken as
    // the latitude and the observer would land far away.
    OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH toUtm = OCTNewCoordinateTransformation(wgs, zone);
    double ox = lon0, oy = lat0;
    // Replaces ox and oy in place: degrees before the call, metres east and north after it.
    ASSERT_TRUE(OCTTransform(toUtm, 1, &ox, &oy, nullptr));
    OCTDestroyCoordinateTransformation(toUtm);
    OSRDestroySpatialReference(wgs);
    OSRDestroySpatialReference(zone);

    const std::string options = "--observer-height 10 --max-distance 4000";
    ASSERT_EQ(viewshed(dem, lon0, lat0, options, "geo-view.tif"), 0);
    ASSERT_EQ(viewshed(utmDem, ox, oy, options, "utm-view.tif"), 0);
    vrnDB::RasterGrid ours, reference;
    ASSERT_TRUE(vrnDB::readRasterGrid(_folder.file("geo-view.tif"), ours, error)) << error;
    ASSERT_TRUE(vrnDB::readRasterGrid(_folder.file("utm-view.tif"), reference, error)) << error;
    std::vector<std::int64_t> cells;
    // Gives, for each cell of our grid, the index of the reference cell nearest to it, or a
    // negative number where there is none. It is tested below before it is used as an index.
    ASSERT_TRUE(vrnDB::nearestCells(ours, reference, cells, error)) << error;

    std::size_t compared = 0, agreed = 0, seen = 0;
    for (unsigned int r = 0; r < ours.rows; ++r)
        for (unsigned int c = 0; c < ours.cols; ++c)
        {
            double lon, lat;
            vrnTest::cellCentre(raster, int(c), int(r), lon, lat);
            const std::size_t i = std::size_t(r) * ours.cols + c;
            // Stops 50 m short of the 4000 m limit, because the two runs measure distance
            // differently and on different cells, so near the limit either may cut a cell the
            // other keeps.
            if (groundDistance(lon, lat) > 3950.0 || cells[i] < 0) continue;
            ++compared;
            seen += ours.values[i] == 255.0f;
            agreed += ours.values[i] == reference.values[std::size_t(cells[i])];
        }
    EXPECT_GT(compared, 15000u);
    // Between a tenth and nine tenths must be visible. Otherwise two nearly uniform results could
    // reach 97 % agreement by themselves.
    EXPECT_GT(seen, compared / 10);
    EXPECT_LT(seen, compared * 9 / 10);
    EXPECT_GE(double(agreed) / compared, 0.97) << agreed << " of " << compared;
}

TEST_F(GeographicViewshedTest, RefusesObserversOffTheDem)
{
    const std::string dem = _folder.file("flat.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, lonLat([](double, double) { return 5.0; })));
    // One degree east is far outside the raster, which ends 0.065 degrees from the centre. The
    // next case is not a latitude at all, and the last has a valid observer but no distance to
    // look over.
    EXPECT_EQ(viewshed(dem, lon0 + 1.0, lat0, "", "view.tif"), 2);
    EXPECT_EQ(viewshed(dem, lon0, 95.0, "", "view.tif"), 2);
    EXPECT_EQ(viewshed(dem, lon0, lat0, "--max-distance 0", "view.tif"), 2);
    // The three runs share one output name, so this single check covers them all.
    EXPECT_FALSE(std::filesystem::exists(_folder.file("view.tif")));
}
#endif

} // namespace
