// Handing a geometry to functors: attribute functors get every array as its element type,
// primitive functors the vertex array and each primitive set that stays inside it.

#include <vrn/Geometry.h>

#include "Implementation/GeometryBindings.h"

#include <vrn/Notify.h>

#include <type_traits>

namespace vrn
{

using GeometryUtils::warnOutOfRange;

namespace
{

// The pointer type an attribute functor is given: read-only when C is true, writable otherwise.
template <bool C, class T> using Ptr = std::conditional_t<C, const T*, T*>;

/// Hands one array to an attribute functor as its element type.
template <bool Const, class Functor>
void applyArray(Functor& functor, Drawable::AttributeType type, const Array* array)
{
    // Empty arrays are passed over, so a functor is not called from here with a count of zero.
    if (!array || array->getNumElements() == 0) return;
    const unsigned int n = array->getNumElements();
    // The const is removed once here and restored by Ptr when Const is true. Writable pointers
    // therefore reach a functor only through applyArray<false>, which the non-const accept() uses.
    void* p = const_cast<GLvoid*>(array->getDataPointer());
    // The type in each case must match what the array stores, since p carries no type of its own.
    // The pointer type then selects the apply() overload.
    switch (array->getType())
    {
    case Array::ByteArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, GLbyte>>(p));
        break;
    case Array::ShortArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, GLshort>>(p));
        break;
    case Array::IntArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, GLint>>(p));
        break;
    case Array::UByteArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, GLubyte>>(p));
        break;
    case Array::UShortArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, GLushort>>(p));
        break;
    case Array::UIntArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, GLuint>>(p));
        break;
    case Array::FloatArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, float>>(p));
        break;
    case Array::DoubleArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, double>>(p));
        break;
    case Array::Vec2ArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec2f>>(p));
        break;
    case Array::Vec3ArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec3f>>(p));
        break;
    case Array::Vec4ArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec4f>>(p));
        break;
    case Array::Vec2dArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec2d>>(p));
        break;
    case Array::Vec3dArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec3d>>(p));
        break;
    case Array::Vec4dArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec4d>>(p));
        break;
    case Array::Vec4ubArrayType:
        functor.apply(type, n, static_cast<Ptr<Const, Vec4ub>>(p));
        break;
    // Element types not listed are skipped without a warning, unlike in setFunctorVertices().
    default:
        break;
    }
}

/// Gives a functor the vertex array; false (with a warning) for element types it cannot take.
template <class Functor> bool setFunctorVertices(Functor& functor, const Array& vertices)
{
    const unsigned int n = vertices.getNumElements();
    const void* p = vertices.getDataPointer();
    // Takes the same six element types as Geometry::computeBound(): two, three or four components
    // in float or double. The count passed along is in vertices, not components.
    switch (vertices.getType())
    {
    case Array::Vec2ArrayType:
        functor.setVertexArray(n, static_cast<const Vec2f*>(p));
        return true;
    case Array::Vec3ArrayType:
        functor.setVertexArray(n, static_cast<const Vec3f*>(p));
        return true;
    case Array::Vec4ArrayType:
        functor.setVertexArray(n, static_cast<const Vec4f*>(p));
        return true;
    case Array::Vec2dArrayType:
        functor.setVertexArray(n, static_cast<const Vec2d*>(p));
        return true;
    case Array::Vec3dArrayType:
        functor.setVertexArray(n, static_cast<const Vec3d*>(p));
        return true;
    case Array::Vec4dArrayType:
        functor.setVertexArray(n, static_cast<const Vec4d*>(p));
        return true;
    default:
        break;
    }
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Geometry::accept(): vertex arrays of type " << vertices.className()
                     << " cannot be given to functors." << std::endl;
    return false;
}

// Shared by both primitive functor kinds. The vertices are handed over once, ahead of the sets,
// because the primitives refer to them by position.
template <class Functor> void acceptPrimitives(const Geometry& geometry, Functor& functor)
{
    const Array* vertices = geometry.getVertexArray();
    if (!vertices || vertices->getNumElements() == 0) return;
    // Without usable vertices the primitives would refer to nothing, so no set is visited.
    if (!setFunctorVertices(functor, *vertices)) return;
    const unsigned int numVertices = vertices->getNumElements();
    const Geometry::PrimitiveSetList& primitives = geometry.getPrimitiveSetList();
    for (unsigned int i = 0; i < primitives.size(); ++i)
    {
        const PrimitiveSet* set = primitives[i].get();
        if (!set) continue;
        // The same range test as in drawImplementation(), so a functor is not sent to vertices
        // that do not exist. Only the offending set is left out, and the ones after it are still
        // visited.
        if (!set->indicesInRange(numVertices))
        {
            warnOutOfRange("accept", i, numVertices);
            continue;
        }
        set->accept(functor);
    }
}

} // namespace

// Lets the functor edit the arrays in place. An array held in two slots is handed over once for
// each of them.
void Geometry::accept(AttributeFunctor& af)
{
    applyArray<false>(af, VERTICES, _vertexArray.get());
    applyArray<false>(af, NORMALS, _normalArray.get());
    applyArray<false>(af, COLORS, _colorArray.get());
    applyArray<false>(af, SECONDARY_COLORS, _secondaryColorArray.get());
    applyArray<false>(af, FOG_COORDS, _fogCoordArray.get());
    // The attribute type carries the unit number: unit 2 arrives as TEXTURE_COORDS_0 + 2. Empty
    // slots are skipped without shifting the units after them.
    for (unsigned int unit = 0; unit < _texCoordList.size(); ++unit)
        applyArray<false>(af, TEXTURE_COORDS_0 + unit, _texCoordList[unit].get());

    // The functor may have edited anything it was given.
    for (Array* array : {_vertexArray.get(), _normalArray.get(), _colorArray.get(),
                         _secondaryColorArray.get(), _fogCoordArray.get()})
        if (array) array->dirty();
    for (const ref_ptr<Array>& array : _texCoordList)
        if (array) array->dirty();
    // The bound depends on the vertices and the display list on the arrays as a whole, so both may
    // be stale. This happens even when the functor changed nothing, since nothing here can tell.
    dirtyBound();
    dirtyDisplayList();
}

// Visits the arrays in the same order as the non-const overload. The functor receives read-only
// pointers, so nothing is marked dirty afterwards.
void Geometry::accept(ConstAttributeFunctor& af) const
{
    applyArray<true>(af, VERTICES, _vertexArray.get());
    applyArray<true>(af, NORMALS, _normalArray.get());
    applyArray<true>(af, COLORS, _colorArray.get());
    applyArray<true>(af, SECONDARY_COLORS, _secondaryColorArray.get());
    applyArray<true>(af, FOG_COORDS, _fogCoordArray.get());
    for (unsigned int unit = 0; unit < _texCoordList.size(); ++unit)
        applyArray<true>(af, TEXTURE_COORDS_0 + unit, _texCoordList[unit].get());
}

// Const because the functor is given the vertices read-only, so neither the bound nor the display
// list needs refreshing.
void Geometry::accept(PrimitiveFunctor& functor) const
{
    acceptPrimitives(*this, functor);
}

// Takes the same path as the overload above; the functor's type decides which setVertexArray() and
// PrimitiveSet::accept() overloads are called.
void Geometry::accept(PrimitiveIndexFunctor& functor) const
{
    acceptPrimitives(*this, functor);
}

} // namespace vrn
