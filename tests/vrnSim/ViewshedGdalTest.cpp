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

namespace
{

/// Rolling hills over 200 x 200 cells of 30 m in UTM zone 33N, with a little noise.
vrnTest::RasterSpec hills()
{
    vrnTest::RasterSpec spec;
    spec.width = spec.height = 200;
    spec.geoTransform[0] = 500000.0;
    spec.geoTransform[3] = 4006000.0;
    auto noise = std::make_shared<std::mt19937>(1);
    spec.surface = [noise](double x, double y)
    {
        x -= 500000.0;
        y -= 4000000.0;
        return 300.0 + 120.0 * std::sin(x / 900.0) * std::cos(y / 700.0) +
               40.0 * std::sin(x / 230.0 + y / 310.0) +
               std::uniform_real_distribution<double>(-3.0, 3.0)(*noise);
    };
    return spec;
}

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
    const double x = theirs.geoTransform[0] + (col + 0.5) * theirs.geoTransform[1];
    const double y = theirs.geoTransform[3] + (row + 0.5) * theirs.geoTransform[5];
    const double c = (x - ours.geoTransform[0]) / ours.geoTransform[1] - 0.5;
    const double r = (y - ours.geoTransform[3]) / ours.geoTransform[5] - 0.5;
    if (c < -0.01 || r < -0.01 || c > ours.cols - 0.99 || r > ours.rows - 0.99) return nullptr;
    return &values[std::size_t(std::lround(r)) * ours.cols + std::size_t(std::lround(c))];
}

class ViewshedGdalTest : public ::testing::Test
{
protected:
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
        if (std::system("command -v gdal_viewshed > /dev/null 2>&1") != 0) return false;
        const std::string command =
            "gdal_viewshed -q " + options + " '" + dem() + "' '" + _folder.file(out) + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::string error;
        EXPECT_TRUE(vrnDB::readRasterGrid(_folder.file(out), result, error)) << error;
        return true;
    }

    vrnTest::TemporaryFolder _folder{"viewshed"};
    vrnDB::RasterGrid _raster;
    vrnSim::HeightGrid _grid;
    const double _ox = 503015.0, _oy = 4002985.0; // a cell centre
};

TEST_F(ViewshedGdalTest, AgreesWithGdalViewshedWithinTheDistance)
{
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
            const double dx = theirs.geoTransform[0] + (c + 0.5) * 30.0 - _ox;
            const double dy = theirs.geoTransform[3] - (r + 0.5) * 30.0 - _oy;
            if (std::sqrt(dx * dx + dy * dy) > 2500.0) continue;
            const std::uint8_t* mine = atSameCentre(_raster, visible, theirs, c, r);
            ASSERT_NE(mine, nullptr);
            ++compared;
            seen += *mine == 255;
            agreed += (*mine == 255) == (theirs.values[std::size_t(r) * theirs.cols + c] == 255.0f);
        }
    EXPECT_GT(compared, 20000u);
    EXPECT_GT(seen, compared / 20);
    EXPECT_GE(double(agreed) / compared, 0.97) << agreed << " of " << compared;

    // The minimum visible height against its ground mode: mostly within 2 m or 10 %.
    std::vector<float> minimum;
    ASSERT_TRUE(viewshed.computeMinimumHeight(_grid, _ox, _oy, minimum));
    ASSERT_TRUE(
        gdalViewshed("-ox 503015 -oy 4002985 -oz 10 -md 2500 -cc 0.85714 -om GROUND", "ground.tif", theirs));
    std::size_t close = 0;
    compared = 0;
    for (unsigned int r = 0; r < theirs.rows; ++r)
        for (unsigned int c = 0; c < theirs.cols; ++c)
        {
            const float* mine = atSameCentre(_raster, minimum, theirs, c, r);
            if (!mine || std::isnan(*mine)) continue;
            const double gdal = theirs.values[std::size_t(r) * theirs.cols + c];
            ++compared;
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
    viewshed.setCurvatureCoefficient(0.0);
    std::vector<std::uint8_t> visible;
    ASSERT_TRUE(viewshed.computeVisibility(_grid, _ox, _oy, visible));

    // One batch over the database, so that its tiles are read once.
    const vrn::Vec3d eye(_ox, _oy, _grid.heightAt(_ox, _oy) + 10.0);
    std::vector<vrnSim::SegmentQuery> queries;
    std::vector<std::size_t> cells;
    for (unsigned int r = 3; r < _grid.rows; r += 7)
        for (unsigned int c = 5; c < _grid.cols; c += 7)
        {
            queries.push_back(
                {eye, vrn::Vec3d(_grid.originX + c * 30.0, _grid.originY - r * 30.0, _grid.at(c, r) + 2.0)});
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
        ASSERT_EQ(answers[k].status, vrnSim::QueryStatus::OK);
        const vrn::Vec3d& target = queries[k].end;
        bool blocked = false;
        for (const vrn::Vec3d& hit : answers[k].intersections)
            blocked = blocked || std::hypot(hit.x() - target.x(), hit.y() - target.y()) > 15.0;
        EXPECT_EQ(visible[cells[k]] == 255, !blocked)
            << "cell " << cells[k] % _grid.cols << ", " << cells[k] / _grid.cols;
        seen += !blocked;
    }
    EXPECT_GT(seen, checked / 20);
}

TEST_F(ViewshedGdalTest, WritesGeoTiffsInPlaceWithNoSideFile)
{
    std::vector<float> heights(_raster.values.size(), 1.5f);
    heights[7] = NAN;
    const std::string out = _folder.file("out.tif");
    std::string error;
    ASSERT_TRUE(vrnDB::writeRasterGrid(out, _raster, heights, -9999.0f, error)) << error;
    ASSERT_TRUE(vrnDB::writeRasterGrid(_folder.file("count.tif"), _raster,
                                       std::vector<std::uint16_t>(heights.size(), 300), error));

    vrnDB::RasterGrid back;
    ASSERT_TRUE(vrnDB::readRasterGrid(out, back, error)) << error;
    EXPECT_EQ(back.cols, _raster.cols);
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
    EXPECT_EQ(files, 3u);

    // A folder that does not exist: a failure naming the file, and nothing written.
    EXPECT_FALSE(vrnDB::writeRasterGrid(_folder.file("missing/out.tif"), _raster,
                                        std::vector<std::uint8_t>(heights.size(), 0), error));
    EXPECT_NE(error.find("missing/out.tif"), std::string::npos);
    // Values that do not fill the grid are refused.
    EXPECT_FALSE(
        vrnDB::writeRasterGrid(_folder.file("short.tif"), _raster, std::vector<std::uint8_t>(3, 0), error));
    EXPECT_FALSE(std::filesystem::exists(_folder.file("short.tif")));
}

} // namespace
