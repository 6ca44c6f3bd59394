// Light point cull and draw: lights per second per core, allocations per frame in steady state,
// growth with the number of lights, and the ratio against drawing each light as its own Geometry
// through the ordinary cull (and draw, when a headless context is available).

#include <vrnSim/BlinkSequence.h>
#include <vrnSim/LightPointDrawable.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/Sector.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/StateGraph.h>

#include <Loomwork/Executor.h>

#include <vrn/Array.h>
#include <vrn/FrameStamp.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/Matrixd.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/RefMatrix.h>
#include <vrn/RenderInfo.h>
#include <vrn/StateSet.h>
#include <vrn/Viewport.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "AllocationCounter.h"

namespace
{

const int kViewSize = 512;

/// Lights spread through the view frustum (60 degrees wide), so that neither way can drop any by
/// culling, at distances that give pixel sizes across the bins and some below one pixel.
vrn::Vec3f lightPosition(unsigned int i, unsigned int count)
{
    const unsigned int side = 1000;
    const float depth = 60.0f + 400.0f * static_cast<float>(i) / static_cast<float>(count);
    const float u = static_cast<float>(i % side) / side * 2.0f - 1.0f;
    const float v = static_cast<float>((i / side) % side) / side * 2.0f - 1.0f;
    // tan(30 degrees) is 0.577: 0.5 keeps every light inside.
    return vrn::Vec3f(u * 0.5f * depth, v * 0.5f * depth, -depth);
}

/// Radius that spreads the lights over the size bins; the draw benchmarks use sub-pixel lights so
/// that both ways draw one-pixel points and the comparison is of batching, not of fill rate.
const float kCullRadius = 0.3f;
const float kDrawRadius = 0.01f;

vrn::ref_ptr<vrnSim::LightPointNode> makeLightPointNode(unsigned int count, bool withSectorsAndBlinks,
                                                        float radius = kCullRadius)
{
    vrn::ref_ptr<vrnSim::LightPointNode> node = new vrnSim::LightPointNode;
    vrn::ref_ptr<vrnSim::Sector> sector =
        new vrnSim::DirectionalSector(vrn::Vec3f(0, 0, 1), 2.0f, 2.0f, 0.0f, 0.3f);
    vrn::ref_ptr<vrnSim::BlinkSequence> blink = new vrnSim::BlinkSequence;
    blink->addPulse(0.5, vrn::Vec4f(1, 1, 1, 1));
    blink->addPulse(0.5, vrn::Vec4f(0.2f, 0.2f, 0.2f, 1));
    node->getLightPointList().reserve(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        vrnSim::LightPoint lp(lightPosition(i, count), vrn::Vec4f(1.0f, 0.9f, 0.6f, 1.0f));
        lp._radius = radius;
        lp._blendingMode = (i & 1) ? vrnSim::LightPoint::ADDITIVE : vrnSim::LightPoint::BLENDED;
        if (withSectorsAndBlinks && (i & 2))
        {
            lp._sector = sector;
            lp._blinkSequence = blink;
        }
        node->getLightPointList().push_back(lp);
    }
    node->dirtyBound();
    return node;
}

/// The straightforward way: a Geode with a one-point Geometry per light, bounded by the light's
/// radius (a bare point has no size and small-feature culling would drop it), under smoothed,
/// blended points like the light points'.
vrn::ref_ptr<vrn::Group> makeGeometryPerLight(unsigned int count, float radius = kCullRadius)
{
    vrn::ref_ptr<vrn::Group> group = new vrn::Group;
    group->getOrCreateStateSet()->setMode(GL_POINT_SMOOTH, vrn::StateAttribute::ON);
    group->getOrCreateStateSet()->setMode(GL_BLEND, vrn::StateAttribute::ON);
    for (unsigned int i = 0; i < count; ++i)
    {
        const vrn::Vec3f p = lightPosition(i, count);
        vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
        vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array(1);
        (*vertices)[0] = p;
        vrn::ref_ptr<vrn::Vec4Array> colors = new vrn::Vec4Array(1);
        (*colors)[0] = vrn::Vec4f(1.0f, 0.9f, 0.6f, 1.0f);
        geometry->setVertexArray(vertices.get());
        geometry->setColorArray(colors.get());
        geometry->setColorBinding(vrn::Geometry::BIND_OVERALL);
        geometry->addPrimitiveSet(new vrn::DrawArrays(GL_POINTS, 0, 1));
        const vrn::Vec3f r(radius, radius, radius);
        geometry->setInitialBound(vrn::BoundingBox(p - r, p + r));
        vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
        geode->addDrawable(geometry.get());
        group->addChild(geode.get());
    }
    return group;
}

/// One view's cull set-up, kept across frames as a viewer keeps it.
class View
{
public:
    View()
        : _cv(new vrnUtil::CullVisitor), _stage(new vrnUtil::RenderStage), _root(new vrnUtil::StateGraph),
          _viewport(new vrn::Viewport(0, 0, kViewSize, kViewSize)),
          _projection(new vrn::RefMatrix(vrn::Matrixd::perspective(60.0, 1.0, 1.0, 1000.0))),
          _view(new vrn::RefMatrix), _frameStamp(new vrn::FrameStamp)
    {
        _stage->setViewport(_viewport.get());
        _cv->setFrameStamp(_frameStamp.get());
        // Sub-pixel geometry would otherwise be dropped by its size, and the two ways would not
        // draw the same lights; light points are not culled that way at all.
        _cv->setCullingMode(vrnUtil::CullingSet::VIEW_FRUSTUM_SIDES_CULLING);
    }

    void cull(vrn::Node& scene)
    {
        _frameStamp->setSimulationTime(_frameStamp->getSimulationTime() + 1.0 / 60.0);
        _cv->setRenderStage(_stage.get());
        _cv->setStateGraph(_root.get());
        _cv->reset();
        _cv->pushViewport(_viewport.get());
        _cv->pushProjectionMatrix(_projection.get());
        _cv->pushModelViewMatrix(_view.get(), vrn::Transform::RELATIVE_RF);
        scene.accept(*_cv);
        _cv->popModelViewMatrix();
        _cv->popProjectionMatrix();
        _cv->popViewport();
    }

    void draw(vrn::State* state)
    {
        _stage->sort();
        vrn::RenderInfo renderInfo(state);
        _stage->draw(renderInfo);
    }

    unsigned int leaves() const { return _cv->getNumberOfRenderLeaves(); }

    /// The drawable the light points filled in the last cull, or null.
    const vrnSim::LightPointDrawable* lightPointDrawable() const
    {
        const auto& children = _root->getChildren();
        const auto it = children.find(vrnSim::LightPointNode::getSharedStateSet());
        if (it == children.end()) return nullptr;
        return dynamic_cast<const vrnSim::LightPointDrawable*>(it->second->getUserData());
    }
    void setExecutor(Loomwork::Executor* executor) { _cv->setExecutor(executor); }

private:
    vrn::ref_ptr<vrnUtil::CullVisitor> _cv;
    vrn::ref_ptr<vrnUtil::RenderStage> _stage;
    vrn::ref_ptr<vrnUtil::StateGraph> _root;
    vrn::ref_ptr<vrn::Viewport> _viewport;
    vrn::ref_ptr<vrn::RefMatrix> _projection;
    vrn::ref_ptr<vrn::RefMatrix> _view;
    vrn::ref_ptr<vrn::FrameStamp> _frameStamp;
};

void cullScene(benchmark::State& state, vrn::Node& scene, unsigned int lights,
               Loomwork::Executor* executor = nullptr)
{
    View view;
    view.setExecutor(executor);
    // Warm up until the bins, pools and state graphs have grown to the scene.
    for (int i = 0; i < 3; ++i)
        view.cull(scene);

    const unsigned long long before = vrnBench::allocationCount();
    for (auto _ : state)
    {
        view.cull(scene);
        benchmark::ClobberMemory();
    }
    const unsigned long long allocations = vrnBench::allocationCount() - before;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lights);
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
}

void BM_LightPointCull(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, false);
    cullScene(state, *node, lights);
}
BENCHMARK(BM_LightPointCull)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BM_LightPointCullWithSectorsAndBlinks(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, true);
    cullScene(state, *node, lights);
}
BENCHMARK(BM_LightPointCullWithSectorsAndBlinks)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

/// One node of many lights culled over a pool of threads (the caller's and threads − 1 workers).
void BM_LightPointCullParallel(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    const unsigned int threads = static_cast<unsigned int>(state.range(1));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, false);
    Loomwork::ThreadPool pool(threads - 1);
    cullScene(state, *node, lights, &pool);
}
BENCHMARK(BM_LightPointCullParallel)
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

/// The same node culled on one thread and over a pool of threads, frame by frame in turn, so that
/// both see the same load on a shared machine: the counter speedup is the pool's rate over the
/// single thread's.
void BM_LightPointCullParallelAgainstSerial(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    const unsigned int threads = static_cast<unsigned int>(state.range(1));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, false);
    Loomwork::ThreadPool pool(threads - 1);
    View serial, parallel;
    parallel.setExecutor(&pool);
    for (int i = 0; i < 3; ++i)
    {
        serial.cull(*node);
        parallel.cull(*node);
    }
    double serialSeconds = 0.0, parallelSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        serial.cull(*node);
        benchmark::ClobberMemory();
        const auto middle = std::chrono::steady_clock::now();
        parallel.cull(*node);
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        serialSeconds += std::chrono::duration<double>(middle - start).count();
        parallelSeconds += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["speedup"] = parallelSeconds > 0.0 ? serialSeconds / parallelSeconds : 0.0;
}
BENCHMARK(BM_LightPointCullParallelAgainstSerial)
    ->Args({1000000, 2})
    ->Args({1000000, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

/// An airfield: 1,000 light point nodes of 1,000 lights each (runway edges, approach bars,
/// taxiway lines), every node under a state set of its own, so each fills a drawable and a leaf of
/// its own; a quarter carry sectors and blink sequences. With binPerNode, each state set also asks
/// for a render bin number of its own (0 to 999), and one of them is the number the light points'
/// own state set asks for as a depth-sorted bin, so that bin switches kind twice in every frame.
void cullAirfield(benchmark::State& state, bool binPerNode)
{
    const unsigned int nodes = 1000, lightsPerNode = 1000;
    vrn::ref_ptr<vrn::Group> airfield = new vrn::Group;
    vrn::ref_ptr<vrnSim::LightPointNode> plain = makeLightPointNode(lightsPerNode, false);
    vrn::ref_ptr<vrnSim::LightPointNode> mixed = makeLightPointNode(lightsPerNode, true);
    for (unsigned int i = 0; i < nodes; ++i)
    {
        vrn::ref_ptr<vrn::Group> group = new vrn::Group;
        // A state set of its own per node, as each runway's or taxiway's lights get: the cull
        // gives each its own state graph, drawable and leaf.
        group->setStateSet(new vrn::StateSet);
        if (binPerNode) group->getStateSet()->setRenderBinDetails(int(i), "RenderBin");
        vrn::ref_ptr<vrnSim::LightPointNode> node =
            new vrnSim::LightPointNode(i % 4 == 0 ? *mixed : *plain, vrn::CopyOp::SHALLOW_COPY);
        group->addChild(node.get());
        airfield->addChild(group.get());
    }
    cullScene(state, *airfield, nodes * lightsPerNode);
}

void BM_AirfieldCull(benchmark::State& state)
{
    cullAirfield(state, false);
}
BENCHMARK(BM_AirfieldCull)->Unit(benchmark::kMicrosecond);

void BM_AirfieldCullBinPerNode(benchmark::State& state)
{
    cullAirfield(state, true);
}
BENCHMARK(BM_AirfieldCullBinPerNode)->Unit(benchmark::kMicrosecond);

/// The least any cull can do per light: read the 64-byte record, move the position into the eye
/// frame, pack the colour and write one 16-byte draw record.
class CullFloor
{
public:
    explicit CullFloor(const vrnSim::LightPointNode::LightPointList& list)
        : _list(list), _packer(new vrnSim::LightPointDrawable), _records(list.size())
    {
    }

    void run() { run(0, _list.size()); }

    /// The lights [begin, end) only, into their own records: slices run on several threads at once.
    void run(std::size_t begin, std::size_t end)
    {
        vrnSim::LightPointDrawable::ColorPosition* out = _records.data() + begin;
        for (std::size_t i = begin; i < end; ++i)
        {
            const vrnSim::LightPoint& lp = _list[i];
            out->first = _packer->asRGBA(lp._color);
            out->second = _modelView.preMult(lp._position);
            ++out;
        }
        benchmark::ClobberMemory();
        benchmark::DoNotOptimize(_records.data());
    }

    std::size_t size() const { return _list.size(); }

private:
    const vrnSim::LightPointNode::LightPointList& _list;
    vrn::ref_ptr<vrnSim::LightPointDrawable> _packer;
    std::vector<vrnSim::LightPointDrawable::ColorPosition> _records;
    const vrn::Matrixd _modelView; // the view's, as the cull benchmarks use it
};

void BM_LightPointCullFloor(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, false);
    CullFloor floor(node->getLightPointList());
    for (auto _ : state)
        floor.run();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lights);
}
BENCHMARK(BM_LightPointCullFloor)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

/// The cull against the floor, frame by frame in turn, so that both see the same load on a shared
/// machine: the counter floor_ratio is the cull's rate as a fraction of the floor's.
void BM_LightPointCullAgainstFloor(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    const bool withSectorsAndBlinks = state.range(1) != 0;
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, withSectorsAndBlinks);
    CullFloor floor(node->getLightPointList());
    View view;
    for (int i = 0; i < 3; ++i)
    {
        view.cull(*node);
        floor.run();
    }
    double floorSeconds = 0.0, cullSeconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        floor.run();
        const auto middle = std::chrono::steady_clock::now();
        view.cull(*node);
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        floorSeconds += std::chrono::duration<double>(middle - start).count();
        cullSeconds += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["floor_ratio"] = cullSeconds > 0.0 ? floorSeconds / cullSeconds : 0.0;
}
BENCHMARK(BM_LightPointCullAgainstFloor)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

/// The floor over a pool of threads, in as many slices as the cull makes of a node this large (four
/// per thread), taken by whichever thread is free: how far the machine lets the least cull scale,
/// beside which the parallel cull's own scaling is judged.
void BM_LightPointCullFloorParallel(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    const unsigned int threads = static_cast<unsigned int>(state.range(1));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, false);
    CullFloor floor(node->getLightPointList());
    Loomwork::ThreadPool pool(threads - 1);
    CullFloor* f = &floor;
    const std::size_t slices = threads == 1 ? 1 : 4 * threads;
    const auto slice = [f, slices](std::size_t t)
    { f->run(f->size() * t / slices, f->size() * (t + 1) / slices); };
    pool.run(slices, slice);
    for (auto _ : state)
        pool.run(slices, slice);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lights);
}
BENCHMARK(BM_LightPointCullFloorParallel)
    ->Args({1000000, 1})
    ->Args({1000000, 2})
    ->Args({1000000, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

/// What the cull moves through memory per light at 1M lights: the 64-byte light read and the
/// 16-byte records it writes (a light between two sizes has two). Counted once from a cull's
/// output, outside any timing.
void BM_LightPointCullRecordsPerLight(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, state.range(1) != 0);
    View view;
    view.cull(*node);
    double records = 0.0;
    for (auto _ : state)
    {
        records = 0.0;
        const vrnSim::LightPointDrawable* drawable = view.lightPointDrawable();
        if (!drawable) break;
        for (const auto* list : {&drawable->getSizedAdditiveList(), &drawable->getSizedBlendedList()})
            for (const auto& bin : *list)
                records += static_cast<double>(bin.size());
    }
    state.counters["records_per_light"] = records / lights;
}
BENCHMARK(BM_LightPointCullRecordsPerLight)->Args({1000000, 0})->Iterations(1);

void BM_GeometryPerLightCull(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrn::Group> group = makeGeometryPerLight(lights);
    cullScene(state, *group, lights);
}
BENCHMARK(BM_GeometryPerLightCull)->Arg(100000)->Unit(benchmark::kMicrosecond);

/// A headless context for the draw benchmarks, made once; null when the machine has none.
vrn::GraphicsContext* drawContext()
{
    static vrn::ref_ptr<vrn::GraphicsContext> context = []()
    {
        std::string error;
        vrn::ref_ptr<vrn::GraphicsContext> gc =
            vrn::GraphicsContext::createHeadless(kViewSize, kViewSize, &error);
        if (gc && !gc->makeCurrent()) gc = nullptr;
        return gc;
    }();
    return context.get();
}

void drawScene(benchmark::State& state, vrn::Node& scene, unsigned int lights)
{
    vrn::GraphicsContext* gc = drawContext();
    if (!gc)
    {
        state.SkipWithError("no headless GL context on this machine");
        return;
    }
    View view;
    for (int i = 0; i < 2; ++i)
    {
        view.cull(scene);
        view.draw(gc->getState());
    }
    for (auto _ : state)
    {
        view.cull(scene);
        view.draw(gc->getState());
        vrn::gl().Finish();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lights);
}

void BM_LightPointCullAndDraw(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrnSim::LightPointNode> node = makeLightPointNode(lights, false, kDrawRadius);
    drawScene(state, *node, lights);
}
BENCHMARK(BM_LightPointCullAndDraw)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_GeometryPerLightCullAndDraw(benchmark::State& state)
{
    const unsigned int lights = static_cast<unsigned int>(state.range(0));
    vrn::ref_ptr<vrn::Group> group = makeGeometryPerLight(lights, kDrawRadius);
    drawScene(state, *group, lights);
}
BENCHMARK(BM_GeometryPerLightCullAndDraw)->Arg(100000)->Unit(benchmark::kMillisecond);

/// Prints the usual table, then the figures the light points are judged by.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.error_occurred) continue;
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) _itemsPerSecond[run.benchmark_name()] = items->second.value;
            const auto ratio = run.counters.find("floor_ratio");
            if (ratio != run.counters.end()) _floorRatio[run.benchmark_name()] = ratio->second.value;
            const auto speedup = run.counters.find("speedup");
            if (speedup != run.counters.end()) _speedup[run.benchmark_name()] = speedup->second.value;
            const auto records = run.counters.find("records_per_light");
            if (records != run.counters.end()) _recordsPerLight = records->second.value;
            const auto allocs = run.counters.find("allocs_per_frame");
            if (allocs != run.counters.end()) _allocsPerFrame[run.benchmark_name()] = allocs->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nLight point summary\n");
        const double plain = rate("BM_LightPointCull/100000");
        if (plain > 0.0)
            std::printf(
                "  cull, lights without sector or blink: %.1f million lights/s per core (goal 20): %s\n",
                plain / 1e6, plain >= 20e6 ? "met" : "NOT MET");
        const double small = rate("BM_LightPointCull/10000"), large = rate("BM_LightPointCull/1000000");
        if (small > 0.0 && plain > 0.0 && large > 0.0)
            std::printf(
                "  time per light at 10k / 100k / 1M lights: %.1f / %.1f / %.1f ns (linear when level)\n",
                1e9 / small, 1e9 / plain, 1e9 / large);
        const auto mixed = _allocsPerFrame.find("BM_LightPointCullWithSectorsAndBlinks/100000");
        if (mixed != _allocsPerFrame.end())
            std::printf("  allocations per steady frame, 100k lights, half with sector and blink: %.2f\n",
                        mixed->second);
        for (const char* count : {"10000", "100000", "1000000"})
        {
            const double plainRatio = counter(std::string("BM_LightPointCullAgainstFloor/") + count + "/0");
            const double mixedRatio = counter(std::string("BM_LightPointCullAgainstFloor/") + count + "/1");
            if (!(plainRatio > 0.0) || !(mixedRatio > 0.0)) continue;
            std::printf(
                "  %7s lights against the floor (floor %.1f M/s alone): plain %.2f of it (goal 0.7): %s; "
                "with sectors and blinks %.2f (goal 0.4): %s\n",
                count, rate(std::string("BM_LightPointCullFloor/") + count) / 1e6, plainRatio,
                plainRatio >= 0.7 ? "met" : "NOT MET", mixedRatio, mixedRatio >= 0.4 ? "met" : "NOT MET");
        }
        const double serial = rate("BM_LightPointCullParallel/1000000/1/real_time");
        for (const int threads : {2, 4})
        {
            const double parallel =
                rate("BM_LightPointCullParallel/1000000/" + std::to_string(threads) + "/real_time");
            if (serial > 0.0 && parallel > 0.0)
                std::printf("  1M lights on %d threads: %.2fx one thread, %.2f x threads (goal 0.7): %s\n",
                            threads, parallel / serial, parallel / serial / threads,
                            parallel / serial / threads >= 0.7 ? "met" : "NOT MET");
        }
        const double floorSerial = rate("BM_LightPointCullFloorParallel/1000000/1/real_time");
        for (const int threads : {2, 4})
        {
            const double floorParallel =
                rate("BM_LightPointCullFloorParallel/1000000/" + std::to_string(threads) + "/real_time");
            if (floorSerial > 0.0 && floorParallel > 0.0)
                std::printf("  the floor itself on %d threads: %.2fx one thread, %.2f x threads\n", threads,
                            floorParallel / floorSerial, floorParallel / floorSerial / threads);
        }
        if (_recordsPerLight > 0.0)
        {
            // Split nodes stream their records past the caches; one thread also reads each record's
            // line before writing it.
            const double streamed = 64.0 + 16.0 * _recordsPerLight;
            std::printf(
                "  memory moved per light at 1M: 64 B light read + %.1f B of records written = %.0f B "
                "streamed (%.0f B with the line reads of ordinary stores)\n",
                16.0 * _recordsPerLight, streamed, streamed + 16.0 * _recordsPerLight);
            const double four = rate("BM_LightPointCullParallel/1000000/4/real_time");
            if (four > 0.0) std::printf("  at the 4-thread rate that is %.1f GB/s\n", four * streamed / 1e9);
        }
        for (const int threads : {2, 4})
        {
            const auto it = _speedup.find("BM_LightPointCullParallelAgainstSerial/1000000/" +
                                          std::to_string(threads) + "/real_time");
            if (it != _speedup.end())
                std::printf(
                    "  1M lights on %d threads against one, frame by frame in turn: %.2fx, %.2f x threads "
                    "(goal 0.7): %s\n",
                    threads, it->second, it->second / threads,
                    it->second / threads >= 0.7 ? "met" : "NOT MET");
        }
        const double airfield = rate("BM_AirfieldCull");
        if (airfield > 0.0)
            std::printf("  airfield, 1,000 nodes x 1,000 lights under 1,000 state sets: %.1f M lights/s, "
                        "%.2f ms per frame\n",
                        airfield / 1e6, 1e9 / airfield);
        const auto airfieldAllocs = _allocsPerFrame.find("BM_AirfieldCull");
        if (airfieldAllocs != _allocsPerFrame.end())
            std::printf("  allocations per steady airfield frame: %.2f\n", airfieldAllocs->second);
        const double binned = rate("BM_AirfieldCullBinPerNode");
        const auto binnedAllocs = _allocsPerFrame.find("BM_AirfieldCullBinPerNode");
        if (binned > 0.0 && binnedAllocs != _allocsPerFrame.end())
            std::printf("  airfield with a render bin number per node (1,000 bins): %.1f M lights/s, "
                        "%.2f ms per frame, %.2f allocations per steady frame\n",
                        binned / 1e6, 1e9 / binned, binnedAllocs->second);
        const double geometry = rate("BM_GeometryPerLightCull/100000");
        if (plain > 0.0 && geometry > 0.0)
            std::printf("  cull ratio against one Geometry node per light: %.1fx faster\n", plain / geometry);
        const double drawLights = rate("BM_LightPointCullAndDraw/100000");
        const double drawGeometry = rate("BM_GeometryPerLightCullAndDraw/100000");
        if (drawLights > 0.0 && drawGeometry > 0.0)
            std::printf("  cull+draw ratio against one Geometry node per light: %.1fx faster\n",
                        drawLights / drawGeometry);
        else
            std::printf("  cull+draw ratio: not measured (no headless GL context)\n");
    }

private:
    double rate(const std::string& name) const
    {
        const auto it = _itemsPerSecond.find(name);
        return it == _itemsPerSecond.end() ? 0.0 : it->second;
    }

    double counter(const std::string& name) const
    {
        const auto it = _floorRatio.find(name);
        return it == _floorRatio.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> _itemsPerSecond;
    std::map<std::string, double> _floorRatio;
    std::map<std::string, double> _allocsPerFrame;
    std::map<std::string, double> _speedup;
    double _recordsPerLight = 0.0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
