#include <vrnSim/SphereSegment.h>

// The trimming and joining steps are checked on their own as well: through the public queries a
// wrong join and a wrong trim can cancel out.
#include "Implementation/SphereSegmentIntersector.h"

#include "NotifyCapture.h"

#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

using vrnSim::SphereSegment;
using Points = std::vector<vrn::Vec3f>;

const float PI = 3.14159265f;

// An indexed triangle grid of n × n cells spanning origin + [0, size] along u and v. The origin is
// offset by the callers so that no vertex lies exactly on a bounding surface.
vrn::ref_ptr<vrn::Geometry> makeGrid(const vrn::Vec3f& origin, const vrn::Vec3f& u, const vrn::Vec3f& v,
                                     float size, int n)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    const float step = size / n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            vertices->push_back(origin + u * (i * step) + v * (j * step));
    vrn::ref_ptr<vrn::DrawElementsUInt> indices = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const GLuint a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            indices->insert(indices->end(), {a, b, d, a, d, c});
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(indices.get());
    return geometry;
}

// A horizontal grid over [-extent, extent]² at height z.
vrn::ref_ptr<vrn::Geometry> horizontalGrid(float z, float extent = 3.0f, float step = 0.1f)
{
    const int n = static_cast<int>(std::lround(2.0f * extent / step));
    return makeGrid(vrn::Vec3f(-extent - 0.0137f, -extent - 0.0071f, z), vrn::Vec3f(1, 0, 0),
                    vrn::Vec3f(0, 1, 0), 2.0f * extent, n);
}

// The six faces of the cube [-half, half]³ as quads.
vrn::ref_ptr<vrn::Geometry> boxAround(float half)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    for (int axis = 0; axis < 3; ++axis)
        for (float side : {-half, half})
        {
            const int a = (axis + 1) % 3, b = (axis + 2) % 3;
            for (const auto& corner :
                 {std::make_pair(-1, -1), std::make_pair(1, -1), std::make_pair(1, 1), std::make_pair(-1, 1)})
            {
                vrn::Vec3f p;
                p[axis] = side;
                p[a] = corner.first * half;
                p[b] = corner.second * half;
                vertices->push_back(p);
            }
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices->size())));
    return geometry;
}

float lengthOf(const vrn::Vec3Array& line)
{
    float length = 0.0f;
    for (std::size_t i = 1; i < line.size(); ++i)
        length += (line[i] - line[i - 1]).length();
    return length;
}

bool isClosed(const vrn::Vec3Array& line)
{
    return line.size() > 2 && line.front() == line.back();
}

// Whether p lies in the segment's volume, up to tolerance.
::testing::AssertionResult inVolume(const SphereSegment& segment, const vrn::Vec3f& p)
{
    const float tolerance = 1e-3f;
    float azMin, azMax, elevMin, elevMax;
    segment.getArea(azMin, azMax, elevMin, elevMax);
    const vrn::Vec3f d = p - segment.getCentre();
    if (d.length() > segment.getRadius() + tolerance)
        return ::testing::AssertionFailure() << "beyond the radius";
    const float elev = std::atan2(d.z(), std::sqrt(d.x() * d.x() + d.y() * d.y()));
    if (elev < elevMin - tolerance || elev > elevMax + tolerance)
        return ::testing::AssertionFailure() << "elevation " << elev << " outside the range";
    if (azMax - azMin < 2.0f * PI)
    {
        float offset = std::fmod(std::atan2(d.x(), d.y()) - azMin, 2.0f * PI);
        if (offset < 0.0f) offset += 2.0f * PI;
        if (offset > 2.0f * PI - tolerance) offset -= 2.0f * PI;
        if (offset > azMax - azMin + tolerance)
            return ::testing::AssertionFailure() << "azimuth offset " << offset << " outside the range";
    }
    return ::testing::AssertionSuccess();
}

struct PlaneCase
{
    const char* name;
    vrn::Vec3f centre;
    float radius, azMin, azMax, elevMin, elevMax;
    vrn::ref_ptr<vrn::Geometry> (*mesh)();
    unsigned int lines;
    float length; // total length of the region's outline
};

// The outline of a plane's cut through the volume comes back as closed lines that stay inside the
// volume and run along each bound the region touches: the lengths are those of the exact outlines.
TEST(SphereSegmentIntersection, PlaneThroughSegmentGivesClosedOutlineOfTheCut)
{
    const float r = std::sqrt(4.0f - 0.25f); // the sphere of radius 2 at height 0.5
    const PlaneCase cases[] = {
        // range below a half turn: both azimuth half-planes bound the cut
        {"quarter annulus", vrn::Vec3f(), 2.0f, 0.0f, PI / 2, -PI / 4, PI / 4,
         [] { return horizontalGrid(0.5f); }, 1, (r + 0.5f) * PI / 2 + 2 * (r - 0.5f)},
        // wider than a half turn: the volume is the union of the two half-spaces
        {"three quarter annulus", vrn::Vec3f(), 2.0f, -2.0f, 2.0f, -PI / 4, PI / 4,
         [] { return horizontalGrid(0.5f); }, 1, (r + 0.5f) * 4 + 2 * (r - 0.5f)},
        // a full turn: no azimuth bound; the upper cone meets the plane only outside the sphere
        {"full turn", vrn::Vec3f(), 2.0f, 0.0f, 2 * PI, -PI / 3, -PI / 12,
         [] { return horizontalGrid(-1.0f, 5.0f); }, 2, 2 * PI * (std::sqrt(3.0f) + 1 / std::sqrt(3.0f))},
        // a vertical plane bounded above and below by the elevation cones, left and right by the
        // sphere; the outline is two arcs of radius √3 and two branches of z = ±√((1 + y²) / 3),
        // meeting at y = ±√2, z = ±1 (length summed numerically)
        {"vertical plane between the cones", vrn::Vec3f(), 2.0f, 0.0f, PI, -PI / 6, PI / 6,
         []
         {
             return makeGrid(vrn::Vec3f(1.0f, -3.0137f, -3.0071f), vrn::Vec3f(0, 1, 0), vrn::Vec3f(0, 0, 1),
                             6.0f, 60);
         },
         1, 10.2158500f},
        // a range across the azimuth seam behind the centre, where atan2 jumps from -π to π
        {"across the seam", vrn::Vec3f(), 2.0f, -3.5f, -2.5f, -PI / 4, PI / 4,
         [] { return horizontalGrid(0.5f); }, 1, (r + 0.5f) * 1.0f + 2 * (r - 0.5f)},
        {"across the seam, angles past a full turn", vrn::Vec3f(), 2.0f, 9.0f, 10.0f, -PI / 4, PI / 4,
         [] { return horizontalGrid(0.5f); }, 1, (r + 0.5f) * 1.0f + 2 * (r - 0.5f)},
        // the centre moved: lines come back in the segment's own coordinates
        {"moved centre", vrn::Vec3f(10, -5, 1), 2.0f, 0.0f, PI / 2, -PI / 4, PI / 4,
         [] {
             return makeGrid(vrn::Vec3f(6.9863f, -8.0071f, 1.5f), vrn::Vec3f(1, 0, 0), vrn::Vec3f(0, 1, 0),
                             6.0f, 60);
         },
         1, (r + 0.5f) * PI / 2 + 2 * (r - 0.5f)},
    };
    for (const PlaneCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<SphereSegment> segment =
            new SphereSegment(c.centre, c.radius, c.azMin, c.azMax, c.elevMin, c.elevMax, 10);
        vrn::ref_ptr<vrn::Geometry> mesh = c.mesh();
        const SphereSegment::LineList lines =
            segment->computeIntersection(vrn::Matrixd::identity(), mesh.get());
        ASSERT_EQ(lines.size(), c.lines);
        float total = 0.0f;
        for (const auto& line : lines)
        {
            EXPECT_TRUE(isClosed(*line));
            for (const vrn::Vec3f& p : *line)
                ASSERT_TRUE(inVolume(*segment, p)) << p.x() << " " << p.y() << " " << p.z();
            total += lengthOf(*line);
        }
        EXPECT_NEAR(total, c.length, c.length * 0.01f);
    }
}

// Meshes that miss the volume give no line: inside it, around it, within its box but beyond the
// sphere, or crossed by the sphere and a cone only where the other bound excludes the crossing.
TEST(SphereSegmentIntersection, MeshInsideOrOutsideTheVolumeGivesNothing)
{
    vrn::ref_ptr<SphereSegment> segment =
        new SphereSegment(vrn::Vec3f(), 2.0f, 0.0f, PI / 2, -PI / 4, PI / 4, 10);
    const struct
    {
        const char* name;
        vrn::ref_ptr<vrn::Geometry> mesh;
    } cases[] = {
        {"small patch inside the volume",
         makeGrid(vrn::Vec3f(0.8f, 0.8f, 0.1f), vrn::Vec3f(1, 0, 0), vrn::Vec3f(0, 1, 0), 0.2f, 4)},
        {"patch in the box corner beyond the sphere",
         makeGrid(vrn::Vec3f(1.8f, 1.8f, 0.5f), vrn::Vec3f(1, 0, 0), vrn::Vec3f(0, 1, 0), 0.19f, 4)},
        {"floor where the sphere and the lower cone pass apart", horizontalGrid(-1.6f)},
        {"box around the whole segment", boxAround(5.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(segment->computeIntersection(vrn::Matrixd::identity(), c.mesh.get()).empty());
    }
}

// Triangles given with their own copies of shared vertices, each twice in another vertex order,
// weld into the same mesh as the indexed grid; vertices that are not numbers neither upset the
// sort that welds them nor add lines.
TEST(SphereSegmentIntersection, SeparateRepeatedAndBrokenTrianglesWeldIntoOneMesh)
{
    vrn::ref_ptr<SphereSegment> segment =
        new SphereSegment(vrn::Vec3f(), 2.0f, 0.0f, PI / 2, -PI / 4, PI / 4, 10);
    vrn::ref_ptr<vrn::Geometry> indexed = horizontalGrid(0.5f);
    const SphereSegment::LineList expected =
        segment->computeIntersection(vrn::Matrixd::identity(), indexed.get());
    ASSERT_EQ(expected.size(), 1u);

    const auto& grid = static_cast<const vrn::Vec3Array&>(*indexed->getVertexArray());
    const auto& indices = static_cast<const vrn::DrawElementsUInt&>(*indexed->getPrimitiveSet(0));
    vrn::ref_ptr<vrn::Vec3Array> soup = new vrn::Vec3Array;
    for (std::size_t t = 0; t < indices.size(); t += 3)
    {
        for (int k : {0, 1, 2, 1, 2, 0})
            soup->push_back(grid[indices[t + k]]);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int t = 0; t < 40; ++t)
    {
        soup->push_back(vrn::Vec3f(nan, 0.5f, 0.5f));
        soup->push_back(vrn::Vec3f(0.5f + t, nan, 0.5f));
        soup->push_back(vrn::Vec3f(nan, nan, nan));
    }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(soup.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(soup->size())));

    const SphereSegment::LineList lines =
        segment->computeIntersection(vrn::Matrixd::identity(), geometry.get());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(isClosed(*lines[0]));
    EXPECT_EQ(lines[0]->size(), expected[0]->size());
    EXPECT_NEAR(lengthOf(*lines[0]), lengthOf(*expected[0]), 1e-4f);
}

// A subgraph is searched under its transforms: the moved grid and its untransformed sibling both
// give lines in the segment's coordinates, and the subgraph form wraps each drawable's lines.
TEST(SphereSegmentIntersection, SubgraphIsSearchedUnderItsTransforms)
{
    vrn::ref_ptr<SphereSegment> segment =
        new SphereSegment(vrn::Vec3f(), 2.0f, 0.0f, PI / 2, -PI / 4, PI / 4, 10);

    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<vrn::MatrixTransform> raise =
        new vrn::MatrixTransform(vrn::Matrixd::translate(0.0, 0.0, 0.5));
    vrn::ref_ptr<vrn::Geode> moved = new vrn::Geode;
    moved->addDrawable(horizontalGrid(0.0f).get());
    raise->addChild(moved.get());
    root->addChild(raise.get());
    vrn::ref_ptr<vrn::Geode> sibling = new vrn::Geode;
    sibling->addDrawable(horizontalGrid(-0.5f).get());
    root->addChild(sibling.get());
    vrn::ref_ptr<vrn::Geode> far = new vrn::Geode;
    far->addDrawable(horizontalGrid(30.0f).get());
    root->addChild(far.get());

    const SphereSegment::LineList lines = segment->computeIntersection(vrn::Matrixd::identity(), root.get());
    ASSERT_EQ(lines.size(), 2u);
    const float heights[] = {0.5f, -0.5f};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isClosed(*lines[i]));
        for (const vrn::Vec3f& p : *lines[i])
            ASSERT_NEAR(p.z(), heights[i], 1e-5f);
    }

    vrn::ref_ptr<vrn::Node> node = segment->computeIntersectionSubgraph(vrn::Matrixd::identity(), root.get());
    vrn::Group* group = dynamic_cast<vrn::Group*>(node.get());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->getNumChildren(), 2u);
    for (unsigned int i = 0; i < 2; ++i)
    {
        vrn::Geode* geode = dynamic_cast<vrn::Geode*>(group->getChild(i));
        ASSERT_NE(geode, nullptr);
        ASSERT_NE(geode->getStateSet(), nullptr);
        EXPECT_EQ(geode->getStateSet()->getMode(GL_LIGHTING), vrn::StateAttribute::OFF);
        ASSERT_EQ(geode->getNumDrawables(), 1u);
        vrn::Geometry* geometry = dynamic_cast<vrn::Geometry*>(geode->getDrawable(0));
        ASSERT_NE(geometry, nullptr);
        const auto* strip = dynamic_cast<const vrn::DrawArrays*>(geometry->getPrimitiveSet(0));
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->getMode(), static_cast<GLenum>(GL_LINE_STRIP));
        EXPECT_EQ(strip->getFirst(), 0);
        EXPECT_EQ(static_cast<unsigned int>(strip->getCount()), geometry->getVertexArray()->getNumElements());
        EXPECT_NEAR(static_cast<const vrn::Vec3Array*>(geometry->getVertexArray())->front().z(), heights[i],
                    1e-5f);
    }
}

TEST(SphereSegmentIntersection, NothingNearTheSegmentGivesNoHits)
{
    vrn::ref_ptr<SphereSegment> segment =
        new SphereSegment(vrn::Vec3f(), 2.0f, 0.0f, PI / 2, -PI / 4, PI / 4, 10);
    vrn::ref_ptr<vrn::Geode> far = new vrn::Geode;
    far->addDrawable(horizontalGrid(30.0f).get());

    vrnTest::NotifyCapture capture(vrn::INFO);
    EXPECT_TRUE(segment->computeIntersection(vrn::Matrixd::identity(), far.get()).empty());
    EXPECT_TRUE(capture.contains("No hits found."));
    EXPECT_EQ(segment->computeIntersectionSubgraph(vrn::Matrixd::identity(), far.get()), nullptr);
    EXPECT_EQ(
        segment->computeIntersectionSubgraph(vrn::Matrixd::identity(), static_cast<vrn::Node*>(nullptr)),
        nullptr);

    // The segment's own drawables are no geometry: an empty geode, still unlit.
    vrn::ref_ptr<vrn::Node> node =
        segment->computeIntersectionSubgraph(vrn::Matrixd::identity(), segment->getDrawable(0));
    vrn::Geode* geode = dynamic_cast<vrn::Geode*>(node.get());
    ASSERT_NE(geode, nullptr);
    EXPECT_EQ(geode->getNumDrawables(), 0u);
    ASSERT_NE(geode->getStateSet(), nullptr);
    EXPECT_EQ(geode->getStateSet()->getMode(GL_LIGHTING), vrn::StateAttribute::OFF);
}

// ---------------------------------------------------------------------------------------------
// Trimming and joining on their own

using namespace SphereSegmentIntersector;

vrn::ref_ptr<Line> line(const Points& points)
{
    return new Line(points.begin(), points.end());
}

TEST(SphereSegmentTrimming, KeepsWholeLinesAndCutsPiecesAtTheBoundary)
{
    TriangleIntersectOperator tio;
    tio._centre = vrn::Vec3f(1, 1, 1);
    tio._radius = 2.0;
    const SphereBoundary sphere(&tio);

    const vrn::Vec3f c = tio._centre;
    vrn::ref_ptr<Line> inside = line({c, c + vrn::Vec3f(1, 0, 0)});
    vrn::ref_ptr<Line> leavesAndReturns = line(
        {c + vrn::Vec3f(1, 0, 0), c + vrn::Vec3f(3, 0, 0), c + vrn::Vec3f(3, 3, 0), c + vrn::Vec3f(0, 1, 0)});
    LineList lines = {line({}), inside, leavesAndReturns, line({c + vrn::Vec3f(5, 0, 0)})};
    trimLines(lines, sphere);

    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].get(), inside.get());
    const Points first(lines[1]->begin(), lines[1]->end());
    const Points second(lines[2]->begin(), lines[2]->end());
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], c + vrn::Vec3f(1, 0, 0));
    EXPECT_NEAR((first[1] - c).x(), 2.0f, 1e-5f);
    EXPECT_NEAR((first[1] - c).length(), 2.0f, 1e-5f);
    EXPECT_NEAR((second[0] - c).length(), 2.0f, 1e-5f);
    EXPECT_EQ(second[1], c + vrn::Vec3f(0, 1, 0));
}

struct MergePass
{
    float distance;
    bool doFuse, allowJoinToSelf;
};

TEST(SphereSegmentJoining, JoinsNearestEndsFirstAndClosesTheLast)
{
    const vrn::Vec3f x(1, 0, 0);
    const struct
    {
        const char* name;
        std::vector<Points> lines;
        std::vector<MergePass> passes;
        std::vector<Points> expected;
    } cases[] = {
        {"fusing welds the nearest ends into their midpoint",
         {{x * 0, x}, {x * 1.5f, x * 3}},
         {{1.0f, true, true}},
         {{x * 0, x * 1.25f, x * 3}}},
        {"joining keeps both ends and the segment between them",
         {{x * 0, x}, {x * 1.5f, x * 3}},
         {{1e8f, false, false}},
         {{x * 0, x, x * 1.5f, x * 3}}},
        {"chained pieces are closed by the last pass",
         {{{0, 0, 0}, {1, 0, 0}}, {{1.1f, 0, 0}, {1.1f, 1, 0}}, {{1, 1.3f, 0}, {0, 0.3f, 0}}},
         {{1e8f, false, false}, {1e8f, false, true}},
         {{{1, 1.3f, 0}, {0, 0.3f, 0}, {0, 0, 0}, {1, 0, 0}, {1.1f, 0, 0}, {1.1f, 1, 0}, {1, 1.3f, 0}}}},
        {"a line fuses to itself when its own ends are nearest",
         {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0.2f, 0, 0}}, {{10, 0, 0}, {20, 0, 0}}},
         {{1.0f, true, true}},
         {{{0.1f, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0.1f, 0, 0}}, {{10, 0, 0}, {20, 0, 0}}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TriangleIntersectOperator tio;
        for (const Points& points : c.lines)
            tio._generatedLines.push_back(line(points));
        for (const MergePass& pass : c.passes)
            tio.mergeLineEnds(pass.distance, pass.doFuse, pass.allowJoinToSelf);
        ASSERT_EQ(tio._generatedLines.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            const Points got(tio._generatedLines[i]->begin(), tio._generatedLines[i]->end());
            ASSERT_EQ(got.size(), c.expected[i].size()) << "line " << i;
            for (std::size_t k = 0; k < got.size(); ++k)
                EXPECT_NEAR((got[k] - c.expected[i][k]).length(), 0.0f, 1e-6f)
                    << "line " << i << " point " << k;
        }
    }
}

TEST(SphereSegmentJoining, EndsFartherThanTheFuseDistanceChangeNothing)
{
    TriangleIntersectOperator tio;
    const LineList original = {line({{0, 0, 0}, {1.5f, 0, 0}}), line({{5, 0, 0}}),
                               line({{3.2f, 0, 0}, {4.8f, 0, 0}})};
    tio._generatedLines = original;

    vrnTest::NotifyCapture capture(vrn::INFO);
    tio.mergeLineEnds(1.0f, true, true);
    EXPECT_TRUE(capture.contains("Completed work, shortest distance left is "));
    ASSERT_EQ(tio._generatedLines.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i)
    {
        EXPECT_EQ(tio._generatedLines[i].get(), original[i].get());
        EXPECT_EQ(tio._generatedLines[i]->size(), i == 1 ? 1u : 2u);
    }
}

} // namespace
