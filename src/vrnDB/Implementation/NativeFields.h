#pragma once

// The native serializers as data: each class lists its stored fields once, in file order, and the
// same list drives the writer and the reader, so the two cannot drift apart. A field is a getter
// and a setter (value, enumeration, nested object), or, for what only reads back as a whole (a
// list, children with their per-child data, validated pixels), a write and a read function side
// by side. Reading stops at the first field that fails; a setter never sees a value that did not
// read.

#include "Implementation/NativeFormat.h"

#include <vrn/Matrixd.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vrnDB
{
namespace NativeFormat
{

// ---- values on the wire: the C++ type of a getter decides how its value is stored

inline void writeValue(OutputStream& os, bool v)
{
    os.writeBool(v);
}
inline void writeValue(OutputStream& os, std::uint32_t v)
{
    os.writeUInt32(v);
}
inline void writeValue(OutputStream& os, std::int32_t v)
{
    os.writeInt32(v);
}
inline void writeValue(OutputStream& os, float v)
{
    os.writeFloat(v);
}
inline void writeValue(OutputStream& os, double v)
{
    os.writeDouble(v);
}
inline void writeValue(OutputStream& os, const std::string& v)
{
    os.writeString(v);
}
inline void writeValue(OutputStream& os, const vrn::Vec2f& v)
{
    os.writeVec2f(v);
}
inline void writeValue(OutputStream& os, const vrn::Vec3f& v)
{
    os.writeVec3f(v);
}
inline void writeValue(OutputStream& os, const vrn::Vec4f& v)
{
    os.writeVec4f(v);
}
inline void writeValue(OutputStream& os, const vrn::Vec4d& v)
{
    os.writeVec4d(v);
}
inline void writeValue(OutputStream& os, const vrn::Matrixd& v)
{
    os.writeMatrixd(v);
}

template <class V> V readValue(InputStream& is);
template <> inline bool readValue<bool>(InputStream& is)
{
    return is.readBool();
}
template <> inline std::uint32_t readValue<std::uint32_t>(InputStream& is)
{
    return is.readUInt32();
}
template <> inline std::int32_t readValue<std::int32_t>(InputStream& is)
{
    return is.readInt32();
}
template <> inline float readValue<float>(InputStream& is)
{
    return is.readFloat();
}
template <> inline double readValue<double>(InputStream& is)
{
    return is.readDouble();
}
template <> inline std::string readValue<std::string>(InputStream& is)
{
    return is.readString();
}
template <> inline vrn::Vec2f readValue<vrn::Vec2f>(InputStream& is)
{
    return is.readVec2f();
}
template <> inline vrn::Vec3f readValue<vrn::Vec3f>(InputStream& is)
{
    return is.readVec3f();
}
template <> inline vrn::Vec4f readValue<vrn::Vec4f>(InputStream& is)
{
    return is.readVec4f();
}
template <> inline vrn::Vec4d readValue<vrn::Vec4d>(InputStream& is)
{
    return is.readVec4d();
}
template <> inline vrn::Matrixd readValue<vrn::Matrixd>(InputStream& is)
{
    return is.readMatrixd();
}

/// InputStream::readEnum over a list the field keeps (an initializer list would not outlive the
/// field's construction); the same message on failure.
inline bool readEnumOf(InputStream& is, std::uint32_t& value, const std::vector<std::uint32_t>& allowed,
                       const char* what)
{
    value = is.readUInt32();
    if (!is.ok()) return false;
    if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return true;
    is.fail(std::string("invalid ") + what + " value " + std::to_string(value));
    value = allowed.front();
    return false;
}

/// An enumeration through its underlying type, so values such as a negative "undefined" survive
/// the trip through the unsigned wire value.
template <class E> std::uint32_t enumToWire(E value)
{
    if constexpr (std::is_enum_v<E>)
        return static_cast<std::uint32_t>(static_cast<std::underlying_type_t<E>>(value));
    else
        return static_cast<std::uint32_t>(value);
}

template <class E> E enumFromWire(std::uint32_t value)
{
    if constexpr (std::is_enum_v<E>)
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(value));
    else
        return static_cast<E>(value);
}

// ---- fields and field lists

template <class T> struct Field
{
    std::function<bool(OutputStream&, const T&)> write;
    std::function<bool(InputStream&, T&)> read;
};

template <class T> class FieldList
{
public:
    FieldList(std::vector<Field<T>> fields) : _fields(std::move(fields)) {}

    /// The base class's fields first, then the class's own.
    template <class Base> FieldList(const FieldList<Base>& base, const std::vector<Field<T>>& fields)
    {
        static_assert(std::is_base_of_v<Base, T>, "a field list extends the list of a base class");
        _fields.reserve(base.size() + fields.size());
        base.forEach(
            [this](const Field<Base>& field)
            {
                _fields.push_back({[write = field.write](OutputStream& os, const T& obj)
                                   { return write(os, obj); },
                                   [read = field.read](InputStream& is, T& obj) { return read(is, obj); }});
            });
        _fields.insert(_fields.end(), fields.begin(), fields.end());
    }

    bool write(OutputStream& os, const T& obj) const
    {
        for (const Field<T>& field : _fields)
        {
            if (!field.write(os, obj) || !os.ok()) return false;
        }
        return true;
    }

    bool read(InputStream& is, T& obj) const
    {
        for (const Field<T>& field : _fields)
        {
            if (!field.read(is, obj) || !is.ok()) return false;
        }
        return true;
    }

    std::size_t size() const { return _fields.size(); }
    template <class F> void forEach(F f) const
    {
        for (const Field<T>& field : _fields)
            f(field);
    }

private:
    std::vector<Field<T>> _fields;
};

template <class T, class Get> using GetterValue = std::decay_t<std::invoke_result_t<Get, const T&>>;

/// A value stored as its getter's type.
template <class T, class Get, class Set> Field<T> value(Get get, Set set)
{
    using V = GetterValue<T, Get>;
    return {[get](OutputStream& os, const T& obj)
            {
                writeValue(os, static_cast<V>(std::invoke(get, obj)));
                return os.ok();
            },
            [set](InputStream& is, T& obj)
            {
                V v = readValue<V>(is);
                if (!is.ok()) return false;
                std::invoke(set, obj, std::move(v));
                return true;
            }};
}

/// A u32 that must be one of allowed; the setter gets it as the getter's type.
template <class T, class Get, class Set>
Field<T> enumeration(Get get, Set set, std::initializer_list<std::uint32_t> allowed, const char* what)
{
    using E = GetterValue<T, Get>;
    return {[get](OutputStream& os, const T& obj)
            {
                os.writeUInt32(enumToWire(std::invoke(get, obj)));
                return os.ok();
            },
            [set, values = std::vector<std::uint32_t>(allowed), what](InputStream& is, T& obj)
            {
                std::uint32_t v = 0;
                if (!readEnumOf(is, v, values, what)) return false;
                std::invoke(set, obj, enumFromWire<E>(v));
                return true;
            }};
}

/// A nested object (null, a reference or a full object) of the getter's pointee type.
template <class T, class Get, class Set> Field<T> object(Get get, Set set, const char* what)
{
    using U = std::remove_cv_t<std::remove_pointer_t<GetterValue<T, Get>>>;
    return {[get](OutputStream& os, const T& obj) { return os.writeObject(std::invoke(get, obj)); },
            [set, what](InputStream& is, T& obj)
            {
                vrn::ref_ptr<U> nested = is.readObjectOfType<U>(what);
                if (!is.ok()) return false;
                std::invoke(set, obj, nested.get());
                return true;
            }};
}

/// A field that only reads back as a whole: its write and read, kept side by side.
template <class T> Field<T> composite(bool (*write)(OutputStream&, const T&), bool (*read)(InputStream&, T&))
{
    return {write, read};
}

/// A count, then that many nested objects of type U; the ones that read as empty (skipped
/// classes, NULL slots) are not added.
template <class T, class U>
Field<T>
objectList(std::function<unsigned int(const T&)> count, std::function<const U*(const T&, unsigned int)> item,
           std::function<void(T&, unsigned int, U*)> add, const char* countWhat, const char* itemWhat)
{
    return {[count, item](OutputStream& os, const T& obj)
            {
                const unsigned int n = count(obj);
                os.writeUInt32(n);
                for (unsigned int i = 0; i < n && os.ok(); ++i)
                    os.writeObject(item(obj, i));
                return os.ok();
            },
            [add, countWhat, itemWhat](InputStream& is, T& obj)
            {
                const std::uint32_t n = is.readCount(CHUNK_HEADER_SIZE, countWhat);
                for (std::uint32_t i = 0; i < n && is.ok(); ++i)
                {
                    vrn::ref_ptr<U> nested = is.readObjectOfType<U>(itemWhat);
                    if (nested) add(obj, i, nested.get());
                }
                return is.ok();
            }};
}

/// Stores nothing: a check of what the fields before it read.
template <class T> Field<T> check(void (*inspect)(InputStream&, const T&))
{
    return {[](OutputStream& os, const T&) { return os.ok(); },
            [inspect](InputStream& is, T& obj)
            {
                inspect(is, obj);
                return is.ok();
            }};
}

// ---- registration

/// Binds a class's field list to the untyped serializer interface. The casts cannot fail for
/// objects the registry created itself; they guard against a base-class name being used for an
/// object of another family.
template <class T, const FieldList<T>& (*FIELDS)()> struct FieldSerializer
{
    static vrn::Object* create() { return new T(); }
    static bool write(OutputStream& os, const vrn::Object& obj)
    {
        const T* typed = dynamic_cast<const T*>(&obj);
        return typed && FIELDS().write(os, *typed);
    }
    static bool read(InputStream& is, vrn::Object& obj)
    {
        T* typed = dynamic_cast<T*>(&obj);
        return typed && FIELDS().read(is, *typed);
    }
};

template <class T, const FieldList<T>& (*FIELDS)()>
void addSerializer(Registry& registry, const char* compoundClassName)
{
    using S = FieldSerializer<T, FIELDS>;
    registry.addSerializer(new ObjectSerializer(compoundClassName, &S::create, &S::write, &S::read));
}

/// For abstract bases: usable through writeFieldsAs/readFieldsAs, never created from a file.
template <class T, const FieldList<T>& (*FIELDS)()>
void addBaseSerializer(Registry& registry, const char* compoundClassName)
{
    using S = FieldSerializer<T, FIELDS>;
    registry.addSerializer(new ObjectSerializer(compoundClassName, nullptr, &S::write, &S::read));
}

/// Name and data variance: the fields every object starts with.
const FieldList<vrn::Object>& objectFields();
/// What every state attribute stores before its own fields (the object's fields alone).
const FieldList<vrn::StateAttribute>& stateAttributeFields();

} // namespace NativeFormat
} // namespace vrnDB
