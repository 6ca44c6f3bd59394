// A scripted fly-over of a paged terrain: an aircraft crosses a quadtree of height-field tiles at
// low altitude while the database pager reads the tiles it needs on two threads. Reported per run:
// the median and the slowest frame, the frames that waited for a load (a read done on the frame's
// own thread; the goal is none), the frames drawn while finer tiles were still on their way, and
// what the pager read, merged and expired. The second run gives the pager a small budget, so that
// tiles left behind expire along the way.

#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>

#include <vrnDB/ReadFile.h>
#include <vrnDB/WriteFile.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace
{

const double terrainSize = 8000.0; // metres on a side
const int numLevels = 5;           // 1 + 4 + 16 + 64 + 256 tiles
const int cellsPerTile = 32;

double terrainHeight(double x, double y)
{
    return 120.0 * std::sin(x * 0.0011) * std::cos(y * 0.0013) + 40.0 * std::sin(x * 0.0051 + y * 0.0037) +
           8.0 * std::sin(x * 0.021) * std::sin(y * 0.017);
}

vrn::ref_ptr<vrn::Geode> makeTerrainTile(double x0, double y0, double size)
{
    const int n = cellsPerTile;
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
        {
            const double x = x0 + size * i / n, y = y0 + size * j / n;
            const double z = terrainHeight(x, y);
            const float t = float(std::min(1.0, std::max(0.0, (z + 170.0) / 340.0)));
            vertices->push_back(vrn::Vec3f(float(x), float(y), float(z)));
            colours->push_back(vrn::Vec4f(0.25f + 0.6f * t, 0.45f + 0.35f * t, 0.2f + 0.5f * t, 1.0f));
        }
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const unsigned int a = unsigned(j * (n + 1) + i), b = a + 1, c = a + unsigned(n + 1), d = c + 1;
            for (unsigned int v : {a, b, d, a, d, c})
                triangles->push_back(v);
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), vrn::Geometry::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(triangles.get());
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

std::string childrenFile(int level, int x, int y)
{
    return "g_" + std::to_string(level) + "_" + std::to_string(x) + "_" + std::to_string(y) + ".vrns";
}

/// Tile (x, y) of a level, with the files of everything below it written into dir. A tile's four
/// children are wanted from within two and a half tile sizes.
vrn::ref_ptr<vrn::PagedLOD> writeTile(const std::string& dir, int level, int x, int y)
{
    const double size = terrainSize / double(1 << level);
    const bool finest = level + 1 == numLevels;
    const float cut = float(2.5 * size);
    vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setCenter(vrn::Vec3f(float((x + 0.5) * size), float((y + 0.5) * size), 0.0f));
    plod->setRadius(float(size * 0.75 + 200.0));
    plod->addChild(makeTerrainTile(x * size, y * size, size).get(), finest ? 0.0f : cut, 1e30f);
    if (!finest)
    {
        vrn::ref_ptr<vrn::Group> children = new vrn::Group;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                children->addChild(writeTile(dir, level + 1, 2 * x + i, 2 * y + j).get());
        vrnDB::writeNodeFile(*children, dir + "/" + childrenFile(level, x, y));
        plod->setRange(1, 0.0f, cut);
        plod->setFileName(1, childrenFile(level, x, y));
    }
    return plod;
}

/// The database, written once per process into a temporary folder removed at exit.
struct Database
{
    std::string dir;
    Database()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vrnsim-pagerbench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) dir = pattern;
        vrn::ref_ptr<vrn::PagedLOD> root = writeTile(dir, 0, 0, 0);
        vrnDB::writeNodeFile(*root, dir + "/root.vrns");
    }
    ~Database()
    {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const Database& database()
{
    static Database db;
    return db;
}

/// Reads with vrnDB and tells whether any read ran on the frame's thread.
class TimedLoader : public vrnUtil::DatabasePager::Loader
{
public:
    explicit TimedLoader(std::thread::id frameThread) : _frameThread(frameThread) {}
    vrn::ref_ptr<vrn::Node> readNodeFile(const std::string& fileName) override
    {
        if (std::this_thread::get_id() == _frameThread) ++readsOnFrameThread;
        return vrnDB::readNodeFile(fileName);
    }
    std::atomic<int> readsOnFrameThread{0};

private:
    std::thread::id _frameThread;
};

void BM_PagedTerrainFlyOver(benchmark::State& state)
{
    const std::size_t budget = std::size_t(state.range(0)) * 1024 * 1024;
    const int numFrames = 900;
    std::string error;
    vrn::ref_ptr<vrn::GraphicsContext> context = vrn::GraphicsContext::createHeadless(480, 270, &error);
    if (!context || !context->valid())
    {
        state.SkipWithError(("no headless context: " + error).c_str());
        return;
    }
    const std::string root = database().dir + "/root.vrns";

    std::vector<double> frameMs;
    int waited = 0, coarser = 0;
    vrnUtil::DatabasePager::Statistics statistics;
    std::size_t residentBytes = 0;
    for (auto _ : state)
    {
        vrn::ref_ptr<vrn::Node> scene = vrnDB::readNodeFile(root);
        vrn::ref_ptr<TimedLoader> loader = new TimedLoader(std::this_thread::get_id());
        vrn::ref_ptr<vrnUtil::DatabasePager> pager = new vrnUtil::DatabasePager(loader.get());
        pager->setTargetMaximumBytes(budget);
        pager->startThreads(2);
        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context.get());
        view->setSceneData(scene.get());
        view->setDatabasePager(pager.get());
        view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
        view->getCamera()->setProjectionMatrixAsPerspective(50.0, 480.0 / 270.0, 1.0, 20000.0);

        frameMs.clear();
        waited = coarser = 0;
        for (int f = 0; f < numFrames; ++f)
        {
            // West to east across the middle, 300 m up, looking ahead and a little down.
            const double x = 200.0 + (terrainSize - 400.0) * f / (numFrames - 1);
            const double y = terrainSize * 0.5 + 600.0 * std::sin(f * 0.01);
            const vrn::Vec3d eye(x, y, terrainHeight(x, y) + 300.0);
            view->getCamera()->setViewMatrixAsLookAt(eye, eye + vrn::Vec3d(1000, 0, -350),
                                                     vrn::Vec3d(0, 0, 1));

            const int readsBefore = loader->readsOnFrameThread;
            const auto start = std::chrono::steady_clock::now();
            view->frame();
            const auto end = std::chrono::steady_clock::now();
            frameMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            if (loader->readsOnFrameThread != readsBefore) ++waited;
            if (pager->getNumRequestsOutstanding() > 0) ++coarser;
        }
        context->makeCurrent();
        context->readImage(); // the last frame is finished, not just queued
        statistics = pager->getStatistics();
        residentBytes = pager->getResidentBytes();
        pager->stopThreads();
    }

    std::vector<double> sorted = frameMs;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = double(frameMs.size());
    state.counters["median_ms"] = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    state.counters["p99_ms"] = sorted.empty() ? 0.0 : sorted[sorted.size() * 99 / 100];
    state.counters["slowest_ms"] = sorted.empty() ? 0.0 : sorted.back();
    // The first frame also sets up the context's state and reads the first tiles' arrays.
    state.counters["first_ms"] = frameMs.empty() ? 0.0 : frameMs.front();
    state.counters["frames_waited"] = waited;
    state.counters["frames_coarser"] = coarser;
    state.counters["tiles_read"] = statistics.numLoaded;
    state.counters["merged"] = statistics.numMerged;
    state.counters["expired"] = statistics.numExpired;
    state.counters["resident_MiB"] = double(residentBytes) / (1024.0 * 1024.0);
}

// The argument is the pager's memory budget in MiB: the default, and one small enough for tiles
// left behind to expire during the flight.
BENCHMARK(BM_PagedTerrainFlyOver)->Arg(512)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
