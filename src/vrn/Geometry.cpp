// The geometry's storage: arrays and bindings, the primitive set list, the bound and the size hint.
// Drawing lives in GeometryDraw.cpp, the functor interfaces in GeometryFunctors.cpp.

#include <vrn/Geometry.h>

#include "Implementation/GeometryBindings.h"

#include <vrn/HomogeneousPoint.h>
#include <vrn/Notify.h>

#include <algorithm>

namespace vrn
{

using GeometryUtils::requiredElements;

namespace
{

// Treats a missing array as an empty one, which spares empty() and verifyBindings() their own null
// tests.
unsigned int numElements(const Array* array)
{
    return array ? array->getNumElements() : 0u;
}

// Grows the box over each vertex of the array. VT must be the real element type, because the data
// is reinterpreted without a check; computeBound() picks it from getType(). Vertices with two
// components are placed at z = 0, and those with four are converted in double precision before
// being narrowed to float.
template <class VT> void expandBox(BoundingBox& box, const Array& array)
{
    const VT* v = static_cast<const VT*>(array.getDataPointer());
    const unsigned int n = array.getNumElements();
    for (unsigned int i = 0; i < n; ++i)
    {
        if constexpr (VT::num_components == 2)
            box.expandBy(float(v[i][0]), float(v[i][1]), 0.0f);
        else if constexpr (VT::num_components == 3)
            box.expandBy(float(v[i][0]), float(v[i][1]), float(v[i][2]));
        else
        {
            Vec3d p;
            homogeneousToXYZ(v[i][0], v[i][1], v[i][2], v[i][3], PointAtInfinity::KEEP_XYZ, p);
            box.expandBy(float(p[0]), float(p[1]), float(p[2]));
        }
    }
}

} // namespace

Geometry::Geometry() = default;

// Passes each array and primitive set through copyop on its own, so an array held in two slots is
// passed twice. The bindings are plain values and are taken over as they are.
Geometry::Geometry(const Geometry& geometry, const CopyOp& copyop)
    : Drawable(geometry, copyop), _vertexArray(copyop(geometry._vertexArray.get())),
      _normalArray(copyop(geometry._normalArray.get())), _colorArray(copyop(geometry._colorArray.get())),
      _secondaryColorArray(copyop(geometry._secondaryColorArray.get())),
      _fogCoordArray(copyop(geometry._fogCoordArray.get())), _normalBinding(geometry._normalBinding),
      _colorBinding(geometry._colorBinding), _secondaryColorBinding(geometry._secondaryColorBinding),
      _fogCoordBinding(geometry._fogCoordBinding)
{
    // Null entries are passed on and pushed as well, here and for the primitive sets, so units and
    // set indices stay the same as in the source.
    _texCoordList.reserve(geometry._texCoordList.size());
    for (const ref_ptr<Array>& array : geometry._texCoordList)
        _texCoordList.push_back(copyop(array.get()));
    _primitives.reserve(geometry._primitives.size());
    for (const ref_ptr<PrimitiveSet>& set : geometry._primitives)
        _primitives.push_back(copyop(set.get()));
}

Geometry::~Geometry() = default;

// An array object without elements counts as absent, but an entry in the primitive set list makes
// the geometry non-empty whatever that entry holds.
bool Geometry::empty() const
{
    if (numElements(_vertexArray.get()) || numElements(_normalArray.get()) ||
        numElements(_colorArray.get()) || numElements(_secondaryColorArray.get()) ||
        numElements(_fogCoordArray.get()))
        return false;
    for (const ref_ptr<Array>& array : _texCoordList)
        if (numElements(array.get())) return false;
    return _primitives.empty();
}

// The only array setter that also dirties the bound, since computeBound() reads nothing but the
// vertices. Passing the pointer already held returns early, so edits made inside that array are
// not picked up by calling this again.
void Geometry::setVertexArray(Array* array)
{
    if (_vertexArray == array) return;
    _vertexArray = array;
    dirtyDisplayList();
    dirtyBound();
}

void Geometry::setNormalArray(Array* array)
{
    if (_normalArray == array) return;
    _normalArray = array;
    dirtyDisplayList();
}

// Each of the two calls returns early when its part is unchanged, so the display list is dirtied
// only by a real change.
void Geometry::setNormalArray(Array* array, AttributeBinding binding)
{
    setNormalArray(array);
    setNormalBinding(binding);
}

void Geometry::setNormalBinding(AttributeBinding binding)
{
    if (_normalBinding == binding) return;
    _normalBinding = binding;
    dirtyDisplayList();
}

void Geometry::setColorArray(Array* array)
{
    if (_colorArray == array) return;
    _colorArray = array;
    dirtyDisplayList();
}

void Geometry::setColorArray(Array* array, AttributeBinding binding)
{
    setColorArray(array);
    setColorBinding(binding);
}

void Geometry::setColorBinding(AttributeBinding binding)
{
    if (_colorBinding == binding) return;
    _colorBinding = binding;
    dirtyDisplayList();
}

void Geometry::setSecondaryColorArray(Array* array)
{
    if (_secondaryColorArray == array) return;
    _secondaryColorArray = array;
    dirtyDisplayList();
}

void Geometry::setSecondaryColorArray(Array* array, AttributeBinding binding)
{
    setSecondaryColorArray(array);
    setSecondaryColorBinding(binding);
}

void Geometry::setSecondaryColorBinding(AttributeBinding binding)
{
    if (_secondaryColorBinding == binding) return;
    _secondaryColorBinding = binding;
    dirtyDisplayList();
}

void Geometry::setFogCoordArray(Array* array)
{
    if (_fogCoordArray == array) return;
    _fogCoordArray = array;
    dirtyDisplayList();
}

void Geometry::setFogCoordArray(Array* array, AttributeBinding binding)
{
    setFogCoordArray(array);
    setFogCoordBinding(binding);
}

void Geometry::setFogCoordBinding(AttributeBinding binding)
{
    if (_fogCoordBinding == binding) return;
    _fogCoordBinding = binding;
    dirtyDisplayList();
}

// Grows the list with null slots when needed: setting unit 3 on an empty list makes four entries,
// the first three null. Clearing a unit past the end does nothing, and clearing the last unit
// leaves the list at its length.
void Geometry::setTexCoordArray(unsigned int unit, Array* array)
{
    if (unit >= _texCoordList.size())
    {
        if (!array) return;
        _texCoordList.resize(unit + 1);
    }
    if (_texCoordList[unit] == array) return;
    _texCoordList[unit] = array;
    dirtyDisplayList();
}

Array* Geometry::getTexCoordArray(unsigned int unit)
{
    // Null stands both for a unit past the end and for an empty slot.
    return unit < _texCoordList.size() ? _texCoordList[unit].get() : nullptr;
}

const Array* Geometry::getTexCoordArray(unsigned int unit) const
{
    return unit < _texCoordList.size() ? _texCoordList[unit].get() : nullptr;
}

// Copies the references, not the sets, so the primitive sets are shared with the caller's list.
void Geometry::setPrimitiveSetList(const PrimitiveSetList& primitives)
{
    _primitives = primitives;
    dirtyDisplayList();
}

bool Geometry::addPrimitiveSet(PrimitiveSet* primitiveset)
{
    if (!primitiveset) return false;
    _primitives.push_back(primitiveset);
    dirtyDisplayList();
    return true;
}

bool Geometry::setPrimitiveSet(unsigned int i, PrimitiveSet* primitiveset)
{
    if (!primitiveset || i >= _primitives.size()) return false;
    _primitives[i] = primitiveset;
    dirtyDisplayList();
    return true;
}

// An index equal to the size is accepted and appends, whereas setPrimitiveSet() needs an existing
// slot.
bool Geometry::insertPrimitiveSet(unsigned int i, PrimitiveSet* primitiveset)
{
    if (!primitiveset || i > _primitives.size()) return false;
    _primitives.insert(_primitives.begin() + i, primitiveset);
    dirtyDisplayList();
    return true;
}

bool Geometry::removePrimitiveSet(unsigned int i, unsigned int numElementsToRemove)
{
    if (numElementsToRemove == 0) return false;
    if (i >= _primitives.size())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Geometry::removePrimitiveSet(): index " << i
                         << " is out of range (" << _primitives.size() << " primitive sets)." << std::endl;
        return false;
    }
    // The sum is formed in std::size_t, so a large count does not wrap where that type is wider
    // than unsigned int. With 4 sets, i = 2 and a count of 10, end is min(4, 12) = 4.
    const std::size_t end = std::min<std::size_t>(_primitives.size(), std::size_t(i) + numElementsToRemove);
    _primitives.erase(_primitives.begin() + i, _primitives.begin() + end);
    dirtyDisplayList();
    return true;
}

// Returns the first match when a set is listed twice, and the list size when it is not found, so
// compare the result with the size before indexing with it.
unsigned int Geometry::getPrimitiveSetIndex(const PrimitiveSet* primitiveset) const
{
    for (unsigned int i = 0; i < _primitives.size(); ++i)
        if (_primitives[i] == primitiveset) return i;
    return static_cast<unsigned int>(_primitives.size());
}

// Null entries add nothing. The total feeds requiredElements() in both verifyBindings() and
// drawImplementation().
unsigned int Geometry::getNumPrimitives() const
{
    unsigned int total = 0;
    for (const ref_ptr<PrimitiveSet>& set : _primitives)
        if (set) total += set->getNumPrimitives();
    return total;
}

// Tells whether the arrays are long enough for their bindings. drawImplementation() makes the same
// length tests, but there a short array is left out and the rest is still drawn, while here a
// single one fails the whole geometry.
bool Geometry::verifyBindings() const
{
    const unsigned int numVertices = numElements(_vertexArray.get());
    const unsigned int numSets = getNumPrimitiveSets();
    const unsigned int numPrimitives = getNumPrimitives();
    auto ok = [&](const Array* array, AttributeBinding binding)
    {
        if (!array || binding == BIND_OFF) return true;
        const unsigned int needed = requiredElements(binding, numVertices, numSets, numPrimitives);
        // A requirement of zero fails too, although an array of whatever length would pass the
        // comparison alone.
        return needed > 0 && array->getNumElements() >= needed;
    };
    if (!ok(_normalArray.get(), _normalBinding) || !ok(_colorArray.get(), _colorBinding) ||
        !ok(_secondaryColorArray.get(), _secondaryColorBinding) ||
        !ok(_fogCoordArray.get(), _fogCoordBinding))
        return false;
    // Texture coordinates have no binding setting and are taken per vertex, so they are measured
    // against the vertex count directly.
    for (const ref_ptr<Array>& array : _texCoordList)
        if (array && array->getNumElements() < numVertices) return false;
    return true;
}

BoundingBox Geometry::computeBound() const
{
    BoundingBox box;
    const Array* vertices = _vertexArray.get();
    if (!vertices || vertices->getNumElements() == 0) return box;
    switch (vertices->getType())
    {
    case Array::Vec2ArrayType:
        expandBox<Vec2f>(box, *vertices);
        break;
    case Array::Vec3ArrayType:
        expandBox<Vec3f>(box, *vertices);
        break;
    case Array::Vec4ArrayType:
        expandBox<Vec4f>(box, *vertices);
        break;
    case Array::Vec2dArrayType:
        expandBox<Vec2d>(box, *vertices);
        break;
    case Array::Vec3dArrayType:
        expandBox<Vec3d>(box, *vertices);
        break;
    case Array::Vec4dArrayType:
        expandBox<Vec4d>(box, *vertices);
        break;
    // Other element types leave the box as constructed, the same result as for a geometry without
    // vertices.
    default:
        break;
    }
    return box;
}

// Adds up the bytes of the array data and of the index data. Nothing is checked for sharing, so an
// array held in two slots counts twice.
unsigned int Geometry::getGLObjectSizeHint() const
{
    unsigned int total = 0;
    auto add = [&total](const Array* array)
    {
        if (array) total += array->getTotalDataSize();
    };
    add(_vertexArray.get());
    add(_normalArray.get());
    add(_colorArray.get());
    add(_secondaryColorArray.get());
    add(_fogCoordArray.get());
    for (const ref_ptr<Array>& array : _texCoordList)
        add(array.get());
    for (const ref_ptr<PrimitiveSet>& set : _primitives)
    {
        if (!set) continue;
        // A set without an index array has no index data to count.
        if (const DrawElements* elements = set->getDrawElements())
        {
            // Four bytes applies to whatever is neither of the two types tested below. 300 indices
            // count as 600 bytes when they are GL_UNSIGNED_SHORT and as 1200 at this width.
            unsigned int width = 4;
            if (elements->getDataType() == GL_UNSIGNED_BYTE)
                width = 1;
            else if (elements->getDataType() == GL_UNSIGNED_SHORT)
                width = 2;
            total += elements->getNumIndices() * width;
        }
    }
    return total;
}

} // namespace vrn
