// Culling a large static scene: the cost per node is constant (linear in the scene) and, once the
// render graph has grown to the scene, a frame allocates nothing.

#include <vrnUtil/CullVisitor.h>

#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/RefMatrix.h>
#include <vrn/Viewport.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "AllocationCounter.h"

namespace
{

/// A drawable that only has a box: the cull is what is measured, not any drawing.
class BoxDrawable : public vrn::Drawable
{
public:
    BoxDrawable() = default;
    explicit BoxDrawable(const vrn::BoundingBox& box) : _box(box) {}
    BoxDrawable(const BoxDrawable& rhs, const vrn::CopyOp& copyop)
        : vrn::Drawable(rhs, copyop), _box(rhs._box)
    {
    }
    VRN_OBJECT(bench, BoxDrawable)
    vrn::BoundingBox computeBound() const override { return _box; }
    void drawImplementation(vrn::RenderInfo&) const override {}

    vrn::BoundingBox _box;
};

/// About n nodes: groups of ten transforms of a hundred geodes each, on a grid in front of the
/// viewer that reaches past the sides of the view, so a part is culled.
vrn::ref_ptr<vrn::Group> buildScene(int n, int& nodeCount)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    nodeCount = 1;
    const int geodesPerTransform = 100;
    const int transformsPerGroup = 10;
    int made = 0;
    for (int g = 0; made < n; ++g)
    {
        vrn::Group* group = new vrn::Group();
        root->addChild(group);
        ++nodeCount;
        for (int t = 0; t < transformsPerGroup && made < n; ++t)
        {
            // A hundred places, reused by every tenth group: each size of scene has the same share
            // in view.
            const double x = (g % 10) * 30.0 - 150.0;
            const double z = -30.0 - t * 3.0;
            vrn::MatrixTransform* transform = new vrn::MatrixTransform(vrn::Matrixd::translate(x, 0.0, z));
            group->addChild(transform);
            ++nodeCount;
            for (int i = 0; i < geodesPerTransform && made < n; ++i, ++made)
            {
                vrn::Geode* geode = new vrn::Geode();
                const float px = static_cast<float>(i % 10) * 1.5f;
                const float py = static_cast<float>(i / 10) * 1.5f - 7.0f;
                geode->addDrawable(new BoxDrawable(
                    vrn::BoundingBox(px - 0.5f, py - 0.5f, -0.5f, px + 0.5f, py + 0.5f, 0.5f)));
                transform->addChild(geode);
                ++nodeCount;
            }
        }
    }
    root->getBound();
    return root;
}

void cullFrame(vrnUtil::CullVisitor& cv, vrn::Node& scene, vrn::Viewport* viewport,
               vrn::RefMatrix* projection, vrn::RefMatrix* view)
{
    cv.reset();
    cv.pushViewport(viewport);
    cv.pushProjectionMatrix(projection);
    cv.pushModelViewMatrix(view, vrn::Transform::ABSOLUTE_RF);
    scene.accept(cv);
    cv.popModelViewMatrix();
    cv.popProjectionMatrix();
    cv.popViewport();
    cv.getRenderStage()->sort();
}

void BM_CullStaticScene(benchmark::State& state)
{
    int nodeCount = 0;
    vrn::ref_ptr<vrn::Group> scene = buildScene(static_cast<int>(state.range(0)), nodeCount);
    vrn::ref_ptr<vrn::Viewport> viewport = new vrn::Viewport(0, 0, 1280, 1024);
    vrn::ref_ptr<vrn::RefMatrix> projection =
        new vrn::RefMatrix(vrn::Matrixd::perspective(60.0, 1.25, 1.0, 5000.0));
    vrn::ref_ptr<vrn::RefMatrix> view = new vrn::RefMatrix(vrn::Matrixd());
    vrn::ref_ptr<vrnUtil::CullVisitor> cv = new vrnUtil::CullVisitor();
    cv->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);

    // Two frames grow the pools and the render graph to the scene.
    cullFrame(*cv, *scene, viewport.get(), projection.get(), view.get());
    cullFrame(*cv, *scene, viewport.get(), projection.get(), view.get());

    const unsigned long long before = vrnBench::allocationCount();
    for (auto _ : state)
    {
        cullFrame(*cv, *scene, viewport.get(), projection.get(), view.get());
        benchmark::DoNotOptimize(cv->getNumberOfRenderLeaves());
    }
    const unsigned long long allocations = vrnBench::allocationCount() - before;

    state.SetComplexityN(nodeCount);
    state.counters["nodes"] = nodeCount;
    state.counters["leaves"] = cv->getNumberOfRenderLeaves();
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["nodes_per_second"] =
        benchmark::Counter(static_cast<double>(nodeCount) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_CullStaticScene)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
