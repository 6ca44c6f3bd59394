// Line of sight over a large terrain: 100,000 segments against a 1000 × 1000 height field
// (2,000,000 triangles), one visitor per thread over the shared scene, as the terrain queries run
// them (all segments of a batch in one traversal through an IntersectorGroup).

#include <vrnUtil/IntersectionVisitor.h>
#include <vrnUtil/IntersectorGroup.h>
#include <vrnUtil/LineSegmentIntersector.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{

// Times segment queries against a synthetic height field and reports their rate and hits per
// segment. The mesh, the sight lines and the vertical drops are built on the first call of scene()
// and then shared by the three benchmarks. Each benchmark calls scene() before its timed loop, so
// the build is not measured, and then passes index ranges to runBatch, which makes its own
// intersectors and visitor and returns a hit count. The count from the last iteration goes to
// report() once the loop has ended.
constexpr unsigned int GRID = 1000;
constexpr double STEP = 1.0;
constexpr std::size_t NUM_SEGMENTS = 100000;

double terrainHeight(double x, double y)
{
    // The amplitudes add up to 27.5, so heights stay within ±27.5 and a drop from 100 to -100
    // spans the whole range.
    return 20.0 * std::sin(x * 0.013) * std::cos(y * 0.017) + 6.0 * std::sin(x * 0.071 + y * 0.053) +
           1.5 * std::sin(x * 0.31) * std::sin(y * 0.27);
}

struct Scene
{
    vrn::ref_ptr<vrn::Geode> root;
    std::vector<std::pair<vrn::Vec3d, vrn::Vec3d>> segments;
    /// Short vertical drops, as height-above-terrain asks: cost shows the log n of the tree alone.
    std::vector<std::pair<vrn::Vec3d, vrn::Vec3d>> drops;
};

const Scene& scene()
{
    // A function-local static is initialised once even if several threads arrive together; later
    // calls only return the reference.
    static const Scene s = []
    {
        Scene out;
        vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
        vertices->reserve((GRID + 1) * (GRID + 1));
        for (unsigned int j = 0; j <= GRID; ++j)
            for (unsigned int i = 0; i <= GRID; ++i)
                vertices->push_back(
                    vrn::Vec3f(float(i * STEP), float(j * STEP), float(terrainHeight(i * STEP, j * STEP))));
        vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
        triangles->reserve(GRID * GRID * 6);
        for (unsigned int j = 0; j < GRID; ++j)
            for (unsigned int i = 0; i < GRID; ++i)
            {
                // Vertices are row-major with GRID + 1 to a row. For i = 2, j = 1: a = 1003, b =
                // 1004, c = 2004, d = 2005, and both triangles share the diagonal a-d.
                const unsigned int a = j * (GRID + 1) + i, b = a + 1, c = a + GRID + 1, d = c + 1;
                for (unsigned int v : {a, b, d, a, d, c})
                    triangles->push_back(v);
            }
        vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->addPrimitiveSet(triangles.get());
        out.root = new vrn::Geode;
        out.root->addDrawable(geometry.get());

        // Observers 2 m above the ground looking at targets 2 m above the ground up to 300 m away.
        std::mt19937 rng(12345);
        std::uniform_real_distribution<double> pos(0.0, GRID * STEP);
        // Drawn separately for x and y, so the horizontal distance can reach about 424 m (300 ×
        // √2).
        std::uniform_real_distribution<double> offset(-300.0, 300.0);
        out.segments.reserve(NUM_SEGMENTS);
        for (std::size_t k = 0; k < NUM_SEGMENTS; ++k)
        {
            const double x0 = pos(rng), y0 = pos(rng);
            // Clamping keeps the target over the grid, which shortens some segments near the
            // border.
            const double x1 = std::clamp(x0 + offset(rng), 0.0, GRID * STEP);
            const double y1 = std::clamp(y0 + offset(rng), 0.0, GRID * STEP);
            out.segments.emplace_back(vrn::Vec3d(x0, y0, terrainHeight(x0, y0) + 2.0),
                                      vrn::Vec3d(x1, y1, terrainHeight(x1, y1) + 2.0));
            out.drops.emplace_back(vrn::Vec3d(x0, y0, 100.0), vrn::Vec3d(x0, y0, -100.0));
        }

        // Bounds and the acceleration structure are built once, outside the timing.
        out.root->getBound();
        vrn::ref_ptr<vrnUtil::LineSegmentIntersector> warm =
            new vrnUtil::LineSegmentIntersector(vrn::Vec3d(1, 1, 100), vrn::Vec3d(1, 1, -100));
        vrnUtil::IntersectionVisitor iv(warm.get());
        out.root->accept(iv);
        return out;
    }();
    return s;
}

/// Runs segments [first, last) in one traversal; returns the number of hits, so nothing is
/// optimised away.
std::size_t runBatch(std::size_t first, std::size_t last, bool drops = false)
{
    const Scene& s = scene();
    const auto& segments = drops ? s.drops : s.segments;
    // Group, intersectors and visitor are local to the call, so concurrent batches share only the
    // scene. Creating them is part of the measured time.
    vrn::ref_ptr<vrnUtil::IntersectorGroup> group = new vrnUtil::IntersectorGroup;
    for (std::size_t k = first; k < last; ++k)
        group->addIntersector(new vrnUtil::LineSegmentIntersector(segments[k].first, segments[k].second));
    vrnUtil::IntersectionVisitor iv(group.get());
    s.root->accept(iv);
    std::size_t hits = 0;
    // The static_cast relies on the loop above adding nothing but LineSegmentIntersector objects.
    for (const auto& member : group->getIntersectors())
        hits += static_cast<vrnUtil::LineSegmentIntersector*>(member.get())->getIntersections().size();
    return hits;
}

void report(benchmark::State& state, std::size_t hits)
{
    // kIsRate divides the total over all iterations by the elapsed time, whereas hits comes from a
    // single pass and is divided by one batch only.
    state.counters["segments_per_second"] =
        benchmark::Counter(double(NUM_SEGMENTS) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hits_per_segment"] = double(hits) / double(NUM_SEGMENTS);
}

void BM_LineOfSight_SingleThread(benchmark::State& state)
{
    scene();
    std::size_t hits = 0;
    for (auto _ : state)
    {
        hits = runBatch(0, NUM_SEGMENTS);
        benchmark::DoNotOptimize(hits);
    }
    report(state, hits);
}

void BM_LineOfSight_AllCores(benchmark::State& state)
{
    scene();
    // hardware_concurrency() may return 0 when the count is unknown; max keeps at least one thread
    // and avoids dividing by zero below.
    const unsigned int numThreads = std::max(1u, std::thread::hardware_concurrency());
    state.counters["threads"] = numThreads;
    std::size_t hits = 0;
    for (auto _ : state)
    {
        // Sized before any thread starts, so the elements never move while each thread writes its
        // own.
        std::vector<std::size_t> perThread(numThreads, 0);
        std::vector<std::thread> threads;
        for (unsigned int t = 0; t < numThreads; ++t)
            threads.emplace_back(
                [t, numThreads, &perThread]
                {
                    // Multiplying before dividing leaves no gap or overlap: with 3 threads the
                    // ranges are 0-33333, 33333-66666 and 66666-100000, each end exclusive.
                    const std::size_t first = NUM_SEGMENTS * t / numThreads;
                    const std::size_t last = NUM_SEGMENTS * (t + 1) / numThreads;
                    perThread[t] = runBatch(first, last);
                });
        // The counts may be summed only after every join. Starting and joining the threads is
        // timed too.
        for (auto& thread : threads)
            thread.join();
        hits = 0;
        for (std::size_t h : perThread)
            hits += h;
        benchmark::DoNotOptimize(hits);
    }
    report(state, hits);
}

void BM_HeightAboveTerrain_SingleThread(benchmark::State& state)
{
    scene();
    std::size_t hits = 0;
    for (auto _ : state)
    {
        hits = runBatch(0, NUM_SEGMENTS, true);
        benchmark::DoNotOptimize(hits);
    }
    report(state, hits);
}

} // namespace

BENCHMARK(BM_HeightAboveTerrain_SingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineOfSight_SingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall-clock time matters here because the main thread mostly waits in join, so its own processor
// time would understate the work.
BENCHMARK(BM_LineOfSight_AllCores)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
