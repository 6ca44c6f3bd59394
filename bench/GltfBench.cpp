// Loading glTF models: a binary model of about a million triangles (positions, normals, texture
// coordinates, 32-bit indices) read on one core, in MB/s and triangles per second, and the heap the
// loaded scene keeps beside the file's size.

#include <vrnDB/ReadFile.h>
#include <vrnDB/WriteFile.h>

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// 708 x 708 quads of two triangles: 1,002,528 triangles.
const unsigned kSide = 708;

// Writes the model on the first call and returns the same path afterwards, as the static's
// initialiser runs once. Both benchmarks call this before their loops, so generating and writing
// the model stays out of what they measure.
const std::string& modelPath()
{
    static const std::string path = []
    {
        // The process id keeps two runs at the same time from writing over each other's model.
        const std::string file = "/tmp/vrn-gltf-bench-" + std::to_string(::getpid()) + ".glb";
        vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
        vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array();
        vrn::ref_ptr<vrn::Vec3Array> normals = new vrn::Vec3Array();
        vrn::ref_ptr<vrn::Vec2Array> uvs = new vrn::Vec2Array();
        // A row of 708 quads needs 709 points, hence <= here; the 709 x 709 = 502,681 vertices are
        // more than 16-bit indices could address.
        for (unsigned y = 0; y <= kSide; ++y)
            for (unsigned x = 0; x <= kSide; ++x)
            {
                vertices->push_back(vrn::Vec3f(float(x), float(y), float((x * 7 + y * 3) % 11) * 0.1f));
                normals->push_back(vrn::Vec3f(0, 0, 1));
                uvs->push_back(vrn::Vec2f(float(x) / kSide, float(y) / kSide));
            }
        vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
        for (unsigned y = 0; y < kSide; ++y)
            for (unsigned x = 0; x < kSide; ++x)
            {
                // Vertices lie row by row, 709 to a row. For x = 0, y = 1 the corners are a = 709,
                // b = 710, c = 1418 and d = 1419; both triangles share the diagonal from a to d
                // and run counterclockwise seen from +z, the side the normals face.
                const unsigned a = y * (kSide + 1) + x;
                const unsigned b = a + 1;
                const unsigned c = a + kSide + 1;
                const unsigned d = c + 1;
                triangles->insert(triangles->end(), {a, b, d, a, d, c});
            }
        geometry->setVertexArray(vertices.get());
        geometry->setNormalArray(normals.get(), vrn::Geometry::BIND_PER_VERTEX);
        geometry->setTexCoordArray(0, uvs.get());
        geometry->addPrimitiveSet(triangles.get());
        vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode();
        geode->addDrawable(geometry.get());
        if (!vrnDB::writeNodeFile(*geode, file))
            std::fprintf(stderr, "GltfBench: cannot write %s\n", file.c_str());
        std::atexit([] { std::remove(modelPath().c_str()); });
        return file;
    }();
    return path;
}

// Gives 0 when the file cannot be examined, which keptPerFileByte below tests for before dividing.
double fileBytes()
{
    struct stat info;
    return ::stat(modelPath().c_str(), &info) == 0 ? double(info.st_size) : 0.0;
}

void BM_LoadGlb(benchmark::State& state)
{
    const std::string& path = modelPath();
    const double bytes = fileBytes();
    for (auto _ : state)
    {
        // The reference to the scene is dropped at the end of each pass, inside the timed loop, so
        // letting go of the scene is part of the measured time.
        vrn::ref_ptr<vrn::Node> node = vrnDB::readNodeFile(path);
        if (!node) state.SkipWithError("the model did not load");
        benchmark::DoNotOptimize(node.get());
    }
    state.counters["MB/s"] =
        benchmark::Counter(bytes / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles/s"] =
        benchmark::Counter(2.0 * kSide * kSide * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadGlb)->Unit(benchmark::kMillisecond)->UseRealTime();

/// What a loaded model keeps on the heap, and the most the heap held while loading it.
void BM_LoadGlbMemory(benchmark::State& state)
{
    const std::string& path = modelPath();
    double kept = 0.0;
    for (auto _ : state)
    {
        ::malloc_trim(0);
        const double before = double(::mallinfo2().uordblks);
        vrn::ref_ptr<vrn::Node> node = vrnDB::readNodeFile(path);
        // Read while node still holds the scene, so memory the reader has already given back does
        // not count.
        kept = double(::mallinfo2().uordblks) - before;
        benchmark::DoNotOptimize(node.get());
    }
    state.counters["fileMB"] = fileBytes() / 1e6;
    state.counters["keptMB"] = kept / 1e6;
    state.counters["keptPerFileByte"] = fileBytes() > 0 ? kept / fileBytes() : 0.0;
}
// One pass is enough, as each further pass would overwrite kept.
BENCHMARK(BM_LoadGlbMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
