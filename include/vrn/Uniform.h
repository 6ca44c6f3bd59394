#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>

#include <string>
#include <vector>

namespace vrn
{

class Matrixd;

/// A named value handed to the GLSL program in force: float, int, bool, vec2/3/4, ivec2/3/4,
/// mat2/3/4 or a sampler (an int naming a texture unit), optionally as an array. Put it into a StateSet with
/// addUniform(); State hands it to the program that is current when the state set is applied, which finds it
/// by name. The type is fixed at construction (or by the first setType() of an undefined uniform); a set() or
/// get() of another type is refused with a warning and returns false. Every successful set() bumps the
/// modified count, so State sends a value to GL only after it has changed.
class VRN_EXPORT Uniform : public Object
{
public:
    /// The GL type enumerants, so a type can be handed to GL as it stands.
    enum Type
    {
        FLOAT = GL_FLOAT,
        FLOAT_VEC2 = GL_FLOAT_VEC2,
        FLOAT_VEC3 = GL_FLOAT_VEC3,
        FLOAT_VEC4 = GL_FLOAT_VEC4,
        INT = GL_INT,
        INT_VEC2 = GL_INT_VEC2,
        INT_VEC3 = GL_INT_VEC3,
        INT_VEC4 = GL_INT_VEC4,
        BOOL = GL_BOOL,
        FLOAT_MAT2 = GL_FLOAT_MAT2,
        FLOAT_MAT3 = GL_FLOAT_MAT3,
        FLOAT_MAT4 = GL_FLOAT_MAT4,
        SAMPLER_1D = GL_SAMPLER_1D,
        SAMPLER_2D = GL_SAMPLER_2D,
        SAMPLER_3D = GL_SAMPLER_3D,
        SAMPLER_CUBE = GL_SAMPLER_CUBE,
        UNDEFINED = 0x0
    };

    Uniform();
    Uniform(Type type, const std::string& name, unsigned int numElements = 1);
    Uniform(const std::string& name, float f);
    Uniform(const std::string& name, int i);
    Uniform(const std::string& name, bool b);
    Uniform(const std::string& name, const Vec2f& v);
    Uniform(const std::string& name, const Vec3f& v);
    Uniform(const std::string& name, const Vec4f& v);
    Uniform(const std::string& name, const Matrixd& m);
    Uniform(const std::string& name, int i0, int i1);
    Uniform(const std::string& name, int i0, int i1, int i2);
    Uniform(const std::string& name, int i0, int i1, int i2, int i3);
    Uniform(const Uniform& rhs, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, Uniform)

    /// Sets the type of an undefined uniform; refused (false) once a type is set.
    bool setType(Type type);
    Type getType() const { return _type; }

    /// Resizes the array (at least 1 element); existing values are kept.
    void setNumElements(unsigned int numElements);
    unsigned int getNumElements() const { return _numElements; }

    bool set(float f) { return setElement(0, f); }
    bool set(int i) { return setElement(0, i); }
    bool set(bool b) { return setElement(0, b); }
    bool set(const Vec2f& v) { return setElement(0, v); }
    bool set(const Vec3f& v) { return setElement(0, v); }
    bool set(const Vec4f& v) { return setElement(0, v); }
    bool set(const Matrixd& m) { return setElement(0, m); }
    bool set(int i0, int i1) { return setElement(0, i0, i1); }
    bool set(int i0, int i1, int i2) { return setElement(0, i0, i1, i2); }
    bool set(int i0, int i1, int i2, int i3) { return setElement(0, i0, i1, i2, i3); }

    bool get(float& f) const { return getElement(0, f); }
    bool get(int& i) const { return getElement(0, i); }
    bool get(bool& b) const { return getElement(0, b); }
    bool get(Vec2f& v) const { return getElement(0, v); }
    bool get(Vec3f& v) const { return getElement(0, v); }
    bool get(Vec4f& v) const { return getElement(0, v); }
    bool get(Matrixd& m) const { return getElement(0, m); }
    bool get(int& i0, int& i1) const { return getElement(0, i0, i1); }
    bool get(int& i0, int& i1, int& i2) const { return getElement(0, i0, i1, i2); }
    bool get(int& i0, int& i1, int& i2, int& i3) const { return getElement(0, i0, i1, i2, i3); }

    /// Element access for arrays; an index past the end is refused like a type mismatch. A Matrixd
    /// serves mat2 and mat3 uniforms too: they take its upper-left 2x2 or 3x3 block, and give it
    /// back inside an identity matrix.
    bool setElement(unsigned int index, float f);
    bool setElement(unsigned int index, int i);
    bool setElement(unsigned int index, bool b);
    bool setElement(unsigned int index, const Vec2f& v);
    bool setElement(unsigned int index, const Vec3f& v);
    bool setElement(unsigned int index, const Vec4f& v);
    bool setElement(unsigned int index, const Matrixd& m);
    bool setElement(unsigned int index, int i0, int i1);
    bool setElement(unsigned int index, int i0, int i1, int i2);
    bool setElement(unsigned int index, int i0, int i1, int i2, int i3);
    bool getElement(unsigned int index, float& f) const;
    bool getElement(unsigned int index, int& i) const;
    bool getElement(unsigned int index, bool& b) const;
    bool getElement(unsigned int index, Vec2f& v) const;
    bool getElement(unsigned int index, Vec3f& v) const;
    bool getElement(unsigned int index, Vec4f& v) const;
    bool getElement(unsigned int index, Matrixd& m) const;
    bool getElement(unsigned int index, int& i0, int& i1) const;
    bool getElement(unsigned int index, int& i0, int& i1, int& i2) const;
    bool getElement(unsigned int index, int& i0, int& i1, int& i2, int& i3) const;

    /// Grows with every change of value; State compares it to what it last sent.
    unsigned int getModifiedCount() const { return _modifiedCount; }
    void dirty() { ++_modifiedCount; }

    /// Sends the value to the program in use at the given location (a no-op for location -1).
    void apply(GLint location) const;

    /// Orders by name, type, then values.
    int compare(const Uniform& rhs) const;

    /// Number of scalars per element: 1 for FLOAT, 16 for FLOAT_MAT4, 0 for UNDEFINED.
    static unsigned int getTypeNumComponents(Type type);
    /// The GLSL name ("float", "vec3", "sampler2D", ...), "undefined" for UNDEFINED.
    static const char* getTypename(Type type);

protected:
    ~Uniform() override = default;

    bool isFloatType() const;
    bool checkAccess(Type wanted, unsigned int index, const char* method) const;
    bool checkMatrixAccess(unsigned int index, const char* method) const;
    bool setInts(Type wanted, unsigned int index, const int* values);
    bool getInts(Type wanted, unsigned int index, int* values) const;
    void allocate();

    Type _type = UNDEFINED;
    unsigned int _numElements = 1;
    // The float vectors' element access, one body for every size.
    template <class V> bool setFloatVector(Type type, unsigned int index, const V& v)
    {
        if (!checkAccess(type, index, "set")) return false;
        for (unsigned int c = 0; c < V::num_components; ++c)
            _floatData[index * V::num_components + c] = v[c];
        dirty();
        return true;
    }
    template <class V> bool getFloatVector(Type type, unsigned int index, V& v) const
    {
        if (!checkAccess(type, index, "get")) return false;
        for (unsigned int c = 0; c < V::num_components; ++c)
            v[c] = _floatData[index * V::num_components + c];
        return true;
    }

    std::vector<float> _floatData;
    std::vector<int> _intData;
    unsigned int _modifiedCount = 0;
};

} // namespace vrn
