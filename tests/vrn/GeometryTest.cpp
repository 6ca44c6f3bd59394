/*
 * Checks arrays, primitive sets and geometries as plain data, without issuing any GL call. Arrays
 * and primitive sets are tested first through tables of type codes, sizes, counts and index
 * ranges. The geometry tests build on them: what a copy shares, when the cached bound is
 * recomputed, how the primitive set list is edited, and how many elements a binding needs. The
 * last test passes functors through a geometry to read its arrays and to edit them.
 */
#include <vrn/Geometry.h>
#include <vrn/Node.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The fourth vertex sits at z = 2 while the others are at 0, so the bounding box has depth and a
// mistake in z shows up. For x 0..1 the box is (0, 0, 0) to (1, 1, 2).
vrn::ref_ptr<vrn::Vec3Array> quadVertices(float x0, float x1)
{
    vrn::ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    v->push_back(vrn::Vec3f(x0, 0, 0));
    v->push_back(vrn::Vec3f(x1, 0, 0));
    v->push_back(vrn::Vec3f(x1, 1, 0));
    v->push_back(vrn::Vec3f(x0, 1, 2));
    return v;
}

TEST(ArrayTest, TypeCodesComponentsAndNames)
{
    // The numeric codes are compared by code outside this library, so they must not drift.
    struct Case
    {
        vrn::ref_ptr<vrn::Array> array;
        int type;
        GLint size;
        GLenum dataType;
        unsigned int elementSize;
        const char* name;
    };
    // The element size is the component count times the size of the component type: Vec3sArray has
    // 3 shorts of 2 bytes, which gives 6, and Vec4dArray has 4 doubles of 8 bytes, which gives 32.
    const Case cases[] = {
        {new vrn::ByteArray, 1, 1, GL_BYTE, 1, "ByteArray"},
        {new vrn::ShortArray, 2, 1, GL_SHORT, 2, "ShortArray"},
        {new vrn::IntArray, 3, 1, GL_INT, 4, "IntArray"},
        {new vrn::UByteArray, 4, 1, GL_UNSIGNED_BYTE, 1, "UByteArray"},
        {new vrn::UShortArray, 5, 1, GL_UNSIGNED_SHORT, 2, "UShortArray"},
        {new vrn::UIntArray, 6, 1, GL_UNSIGNED_INT, 4, "UIntArray"},
        {new vrn::FloatArray, 7, 1, GL_FLOAT, 4, "FloatArray"},
        {new vrn::DoubleArray, 8, 1, GL_DOUBLE, 8, "DoubleArray"},
        {new vrn::Vec2Array, 9, 2, GL_FLOAT, 8, "Vec2Array"},
        {new vrn::Vec3Array, 10, 3, GL_FLOAT, 12, "Vec3Array"},
        {new vrn::Vec4Array, 11, 4, GL_FLOAT, 16, "Vec4Array"},
        {new vrn::Vec2sArray, 12, 2, GL_SHORT, 4, "Vec2sArray"},
        {new vrn::Vec3sArray, 13, 3, GL_SHORT, 6, "Vec3sArray"},
        {new vrn::Vec4sArray, 14, 4, GL_SHORT, 8, "Vec4sArray"},
        {new vrn::Vec2bArray, 15, 2, GL_BYTE, 2, "Vec2bArray"},
        {new vrn::Vec3bArray, 16, 3, GL_BYTE, 3, "Vec3bArray"},
        {new vrn::Vec4bArray, 17, 4, GL_BYTE, 4, "Vec4bArray"},
        {new vrn::Vec2dArray, 18, 2, GL_DOUBLE, 16, "Vec2dArray"},
        {new vrn::Vec3dArray, 19, 3, GL_DOUBLE, 24, "Vec3dArray"},
        {new vrn::Vec4dArray, 20, 4, GL_DOUBLE, 32, "Vec4dArray"},
        {new vrn::Vec4ubArray, 21, 4, GL_UNSIGNED_BYTE, 4, "Vec4ubArray"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(int(c.array->getType()), c.type);
        EXPECT_EQ(c.array->getDataSize(), c.size);
        EXPECT_EQ(c.array->getDataType(), c.dataType);
        EXPECT_EQ(c.array->getElementSize(), c.elementSize);
        EXPECT_STREQ(c.array->className(), c.name);
        EXPECT_STREQ(c.array->libraryName(), "vrn");
        // The arrays in the table are empty, and an empty array reports a null pointer rather than
        // some address that must not be read.
        EXPECT_EQ(c.array->getDataPointer(), nullptr);
        // The clone is a new object of the same kind, and the reference frees it at the end of the
        // iteration.
        vrn::ref_ptr<vrn::Object> clone = c.array->cloneType();
        EXPECT_TRUE(c.array->isSameKindAs(clone.get()));
    }
    vrn::ref_ptr<vrn::Vec3Array> v = quadVertices(0, 1);
    // Four vertices of 12 bytes each.
    EXPECT_EQ(v->getTotalDataSize(), 48u);
    EXPECT_EQ(v->getDataPointer(), v->data());
    vrn::ref_ptr<vrn::Vec4Array> other = new vrn::Vec4Array;
    EXPECT_FALSE(v->isSameKindAs(other.get()));
}

// Counts indices and whole primitives for each kind of set, then checks the range test on both
// sides of its limit: the smallest array that fits must be accepted, and one element fewer must be
// refused.
TEST(PrimitiveSetTest, PrimitiveCountsAndRanges)
{
    struct Case
    {
        const char* name;
        vrn::ref_ptr<vrn::PrimitiveSet> set;
        unsigned int numIndices;
        unsigned int numPrimitives;
        // One more than the highest index the set reads, or 0 when it reads nothing.
        unsigned int smallestArrayItFits;
    };
    // The highest index is 5, so six vertices are enough. As GL_LINES the seven entries make three
    // pairs, and the last entry is left over.
    const GLubyte elements[] = {3, 0, 5, 1, 2, 4, 0};
    // Starts at vertex 2 and reads 8 + 5 = 13 vertices, so it ends at 15. Each length is divided
    // by four on its own: 8 gives two quads, and 5 gives one with a vertex to spare.
    vrn::ref_ptr<vrn::DrawArrayLengths> quadLengths = new vrn::DrawArrayLengths(GL_QUADS, 2);
    quadLengths->push_back(8);
    quadLengths->push_back(5);
    // Each positive length is one strip and counts as one primitive. The negative entry does not
    // move the position either: 4 + 3 = 7 vertices are read, starting from 0.
    vrn::ref_ptr<vrn::DrawArrayLengths> strips = new vrn::DrawArrayLengths(GL_TRIANGLE_STRIP, 0);
    strips->push_back(4);
    strips->push_back(-2); // never drawn, never counted
    strips->push_back(3);
    // The triangles case starts at 1 and reads 7 vertices, so its last index is 7 and it needs 8;
    // 7 / 3 leaves two whole triangles. The elementLoop case is given a count without data, and
    // its seven entries all read as index 0, so an array of one vertex fits.
    const Case cases[] = {
        {"triangles", new vrn::DrawArrays(GL_TRIANGLES, 1, 7), 7, 2, 8},
        {"quads", new vrn::DrawArrays(GL_QUADS, 0, 8), 8, 2, 8},
        {"strip", new vrn::DrawArrays(GL_TRIANGLE_STRIP, 0, 5), 5, 1, 5},
        {"points", new vrn::DrawArrays(GL_POINTS, 0, 3), 3, 3, 3},
        {"empty", new vrn::DrawArrays(GL_TRIANGLES, 0, 0), 0, 0, 0},
        {"quadLengths", quadLengths, 13, 3, 15},
        {"stripLengths", strips, 7, 2, 7},
        {"elements", new vrn::DrawElementsUByte(GL_LINES, 7, elements), 7, 3, 6},
        {"elementLoop", new vrn::DrawElementsUInt(GL_LINE_LOOP, 7), 7, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set->getNumIndices(), c.numIndices);
        EXPECT_EQ(c.set->getNumPrimitives(), c.numPrimitives);
        EXPECT_TRUE(c.set->indicesInRange(c.smallestArrayItFits));
        // The value is unsigned, so taking 1 from 0 would wrap to the largest number and the check
        // would mean nothing.
        if (c.smallestArrayItFits > 0)
        {
            EXPECT_FALSE(c.set->indicesInRange(c.smallestArrayItFits - 1));
        }
    }
    // A start below zero is out of range however large the array is, even though its last vertex,
    // 1, would fit.
    vrn::ref_ptr<vrn::DrawArrays> negative = new vrn::DrawArrays(GL_TRIANGLES, -1, 3);
    EXPECT_FALSE(negative->indicesInRange(100));
}

TEST(PrimitiveSetTest, DrawElementsAccessAndCopies)
{
    // Begins without indices, so the two added below are the only ones counted.
    vrn::ref_ptr<vrn::DrawElementsUShort> elements = new vrn::DrawElementsUShort(GL_TRIANGLES);
    elements->addElement(4);
    elements->addElement(70000); // wider than the index type: stored truncated, as GL would read it
    elements->setElement(5, 1);  // past the end: ignored
    ASSERT_EQ(elements->getNumIndices(), 2u);
    // 70000 - 65536 = 4464 is what remains in 16 bits.
    EXPECT_EQ(elements->getElement(1), 70000u & 0xffffu);
    // An indexed set answers with itself, which lets a caller holding the base type reach the
    // element functions.
    EXPECT_EQ(elements->getDrawElements(), elements.get());
    EXPECT_EQ(elements->getDataType(), GLenum(GL_UNSIGNED_SHORT));

    vrn::ref_ptr<vrn::DrawElementsUShort> copy =
        static_cast<vrn::DrawElementsUShort*>(elements->clone(vrn::CopyOp::SHALLOW_COPY));
    // The indices are stored in the set itself, so even a shallow copy has its own and the change
    // does not reach the original.
    copy->setElement(0, 9);
    EXPECT_EQ(elements->getElement(0), 4u);
    EXPECT_EQ(copy->getMode(), GLenum(GL_TRIANGLES));
    EXPECT_STREQ(copy->className(), "DrawElementsUShort");
}

// Clones one geometry under each copy policy and compares pointers: the same pointer means shared,
// a different one means copied. Arrays and primitive sets follow separate flags, so each is
// checked with the other left shared.
TEST(GeometryTest, CopyPoliciesShareOrCopyArraysAndPrimitives)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(quadVertices(0, 1).get());
    geom->setColorArray(new vrn::Vec4Array(1), vrn::Geometry::BIND_OVERALL);
    geom->setTexCoordArray(1, new vrn::Vec2Array(4));
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));

    struct Case
    {
        const char* name;
        vrn::CopyOp::CopyFlags flags;
        bool arraysShared;
        bool primitivesShared;
    };
    const Case cases[] = {
        {"shallow", vrn::CopyOp::SHALLOW_COPY, true, true},
        {"arrays", vrn::CopyOp::DEEP_COPY_ARRAYS, false, true},
        {"primitives", vrn::CopyOp::DEEP_COPY_PRIMITIVES, true, false},
        {"all", vrn::CopyOp::DEEP_COPY_ALL, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // clone returns a more general pointer type, hence the cast. The reference takes over the
        // new object and releases it after each case.
        vrn::ref_ptr<vrn::Geometry> copy = static_cast<vrn::Geometry*>(geom->clone(vrn::CopyOp(c.flags)));
        ASSERT_TRUE(copy.valid());
        EXPECT_EQ(copy->getVertexArray() == geom->getVertexArray(), c.arraysShared);
        EXPECT_EQ(copy->getColorArray() == geom->getColorArray(), c.arraysShared);
        EXPECT_EQ(copy->getTexCoordArray(1) == geom->getTexCoordArray(1), c.arraysShared);
        // Only texture unit 1 was filled; the copy keeps unit 0 empty instead of closing the gap.
        EXPECT_EQ(copy->getTexCoordArray(0), nullptr);
        EXPECT_EQ(copy->getPrimitiveSet(0) == geom->getPrimitiveSet(0), c.primitivesShared);
        EXPECT_EQ(copy->getColorBinding(), vrn::Geometry::BIND_OVERALL);
        EXPECT_EQ(copy->getBound(), geom->getBound());

        // A deep copy is a separate array: editing it leaves the original alone.
        auto* vertices = static_cast<vrn::Vec3Array*>(copy->getVertexArray());
        // Taken by value because the write below goes through to the original when the array is
        // shared. The last line of the loop puts it back, so the next case again starts from
        // unchanged vertices.
        const vrn::Vec3f before = (*static_cast<vrn::Vec3Array*>(geom->getVertexArray()))[0];
        (*vertices)[0] = vrn::Vec3f(5, 5, 5);
        // The original still has its old vertex exactly when the arrays are not shared.
        EXPECT_EQ((*static_cast<vrn::Vec3Array*>(geom->getVertexArray()))[0] == before, !c.arraysShared);
        (*vertices)[0] = before;
    }
}

// Counts how often its bound is computed, to see a drawable's dirtyBound() reach its parent.
class CountingNode : public vrn::Node
{
public:
    // Mutable because computeBound() is const and still has to count.
    mutable int computed = 0;
    vrn::BoundingSphere computeBound() const override
    {
        ++computed;
        return vrn::BoundingSphere();
    }
};

// Takes one geometry through the events that must refresh its cached bound. The steps build on
// each other, so the vertices and the initial bound left by one are the starting point of the
// next.
TEST(GeometryTest, BoundFollowsArraysAndDirtyBound)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    // Without vertices there is no extent, so the bound is invalid rather than a box at the
    // origin.
    EXPECT_FALSE(geom->getBound().valid());

    geom->setVertexArray(quadVertices(0, 1).get());
    EXPECT_EQ(geom->getBound(), vrn::BoundingBox(0, 0, 0, 1, 1, 2));

    // A new array replaces the bound.
    geom->setVertexArray(quadVertices(-3, 1).get());
    EXPECT_EQ(geom->getBoundingBox().xMin(), -3.0f);

    // In place: the array's dirty() is enough; so is the drawable's dirtyBound().
    auto* vertices = static_cast<vrn::Vec3Array*>(geom->getVertexArray());
    vertices->push_back(vrn::Vec3f(0, 0, 9));
    vertices->dirty();
    EXPECT_EQ(geom->getBound().zMax(), 9.0f);
    (*vertices)[4] = vrn::Vec3f(0, -4, 0);
    // Element 4 is the vertex added above, now moved from z = 9 to y = -4. The largest z has to
    // fall back to 2, which shows that the bound is computed afresh and not merely grown.
    geom->dirtyBound();
    EXPECT_EQ(geom->getBound().yMin(), -4.0f);
    EXPECT_EQ(geom->getBound().zMax(), 2.0f);

    // The initial bound is always included.
    geom->setInitialBound(vrn::BoundingBox(0, 0, 0, 0, 0, 20));
    EXPECT_EQ(geom->getBound().zMax(), 20.0f);

    // Double-precision and homogeneous vertices bound what they draw.
    vrn::ref_ptr<vrn::Vec4Array> homogeneous = new vrn::Vec4Array;
    // Divided by its w of 2, this vertex is drawn at (1, 2, 3). Together with (-1, 0, 0) it gives
    // the box expected below; without the division the box would reach (2, 4, 6).
    homogeneous->push_back(vrn::Vec4f(2, 4, 6, 2));
    homogeneous->push_back(vrn::Vec4f(-1, 0, 0, 1));
    vrn::ref_ptr<vrn::Geometry> other = new vrn::Geometry;
    other->setVertexArray(homogeneous.get());
    EXPECT_EQ(other->getBound(), vrn::BoundingBox(-1, 0, 0, 1, 2, 3));

    vrn::ref_ptr<CountingNode> parent = new CountingNode;
    geom->addParent(parent.get());
    // Fills the parent's cache first. The second getBound() computes again only if the geometry's
    // dirtyBound() has reached the parent, which makes two computations; otherwise the count would
    // stay at 1.
    parent->getBound();
    geom->dirtyBound();
    parent->getBound();
    EXPECT_EQ(parent->computed, 2);
    // The link was made from the geometry's side, so it is removed there too, while the parent
    // still exists.
    geom->removeParent(parent.get());
    EXPECT_EQ(geom->getNumParents(), 0u);
    EXPECT_EQ(geom->getParent(0), nullptr);
}

TEST(GeometryTest, PrimitiveSetListEditing)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    vrn::ref_ptr<vrn::PrimitiveSet> a = new vrn::DrawArrays(GL_POINTS, 0, 1);
    vrn::ref_ptr<vrn::PrimitiveSet> b = new vrn::DrawArrays(GL_POINTS, 1, 1);
    vrn::ref_ptr<vrn::PrimitiveSet> c = new vrn::DrawArrays(GL_POINTS, 2, 1);
    EXPECT_FALSE(geom->addPrimitiveSet(nullptr));
    EXPECT_TRUE(geom->addPrimitiveSet(a.get()));
    EXPECT_TRUE(geom->addPrimitiveSet(c.get()));
    // Turns a, c into a, b, c, so c moves from index 1 to index 2.
    EXPECT_TRUE(geom->insertPrimitiveSet(1, b.get()));
    EXPECT_FALSE(geom->insertPrimitiveSet(5, b.get()));
    EXPECT_EQ(geom->getPrimitiveSetIndex(c.get()), 2u);
    // A set that is not in the list gives the list's length, here 3, which is never a valid index.
    EXPECT_EQ(geom->getPrimitiveSetIndex(nullptr), 3u);
    EXPECT_EQ(geom->getPrimitiveSet(3), nullptr);

    // Ten are asked for, but only b and c follow index 1. Both go and the call still succeeds.
    EXPECT_TRUE(geom->removePrimitiveSet(1, 10)); // clipped at the end
    EXPECT_EQ(geom->getNumPrimitiveSets(), 1u);
    {
        vrnTest::NotifyCapture capture(vrn::WARN);
        // A start past the end is different from a count that is too large: nothing is removed,
        // and the call warns and returns false.
        EXPECT_FALSE(geom->removePrimitiveSet(4));
        EXPECT_TRUE(capture.contains("Warning: vrn::Geometry::removePrimitiveSet()")) << capture.text();
    }
    EXPECT_EQ(geom->getPrimitiveSet(0), a.get());
}

TEST(GeometryTest, BindingsAreVerifiedAgainstTheirCounts)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    vrn::ref_ptr<vrn::Vec3Array> vertices = quadVertices(0, 1);
    vertices->insert(vertices->end(), vertices->begin(), vertices->end());
    geom->setVertexArray(vertices.get());
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 8));
    // Eight vertices make two quads. The per-primitive and per-vertex rows below take their limits
    // of 2 and 8 from these numbers.
    EXPECT_EQ(geom->getNumPrimitives(), 2u);

    struct Case
    {
        vrn::Geometry::AttributeBinding binding;
        unsigned int tooFew;
        unsigned int enough;
    };
    // Each row gives the largest count that must fail and the smallest that must pass. The per-set
    // row needs one colour because there is one primitive set.
    const Case cases[] = {
        {vrn::Geometry::BIND_OVERALL, 0, 1},
        {vrn::Geometry::BIND_PER_PRIMITIVE_SET, 0, 1},
        {vrn::Geometry::BIND_PER_PRIMITIVE, 1, 2},
        {vrn::Geometry::BIND_PER_VERTEX, 7, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.binding));
        geom->setColorArray(new vrn::Vec4Array(c.tooFew), c.binding);
        EXPECT_FALSE(geom->verifyBindings());
        geom->setColorArray(new vrn::Vec4Array(c.enough), c.binding);
        EXPECT_TRUE(geom->verifyBindings());
    }
    // The loop ended with a valid colour array, so the failure comes from the texture coordinates
    // alone: they go with the vertices, and three are too few for eight.
    geom->setTexCoordArray(0, new vrn::Vec2Array(3));
    EXPECT_FALSE(geom->verifyBindings());
}

TEST(GeometryTest, AttributeFunctorsSeeEachArrayByType)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(quadVertices(0, 1).get());
    geom->setColorArray(new vrn::Vec4ubArray(1), vrn::Geometry::BIND_OVERALL);
    geom->setTexCoordArray(2, new vrn::Vec2Array(4));

    // Writes down which overload was called, for which attribute and with how many elements. The
    // data pointer is left unnamed because the values are not needed.
    struct Seen : vrn::Drawable::ConstAttributeFunctor
    {
        std::string log;
        void apply(vrn::Drawable::AttributeType t, unsigned int n, const vrn::Vec3f*) override
        {
            log += "v3:" + std::to_string(t) + ":" + std::to_string(n) + " ";
        }
        void apply(vrn::Drawable::AttributeType t, unsigned int n, const vrn::Vec4ub*) override
        {
            log += "ub:" + std::to_string(t) + ":" + std::to_string(n) + " ";
        }
        void apply(vrn::Drawable::AttributeType t, unsigned int n, const vrn::Vec2f*) override
        {
            log += "v2:" + std::to_string(t) + ":" + std::to_string(n) + " ";
        }
    } seen;
    ASSERT_TRUE(geom->supports(seen));
    geom->accept(seen);
    // Read as overload, attribute, count: four vertices as attribute 0, one byte colour as 3, and
    // four coordinates of texture unit 2 as 10. Normals and units 0 and 1 have no array and are
    // not visited.
    EXPECT_EQ(seen.log, "v3:0:4 ub:3:1 v2:10:4 ");

    // An editing functor moves vertices; the bound follows without further calls.
    struct Lift : vrn::Drawable::AttributeFunctor
    {
        void apply(vrn::Drawable::AttributeType t, unsigned int n, vrn::Vec3f* v) override
        {
            // Other attributes can be Vec3f arrays as well and would arrive in this same overload,
            // so the type has to be checked before anything is moved.
            if (t == vrn::Drawable::VERTICES)
                for (unsigned int i = 0; i < n; ++i)
                    v[i].z() += 10.0f;
        }
    } lift;
    // Reading the bound here caches it, so the 12 below, 2 + 10, can appear only if accepting the
    // functor marked it out of date.
    EXPECT_EQ(geom->getBound().zMax(), 2.0f);
    geom->accept(lift);
    EXPECT_EQ(geom->getBound().zMax(), 12.0f);
}

} // namespace
