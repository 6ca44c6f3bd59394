/*
 * Receives a drawable's vertex array and primitives through the PrimitiveFunctor interface and
 * hands the resulting triangles to the functor class it inherits from. setVertexArray() records
 * pointer, count and element type, and drawArrays() and drawElements() read that record, so it has
 * to be called before them. The begin(), vertex(), end() path is separate: it gathers converted
 * vertices in its own cache and uses neither the array nor its count. All three paths end in
 * TriangleSplitter::split(), which is given one callable that maps a position in the primitive to
 * a vertex index and another that receives three such indices.
 */
#pragma once

#include <vrn/PrimitiveFunctor.h>

#include <cstdint>
#include <vector>

namespace vrn
{

/// Turns every triangle-producing primitive a drawable issues (triangles, strips, fans, quads, quad
/// strips, polygons) into single triangles and calls
/// `T::operator()(const Vec3f& v1, const Vec3f& v2, const Vec3f& v3, bool treatVertexDataAsTemporary)`
/// for each, with the winding of the original primitive. Points and lines are ignored.
///
/// Use: `TriangleFunctor<MyOp> tf; drawable->accept(tf);` then read the results from tf (it is a T).
/// When treatVertexDataAsTemporary is false the references point into the drawable's own vertex
/// array and stay valid while it lives; when true they are converted copies (double, 2D or
/// homogeneous input, immediate-mode runs) and must be copied if kept. Triangles with an index
/// outside the vertex array are dropped, so T never sees memory past the array.
template <class T> class TriangleFunctor : public PrimitiveFunctor, public T
{
public:
    // T is default-constructed as a base, so it needs a default constructor; any settings it takes
    // are made on the functor before the drawable is visited.
    TriangleFunctor() = default;

    // The overloads differ only in the tag they store: setArray() keeps an untyped pointer, and
    // the tag is what lets fetch() cast it back to the right element type.
    void setVertexArray(unsigned int count, const Vec2f* vertices) override
    {
        setArray(count, vertices, VEC2F);
    }
    void setVertexArray(unsigned int count, const Vec3f* vertices) override
    {
        setArray(count, vertices, VEC3F);
    }
    void setVertexArray(unsigned int count, const Vec4f* vertices) override
    {
        setArray(count, vertices, VEC4F);
    }
    void setVertexArray(unsigned int count, const Vec2d* vertices) override
    {
        setArray(count, vertices, VEC2D);
    }
    void setVertexArray(unsigned int count, const Vec3d* vertices) override
    {
        setArray(count, vertices, VEC3D);
    }
    void setVertexArray(unsigned int count, const Vec4d* vertices) override
    {
        setArray(count, vertices, VEC4D);
    }

    void drawArrays(GLenum mode, GLint first, GLsizei count) override
    {
        if (first < 0 || count <= 0 || !_vertices) return;
        // The sum is taken in 64 bits so that it cannot wrap. A run reaching past the array is
        // dropped whole: first 4 and count 6 with 9 vertices gives 10 > 9, so nothing is drawn.
        // This is why the callbacks below need no test per triangle.
        if (static_cast<std::uint64_t>(first) + static_cast<std::uint64_t>(count) > _vertexCount) return;
        const unsigned int base = static_cast<unsigned int>(first);
        auto index = [base](unsigned int i) { return base + i; };
        if (_kind == VEC3F)
        {
            // Vec3f input needs no conversion, so T gets references straight into the array,
            // flagged as not temporary.
            const Vec3f* v = static_cast<const Vec3f*>(_vertices);
            TriangleSplitter::split(mode, static_cast<unsigned int>(count), index,
                                    [this, v](unsigned int a, unsigned int b, unsigned int c)
                                    { T::operator()(v[a], v[b], v[c], false); });
        }
        else
        {
            // The converted vertices are temporaries that live only until T's operator returns,
            // hence the true flag.
            TriangleSplitter::split(mode, static_cast<unsigned int>(count), index,
                                    [this](unsigned int a, unsigned int b, unsigned int c)
                                    { T::operator()(fetch(a), fetch(b), fetch(c), true); });
        }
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

    // Clearing here, not in end(), keeps the vertices of the last run in place until the next one
    // starts.
    void begin(GLenum mode) override
    {
        _modeCache = mode;
        _vertexCache.clear();
    }
    void vertex(const Vec2f& vert) override { _vertexCache.emplace_back(vert[0], vert[1], 0.0f); }
    void vertex(const Vec3f& vert) override { _vertexCache.push_back(vert); }
    void vertex(const Vec4f& vert) override
    {
        // Conversion happens on entry, so the cache holds plain Vec3f and end() need not know
        // which overload was used.
        _vertexCache.push_back(homogeneous(vert[0], vert[1], vert[2], vert[3]));
    }
    void vertex(float x, float y) override { _vertexCache.emplace_back(x, y, 0.0f); }
    void vertex(float x, float y, float z) override { _vertexCache.emplace_back(x, y, z); }
    void vertex(float x, float y, float z, float w) override
    {
        _vertexCache.push_back(homogeneous(x, y, z, w));
    }
    void end() override
    {
        if (_vertexCache.empty()) return;
        // The pointer is taken once the run is complete, since a push_back() could move the
        // cache's storage.
        const Vec3f* v = _vertexCache.data();
        // Vertices are numbered from 0 in the cache, so the index mapping is the identity.
        TriangleSplitter::split(
            _modeCache, static_cast<unsigned int>(_vertexCache.size()), [](unsigned int i) { return i; },
            [this, v](unsigned int a, unsigned int b, unsigned int c)
            { T::operator()(v[a], v[b], v[c], true); });
    }

protected:
    enum VertexKind
    {
        VEC2F,
        VEC3F,
        VEC4F,
        VEC2D,
        VEC3D,
        VEC4D
    };

    void setArray(unsigned int count, const void* vertices, VertexKind kind)
    {
        // A null pointer forces the count to 0, whatever the caller passed.
        _vertexCount = vertices ? count : 0;
        _vertices = vertices;
        _kind = kind;
    }

    // Divides by w in double and narrows afterwards: (2, 4, 6, 2) becomes (1, 2, 3). With w of 1
    // the division is pointless, and with w of 0 it is impossible, so x, y and z are then passed
    // on as they are.
    static Vec3f homogeneous(double x, double y, double z, double w)
    {
        if (w != 0.0 && w != 1.0) return Vec3f(float(x / w), float(y / w), float(z / w));
        return Vec3f(float(x), float(y), float(z));
    }

    // Only called with i < _vertexCount.
    Vec3f fetch(unsigned int i) const
    {
        switch (_kind)
        {
        case VEC2F:
        {
            const Vec2f& v = static_cast<const Vec2f*>(_vertices)[i];
            return Vec3f(v[0], v[1], 0.0f);
        }
        case VEC3F:
            return static_cast<const Vec3f*>(_vertices)[i];
        case VEC4F:
        {
            const Vec4f& v = static_cast<const Vec4f*>(_vertices)[i];
            return homogeneous(v[0], v[1], v[2], v[3]);
        }
        case VEC2D:
        {
            const Vec2d& v = static_cast<const Vec2d*>(_vertices)[i];
            return Vec3f(float(v[0]), float(v[1]), 0.0f);
        }
        case VEC3D:
        {
            const Vec3d& v = static_cast<const Vec3d*>(_vertices)[i];
            return Vec3f(float(v[0]), float(v[1]), float(v[2]));
        }
        case VEC4D:
        {
            const Vec4d& v = static_cast<const Vec4d*>(_vertices)[i];
            return homogeneous(v[0], v[1], v[2], v[3]);
        }
        }
        // Reached only if the tag matches no enumerator; the cases above all return.
        return Vec3f();
    }

    // Shared body of the three drawElements() overloads. Indices are widened to unsigned int, so
    // one comparison against the vertex count serves every index type.
    template <class I> void drawIndexed(GLenum mode, GLsizei count, const I* indices)
    {
        if (count <= 0 || !indices || !_vertices) return;
        const unsigned int n = _vertexCount;
        auto index = [indices](unsigned int i) { return static_cast<unsigned int>(indices[i]); };
        if (_kind == VEC3F)
        {
            const Vec3f* v = static_cast<const Vec3f*>(_vertices);
            TriangleSplitter::split(mode, static_cast<unsigned int>(count), index,
                                    [this, v, n](unsigned int a, unsigned int b, unsigned int c)
                                    {
                                        // Indices can be anything, so they are tested per triangle
                                        // and before v is read: with 4 vertices, triangle (0, 1,
                                        // 7) is skipped while (0, 1, 3) of the same list still
                                        // reaches T.
                                        if (a < n && b < n && c < n) T::operator()(v[a], v[b], v[c], false);
                                    });
        }
        else
        {
            TriangleSplitter::split(mode, static_cast<unsigned int>(count), index,
                                    [this, n](unsigned int a, unsigned int b, unsigned int c)
                                    {
                                        // The test must precede fetch(), which does no range check
                                        // itself.
                                        if (a < n && b < n && c < n)
                                            T::operator()(fetch(a), fetch(b), fetch(c), true);
                                    });
        }
    }

    // Borrowed, not owned: the drawable's array has to outlive the draw calls that read it.
    const void* _vertices = nullptr;
    unsigned int _vertexCount = 0;
    VertexKind _kind = VEC3F;
    GLenum _modeCache = 0;
    // Storage is reused from one begin() to the next, as clear() keeps the capacity.
    std::vector<Vec3f> _vertexCache;
};

} // namespace vrn
