#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/PrimitiveFunctor.h>

#include <vector>

namespace vrn
{

class DrawElements;

/// One batch of primitives of a Geometry: a mode (GL_TRIANGLES, GL_QUAD_STRIP, ...) and the
/// sequence of vertex indices it reads, either implicit (DrawArrays, DrawArrayLengths) or listed
/// (the DrawElements family). Positions 0..getNumIndices()-1 address that sequence; index(pos)
/// gives the vertex index at a position.
///
/// A "primitive", for per-primitive attribute binding, is one triangle / quad / line / point of a
/// list mode, or a whole strip, fan, loop or polygon (one per length of a DrawArrayLengths).
/// After editing indices in place, call dirty().
class VRN_EXPORT PrimitiveSet : public Object
{
public:
    enum Type
    {
        PrimitiveType,
        DrawArraysPrimitiveType,
        DrawArrayLengthsPrimitiveType,
        DrawElementsUBytePrimitiveType,
        DrawElementsUShortPrimitiveType,
        DrawElementsUIntPrimitiveType
    };

    enum Mode
    {
        POINTS = GL_POINTS,
        LINES = GL_LINES,
        LINE_STRIP = GL_LINE_STRIP,
        LINE_LOOP = GL_LINE_LOOP,
        TRIANGLES = GL_TRIANGLES,
        TRIANGLE_STRIP = GL_TRIANGLE_STRIP,
        TRIANGLE_FAN = GL_TRIANGLE_FAN,
        QUADS = GL_QUADS,
        QUAD_STRIP = GL_QUAD_STRIP,
        POLYGON = GL_POLYGON
    };

    explicit PrimitiveSet(Type primType = PrimitiveType, GLenum mode = 0)
        : _primitiveType(primType), _mode(mode)
    {
    }
    PrimitiveSet(const PrimitiveSet& prim, const CopyOp& copyop = CopyOp())
        : Object(prim, copyop), _primitiveType(prim._primitiveType), _mode(prim._mode)
    {
    }

    bool isSameKindAs(const Object* obj) const override
    {
        return dynamic_cast<const PrimitiveSet*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "vrn"; }
    const char* className() const override { return "PrimitiveSet"; }

    Type getType() const { return _primitiveType; }

    void setMode(GLenum mode) { _mode = mode; }
    GLenum getMode() const { return _mode; }

    virtual DrawElements* getDrawElements() { return nullptr; }
    virtual const DrawElements* getDrawElements() const { return nullptr; }

    /// Issues the whole set. Vertex arrays must already be set up.
    virtual void draw(State& state, bool useVertexBufferObjects) const = 0;
    /// Issues the positions [startPos, startPos + count) of the set's sequence with the given mode;
    /// used to draw one primitive at a time. The range must lie within getNumIndices().
    virtual void drawRange(GLenum mode, unsigned int startPos, unsigned int count) const = 0;

    virtual void accept(PrimitiveFunctor& functor) const = 0;
    virtual void accept(PrimitiveIndexFunctor& functor) const = 0;

    /// Vertex index at a position, pos < getNumIndices().
    virtual unsigned int index(unsigned int pos) const = 0;
    virtual unsigned int getNumIndices() const = 0;
    /// Primitives in the sense of per-primitive binding (see the class comment).
    virtual unsigned int getNumPrimitives() const;
    /// True when every vertex index the set reads is below numVertices (an empty set is in range).
    virtual bool indicesInRange(unsigned int numVertices) const = 0;

    /// Vertices per primitive for list modes (1, 2, 3, 4); 0 for strips, fans, loops and polygons.
    static unsigned int verticesPerPrimitive(GLenum mode);

    void dirty() { ++_modifiedCount; }
    void setModifiedCount(unsigned int value) { _modifiedCount = value; }
    unsigned int getModifiedCount() const { return _modifiedCount; }

protected:
    ~PrimitiveSet() override = default;

    Type _primitiveType;
    GLenum _mode;
    unsigned int _modifiedCount = 0;
};

/// Primitives over `count` consecutive vertices starting at `first`.
class VRN_EXPORT DrawArrays : public PrimitiveSet
{
public:
    explicit DrawArrays(GLenum mode = 0, GLint first = 0, GLsizei count = 0)
        : PrimitiveSet(DrawArraysPrimitiveType, mode), _first(first), _count(count)
    {
    }
    DrawArrays(const DrawArrays& da, const CopyOp& copyop = CopyOp())
        : PrimitiveSet(da, copyop), _first(da._first), _count(da._count)
    {
    }

    VRN_OBJECT(vrn, DrawArrays)

    void set(GLenum mode, GLint first, GLsizei count)
    {
        _mode = mode;
        _first = first;
        _count = count;
    }
    void setFirst(GLint first) { _first = first; }
    GLint getFirst() const { return _first; }
    void setCount(GLsizei count) { _count = count; }
    GLsizei getCount() const { return _count; }

    void draw(State& state, bool useVertexBufferObjects) const override;
    void drawRange(GLenum mode, unsigned int startPos, unsigned int count) const override;
    void accept(PrimitiveFunctor& functor) const override;
    void accept(PrimitiveIndexFunctor& functor) const override;
    unsigned int index(unsigned int pos) const override { return static_cast<unsigned int>(_first) + pos; }
    unsigned int getNumIndices() const override
    {
        return _count > 0 ? static_cast<unsigned int>(_count) : 0u;
    }
    bool indicesInRange(unsigned int numVertices) const override;

protected:
    ~DrawArrays() override = default;

    GLint _first;
    GLsizei _count;
};

/// Several runs of consecutive vertices, one per length, the first starting at `first` and each
/// following run directly after the previous: one strip (or fan, loop, polygon) per length.
class VRN_EXPORT DrawArrayLengths : public PrimitiveSet, public std::vector<GLsizei>
{
public:
    using vector_type = std::vector<GLsizei>;

    explicit DrawArrayLengths(GLenum mode = 0, GLint first = 0)
        : PrimitiveSet(DrawArrayLengthsPrimitiveType, mode), _first(first)
    {
    }
    DrawArrayLengths(GLenum mode, GLint first, unsigned int no, const GLsizei* ptr)
        : PrimitiveSet(DrawArrayLengthsPrimitiveType, mode), vector_type(ptr, ptr + no), _first(first)
    {
    }
    DrawArrayLengths(GLenum mode, GLint first, unsigned int no)
        : PrimitiveSet(DrawArrayLengthsPrimitiveType, mode), vector_type(no), _first(first)
    {
    }
    DrawArrayLengths(const DrawArrayLengths& dal, const CopyOp& copyop = CopyOp())
        : PrimitiveSet(dal, copyop), vector_type(dal), _first(dal._first)
    {
    }

    VRN_OBJECT(vrn, DrawArrayLengths)

    void setFirst(GLint first) { _first = first; }
    GLint getFirst() const { return _first; }

    void draw(State& state, bool useVertexBufferObjects) const override;
    void drawRange(GLenum mode, unsigned int startPos, unsigned int count) const override;
    void accept(PrimitiveFunctor& functor) const override;
    void accept(PrimitiveIndexFunctor& functor) const override;
    unsigned int index(unsigned int pos) const override { return static_cast<unsigned int>(_first) + pos; }
    unsigned int getNumIndices() const override;
    unsigned int getNumPrimitives() const override;
    bool indicesInRange(unsigned int numVertices) const override;

protected:
    ~DrawArrayLengths() override = default;

    GLint _first;
};

/// Base of the index-list primitive sets: element access independent of the index width.
class VRN_EXPORT DrawElements : public PrimitiveSet
{
public:
    explicit DrawElements(Type primType = PrimitiveType, GLenum mode = 0) : PrimitiveSet(primType, mode) {}
    DrawElements(const DrawElements& copy, const CopyOp& copyop = CopyOp()) : PrimitiveSet(copy, copyop) {}

    DrawElements* getDrawElements() override { return this; }
    const DrawElements* getDrawElements() const override { return this; }

    /// GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT or GL_UNSIGNED_INT.
    virtual GLenum getDataType() const = 0;
    /// First index, or null when the list is empty.
    virtual const GLvoid* getDataPointer() const = 0;
    virtual void reserveElements(unsigned int numIndices) = 0;
    virtual void resizeElements(unsigned int numIndices) = 0;
    /// Ignored when i is past the end.
    virtual void setElement(unsigned int i, unsigned int v) = 0;
    /// i must be below getNumIndices().
    virtual unsigned int getElement(unsigned int i) const = 0;
    /// Values wider than the index type are truncated, as the narrower type stores them.
    virtual void addElement(unsigned int v) = 0;

    void draw(State& state, bool useVertexBufferObjects) const override;
    void drawRange(GLenum mode, unsigned int startPos, unsigned int count) const override;

protected:
    ~DrawElements() override = default;
};

/// Index list of one width; the three typedef'd classes below are what geometry uses.
template <typename IndexType, PrimitiveSet::Type PRIMTYPE, GLenum GLTYPE>
class DrawElementsTemplate : public DrawElements, public std::vector<IndexType>
{
public:
    using vector_type = std::vector<IndexType>;

    explicit DrawElementsTemplate(GLenum mode = 0) : DrawElements(PRIMTYPE, mode) {}
    DrawElementsTemplate(GLenum mode, unsigned int no, const IndexType* ptr)
        : DrawElements(PRIMTYPE, mode), vector_type(ptr, ptr + no)
    {
    }
    DrawElementsTemplate(GLenum mode, unsigned int no) : DrawElements(PRIMTYPE, mode), vector_type(no) {}
    template <class InputIterator>
    DrawElementsTemplate(GLenum mode, InputIterator first, InputIterator last)
        : DrawElements(PRIMTYPE, mode), vector_type(first, last)
    {
    }
    DrawElementsTemplate(const DrawElementsTemplate& copy, const CopyOp& copyop = CopyOp())
        : DrawElements(copy, copyop), vector_type(copy)
    {
    }

    GLenum getDataType() const override { return GLTYPE; }
    const GLvoid* getDataPointer() const override { return this->empty() ? nullptr : &this->front(); }
    void reserveElements(unsigned int numIndices) override { this->reserve(numIndices); }
    void resizeElements(unsigned int numIndices) override { this->resize(numIndices); }
    void setElement(unsigned int i, unsigned int v) override
    {
        if (i < this->size()) (*this)[i] = static_cast<IndexType>(v);
    }
    unsigned int getElement(unsigned int i) const override { return (*this)[i]; }
    void addElement(unsigned int v) override { this->push_back(static_cast<IndexType>(v)); }

    void accept(PrimitiveFunctor& functor) const override
    {
        if (!this->empty()) functor.drawElements(_mode, static_cast<GLsizei>(this->size()), this->data());
    }
    void accept(PrimitiveIndexFunctor& functor) const override
    {
        if (!this->empty()) functor.drawElements(_mode, static_cast<GLsizei>(this->size()), this->data());
    }
    unsigned int index(unsigned int pos) const override { return (*this)[pos]; }
    unsigned int getNumIndices() const override { return static_cast<unsigned int>(this->size()); }
    bool indicesInRange(unsigned int numVertices) const override
    {
        for (IndexType i : static_cast<const vector_type&>(*this))
            if (static_cast<unsigned int>(i) >= numVertices) return false;
        return true;
    }

protected:
    ~DrawElementsTemplate() override = default;
};

class VRN_EXPORT DrawElementsUByte
    : public DrawElementsTemplate<GLubyte, PrimitiveSet::DrawElementsUBytePrimitiveType, GL_UNSIGNED_BYTE>
{
public:
    explicit DrawElementsUByte(GLenum mode = 0) : DrawElementsTemplate(mode) {}
    DrawElementsUByte(GLenum mode, unsigned int no, const GLubyte* ptr) : DrawElementsTemplate(mode, no, ptr)
    {
    }
    DrawElementsUByte(GLenum mode, unsigned int no) : DrawElementsTemplate(mode, no) {}
    template <class InputIterator>
    DrawElementsUByte(GLenum mode, InputIterator first, InputIterator last)
        : DrawElementsTemplate(mode, first, last)
    {
    }
    DrawElementsUByte(const DrawElementsUByte& copy, const CopyOp& copyop = CopyOp())
        : DrawElementsTemplate(copy, copyop)
    {
    }
    VRN_OBJECT(vrn, DrawElementsUByte)

protected:
    ~DrawElementsUByte() override = default;
};

class VRN_EXPORT DrawElementsUShort
    : public DrawElementsTemplate<GLushort, PrimitiveSet::DrawElementsUShortPrimitiveType, GL_UNSIGNED_SHORT>
{
public:
    explicit DrawElementsUShort(GLenum mode = 0) : DrawElementsTemplate(mode) {}
    DrawElementsUShort(GLenum mode, unsigned int no, const GLushort* ptr)
        : DrawElementsTemplate(mode, no, ptr)
    {
    }
    DrawElementsUShort(GLenum mode, unsigned int no) : DrawElementsTemplate(mode, no) {}
    template <class InputIterator>
    DrawElementsUShort(GLenum mode, InputIterator first, InputIterator last)
        : DrawElementsTemplate(mode, first, last)
    {
    }
    DrawElementsUShort(const DrawElementsUShort& copy, const CopyOp& copyop = CopyOp())
        : DrawElementsTemplate(copy, copyop)
    {
    }
    VRN_OBJECT(vrn, DrawElementsUShort)

protected:
    ~DrawElementsUShort() override = default;
};

class VRN_EXPORT DrawElementsUInt
    : public DrawElementsTemplate<GLuint, PrimitiveSet::DrawElementsUIntPrimitiveType, GL_UNSIGNED_INT>
{
public:
    explicit DrawElementsUInt(GLenum mode = 0) : DrawElementsTemplate(mode) {}
    DrawElementsUInt(GLenum mode, unsigned int no, const GLuint* ptr) : DrawElementsTemplate(mode, no, ptr) {}
    DrawElementsUInt(GLenum mode, unsigned int no) : DrawElementsTemplate(mode, no) {}
    template <class InputIterator>
    DrawElementsUInt(GLenum mode, InputIterator first, InputIterator last)
        : DrawElementsTemplate(mode, first, last)
    {
    }
    DrawElementsUInt(const DrawElementsUInt& copy, const CopyOp& copyop = CopyOp())
        : DrawElementsTemplate(copy, copyop)
    {
    }
    VRN_OBJECT(vrn, DrawElementsUInt)

protected:
    ~DrawElementsUInt() override = default;
};

} // namespace vrn
