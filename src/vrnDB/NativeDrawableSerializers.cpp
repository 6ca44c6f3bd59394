// Field lists of drawables, arrays and primitive sets. The order of each list is the file layout:
// see docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/Array.h>
#include <vrn/Drawable.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>

namespace vrnDB
{
namespace NativeFormat
{
namespace
{

// ---- arrays: the element count, then the components little-endian

template <class A, std::size_t COMPONENTS, class C> bool writeElements(OutputStream& os, const A& array)
{
    // The elements are written and read as one flat run of components, so an element must be
    // exactly its components without padding: three floats must take 3 * 4 = 12 bytes. A
    // COMPONENTS or C that gives another size stops the build here.
    static_assert(sizeof(typename A::ElementDataType) == COMPONENTS * sizeof(C), "element layout");
    // The count is in elements, not components; readElements() multiplies it by COMPONENTS again.
    os.writeUInt32(array.getNumElements());
    // The component size is passed separately because the byte order applies to each component and
    // not to the element as a whole. Ten elements of three floats give the count 10, then 30
    // components of 4 bytes, which is 120 bytes of data.
    os.writeComponents(array.getDataPointer(), array.size() * COMPONENTS, sizeof(C));
    return os.ok();
}

// Mirrors writeElements(). If the count cannot be read, it returns false and leaves the array as
// it was.
template <class A, std::size_t COMPONENTS, class C> bool readElements(InputStream& is, A& array)
{
    // The size passed with the count is what one element occupies in the file.
    std::uint32_t count = is.readCount(sizeof(typename A::ElementDataType), "array elements");
    if (!is.ok()) return false;
    // Has to come before the read, which fills the memory behind data() directly.
    array.resize(count);
    // An empty array is valid: it succeeds here without a read, since it has no element for data()
    // to point at.
    return count == 0 || is.readComponents(array.data(), count * COMPONENTS, sizeof(C));
}

// Each combination of array class, component count and component type gets its own function with
// its own static list. Count and components form a single composite field because the second
// cannot be read without the first.
template <class A, std::size_t COMPONENTS, class C> const FieldList<A>& arrayFields()
{
    static const FieldList<A> fields(
        objectFields(), {
                            composite<A>(writeElements<A, COMPONENTS, C>, readElements<A, COMPONENTS, C>),
                        });
    return fields;
}

// Turns the three template arguments into the matching list function, which addSerializer() takes
// as a template argument, so each registration names the layout only once.
template <class A, std::size_t COMPONENTS, class C>
void addArraySerializer(Registry& registry, const char* name)
{
    addSerializer<A, arrayFields<A, COMPONENTS, C>>(registry, name);
}

// ---- primitive sets

const FieldList<vrn::PrimitiveSet>& primitiveSetFields()
{
    using P = vrn::PrimitiveSet;
    // The lists of the draw classes start from this one, so the mode is stored ahead of their
    // ranges, lengths or indices. A mode missing from these ten would not pass the check.
    static const FieldList<P> fields(
        objectFields(),
        {
            enumeration<P>(&P::getMode, &P::setMode,
                           {P::POINTS, P::LINES, P::LINE_STRIP, P::LINE_LOOP, P::TRIANGLES, P::TRIANGLE_STRIP,
                            P::TRIANGLE_FAN, P::QUADS, P::QUAD_STRIP, P::POLYGON},
                           "primitive mode"),
        });
    return fields;
}

// A run of consecutive vertices needs no index data: first 4 and count 3 stand for vertices 4, 5
// and 6.
const FieldList<vrn::DrawArrays>& drawArraysFields()
{
    using D = vrn::DrawArrays;
    static const FieldList<D> fields(primitiveSetFields(), {
                                                               value<D>(&D::getFirst, &D::setFirst),
                                                               value<D>(&D::getCount, &D::setCount),
                                                           });
    return fields;
}

// Lengths of 3, 4 and 5 are written as the count 3 and then three 4-byte values, 16 bytes in all.
bool writeLengths(OutputStream& os, const vrn::DrawArrayLengths& prim)
{
    os.writeUInt32(static_cast<std::uint32_t>(prim.size()));
    os.writeComponents(prim.data(), prim.size(), sizeof(GLsizei));
    return os.ok();
}

// A failed count leaves the lengths untouched. A count of zero is valid and empties the list
// without reading any data.
bool readLengths(InputStream& is, vrn::DrawArrayLengths& prim)
{
    std::uint32_t count = is.readCount(sizeof(GLsizei), "primitive lengths");
    if (!is.ok()) return false;
    prim.resize(count);
    return count == 0 || is.readComponents(prim.data(), count, sizeof(GLsizei));
}

// The first vertex is a single value, while the lengths vary in number and so need a composite
// that stores its own count.
const FieldList<vrn::DrawArrayLengths>& drawArrayLengthsFields()
{
    using D = vrn::DrawArrayLengths;
    static const FieldList<D> fields(primitiveSetFields(), {
                                                               value<D>(&D::getFirst, &D::setFirst),
                                                               composite<D>(writeLengths, readLengths),
                                                           });
    return fields;
}

// One template serves the three index widths. The width comes from value_type and is not written,
// so the data can only be read back into the same class. Six 2-byte indices take 4 bytes for the
// count and 12 for the data.
template <class D> bool writeIndices(OutputStream& os, const D& prim)
{
    os.writeUInt32(static_cast<std::uint32_t>(prim.size()));
    os.writeComponents(prim.data(), prim.size(), sizeof(typename D::value_type));
    return os.ok();
}

// Takes the index width from D, just as writeIndices() does. The set is resized before the read so
// that data() has room for all the indices, and a zero count skips the read.
template <class D> bool readIndices(InputStream& is, D& prim)
{
    std::uint32_t count = is.readCount(sizeof(typename D::value_type), "element indices");
    if (!is.ok()) return false;
    prim.resize(count);
    return count == 0 || is.readComponents(prim.data(), count, sizeof(typename D::value_type));
}

// Each index class gets its own static list: the mode from the parent, then the indices.
template <class D> const FieldList<D>& drawElementsFields()
{
    static const FieldList<D> fields(primitiveSetFields(), {composite<D>(writeIndices<D>, readIndices<D>)});
    return fields;
}

// ---- Drawable, Geometry

// An invalid box stands for no initial bound, so the corners read back together.
bool writeInitialBox(OutputStream& os, const vrn::Drawable& drawable)
{
    // The corners are written as they stand even if the box is invalid, so the block is two
    // vectors long in either case and needs no flag in front.
    os.writeVec3f(drawable.getInitialBound()._min);
    os.writeVec3f(drawable.getInitialBound()._max);
    return os.ok();
}

// Both corners are read before the box is judged, which puts the stream past them whether or not
// they are used.
bool readInitialBox(InputStream& is, vrn::Drawable& drawable)
{
    vrn::BoundingBox box;
    box._min = is.readVec3f();
    box._max = is.readVec3f();
    // An invalid box is not an error: the drawable keeps the initial bound it had and reading goes
    // on.
    if (is.ok() && box.valid()) drawable.setInitialBound(box);
    return is.ok();
}

// The bound is a composite because its corners only make sense together, and the StateSet is an
// object of its own, so it goes through object(). Geometry's list starts with these fields.
const FieldList<vrn::Drawable>& drawableFields()
{
    using D = vrn::Drawable;
    static const FieldList<D> fields(
        objectFields(),
        {
            value<D>(&D::getSupportsDisplayList, &D::setSupportsDisplayList),
            value<D>(&D::getUseDisplayList, &D::setUseDisplayList),
            value<D>(&D::getUseVertexBufferObjects, &D::setUseVertexBufferObjects),
            composite<D>(writeInitialBox, readInitialBox),
            object<D>([](const D& d) { return d.getStateSet(); },
                      [](D& d, vrn::StateSet* s) { d.setStateSet(s); }, "a StateSet"),
        });
    return fields;
}

// Indices past the vertex array are kept (the file may be fixed later, or the vertices set by the
// application) but reported, since drawing or intersecting them would read past the array.
void flagIndicesOutOfRange(InputStream& is, const vrn::Geometry& geometry)
{
    // Without a vertex array the primitive sets are checked against zero vertices, which also
    // avoids following a null pointer.
    unsigned int numVertices = geometry.getVertexArray() ? geometry.getVertexArray()->getNumElements() : 0;
    for (unsigned int i = 0; i < geometry.getNumPrimitiveSets(); ++i)
    {
        const vrn::PrimitiveSet* prim = geometry.getPrimitiveSet(i);
        if (prim && !prim->indicesInRange(numVertices))
            is.warn("geometry '" + geometry.getName() + "': primitive set " + std::to_string(i) + " (" +
                    prim->className() + ") indexes past its " + std::to_string(numVertices) + " vertices");
    }
}

using G = vrn::Geometry;

// An attribute array and its binding: the binding first, then the array.
template <const vrn::Array* (G::*GET)() const, G::AttributeBinding (G::*GET_BINDING)() const,
          void (G::*SET)(vrn::Array*), void (G::*SET_BINDING)(G::AttributeBinding)>
std::vector<Field<G>> boundArray()
{
    // The template parameters spell out the full member pointer types, which also settles the
    // const getter if a name is overloaded; a plain &G::getNormalArray could then be ambiguous.
    return {
        enumeration<G>(GET_BINDING, SET_BINDING,
                       {G::BIND_OFF, G::BIND_OVERALL, G::BIND_PER_PRIMITIVE_SET, G::BIND_PER_PRIMITIVE,
                        G::BIND_PER_VERTEX},
                       "attribute binding"),
        object<G>(GET, SET, "an array"),
    };
}

// After the drawable's fields come the vertex array, the arrays with bindings, the texture
// coordinates and the primitive sets, and last a check of the result. The vertex array is stored
// without a binding.
const FieldList<G>& geometryFields()
{
    static const FieldList<G> fields = []
    {
        std::vector<Field<G>> own = {
            object<G>([](const G& g) { return g.getVertexArray(); },
                      [](G& g, vrn::Array* a) { g.setVertexArray(a); }, "an array"),
        };
        // Each call yields a binding and an array, so the four attributes add eight fields. All
        // four functions of a call must belong to the same attribute: the types are alike, so the
        // compiler would accept a normal array with a colour binding.
        for (std::vector<Field<G>> attribute : {
                 boundArray<&G::getNormalArray, &G::getNormalBinding, &G::setNormalArray,
                            &G::setNormalBinding>(),
                 boundArray<&G::getColorArray, &G::getColorBinding, &G::setColorArray, &G::setColorBinding>(),
                 boundArray<&G::getSecondaryColorArray, &G::getSecondaryColorBinding,
                            &G::setSecondaryColorArray, &G::setSecondaryColorBinding>(),
                 boundArray<&G::getFogCoordArray, &G::getFogCoordBinding, &G::setFogCoordArray,
                            &G::setFogCoordBinding>(),
             })
            own.insert(own.end(), attribute.begin(), attribute.end());
        // The setter passes the unit on because an array belongs to a numbered texture unit;
        // appending instead could move it to another one.
        own.push_back(objectList<G, vrn::Array>(
            &G::getNumTexCoordArrays, [](const G& g, unsigned int unit) { return g.getTexCoordArray(unit); },
            [](G& g, unsigned int unit, vrn::Array* a) { g.setTexCoordArray(unit, a); },
            "texture coordinate units", "an array"));
        // Sets are appended with addPrimitiveSet(), so the index is ignored and the file order
        // becomes the drawing list's order.
        own.push_back(objectList<G, vrn::PrimitiveSet>(
            &G::getNumPrimitiveSets, [](const G& g, unsigned int i) { return g.getPrimitiveSet(i); },
            [](G& g, unsigned int, vrn::PrimitiveSet* p) { g.addPrimitiveSet(p); }, "primitive sets",
            "a primitive set"));
        // Must stay last, as it looks at the vertex array and the primitive sets that the fields
        // before it have put in place.
        own.push_back(check<G>(flagIndicesOutOfRange));
        return FieldList<G>(drawableFields(), own);
    }();
    return fields;
}

} // namespace

// The component count and type given here decide how each array is laid out in the file. The size
// check in writeElements() sees only their product: four GLbyte, four GLubyte and two GLshort all
// make 4 bytes, so these lines have to name the right type themselves.
void registerDrawableSerializers(Registry& registry)
{
    addArraySerializer<vrn::ByteArray, 1, GLbyte>(registry, "vrn::ByteArray");
    addArraySerializer<vrn::ShortArray, 1, GLshort>(registry, "vrn::ShortArray");
    addArraySerializer<vrn::IntArray, 1, GLint>(registry, "vrn::IntArray");
    addArraySerializer<vrn::UByteArray, 1, GLubyte>(registry, "vrn::UByteArray");
    addArraySerializer<vrn::UShortArray, 1, GLushort>(registry, "vrn::UShortArray");
    addArraySerializer<vrn::UIntArray, 1, GLuint>(registry, "vrn::UIntArray");
    addArraySerializer<vrn::FloatArray, 1, GLfloat>(registry, "vrn::FloatArray");
    addArraySerializer<vrn::DoubleArray, 1, GLdouble>(registry, "vrn::DoubleArray");
    addArraySerializer<vrn::Vec2Array, 2, float>(registry, "vrn::Vec2Array");
    addArraySerializer<vrn::Vec3Array, 3, float>(registry, "vrn::Vec3Array");
    addArraySerializer<vrn::Vec4Array, 4, float>(registry, "vrn::Vec4Array");
    addArraySerializer<vrn::Vec2bArray, 2, GLbyte>(registry, "vrn::Vec2bArray");
    addArraySerializer<vrn::Vec3bArray, 3, GLbyte>(registry, "vrn::Vec3bArray");
    addArraySerializer<vrn::Vec4bArray, 4, GLbyte>(registry, "vrn::Vec4bArray");
    addArraySerializer<vrn::Vec2sArray, 2, GLshort>(registry, "vrn::Vec2sArray");
    addArraySerializer<vrn::Vec3sArray, 3, GLshort>(registry, "vrn::Vec3sArray");
    addArraySerializer<vrn::Vec4sArray, 4, GLshort>(registry, "vrn::Vec4sArray");
    addArraySerializer<vrn::Vec2dArray, 2, double>(registry, "vrn::Vec2dArray");
    addArraySerializer<vrn::Vec3dArray, 3, double>(registry, "vrn::Vec3dArray");
    addArraySerializer<vrn::Vec4dArray, 4, double>(registry, "vrn::Vec4dArray");
    addArraySerializer<vrn::Vec4ubArray, 4, GLubyte>(registry, "vrn::Vec4ubArray");

    // Parent of the lists of the draw classes registered after it.
    addBaseSerializer<vrn::PrimitiveSet, primitiveSetFields>(registry, "vrn::PrimitiveSet");
    addSerializer<vrn::DrawArrays, drawArraysFields>(registry, "vrn::DrawArrays");
    addSerializer<vrn::DrawArrayLengths, drawArrayLengthsFields>(registry, "vrn::DrawArrayLengths");
    // The three index classes share one template but are registered under separate names, because
    // the class is what fixes the index width.
    addSerializer<vrn::DrawElementsUByte, drawElementsFields<vrn::DrawElementsUByte>>(
        registry, "vrn::DrawElementsUByte");
    addSerializer<vrn::DrawElementsUShort, drawElementsFields<vrn::DrawElementsUShort>>(
        registry, "vrn::DrawElementsUShort");
    addSerializer<vrn::DrawElementsUInt, drawElementsFields<vrn::DrawElementsUInt>>(registry,
                                                                                    "vrn::DrawElementsUInt");

    // Like PrimitiveSet, Drawable goes through addBaseSerializer(), and Geometry extends its list.
    addBaseSerializer<vrn::Drawable, drawableFields>(registry, "vrn::Drawable");
    addSerializer<vrn::Geometry, geometryFields>(registry, "vrn::Geometry");
}

} // namespace NativeFormat
} // namespace vrnDB
