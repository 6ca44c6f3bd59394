#include <vrn/Geometry.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include <algorithm>
#include <type_traits>

namespace vrn
{

namespace GeometryUtils
{

const char* bindingName(Geometry::AttributeBinding binding)
{
    switch (binding)
    {
    case Geometry::BIND_OFF:
        return "BIND_OFF";
    case Geometry::BIND_OVERALL:
        return "BIND_OVERALL";
    case Geometry::BIND_PER_PRIMITIVE_SET:
        return "BIND_PER_PRIMITIVE_SET";
    case Geometry::BIND_PER_PRIMITIVE:
        return "BIND_PER_PRIMITIVE";
    case Geometry::BIND_PER_VERTEX:
        return "BIND_PER_VERTEX";
    }
    return "unknown binding";
}

unsigned int numElements(const Array* array)
{
    return array ? array->getNumElements() : 0u;
}

/// Elements a binding needs, given the geometry's counts.
unsigned int requiredElements(Geometry::AttributeBinding binding, unsigned int numVertices,
                              unsigned int numSets, unsigned int numPrimitives)
{
    switch (binding)
    {
    case Geometry::BIND_OVERALL:
        return 1;
    case Geometry::BIND_PER_PRIMITIVE_SET:
        return numSets;
    case Geometry::BIND_PER_PRIMITIVE:
        return numPrimitives;
    case Geometry::BIND_PER_VERTEX:
        return numVertices;
    case Geometry::BIND_OFF:
        break;
    }
    return 0;
}

/// The binding that can be used safely: BIND_OFF, with a warning, when the array is too short.
Geometry::AttributeBinding effectiveBinding(const Array* array, Geometry::AttributeBinding binding,
                                            unsigned int numVertices, unsigned int numSets,
                                            unsigned int numPrimitives, const char* what, bool warn)
{
    if (!array || binding == Geometry::BIND_OFF) return Geometry::BIND_OFF;
    const unsigned int needed = requiredElements(binding, numVertices, numSets, numPrimitives);
    if (array->getNumElements() >= needed && needed > 0) return binding;
    if (warn && isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Geometry::drawImplementation(): the " << what << " array has "
                     << array->getNumElements() << " elements but " << bindingName(binding) << " needs "
                     << needed << "; it is ignored." << std::endl;
    return Geometry::BIND_OFF;
}

bool isVertexType(GLenum type)
{
    return type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
}

bool isColorType(GLenum type)
{
    switch (type)
    {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
    case GL_DOUBLE:
        return true;
    default:
        return false;
    }
}

bool isNormalType(GLenum type)
{
    return type == GL_BYTE || type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
}

/// Reads element i of any array as floats (bytes normalised as GL normalises them), filling up to
/// four components; returns how many the array has. i must be below the element count.
int readElement(const Array& array, unsigned int i, float out[4])
{
    const int size = array.getDataSize();
    const unsigned char* base = static_cast<const unsigned char*>(array.getDataPointer());
    if (!base || size < 1 || size > 4) return 0;
    const unsigned char* element = base + std::size_t(i) * array.getElementSize();
    for (int c = 0; c < size; ++c)
    {
        switch (array.getDataType())
        {
        case GL_FLOAT:
            out[c] = reinterpret_cast<const GLfloat*>(element)[c];
            break;
        case GL_DOUBLE:
            out[c] = float(reinterpret_cast<const GLdouble*>(element)[c]);
            break;
        case GL_UNSIGNED_BYTE:
            out[c] = float(element[c]) / 255.0f;
            break;
        case GL_BYTE:
            out[c] = float(reinterpret_cast<const GLbyte*>(element)[c]) / 127.0f;
            break;
        case GL_SHORT:
            out[c] = float(reinterpret_cast<const GLshort*>(element)[c]);
            break;
        case GL_UNSIGNED_SHORT:
            out[c] = float(reinterpret_cast<const GLushort*>(element)[c]);
            break;
        case GL_INT:
            out[c] = float(reinterpret_cast<const GLint*>(element)[c]);
            break;
        case GL_UNSIGNED_INT:
            out[c] = float(reinterpret_cast<const GLuint*>(element)[c]);
            break;
        default:
            return 0;
        }
    }
    return size;
}

void applyNormal(const Array& array, unsigned int i)
{
    float v[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    if (readElement(array, i, v) >= 3) gl().Normal3fv(v);
}

void applyColor(const Array& array, unsigned int i)
{
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (readElement(array, i, v) >= 3) gl().Color4fv(v);
}

void applySecondaryColor(const Array& array, unsigned int i)
{
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (readElement(array, i, v) >= 3) gl().SecondaryColor3f(v[0], v[1], v[2]);
}

void applyFogCoord(const Array& array, unsigned int i)
{
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (readElement(array, i, v) >= 1) gl().FogCoordf(v[0]);
}

/// The immediate (non-array) attributes of one binding level.
struct ImmediateAttributes
{
    const Array* normal = nullptr;
    const Array* color = nullptr;
    const Array* secondaryColor = nullptr;
    const Array* fogCoord = nullptr;

    bool any() const { return normal || color || secondaryColor || fogCoord; }
    void apply(unsigned int i) const
    {
        if (normal) applyNormal(*normal, i);
        if (color) applyColor(*color, i);
        if (secondaryColor) applySecondaryColor(*secondaryColor, i);
        if (fogCoord) applyFogCoord(*fogCoord, i);
    }
};

/// Calls f(startPos, count) for each primitive of a set, in the order BIND_PER_PRIMITIVE counts them.
template <class F> void forEachPrimitive(const PrimitiveSet& primitives, F f)
{
    const unsigned int perPrimitive = PrimitiveSet::verticesPerPrimitive(primitives.getMode());
    if (primitives.getType() == PrimitiveSet::DrawArrayLengthsPrimitiveType)
    {
        const DrawArrayLengths& lengths = static_cast<const DrawArrayLengths&>(primitives);
        unsigned int offset = 0;
        for (GLsizei length : static_cast<const DrawArrayLengths::vector_type&>(lengths))
        {
            if (length <= 0) continue;
            const unsigned int n = static_cast<unsigned int>(length);
            if (perPrimitive)
                for (unsigned int j = 0; j < n / perPrimitive; ++j)
                    f(offset + j * perPrimitive, perPrimitive);
            else
                f(offset, n);
            offset += n;
        }
        return;
    }
    const unsigned int n = primitives.getNumIndices();
    if (perPrimitive)
        for (unsigned int j = 0; j < n / perPrimitive; ++j)
            f(j * perPrimitive, perPrimitive);
    else if (n > 0)
        f(0u, n);
}

void warnOutOfRange(const char* where, unsigned int setIndex, unsigned int numVertices)
{
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Geometry::" << where << "(): primitive set " << setIndex
                     << " reads past the vertex array (" << numVertices << " vertices); it is skipped."
                     << std::endl;
}

template <bool C, class T> using Ptr = std::conditional_t<C, const T*, T*>;

/// Hands one array to an attribute functor as its element type.
template <bool Const, class Functor>
void applyArray(Functor& functor, Drawable::AttributeType type, const Array* array)
{
    if (!array || array->getNumElements() == 0) return;
    const unsigned int n = array->getNumElements();
    void* p = const_cast<GLvoid*>(array->getDataPointer());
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
    default:
        break;
    }
}

/// Gives a functor the vertex array; false (with a warning) for element types it cannot take.
template <class Functor> bool setFunctorVertices(Functor& functor, const Array& vertices)
{
    const unsigned int n = vertices.getNumElements();
    const void* p = vertices.getDataPointer();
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

template <class Functor> void acceptPrimitives(const Geometry& geometry, Functor& functor)
{
    const Array* vertices = geometry.getVertexArray();
    if (!vertices || vertices->getNumElements() == 0) return;
    if (!setFunctorVertices(functor, *vertices)) return;
    const unsigned int numVertices = vertices->getNumElements();
    const Geometry::PrimitiveSetList& primitives = geometry.getPrimitiveSetList();
    for (unsigned int i = 0; i < primitives.size(); ++i)
    {
        const PrimitiveSet* set = primitives[i].get();
        if (!set) continue;
        if (!set->indicesInRange(numVertices))
        {
            warnOutOfRange("accept", i, numVertices);
            continue;
        }
        set->accept(functor);
    }
}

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
            const double w = v[i][3];
            if (w != 0.0 && w != 1.0)
                box.expandBy(float(v[i][0] / w), float(v[i][1] / w), float(v[i][2] / w));
            else
                box.expandBy(float(v[i][0]), float(v[i][1]), float(v[i][2]));
        }
    }
}

} // namespace GeometryUtils

using namespace GeometryUtils;

Geometry::Geometry() = default;

Geometry::Geometry(const Geometry& geometry, const CopyOp& copyop)
    : Drawable(geometry, copyop), _vertexArray(copyop(geometry._vertexArray.get())),
      _normalArray(copyop(geometry._normalArray.get())), _colorArray(copyop(geometry._colorArray.get())),
      _secondaryColorArray(copyop(geometry._secondaryColorArray.get())),
      _fogCoordArray(copyop(geometry._fogCoordArray.get())), _normalBinding(geometry._normalBinding),
      _colorBinding(geometry._colorBinding), _secondaryColorBinding(geometry._secondaryColorBinding),
      _fogCoordBinding(geometry._fogCoordBinding)
{
    _texCoordList.reserve(geometry._texCoordList.size());
    for (const ref_ptr<Array>& array : geometry._texCoordList)
        _texCoordList.push_back(copyop(array.get()));
    _primitives.reserve(geometry._primitives.size());
    for (const ref_ptr<PrimitiveSet>& set : geometry._primitives)
        _primitives.push_back(copyop(set.get()));
}

Geometry::~Geometry() = default;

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
    return unit < _texCoordList.size() ? _texCoordList[unit].get() : nullptr;
}

const Array* Geometry::getTexCoordArray(unsigned int unit) const
{
    return unit < _texCoordList.size() ? _texCoordList[unit].get() : nullptr;
}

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
    const std::size_t end = std::min<std::size_t>(_primitives.size(), std::size_t(i) + numElementsToRemove);
    _primitives.erase(_primitives.begin() + i, _primitives.begin() + end);
    dirtyDisplayList();
    return true;
}

unsigned int Geometry::getPrimitiveSetIndex(const PrimitiveSet* primitiveset) const
{
    for (unsigned int i = 0; i < _primitives.size(); ++i)
        if (_primitives[i] == primitiveset) return i;
    return static_cast<unsigned int>(_primitives.size());
}

unsigned int Geometry::getNumPrimitives() const
{
    unsigned int total = 0;
    for (const ref_ptr<PrimitiveSet>& set : _primitives)
        if (set) total += set->getNumPrimitives();
    return total;
}

bool Geometry::verifyBindings() const
{
    const unsigned int numVertices = numElements(_vertexArray.get());
    const unsigned int numSets = getNumPrimitiveSets();
    const unsigned int numPrimitives = getNumPrimitives();
    auto ok = [&](const Array* array, AttributeBinding binding)
    {
        if (!array || binding == BIND_OFF) return true;
        const unsigned int needed = requiredElements(binding, numVertices, numSets, numPrimitives);
        return needed > 0 && array->getNumElements() >= needed;
    };
    if (!ok(_normalArray.get(), _normalBinding) || !ok(_colorArray.get(), _colorBinding) ||
        !ok(_secondaryColorArray.get(), _secondaryColorBinding) ||
        !ok(_fogCoordArray.get(), _fogCoordBinding))
        return false;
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
    default:
        break;
    }
    return box;
}

void Geometry::drawImplementation(RenderInfo& renderInfo) const
{
    State* state = renderInfo.getState();
    const Array* vertices = _vertexArray.get();
    if (!state || !vertices || vertices->getNumElements() == 0 || _primitives.empty()) return;

    if (vertices->getDataSize() < 2 || vertices->getDataSize() > 4 || !isVertexType(vertices->getDataType()))
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Geometry::drawImplementation(): a " << vertices->className()
                         << " cannot be drawn as vertices." << std::endl;
        return;
    }

    const unsigned int numVertices = vertices->getNumElements();
    const unsigned int numSets = getNumPrimitiveSets();
    const unsigned int numPrimitives = getNumPrimitives();
    auto binding = [&](const Array* array, AttributeBinding b, const char* what)
    { return effectiveBinding(array, b, numVertices, numSets, numPrimitives, what, true); };

    AttributeBinding normalBinding = binding(_normalArray.get(), _normalBinding, "normal");
    AttributeBinding colorBinding = binding(_colorArray.get(), _colorBinding, "colour");
    AttributeBinding secondaryBinding =
        binding(_secondaryColorArray.get(), _secondaryColorBinding, "secondary colour");
    AttributeBinding fogBinding = binding(_fogCoordArray.get(), _fogCoordBinding, "fog coordinate");

    // Formats GL cannot take as arrays are still usable one element at a time, so only the
    // per-vertex case has to give up on them.
    if (normalBinding == BIND_PER_VERTEX &&
        (_normalArray->getDataSize() != 3 || !isNormalType(_normalArray->getDataType())))
        normalBinding = BIND_OFF;
    if (colorBinding == BIND_PER_VERTEX &&
        (_colorArray->getDataSize() < 3 || !isColorType(_colorArray->getDataType())))
        colorBinding = BIND_OFF;
    if (secondaryBinding == BIND_PER_VERTEX &&
        (_secondaryColorArray->getDataSize() != 3 || !isColorType(_secondaryColorArray->getDataType())))
        secondaryBinding = BIND_OFF;
    if (fogBinding == BIND_PER_VERTEX &&
        (_fogCoordArray->getDataSize() != 1 ||
         (_fogCoordArray->getDataType() != GL_FLOAT && _fogCoordArray->getDataType() != GL_DOUBLE)))
        fogBinding = BIND_OFF;

    state->setVertexPointer(vertices->getDataSize(), vertices->getDataType(), 0, vertices->getDataPointer());

    if (normalBinding == BIND_PER_VERTEX)
        state->setNormalPointer(_normalArray->getDataType(), 0, _normalArray->getDataPointer());
    else
        state->disableNormalPointer();

    if (colorBinding == BIND_PER_VERTEX)
        state->setColorPointer(_colorArray->getDataSize(), _colorArray->getDataType(), 0,
                               _colorArray->getDataPointer());
    else
        state->disableColorPointer();

    const unsigned int numUnits = getNumTexCoordArrays();
    for (unsigned int unit = 0; unit < numUnits; ++unit)
    {
        const Array* tc = _texCoordList[unit].get();
        if (tc && tc->getNumElements() >= numVertices && tc->getDataSize() >= 1 && tc->getDataSize() <= 4 &&
            isVertexType(tc->getDataType()))
            state->setTexCoordPointer(unit, tc->getDataSize(), tc->getDataType(), 0, tc->getDataPointer());
        else
            state->disableTexCoordPointer(unit);
    }
    state->disableTexCoordPointersAboveAndIncluding(numUnits);

    // State does not track these two arrays, so they are switched on only for this draw.
    if (secondaryBinding == BIND_PER_VERTEX)
    {
        gl().SecondaryColorPointer(3, _secondaryColorArray->getDataType(), 0,
                                   _secondaryColorArray->getDataPointer());
        gl().EnableClientState(GL_SECONDARY_COLOR_ARRAY);
    }
    if (fogBinding == BIND_PER_VERTEX)
    {
        gl().FogCoordPointer(_fogCoordArray->getDataType(), 0, _fogCoordArray->getDataPointer());
        gl().EnableClientState(GL_FOG_COORDINATE_ARRAY);
    }

    ImmediateAttributes overall, perSet, perPrimitive;
    auto sort = [&](const Array* array, AttributeBinding b, const Array*& slotOverall, const Array*& slotSet,
                    const Array*& slotPrimitive)
    {
        if (b == BIND_OVERALL)
            slotOverall = array;
        else if (b == BIND_PER_PRIMITIVE_SET)
            slotSet = array;
        else if (b == BIND_PER_PRIMITIVE)
            slotPrimitive = array;
    };
    sort(_normalArray.get(), normalBinding, overall.normal, perSet.normal, perPrimitive.normal);
    sort(_colorArray.get(), colorBinding, overall.color, perSet.color, perPrimitive.color);
    sort(_secondaryColorArray.get(), secondaryBinding, overall.secondaryColor, perSet.secondaryColor,
         perPrimitive.secondaryColor);
    sort(_fogCoordArray.get(), fogBinding, overall.fogCoord, perSet.fogCoord, perPrimitive.fogCoord);

    if (overall.any()) overall.apply(0);

    const bool byPrimitive = perPrimitive.any();
    unsigned int primitiveIndex = 0;
    for (unsigned int setIndex = 0; setIndex < _primitives.size(); ++setIndex)
    {
        const PrimitiveSet* set = _primitives[setIndex].get();
        if (!set) continue;
        if (!set->indicesInRange(numVertices))
        {
            warnOutOfRange("drawImplementation", setIndex, numVertices);
            // Later primitives keep their own attributes.
            primitiveIndex += set->getNumPrimitives();
            continue;
        }
        if (perSet.any()) perSet.apply(setIndex);
        if (!byPrimitive)
        {
            set->draw(*state, _useVertexBufferObjects);
            continue;
        }
        const GLenum mode = set->getMode();
        forEachPrimitive(*set,
                         [&](unsigned int start, unsigned int count)
                         {
                             perPrimitive.apply(primitiveIndex++);
                             set->drawRange(mode, start, count);
                         });
    }

    if (secondaryBinding == BIND_PER_VERTEX) gl().DisableClientState(GL_SECONDARY_COLOR_ARRAY);
    if (fogBinding == BIND_PER_VERTEX) gl().DisableClientState(GL_FOG_COORDINATE_ARRAY);
}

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
        if (const DrawElements* elements = set->getDrawElements())
        {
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

void Geometry::accept(AttributeFunctor& af)
{
    applyArray<false>(af, VERTICES, _vertexArray.get());
    applyArray<false>(af, NORMALS, _normalArray.get());
    applyArray<false>(af, COLORS, _colorArray.get());
    applyArray<false>(af, SECONDARY_COLORS, _secondaryColorArray.get());
    applyArray<false>(af, FOG_COORDS, _fogCoordArray.get());
    for (unsigned int unit = 0; unit < _texCoordList.size(); ++unit)
        applyArray<false>(af, TEXTURE_COORDS_0 + unit, _texCoordList[unit].get());

    // The functor may have edited anything it was given.
    for (Array* array : {_vertexArray.get(), _normalArray.get(), _colorArray.get(),
                         _secondaryColorArray.get(), _fogCoordArray.get()})
        if (array) array->dirty();
    for (const ref_ptr<Array>& array : _texCoordList)
        if (array) array->dirty();
    dirtyBound();
    dirtyDisplayList();
}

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

void Geometry::accept(PrimitiveFunctor& functor) const
{
    acceptPrimitives(*this, functor);
}

void Geometry::accept(PrimitiveIndexFunctor& functor) const
{
    acceptPrimitives(*this, functor);
}

} // namespace vrn
