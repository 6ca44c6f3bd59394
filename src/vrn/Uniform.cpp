/*
 * Stores a typed shader parameter, single or array, and sends it to GL. Values lie flat in one of
 * two vectors: _floatData for float types, _intData for ints, bools and samplers. allocate() sizes
 * the one in use to components times elements and empties the other. The scalar, integer and
 * matrix accessors pass checkAccess() first, which warns and refuses on a wrong type or index, so
 * the indexing after it stays inside the vector. Writes end in dirty(), and apply() picks the GL
 * call by type.
 */
#include <vrn/Matrixd.h>
#include <vrn/Notify.h>
#include <vrn/Uniform.h>

namespace vrn
{

Uniform::Uniform() = default;

// A count of 0 becomes 1, so a uniform with a defined type has room for at least one element.
Uniform::Uniform(Type type, const std::string& name, unsigned int numElements)
    : _type(type), _numElements(numElements > 0 ? numElements : 1)
{
    setName(name);
    allocate();
}

// This and the following constructors delegate first, because a value can be stored only once the
// type is fixed and the storage exists.
Uniform::Uniform(const std::string& name, float f) : Uniform(FLOAT, name)
{
    set(f);
}

Uniform::Uniform(const std::string& name, int i) : Uniform(INT, name)
{
    set(i);
}

Uniform::Uniform(const std::string& name, bool b) : Uniform(BOOL, name)
{
    set(b);
}

Uniform::Uniform(const std::string& name, const Vec2f& v) : Uniform(FLOAT_VEC2, name)
{
    set(v);
}

Uniform::Uniform(const std::string& name, const Vec3f& v) : Uniform(FLOAT_VEC3, name)
{
    set(v);
}

Uniform::Uniform(const std::string& name, const Vec4f& v) : Uniform(FLOAT_VEC4, name)
{
    set(v);
}

Uniform::Uniform(const std::string& name, const Matrixd& m) : Uniform(FLOAT_MAT4, name)
{
    set(m);
}

Uniform::Uniform(const std::string& name, int i0, int i1) : Uniform(INT_VEC2, name)
{
    set(i0, i1);
}

Uniform::Uniform(const std::string& name, int i0, int i1, int i2) : Uniform(INT_VEC3, name)
{
    set(i0, i1, i2);
}

Uniform::Uniform(const std::string& name, int i0, int i1, int i2, int i3) : Uniform(INT_VEC4, name)
{
    set(i0, i1, i2, i3);
}

// The values are copied along, so the two uniforms can be changed independently afterwards.
Uniform::Uniform(const Uniform& rhs, const CopyOp& copyop)
    : Object(rhs, copyop), _type(rhs._type), _numElements(rhs._numElements), _floatData(rhs._floatData),
      _intData(rhs._intData)
{
}

// The type can be fixed only once, starting from UNDEFINED. Repeating the present type succeeds
// and keeps the values; a different one is refused with a warning.
bool Uniform::setType(Type type)
{
    if (_type == type) return true;
    if (_type != UNDEFINED)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Uniform::setType(): \"" << getName() << "\" is already of type "
                         << getTypename(_type) << "; not changed to " << getTypename(type) << "."
                         << std::endl;
        return false;
    }
    _type = type;
    allocate();
    dirty();
    return true;
}

void Uniform::setNumElements(unsigned int numElements)
{
    if (numElements == 0) numElements = 1;
    if (numElements == _numElements) return;
    _numElements = numElements;
    // Elements lie one after another, so growing keeps the present values and appends zeros, while
    // shrinking cuts off the last elements.
    allocate();
    dirty();
}

bool Uniform::isFloatType() const
{
    // The choice of storage rests on this list. A new float type has to be added here as well as
    // in getTypeNumComponents(), getTypename() and apply(), or its values would end up in the
    // wrong vector.
    switch (_type)
    {
    case FLOAT:
    case FLOAT_VEC2:
    case FLOAT_VEC3:
    case FLOAT_VEC4:
    case FLOAT_MAT2:
    case FLOAT_MAT3:
    case FLOAT_MAT4:
        return true;
    default:
        return false;
    }
}

void Uniform::allocate()
{
    // Three vec3 elements need 3 * 3 = 9 floats. UNDEFINED has 0 components, so both vectors end
    // up empty.
    size_t n = static_cast<size_t>(getTypeNumComponents(_type)) * _numElements;
    if (isFloatType())
    {
        _floatData.resize(n, 0.0f);
        _intData.clear();
    }
    else
    {
        _intData.resize(n, 0);
        _floatData.clear();
    }
}

bool Uniform::checkAccess(Type wanted, unsigned int index, const char* method) const
{
    // The match is exact and nothing is converted: a BOOL uniform, for instance, refuses access as
    // INT although both use int storage.
    bool typeOk = _type == wanted;
    // Samplers are ints that name a texture unit.
    if (!typeOk && wanted == INT)
        typeOk = _type == SAMPLER_1D || _type == SAMPLER_2D || _type == SAMPLER_3D || _type == SAMPLER_CUBE;
    if (!typeOk)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Uniform::" << method << "(): \"" << getName() << "\" is of type "
                         << getTypename(_type) << ", not " << getTypename(wanted) << "." << std::endl;
        return false;
    }
    // A negative argument turns into a very large unsigned index and is refused here too.
    if (index >= _numElements)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Uniform::" << method << "(): index " << index << " is past the "
                         << _numElements << " elements of \"" << getName() << "\"." << std::endl;
        return false;
    }
    return true;
}

bool Uniform::checkMatrixAccess(unsigned int index, const char* method) const
{
    // Passing the uniform's own type lets mat2 and mat3 through. Other types are held against
    // mat4, which is therefore the type a mismatch warning names.
    if (_type == FLOAT_MAT2 || _type == FLOAT_MAT3) return checkAccess(_type, index, method);
    return checkAccess(FLOAT_MAT4, index, method);
}

// values must hold as many ints as the wanted type has components; the callers size their arrays
// to match.
bool Uniform::setInts(Type wanted, unsigned int index, const int* values)
{
    if (!checkAccess(wanted, index, "set")) return false;
    // Index 2 of an ivec3 array covers slots 6, 7 and 8.
    const unsigned int n = getTypeNumComponents(wanted);
    for (unsigned int c = 0; c < n; ++c)
        _intData[index * n + c] = values[c];
    dirty();
    return true;
}

bool Uniform::getInts(Type wanted, unsigned int index, int* values) const
{
    if (!checkAccess(wanted, index, "get")) return false;
    const unsigned int n = getTypeNumComponents(wanted);
    for (unsigned int c = 0; c < n; ++c)
        values[c] = _intData[index * n + c];
    return true;
}

// The number of ints picks the type, so two ints cannot fill part of an ivec3.
bool Uniform::setElement(unsigned int index, int i0, int i1)
{
    const int values[2] = {i0, i1};
    return setInts(INT_VEC2, index, values);
}

bool Uniform::setElement(unsigned int index, int i0, int i1, int i2)
{
    const int values[3] = {i0, i1, i2};
    return setInts(INT_VEC3, index, values);
}

bool Uniform::setElement(unsigned int index, int i0, int i1, int i2, int i3)
{
    const int values[4] = {i0, i1, i2, i3};
    return setInts(INT_VEC4, index, values);
}

bool Uniform::getElement(unsigned int index, int& i0, int& i1) const
{
    int values[2];
    // The outputs are assigned only after success, so on failure the caller's variables keep their
    // values.
    if (!getInts(INT_VEC2, index, values)) return false;
    i0 = values[0];
    i1 = values[1];
    return true;
}

bool Uniform::getElement(unsigned int index, int& i0, int& i1, int& i2) const
{
    int values[3];
    if (!getInts(INT_VEC3, index, values)) return false;
    i0 = values[0];
    i1 = values[1];
    i2 = values[2];
    return true;
}

bool Uniform::getElement(unsigned int index, int& i0, int& i1, int& i2, int& i3) const
{
    int values[4];
    if (!getInts(INT_VEC4, index, values)) return false;
    i0 = values[0];
    i1 = values[1];
    i2 = values[2];
    i3 = values[3];
    return true;
}

bool Uniform::setElement(unsigned int index, float f)
{
    if (!checkAccess(FLOAT, index, "set")) return false;
    _floatData[index] = f;
    dirty();
    return true;
}

bool Uniform::setElement(unsigned int index, int i)
{
    // Samplers are set through here as well, the value being the texture unit.
    if (!checkAccess(INT, index, "set")) return false;
    _intData[index] = i;
    dirty();
    return true;
}

bool Uniform::setElement(unsigned int index, bool b)
{
    if (!checkAccess(BOOL, index, "set")) return false;
    // Bools share the int storage, since GL has no upload call for them; they are kept as 0 or 1.
    _intData[index] = b ? 1 : 0;
    dirty();
    return true;
}

bool Uniform::setElement(unsigned int index, const Vec2f& v)
{
    return setFloatVector(FLOAT_VEC2, index, v);
}

bool Uniform::setElement(unsigned int index, const Vec3f& v)
{
    return setFloatVector(FLOAT_VEC3, index, v);
}

bool Uniform::setElement(unsigned int index, const Vec4f& v)
{
    return setFloatVector(FLOAT_VEC4, index, v);
}

bool Uniform::setElement(unsigned int index, const Matrixd& m)
{
    if (!checkMatrixAccess(index, "set")) return false;
    // Row-vector storage, row by row, is the column-major order GL expects untransposed; the
    // smaller matrices keep that order over their block.
    const unsigned int n = _type == FLOAT_MAT2 ? 2 : (_type == FLOAT_MAT3 ? 3 : 4);
    // For a mat3, index 2 starts at 2 * 9 = 18, and m(1, 0) goes to slot 18 + 3 = 21. Rows and
    // columns beyond the block, including a translation in row 3, are left out.
    float* out = &_floatData[index * n * n];
    for (unsigned int r = 0; r < n; ++r)
        for (unsigned int c = 0; c < n; ++c)
            out[r * n + c] = static_cast<float>(m(static_cast<int>(r), static_cast<int>(c)));
    dirty();
    return true;
}

bool Uniform::getElement(unsigned int index, float& f) const
{
    if (!checkAccess(FLOAT, index, "get")) return false;
    f = _floatData[index];
    return true;
}

bool Uniform::getElement(unsigned int index, int& i) const
{
    if (!checkAccess(INT, index, "get")) return false;
    i = _intData[index];
    return true;
}

bool Uniform::getElement(unsigned int index, bool& b) const
{
    if (!checkAccess(BOOL, index, "get")) return false;
    b = _intData[index] != 0;
    return true;
}

bool Uniform::getElement(unsigned int index, Vec2f& v) const
{
    return getFloatVector(FLOAT_VEC2, index, v);
}

bool Uniform::getElement(unsigned int index, Vec3f& v) const
{
    return getFloatVector(FLOAT_VEC3, index, v);
}

bool Uniform::getElement(unsigned int index, Vec4f& v) const
{
    return getFloatVector(FLOAT_VEC4, index, v);
}

bool Uniform::getElement(unsigned int index, Matrixd& m) const
{
    if (!checkMatrixAccess(index, "get")) return false;
    const unsigned int n = _type == FLOAT_MAT2 ? 2 : (_type == FLOAT_MAT3 ? 3 : 4);
    if (n == 4)
    {
        m.set(&_floatData[index * 16]);
        return true;
    }
    // Cells outside the stored block come from the identity, so a mat3 reads back as a matrix
    // without translation.
    m.makeIdentity();
    const float* in = &_floatData[index * n * n];
    for (unsigned int r = 0; r < n; ++r)
        for (unsigned int c = 0; c < n; ++c)
            m(static_cast<int>(r), static_cast<int>(c)) = in[r * n + c];
    return true;
}

// GL's uniform calls act on the program in use, so the program that location belongs to must be
// current.
void Uniform::apply(GLint location) const
{
    // GL gives -1 for a name that is no active uniform of the program; there is nothing to set
    // then.
    if (location < 0) return;
    // GL wants the number of elements, not of floats: four vec3 values are sent with n = 4 and 12
    // floats.
    const GLsizei n = static_cast<GLsizei>(_numElements);
    const GLFunctions& f = gl();
    switch (_type)
    {
    case FLOAT:
        // An entry point that was not loaded is null. The value is then skipped without a warning,
        // here and in the cases below.
        if (f.Uniform1fv) f.Uniform1fv(location, n, _floatData.data());
        break;
    case FLOAT_VEC2:
        if (f.Uniform2fv) f.Uniform2fv(location, n, _floatData.data());
        break;
    case FLOAT_VEC3:
        if (f.Uniform3fv) f.Uniform3fv(location, n, _floatData.data());
        break;
    case FLOAT_VEC4:
        if (f.Uniform4fv) f.Uniform4fv(location, n, _floatData.data());
        break;
    case FLOAT_MAT2:
        if (f.UniformMatrix2fv) f.UniformMatrix2fv(location, n, GL_FALSE, _floatData.data());
        break;
    case FLOAT_MAT3:
        if (f.UniformMatrix3fv) f.UniformMatrix3fv(location, n, GL_FALSE, _floatData.data());
        break;
    case FLOAT_MAT4:
        if (f.UniformMatrix4fv) f.UniformMatrix4fv(location, n, GL_FALSE, _floatData.data());
        break;
    // GL takes bools and samplers through the integer call, and samplers accept no float call, so
    // these types share one case.
    case INT:
    case BOOL:
    case SAMPLER_1D:
    case SAMPLER_2D:
    case SAMPLER_3D:
    case SAMPLER_CUBE:
        if (f.Uniform1iv) f.Uniform1iv(location, n, _intData.data());
        break;
    case INT_VEC2:
        if (f.Uniform2iv) f.Uniform2iv(location, n, _intData.data());
        break;
    case INT_VEC3:
        if (f.Uniform3iv) f.Uniform3iv(location, n, _intData.data());
        break;
    case INT_VEC4:
        if (f.Uniform4iv) f.Uniform4iv(location, n, _intData.data());
        break;
    default:
        // Nothing to send for UNDEFINED.
        break;
    }
}

// Orders by name, type, element count and then values, so separate objects with equal content give
// 0. The vectors come last, as they need comparing only when all else is equal; {1, 2} sorts
// before {1, 3}.
int Uniform::compare(const Uniform& rhs) const
{
    if (this == &rhs) return 0;
    if (getName() < rhs.getName()) return -1;
    if (rhs.getName() < getName()) return 1;
    if (_type < rhs._type) return -1;
    if (rhs._type < _type) return 1;
    if (_numElements < rhs._numElements) return -1;
    if (rhs._numElements < _numElements) return 1;
    if (_floatData < rhs._floatData) return -1;
    if (rhs._floatData < _floatData) return 1;
    if (_intData < rhs._intData) return -1;
    if (rhs._intData < _intData) return 1;
    return 0;
}

// Counts components, not bytes; allocation and index arithmetic both build on it. mat2 and vec4
// both have 4, so an equal count does not mean an equal type.
unsigned int Uniform::getTypeNumComponents(Type type)
{
    switch (type)
    {
    case FLOAT:
    case INT:
    case BOOL:
    case SAMPLER_1D:
    case SAMPLER_2D:
    case SAMPLER_3D:
    case SAMPLER_CUBE:
        return 1;
    case FLOAT_VEC2:
    case INT_VEC2:
        return 2;
    case FLOAT_VEC3:
    case INT_VEC3:
        return 3;
    case FLOAT_VEC4:
    case INT_VEC4:
    case FLOAT_MAT2:
        return 4;
    case FLOAT_MAT3:
        return 9;
    case FLOAT_MAT4:
        return 16;
    default:
        return 0;
    }
}

// Gives the GLSL spelling for use in messages. The results are string literals, so the caller must
// not free them.
const char* Uniform::getTypename(Type type)
{
    switch (type)
    {
    case FLOAT:
        return "float";
    case FLOAT_VEC2:
        return "vec2";
    case FLOAT_VEC3:
        return "vec3";
    case FLOAT_VEC4:
        return "vec4";
    case INT:
        return "int";
    case INT_VEC2:
        return "ivec2";
    case INT_VEC3:
        return "ivec3";
    case INT_VEC4:
        return "ivec4";
    case BOOL:
        return "bool";
    case FLOAT_MAT2:
        return "mat2";
    case FLOAT_MAT3:
        return "mat3";
    case FLOAT_MAT4:
        return "mat4";
    case SAMPLER_1D:
        return "sampler1D";
    case SAMPLER_2D:
        return "sampler2D";
    case SAMPLER_3D:
        return "sampler3D";
    case SAMPLER_CUBE:
        return "samplerCube";
    default:
        return "undefined";
    }
}

} // namespace vrn
