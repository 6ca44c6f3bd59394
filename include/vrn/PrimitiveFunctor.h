#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Vec2d.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// Receives a drawable's geometry as the drawable would hand it to OpenGL: first the vertex
/// array, then draw calls over it (drawArrays / drawElements) or begin/vertex/end runs. A drawable
/// passes itself to one with Drawable::accept(PrimitiveFunctor&); intersection, bounds and
/// statistics code subclass it (usually through TriangleFunctor) instead of knowing each drawable.
///
/// Calls come in the drawable's order. A functor is told the vertex count with the array and must
/// not read past it: indices of a draw call are not guaranteed to be checked by every drawable.
class VRN_EXPORT PrimitiveFunctor
{
public:
    virtual ~PrimitiveFunctor();

    virtual void setVertexArray(unsigned int count, const Vec2f* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec3f* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec4f* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec2d* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec3d* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec4d* vertices) = 0;

    virtual void drawArrays(GLenum mode, GLint first, GLsizei count) = 0;
    virtual void drawElements(GLenum mode, GLsizei count, const GLubyte* indices) = 0;
    virtual void drawElements(GLenum mode, GLsizei count, const GLushort* indices) = 0;
    virtual void drawElements(GLenum mode, GLsizei count, const GLuint* indices) = 0;

    /// An immediate-mode run: the vertices between begin and end form primitives of the mode.
    virtual void begin(GLenum mode) = 0;
    virtual void vertex(const Vec2f& vert) = 0;
    virtual void vertex(const Vec3f& vert) = 0;
    virtual void vertex(const Vec4f& vert) = 0;
    virtual void vertex(float x, float y) = 0;
    virtual void vertex(float x, float y, float z) = 0;
    virtual void vertex(float x, float y, float z, float w) = 0;
    virtual void end() = 0;
};

/// Like PrimitiveFunctor, but receives vertex indices rather than positions: for code that keeps
/// its own per-vertex data (mesh preparation, index statistics) and only needs the connectivity.
/// setVertexArray tells the vertex count, so indices can be checked against it.
class VRN_EXPORT PrimitiveIndexFunctor
{
public:
    virtual ~PrimitiveIndexFunctor();

    virtual void setVertexArray(unsigned int count, const Vec2f* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec3f* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec4f* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec2d* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec3d* vertices) = 0;
    virtual void setVertexArray(unsigned int count, const Vec4d* vertices) = 0;

    virtual void drawArrays(GLenum mode, GLint first, GLsizei count) = 0;
    virtual void drawElements(GLenum mode, GLsizei count, const GLubyte* indices) = 0;
    virtual void drawElements(GLenum mode, GLsizei count, const GLushort* indices) = 0;
    virtual void drawElements(GLenum mode, GLsizei count, const GLuint* indices) = 0;

    virtual void begin(GLenum mode) = 0;
    virtual void vertex(unsigned int pos) = 0;
    virtual void end() = 0;
};

/// Splits a run of primitives into triangles, shared by the triangle functors so every mode is
/// decomposed the same way. Positions 0..count-1 are mapped through `index`; `emit` receives the
/// three mapped indices with the winding of the original primitive (odd strip triangles are
/// flipped back, quad-strip quads are split like the strip over the same vertices).
/// Point and line modes produce nothing.
namespace TriangleSplitter
{

template <class IndexFn, class EmitFn>
inline void split(GLenum mode, unsigned int count, IndexFn index, EmitFn emit)
{
    switch (mode)
    {
    case GL_TRIANGLES:
        for (unsigned int i = 2; i < count; i += 3)
            emit(index(i - 2), index(i - 1), index(i));
        break;
    case GL_TRIANGLE_STRIP:
        for (unsigned int i = 2; i < count; ++i)
        {
            if (i % 2)
                emit(index(i - 1), index(i - 2), index(i));
            else
                emit(index(i - 2), index(i - 1), index(i));
        }
        break;
    case GL_QUADS:
        for (unsigned int i = 3; i < count; i += 4)
        {
            emit(index(i - 3), index(i - 2), index(i - 1));
            emit(index(i - 3), index(i - 1), index(i));
        }
        break;
    case GL_QUAD_STRIP:
        for (unsigned int i = 3; i < count; i += 2)
        {
            emit(index(i - 3), index(i - 2), index(i - 1));
            emit(index(i - 2), index(i), index(i - 1));
        }
        break;
    case GL_POLYGON:
    case GL_TRIANGLE_FAN:
        if (count < 3) break;
        {
            const unsigned int first = index(0);
            for (unsigned int i = 2; i < count; ++i)
                emit(first, index(i - 1), index(i));
        }
        break;
    default:
        break;
    }
}

} // namespace TriangleSplitter

} // namespace vrn
