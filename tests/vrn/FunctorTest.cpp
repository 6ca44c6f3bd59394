/*
 * Tests the two functors that break primitive sets into triangles: TriangleFunctor passes vertex
 * positions to its operator, TriangleIndexFunctor passes indices. Each takes on the members of the
 * operator struct it is given, so a test runs geom->accept(functor) and then reads the collected
 * results from the functor itself. Vertices carry their index as x, which lets one table of
 * expected triangles serve both kinds. Later tests cover facing, separate runs, temporary vertices
 * and indices out of range.
 */
#include <vrn/Geometry.h>
#include <vrn/TriangleFunctor.h>
#include <vrn/TriangleIndexFunctor.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{

using Triangle = std::array<unsigned int, 3>;
using Triangles = std::vector<Triangle>;

// Vertex i sits at x = i, so positions reported by TriangleFunctor map straight back to indices.
vrn::ref_ptr<vrn::Vec3Array> numberedVertices(unsigned int n)
{
    vrn::ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    // The alternating y keeps neighbouring vertices off a common line, so the triangles have an
    // area.
    for (unsigned int i = 0; i < n; ++i)
        v->push_back(vrn::Vec3f(float(i), float(i % 2), 0.0f));
    return v;
}

struct CollectPositions
{
    Triangles triangles;
    // One flag per triangle, in step with triangles. True means the references passed in may not
    // outlive the call, so an operator must copy the vertices, not keep their addresses.
    std::vector<bool> temporary;
    void operator()(const vrn::Vec3f& a, const vrn::Vec3f& b, const vrn::Vec3f& c, bool treatAsTemporary)
    {
        // The casts are exact because the x values are small whole numbers.
        triangles.push_back({unsigned(a.x()), unsigned(b.x()), unsigned(c.x())});
        temporary.push_back(treatAsTemporary);
    }
};

struct CollectIndices
{
    Triangles triangles;
    void operator()(unsigned int a, unsigned int b, unsigned int c) { triangles.push_back({a, b, c}); }
};

struct ModeCase
{
    const char* name;
    GLenum mode;
    // Number of vertices drawn, sometimes more than the mode can use, to check that leftovers are
    // ignored.
    unsigned int count;
    Triangles expected;
};

// Winding follows GL's rules for each mode: odd strip triangles swap their first two vertices so
// every triangle faces the same way; quads and quad strips split along a diagonal that keeps the
// quad's own orientation.
const std::vector<ModeCase>& modeCases()
{
    // Seven vertices make two triangles and nine make two quads, the last vertex being dropped
    // each time. The second strip triangle covers 1, 2, 3 and is reported as 2, 1, 3. A quad
    // strip's first quad runs 0, 1, 3, 2 around its edge and splits along 1-2. The short cases lie
    // one below the smallest usable count and yield nothing.
    static const std::vector<ModeCase> cases = {
        {"points", GL_POINTS, 6, {}},
        {"lines", GL_LINES, 6, {}},
        {"lineStrip", GL_LINE_STRIP, 6, {}},
        {"lineLoop", GL_LINE_LOOP, 6, {}},
        {"triangles", GL_TRIANGLES, 7, {{0, 1, 2}, {3, 4, 5}}},
        {"triangleStrip", GL_TRIANGLE_STRIP, 5, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
        {"triangleFan", GL_TRIANGLE_FAN, 5, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
        {"polygon", GL_POLYGON, 4, {{0, 1, 2}, {0, 2, 3}}},
        {"quads", GL_QUADS, 9, {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}}},
        {"quadStrip", GL_QUAD_STRIP, 6, {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}}},
        {"shortStrip", GL_TRIANGLE_STRIP, 2, {}},
        {"shortFan", GL_TRIANGLE_FAN, 2, {}},
        {"shortQuadStrip", GL_QUAD_STRIP, 3, {}},
    };
    return cases;
}

vrn::ref_ptr<vrn::Geometry> geometryWith(vrn::PrimitiveSet* set, unsigned int numVertices)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    // The array's only other reference ends with this statement, so from here on the geometry
    // keeps it alive.
    geom->setVertexArray(numberedVertices(numVertices).get());
    geom->addPrimitiveSet(set);
    return geom;
}

TEST(TriangleFunctorTest, SplitsEveryModeWithWindingKept)
{
    for (const ModeCase& c : modeCases())
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::Geometry> geom = geometryWith(new vrn::DrawArrays(c.mode, 0, c.count), c.count);
        vrn::TriangleFunctor<CollectPositions> tf;
        geom->accept(tf);
        EXPECT_EQ(tf.triangles, c.expected);
        // Point and line modes yield no triangles, so the loop has nothing to check for them.
        for (bool temporary : tf.temporary)
            EXPECT_FALSE(temporary); // references into the array
    }
}

TEST(TriangleFunctorTest, IndexFunctorYieldsTheSameTrianglesForEveryPrimitiveSetKind)
{
    // Elements are listed backwards so an index functor that confused positions with indices fails.
    for (const ModeCase& c : modeCases())
    {
        SCOPED_TRACE(c.name);
        std::vector<unsigned int> reversed;
        // Position i holds index count - 1 - i, so the expected triangles go through the same
        // mapping: with five vertices, {2, 1, 3} becomes {2, 3, 1}. The order within a triangle
        // stays, since winding depends on positions in the list.
        for (unsigned int i = 0; i < c.count; ++i)
            reversed.push_back(c.count - 1 - i);
        Triangles expectedReversed;
        for (const Triangle& t : c.expected)
            expectedReversed.push_back({c.count - 1 - t[0], c.count - 1 - t[1], c.count - 1 - t[2]});

        struct SetCase
        {
            const char* name;
            vrn::ref_ptr<vrn::PrimitiveSet> set;
            Triangles expected;
        };
        // Built anew for each mode. The counts stay below ten, so the indices fit even the
        // byte-sized kind.
        std::vector<SetCase> sets = {
            {"DrawArrays", new vrn::DrawArrays(c.mode, 0, c.count), c.expected},
            {"DrawElementsUByte", new vrn::DrawElementsUByte(c.mode, reversed.begin(), reversed.end()),
             expectedReversed},
            {"DrawElementsUShort", new vrn::DrawElementsUShort(c.mode, reversed.begin(), reversed.end()),
             expectedReversed},
            {"DrawElementsUInt", new vrn::DrawElementsUInt(c.mode, reversed.begin(), reversed.end()),
             expectedReversed},
        };
        for (SetCase& s : sets)
        {
            SCOPED_TRACE(s.name);
            vrn::ref_ptr<vrn::Geometry> geom = geometryWith(s.set.get(), c.count);
            vrn::TriangleFunctor<CollectPositions> tf;
            vrn::TriangleIndexFunctor<CollectIndices> tif;
            geom->accept(tf);
            geom->accept(tif);
            EXPECT_EQ(tif.triangles, s.expected);
            // The first list was read from x coordinates and the second from indices, so equality
            // shows that both functors follow the elements to the same vertices.
            EXPECT_EQ(tf.triangles, tif.triangles);
        }
    }
}

TEST(TriangleFunctorTest, StripsOfAGridAllFaceTheSameWay)
{
    // A 2×3 grid walked as a triangle strip and as a quad strip: every triangle must face +z.
    vrn::ref_ptr<vrn::Vec3Array> grid = new vrn::Vec3Array;
    // Column c puts its lower vertex at index 2c and its upper one at 2c + 1.
    for (int column = 0; column < 3; ++column)
    {
        grid->push_back(vrn::Vec3f(float(column), 0.0f, 0.0f));
        grid->push_back(vrn::Vec3f(float(column), 1.0f, 0.0f));
    }
    // The strip's first triangle (0,0)-(0,1)-(1,0) is clockwise seen from +z, so flip it to start
    // counter-clockwise: walk the upper row first.
    vrn::ref_ptr<vrn::UShortArray> order = new vrn::UShortArray;
    vrn::ref_ptr<vrn::DrawElementsUShort> strip = new vrn::DrawElementsUShort(GL_TRIANGLE_STRIP);
    vrn::ref_ptr<vrn::DrawElementsUShort> quadStrip = new vrn::DrawElementsUShort(GL_QUAD_STRIP);
    for (GLushort column = 0; column < 3; ++column)
    {
        for (vrn::DrawElementsUShort* set : {strip.get(), quadStrip.get()})
        {
            // Gives the order 1, 0, 3, 2, 5, 4. The first triangle is (0,1), (0,0), (1,1), and the
            // cross product of its edges has z = +1, so it faces +z.
            set->push_back(GLushort(column * 2 + 1));
            set->push_back(GLushort(column * 2));
        }
    }
    struct Normals
    {
        std::vector<float> z;
        void operator()(const vrn::Vec3f& a, const vrn::Vec3f& b, const vrn::Vec3f& c, bool)
        {
            // The z part of the normal is positive exactly when a, b, c run counter-clockwise seen
            // from +z.
            z.push_back(((b - a) ^ (c - a)).z());
        }
    };
    for (vrn::DrawElementsUShort* set : {strip.get(), quadStrip.get()})
    {
        vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
        geom->setVertexArray(grid.get());
        geom->addPrimitiveSet(set);
        vrn::TriangleFunctor<Normals> tf;
        geom->accept(tf);
        // Six vertices make four strip triangles, or two quads of two triangles each. Checking the
        // count first keeps an empty result from passing the loop below.
        ASSERT_EQ(tf.z.size(), 4u) << set->getMode();
        for (float z : tf.z)
            EXPECT_GT(z, 0.0f) << set->getMode();
    }
}

TEST(TriangleFunctorTest, DrawArrayLengthsSplitsEachRunOnItsOwn)
{
    // The second argument is the first vertex, so the runs cover vertices 1 to 4 and 5 to 7, using
    // the last of the eight.
    vrn::ref_ptr<vrn::DrawArrayLengths> lengths = new vrn::DrawArrayLengths(GL_TRIANGLE_STRIP, 1);
    lengths->push_back(4);
    lengths->push_back(3);
    vrn::ref_ptr<vrn::Geometry> geom = geometryWith(lengths.get(), 8);
    vrn::TriangleIndexFunctor<CollectIndices> tif;
    geom->accept(tif);
    // The swap of odd triangles starts over with each run: {5, 6, 7} is the third triangle overall
    // but the first of its strip, and no triangle joins vertex 4 to 5.
    EXPECT_EQ(tif.triangles, (Triangles{{1, 2, 3}, {3, 2, 4}, {5, 6, 7}}));
}

TEST(TriangleFunctorTest, ConvertedAndImmediateVerticesAreMarkedTemporary)
{
    vrn::ref_ptr<vrn::Vec3dArray> vertices = new vrn::Vec3dArray;
    // All four lie on one line, so the triangles have no area. They are still expected: the
    // functor does not filter out flat ones.
    for (int i = 0; i < 4; ++i)
        vertices->push_back(vrn::Vec3d(i, 0, 0));
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(vertices.get());
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));

    vrn::TriangleFunctor<CollectPositions> tf;
    geom->accept(tf);
    EXPECT_EQ(tf.triangles, (Triangles{{0, 1, 2}, {0, 2, 3}}));
    // Double positions must be converted to the Vec3f the operator takes, so it sees converted
    // copies and not the array's own elements.
    for (bool temporary : tf.temporary)
        EXPECT_TRUE(temporary);

    // Feeds vertices one by one without a geometry or array. The triangles are read after end(),
    // which closes the primitive.
    vrn::TriangleFunctor<CollectPositions> immediate;
    immediate.begin(GL_TRIANGLE_FAN);
    for (int i = 0; i < 4; ++i)
        immediate.vertex(float(i), 0.0f, 0.0f);
    immediate.end();
    EXPECT_EQ(immediate.triangles, (Triangles{{0, 1, 2}, {0, 2, 3}}));
    for (bool temporary : immediate.temporary)
        EXPECT_TRUE(temporary);
}

TEST(TriangleFunctorTest, IndicesPastTheVertexArrayNeverReachTheOperator)
{
    // Through a geometry: the bad set is skipped with a warning and the good one still arrives.
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(numberedVertices(4).get());
    // Two of the three indices are good, but the single bad one must rule out the whole set.
    const GLuint bad[] = {0, 1, 99};
    geom->addPrimitiveSet(new vrn::DrawElementsUInt(GL_TRIANGLES, 3, bad));
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 2, 6)); // reads vertices 2..7
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 1, 3));
    {
        vrn::TriangleIndexFunctor<CollectIndices> tif;
        vrnTest::NotifyCapture capture(vrn::WARN);
        geom->accept(tif);
        // Set 1 does start inside the array, yet contributes nothing: a geometry checks sets as a
        // whole, and just the third one passes.
        EXPECT_EQ(tif.triangles, (Triangles{{1, 2, 3}}));
        EXPECT_TRUE(capture.contains("primitive set 0 reads past the vertex array")) << capture.text();
        EXPECT_TRUE(capture.contains("primitive set 1 reads past the vertex array")) << capture.text();
    }

    // Called directly: the functors drop just the triangles that reach too far.
    const GLushort strip[] = {0, 1, 2, 7, 3};
    vrn::ref_ptr<vrn::Vec3Array> vertices = numberedVertices(4);
    vrn::TriangleFunctor<CollectPositions> tf;
    // The element count passed here is the limit the indices are checked against, so it must match
    // the data.
    tf.setVertexArray(vertices->getNumElements(), vertices->data());
    // The strip makes {0, 1, 2}, {2, 1, 7} and {2, 7, 3}. With four vertices, the last two go
    // because both use 7, although 3 itself is valid.
    tf.drawElements(GL_TRIANGLE_STRIP, 5, strip);
    // Reads vertices 2 to 4, and 4 is one past the end, so the only triangle is dropped.
    tf.drawArrays(GL_TRIANGLES, 2, 3);
    EXPECT_EQ(tf.triangles, (Triangles{{0, 1, 2}}));

    vrn::TriangleIndexFunctor<CollectIndices> tif;
    tif.drawArrays(GL_TRIANGLES, 0, 3); // no vertex array given: nothing is known to be safe
    tif.setVertexArray(vertices->getNumElements(), vertices->data());
    tif.drawElements(GL_TRIANGLE_STRIP, 5, strip);
    // A single triangle also proves that the earlier draw without an array left nothing behind.
    EXPECT_EQ(tif.triangles, (Triangles{{0, 1, 2}}));
}

TEST(TriangleFunctorTest, GeometryWithoutVerticesGivesNothing)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
    vrn::TriangleFunctor<CollectPositions> tf;
    vrn::TriangleIndexFunctor<CollectIndices> tif;
    geom->accept(tf);
    geom->accept(tif);
    EXPECT_TRUE(tf.triangles.empty());
    EXPECT_TRUE(tif.triangles.empty());

    // An array with no elements must act like no array at all: the set still asks for vertices 0
    // to 2.
    geom->setVertexArray(new vrn::Vec3Array);
    geom->accept(tf);
    EXPECT_TRUE(tf.triangles.empty());
}

} // namespace
