// The triangle tree of general meshes against testing every triangle: the quick float tests it
// makes on the way may pass over a triangle only where the exact test would not take it, so the
// hits must be the same to the last bit.

#include <vrnUtil/AccelerationStructures.h>
#include <vrnUtil/IntersectionVisitor.h>
#include <vrnUtil/LineSegmentIntersector.h>
#include <vrnUtil/PlaneIntersector.h>

#include <Loomwork/Executor.h>
#include <vrn/Drawable.h>
#include <vrn/MatrixTransform.h>
#include <vrn/Switch.h>

#include "Scenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

using vrn::ref_ptr;
using vrn::Vec3d;

namespace
{

/// The triangles of a geometry through primitive functors only, so that no tree is built for
/// them and every triangle is tested.
class EveryTriangle : public vrn::Drawable
{
public:
    explicit EveryTriangle(vrn::Geometry* geometry = nullptr) : _geometry(geometry) {}
    EveryTriangle(const EveryTriangle& o, const vrn::CopyOp& op)
        : vrn::Drawable(o, op), _geometry(o._geometry)
    {
    }
    VRN_OBJECT(test, EveryTriangle)
    vrn::BoundingBox computeBound() const override { return _geometry->getBoundingBox(); }
    void drawImplementation(vrn::RenderInfo&) const override {}
    bool supports(const vrn::PrimitiveFunctor&) const override { return true; }
    void accept(vrn::PrimitiveFunctor& f) const override { _geometry->accept(f); }

private:
    ref_ptr<vrn::Geometry> _geometry;
};

std::vector<vrnUtil::LineSegmentIntersector::Intersection> run(vrn::Drawable* drawable, const Vec3d& s,
                                                               const Vec3d& e)
{
    ref_ptr<vrnUtil::LineSegmentIntersector> lsi = new vrnUtil::LineSegmentIntersector(s, e);
    vrnUtil::IntersectionVisitor iv(lsi.get());
    vrnTest::makeGeode(drawable)->accept(iv);
    return {lsi->getIntersections().begin(), lsi->getIntersections().end()};
}

/// The geometry's triangles in a shuffled order, which no grid layout survives.
void shuffle(vrn::Geometry& geometry, unsigned seed)
{
    auto* triangles = static_cast<vrn::DrawElementsUInt*>(geometry.getPrimitiveSet(0));
    std::vector<std::array<unsigned, 3>> list;
    for (std::size_t i = 0; i + 2 < triangles->size(); i += 3)
        list.push_back({(*triangles)[i], (*triangles)[i + 1], (*triangles)[i + 2]});
    std::shuffle(list.begin(), list.end(), std::mt19937(seed));
    triangles->clear();
    for (const auto& t : list)
        for (unsigned v : t)
            triangles->push_back(v);
}

std::vector<double> steps(double from, double step, int count)
{
    std::vector<double> out;
    for (int i = 0; i <= count; ++i)
        out.push_back(from + step * i);
    return out;
}

} // namespace

TEST(TriangleTree, GivesTheHitsOfTestingEveryTriangle)
{
    // A patch of the earth's surface in geocentric coordinates (bumpy, 25 m cells, 6,400 km
    // out), a long and thin strip, and a closed shell near the origin.
    auto earth = [](double lon, double lat)
    {
        const double r = 6371000.0 + 15.0 * std::sin(lon * 3e4) * std::cos(lat * 2e4);
        return Vec3d(r * std::cos(lat) * std::cos(lon), r * std::cos(lat) * std::sin(lon), r * std::sin(lat));
    };
    auto strip = [](double x, double y)
    { return Vec3d(x, 0.01 * y, 0.002 * std::sin(x * 0.01) + 0.001 * y); };
    auto shell = [](double a, double b)
    { return Vec3d(std::cos(a) * std::sin(b), std::sin(a) * std::sin(b), std::cos(b)) * 3.0; };
    const struct
    {
        const char* name;
        ref_ptr<vrn::Geometry> geometry;
    } meshes[] = {
        {"geocentric patch", vrnTest::makeGrid(steps(0.12, 4e-6, 40), steps(0.75, 4e-6, 30), earth)},
        {"long thin strip", vrnTest::makeGrid(steps(-5000.0, 125.0, 80), steps(0.0, 1.0, 3), strip)},
        {"closed shell",
         vrnTest::makeGrid(steps(0.0, 2.0 * M_PI / 24, 24), steps(0.0, M_PI / 12, 12), shell)},
    };

    std::mt19937 rng(1225);
    std::size_t total = 0;
    for (const auto& m : meshes)
    {
        shuffle(*m.geometry, 7);
        ref_ptr<EveryTriangle> every = new EveryTriangle(m.geometry.get());
        const auto& vertices = static_cast<const vrn::Vec3Array&>(*m.geometry->getVertexArray());
        const vrn::BoundingBox& bb = m.geometry->getBoundingBox();
        const Vec3d lo(bb._min), hi(bb._max), size = hi - lo;
        std::uniform_int_distribution<std::size_t> pick(0, vertices.size() - 1);
        std::uniform_real_distribution<double> unit(-0.25, 1.25);
        auto inBox = [&]
        {
            return Vec3d(lo.x() + size.x() * unit(rng), lo.y() + size.y() * unit(rng),
                         lo.z() + size.z() * unit(rng));
        };
        for (int k = 0; k < 300; ++k)
        {
            // Vertex to vertex (along edges, or across the mesh ending on it), through a vertex
            // from anywhere, and chords of the box.
            const Vec3d a(vertices[pick(rng)]), b(vertices[pick(rng)]);
            Vec3d s, e;
            switch (k % 3)
            {
            case 0:
                s = a, e = b;
                break;
            case 1:
                s = inBox(), e = a + (a - s) * 0.5;
                break;
            default:
                s = inBox(), e = inBox();
                break;
            }
            const auto tree = run(m.geometry.get(), s, e);
            const auto all = run(every.get(), s, e);
            ASSERT_EQ(tree.size(), all.size()) << m.name << " " << k;
            for (std::size_t i = 0; i < tree.size(); ++i)
            {
                EXPECT_EQ(tree[i]._ratio, all[i]._ratio) << m.name << " " << k;
                EXPECT_EQ(tree[i]._primitiveIndex, all[i]._primitiveIndex) << m.name << " " << k;
                EXPECT_EQ(tree[i]._localIntersectionPoint, all[i]._localIntersectionPoint)
                    << m.name << " " << k;
                EXPECT_EQ(tree[i]._localIntersectionNormal, all[i]._localIntersectionNormal)
                    << m.name << " " << k;
            }
            total += tree.size();
        }
    }
    EXPECT_GT(total, 300u);
}

TEST(TriangleTree, StructuresOfASubgraphAreBuiltThroughTheExecutor)
{
    // Tiles side by side, one shared by two parents, one switched off, one built already: every
    // geometry ends up with an up-to-date structure, the one built before keeps its own, and the
    // answers are those of structures built by the queries themselves.
    auto height = [](double x, double y) { return std::sin(0.2 * x) + std::cos(0.3 * y); };
    std::vector<ref_ptr<vrn::Geometry>> tiles;
    ref_ptr<vrn::Group> scene = new vrn::Group, fresh = new vrn::Group;
    ref_ptr<vrn::Switch> off = new vrn::Switch, freshOff = new vrn::Switch;
    scene->addChild(off.get());
    fresh->addChild(freshOff.get());
    for (int k = 0; k < 12; ++k)
    {
        tiles.push_back(vrnTest::makeHeightField(8, 8, 1.0, 8.0 * k, 0.0, height));
        shuffle(*tiles.back(), unsigned(k));
        // The same scene again, for the queries to build their own.
        ref_ptr<vrn::Geode> geode = vrnTest::makeGeode(tiles.back().get());
        ref_ptr<vrn::Geode> copy =
            vrnTest::makeGeode(static_cast<vrn::Geometry*>(tiles.back()->clone(vrn::CopyOp::DEEP_COPY_ALL)));
        for (auto [group, sw, g] : {std::make_tuple(scene.get(), off.get(), geode.get()),
                                    std::make_tuple(fresh.get(), freshOff.get(), copy.get())})
        {
            if (k == 3)
                sw->addChild(g, false);
            else
                group->addChild(g);
            if (k == 5) group->addChild(g);
        }
    }

    run(tiles[7].get(), Vec3d(60.5, 4.5, 5.0), Vec3d(60.5, 4.5, -5.0));
    const vrn::Referenced* before = tiles[7]->getIntersectionCache();
    ASSERT_NE(before, nullptr);

    Loomwork::ThreadPool pool(3);
    vrnUtil::buildAccelerationStructures(*scene, pool);
    for (const auto& tile : tiles)
        EXPECT_NE(tile->getIntersectionCache(), nullptr);
    EXPECT_EQ(tiles[7]->getIntersectionCache(), before);

    auto runScene = [](vrn::Node* node, const Vec3d& s, const Vec3d& e)
    {
        ref_ptr<vrnUtil::LineSegmentIntersector> lsi = new vrnUtil::LineSegmentIntersector(s, e);
        vrnUtil::IntersectionVisitor iv(lsi.get());
        node->accept(iv);
        return std::vector<vrnUtil::LineSegmentIntersector::Intersection>(lsi->getIntersections().begin(),
                                                                          lsi->getIntersections().end());
    };
    const auto a = runScene(scene.get(), Vec3d(-1.0, 4.2, 0.3), Vec3d(97.0, 4.4, 0.3));
    const auto b = runScene(fresh.get(), Vec3d(-1.0, 4.2, 0.3), Vec3d(97.0, 4.4, 0.3));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_GE(a.size(), 4u);
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ(a[i]._ratio, b[i]._ratio);
        EXPECT_EQ(a[i]._primitiveIndex, b[i]._primitiveIndex);
    }
}

TEST(TriangleTree, PassesJustOutsideTheRimBelowATransformHitAsOnTheGrid)
{
    // A tile far from its own origin, so that the tolerance that closes cracks between tiles
    // (a few float ulps of its coordinates) is far above the rounding of its size: segments
    // passing that close outside its rim must hit the general mesh as they hit the grid.
    auto height = [](double x, double y) { return 0.3 * std::sin(0.7 * x) + 0.2 * std::cos(0.5 * y); };
    ref_ptr<vrn::Geometry> grid = vrnTest::makeHeightField(16, 16, 1.0, 10000.0, 20000.0, height);
    ref_ptr<vrn::Geometry> mesh = vrnTest::makeHeightField(16, 16, 1.0, 10000.0, 20000.0, height);
    // One degenerate triangle more keeps it from being taken for a grid, and every index the same.
    for (unsigned v : {0u, 0u, 1u})
        static_cast<vrn::DrawElementsUInt*>(mesh->getPrimitiveSet(0))->push_back(v);
    auto place = [](vrn::Geometry* g)
    {
        ref_ptr<vrn::MatrixTransform> t =
            new vrn::MatrixTransform(vrn::Matrixd::translate(-10000.0, -20000.0, 0.0));
        t->addChild(vrnTest::makeGeode(g).get());
        return t;
    };
    ref_ptr<vrn::Node> gridScene = place(grid.get()), meshScene = place(mesh.get());
    auto runScene = [](vrn::Node* node, const Vec3d& s, const Vec3d& e)
    {
        ref_ptr<vrnUtil::LineSegmentIntersector> lsi = new vrnUtil::LineSegmentIntersector(s, e);
        vrnUtil::IntersectionVisitor iv(lsi.get());
        node->accept(iv);
        return std::vector<vrnUtil::LineSegmentIntersector::Intersection>(lsi->getIntersections().begin(),
                                                                          lsi->getIntersections().end());
    };

    std::size_t rimHits = 0;
    for (int k = 0; k < 64; ++k)
    {
        // Down just outside each side of the rim (half a millimetre, within the tolerance), and
        // slanting across it.
        const double along = 0.37 + 15.2 * (k % 16) / 16.0, out = 5e-4;
        const Vec3d foot = k / 16 == 0   ? Vec3d(-out, along, 0.0)
                           : k / 16 == 1 ? Vec3d(16.0 + out, along, 0.0)
                           : k / 16 == 2 ? Vec3d(along, -out, 0.0)
                                         : Vec3d(along, 16.0 + out, 0.0);
        for (const auto& [s, e] : {std::make_pair(foot + Vec3d(0, 0, 2), foot - Vec3d(0, 0, 2)),
                                   std::make_pair(foot + Vec3d(0.3, -0.2, 2), foot - Vec3d(0.3, -0.2, 2))})
        {
            const auto a = runScene(gridScene.get(), s, e);
            const auto b = runScene(meshScene.get(), s, e);
            ASSERT_EQ(a.size(), b.size()) << k;
            for (std::size_t i = 0; i < a.size(); ++i)
            {
                EXPECT_EQ(a[i]._ratio, b[i]._ratio) << k;
                EXPECT_EQ(a[i]._primitiveIndex, b[i]._primitiveIndex) << k;
            }
            rimHits += a.size();
        }
    }
    EXPECT_GE(rimHits, 64u);
}

TEST(TriangleTree, PlaneCutsOfATurnedTreeGiveTheCutsOfEveryTriangle)
{
    // A patch on the ellipsoid is boxed in its own tilted frame; the boxes a plane is tested
    // against are those turned back, and must keep every triangle the plane cuts.
    auto earth = [](double lon, double lat)
    {
        const double r = 6371000.0 + 15.0 * std::sin(lon * 3e4) * std::cos(lat * 2e4);
        return Vec3d(r * std::cos(lat) * std::cos(lon), r * std::cos(lat) * std::sin(lon), r * std::sin(lat));
    };
    ref_ptr<vrn::Geometry> patch = vrnTest::makeGrid(steps(0.12, 4e-6, 40), steps(0.75, 4e-6, 30), earth);
    shuffle(*patch, 11);
    ref_ptr<EveryTriangle> every = new EveryTriangle(patch.get());
    const Vec3d centre = patch->getBoundingBox().center();
    auto cut = [](vrn::Drawable* drawable, const vrn::Plane& plane)
    {
        ref_ptr<vrnUtil::PlaneIntersector> pi = new vrnUtil::PlaneIntersector(plane);
        vrnUtil::IntersectionVisitor iv(pi.get());
        vrnTest::makeGeode(drawable)->accept(iv);
        std::size_t points = 0;
        for (const auto& i : pi->getIntersections())
            points += i._polyline.size();
        return points;
    };
    std::size_t total = 0;
    for (const Vec3d& normal : {Vec3d(1, 0, 0), Vec3d(0, 1, 0), Vec3d(0.3, -0.5, 0.8), centre})
    {
        Vec3d n = normal;
        n.normalize();
        for (double offset : {-200.0, 0.0, 150.0})
        {
            const vrn::Plane plane(n, centre + n * offset);
            const std::size_t tree = cut(patch.get(), plane), all = cut(every.get(), plane);
            EXPECT_EQ(tree, all) << normal.x() << " " << offset;
            total += tree;
        }
    }
    EXPECT_GT(total, 200u);
}
