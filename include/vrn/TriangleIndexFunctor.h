#pragma once

#include <vrn/PrimitiveFunctor.h>

#include <cstdint>
#include <vector>

namespace vrn
{

/// The index form of TriangleFunctor: splits every triangle-producing primitive into triangles
/// and calls `T::operator()(unsigned int p1, unsigned int p2, unsigned int p3)` with the vertex
/// indices of each, winding kept (the same triangles TriangleFunctor yields, as indices). Points
/// and lines are ignored.
///
/// Use: `TriangleIndexFunctor<MyOp> f; drawable->accept(f);` where MyOp keeps its own copy of the
/// vertices it needs. Indices are checked against the count given to setVertexArray, and
/// triangles reaching past it are dropped, so T may index its own per-vertex data without checks.
/// Element lists are read in place; nothing is allocated per triangle.
template <class T> class TriangleIndexFunctor : public PrimitiveIndexFunctor, public T
{
public:
    TriangleIndexFunctor() = default;

    void setVertexArray(unsigned int count, const Vec2f* vertices) override { setCount(count, vertices); }
    void setVertexArray(unsigned int count, const Vec3f* vertices) override { setCount(count, vertices); }
    void setVertexArray(unsigned int count, const Vec4f* vertices) override { setCount(count, vertices); }
    void setVertexArray(unsigned int count, const Vec2d* vertices) override { setCount(count, vertices); }
    void setVertexArray(unsigned int count, const Vec3d* vertices) override { setCount(count, vertices); }
    void setVertexArray(unsigned int count, const Vec4d* vertices) override { setCount(count, vertices); }

    void drawArrays(GLenum mode, GLint first, GLsizei count) override
    {
        if (first < 0 || count <= 0) return;
        if (static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) > _vertexCount) return;
        const unsigned int base = static_cast<unsigned int>(first);
        TriangleSplitter::split(
            mode, static_cast<unsigned int>(count), [base](unsigned int i) { return base + i; },
            [this](unsigned int a, unsigned int b, unsigned int c) { T::operator()(a, b, c); });
    }

    void drawElements(GLenum mode, GLsizei count, const GLubyte* indices) override
    {
        drawIndexed(mode, count, indices);
    }
    void drawElements(GLenum mode, GLsizei count, const GLushort* indices) override
    {
        drawIndexed(mode, count, indices);
    }
    void drawElements(GLenum mode, GLsizei count, const GLuint* indices) override
    {
        drawIndexed(mode, count, indices);
    }

    void begin(GLenum mode) override
    {
        _modeCache = mode;
        _indexCache.clear();
    }
    void vertex(unsigned int pos) override { _indexCache.push_back(pos); }
    void end() override
    {
        if (_indexCache.empty()) return;
        drawIndexed(_modeCache, static_cast<GLsizei>(_indexCache.size()), _indexCache.data());
    }

protected:
    void setCount(unsigned int count, const void* vertices) { _vertexCount = vertices ? count : 0; }

    template <class I> void drawIndexed(GLenum mode, GLsizei count, const I* indices)
    {
        if (count <= 0 || !indices) return;
        const unsigned int n = _vertexCount;
        TriangleSplitter::split(
            mode, static_cast<unsigned int>(count),
            [indices](unsigned int i) { return static_cast<unsigned int>(indices[i]); },
            [this, n](unsigned int a, unsigned int b, unsigned int c)
            {
                if (a < n && b < n && c < n) T::operator()(a, b, c);
            });
    }

    unsigned int _vertexCount = 0;
    GLenum _modeCache = 0;
    std::vector<GLuint> _indexCache;
};

} // namespace vrn
