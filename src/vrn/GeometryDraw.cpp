// Drawing a geometry: arrays GL can take go through the state's pointers, the rest are applied one
// element at a time at their binding's level (overall, per primitive set, per primitive).

#include <vrn/Geometry.h>

#include "Implementation/GeometryBindings.h"

#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

namespace vrn
{

using GeometryUtils::requiredElements;
using GeometryUtils::warnOutOfRange;

namespace
{

// Supplies the text for the warning in effectiveBinding(). The return after the switch covers
// values outside the enumerators.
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

/// The binding that can be used safely: BIND_OFF, with a warning, when the array is too short.
Geometry::AttributeBinding effectiveBinding(const Array* array, Geometry::AttributeBinding binding,
                                            unsigned int numVertices, unsigned int numSets,
                                            unsigned int numPrimitives, const char* what, bool warn)
{
    // Having no array, or having it switched off, is an ordinary case and gives no warning.
    if (!array || binding == Geometry::BIND_OFF) return Geometry::BIND_OFF;
    const unsigned int needed = requiredElements(binding, numVertices, numSets, numPrimitives);
    // Surplus elements are accepted. A requirement of zero is refused along with arrays that are
    // too short.
    if (array->getNumElements() >= needed && needed > 0) return binding;
    if (warn && isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Geometry::drawImplementation(): the " << what << " array has "
                     << array->getNumElements() << " elements but " << bindingName(binding) << " needs "
                     << needed << "; it is ignored." << std::endl;
    return Geometry::BIND_OFF;
}

// The component types glVertexPointer takes. glTexCoordPointer takes the same four, so texture
// coordinates are tested with this as well.
bool isVertexType(GLenum type)
{
    return type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
}

// Wider than the vertex test, because GL also takes bytes and unsigned integers for colour and
// secondary colour arrays.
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

// Normals have a sign, so glNormalPointer takes none of the unsigned types.
bool isNormalType(GLenum type)
{
    return type == GL_BYTE || type == GL_SHORT || type == GL_INT || type == GL_FLOAT || type == GL_DOUBLE;
}

/// Reads element i of any array as floats (bytes normalised as GL normalises them), filling up to
/// four components; returns how many the array has. i must be below the element count.
int readElement(const Array& array, unsigned int i, float out[4])
{
    // Components the array does not have are left untouched in out, which lets callers preset
    // defaults there. A result of 0 means there is no data, the component count is outside 1 to 4,
    // or the type is not handled.
    const int size = array.getDataSize();
    const unsigned char* base = static_cast<const unsigned char*>(array.getDataPointer());
    if (!base || size < 1 || size > 4) return 0;
    // Widened before multiplying so that the byte offset of a large array does not wrap in
    // unsigned int. With 12-byte elements, element 5 starts at byte 60.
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
            // 255 becomes 1.0 and 51 becomes 0.2.
            out[c] = float(element[c]) / 255.0f;
            break;
        case GL_BYTE:
            // 127 becomes 1.0 and -127 becomes -1.0.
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
    // An array with fewer than three components sends nothing, so GL keeps its current normal.
    if (readElement(array, i, v) >= 3) gl().Normal3fv(v);
}

void applyColor(const Array& array, unsigned int i)
{
    // The preset alpha is what a three-component colour ends up with: (0.2, 0.4, 0.6) is sent as
    // (0.2, 0.4, 0.6, 1).
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    if (readElement(array, i, v) >= 3) gl().Color4fv(v);
}

void applySecondaryColor(const Array& array, unsigned int i)
{
    float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // A fourth component is read but not sent, since the GL secondary colour call takes only
    // three.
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
    // These pointers are borrowed from the geometry and valid only during its draw. Null means the
    // attribute is not bound at this level.
    const Array* normal = nullptr;
    const Array* color = nullptr;
    const Array* secondaryColor = nullptr;
    const Array* fogCoord = nullptr;

    bool any() const { return normal || color || secondaryColor || fogCoord; }
    // The index is 0 for the overall level, the set's index per set, and a running count per
    // primitive. It is not checked here: readElement() needs it below the element count, and that
    // rests on the length test in effectiveBinding().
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
    // Zero selects the branches below that treat a whole run of vertices as one primitive.
    const unsigned int perPrimitive = PrimitiveSet::verticesPerPrimitive(primitives.getMode());
    if (primitives.getType() == PrimitiveSet::DrawArrayLengthsPrimitiveType)
    {
        // Each length is a run of its own and no primitive spans two of them. Vertices left over
        // in a run are dropped, yet the offset still moves by the full length. With three vertices
        // per primitive and lengths 7 and 3, f receives (0, 3), (3, 3) and (7, 3).
        const DrawArrayLengths& lengths = static_cast<const DrawArrayLengths&>(primitives);
        unsigned int offset = 0;
        for (GLsizei length : static_cast<const DrawArrayLengths::vector_type&>(lengths))
        {
            // Skipped before the cast, where a negative length would turn into a huge unsigned one
            // and spoil the later offsets.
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
    // An incomplete last primitive is dropped: 8 indices at three per primitive give (0, 3) and
    // (3, 3). A set without indices makes no call.
    const unsigned int n = primitives.getNumIndices();
    if (perPrimitive)
        for (unsigned int j = 0; j < n / perPrimitive; ++j)
            f(j * perPrimitive, perPrimitive);
    else if (n > 0)
        f(0u, n);
}

} // namespace

// Works in a fixed order: settle which bindings are usable, point GL at the per-vertex arrays and
// switch off the others, apply the overall attributes, then walk the primitive sets.
void Geometry::drawImplementation(RenderInfo& renderInfo) const
{
    State* state = renderInfo.getState();
    const Array* vertices = _vertexArray.get();
    if (!state || !vertices || vertices->getNumElements() == 0 || _primitives.empty()) return;

    // Tested before GL state is touched, so a refused vertex array changes nothing.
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

    // From here on, a binding other than BIND_OFF implies a non-null array of sufficient length,
    // and the dereferences below depend on that.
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
    // glSecondaryColorPointer takes exactly three components, so a four-component array works only
    // at the other binding levels.
    if (secondaryBinding == BIND_PER_VERTEX &&
        (_secondaryColorArray->getDataSize() != 3 || !isColorType(_secondaryColorArray->getDataType())))
        secondaryBinding = BIND_OFF;
    // glFogCoordPointer takes a single component in float or double.
    if (fogBinding == BIND_PER_VERTEX &&
        (_fogCoordArray->getDataSize() != 1 ||
         (_fogCoordArray->getDataType() != GL_FLOAT && _fogCoordArray->getDataType() != GL_DOUBLE)))
        fogBinding = BIND_OFF;

    // The stride of 0 tells GL that the elements are tightly packed.
    state->setVertexPointer(vertices->getDataSize(), vertices->getDataType(), 0, vertices->getDataPointer());

    // Switching off matters as much as switching on: an array left enabled by an earlier drawable
    // would be read in place of the current normal. The same goes for the colours and texture
    // units below.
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
        // A short array is turned away because GL would read past its end for the higher vertices.
        // The unit is then disabled without a warning.
        if (tc && tc->getNumElements() >= numVertices && tc->getDataSize() >= 1 && tc->getDataSize() <= 4 &&
            isVertexType(tc->getDataType()))
            state->setTexCoordPointer(unit, tc->getDataSize(), tc->getDataType(), 0, tc->getDataPointer());
        else
            state->disableTexCoordPointer(unit);
    }
    // Covers units an earlier drawable enabled beyond the end of this geometry's list.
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
    // Files an array under the level at which it is applied. BIND_PER_VERTEX and BIND_OFF match no
    // slot, so those arrays are left out of the one-at-a-time calls.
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

    // Once is enough, because GL keeps a current value until it is set again, and an attribute
    // bound overall is not set at the other levels.
    if (overall.any()) overall.apply(0);

    const bool byPrimitive = perPrimitive.any();
    // Runs on across the sets, so per-primitive arrays are indexed over the whole geometry: after
    // a first set of 4 primitives, the second starts at element 4.
    unsigned int primitiveIndex = 0;
    for (unsigned int setIndex = 0; setIndex < _primitives.size(); ++setIndex)
    {
        const PrimitiveSet* set = _primitives[setIndex].get();
        // The set index still advances past a null entry, so later sets keep their own per-set
        // elements.
        if (!set) continue;
        // Has to precede the draw, because GL would follow an index beyond the vertices into
        // memory outside the arrays.
        if (!set->indicesInRange(numVertices))
        {
            warnOutOfRange("drawImplementation", setIndex, numVertices);
            // Later primitives keep their own attributes.
            primitiveIndex += set->getNumPrimitives();
            continue;
        }
        if (perSet.any()) perSet.apply(setIndex);
        // With nothing changing between primitives, the set can go out whole. Otherwise it must be
        // split, since the current values cannot change in the middle of an array draw.
        if (!byPrimitive)
        {
            set->draw(*state, _useVertexBufferObjects);
            continue;
        }
        const GLenum mode = set->getMode();
        forEachPrimitive(*set,
                         [&](unsigned int start, unsigned int count)
                         {
                             // Applied before drawing, because GL takes the current values when
                             // the vertices are issued.
                             perPrimitive.apply(primitiveIndex++);
                             set->drawRange(mode, start, count);
                         });
    }

    // Undoes the direct enables above under the same conditions, so a return added between the two
    // places would leave these arrays on for later drawables.
    if (secondaryBinding == BIND_PER_VERTEX) gl().DisableClientState(GL_SECONDARY_COLOR_ARRAY);
    if (fogBinding == BIND_PER_VERTEX) gl().DisableClientState(GL_FOG_COORDINATE_ARRAY);
}

} // namespace vrn
