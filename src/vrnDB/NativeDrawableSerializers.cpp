// Serializers of drawables, arrays and primitive sets. Field order is the file layout: see
// docs/native-format.md.

#include "NativeFormat.h"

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

template <class A, std::size_t COMPONENTS, class C> bool writeArray(OutputStream& os, const A& array)
{
    static_assert(sizeof(typename A::ElementDataType) == COMPONENTS * sizeof(C), "element layout");
    writeObjectFields(os, array);
    os.writeUInt32(array.getNumElements());
    os.writeComponents(array.getDataPointer(), array.size() * COMPONENTS, sizeof(C));
    return os.ok();
}

template <class A, std::size_t COMPONENTS, class C> bool readArray(InputStream& is, A& array)
{
    if (!readObjectFields(is, array)) return false;
    std::uint32_t count = is.readCount(sizeof(typename A::ElementDataType), "array elements");
    if (!is.ok()) return false;
    array.resize(count);
    return count == 0 || is.readComponents(array.data(), count * COMPONENTS, sizeof(C));
}

template <class A, std::size_t COMPONENTS, class C>
void addArraySerializer(Registry& registry, const char* name)
{
    addSerializer<A, writeArray<A, COMPONENTS, C>, readArray<A, COMPONENTS, C>>(registry, name);
}

// ---- primitive sets

const std::initializer_list<std::uint32_t> PRIMITIVE_MODES = {
    vrn::PrimitiveSet::POINTS,       vrn::PrimitiveSet::LINES,     vrn::PrimitiveSet::LINE_STRIP,
    vrn::PrimitiveSet::LINE_LOOP,    vrn::PrimitiveSet::TRIANGLES, vrn::PrimitiveSet::TRIANGLE_STRIP,
    vrn::PrimitiveSet::TRIANGLE_FAN, vrn::PrimitiveSet::QUADS,     vrn::PrimitiveSet::QUAD_STRIP,
    vrn::PrimitiveSet::POLYGON};

bool writePrimitiveSetFields(OutputStream& os, const vrn::PrimitiveSet& prim)
{
    writeObjectFields(os, prim);
    os.writeUInt32(prim.getMode());
    return os.ok();
}

bool readPrimitiveSetFields(InputStream& is, vrn::PrimitiveSet& prim)
{
    if (!readObjectFields(is, prim)) return false;
    std::uint32_t mode = 0;
    if (!is.readEnum(mode, PRIMITIVE_MODES, "primitive mode")) return false;
    prim.setMode(mode);
    return true;
}

bool writeDrawArrays(OutputStream& os, const vrn::DrawArrays& prim)
{
    writePrimitiveSetFields(os, prim);
    os.writeInt32(prim.getFirst());
    os.writeInt32(prim.getCount());
    return os.ok();
}

bool readDrawArrays(InputStream& is, vrn::DrawArrays& prim)
{
    if (!readPrimitiveSetFields(is, prim)) return false;
    prim.setFirst(is.readInt32());
    prim.setCount(is.readInt32());
    return is.ok();
}

bool writeDrawArrayLengths(OutputStream& os, const vrn::DrawArrayLengths& prim)
{
    writePrimitiveSetFields(os, prim);
    os.writeInt32(prim.getFirst());
    os.writeUInt32(static_cast<std::uint32_t>(prim.size()));
    os.writeComponents(prim.data(), prim.size(), sizeof(GLsizei));
    return os.ok();
}

bool readDrawArrayLengths(InputStream& is, vrn::DrawArrayLengths& prim)
{
    if (!readPrimitiveSetFields(is, prim)) return false;
    prim.setFirst(is.readInt32());
    std::uint32_t count = is.readCount(sizeof(GLsizei), "primitive lengths");
    if (!is.ok()) return false;
    prim.resize(count);
    return count == 0 || is.readComponents(prim.data(), count, sizeof(GLsizei));
}

template <class D> bool writeDrawElements(OutputStream& os, const D& prim)
{
    writePrimitiveSetFields(os, prim);
    os.writeUInt32(static_cast<std::uint32_t>(prim.size()));
    os.writeComponents(prim.data(), prim.size(), sizeof(typename D::value_type));
    return os.ok();
}

template <class D> bool readDrawElements(InputStream& is, D& prim)
{
    if (!readPrimitiveSetFields(is, prim)) return false;
    std::uint32_t count = is.readCount(sizeof(typename D::value_type), "element indices");
    if (!is.ok()) return false;
    prim.resize(count);
    return count == 0 || is.readComponents(prim.data(), count, sizeof(typename D::value_type));
}

// ---- Drawable, Geometry

bool writeDrawable(OutputStream& os, const vrn::Drawable& drawable)
{
    writeObjectFields(os, drawable);
    os.writeBool(drawable.getSupportsDisplayList());
    os.writeBool(drawable.getUseDisplayList());
    os.writeBool(drawable.getUseVertexBufferObjects());
    os.writeVec3f(drawable.getInitialBound()._min);
    os.writeVec3f(drawable.getInitialBound()._max);
    return os.writeObject(drawable.getStateSet());
}

bool readDrawable(InputStream& is, vrn::Drawable& drawable)
{
    if (!readObjectFields(is, drawable)) return false;
    drawable.setSupportsDisplayList(is.readBool());
    drawable.setUseDisplayList(is.readBool());
    drawable.setUseVertexBufferObjects(is.readBool());
    vrn::BoundingBox box;
    box._min = is.readVec3f();
    box._max = is.readVec3f();
    if (is.ok() && box.valid()) drawable.setInitialBound(box);
    vrn::ref_ptr<vrn::StateSet> stateset = is.readObjectOfType<vrn::StateSet>("a StateSet");
    if (stateset) drawable.setStateSet(stateset.get());
    return is.ok();
}

const std::initializer_list<std::uint32_t> BINDINGS = {
    vrn::Geometry::BIND_OFF, vrn::Geometry::BIND_OVERALL, vrn::Geometry::BIND_PER_PRIMITIVE_SET,
    vrn::Geometry::BIND_PER_PRIMITIVE, vrn::Geometry::BIND_PER_VERTEX};

bool writeBoundArray(OutputStream& os, const vrn::Array* array, vrn::Geometry::AttributeBinding binding)
{
    os.writeUInt32(binding);
    return os.writeObject(array);
}

bool readBoundArray(InputStream& is, vrn::ref_ptr<vrn::Array>& array,
                    vrn::Geometry::AttributeBinding& binding)
{
    std::uint32_t value = 0;
    if (!is.readEnum(value, BINDINGS, "attribute binding")) return false;
    binding = static_cast<vrn::Geometry::AttributeBinding>(value);
    array = is.readObjectOfType<vrn::Array>("an array");
    return is.ok();
}

bool writeGeometry(OutputStream& os, const vrn::Geometry& geometry)
{
    if (!writeDrawable(os, geometry)) return false;
    os.writeObject(geometry.getVertexArray());
    writeBoundArray(os, geometry.getNormalArray(), geometry.getNormalBinding());
    writeBoundArray(os, geometry.getColorArray(), geometry.getColorBinding());
    writeBoundArray(os, geometry.getSecondaryColorArray(), geometry.getSecondaryColorBinding());
    writeBoundArray(os, geometry.getFogCoordArray(), geometry.getFogCoordBinding());
    const vrn::Geometry::ArrayList& texCoords = geometry.getTexCoordArrayList();
    os.writeUInt32(static_cast<std::uint32_t>(texCoords.size()));
    for (const auto& array : texCoords)
        os.writeObject(array.get());
    const vrn::Geometry::PrimitiveSetList& primitives = geometry.getPrimitiveSetList();
    os.writeUInt32(static_cast<std::uint32_t>(primitives.size()));
    for (const auto& prim : primitives)
        os.writeObject(prim.get());
    return os.ok();
}

// Indices past the vertex array are kept (the file may be fixed later, or the vertices set by the
// application) but reported, since drawing or intersecting them would read past the array.
void flagIndicesOutOfRange(InputStream& is, const vrn::Geometry& geometry)
{
    unsigned int numVertices = geometry.getVertexArray() ? geometry.getVertexArray()->getNumElements() : 0;
    for (unsigned int i = 0; i < geometry.getNumPrimitiveSets(); ++i)
    {
        const vrn::PrimitiveSet* prim = geometry.getPrimitiveSet(i);
        if (prim && !prim->indicesInRange(numVertices))
            is.warn("geometry '" + geometry.getName() + "': primitive set " + std::to_string(i) + " (" +
                    prim->className() + ") indexes past its " + std::to_string(numVertices) + " vertices");
    }
}

bool readGeometry(InputStream& is, vrn::Geometry& geometry)
{
    if (!readDrawable(is, geometry)) return false;
    vrn::ref_ptr<vrn::Array> vertices = is.readObjectOfType<vrn::Array>("an array");
    vrn::ref_ptr<vrn::Array> array;
    vrn::Geometry::AttributeBinding binding = vrn::Geometry::BIND_OFF;
    geometry.setVertexArray(vertices.get());
    if (!readBoundArray(is, array, binding)) return false;
    geometry.setNormalArray(array.get(), binding);
    if (!readBoundArray(is, array, binding)) return false;
    geometry.setColorArray(array.get(), binding);
    if (!readBoundArray(is, array, binding)) return false;
    geometry.setSecondaryColorArray(array.get(), binding);
    if (!readBoundArray(is, array, binding)) return false;
    geometry.setFogCoordArray(array.get(), binding);

    std::uint32_t units = is.readCount(CHUNK_HEADER_SIZE, "texture coordinate units");
    for (std::uint32_t unit = 0; unit < units && is.ok(); ++unit)
    {
        array = is.readObjectOfType<vrn::Array>("an array");
        if (array) geometry.setTexCoordArray(unit, array.get());
    }
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE, "primitive sets");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::PrimitiveSet> prim = is.readObjectOfType<vrn::PrimitiveSet>("a primitive set");
        if (prim) geometry.addPrimitiveSet(prim.get());
    }
    if (!is.ok()) return false;
    flagIndicesOutOfRange(is, geometry);
    return true;
}

} // namespace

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

    addBaseSerializer<vrn::PrimitiveSet, writePrimitiveSetFields, readPrimitiveSetFields>(
        registry, "vrn::PrimitiveSet");
    addSerializer<vrn::DrawArrays, writeDrawArrays, readDrawArrays>(registry, "vrn::DrawArrays");
    addSerializer<vrn::DrawArrayLengths, writeDrawArrayLengths, readDrawArrayLengths>(
        registry, "vrn::DrawArrayLengths");
    addSerializer<vrn::DrawElementsUByte, writeDrawElements<vrn::DrawElementsUByte>,
                  readDrawElements<vrn::DrawElementsUByte>>(registry, "vrn::DrawElementsUByte");
    addSerializer<vrn::DrawElementsUShort, writeDrawElements<vrn::DrawElementsUShort>,
                  readDrawElements<vrn::DrawElementsUShort>>(registry, "vrn::DrawElementsUShort");
    addSerializer<vrn::DrawElementsUInt, writeDrawElements<vrn::DrawElementsUInt>,
                  readDrawElements<vrn::DrawElementsUInt>>(registry, "vrn::DrawElementsUInt");

    addBaseSerializer<vrn::Drawable, writeDrawable, readDrawable>(registry, "vrn::Drawable");
    addSerializer<vrn::Geometry, writeGeometry, readGeometry>(registry, "vrn::Geometry");
}

} // namespace NativeFormat
} // namespace vrnDB
