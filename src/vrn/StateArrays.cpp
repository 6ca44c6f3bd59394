// Vertex arrays and texture units: client array state is tracked so a pointer or unit already
// current is not set again.

#include <vrn/State.h>

namespace vrn
{

namespace
{

/// Which arrays glInterleavedArrays switches on for a format: texture coordinates, colour, normal.
/// The vertex array is always on. False for a format GL does not define here.
bool interleavedArrays(GLenum format, bool& tex, bool& color, bool& normal)
{
    // Cleared first, so each case names just the arrays that are on.
    tex = color = normal = false;
    switch (format)
    {
    case GL_V2F:
    case GL_V3F:
        return true;
    case GL_C4UB_V2F:
    case GL_C4UB_V3F:
    case GL_C3F_V3F:
        color = true;
        return true;
    case GL_N3F_V3F:
        normal = true;
        return true;
    case GL_C4F_N3F_V3F:
        color = normal = true;
        return true;
    case GL_T2F_V3F:
    case GL_T4F_V4F:
        tex = true;
        return true;
    case GL_T2F_C4UB_V3F:
    case GL_T2F_C3F_V3F:
        tex = color = true;
        return true;
    case GL_T2F_N3F_V3F:
        tex = normal = true;
        return true;
    case GL_T2F_C4F_N3F_V3F:
    case GL_T4F_C4F_N3F_V4F:
        tex = color = normal = true;
        return true;
    default:
        // GL rejects such a format, and the caller then treats the enables as unknown.
        return false;
    }
}

} // namespace

// The enabled field has three values: 1 on, 0 off and -1 unknown. As -1 equals neither wanted
// value, an unknown array gets its GL call in both directions.
void State::setClientArray(GLenum array, ArrayState& as, bool enable)
{
    int wanted = enable ? 1 : 0;
    if (as.enabled == wanted) return;
    if (enable)
        gl().EnableClientState(array);
    else
        gl().DisableClientState(array);
    as.enabled = wanted;
}

// The bound buffer is part of the test because GL captures it with the pointer. Offset 0 in buffer
// 3 and offset 0 in buffer 5 have equal arguments but name different data.
bool State::pointerIsCurrent(const ArrayState& as, GLint size, GLenum type, GLsizei stride,
                             const GLvoid* pointer) const
{
    return as.pointerKnown && as.buffer == _arrayBuffer && as.pointer == pointer && as.size == size &&
           as.type == type && as.stride == stride;
}

// Call right after the matching GL pointer call, before another buffer is bound, since
// _arrayBuffer is read here.
void State::recordPointer(ArrayState& as, GLint size, GLenum type, GLsizei stride,
                          const GLvoid* pointer) const
{
    as.pointerKnown = true;
    as.buffer = _arrayBuffer;
    as.pointer = pointer;
    as.size = size;
    as.type = type;
    as.stride = stride;
}

// Bind before setting a pointer: with a buffer bound, GL reads the pointer argument as an offset
// into it.
void State::bindVertexBufferObject(GLuint buffer)
{
    if (_arrayBuffer == buffer) return;
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    _arrayBuffer = buffer;
}

State::ArrayState& State::getTexCoordArrayState(unsigned int unit)
{
    // Growing the list may move its entries, so a reference from an earlier call should not be
    // kept across one for a higher unit.
    if (unit >= _texCoordArrayList.size()) _texCoordArrayList.resize(unit + 1);
    return _texCoordArrayList[unit];
}

void State::setInterleavedArrays(GLenum format, GLsizei stride, const GLvoid* pointer)
{
    // GL takes texture coordinates of the format on the client-active unit.
    setClientActiveTextureUnit(0);
    gl().InterleavedArrays(format, stride, pointer);

    bool tex = false, color = false, normal = false;
    // Taken once, after any growth of the list, and used to the end of the method.
    ArrayState& texCoord0 = getTexCoordArrayState(0);
    if (interleavedArrays(format, tex, color, normal))
    {
        // GL switches the arrays itself in InterleavedArrays, both on and off, so the records are
        // written directly and not through setClientArray().
        _vertexArray.enabled = 1;
        _colorArray.enabled = color ? 1 : 0;
        _normalArray.enabled = normal ? 1 : 0;
        texCoord0.enabled = tex ? 1 : 0;
    }
    else
    {
        // With -1, the next enable or disable of each array reaches GL whatever its real state.
        _vertexArray.enabled = _colorArray.enabled = _normalArray.enabled = texCoord0.enabled = -1;
    }
    // The pointers now point into the interleaved block.
    _vertexArray.pointerKnown = _colorArray.pointerKnown = _normalArray.pointerKnown = false;
    texCoord0.pointerKnown = false;
}

// Enabling and pointing are tracked apart. After a disable, setting the same pointer again costs
// just the enable call, because GL keeps the pointer of a disabled array.
void State::setVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer)
{
    setClientArray(GL_VERTEX_ARRAY, _vertexArray, true);
    if (pointerIsCurrent(_vertexArray, size, type, stride, pointer)) return;
    gl().VertexPointer(size, type, stride, pointer);
    recordPointer(_vertexArray, size, type, stride, pointer);
}

void State::disableVertexPointer()
{
    setClientArray(GL_VERTEX_ARRAY, _vertexArray, false);
}

void State::setNormalPointer(GLenum type, GLsizei stride, const GLvoid* pointer)
{
    setClientArray(GL_NORMAL_ARRAY, _normalArray, true);
    // GL normals have three components and NormalPointer takes no size, so 3 is a constant that
    // keeps the shared comparison working.
    if (pointerIsCurrent(_normalArray, 3, type, stride, pointer)) return;
    gl().NormalPointer(type, stride, pointer);
    recordPointer(_normalArray, 3, type, stride, pointer);
}

void State::disableNormalPointer()
{
    setClientArray(GL_NORMAL_ARRAY, _normalArray, false);
}

void State::setColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer)
{
    setClientArray(GL_COLOR_ARRAY, _colorArray, true);
    if (pointerIsCurrent(_colorArray, size, type, stride, pointer)) return;
    gl().ColorPointer(size, type, stride, pointer);
    recordPointer(_colorArray, size, type, stride, pointer);
}

void State::disableColorPointer()
{
    setClientArray(GL_COLOR_ARRAY, _colorArray, false);
}

void State::setTexCoordPointer(unsigned int unit, GLint size, GLenum type, GLsizei stride,
                               const GLvoid* pointer)
{
    ArrayState& as = getTexCoordArrayState(unit);
    bool enable = as.enabled != 1;
    bool point = !pointerIsCurrent(as, size, type, stride, pointer);
    // Both needs are worked out before the client unit is touched, so a call that changes nothing
    // leaves it alone.
    if (!enable && !point) return;
    // The enable and the pointer both act on the client-active unit, so this has to come first.
    setClientActiveTextureUnit(unit);
    setClientArray(GL_TEXTURE_COORD_ARRAY, as, true);
    if (point)
    {
        gl().TexCoordPointer(size, type, stride, pointer);
        recordPointer(as, size, type, stride, pointer);
    }
}

void State::disableTexCoordPointer(unsigned int unit)
{
    ArrayState& as = getTexCoordArrayState(unit);
    // An unknown state of -1 passes this test and is switched off explicitly.
    if (as.enabled == 0) return;
    setClientActiveTextureUnit(unit);
    setClientArray(GL_TEXTURE_COORD_ARRAY, as, false);
}

void State::disableTexCoordPointersAboveAndIncluding(unsigned int unit)
{
    // Stops at the end of the list, so units without a record are neither created nor disabled.
    for (unsigned int u = unit; u < _texCoordArrayList.size(); ++u)
        disableTexCoordPointer(u);
}

void State::disableAllVertexArrays()
{
    disableVertexPointer();
    disableNormalPointer();
    disableColorPointer();
    disableTexCoordPointersAboveAndIncluding(0);
}

// Call after other code has changed the arrays behind the state's back. No GL call is made here;
// the next set or disable of each array goes to GL again.
void State::dirtyAllVertexArrays()
{
    auto dirty = [](ArrayState& as)
    {
        as.enabled = -1;
        as.pointerKnown = false;
    };
    dirty(_vertexArray);
    dirty(_normalArray);
    dirty(_colorArray);
    // Unit 0 is always looked after, since interleaved arrays and other code use it unannounced.
    getTexCoordArrayState(0);
    for (ArrayState& as : _texCoordArrayList)
        dirty(as);
}

// Returns true if the unit was switched. This unit governs texture binds and modes; the
// client-active unit below is separate and governs texture coordinate arrays.
bool State::setActiveTextureUnit(unsigned int unit)
{
    if (unit == _activeTextureUnit) return false;
    gl().ActiveTexture(GL_TEXTURE0 + unit);
    _activeTextureUnit = unit;
    return true;
}

bool State::setClientActiveTextureUnit(unsigned int unit)
{
    if (unit == _clientActiveTextureUnit) return false;
    gl().ClientActiveTexture(GL_TEXTURE0 + unit);
    _clientActiveTextureUnit = unit;
    return true;
}

} // namespace vrn
