// The uniform's field list: the object's fields (the name is the uniform's), then the type, the
// array size and the values of every element, which only read back together. The order is the
// file layout: see docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/Matrixd.h>
#include <vrn/Uniform.h>

namespace vrnDB
{
namespace NativeFormat
{
namespace
{

// Groups the uniform types by the way their values are stored. A new entry needs a case in
// uniformValues, uniformElementBytes, writeValues and readValues, which have to agree on its
// layout.
enum class UniformValues
{
    NONE,
    FLOAT,
    VEC2,
    VEC3,
    VEC4,
    MAT4,
    INT,
    BOOL
};

UniformValues uniformValues(vrn::Uniform::Type type)
{
    switch (type)
    {
    case vrn::Uniform::FLOAT:
        return UniformValues::FLOAT;
    case vrn::Uniform::FLOAT_VEC2:
        return UniformValues::VEC2;
    case vrn::Uniform::FLOAT_VEC3:
        return UniformValues::VEC3;
    case vrn::Uniform::FLOAT_VEC4:
        return UniformValues::VEC4;
    case vrn::Uniform::FLOAT_MAT4:
        return UniformValues::MAT4;
    // A sampler's value is the number of a texture unit, which OpenGL sets as an integer, so
    // samplers share the INT layout.
    case vrn::Uniform::INT:
    case vrn::Uniform::SAMPLER_1D:
    case vrn::Uniform::SAMPLER_2D:
    case vrn::Uniform::SAMPLER_3D:
    case vrn::Uniform::SAMPLER_CUBE:
        return UniformValues::INT;
    case vrn::Uniform::BOOL:
        return UniformValues::BOOL;
    // The integer vectors, the 2 x 2 and 3 x 3 matrices and UNDEFINED end up here: their type is
    // stored but their values are not.
    default:
        return UniformValues::NONE;
    }
}

// Gives the size of one element in the file, which readValues passes to readCount along with the
// name of what is counted. The numbers must match what writeValues puts out per element.
std::size_t uniformElementBytes(UniformValues values)
{
    switch (values)
    {
    case UniformValues::FLOAT:
        return 4;
    case UniformValues::VEC2:
        return 8;
    case UniformValues::VEC3:
        return 12;
    case UniformValues::VEC4:
        return 16;
    case UniformValues::MAT4:
        // The matrix is stored in double precision although the uniform's type is a float one: 16
        // values of 8 bytes make 128.
        return 128;
    case UniformValues::INT:
        return 4;
    case UniformValues::BOOL:
        return 1;
    // Naming NONE instead of using a default lets a compiler warn when a new entry has no size
    // here.
    case UniformValues::NONE:
        break;
    }
    return 0;
}

// The types a file may name. Those without storable values are in the list too, so that such a
// uniform can still be read back with its type.
const std::initializer_list<std::uint32_t> UNIFORM_TYPES = {
    vrn::Uniform::FLOAT,      vrn::Uniform::FLOAT_VEC2, vrn::Uniform::FLOAT_VEC3, vrn::Uniform::FLOAT_VEC4,
    vrn::Uniform::INT,        vrn::Uniform::INT_VEC2,   vrn::Uniform::INT_VEC3,   vrn::Uniform::INT_VEC4,
    vrn::Uniform::BOOL,       vrn::Uniform::FLOAT_MAT2, vrn::Uniform::FLOAT_MAT3, vrn::Uniform::FLOAT_MAT4,
    vrn::Uniform::SAMPLER_1D, vrn::Uniform::SAMPLER_2D, vrn::Uniform::SAMPLER_3D, vrn::Uniform::SAMPLER_CUBE,
    vrn::Uniform::UNDEFINED};

bool writeValues(OutputStream& os, const vrn::Uniform& u)
{
    const UniformValues values = uniformValues(u.getType());
    // The type goes out first because the reader derives the element size from it before it reads
    // the count.
    os.writeUInt32(u.getType());
    if (values == UniformValues::NONE)
    {
        // The uniform's interface has no accessor for these types' values.
        if (u.getType() != vrn::Uniform::UNDEFINED)
            os.warn("uniform '" + u.getName() + "' of type " + vrn::Uniform::getTypename(u.getType()) +
                    ": its values cannot be stored");
        // The count is written as 1 whatever the real array size is, and no values follow. An
        // INT_VEC2 array of 4 elements therefore comes back as an INT_VEC2 uniform with one
        // element; readValues refuses another count for these types.
        os.writeUInt32(1);
        return os.ok();
    }
    os.writeUInt32(u.getNumElements());
    // Testing the stream on each round ends a large array at the first failed write.
    for (unsigned int i = 0; i < u.getNumElements() && os.ok(); ++i)
    {
        switch (values)
        {
        case UniformValues::FLOAT:
        {
            // Starting from 0 means that a defined value is written even if getElement leaves the
            // variable alone.
            float f = 0.0f;
            u.getElement(i, f);
            os.writeFloat(f);
            break;
        }
        case UniformValues::VEC2:
        {
            vrn::Vec2f v;
            u.getElement(i, v);
            os.writeVec2f(v);
            break;
        }
        case UniformValues::VEC3:
        {
            vrn::Vec3f v;
            u.getElement(i, v);
            os.writeVec3f(v);
            break;
        }
        case UniformValues::VEC4:
        {
            vrn::Vec4f v;
            u.getElement(i, v);
            os.writeVec4f(v);
            break;
        }
        case UniformValues::MAT4:
        {
            vrn::Matrixd m;
            u.getElement(i, m);
            os.writeMatrixd(m);
            break;
        }
        case UniformValues::INT:
        {
            int value = 0;
            u.getElement(i, value);
            os.writeInt32(value);
            break;
        }
        case UniformValues::BOOL:
        {
            bool b = false;
            u.getElement(i, b);
            os.writeBool(b);
            break;
        }
        // NONE has already returned above; the case just keeps the switch complete.
        case UniformValues::NONE:
            break;
        }
    }
    return os.ok();
}

bool readValues(InputStream& is, vrn::Uniform& u)
{
    std::uint32_t type = 0;
    // A type outside the list stops the read before anything in the uniform has changed.
    if (!is.readEnum(type, UNIFORM_TYPES, "uniform type")) return false;
    const UniformValues values = uniformValues(static_cast<vrn::Uniform::Type>(type));
    const std::size_t elementBytes = uniformElementBytes(values);
    std::uint32_t count = is.readCount(elementBytes, "uniform elements");
    if (!is.ok()) return false;
    // An array needs at least one element. For types without stored values the count must be the 1
    // that writeValues puts there, so a FLOAT_MAT3 with a count of 2 is refused.
    if (count == 0 || (values == UniformValues::NONE && count != 1))
    {
        is.fail("invalid uniform array size " + std::to_string(count));
        return false;
    }
    // The size and the type are set before the loop because setElement is called with indices up
    // to count - 1 and with values of that type.
    u.setNumElements(count);
    // UNDEFINED is not passed on, so the uniform keeps the type it already has.
    if (type != vrn::Uniform::UNDEFINED) u.setType(static_cast<vrn::Uniform::Type>(type));
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        switch (values)
        {
        case UniformValues::FLOAT:
            // If this read fails, the element still receives whatever readFloat returned. The loop
            // then stops, and the result of the function tells the caller not to use the uniform.
            u.setElement(i, is.readFloat());
            break;
        case UniformValues::VEC2:
            u.setElement(i, is.readVec2f());
            break;
        case UniformValues::VEC3:
            u.setElement(i, is.readVec3f());
            break;
        case UniformValues::VEC4:
            u.setElement(i, is.readVec4f());
            break;
        case UniformValues::MAT4:
            u.setElement(i, is.readMatrixd());
            break;
        case UniformValues::INT:
            u.setElement(i, static_cast<int>(is.readInt32()));
            break;
        case UniformValues::BOOL:
            u.setElement(i, is.readBool());
            break;
        case UniformValues::NONE:
            break;
        }
    }
    return is.ok();
}

const FieldList<vrn::Uniform>& uniformFields()
{
    // The two functions form one field because the count and the values cannot be understood
    // without the type. They have to write and read the same bytes in the same order, or the data
    // after the uniform is misread.
    static const FieldList<vrn::Uniform> fields(objectFields(),
                                                {composite<vrn::Uniform>(writeValues, readValues)});
    return fields;
}

} // namespace

void registerUniformSerializers(Registry& registry)
{
    addSerializer<vrn::Uniform, uniformFields>(registry, "vrn::Uniform");
}

} // namespace NativeFormat
} // namespace vrnDB
