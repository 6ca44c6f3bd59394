// Terrain analysis at scale: batch line of sight on 1, 2, 4, ... threads up to the core count
// (with the rate per thread over the one-thread rate), on one Geometry and on paged tiles through
// the shared tile cache, and a viewshed of a 1,000 x 1,000-cell DEM at full radius on all cores
// beside gdal_viewshed run on the same GeoTIFF in the same run.

#include <vrnSim/TerrainBatch.h>
#include <vrnSim/Viewshed.h>

#include <Loomwork/Executor.h>
#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>
#include <vrnDB/RasterGrid.h>
#include <vrnDB/WriteFile.h>

#include <benchmark/benchmark.h>
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

constexpr unsigned int GRID = 1000;
constexpr double STEP = 10.0;
constexpr std::size_t NUM_SEGMENTS = 20000;

double terrainHeight(double x, double y)
{
    return 300.0 + 120.0 * std::sin(x / 900.0) * std::cos(y / 700.0) +
           40.0 * std::sin(x / 230.0 + y / 310.0) + 3.0 * std::sin(x * 0.31) * std::sin(y * 0.27);
}

/// The triangles of a grid of w x h cells over (w + 1) x (h + 1) row-major vertices, two a cell on
/// the same diagonal: the layout the intersection code walks as a height field.
vrn::ref_ptr<vrn::DrawElementsUInt> gridTriangles(unsigned int w, unsigned int h)
{
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    triangles->reserve(std::size_t(w) * h * 6);
    for (unsigned int j = 0; j < h; ++j)
        for (unsigned int i = 0; i < w; ++i)
        {
            const unsigned int a = j * (w + 1) + i, b = a + 1, c = a + w + 1, d = c + 1;
            for (unsigned int v : {a, b, d, a, d, c})
                triangles->push_back(v);
        }
    return triangles;
}

struct Terrain
{
    vrn::ref_ptr<vrn::Geode> root;
    /// The same surface as 10 x 10 tiles on disk, each under a PagedLOD that names its file.
    vrn::ref_ptr<vrn::Group> paged;
    std::vector<vrnSim::SegmentQuery> segments;
    vrnSim::HeightGrid grid;
    std::string folder;
    std::string dem;
};

const Terrain& terrain()
{
    static const Terrain t = []
    {
        Terrain out;
        std::string pattern = (std::filesystem::temp_directory_path() / "vrn-viewshed-bench-XXXXXX").string();
        const unsigned int n = GRID;
        out.grid.cols = out.grid.rows = n;
        out.grid.originX = 500000.0 + 0.5 * STEP;
        out.grid.originY = 4000000.0 + n * STEP - 0.5 * STEP;
        out.grid.stepX = STEP;
        out.grid.stepY = -STEP;
        out.grid.heights.resize(std::size_t(n) * n);
        for (unsigned int r = 0; r < n; ++r)
            for (unsigned int c = 0; c < n; ++c)
                out.grid.heights[std::size_t(r) * n + c] = float(terrainHeight(c * STEP, (n - 1 - r) * STEP));

        // The same surface as one Geometry, in local metres, for the line-of-sight batches.
        vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
        for (unsigned int j = 0; j < n; ++j)
            for (unsigned int i = 0; i < n; ++i)
                vertices->push_back(vrn::Vec3f(float(i * STEP), float(j * STEP), out.grid.at(i, n - 1 - j)));
        vrn::ref_ptr<vrn::DrawElementsUInt> triangles = gridTriangles(n - 1, n - 1);
        vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->addPrimitiveSet(triangles.get());
        out.root = new vrn::Geode;
        out.root->addDrawable(geometry.get());
        out.root->getBound();

        // The paged tiles: 100 x 100 cells each (99 in the last row and column), with the vertices and
        // triangles of the one Geometry, so that the batches find the same crossings.
        if (::mkdtemp(pattern.data())) out.folder = pattern;
        out.paged = new vrn::Group;
        constexpr unsigned int TILE = 100;
        for (unsigned int tj = 0; tj * TILE + 1 < n; ++tj)
            for (unsigned int ti = 0; ti * TILE + 1 < n; ++ti)
            {
                const unsigned int i0 = ti * TILE, j0 = tj * TILE;
                const unsigned int w = std::min(TILE, n - 1 - i0), h = std::min(TILE, n - 1 - j0);
                vrn::ref_ptr<vrn::Vec3Array> tv = new vrn::Vec3Array;
                for (unsigned int j = j0; j <= j0 + h; ++j)
                    for (unsigned int i = i0; i <= i0 + w; ++i)
                        tv->push_back((*vertices)[std::size_t(j) * n + i]);
                vrn::ref_ptr<vrn::DrawElementsUInt> tt = gridTriangles(w, h);
                vrn::ref_ptr<vrn::Geometry> tg = new vrn::Geometry;
                tg->setVertexArray(tv.get());
                tg->addPrimitiveSet(tt.get());
                vrn::ref_ptr<vrn::Geode> tile = new vrn::Geode;
                tile->addDrawable(tg.get());
                const std::string name = "tile_" + std::to_string(ti) + "_" + std::to_string(tj) + ".vrns";
                if (!vrnDB::writeNodeFile(*tile, out.folder + "/" + name))
                    std::fprintf(stderr, "could not write %s\n", name.c_str());
                const vrn::BoundingSphere& bs = tile->getBound();
                vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
                plod->setDatabasePath(out.folder + "/");
                plod->setCenter(bs.center());
                plod->setRadius(bs.radius());
                plod->setRange(0, 0.0f, 1e30f);
                plod->setFileName(0, name);
                out.paged->addChild(plod.get());
            }
        out.paged->getBound();

        // Masts 10 m up looking at points 2 m up to 3 km away.
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> pos(0.0, (n - 1) * STEP), offset(-3000.0, 3000.0);
        for (std::size_t k = 0; k < NUM_SEGMENTS; ++k)
        {
            const double x0 = pos(rng), y0 = pos(rng);
            const double x1 = std::clamp(x0 + offset(rng), 0.0, (n - 1) * STEP);
            const double y1 = std::clamp(y0 + offset(rng), 0.0, (n - 1) * STEP);
            out.segments.push_back({vrn::Vec3d(x0, y0, terrainHeight(x0, y0) + 10.0),
                                    vrn::Vec3d(x1, y1, terrainHeight(x1, y1) + 2.0)});
        }
        // Builds the acceleration structure outside the timings.
        vrnSim::TerrainBatch warm;
        std::vector<vrnSim::LineOfSightAnswer> answers;
        warm.computeLineOfSight(out.root.get(), {out.segments.front()}, answers);

        // The DEM as a GeoTIFF for gdal_viewshed, beside the tiles.
        out.dem = out.folder + "/dem.tif";
        GDALAllRegister();
        GDALDatasetH ds =
            GDALCreate(GDALGetDriverByName("GTiff"), out.dem.c_str(), n, n, 1, GDT_Float32, nullptr);
        if (ds)
        {
            double transform[6] = {500000.0, STEP, 0.0, 4000000.0 + n * STEP, 0.0, -STEP};
            GDALSetGeoTransform(ds, transform);
            OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
            OSRImportFromEPSG(srs, 32633);
            char* wkt = nullptr;
            OSRExportToWkt(srs, &wkt);
            GDALSetProjection(ds, wkt);
            CPLFree(wkt);
            OSRDestroySpatialReference(srs);
            if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, n, n, out.grid.heights.data(), n, n,
                             GDT_Float32, 0, 0) != CE_None)
                std::fprintf(stderr, "could not write %s\n", out.dem.c_str());
            GDALClose(ds);
        }
        return out;
    }();
    return t;
}

/// Scaling figures of a batch benchmark: its rate per thread over the one-thread rate of the
/// same case, by the clock (per_thread) and by the processor time all threads used (cpu_per_thread:
/// what sharing costs the threads themselves, and the figure that stays readable when other work
/// on the machine takes cores away at times). 1.0 is perfect scaling.
class Scaling
{
public:
    Scaling() : _wall(std::chrono::steady_clock::now()), _cpu(processSeconds()) {}

    void report(benchmark::State& state, unsigned int threads, std::int64_t key, double items)
    {
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - _wall).count();
        const double cpu = processSeconds() - _cpu;
        static std::map<std::int64_t, std::pair<double, double>> single;
        if (threads == 1) single[key] = {items / wall, items / cpu};
        state.counters["queries/s"] = items / wall;
        auto it = single.find(key);
        if (it == single.end()) return;
        state.counters["per_thread"] = items / wall / (threads * it->second.first);
        state.counters["cpu_per_thread"] = items / cpu / it->second.second;
    }

private:
    static double processSeconds()
    {
        timespec ts{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
    }

    std::chrono::steady_clock::time_point _wall;
    double _cpu;
};

void BM_BatchLineOfSight(benchmark::State& state)
{
    const Terrain& t = terrain();
    const unsigned int threads = unsigned(state.range(0));
    Loomwork::ThreadPool pool(threads - 1);
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    batch.setChunkSize(std::size_t(state.range(1)));
    std::vector<vrnSim::LineOfSightAnswer> answers;
    std::size_t blocked = 0;
    Scaling scaling;
    for (auto _ : state)
    {
        batch.computeLineOfSight(t.root.get(), t.segments, answers);
        blocked = 0;
        for (const auto& a : answers)
            blocked += !a.intersections.empty();
        benchmark::DoNotOptimize(blocked);
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * t.segments.size()));
    state.counters["blocked"] = double(blocked);
    scaling.report(state, threads, state.range(1), double(state.iterations() * t.segments.size()));
}

/// Batch line of sight over the paged tiles through one shared tile cache: warm (every tile
/// cached before the timing, so threads only look tiles up), or cold (a new cache for each batch,
/// so threads that start on the same tiles share their loads).
void BM_BatchLineOfSightPaged(benchmark::State& state)
{
    const Terrain& t = terrain();
    const unsigned int threads = unsigned(state.range(0));
    const bool cold = state.range(1) != 0;
    Loomwork::ThreadPool pool(threads - 1);
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    std::vector<vrnSim::LineOfSightAnswer> answers;
    if (!cold) batch.computeLineOfSight(t.paged.get(), t.segments, answers);
    std::size_t blocked = 0;
    Scaling scaling;
    for (auto _ : state)
    {
        if (cold) batch.setDatabaseCacheReadCallback(new vrnSim::DatabaseCacheReadCallback);
        batch.computeLineOfSight(t.paged.get(), t.segments, answers);
        blocked = 0;
        for (const auto& a : answers)
            blocked += !a.intersections.empty();
    }
    state.counters["blocked"] = double(blocked);
    scaling.report(state, threads, cold ? -1 : -2, double(state.iterations() * t.segments.size()));
}

void BM_Viewshed1000(benchmark::State& state)
{
    const Terrain& t = terrain();
    Loomwork::ThreadPool pool;
    vrnSim::Viewshed viewshed;
    viewshed.setExecutor(&pool);
    viewshed.setObserverHeight(10.0);
    std::vector<std::uint8_t> visible;
    const double ox = t.grid.originX + 500 * STEP, oy = t.grid.originY - 500 * STEP;
    for (auto _ : state)
        viewshed.computeVisibility(t.grid, ox, oy, visible);
    std::size_t seen = 0;
    for (std::uint8_t v : visible)
        seen += v == 255;
    state.counters["threads"] = pool.getConcurrency();
    state.counters["visible"] = double(seen);
}

void BM_GdalViewshed1000(benchmark::State& state)
{
    const Terrain& t = terrain();
    if (std::system("command -v gdal_viewshed > /dev/null 2>&1") != 0)
    {
        state.SkipWithError("gdal_viewshed is not installed");
        return;
    }
    const double ox = t.grid.originX + 500 * STEP, oy = t.grid.originY - 500 * STEP;
    char command[1024];
    std::snprintf(command, sizeof(command),
                  "gdal_viewshed -q -ox %.3f -oy %.3f -oz 10 -cc 0.85714 '%s' '%s/gdal.tif'", ox, oy,
                  t.dem.c_str(), t.folder.c_str());
    for (auto _ : state)
        if (std::system(command) != 0) state.SkipWithError("gdal_viewshed failed");
    vrnDB::RasterGrid result;
    std::string error;
    std::size_t seen = 0;
    if (vrnDB::readRasterGrid(t.folder + "/gdal.tif", result, error))
        for (float v : result.values)
            seen += v == 255.0f;
    state.counters["visible"] = double(seen);
}

} // namespace

/// Threads from 1 up to the core count, with the batch's own chunks (chunk 0) and two fixed sizes.
void batchArguments(benchmark::internal::Benchmark* b)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int chunk : {0, 256, 64})
    {
        for (int t = 1; t < cores; t *= 2)
            b->Args({t, chunk});
        b->Args({cores, chunk});
    }
    b->ArgNames({"threads", "chunk"});
}

/// Threads from 1 up to the core count, warm and cold.
void pagedArguments(benchmark::internal::Benchmark* b)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int cold : {0, 1})
    {
        for (int t = 1; t < cores; t *= 2)
            b->Args({t, cold});
        b->Args({cores, cold});
    }
    b->ArgNames({"threads", "cold"});
}

BENCHMARK(BM_BatchLineOfSight)->Apply(batchArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchLineOfSightPaged)->Apply(pagedArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Viewshed1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GdalViewshed1000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Terrain& t = terrain();
    std::error_code ec;
    if (!t.folder.empty()) std::filesystem::remove_all(t.folder, ec);
    return 0;
}
