// The raster terrain reader: the database it returns, the layout of its tiles, and what it does
// with bad input and names it did not give.

#include "NotifyCapture.h"
#include "RasterFiles.h"

#include <vrn/Array.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

namespace
{

using vrnTest::RasterDescription;

// A tilted plane: 100 at (500000, 5000000), rising 0.01 per unit east and 0.02 per unit south, for
// example 103 at (500100, 4999900). Being linear, it has the same normal everywhere.
double slope(double x, double y)
{
    return 100.0 + 0.01 * (x - 500000.0) - 0.02 * (y - 5000000.0);
}

// With no options the reader gets a null Options pointer. Tiles are loaded that way by their file
// names, so settings such as the tile size must be carried in the name.
vrn::ref_ptr<vrn::Node> load(const std::string& name, const std::string& options = "")
{
    vrn::ref_ptr<vrnDB::Options> opts = options.empty() ? nullptr : new vrnDB::Options(options);
    return vrnDB::readNodeFile(name, opts.get());
}

// Null unless the root is a coordinate system node with exactly one child, a PagedLOD; a null root
// also gives null. The pointer belongs to the tree, so the root must outlive its use.
vrn::PagedLOD* rootTile(vrn::Node* root)
{
    auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(root);
    if (!csn || csn->getNumChildren() != 1) return nullptr;
    return dynamic_cast<vrn::PagedLOD*>(csn->getChild(0));
}

/// The PagedLODs one level finer, west to east then north to south... as the subtree lists them.
vrn::ref_ptr<vrn::Group> children(vrn::PagedLOD* plod)
{
    // Slot 1 names the finer subtree, slot 0 the node's own tile. plod must not be null, and a
    // failed load gives a null group.
    vrn::ref_ptr<vrn::Node> node = load(plod->getFileName(1));
    return dynamic_cast<vrn::Group*>(node.get());
}

// transform holds the reference that keeps the loaded tile alive; surface and skirts are plain
// pointers into the tree below it and are valid as long as it is.
struct Tile
{
    vrn::ref_ptr<vrn::MatrixTransform> transform;
    vrn::Geometry* surface = nullptr;
    vrn::Geode* skirts = nullptr;
};

// Loads the tile named in slot 0 and takes it apart by position: child 0 of the transform holds
// the surface, child 1, where present, the skirts. A cast that fails leaves its pointer null
// instead of failing the test, so callers check surface or transform first.
Tile geometryOf(vrn::PagedLOD* plod)
{
    Tile tile;
    vrn::ref_ptr<vrn::Node> node = load(plod->getFileName(0));
    tile.transform = dynamic_cast<vrn::MatrixTransform*>(node.get());
    if (!tile.transform) return tile;
    auto* geode = dynamic_cast<vrn::Geode*>(tile.transform->getChild(0));
    tile.surface = geode ? dynamic_cast<vrn::Geometry*>(geode->getDrawable(0)) : nullptr;
    if (tile.transform->getNumChildren() > 1)
        tile.skirts = dynamic_cast<vrn::Geode*>(tile.transform->getChild(1));
    return tile;
}

// The vertex is widened to double before the matrix moves it to its place in the world. In float,
// numbers near 5000000 are 0.5 apart, far too coarse for the millimetre comparisons below. The
// tile needs a surface with float vertices.
vrn::Vec3d worldVertex(const Tile& tile, unsigned int i)
{
    const auto* vertices = dynamic_cast<const vrn::Vec3Array*>(tile.surface->getVertexArray());
    return vrn::Vec3d((*vertices)[i]) * tile.transform->getMatrix();
}

class RasterTerrainTest : public ::testing::Test
{
protected:
    vrnTest::TemporaryFolder folder{"raster"};
};

// 41 x 25 cells in 16-cell tiles: 3 x 2 finest tiles, the last column and row of them partial,
// two levels above them.
TEST_F(RasterTerrainTest, ProjectedRasterTilesFollowTheGridLayout)
{
    RasterDescription raster;
    // Neighbouring tiles share their border samples, so 41 samples make 40 steps, split 16 + 16 +
    // 8, and 25 make 24 steps, split 16 + 8.
    raster.width = 41;
    raster.height = 25;
    raster.surface = [](double x, double y) { return slope(x, y); };
    const std::string dem = folder.file("utm.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));

    vrn::ref_ptr<vrn::Node> root = load(dem, "tileSize=16");
    auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(root.get());
    ASSERT_NE(csn, nullptr);
    EXPECT_EQ(csn->getEllipsoidModel(), nullptr);
    EXPECT_EQ(csn->getFormat(), "WKT");
    EXPECT_NE(csn->getCoordinateSystem().find("UTM"), std::string::npos);

    vrn::PagedLOD* level0 = rootTile(root.get());
    ASSERT_NE(level0, nullptr);
    ASSERT_EQ(level0->getNumFileNames(), 2u);
    EXPECT_EQ(level0->getNumChildren(), 0u) << "the root opens only the raster's header";
    EXPECT_EQ(level0->getMinRange(1), 0.0f) << "the finer subtree is the finest range";

    vrn::ref_ptr<vrn::Group> level1 = children(level0);
    ASSERT_TRUE(level1.valid());
    // Halving 3 x 2 tiles and rounding up gives 2 x 1 here and 1 x 1 at the root. The west tile
    // covers 2 x 2 of the finest, hence the four children below; the east one covers the remaining
    // column.
    ASSERT_EQ(level1->getNumChildren(), 2u);
    vrn::ref_ptr<vrn::Group> level2 = children(dynamic_cast<vrn::PagedLOD*>(level1->getChild(0)));
    ASSERT_TRUE(level2.valid());
    ASSERT_EQ(level2->getNumChildren(), 4u);
    auto* finest = dynamic_cast<vrn::PagedLOD*>(level2->getChild(0));
    ASSERT_NE(finest, nullptr);
    EXPECT_EQ(finest->getNumFileNames(), 1u) << "the finest level has no subtree";

    Tile tile = geometryOf(finest);
    ASSERT_NE(tile.surface, nullptr);
    const unsigned int n = 16;
    const auto* vertices = dynamic_cast<const vrn::Vec3Array*>(tile.surface->getVertexArray());
    ASSERT_NE(vertices, nullptr);
    ASSERT_EQ(vertices->size(), (n + 1) * (n + 1));
    ASSERT_NE(tile.surface->getNormalArray(), nullptr);
    EXPECT_EQ(tile.surface->getNormalArray()->getNumElements(), (n + 1) * (n + 1));
    EXPECT_EQ(tile.surface->getNormalBinding(), vrn::Geometry::BIND_PER_VERTEX);

    // Row-major from the south-west sample: vertex j * 17 + i is cell (i, 16 - j) of the raster.
    for (unsigned int j = 0; j <= n; ++j)
        for (unsigned int i = 0; i <= n; ++i)
        {
            double x, y;
            vrnTest::cellCentre(raster, int(i), int(n - j), x, y);
            const vrn::Vec3d p = worldVertex(tile, j * (n + 1) + i);
            ASSERT_NEAR(p.x(), x, 1e-3);
            ASSERT_NEAR(p.y(), y, 1e-3);
            ASSERT_NEAR(p.z(), slope(x, y), 1e-3);
        }
    EXPECT_LT((*vertices)[0].length(), 400.0f) << "vertices are relative to a local origin";

    ASSERT_EQ(tile.surface->getNumPrimitiveSets(), 1u);
    auto* triangles = dynamic_cast<vrn::DrawElementsUInt*>(tile.surface->getPrimitiveSet(0));
    ASSERT_NE(triangles, nullptr);
    EXPECT_EQ(triangles->getMode(), GLenum(GL_TRIANGLES));
    ASSERT_EQ(triangles->size(), std::size_t(n * n * 6));
    for (unsigned int cell = 0; cell < n * n; ++cell)
    {
        // a is the cell's south-west vertex. Cell 17 is row 1, column 1, so a = 1 * 17 + 1 = 18,
        // and its triangles are 18, 19, 36 and 18, 36, 35. Both run anticlockwise seen from above,
        // so they face up.
        const unsigned int a = (cell / n) * (n + 1) + cell % n;
        const unsigned int expected[6] = {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1};
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ((*triangles)[cell * 6 + k], expected[k]) << "cell " << cell;
    }
    // Normals point up for a surface that rises to the south-east.
    const auto* normals = dynamic_cast<const vrn::Vec3Array*>(tile.surface->getNormalArray());
    // The slopes 0.01 and 0.02 give a unit normal with z = 1 / sqrt(1.0005), about 0.9998.
    EXPECT_GT((*normals)[0].z(), 0.99f);

    ASSERT_NE(tile.skirts, nullptr);
    EXPECT_EQ(tile.skirts->getNodeMask(), vrnDB::TERRAIN_SKIRT_MASK);
    EXPECT_NE(tile.transform->getChild(0)->getNodeMask() & vrnDB::TERRAIN_QUERY_MASK, 0u);

    // The partial tile in the east: 8 cells across, 16 down; its west border is the first tile's east.
    Tile east = geometryOf(dynamic_cast<vrn::PagedLOD*>(
        children(dynamic_cast<vrn::PagedLOD*>(level1->getChild(1)))->getChild(0)));
    ASSERT_NE(east.surface, nullptr);
    ASSERT_EQ(east.surface->getVertexArray()->getNumElements(), 9u * 17u);
    Tile middle = geometryOf(dynamic_cast<vrn::PagedLOD*>(level2->getChild(1)));
    ASSERT_NE(middle.surface, nullptr);
    for (unsigned int j = 0; j <= n; ++j)
    {
        // Column 16 of the first tile and column 0 of its eastern neighbour are the same raster
        // column. They are compared in world space, because local coordinates depend on each
        // tile's own transform; a difference here would be a crack in the terrain.
        const vrn::Vec3d a = worldVertex(tile, j * (n + 1) + n);
        const vrn::Vec3d b = worldVertex(middle, j * (n + 1));
        EXPECT_LT((a - b).length(), 1e-3) << "row " << j;
    }
}

TEST_F(RasterTerrainTest, GeographicRasterStandsOnItsEllipsoid)
{
    RasterDescription raster;
    // 21 samples make 20 steps, split 16 + 4, so a level of 2 x 2 tiles lies below the root.
    raster.width = 21;
    raster.height = 21;
    const double gt[6] = {6.0, 0.01, 0.0, 46.0, 0.0, -0.01};
    std::copy(gt, gt + 6, raster.geoTransform);
    raster.crs = "EPSG:4326";
    raster.surface = [](double lon, double lat)
    { return 500.0 + 1000.0 * (lon - 6.0) + 2000.0 * (46.0 - lat); };
    const std::string dem = folder.file("geo.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));

    vrn::ref_ptr<vrn::Node> root = load(dem, "tileSize=16");
    auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(root.get());
    ASSERT_NE(csn, nullptr);
    ASSERT_NE(csn->getEllipsoidModel(), nullptr);
    EXPECT_TRUE(csn->getEllipsoidModel()->isWGS84());

    vrn::PagedLOD* level0 = rootTile(root.get());
    ASSERT_NE(level0, nullptr);
    Tile sw = geometryOf(dynamic_cast<vrn::PagedLOD*>(children(level0)->getChild(0)));
    ASSERT_NE(sw.surface, nullptr);
    // Vertex 0 is cell (0, 16); its geocentric position is the ellipsoid's, to well below a centimetre.
    double lon, lat;
    vrnTest::cellCentre(raster, 0, 16, lon, lat);
    double x, y, z;
    // cellCentre gives longitude first and in degrees, while this call takes latitude first and in
    // radians.
    csn->getEllipsoidModel()->convertLatLongHeightToXYZ(lat * M_PI / 180.0, lon * M_PI / 180.0,
                                                        raster.surface(lon, lat), x, y, z);
    EXPECT_LT((worldVertex(sw, 0) - vrn::Vec3d(x, y, z)).length(), 0.01);
    // Normals lean on the local vertical: up through the ellipsoid, not +z.
    const auto* normals = dynamic_cast<const vrn::Vec3Array*>(sw.surface->getNormalArray());
    // The product of two vectors is their dot product, so the normal must lie within about 26
    // degrees of the local vertical. At latitude 45.8 that vertical has a z of about 0.72, which
    // is why a z below 0.8 tells it from a normal along +z.
    const vrn::Vec3d up = csn->getEllipsoidModel()->computeLocalUpVector(x, y, z);
    EXPECT_GT(vrn::Vec3d((*normals)[0]) * up, 0.9);
    EXPECT_LT((*normals)[0].z(), 0.8f);
}

TEST_F(RasterTerrainTest, TheBandOptionChoosesTheHeights)
{
    RasterDescription raster;
    raster.width = 9;
    raster.height = 9;
    raster.bands = 2; // band b holds b times the surface
    raster.surface = [](double, double) { return 40.0; };
    const std::string dem = folder.file("bands.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    // A reader that ignored the option would give the same height both times and fail on one of
    // the bands.
    for (int band : {1, 2})
    {
        // The root is a temporary that lasts until geometryOf returns; the tile then lives on
        // through its own transform reference.
        Tile tile = geometryOf(rootTile(load(dem, "band=" + std::to_string(band)).get()));
        ASSERT_NE(tile.surface, nullptr);
        EXPECT_NEAR(worldVertex(tile, 0).z(), 40.0 * band, 1e-4) << "band " << band;
    }
}

// Readers share one pool of open rasters: tiles read on several threads at once come out as
// they do on one.
TEST_F(RasterTerrainTest, TilesReadOnSeveralThreadsMatchTheSerialRead)
{
    RasterDescription raster;
    // 64 steps in tiles of 16 make 4 x 4 finest tiles, two levels below the root.
    raster.width = 65;
    raster.height = 65;
    raster.surface = [](double x, double y) { return std::fmod(x * 0.37 + y * 0.11, 97.0); };
    const std::string dem = folder.file("threads.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    vrn::ref_ptr<vrn::Node> root = load(dem, "tileSize=16");
    std::vector<std::string> names;
    vrn::ref_ptr<vrn::Group> level1 = children(rootTile(root.get()));
    ASSERT_TRUE(level1.valid());
    for (unsigned int i = 0; i < level1->getNumChildren(); ++i)
    {
        vrn::ref_ptr<vrn::Group> level2 = children(dynamic_cast<vrn::PagedLOD*>(level1->getChild(i)));
        // A subtree that fails to load is passed over here and shows up in the count of 16 below.
        for (unsigned int k = 0; level2 && k < level2->getNumChildren(); ++k)
            names.push_back(dynamic_cast<vrn::PagedLOD*>(level2->getChild(k))->getFileName(0));
    }
    ASSERT_EQ(names.size(), 16u);

    // Runs on worker threads as well and reports failure by an empty list, which the comparison at
    // the end checks for. Heights stay relative to the tile's own transform, which is enough for
    // comparing a tile with itself.
    auto heightsOf = [](const std::string& name)
    {
        std::vector<float> z;
        vrn::ref_ptr<vrn::Node> node = vrnDB::readNodeFile(name);
        auto* transform = dynamic_cast<vrn::MatrixTransform*>(node.get());
        auto* geode = transform ? dynamic_cast<vrn::Geode*>(transform->getChild(0)) : nullptr;
        auto* geometry = geode ? dynamic_cast<vrn::Geometry*>(geode->getDrawable(0)) : nullptr;
        if (geometry)
            for (const vrn::Vec3f& v : *dynamic_cast<const vrn::Vec3Array*>(geometry->getVertexArray()))
                z.push_back(v.z());
        return z;
    };
    std::vector<std::vector<float>> serial;
    for (const std::string& name : names)
        serial.push_back(heightsOf(name));

    // The slots exist before the threads start and a thread writes to its own row alone, so no
    // lock is needed and no outer vector is resized under another thread.
    std::vector<std::vector<std::vector<float>>> parallel(4, std::vector<std::vector<float>>(names.size()));
    std::vector<std::thread> threads;
    // t is captured by value, since the loop changes it while threads run; names, parallel and
    // heightsOf are captured by reference and outlive the threads, which are joined below.
    for (std::size_t t = 0; t < parallel.size(); ++t)
        threads.emplace_back(
            [&, t]
            {
                for (std::size_t k = 0; k < names.size(); ++k)
                {
                    // The offset starts the threads at tiles 0, 5, 10 and 15, so they tend to read
                    // different tiles at the same moment, while each still covers all 16: thread 3
                    // ends at (15 + 15) % 16 = 14.
                    const std::size_t i = (k + t * 5) % names.size();
                    parallel[t][i] = heightsOf(names[i]);
                }
            });
    // The joins must come before the comparison, which would otherwise race with the writers.
    for (std::thread& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < parallel.size(); ++t)
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            // Two failed reads would give two equal empty lists, so that case is ruled out first.
            // The comparison itself is exact, with no tolerance.
            ASSERT_FALSE(serial[i].empty());
            EXPECT_EQ(parallel[t][i], serial[i]) << "thread " << t << ", tile " << i;
        }
}

TEST_F(RasterTerrainTest, NoDataCellsLeaveHoles)
{
    RasterDescription raster;
    // 17 samples make 16 steps, so the raster is a single tile and the root's own tile is at full
    // resolution.
    raster.width = 17;
    raster.height = 17;
    raster.surface = [](double, double) { return 50.0; };
    raster.noData = [](int col, int row) { return col == 5 && row == 7; };
    const std::string dem = folder.file("hole.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));

    vrn::ref_ptr<vrn::Node> root = load(dem, "tileSize=16");
    Tile tile = geometryOf(rootTile(root.get()));
    ASSERT_NE(tile.surface, nullptr);
    auto* triangles = dynamic_cast<vrn::DrawElementsUInt*>(tile.surface->getPrimitiveSet(0));
    ASSERT_NE(triangles, nullptr);
    // The sample touches four cells: eight triangles fewer, and none uses it.
    EXPECT_EQ(triangles->size(), std::size_t((16 * 16 - 4) * 6));
    // Row 7 from the north is row 9 from the south, so the index is 9 * 17 + 5 = 158.
    const unsigned int hole = (16 - 7) * 17 + 5;
    for (unsigned int index : *triangles)
        ASSERT_NE(index, hole);
}

TEST_F(RasterTerrainTest, CoarseLevelsUseOverviewsWhereTheRasterHasThem)
{
    RasterDescription raster;
    raster.width = 65;
    raster.height = 65;
    raster.surface = [](double x, double y) { return std::fmod(x * 7.0 + y * 3.0, 101.0); };
    raster.overviews = {2, 4};
    const std::string dem = folder.file("overviews.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    // The description is written a second time without overviews, so the two files hold the same
    // surface on the same grid.
    raster.overviews.clear();
    const std::string plain = folder.file("plain.tif");
    ASSERT_TRUE(vrnTest::writeRaster(plain, raster));

    // Level 0 samples every fourth cell: from the 4x overview, or from the full raster itself.
    GDALDatasetH ds = GDALOpen(dem.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    // Bands count from 1 and overviews from 0, so this is the second overview, the 4x one; 65
    // samples at a quarter, rounded up, are 17.
    GDALRasterBandH overview = GDALGetOverview(GDALGetRasterBand(ds, 1), 1);
    ASSERT_EQ(GDALGetRasterBandXSize(overview), 17);
    float pixel = 0.0f;
    // Reads one pixel at column 3, row 14 from the north. It is the reference value for the first
    // file, since a resampled overview need not match the surface function.
    ASSERT_EQ(GDALRasterIO(overview, GF_Read, 3, 16 - 2, 1, 1, &pixel, 1, 1, GDT_Float32, 0, 0), CE_None);
    GDALClose(ds);

    Tile withOverviews = geometryOf(rootTile(load(dem, "tileSize=16").get()));
    Tile without = geometryOf(rootTile(load(plain, "tileSize=16").get()));
    ASSERT_NE(withOverviews.surface, nullptr);
    ASSERT_NE(without.surface, nullptr);
    ASSERT_EQ(withOverviews.surface->getVertexArray()->getNumElements(), 17u * 17u);
    // Vertex (3, 2) from the south-west is sample (12, 56), overview pixel (3, 14).
    const unsigned int v = 2 * 17 + 3;
    EXPECT_NEAR(worldVertex(withOverviews, v).z(), pixel, 1e-3);
    double x, y;
    // Clearing the overviews left the grid as it was, so raster still describes it. Without an
    // overview the height must be the sample of the full raster itself.
    vrnTest::cellCentre(raster, 12, 56, x, y);
    EXPECT_NEAR(worldVertex(without, v).z(), raster.surface(x, y), 1e-3);
}

TEST_F(RasterTerrainTest, ImageryIsWarpedOntoEachTileOrRefusedWithAReason)
{
    RasterDescription dem;
    dem.width = 17;
    dem.height = 17;
    dem.surface = [](double, double) { return 10.0; };
    const std::string demFile = folder.file("flat.tif");
    ASSERT_TRUE(vrnTest::writeRaster(demFile, dem));

    // Longitude/latitude imagery over the UTM terrain: bands 60, 120, 180.
    RasterDescription imagery;
    imagery.width = 20;
    imagery.height = 20;
    // 20 columns of 0.01 degrees from 14.9 reach longitude 15.1, and 20 rows down from 45.2 reach
    // latitude 45.0.
    const double gt[6] = {14.9, 0.01, 0.0, 45.2, 0.0, -0.01};
    std::copy(gt, gt + 6, imagery.geoTransform);
    imagery.crs = "EPSG:4326";
    imagery.type = GDT_Byte;
    imagery.bands = 3;
    // A flat colour stays the same under resampling, so the texture can be compared for exact
    // values.
    imagery.surface = [](double, double) { return 60.0; };
    const std::string imageFile = folder.file("ortho.tif");
    ASSERT_TRUE(vrnTest::writeRaster(imageFile, imagery));

    Tile tile = geometryOf(rootTile(load(demFile, "tileSize=16 imagery=" + imageFile).get()));
    ASSERT_NE(tile.surface, nullptr);
    // The texture's state sits on the transform, so it applies to the skirts as well as to the
    // surface.
    ASSERT_NE(tile.transform->getStateSet(), nullptr);
    const auto* texture = dynamic_cast<const vrn::Texture2D*>(
        tile.transform->getStateSet()->getTextureAttribute(0, vrn::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->getImage(), nullptr);
    const vrn::Image& image = *texture->getImage();
    const unsigned char* centre = image.data(image.s() / 2, image.t() / 2);
    EXPECT_EQ(centre[0], 60);
    EXPECT_EQ(centre[1], 120);
    EXPECT_EQ(centre[2], 180);
    const vrn::Array* texCoords = tile.surface->getTexCoordArray(0);
    ASSERT_NE(texCoords, nullptr);
    EXPECT_EQ(texCoords->getNumElements(), tile.surface->getVertexArray()->getNumElements());

    // Imagery that cannot be placed leaves the height colours, with a warning naming it.
    imagery.crs = "";
    imagery.hasGeoTransform = false;
    const std::string loose = folder.file("loose.tif");
    ASSERT_TRUE(vrnTest::writeRaster(loose, imagery));
    vrn::ref_ptr<vrn::Node> root = load(demFile, "tileSize=16 imagery=" + loose);
    // The capture starts after the root has loaded, so the warning must come from reading the
    // tile. Moved above the load, it would also accept one given for the root.
    vrnTest::NotifyCapture capture(vrn::WARN);
    Tile plain = geometryOf(rootTile(root.get()));
    ASSERT_NE(plain.surface, nullptr);
    EXPECT_EQ(plain.transform->getStateSet(), nullptr);
    EXPECT_NE(plain.surface->getColorArray(), nullptr);
    EXPECT_TRUE(capture.contains(loose)) << capture.text();
}

TEST_F(RasterTerrainTest, MissingReferencesAndEmptyRastersAreWarnedAbout)
{
    struct Case
    {
        const char* name;
        bool crs;
        bool transform;
        bool allNoData;
        const char* warning;
    };
    // The rows separate the causes: no reference system alone, neither reference system nor
    // geotransform, and both present but without a single height. The last still gives a root
    // node, with no child below it, rather than null.
    const Case cases[] = {
        {"nocrs.tif", false, true, false, "has no coordinate reference system"},
        {"nogt.tif", false, false, false, "has no geotransform"},
        {"empty.tif", true, true, true, "is no-data; the terrain is empty"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RasterDescription raster;
        raster.width = 8;
        raster.height = 8;
        raster.crs = c.crs ? "EPSG:32633" : "";
        raster.hasGeoTransform = c.transform;
        raster.surface = [](double, double) { return 7.0; };
        if (c.allNoData) raster.noData = [](int, int) { return true; };
        const std::string dem = folder.file(c.name);
        ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
        // Made before the load and anew for each case, because these warnings come while the root
        // is opened and one case's text must not satisfy the next.
        vrnTest::NotifyCapture capture(vrn::WARN);
        vrn::ref_ptr<vrn::Node> root = load(dem);
        auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(root.get());
        ASSERT_NE(csn, nullptr);
        EXPECT_EQ(csn->getEllipsoidModel(), nullptr);
        EXPECT_TRUE(capture.contains(c.warning)) << capture.text();
        EXPECT_TRUE(capture.contains(dem)) << capture.text();
        EXPECT_EQ(csn->getNumChildren(), c.allNoData ? 0u : 1u);
    }
    // Without a geotransform the raster is laid out in cell units, north up from the origin.
    Tile tile = geometryOf(rootTile(load(folder.file("nogt.tif")).get()));
    ASSERT_NE(tile.surface, nullptr);
    // Vertex 0 is column 0 of row 7, the last of eight, whose centre lies half a cell east and
    // half a cell north of the origin.
    const vrn::Vec3d sw = worldVertex(tile, 0);
    EXPECT_NEAR(sw.x(), 0.5, 1e-6);
    EXPECT_NEAR(sw.y(), 0.5, 1e-6);
}

TEST_F(RasterTerrainTest, BadRastersAndOptionsGiveNullWithTheReason)
{
    RasterDescription good;
    good.width = 8;
    good.height = 8;
    const std::string goodDem = folder.file("good.tif");
    ASSERT_TRUE(vrnTest::writeRaster(goodDem, good));

    {
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the reader opens it.
        std::ofstream(folder.file("text.tif")) << "not a raster at all\n";
    }
    {
        std::ifstream in(goodDem, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(folder.file("truncated.tif"), std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    }
    {
        // A 9 x 7 GeoTIFF whose one strip claims 16 GiB: GDAL would allocate the whole block.
        static const unsigned char hugeStrip[] = {
            0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0f, 0x00, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00,
            0x00, 0x00, 0x09, 0xff, 0xff, 0x00, 0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07, 0x00,
            0x00, 0x00, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x03, 0x01,
            0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x01, 0x00,
            0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x68, 0x01,
            0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x16, 0x01, 0x03, 0x00, 0x01,
            0x00, 0xfc, 0x00, 0x07, 0x00, 0x00, 0x00, 0x53, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03,
            0x00, 0x00, 0x00, 0x0e, 0x83, 0x0c, 0x00, 0x03, 0x00, 0x00, 0x00, 0xc2, 0x00, 0x00, 0x00, 0x82,
            0x84, 0x0c, 0x00, 0x06, 0x00, 0x00, 0x00, 0xda, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
            0x00, 0x00, 0x8b, 0x06, 0x08, 0x0e, 0x83, 0x0c, 0x00, 0x03, 0x00, 0x00, 0x00, 0xec, 0x00, 0x00,
            0x01, 0x00, 0x00, 0x00, 0x00, 0x82, 0x84, 0x0c, 0x00, 0x06, 0x00, 0x00, 0x8e, 0x23, 0x00};
        std::ofstream(folder.file("hugestrip.tif"), std::ios::binary)
            .write(reinterpret_cast<const char*>(hugeStrip), sizeof(hugeStrip));
    }
    // A single row leaves no cell between samples, so there is nothing to build a triangle from.
    RasterDescription line = good;
    line.height = 1;
    ASSERT_TRUE(vrnTest::writeRaster(folder.file("line.tif"), line));

    struct Case
    {
        std::string file;
        std::string options;
        const char* reason;
    };
    // The rows without options fail on the file itself; the others use the good raster, so the
    // option is the sole cause. Bands count from 1, which rules out 0, and a tile size of 8 is
    // under the limit of 16.
    const Case cases[] = {
        {folder.file("text.tif"), "", "not a raster"},
        {folder.file("truncated.tif"), "", ""},
        {folder.file("line.tif"), "", "at least 2 x 2"},
        {folder.file("hugestrip.tif"), "", "blocks above 256 MiB"},
        {goodDem, "band=2", "has no band 2"},
        {goodDem, "band=0", "band number"},
        {goodDem, "tileSize=8", "from 16 to 1024"},
        {goodDem, "geoid=egm84", "egm96 or egm2008"},
        {goodDem, "imagery=" + folder.file("missing.tif"), "imagery"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file + " " + c.options);
        vrnTest::NotifyCapture capture(vrn::WARN);
        vrn::ref_ptr<vrn::Node> node = load(c.file, c.options);
        // The cut file has two accepted outcomes. If not even the root loads, it goes on to the
        // checks that the other cases get.
        if (c.file.find("truncated") != std::string::npos && node.valid())
        {
            // A header that survives the cut still reads; its tiles then fail.
            vrn::PagedLOD* plod = rootTile(node.get());
            ASSERT_NE(plod, nullptr);
            EXPECT_FALSE(geometryOf(plod).transform.valid());
            continue;
        }
        EXPECT_FALSE(node.valid());
        EXPECT_TRUE(capture.contains(c.file)) << capture.text();
        EXPECT_TRUE(capture.contains(c.reason)) << capture.text();
    }
}

TEST_F(RasterTerrainTest, TileNamesNotOfTheReadersOwnFormAreRefused)
{
    RasterDescription raster;
    // 40 samples make 39 steps, hence 3 x 3 finest tiles, then 2 x 2, then 1 x 1: levels 0 to 2.
    raster.width = 40;
    raster.height = 40;
    const std::string dem = folder.file("named.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    // This file exists, so its refusal cannot come from its absence. The folder sub is made for a
    // like reason: the path through sub/.. then leads to the real raster, and the form of the name
    // is what is wrong.
    std::ofstream(folder.file("secret.txt")) << "not for the terrain reader\n";
    std::filesystem::create_directory(folder.file("sub"));

    vrn::ref_ptr<vrn::Node> root = load(dem, "tileSize=16");
    const std::string good = rootTile(root.get())->getFileName(0);
    // The unchanged name must load first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(load(good).valid()) << good;
    ASSERT_NE(good.find(dem), std::string::npos) << "the name carries the raster's path";

    // What follows the raster's path names the tile. The rows that join this tail to another path
    // test the path; those that start from dem keep the good path and change the tail.
    const std::string tail = good.substr(dem.size()); // ".tL0X0Y0B1N16.demtile"
    const std::string cases[] = {
        folder.file("sub/../named.tif") + tail,        // not canonical
        "named.tif" + tail,                            // relative
        folder.file("secret.txt") + tail,              // not a raster extension
        folder.file("other.tif") + tail,               // no such raster
        dem + ".tL0X0Y0B1N16Ixyz.demtile",             // bad imagery field
        dem + ".tL00X0Y0B1N16.demtile",                // two spellings of one number
        dem + ".tL0X0Y0B1N16extra.demtile",            // trailing text
        dem + ".qL0X0Y0B1N16.demtile",                 // unknown kind
        dem + ".tL0X9Y0B1N16.demtile",                 // beyond the raster
        dem + ".sL2X0Y0B1N16.demtile",                 // no level below the finest
        dem + ".tL0X0Y0B7N16.demtile",                 // no such band
        dem + ".tL0X0Y0B1N16G9.demtile",               // no such geoid
        "/vsicurl/http://example.invalid/x.tif" + tail // not a file on disk
    };
    for (const std::string& name : cases)
    {
        SCOPED_TRACE(name);
        vrnTest::NotifyCapture capture(vrn::WARN);
        EXPECT_FALSE(load(name).valid());
        // Two wordings are accepted, because a name such as the one with B7 has the proper form
        // but asks for a band the raster lacks.
        EXPECT_TRUE(capture.contains("refused") || capture.contains("has no band")) << capture.text();
    }
}

TEST_F(RasterTerrainTest, NoDataStandInsAreRefusedQuietlyWithTheReason)
{
    RasterDescription raster;
    raster.width = 40;
    raster.height = 40;
    const std::string dem = folder.file("holes.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));

    // A stand-in for ground the raster does not cover: expected, so below a warning.
    vrnTest::NotifyCapture capture;
    std::string reason;
    // The name has h where a tile has t, and the third argument receives the reason apart from the
    // messages.
    EXPECT_FALSE(vrnDB::readNodeFile(dem + ".hL0X0Y0B1N16.demtile", nullptr, &reason).valid());
    EXPECT_NE(reason.find("no data: the raster has no heights here"), std::string::npos) << reason;
    // Without this check an empty capture would pass the loop below. A larger level number means a
    // less severe message, so above WARN is quieter than a warning.
    ASSERT_TRUE(capture.contains("no data")) << capture.text();
    for (const auto& message : capture.messages())
        EXPECT_GT(message.first, vrn::WARN) << message.second;

    // A tile that cannot be read is still a warning.
    capture.clear();
    // Column 9 lies outside the raster. The loop below looks for one message at WARN or more
    // severe; others may be quieter.
    EXPECT_FALSE(load(dem + ".tL0X9Y0B1N16.demtile").valid());
    bool warned = false;
    for (const auto& message : capture.messages())
        warned = warned || message.first <= vrn::WARN;
    EXPECT_TRUE(warned) << capture.text();
}

} // namespace
