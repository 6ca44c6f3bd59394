#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/Vec2b.h>
#include <vrn/Vec2d.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec2s.h>
#include <vrn/Vec3b.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec3s.h>
#include <vrn/Vec4b.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>
#include <vrn/Vec4s.h>
#include <vrn/Vec4ub.h>

#include <vector>

namespace vrn
{

/// A typed block of per-vertex (or per-primitive) data that a Geometry hands to OpenGL as a client
/// array. The type code, component count and GL type describe the elements so drawing code can
/// pass the array to gl*Pointer without knowing the concrete class; concrete arrays are the
/// TemplateArray typedefs below (Vec3Array for positions, Vec4Array for colours, ...).
///
/// After changing elements in place, call dirty(): holders compare getModifiedCount() to notice
/// the change (a Geometry recomputes its bound from it).
class VRN_EXPORT Array : public Object
{
public:
    /// Numeric codes are stable: code elsewhere tests arrays by these values.
    enum Type
    {
        ArrayType = 0,
        ByteArrayType = 1,
        ShortArrayType = 2,
        IntArrayType = 3,
        UByteArrayType = 4,
        UShortArrayType = 5,
        UIntArrayType = 6,
        FloatArrayType = 7,
        DoubleArrayType = 8,
        Vec2ArrayType = 9,
        Vec3ArrayType = 10,
        Vec4ArrayType = 11,
        Vec2sArrayType = 12,
        Vec3sArrayType = 13,
        Vec4sArrayType = 14,
        Vec2bArrayType = 15,
        Vec3bArrayType = 16,
        Vec4bArrayType = 17,
        Vec2dArrayType = 18,
        Vec3dArrayType = 19,
        Vec4dArrayType = 20,
        Vec4ubArrayType = 21
    };

    explicit Array(Type arrayType = ArrayType, GLint dataSize = 0, GLenum dataType = 0)
        : _arrayType(arrayType), _dataSize(dataSize), _dataType(dataType)
    {
    }
    Array(const Array& array, const CopyOp& copyop = CopyOp())
        : Object(array, copyop), _arrayType(array._arrayType), _dataSize(array._dataSize),
          _dataType(array._dataType)
    {
    }

    bool isSameKindAs(const Object* obj) const override { return dynamic_cast<const Array*>(obj) != nullptr; }
    const char* libraryName() const override { return "vrn"; }
    /// The typedef name of the concrete array ("Vec3Array", "UShortArray", ...).
    const char* className() const override;

    Type getType() const { return _arrayType; }
    /// Components per element (3 for a Vec3Array).
    GLint getDataSize() const { return _dataSize; }
    /// GL type of one component (GL_FLOAT for a Vec3Array).
    GLenum getDataType() const { return _dataType; }

    /// Bytes per element.
    virtual unsigned int getElementSize() const = 0;
    /// First element, or null when the array is empty.
    virtual const GLvoid* getDataPointer() const = 0;
    virtual unsigned int getTotalDataSize() const = 0;
    virtual unsigned int getNumElements() const = 0;
    virtual void reserveArray(unsigned int num) = 0;
    virtual void resizeArray(unsigned int num) = 0;
    /// Gives back spare capacity.
    virtual void trim() {}

    /// Marks the contents as changed.
    void dirty() { ++_modifiedCount; }
    void setModifiedCount(unsigned int value) { _modifiedCount = value; }
    unsigned int getModifiedCount() const { return _modifiedCount; }

protected:
    ~Array() override = default;

    Type _arrayType;
    GLint _dataSize;
    GLenum _dataType;
    unsigned int _modifiedCount = 0;
};

/// An Array that is also a std::vector of its element type, so it is filled and read with the
/// usual vector operations (push_back, operator[], size). The template arguments fix the type
/// code, the component count and the GL component type, which must agree with T.
template <typename T, Array::Type ARRAYTYPE, int DataSize, int DataType>
class TemplateArray : public Array, public std::vector<T>
{
public:
    using ElementDataType = T;
    using vector_type = std::vector<T>;

    TemplateArray() : Array(ARRAYTYPE, DataSize, DataType) {}
    explicit TemplateArray(unsigned int no) : Array(ARRAYTYPE, DataSize, DataType), vector_type(no) {}
    TemplateArray(unsigned int no, const T* ptr)
        : Array(ARRAYTYPE, DataSize, DataType), vector_type(ptr, ptr + no)
    {
    }
    template <class InputIterator>
    TemplateArray(InputIterator first, InputIterator last)
        : Array(ARRAYTYPE, DataSize, DataType), vector_type(first, last)
    {
    }
    /// Array contents are always copied: an array is the data itself, so sharing happens one level
    /// up (a Geometry copied without DEEP_COPY_ARRAYS shares the array object).
    TemplateArray(const TemplateArray& ta, const CopyOp& copyop = CopyOp())
        : Array(ta, copyop), vector_type(ta)
    {
    }

    Object* cloneType() const override { return new TemplateArray(); }
    Object* clone(const CopyOp& copyop) const override { return new TemplateArray(*this, copyop); }
    bool isSameKindAs(const Object* obj) const override
    {
        return dynamic_cast<const TemplateArray*>(obj) != nullptr;
    }

    unsigned int getElementSize() const override { return static_cast<unsigned int>(sizeof(T)); }
    const GLvoid* getDataPointer() const override { return this->empty() ? nullptr : &this->front(); }
    unsigned int getTotalDataSize() const override
    {
        return static_cast<unsigned int>(this->size() * sizeof(T));
    }
    unsigned int getNumElements() const override { return static_cast<unsigned int>(this->size()); }
    void reserveArray(unsigned int num) override { this->reserve(num); }
    void resizeArray(unsigned int num) override { this->resize(num); }
    void trim() override { vector_type(*this).swap(*this); }

    vector_type& asVector() { return *this; }
    const vector_type& asVector() const { return *this; }

protected:
    ~TemplateArray() override = default;
};

using ByteArray = TemplateArray<GLbyte, Array::ByteArrayType, 1, GL_BYTE>;
using ShortArray = TemplateArray<GLshort, Array::ShortArrayType, 1, GL_SHORT>;
using IntArray = TemplateArray<GLint, Array::IntArrayType, 1, GL_INT>;
using UByteArray = TemplateArray<GLubyte, Array::UByteArrayType, 1, GL_UNSIGNED_BYTE>;
using UShortArray = TemplateArray<GLushort, Array::UShortArrayType, 1, GL_UNSIGNED_SHORT>;
using UIntArray = TemplateArray<GLuint, Array::UIntArrayType, 1, GL_UNSIGNED_INT>;
using FloatArray = TemplateArray<GLfloat, Array::FloatArrayType, 1, GL_FLOAT>;
using DoubleArray = TemplateArray<GLdouble, Array::DoubleArrayType, 1, GL_DOUBLE>;
using Vec2Array = TemplateArray<Vec2f, Array::Vec2ArrayType, 2, GL_FLOAT>;
using Vec3Array = TemplateArray<Vec3f, Array::Vec3ArrayType, 3, GL_FLOAT>;
using Vec4Array = TemplateArray<Vec4f, Array::Vec4ArrayType, 4, GL_FLOAT>;
using Vec2bArray = TemplateArray<Vec2b, Array::Vec2bArrayType, 2, GL_BYTE>;
using Vec3bArray = TemplateArray<Vec3b, Array::Vec3bArrayType, 3, GL_BYTE>;
using Vec4bArray = TemplateArray<Vec4b, Array::Vec4bArrayType, 4, GL_BYTE>;
using Vec2sArray = TemplateArray<Vec2s, Array::Vec2sArrayType, 2, GL_SHORT>;
using Vec3sArray = TemplateArray<Vec3s, Array::Vec3sArrayType, 3, GL_SHORT>;
using Vec4sArray = TemplateArray<Vec4s, Array::Vec4sArrayType, 4, GL_SHORT>;
using Vec2dArray = TemplateArray<Vec2d, Array::Vec2dArrayType, 2, GL_DOUBLE>;
using Vec3dArray = TemplateArray<Vec3d, Array::Vec3dArrayType, 3, GL_DOUBLE>;
using Vec4dArray = TemplateArray<Vec4d, Array::Vec4dArrayType, 4, GL_DOUBLE>;
using Vec4ubArray = TemplateArray<Vec4ub, Array::Vec4ubArrayType, 4, GL_UNSIGNED_BYTE>;

} // namespace vrn
