// Terrain queries on a 1025 × 1025 height field with 10 m spacing (2.1 M triangles), as one
// Geometry and as 32 × 32 tile Geometries: line of sight with every crossing, height above terrain
// and elevation slices, each beside the same query through Embree 3 when it was found at build
// time. Line of sight also runs over the same triangles as general meshes (shuffled, so that no
// grid is recognised), and over the terrain laid on the ellipsoid as geocentric tiles, each
// placed by a transform at its centre the way the raster reader builds them. After the benchmarks a table
// gives each query's rate, Embree's, the ratio and the number of crossings each found (they should agree:
// both find every crossing of the exact walk).

#include "AllocationCounter.h"

#include <vrnSim/ElevationSlice.h>
#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/LineOfSight.h>

#include <vrnUtil/AccelerationStructures.h>

#include <Loomwork/Executor.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>

#include <benchmark/benchmark.h>

#ifdef VRN_BENCH_WITH_EMBREE
#include <embree3/rtcore.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr unsigned int GRID = 1024; // cells per side
constexpr double STEP = 10.0;
constexpr unsigned int TILES = 32; // per side
constexpr std::size_t NUM_SEGMENTS = 100000;
constexpr std::size_t NUM_SLICES = 200;

double terrainHeight(double x, double y)
{
    return 200.0 * std::sin(x * 0.00031) * std::cos(y * 0.00027) + 60.0 * std::sin(x * 0.0017 + y * 0.0013) +
           8.0 * std::sin(x * 0.011) * std::sin(y * 0.013);
}

vrn::Vec3f vertexAt(unsigned int i, unsigned int j)
{
    const double x = i * STEP, y = j * STEP;
    return vrn::Vec3f(float(x), float(y), float(terrainHeight(x, y)));
}

/// The cells [i0, i0 + n) × [j0, j0 + n) as one Geometry in the tile layout: row-major vertices,
/// two triangles per cell split along the same diagonal.
/// shuffled: the triangles in a random order, the same triangles as a general mesh.
vrn::ref_ptr<vrn::Geometry> makeGrid(unsigned int i0, unsigned int j0, unsigned int n, bool shuffled = false)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vertices->reserve((n + 1) * (n + 1));
    for (unsigned int j = 0; j <= n; ++j)
        for (unsigned int i = 0; i <= n; ++i)
            vertices->push_back(vertexAt(i0 + i, j0 + j));
    std::vector<std::array<unsigned int, 3>> list;
    list.reserve(2 * n * n);
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int i = 0; i < n; ++i)
        {
            const unsigned int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            list.push_back({a, b, d});
            list.push_back({a, d, c});
        }
    if (shuffled) std::shuffle(list.begin(), list.end(), std::mt19937(i0 * 7919u + j0));
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    triangles->reserve(n * n * 6);
    for (const auto& t : list)
        for (unsigned int v : t)
            triangles->push_back(v);
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

using Segment = std::pair<vrn::Vec3d, vrn::Vec3d>;

/// The terrain's (x, y, height) laid on the WGS 84 ellipsoid: x east and y north of 46° N 7.5° E.
vrn::Vec3d geocentric(double x, double y, double h)
{
    constexpr double A = 6378137.0, E2 = 6.69437999014e-3, R = 6371000.0;
    const double lat0 = 46.0 * 3.14159265358979 / 180.0, lon0 = 7.5 * 3.14159265358979 / 180.0;
    const double lat = lat0 + y / R, lon = lon0 + x / (R * std::cos(lat0));
    const double n = A / std::sqrt(1.0 - E2 * std::sin(lat) * std::sin(lat));
    return vrn::Vec3d((n + h) * std::cos(lat) * std::cos(lon), (n + h) * std::cos(lat) * std::sin(lon),
                      (n * (1.0 - E2) + h) * std::sin(lat));
}

/// A tile of the terrain on the ellipsoid, in float from its centre at height 0, below the
/// transform that places it.
vrn::ref_ptr<vrn::MatrixTransform> makeGeocentricTile(unsigned int i0, unsigned int j0, unsigned int n)
{
    const vrn::Vec3d origin = geocentric((i0 + 0.5 * n) * STEP, (j0 + 0.5 * n) * STEP, 0.0);
    vrn::ref_ptr<vrn::Geometry> geometry = makeGrid(i0, j0, n);
    vrn::Vec3Array& vertices = static_cast<vrn::Vec3Array&>(*geometry->getVertexArray());
    for (vrn::Vec3f& v : vertices)
        v = vrn::Vec3f(geocentric(v.x(), v.y(), v.z()) - origin);
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(vrn::Matrixd::translate(origin));
    transform->addChild(geode.get());
    return transform;
}

struct Terrain
{
    vrn::ref_ptr<vrn::Group> single;
    vrn::ref_ptr<vrn::Group> tiled;
    std::vector<Segment> sightLines;
    std::vector<vrn::Vec3d> points;
    std::vector<Segment> slices;
    std::vector<vrn::ref_ptr<vrn::Geometry>> tiles;
    // The same triangles as general meshes, and the terrain on the ellipsoid with its sight lines.
    vrn::ref_ptr<vrn::Group> mesh;
    vrn::ref_ptr<vrn::Group> meshTiled;
    vrn::ref_ptr<vrn::Group> geocentricTiled;
    std::vector<Segment> geocentricSightLines;
};

const Terrain& terrain()
{
    static const Terrain t = []
    {
        Terrain out;
        out.single = new vrn::Group;
        vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
        geode->addDrawable(makeGrid(0, 0, GRID).get());
        out.single->addChild(geode.get());

        out.tiled = new vrn::Group;
        const unsigned int n = GRID / TILES;
        for (unsigned int j = 0; j < TILES; ++j)
            for (unsigned int i = 0; i < TILES; ++i)
            {
                out.tiles.push_back(makeGrid(i * n, j * n, n));
                vrn::ref_ptr<vrn::Geode> tile = new vrn::Geode;
                tile->addDrawable(out.tiles.back().get());
                out.tiled->addChild(tile.get());
            }

        // Observers and targets 2 m above the ground, 0.6 to 10 km apart (5.3 km on average).
        std::mt19937 rng(20261225);
        const double size = GRID * STEP;
        std::uniform_real_distribution<double> pos(0.0, size);
        std::uniform_real_distribution<double> angle(0.0, 2.0 * 3.14159265358979);
        std::uniform_real_distribution<double> length(600.0, 10000.0);
        while (out.sightLines.size() < NUM_SEGMENTS)
        {
            const double x0 = pos(rng), y0 = pos(rng), a = angle(rng), l = length(rng);
            const double x1 = x0 + l * std::cos(a), y1 = y0 + l * std::sin(a);
            if (x1 < 0.0 || y1 < 0.0 || x1 > size || y1 > size) continue;
            out.sightLines.emplace_back(vrn::Vec3d(x0, y0, terrainHeight(x0, y0) + 2.0),
                                        vrn::Vec3d(x1, y1, terrainHeight(x1, y1) + 2.0));
            out.points.emplace_back(x0, y0, terrainHeight(x0, y0) + 50.0);
        }
        for (std::size_t k = 0; k < NUM_SLICES; ++k)
            out.slices.push_back(out.sightLines[k]);

        out.mesh = new vrn::Group;
        vrn::ref_ptr<vrn::Geode> meshGeode = new vrn::Geode;
        meshGeode->addDrawable(makeGrid(0, 0, GRID, true).get());
        out.mesh->addChild(meshGeode.get());
        out.meshTiled = new vrn::Group;
        out.geocentricTiled = new vrn::Group;
        for (unsigned int j = 0; j < TILES; ++j)
            for (unsigned int i = 0; i < TILES; ++i)
            {
                vrn::ref_ptr<vrn::Geode> tile = new vrn::Geode;
                tile->addDrawable(makeGrid(i * n, j * n, n, true).get());
                out.meshTiled->addChild(tile.get());
                out.geocentricTiled->addChild(makeGeocentricTile(i * n, j * n, n).get());
            }
        for (const Segment& s : out.sightLines)
            out.geocentricSightLines.emplace_back(geocentric(s.first.x(), s.first.y(), s.first.z()),
                                                  geocentric(s.second.x(), s.second.y(), s.second.z()));

        out.single->getBound();
        out.tiled->getBound();
        out.mesh->getBound();
        out.meshTiled->getBound();
        out.geocentricTiled->getBound();
        return out;
    }();
    return t;
}

struct Figure
{
    double rate = 0.0;
    double crossings = 0.0;
    std::string unit;
};

std::map<std::string, std::map<std::string, Figure>>& figures()
{
    static std::map<std::string, std::map<std::string, Figure>> f;
    return f;
}

using Clock = std::chrono::steady_clock;

void record(benchmark::State& state, const std::string& query, const std::string& engine, double items,
            double seconds, double crossings, const char* unit)
{
    Figure& f = figures()[query][engine];
    f.rate = items / seconds;
    f.crossings = crossings;
    f.unit = unit;
    state.counters["per_second"] = f.rate;
    state.counters["crossings"] = crossings;
}

std::size_t lineOfSight(vrn::Node* scene, const std::vector<Segment>& sightLines)
{
    vrnSim::LineOfSight los;
    for (const Segment& s : sightLines)
        los.addLOS(s.first, s.second);
    los.computeIntersections(scene);
    std::size_t crossings = 0;
    for (unsigned int i = 0; i < los.getNumLOS(); ++i)
        crossings += los.getIntersections(i).size();
    return crossings;
}

/// The scenes line of sight runs over, with their names in the table.
enum class Scene
{
    GRID,
    GRID_TILES,
    MESH,
    MESH_TILES,
    GEOCENTRIC_TILES
};

const char* sceneName(Scene scene)
{
    switch (scene)
    {
    case Scene::GRID:
        return "line of sight, one grid";
    case Scene::GRID_TILES:
        return "line of sight, 32x32 tiles";
    case Scene::MESH:
        return "line of sight, general mesh";
    case Scene::MESH_TILES:
        return "line of sight, mesh tiles";
    case Scene::GEOCENTRIC_TILES:
        return "line of sight, geocentric";
    }
    return "";
}

void BM_LineOfSight(benchmark::State& state, Scene which)
{
    const Terrain& t = terrain();
    vrn::Node* scene = which == Scene::GRID         ? t.single.get()
                       : which == Scene::GRID_TILES ? t.tiled.get()
                       : which == Scene::MESH       ? t.mesh.get()
                       : which == Scene::MESH_TILES ? t.meshTiled.get()
                                                    : t.geocentricTiled.get();
    const std::vector<Segment>& lines =
        which == Scene::GEOCENTRIC_TILES ? t.geocentricSightLines : t.sightLines;
    lineOfSight(scene, lines); // builds the acceleration structures
    double seconds = 0.0, crossings = 0.0;
    std::size_t runs = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        crossings = double(lineOfSight(scene, lines));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    record(state, sceneName(which), "vrnSim", double(NUM_SEGMENTS * runs), seconds, crossings, "segments/s");
}

void BM_HeightAboveTerrain(benchmark::State& state)
{
    const Terrain& t = terrain();
    double seconds = 0.0, found = 0.0;
    std::size_t runs = 0;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        vrnSim::HeightAboveTerrain hat;
        for (const vrn::Vec3d& p : t.points)
            hat.addPoint(p);
        hat.computeIntersections(t.single.get());
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        found = 0.0;
        for (unsigned int i = 0; i < hat.getNumPoints(); ++i)
            found += hat.getHeightAboveTerrain(i) < 100.0 ? 1.0 : 0.0;
        ++runs;
    }
    record(state, "height above terrain", "vrnSim", double(NUM_SEGMENTS * runs), seconds, found, "points/s");
}

// The slice's cost per triangle it cut, printed under the table, and that of its first pass.
double& sliceNanosecondsPerTriangle()
{
    static double ns = 0.0;
    return ns;
}

double& sliceFirstPassNanosecondsPerTriangle()
{
    static double ns = 0.0;
    return ns;
}

std::size_t& sliceTrianglesCut()
{
    static std::size_t n = 0;
    return n;
}

/// The triangles of the big grid that the slice's vertical plane cuts between its two ends,
/// counted by walking the grid's columns directly: the work a slice cannot avoid.
std::size_t trianglesCut(const Segment& s)
{
    const double dx = s.second.x() - s.first.x(), dy = s.second.y() - s.first.y();
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0)) return 0;
    // Across the plane and along the slice, in the plane's horizontal frame.
    auto across = [&](const vrn::Vec3f& p)
    { return (double(p.x()) - s.first.x()) * dy - (double(p.y()) - s.first.y()) * dx; };
    auto along = [&](const vrn::Vec3f& p)
    { return (double(p.x()) - s.first.x()) * dx + (double(p.y()) - s.first.y()) * dy; };
    auto cut = [&](const vrn::Vec3f& a, const vrn::Vec3f& b, const vrn::Vec3f& c)
    {
        const double fa = across(a), fb = across(b), fc = across(c);
        if (!(std::min({fa, fb, fc}) < 0.0 && std::max({fa, fb, fc}) > 0.0)) return false;
        const double ua = along(a), ub = along(b), uc = along(c);
        return std::max({ua, ub, uc}) > 0.0 && std::min({ua, ub, uc}) < length * length;
    };
    const double x0 = std::min(s.first.x(), s.second.x()), x1 = std::max(s.first.x(), s.second.x());
    const int i0 = std::max(0, int(std::floor(x0 / STEP)) - 1),
              i1 = std::min(int(GRID) - 1, int(x1 / STEP) + 1);
    std::size_t count = 0;
    for (int i = i0; i <= i1; ++i)
    {
        // The slice's y over the column, clamped to its ends.
        double ya, yb;
        if (dx == 0.0)
        {
            ya = s.first.y();
            yb = s.second.y();
        }
        else
        {
            const double ta = std::clamp((i * STEP - s.first.x()) / dx, 0.0, 1.0);
            const double tb = std::clamp(((i + 1) * STEP - s.first.x()) / dx, 0.0, 1.0);
            ya = s.first.y() + dy * ta;
            yb = s.first.y() + dy * tb;
        }
        const int j0 = std::max(0, int(std::floor(std::min(ya, yb) / STEP)) - 1);
        const int j1 = std::min(int(GRID) - 1, int(std::max(ya, yb) / STEP) + 1);
        for (int j = j0; j <= j1; ++j)
        {
            const unsigned int ui = unsigned(i), uj = unsigned(j);
            const vrn::Vec3f a = vertexAt(ui, uj), b = vertexAt(ui + 1, uj), c = vertexAt(ui, uj + 1),
                             d = vertexAt(ui + 1, uj + 1);
            count += cut(a, b, d) + cut(a, d, c);
        }
    }
    return count;
}

void BM_ElevationSlice(benchmark::State& state)
{
    const Terrain& t = terrain();
    std::size_t triangles = 0;
    for (const Segment& s : t.slices)
        triangles += trianglesCut(s);
    {
        // Builds the acceleration structure outside the timing.
        vrnSim::ElevationSlice slice;
        slice.setStartPoint(t.slices.front().first);
        slice.setEndPoint(t.slices.front().second);
        slice.computeIntersections(t.single.get());
    }
    double points = 0.0;
    auto slices = [&]
    {
        points = 0.0;
        const auto start = Clock::now();
        vrnSim::ElevationSlice slice;
        for (const Segment& s : t.slices)
        {
            slice.setStartPoint(s.first);
            slice.setEndPoint(s.second);
            slice.computeIntersections(t.single.get());
            points += double(slice.getIntersections().size());
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // The first pass finds the terrain's memory cold (the other cases warm it the same way, with
    // a run of their own outside the timing); its cost is shown beside the others'.
    const double firstPass = slices();
    double seconds = 0.0;
    for (auto _ : state)
        seconds += slices();
    record(state, "elevation slice", "vrnSim", points * double(state.iterations()), seconds, points,
           "profile points/s");
    sliceNanosecondsPerTriangle() = 1e9 * seconds / (double(triangles) * double(state.iterations()));
    sliceTrianglesCut() = triangles;
    state.counters["ns_per_triangle"] = sliceNanosecondsPerTriangle();
    sliceFirstPassNanosecondsPerTriangle() = 1e9 * firstPass / double(triangles);
    state.counters["ns_per_triangle_first_pass"] = sliceFirstPassNanosecondsPerTriangle();
    state.counters["triangles_cut"] = double(triangles);
}

/// Builds the acceleration structure of the big grid from scratch: as a grid, and as a general
/// mesh (one degenerate triangle appended keeps it from being taken for a grid).
void BM_Build(benchmark::State& state, bool grid)
{
    const Terrain& t = terrain();
    const vrn::Geode* geode = static_cast<const vrn::Geode*>(t.single->getChild(0));
    const vrn::Geometry* source = geode->getDrawable(0)->asGeometry();
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles =
        new vrn::DrawElementsUInt(*static_cast<const vrn::DrawElementsUInt*>(source->getPrimitiveSet(0)));
    if (!grid)
        for (unsigned int v : {0u, 0u, 1u})
            triangles->push_back(v);
    double seconds = 0.0;
    for (auto _ : state)
    {
        vrn::ref_ptr<vrn::Geometry> copy = new vrn::Geometry;
        copy->setVertexArray(const_cast<vrn::Array*>(source->getVertexArray()));
        copy->addPrimitiveSet(triangles.get());
        vrn::ref_ptr<vrn::Geode> scene = new vrn::Geode;
        scene->addDrawable(copy.get());
        scene->getBound();
        const auto start = Clock::now();
        // One short query builds the structure.
        vrnSim::HeightAboveTerrain::computeHeightAboveTerrain(scene.get(), t.points[0]);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double millions = double(triangles->size() / 3) * 1e-6;
    record(state, grid ? "build, grid" : "build, general mesh", "vrnSim",
           millions * double(state.iterations()), seconds, 0.0, "million triangles/s");
}

/// Builds the structures of the 32 × 32 mesh tiles from scratch through an executor: serially,
/// and on a pool of one thread per core.
void BM_BuildTiles(benchmark::State& state, bool parallel)
{
    const Terrain& t = terrain();
    Loomwork::ThreadPool pool(parallel ? Loomwork::ThreadPool::defaultThreadCount() : 0);
    double seconds = 0.0, triangles = 0.0;
    for (auto _ : state)
    {
        // Fresh geometries over the same arrays, so that nothing is built yet.
        vrn::ref_ptr<vrn::Group> scene = new vrn::Group;
        triangles = 0.0;
        for (unsigned int i = 0; i < t.meshTiled->getNumChildren(); ++i)
        {
            const vrn::Geode* geode = static_cast<const vrn::Geode*>(t.meshTiled->getChild(i));
            const vrn::Geometry* source = geode->getDrawable(0)->asGeometry();
            vrn::ref_ptr<vrn::Geometry> copy = new vrn::Geometry;
            copy->setVertexArray(const_cast<vrn::Array*>(source->getVertexArray()));
            copy->addPrimitiveSet(const_cast<vrn::PrimitiveSet*>(source->getPrimitiveSet(0)));
            triangles += double(source->getPrimitiveSet(0)->getNumIndices() / 3);
            vrn::ref_ptr<vrn::Geode> tile = new vrn::Geode;
            tile->addDrawable(copy.get());
            scene->addChild(tile.get());
        }
        const auto start = Clock::now();
        vrnUtil::buildAccelerationStructures(*scene, pool);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    record(state,
           parallel ? "build, tiles, " + std::to_string(pool.getConcurrency()) + " threads"
                    : "build, tiles, 1 thread",
           "vrnSim", triangles * 1e-6 * double(state.iterations()), seconds, 0.0, "million triangles/s");
}

double processSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

/// Line of sight on 1, 2, 4, ... threads up to the core count, on one grid and on the tiles: a pool
/// of that many threads (the caller among them) runs batches of a fixed size, each thread taking
/// the next batch from the pool's shared counter with its own query object, as an application's
/// worker threads do, so every thread count does the same work per segment. The threads live as
/// long as the case and run every batch once before the timing, so what is timed is what a
/// long-lived pool does: no thread start-up, every thread's kept intersectors already made. The
/// rate per thread over the one-thread rate of the same scene is the scaling figure (1.0 is
/// perfect).
void BM_LineOfSightThreads(benchmark::State& state, bool tiled)
{
    constexpr std::size_t BATCH = 256;
    constexpr std::size_t BATCHES = (NUM_SEGMENTS + BATCH - 1) / BATCH;
    const Terrain& t = terrain();
    vrn::Node* scene = tiled ? t.tiled.get() : t.single.get();
    const unsigned int threads = unsigned(state.range(0));
    static std::map<bool, bool> built;
    if (!built[tiled]) lineOfSight(scene, t.sightLines); // builds the acceleration structures
    built[tiled] = true;
    Loomwork::ThreadPool pool(threads - 1);
    std::atomic<std::size_t> crossings{0};
    auto runBatch = [&](std::size_t batch)
    {
        thread_local vrnSim::LineOfSight los;
        los.clear();
        const std::size_t from = batch * BATCH;
        for (std::size_t i = from; i < std::min(NUM_SEGMENTS, from + BATCH); ++i)
            los.addLOS(t.sightLines[i].first, t.sightLines[i].second);
        los.computeIntersections(scene);
        std::size_t found = 0;
        for (unsigned int i = 0; i < los.getNumLOS(); ++i)
            found += los.getIntersections(i).size();
        crossings += found;
    };
    // The first pass: what a new pool allocates per batch (the threads' first hit lists and kept
    // intersectors) is shown beside what a warm one does.
    unsigned long long allocations = vrnBench::allocationCount();
    pool.run(BATCHES, runBatch);
    state.counters["first_pass_allocations_per_batch"] =
        double(vrnBench::allocationCount() - allocations) / double(BATCHES);
    double seconds = 0.0;
    const double cpuStart = processSeconds();
    allocations = vrnBench::allocationCount();
    for (auto _ : state)
    {
        crossings = 0;
        const auto start = Clock::now();
        pool.run(BATCHES, runBatch);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double cpuSeconds = processSeconds() - cpuStart;
    state.counters["steady_allocations_per_batch"] =
        double(vrnBench::allocationCount() - allocations) / (double(state.iterations()) * double(BATCHES));
    const std::size_t total = crossings;
    const std::string query = std::string(tiled ? "LOS tiles, " : "LOS one grid, ") +
                              std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    const double items = double(NUM_SEGMENTS * state.iterations());
    const double rate = items / seconds, cpuRate = items / cpuSeconds;
    // The one-thread rates of each scene, which the larger counts are measured against: by the
    // clock, and by the processor time all threads used (what sharing costs the threads
    // themselves, readable even when other work on the machine takes cores away at times).
    static std::map<bool, std::pair<double, double>> single;
    if (threads == 1) single[tiled] = {rate, cpuRate};
    record(state, query, "vrnSim", items, seconds, double(total), "segments/s");
    auto it = single.find(tiled);
    if (it == single.end()) return;
    state.counters["per_thread"] = rate / (threads * it->second.first);
    state.counters["cpu_per_thread"] = cpuRate / it->second.second;
}

/// 1, 2, 4, ... threads, and the core count.
void threadCounts(benchmark::internal::Benchmark* b)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int n = 1; n < cores; n *= 2)
        b->Arg(n);
    b->Arg(cores);
    b->ArgNames({"threads"});
}

#ifdef VRN_BENCH_WITH_EMBREE

struct EmbreeScene
{
    RTCDevice device = nullptr;
    RTCScene single = nullptr;
    RTCScene tiled = nullptr;
    RTCScene mesh = nullptr;
    RTCScene meshTiled = nullptr;
    /// Geocentric tiles in float from one centre, with the sight lines from the same centre.
    RTCScene geocentricTiled = nullptr;
    vrn::Vec3d geocentricCentre;
};

/// offset: added to every vertex in double before rounding to float.
void addGrid(RTCDevice device, RTCScene scene, const vrn::Geometry& grid,
             const vrn::Vec3d& offset = vrn::Vec3d())
{
    const vrn::Vec3Array& v = static_cast<const vrn::Vec3Array&>(*grid.getVertexArray());
    const vrn::DrawElementsUInt& tri = static_cast<const vrn::DrawElementsUInt&>(*grid.getPrimitiveSet(0));
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vb = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                            3 * sizeof(float), v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (int k = 0; k < 3; ++k)
            vb[3 * i + k] = float(double(v[i][k]) + offset[k]);
    unsigned* ib = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tri.size() / 3));
    for (std::size_t i = 0; i < tri.size(); ++i)
        ib[i] = tri[i];
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
}

const EmbreeScene& embree()
{
    static const EmbreeScene e = []
    {
        const Terrain& t = terrain();
        EmbreeScene out;
        out.device = rtcNewDevice("threads=1");
        out.single = rtcNewScene(out.device);
        rtcSetSceneFlags(out.single, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
        const vrn::Geode* geode = static_cast<const vrn::Geode*>(t.single->getChild(0));
        addGrid(out.device, out.single, *geode->getDrawable(0)->asGeometry());
        rtcCommitScene(out.single);
        out.tiled = rtcNewScene(out.device);
        rtcSetSceneFlags(out.tiled, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
        for (const auto& tile : t.tiles)
            addGrid(out.device, out.tiled, *tile);
        rtcCommitScene(out.tiled);

        auto firstGeometry = [](const vrn::Node* node) -> const vrn::Geometry&
        {
            while (!node->asGeode())
                node = node->asGroup()->getChild(0);
            return *node->asGeode()->getDrawable(0)->asGeometry();
        };
        auto allTiles = [&](const vrn::Group& group, bool geocentric)
        {
            RTCScene scene = rtcNewScene(out.device);
            rtcSetSceneFlags(scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
            for (unsigned int i = 0; i < group.getNumChildren(); ++i)
            {
                const vrn::Node* child = group.getChild(i);
                vrn::Vec3d offset;
                if (geocentric)
                    offset = static_cast<const vrn::MatrixTransform*>(child)->getMatrix().getTrans() -
                             out.geocentricCentre;
                addGrid(out.device, scene, firstGeometry(child), offset);
            }
            rtcCommitScene(scene);
            return scene;
        };
        out.mesh = allTiles(*t.mesh, false);
        out.meshTiled = allTiles(*t.meshTiled, false);
        out.geocentricCentre = t.geocentricTiled->getBound().center();
        out.geocentricTiled = allTiles(*t.geocentricTiled, true);
        return out;
    }();
    return e;
}

/// Counts every crossing: the filter takes note of each hit and turns it down, so the traversal
/// goes on to the next.
struct CountingContext
{
    RTCIntersectContext context;
    std::size_t crossings = 0;
};

void countAndReject(const RTCFilterFunctionNArguments* args)
{
    reinterpret_cast<CountingContext*>(args->context)->crossings += 1;
    args->valid[0] = 0;
}

RTCRayHit makeRay(const vrn::Vec3d& s, const vrn::Vec3d& e)
{
    RTCRayHit rh{};
    rh.ray.org_x = float(s.x());
    rh.ray.org_y = float(s.y());
    rh.ray.org_z = float(s.z());
    rh.ray.dir_x = float(e.x() - s.x());
    rh.ray.dir_y = float(e.y() - s.y());
    rh.ray.dir_z = float(e.z() - s.z());
    rh.ray.tnear = 0.0f;
    rh.ray.tfar = 1.0f;
    rh.ray.mask = 0xffffffffu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    return rh;
}

void BM_EmbreeLineOfSight(benchmark::State& state, Scene which)
{
    const Terrain& t = terrain();
    const EmbreeScene& e = embree();
    RTCScene scene = which == Scene::GRID         ? e.single
                     : which == Scene::GRID_TILES ? e.tiled
                     : which == Scene::MESH       ? e.mesh
                     : which == Scene::MESH_TILES ? e.meshTiled
                                                  : e.geocentricTiled;
    const bool geocentric = which == Scene::GEOCENTRIC_TILES;
    const std::vector<Segment>& lines = geocentric ? t.geocentricSightLines : t.sightLines;
    const vrn::Vec3d centre = geocentric ? e.geocentricCentre : vrn::Vec3d();
    double seconds = 0.0, crossings = 0.0;
    std::size_t runs = 0;
    for (auto _ : state)
    {
        CountingContext counting;
        rtcInitIntersectContext(&counting.context);
        counting.context.filter = countAndReject;
        const auto start = Clock::now();
        for (const Segment& s : lines)
        {
            RTCRayHit rh = makeRay(s.first - centre, s.second - centre);
            rtcIntersect1(scene, &counting.context, &rh);
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        crossings = double(counting.crossings);
        ++runs;
    }
    record(state, sceneName(which), "Embree", double(NUM_SEGMENTS * runs), seconds, crossings, "segments/s");
}

void BM_EmbreeHeightAboveTerrain(benchmark::State& state)
{
    const Terrain& t = terrain();
    RTCScene scene = embree().single;
    double seconds = 0.0, found = 0.0;
    std::size_t runs = 0;
    for (auto _ : state)
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        found = 0.0;
        const auto start = Clock::now();
        for (const vrn::Vec3d& p : t.points)
        {
            RTCRayHit rh = makeRay(p, vrn::Vec3d(p.x(), p.y(), -1000.0));
            rtcIntersect1(scene, &context, &rh);
            if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID && rh.ray.tfar * (p.z() + 1000.0) < 100.0)
                found += 1.0;
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++runs;
    }
    record(state, "height above terrain", "Embree", double(NUM_SEGMENTS * runs), seconds, found, "points/s");
}

BENCHMARK_CAPTURE(BM_EmbreeLineOfSight, OneGrid, Scene::GRID)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_EmbreeLineOfSight, Tiles, Scene::GRID_TILES)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_EmbreeLineOfSight, Mesh, Scene::MESH)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_EmbreeLineOfSight, MeshTiles, Scene::MESH_TILES)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_EmbreeLineOfSight, Geocentric, Scene::GEOCENTRIC_TILES)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_EmbreeHeightAboveTerrain)->Unit(benchmark::kMillisecond)->Iterations(3);

#endif

BENCHMARK_CAPTURE(BM_LineOfSight, OneGrid, Scene::GRID)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LineOfSight, Tiles, Scene::GRID_TILES)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LineOfSight, Mesh, Scene::MESH)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LineOfSight, MeshTiles, Scene::MESH_TILES)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LineOfSight, Geocentric, Scene::GEOCENTRIC_TILES)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(BM_HeightAboveTerrain)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ElevationSlice)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Build, Grid, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Build, Mesh, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_BuildTiles, Serial, false)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_BuildTiles, Parallel, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_LineOfSightThreads, OneGrid, false)
    ->Apply(threadCounts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LineOfSightThreads, Tiles, true)
    ->Apply(threadCounts)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void printTable()
{
    std::printf("\n%-28s %16s %16s %8s %12s %12s  %s\n", "query", "vrnSim", "Embree", "ratio", "crossings",
                "Embree's", "unit");
    for (const auto& query : figures())
    {
        auto find = [&](const char* engine) -> const Figure*
        {
            auto it = query.second.find(engine);
            return it == query.second.end() ? nullptr : &it->second;
        };
        const Figure* ours = find("vrnSim");
        const Figure* theirs = find("Embree");
        char embree[32] = "-", ratio[16] = "-", theirCount[32] = "-";
        if (theirs)
        {
            std::snprintf(embree, sizeof(embree), "%.0f", theirs->rate);
            std::snprintf(theirCount, sizeof(theirCount), "%.0f", theirs->crossings);
            if (ours) std::snprintf(ratio, sizeof(ratio), "%.2fx", ours->rate / theirs->rate);
        }
        // Small rates (millions of triangles built a second) keep two decimals.
        const double rate = ours ? ours->rate : 0.0;
        std::printf("%-28s %16.*f %16s %8s %12.0f %12s  %s\n", query.first.c_str(), rate < 1000.0 ? 2 : 0,
                    rate, embree, ratio, ours ? ours->crossings : 0.0, theirCount,
                    ours ? ours->unit.c_str() : "");
    }
    if (sliceTrianglesCut() > 0)
        std::printf("\nelevation slice: %.1f ns per triangle crossed (%zu triangles cut by %zu slices; "
                    "%.1f ns on the first pass, terrain memory cold)\n",
                    sliceNanosecondsPerTriangle(), sliceTrianglesCut(), NUM_SLICES,
                    sliceFirstPassNanosecondsPerTriangle());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
