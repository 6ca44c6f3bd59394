/*
 * Describes how vertices form primitives and sends them to GL or to a functor. DrawArrays covers
 * one run of consecutive vertices, DrawArrayLengths several runs laid end to end from _first, and
 * DrawElements an index array. In the two array classes draw() and both accept() methods walk the
 * same runs, so a functor is given what GL would draw, and indicesInRange() tells whether those
 * runs fit into a given number of vertices.
 */
#include <vrn/PrimitiveSet.h>

#include <cstdint>

namespace vrn
{

// Returns 0 for a mode not listed, such as GL_TRIANGLE_STRIP; the counting methods then take a
// whole run as one primitive.
unsigned int PrimitiveSet::verticesPerPrimitive(GLenum mode)
{
    switch (mode)
    {
    case GL_POINTS:
        return 1;
    case GL_LINES:
        return 2;
    case GL_TRIANGLES:
        return 3;
    case GL_QUADS:
        return 4;
    default:
        return 0;
    }
}

unsigned int PrimitiveSet::getNumPrimitives() const
{
    const unsigned int n = getNumIndices();
    const unsigned int perPrimitive = verticesPerPrimitive(_mode);
    // Integer division drops an incomplete last primitive: 7 indices of GL_TRIANGLES give 2.
    if (perPrimitive) return n / perPrimitive;
    return n > 0 ? 1u : 0u;
}

// DrawArrays

void DrawArrays::draw(State&, bool) const
{
    if (_count > 0) gl().DrawArrays(_mode, _first, _count);
}

void DrawArrays::drawRange(GLenum mode, unsigned int startPos, unsigned int count) const
{
    // startPos counts from the start of this set, not of the vertex arrays, and the mode argument
    // takes the place of _mode.
    if (count > 0) gl().DrawArrays(mode, _first + static_cast<GLint>(startPos), static_cast<GLsizei>(count));
}

void DrawArrays::accept(PrimitiveFunctor& functor) const
{
    if (_count > 0) functor.drawArrays(_mode, _first, _count);
}

void DrawArrays::accept(PrimitiveIndexFunctor& functor) const
{
    if (_count > 0) functor.drawArrays(_mode, _first, _count);
}

bool DrawArrays::indicesInRange(unsigned int numVertices) const
{
    // An empty set is in range whatever _first is. The negative check must come before the casts,
    // and the sum uses 64 bits because it could overflow a GLint. A _first of 4 with a _count of 6
    // needs 10 vertices.
    if (_count <= 0) return true;
    if (_first < 0) return false;
    return static_cast<std::uint64_t>(_first) + static_cast<std::uint64_t>(_count) <= numVertices;
}

// DrawArrayLengths

void DrawArrayLengths::draw(State&, bool) const
{
    GLint first = _first;
    for (GLsizei length : static_cast<const vector_type&>(*this))
    {
        // Skipped lengths do not advance first: lengths 3, 0 and 4 from 10 draw vertices 10 to 12
        // and then 13 to 16.
        if (length <= 0) continue;
        gl().DrawArrays(_mode, first, length);
        first += length;
    }
}

void DrawArrayLengths::drawRange(GLenum mode, unsigned int startPos, unsigned int count) const
{
    // startPos counts over all runs together, which works because they are contiguous; the borders
    // between runs play no part here.
    if (count > 0) gl().DrawArrays(mode, _first + static_cast<GLint>(startPos), static_cast<GLsizei>(count));
}

void DrawArrayLengths::accept(PrimitiveFunctor& functor) const
{
    GLint first = _first;
    for (GLsizei length : static_cast<const vector_type&>(*this))
    {
        if (length <= 0) continue;
        functor.drawArrays(_mode, first, length);
        first += length;
    }
}

void DrawArrayLengths::accept(PrimitiveIndexFunctor& functor) const
{
    GLint first = _first;
    for (GLsizei length : static_cast<const vector_type&>(*this))
    {
        if (length <= 0) continue;
        functor.drawArrays(_mode, first, length);
        first += length;
    }
}

unsigned int DrawArrayLengths::getNumIndices() const
{
    unsigned int total = 0;
    // A negative length would become a huge value in the unsigned sum, so it is left out, just as
    // draw() skips it.
    for (GLsizei length : static_cast<const vector_type&>(*this))
        if (length > 0) total += static_cast<unsigned int>(length);
    return total;
}

unsigned int DrawArrayLengths::getNumPrimitives() const
{
    const unsigned int perPrimitive = verticesPerPrimitive(_mode);
    unsigned int total = 0;
    for (GLsizei length : static_cast<const vector_type&>(*this))
    {
        if (length <= 0) continue;
        // Divided run by run, because a primitive cannot span two runs: lengths 4 and 5 of
        // GL_TRIANGLES give 1 + 1 = 2, not 9 / 3 = 3.
        total += perPrimitive ? static_cast<unsigned int>(length) / perPrimitive : 1u;
    }
    return total;
}

bool DrawArrayLengths::indicesInRange(unsigned int numVertices) const
{
    // The runs have no gaps, so checking the start and the total length covers them all.
    std::uint64_t total = 0;
    for (GLsizei length : static_cast<const vector_type&>(*this))
        if (length > 0) total += static_cast<std::uint64_t>(length);
    if (total == 0) return true;
    if (_first < 0) return false;
    return static_cast<std::uint64_t>(_first) + total <= numVertices;
}

// DrawElements

void DrawElements::draw(State&, bool) const
{
    const unsigned int n = getNumIndices();
    if (n > 0) gl().DrawElements(_mode, static_cast<GLsizei>(n), getDataType(), getDataPointer());
}

void DrawElements::drawRange(GLenum mode, unsigned int startPos, unsigned int count) const
{
    if (count == 0) return;
    // The offset into the index data is in bytes, so the width must match the data type. A
    // startPos of 6 with GL_UNSIGNED_SHORT gives 12 bytes.
    unsigned int width = 4;
    if (getDataType() == GL_UNSIGNED_BYTE)
        width = 1;
    else if (getDataType() == GL_UNSIGNED_SHORT)
        width = 2;
    const GLubyte* base = static_cast<const GLubyte*>(getDataPointer());
    gl().DrawElements(mode, static_cast<GLsizei>(count), getDataType(), base + std::size_t(startPos) * width);
}

} // namespace vrn
