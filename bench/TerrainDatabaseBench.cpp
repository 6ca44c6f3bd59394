// Terrain databases read from elevation rasters:
//
// - OpenAndFirstHeight: open a 16,384 x 16,384 raster (a VRT mosaic of one 1,024 x 1,024 GeoTIFF,
//   with its statistics recorded) and answer one height above terrain, from nothing cached in the
//   reader (each run opens a VRT of its own). Goal: under 50 ms.
// - OpenOnly: the opening alone, the reader's own share of the first answer.
// - WarmHeightAboveTerrain: random height-above-terrain queries over an 8 x 8-tile area of that
//   raster with a warm, shared tile cache; queries/s per thread.
// - TileGeneration: finest tiles (256 x 256 cells) read and built from the raster; tiles/s.
// - Build4096/0: a 4,096 x 4,096 GeoTIFF written to native files on one core (goal: under 30 s);
//   the counters give the size on disk beside the raster's. Build4096/4: the same on four threads.
//
// Run: build/bench/TerrainDatabaseBench (the rasters go to a temporary folder, built on first use).

#include <Loomwork/Executor.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>
#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/HeightAboveTerrain.h>

#include <vrn/Node.h>
#include <vrn/PagedLOD.h>

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr int SMALL = 1024;
constexpr int MOSAIC = 16;
constexpr int BIG = SMALL * MOSAIC;
constexpr double CELL = 30.0;
constexpr double X0 = 300000.0;
constexpr double Y0 = 5200000.0;

double heightAt(int col, int row)
{
    const double x = col * CELL, y = row * CELL;
    return 800.0 + 400.0 * std::sin(x * 0.00031) * std::cos(y * 0.00027) +
           60.0 * std::sin(x * 0.0031 + y * 0.0017) + 8.0 * std::sin(x * 0.021) * std::sin(y * 0.019);
}

std::string utmWkt()
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, 32632);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    std::string out = wkt ? wkt : "";
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return out;
}

bool writeGeoTiff(const std::string& path, int size, double& lo, double& hi)
{
    GDALAllRegister();
    char** options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    GDALDatasetH ds =
        GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), size, size, 1, GDT_Float32, options);
    CSLDestroy(options);
    if (!ds) return false;
    double gt[6] = {X0, CELL, 0.0, Y0, 0.0, -CELL};
    GDALSetGeoTransform(ds, gt);
    const std::string wkt = utmWkt();
    GDALSetProjection(ds, wkt.c_str());
    std::vector<float> row(size);
    lo = 1e30;
    hi = -1e30;
    bool ok = true;
    for (int r = 0; r < size && ok; ++r)
    {
        for (int c = 0; c < size; ++c)
        {
            row[c] = static_cast<float>(heightAt(c, r));
            lo = std::min(lo, double(row[c]));
            hi = std::max(hi, double(row[c]));
        }
        ok = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, r, size, 1, row.data(), size, 1, GDT_Float32,
                          0, 0) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

struct Rasters
{
    std::string folder;
    std::string tile;   // 1,024^2 GeoTIFF
    std::string vrtXml; // the 16,384^2 mosaic's text
    std::string big;    // 4,096^2 GeoTIFF
    bool ok = false;
};

const Rasters& rasters()
{
    static const Rasters r = []
    {
        Rasters out;
        out.folder =
            (fs::temp_directory_path() / ("vrn-terrain-bench-" + std::to_string(::getpid()))).string();
        fs::create_directories(out.folder);
        out.tile = out.folder + "/tile.tif";
        double lo, hi;
        if (!writeGeoTiff(out.tile, SMALL, lo, hi)) return out;
        // The mosaic repeats the tile; its statistics are recorded so tile bounds are tight.
        std::ostringstream vrt;
        vrt.precision(17);
        vrt << "<VRTDataset rasterXSize=\"" << BIG << "\" rasterYSize=\"" << BIG << "\">\n"
            << "  <SRS>" << utmWkt() << "</SRS>\n"
            << "  <GeoTransform>" << X0 << ", " << CELL << ", 0, " << Y0 << ", 0, " << -CELL
            << "</GeoTransform>\n"
            << "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n"
            << "    <Metadata><MDI key=\"STATISTICS_MINIMUM\">" << lo
            << "</MDI><MDI key=\"STATISTICS_MAXIMUM\">" << hi << "</MDI></Metadata>\n";
        for (int ty = 0; ty < MOSAIC; ++ty)
            for (int tx = 0; tx < MOSAIC; ++tx)
                vrt << "    <SimpleSource><SourceFilename relativeToVRT=\"1\">tile.tif</SourceFilename>"
                    << "<SourceBand>1</SourceBand><SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" << SMALL
                    << "\" ySize=\"" << SMALL << "\"/><DstRect xOff=\"" << tx * SMALL << "\" yOff=\""
                    << ty * SMALL << "\" xSize=\"" << SMALL << "\" ySize=\"" << SMALL
                    << "\"/></SimpleSource>\n";
        vrt << "  </VRTRasterBand>\n</VRTDataset>\n";
        out.vrtXml = vrt.str();
        out.big = out.folder + "/big.tif";
        if (!writeGeoTiff(out.big, 4096, lo, hi)) return out;
        out.ok = true;
        return out;
    }();
    return r;
}

std::string writeMosaic(const std::string& name)
{
    const std::string path = rasters().folder + "/" + name;
    std::ofstream(path) << rasters().vrtXml;
    return path;
}

vrn::Vec3d randomPoint(std::mt19937& random, int tiles)
{
    std::uniform_real_distribution<double> along(CELL, tiles * 256 * CELL);
    return vrn::Vec3d(X0 + along(random), Y0 - along(random), 3000.0);
}

/// Counts the files a query loads, and how many of them are tile geometry.
class CountingCache : public vrnSim::DatabaseCacheReadCallback
{
public:
    vrn::Node* readNodeFileWithReason(const std::string& filename, std::string& reason) override
    {
        ++files;
        if (filename.find(".tL") != std::string::npos) ++tiles;
        return DatabaseCacheReadCallback::readNodeFileWithReason(filename, reason);
    }
    unsigned int files = 0;
    unsigned int tiles = 0;
};

void OpenAndFirstHeight(benchmark::State& state)
{
    if (!rasters().ok)
    {
        state.SkipWithError("cannot write the rasters");
        return;
    }
    std::mt19937 random(7);
    int run = 0;
    std::vector<std::string> files;
    for (int i = 0; i < 64; ++i)
        files.push_back(writeMosaic("open" + std::to_string(i) + ".vrt"));
    double found = 0, loaded = 0, tiles = 0;
    for (auto _ : state)
    {
        const std::string& file = files[run++ % files.size()];
        vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(file);
        root->getBound();
        vrnSim::HeightAboveTerrain query;
        vrn::ref_ptr<CountingCache> cache = new CountingCache;
        query.setDatabaseCacheReadCallback(cache.get());
        query.addPoint(randomPoint(random, BIG / 256));
        query.computeIntersections(root.get(), vrnDB::TERRAIN_QUERY_MASK);
        found += query.getHeightAboveTerrain(0) < 3000.0 ? 1 : 0;
        loaded += cache->files;
        tiles += cache->tiles;
    }
    state.counters["found"] = found / state.iterations();
    state.counters["files_per_query"] = loaded / state.iterations();
    state.counters["tiles_per_query"] = tiles / state.iterations();
}
BENCHMARK(OpenAndFirstHeight)->Unit(benchmark::kMillisecond)->Iterations(30);

// The reader's share of the above: the mosaic opened and the root built, nothing queried.
void OpenOnly(benchmark::State& state)
{
    if (!rasters().ok)
    {
        state.SkipWithError("cannot write the rasters");
        return;
    }
    int run = 0;
    std::vector<std::string> files;
    for (int i = 0; i < 64; ++i)
        files.push_back(writeMosaic("only" + std::to_string(i) + ".vrt"));
    for (auto _ : state)
    {
        vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(files[run++ % files.size()]);
        benchmark::DoNotOptimize(root.get());
    }
}
BENCHMARK(OpenOnly)->Unit(benchmark::kMillisecond)->Iterations(30);

void WarmHeightAboveTerrain(benchmark::State& state)
{
    static vrn::ref_ptr<vrn::Node> root;
    static vrn::ref_ptr<vrnSim::DatabaseCacheReadCallback> cache;
    if (state.thread_index() == 0 && !root)
    {
        root = vrnDB::readNodeFile(writeMosaic("warm.vrt"));
        root->getBound();
        cache = new vrnSim::DatabaseCacheReadCallback;
        // Warm: every finest tile of the area, and the subtrees above them, loaded once.
        vrnSim::HeightAboveTerrain warm;
        warm.setDatabaseCacheReadCallback(cache.get());
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                warm.addPoint(vrn::Vec3d(X0 + (i + 0.5) * 256 * CELL, Y0 - (j + 0.5) * 256 * CELL, 3000.0));
        warm.computeIntersections(root.get(), vrnDB::TERRAIN_QUERY_MASK);
    }
    std::mt19937 random(11 + state.thread_index());
    vrnSim::HeightAboveTerrain hat;
    hat.setDatabaseCacheReadCallback(cache.get());
    hat.addPoint(vrn::Vec3d());
    for (auto _ : state)
    {
        hat.setPoint(0, randomPoint(random, 8));
        hat.computeIntersections(root.get(), vrnDB::TERRAIN_QUERY_MASK);
        benchmark::DoNotOptimize(hat.getHeightAboveTerrain(0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WarmHeightAboveTerrain)->Threads(1)->Threads(2)->UseRealTime();

// Random points over the whole 16,384^2 raster, so nearly every query reads new tiles: the cache's
// memory limit (set small here, 64 MiB) keeps what it holds bounded however many queries run.
void ColdHeightAboveTerrainWithinBudget(benchmark::State& state)
{
    vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(writeMosaic("cold.vrt"));
    root->getBound();
    vrn::ref_ptr<vrnSim::DatabaseCacheReadCallback> cache = new vrnSim::DatabaseCacheReadCallback;
    const std::size_t budget = std::size_t(64) * 1024 * 1024;
    cache->setMaximumCacheBytes(budget);
    std::mt19937 random(5);
    vrnSim::HeightAboveTerrain hat;
    hat.setDatabaseCacheReadCallback(cache.get());
    hat.addPoint(vrn::Vec3d());
    std::size_t largest = 0;
    for (auto _ : state)
    {
        hat.setPoint(0, randomPoint(random, BIG / 256));
        hat.computeIntersections(root.get(), vrnDB::TERRAIN_QUERY_MASK);
        benchmark::DoNotOptimize(hat.getHeightAboveTerrain(0));
        largest = std::max(largest, cache->getCachedBytes());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["budget_MB"] = budget / 1e6;
    state.counters["largest_cached_MB"] = largest / 1e6;
}
BENCHMARK(ColdHeightAboveTerrainWithinBudget)->Iterations(3000)->UseRealTime();

void TileGeneration(benchmark::State& state)
{
    if (!rasters().ok)
    {
        state.SkipWithError("cannot write the rasters");
        return;
    }
    vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(writeMosaic("tiles.vrt"));
    auto* csn = root ? root->asGroup() : nullptr;
    auto* plod = csn ? dynamic_cast<vrn::PagedLOD*>(csn->getChild(0)) : nullptr;
    if (!plod)
    {
        state.SkipWithError("no database");
        return;
    }
    // "<raster>.tL0X0Y0B1N256.demtile" -> the finest level's tiles.
    const std::string name = plod->getFileName(0);
    const std::size_t at = name.rfind(".tL0X0Y0");
    const std::string prefix = name.substr(0, at) + ".tL6X";
    std::mt19937 random(3);
    std::uniform_int_distribution<int> tile(0, 63);
    for (auto _ : state)
    {
        const std::string finest =
            prefix + std::to_string(tile(random)) + "Y" + std::to_string(tile(random)) + "B1N256.demtile";
        vrn::ref_ptr<vrn::Node> node = vrnDB::readNodeFile(finest);
        if (!node) state.SkipWithError(("cannot read " + finest).c_str());
        benchmark::DoNotOptimize(node.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TileGeneration)->Unit(benchmark::kMillisecond);

void Build4096(benchmark::State& state)
{
    if (!rasters().ok)
    {
        state.SkipWithError("cannot write the rasters");
        return;
    }
    int run = 0;
    vrnDB::TerrainBuildResult result;
    // Argument 0: on the calling thread alone; otherwise on that many threads.
    std::unique_ptr<Loomwork::ThreadPool> pool;
    if (state.range(0) > 0) pool = std::make_unique<Loomwork::ThreadPool>(unsigned(state.range(0) - 1));
    for (auto _ : state)
    {
        const std::string out = rasters().folder + "/built" + std::to_string(run++);
        result = vrnDB::buildTerrainDatabase(rasters().big, out, nullptr, {}, pool.get());
        if (!result.success) state.SkipWithError(result.message.c_str());
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(out, ec);
        state.ResumeTiming();
    }
    state.counters["tiles"] = double(result.tiles);
    state.counters["MB_on_disk"] = result.bytes / 1e6;
    state.counters["MB_raster"] = fs::file_size(rasters().big) / 1e6;
}
BENCHMARK(Build4096)->Arg(0)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!rasters().folder.empty()) fs::remove_all(rasters().folder, ec);
    return 0;
}
