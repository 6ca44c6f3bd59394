// Impostors against plain geometry: a town of 1,000 buildings of a few hundred triangles each,
// seen from afar along a 300-frame camera path, drawn headless into the same context both ways.
// Prints the frame time of each way once warm, the sprite re-renders per frame, and the mean
// absolute difference between the two pictures at a few frames of the path: over every pixel of
// the window, sky included, the red, green and blue differences averaged, as a fraction of 255.
// Besides the default 4-pixel error, it runs impostors renewed at 2 pixels, impostors never
// renewed (what drawing the sprites alone costs) and impostors renewed every frame (the
// difference that the pictures' texture size alone leaves).

#include <vrnSim/Impostor.h>

#include <vrnUtil/RenderStage.h>
#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/GL.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const int kViewWidth = 800;
const int kViewHeight = 600;
const int kFrames = 300;
const int kTownSide = 40; // 40 × 25 = 1,000 buildings
const int kTownDepth = 25;
const float kSpacing = 30.0f;
/// Frames of the path at which the two pictures are compared.
const int kComparedFrames[] = {0, 75, 150, 225, 299};

/// One wall or roof as a grid of cells, two triangles per cell, with a window pattern in the
/// vertex colours so that a blurred or shifted picture shows in the difference.
void addFace(vrn::Vec3Array& v, vrn::Vec4Array& c, const vrn::Vec3f& origin, const vrn::Vec3f& u,
             const vrn::Vec3f& w, int cellsU, int cellsW, const vrn::Vec4f& base, bool windows)
{
    for (int i = 0; i < cellsU; ++i)
        for (int j = 0; j < cellsW; ++j)
        {
            const vrn::Vec3f p00 = origin + u * (float(i) / cellsU) + w * (float(j) / cellsW);
            const vrn::Vec3f p10 = origin + u * (float(i + 1) / cellsU) + w * (float(j) / cellsW);
            const vrn::Vec3f p01 = origin + u * (float(i) / cellsU) + w * (float(j + 1) / cellsW);
            const vrn::Vec3f p11 = origin + u * (float(i + 1) / cellsU) + w * (float(j + 1) / cellsW);
            const float shade = windows && ((i + j) % 2 == 0) ? 0.55f : 1.0f;
            const vrn::Vec4f col(base.x() * shade, base.y() * shade, base.z() * shade, 1.0f);
            for (const vrn::Vec3f& p : {p00, p10, p11, p00, p11, p01})
            {
                v.push_back(p);
                c.push_back(col);
            }
        }
}

/// A block of width × depth × height at (x, y): four walls of 6 × 6 cells and a roof of 3 × 3,
/// 306 triangles.
vrn::ref_ptr<vrn::Geode> makeBuilding(float x, float y, float width, float depth, float height,
                                      const vrn::Vec4f& color)
{
    vrn::ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec4Array> c = new vrn::Vec4Array;
    const vrn::Vec3f o(x - width / 2, y - depth / 2, 0.0f);
    const vrn::Vec3f ex(width, 0, 0), ey(0, depth, 0), ez(0, 0, height);
    addFace(*v, *c, o, ex, ez, 6, 6, color, true);
    addFace(*v, *c, o + ex, ey, ez, 6, 6, color * 0.85f, true);
    addFace(*v, *c, o + ex + ey, -ex, ez, 6, 6, color, true);
    addFace(*v, *c, o + ey, -ey, ez, 6, 6, color * 0.85f, true);
    addFace(*v, *c, o + ez, ex, ey, 3, 3, vrn::Vec4f(0.35f, 0.3f, 0.3f, 1.0f), false);

    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(v.get());
    geometry->setColorArray(c.get(), vrn::Geometry::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, static_cast<int>(v->size())));
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

/// The town; with impostors, each building under an impostor that switches to its sprite beyond
/// 20 bounding radii (a few hundred units: the whole path is beyond that).
vrn::ref_ptr<vrn::Group> makeTown(bool impostors)
{
    vrn::ref_ptr<vrn::Group> town = new vrn::Group;
    town->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    unsigned int seed = 12345u;
    auto random = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kTownSide; ++i)
        for (int j = 0; j < kTownDepth; ++j)
        {
            const float x = (i - kTownSide / 2) * kSpacing + (random() - 0.5f) * 6.0f;
            const float y = (j - kTownDepth / 2) * kSpacing + (random() - 0.5f) * 6.0f;
            const vrn::Vec4f color(0.5f + 0.5f * random(), 0.4f + 0.4f * random(), 0.3f + 0.3f * random(), 1);
            vrn::ref_ptr<vrn::Geode> building = makeBuilding(
                x, y, 10.0f + 8.0f * random(), 10.0f + 8.0f * random(), 12.0f + 30.0f * random(), color);
            if (!impostors)
            {
                town->addChild(building.get());
                continue;
            }
            vrn::ref_ptr<vrnSim::Impostor> impostor = new vrnSim::Impostor;
            impostor->addChild(building.get(), 0.0f, 1e7f);
            impostor->setImpostorThresholdToBound(20.0f);
            town->addChild(impostor.get());
        }
    return town;
}

/// The camera path: a slow quarter turn round the town at 1,400 units, 350 up, looking at its
/// centre, so every building stays far away.
vrn::Vec3d eyeAt(int frame)
{
    const double angle = 0.4 + 1.5707963 * frame / kFrames;
    return vrn::Vec3d(1400.0 * std::cos(angle), 1400.0 * std::sin(angle), 350.0);
}

vrn::GraphicsContext* context()
{
    static vrn::ref_ptr<vrn::GraphicsContext> gc = []()
    {
        std::string error;
        vrn::ref_ptr<vrn::GraphicsContext> c =
            vrn::GraphicsContext::createHeadless(kViewWidth, kViewHeight, &error);
        if (c && !c->makeCurrent()) c = nullptr;
        if (!c) std::fprintf(stderr, "ImpostorBench: no headless GL context: %s\n", error.c_str());
        return c;
    }();
    return gc.get();
}

/// What one way of drawing gives over the path.
struct PathRun
{
    double warmFrameMs = 0.0;       ///< mean over the frames after the first
    double medianWarmFrameMs = 0.0; ///< their median: steadier than the mean on a shared machine
    double firstFrameMs = 0.0;      ///< the first frame (every sprite rendered)
    double reRendersPerFrame = 0.0; ///< sprite renders per frame after the first
    unsigned int firstFrameReRenders = 0;
    std::vector<vrn::ref_ptr<vrn::Image>> pictures; ///< at kComparedFrames
};

PathRun g_geometry, g_impostors, g_fineImpostors;

/// errorThreshold: the cull's impostor pixel error threshold, or 0 for the cull visitor's default.
vrn::ref_ptr<vrnUtil::SceneView> makeView(vrn::Node* scene, float errorThreshold)
{
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
    view->setSceneData(scene);
    view->getCamera()->setViewport(0, 0, kViewWidth, kViewHeight);
    view->getCamera()->setClearColor(vrn::Vec4f(0.55f, 0.7f, 0.85f, 1.0f));
    view->getCamera()->setProjectionMatrixAsPerspective(40.0, double(kViewWidth) / kViewHeight, 10.0, 5000.0);
    if (errorThreshold > 0.0f) view->getCullVisitor()->setImpostorPixelErrorThreshold(errorThreshold);
    return view;
}

/// Runs the path once: frame times (each frame finished on the GPU before the clock stops) and
/// re-renders; pictures at the compared frames, read outside the timing.
PathRun runPath(vrnUtil::SceneView& view)
{
    PathRun run;
    double warmMs = 0.0;
    std::vector<double> warmFrames;
    unsigned long long reRenders = 0;
    size_t compared = 0;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        view.getCamera()->setViewMatrixAsLookAt(eyeAt(frame), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
        const auto start = std::chrono::steady_clock::now();
        view.frame();
        vrn::gl().Finish();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const unsigned int renders =
            static_cast<unsigned int>(view.getRenderStage()->getPreRenderList().size());
        if (frame == 0)
        {
            run.firstFrameMs = ms;
            run.firstFrameReRenders = renders;
        }
        else
        {
            warmMs += ms;
            warmFrames.push_back(ms);
            reRenders += renders;
        }
        if (compared < sizeof(kComparedFrames) / sizeof(kComparedFrames[0]) &&
            kComparedFrames[compared] == frame)
        {
            run.pictures.push_back(view.readImage());
            ++compared;
        }
    }
    run.warmFrameMs = warmMs / (kFrames - 1);
    std::nth_element(warmFrames.begin(), warmFrames.begin() + warmFrames.size() / 2, warmFrames.end());
    run.medianWarmFrameMs = warmFrames[warmFrames.size() / 2];
    run.reRendersPerFrame = static_cast<double>(reRenders) / (kFrames - 1);
    return run;
}

void runTown(benchmark::State& state, bool impostors, float errorThreshold, PathRun& result)
{
    if (!context())
    {
        state.SkipWithError("no headless GL context on this machine");
        return;
    }
    vrn::ref_ptr<vrn::Group> town = makeTown(impostors);
    town->getBound();
    for (auto _ : state)
    {
        // A new view per path, so that every run starts cold: no sprites, no compiled state.
        vrn::ref_ptr<vrnUtil::SceneView> view = makeView(town.get(), errorThreshold);
        result = runPath(*view);
        state.SetIterationTime(result.warmFrameMs * (kFrames - 1) / 1000.0);
    }
    state.counters["warm_frame_ms"] = result.warmFrameMs;
    state.counters["median_warm_frame_ms"] = result.medianWarmFrameMs;
    state.counters["first_frame_ms"] = result.firstFrameMs;
    state.counters["rerenders_per_frame"] = result.reRendersPerFrame;
}

void BM_TownAsGeometry(benchmark::State& state)
{
    runTown(state, false, 0.0f, g_geometry);
}
BENCHMARK(BM_TownAsGeometry)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TownAsImpostors(benchmark::State& state)
{
    runTown(state, true, 0.0f, g_impostors);
}
BENCHMARK(BM_TownAsImpostors)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The same with pictures renewed at half the default drift (2 pixels instead of 4).
void BM_TownAsImpostorsFine(benchmark::State& state)
{
    runTown(state, true, 2.0f, g_fineImpostors);
}
BENCHMARK(BM_TownAsImpostorsFine)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// The first pictures kept for the whole path: what drawing the sprites costs without renewals.
PathRun g_keptImpostors;
void BM_TownAsImpostorsKept(benchmark::State& state)
{
    runTown(state, true, 1e6f, g_keptImpostors);
}
BENCHMARK(BM_TownAsImpostorsKept)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Every picture rendered anew in every frame, from where it is seen: no drift, only resampling.
PathRun g_freshImpostors;
void BM_TownAsImpostorsFresh(benchmark::State& state)
{
    runTown(state, true, 1e-6f, g_freshImpostors);
}
BENCHMARK(BM_TownAsImpostorsFresh)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Mean absolute difference of the colour channels, as a fraction of full scale.
double meanAbsoluteDifference(const vrn::Image& a, const vrn::Image& b)
{
    if (a.s() != b.s() || a.t() != b.t()) return 1.0;
    double sum = 0.0;
    for (int y = 0; y < a.t(); ++y)
        for (int x = 0; x < a.s(); ++x)
        {
            const unsigned char* pa = a.data(x, y);
            const unsigned char* pb = b.data(x, y);
            for (int ch = 0; ch < 3; ++ch)
                sum += std::abs(int(pa[ch]) - int(pb[ch]));
        }
    return sum / (255.0 * 3.0 * a.s() * a.t());
}

void printImpostorRun(const char* name, const PathRun& run)
{
    if (run.pictures.empty()) return;
    const double ratio = run.warmFrameMs / g_geometry.warmFrameMs;
    const double medianRatio = run.medianWarmFrameMs / g_geometry.medianWarmFrameMs;
    std::printf(
        "  %s: %.2f ms per frame once warm, median %.2f (first frame %.2f ms, %u sprites rendered), %.2f "
        "re-renders per warm frame\n",
        name, run.warmFrameMs, run.medianWarmFrameMs, run.firstFrameMs, run.firstFrameReRenders,
        run.reRendersPerFrame);
    std::printf("    frame time / geometry's: %.3f, of the medians %.3f (goal <= 0.2): %s\n", ratio,
                medianRatio, ratio <= 0.2 ? "met" : "NOT MET");
    double worst = 0.0;
    std::printf("    mean absolute channel difference at frames");
    for (size_t i = 0; i < g_geometry.pictures.size() && i < run.pictures.size(); ++i)
    {
        if (!g_geometry.pictures[i] || !run.pictures[i]) continue;
        const double d = meanAbsoluteDifference(*g_geometry.pictures[i], *run.pictures[i]);
        worst = d > worst ? d : worst;
        std::printf(" %d: %.2f %%", kComparedFrames[i], 100.0 * d);
    }
    std::printf("\n    largest difference %.2f %% (goal < 2 %%): %s\n", 100.0 * worst,
                worst < 0.02 ? "met" : "NOT MET");
}

void printSummary()
{
    if (g_geometry.pictures.empty()) return;
    std::printf("\nImpostor summary (%d buildings of 306 triangles, %d frames, %d x %d, headless)\n",
                kTownSide * kTownDepth, kFrames, kViewWidth, kViewHeight);
    std::printf("  geometry: %.2f ms per frame once warm, median %.2f (first frame %.2f ms)\n",
                g_geometry.warmFrameMs, g_geometry.medianWarmFrameMs, g_geometry.firstFrameMs);
    printImpostorRun("impostors, default 4-pixel error", g_impostors);
    printImpostorRun("impostors, 2-pixel error", g_fineImpostors);
    printImpostorRun("impostors, first pictures kept (sprite drawing alone)", g_keptImpostors);
    printImpostorRun("impostors, every picture renewed every frame (texture size alone)", g_freshImpostors);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
