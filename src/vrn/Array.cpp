/*
 * Turns an array's type tag into its class name, so one function in the base serves the concrete
 * array types. The names are string literals, which callers may keep and must not free.
 */
#include <vrn/Array.h>

namespace vrn
{

const char* Array::className() const
{
    // With no default label, a compiler that warns about unhandled enumerators can point out a
    // type added without a name.
    switch (_arrayType)
    {
    case ByteArrayType:
        return "ByteArray";
    case ShortArrayType:
        return "ShortArray";
    case IntArrayType:
        return "IntArray";
    case UByteArrayType:
        return "UByteArray";
    case UShortArrayType:
        return "UShortArray";
    case UIntArrayType:
        return "UIntArray";
    case FloatArrayType:
        return "FloatArray";
    case DoubleArrayType:
        return "DoubleArray";
    case Vec2bArrayType:
        return "Vec2bArray";
    case Vec3bArrayType:
        return "Vec3bArray";
    case Vec4bArrayType:
        return "Vec4bArray";
    case Vec2sArrayType:
        return "Vec2sArray";
    case Vec3sArrayType:
        return "Vec3sArray";
    case Vec4sArrayType:
        return "Vec4sArray";
    case Vec2ArrayType:
        return "Vec2Array";
    case Vec3ArrayType:
        return "Vec3Array";
    case Vec4ArrayType:
        return "Vec4Array";
    case Vec2dArrayType:
        return "Vec2dArray";
    case Vec3dArrayType:
        return "Vec3dArray";
    case Vec4dArrayType:
        return "Vec4dArray";
    case Vec4ubArrayType:
        return "Vec4ubArray";
    // The untyped tag shares the fallback name with values outside the list.
    case ArrayType:
        break;
    }
    return "Array";
}

} // namespace vrn
