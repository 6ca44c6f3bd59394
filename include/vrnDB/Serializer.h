#pragma once

#include <vrn/Object.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/Export.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vrn
{
class Matrixd;
class Vec2d;
class Vec2f;
class Vec3d;
class Vec3f;
class Vec4d;
class Vec4f;
class Vec4ub;
} // namespace vrn

namespace vrnDB
{

class Options;
class InputStream;
class OutputStream;

/// Stores and restores the fields of one class in the native scene format (".vrns", described in
/// docs/native-format.md). A library that adds node, drawable or attribute classes registers one
/// serializer per class with Registry::instance()->addSerializer(); objects of classes without one
/// are written as placeholders that readers skip with a warning.
///
/// The write and read functions handle the class's own fields and start by delegating to the base
/// class's serializer (OutputStream::writeFieldsAs("vrn::Group", obj) and the matching
/// readFieldsAs), so a subclass of Group keeps its children. Read functions check
/// InputStream::ok() after each count or object and return false on failure; they never trust a
/// count without InputStream::readCount().
class VRNDB_EXPORT ObjectSerializer : public vrn::Referenced
{
public:
    using CreateFunction = vrn::Object* (*)();
    using WriteFunction = bool (*)(OutputStream&, const vrn::Object&);
    using ReadFunction = bool (*)(InputStream&, vrn::Object&);

    /// compoundClassName is libraryName() + "::" + className() of the objects handled.
    ObjectSerializer(const std::string& compoundClassName, CreateFunction create, WriteFunction write,
                     ReadFunction read)
        : _name(compoundClassName), _create(create), _write(write), _read(read)
    {
    }

    const std::string& getName() const { return _name; }
    vrn::Object* create() const { return _create ? _create() : nullptr; }
    bool write(OutputStream& os, const vrn::Object& obj) const { return _write && _write(os, obj); }
    bool read(InputStream& is, vrn::Object& obj) const { return _read && _read(is, obj); }

protected:
    ~ObjectSerializer() override = default;

    std::string _name;
    CreateFunction _create;
    WriteFunction _write;
    ReadFunction _read;
};

/// Builds a native-format image in memory. Values are written little-endian whatever the host;
/// objects are written once and referred to by id afterwards, so shared arrays, state sets and
/// textures stay shared. The first failure is kept (error()) and later writes are ignored.
class VRNDB_EXPORT OutputStream
{
public:
    explicit OutputStream(const Options* options = nullptr);

    /// Writes the header and the root object. False (see error()) on failure.
    bool writeScene(const vrn::Object& root);
    const std::vector<std::uint8_t>& data() const { return _data; }

    void writeBool(bool value) { writeUInt8(value ? 1 : 0); }
    void writeUInt8(std::uint8_t value);
    void writeInt32(std::int32_t value) { writeUInt32(static_cast<std::uint32_t>(value)); }
    void writeUInt32(std::uint32_t value);
    void writeUInt64(std::uint64_t value);
    void writeFloat(float value);
    void writeDouble(double value);
    /// Length-prefixed bytes.
    void writeString(const std::string& value);
    void writeVec2f(const vrn::Vec2f& v);
    void writeVec3f(const vrn::Vec3f& v);
    void writeVec4f(const vrn::Vec4f& v);
    void writeVec2d(const vrn::Vec2d& v);
    void writeVec3d(const vrn::Vec3d& v);
    void writeVec4d(const vrn::Vec4d& v);
    void writeVec4ub(const vrn::Vec4ub& v);
    /// Sixteen doubles, row-major.
    void writeMatrixd(const vrn::Matrixd& m);
    void writeBytes(const void* data, std::size_t size);
    /// count elements of componentSize bytes each (1, 2, 4 or 8), converted to little-endian.
    void writeComponents(const void* data, std::size_t count, std::size_t componentSize);
    /// A nested object: null, a reference to one already written, a full object, or a placeholder
    /// (with a warning) when its class has no serializer.
    bool writeObject(const vrn::Object* obj);
    /// Runs the serializer registered under a base class's name on obj: how a serializer writes
    /// the fields it inherits.
    bool writeFieldsAs(const std::string& compoundClassName, const vrn::Object& obj);

    void fail(const std::string& message);
    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    void warn(const std::string& message) { _warnings.push_back(message); }
    const std::vector<std::string>& warnings() const { return _warnings; }
    const Options* getOptions() const { return _options; }

private:
    std::size_t beginChunk(std::uint32_t tag);
    void endChunk(std::size_t start);

    const Options* _options;
    std::vector<std::uint8_t> _data;
    std::map<const vrn::Object*, std::uint32_t> _ids;
    std::set<const vrn::Object*> _inProgress;
    std::uint32_t _nextId = 1;
    unsigned int _depth = 0;
    std::string _error;
    std::vector<std::string> _warnings;
};

/// Reads a native-format image from memory, bounds-checking every value against the bytes of the
/// chunk it sits in. The first failure is kept (error()); after it every read returns zero, an
/// empty string or null, so a parser can check ok() at its own pace without ever reading outside
/// the buffer. The buffer must outlive the stream.
class VRNDB_EXPORT InputStream
{
public:
    InputStream(const std::uint8_t* data, std::size_t size, const Options* options = nullptr);

    /// Checks the header and reads the root object; null (see error()) on failure.
    vrn::ref_ptr<vrn::Object> readScene();
    /// Format version of the image, known once the header is read.
    std::uint32_t getVersion() const { return _version; }

    bool readBool();
    std::uint8_t readUInt8();
    std::int32_t readInt32() { return static_cast<std::int32_t>(readUInt32()); }
    std::uint32_t readUInt32();
    std::uint64_t readUInt64();
    float readFloat();
    double readDouble();
    std::string readString();
    vrn::Vec2f readVec2f();
    vrn::Vec3f readVec3f();
    vrn::Vec4f readVec4f();
    vrn::Vec2d readVec2d();
    vrn::Vec3d readVec3d();
    vrn::Vec4d readVec4d();
    vrn::Vec4ub readVec4ub();
    vrn::Matrixd readMatrixd();
    bool readBytes(void* data, std::size_t size);
    bool readComponents(void* data, std::size_t count, std::size_t componentSize);

    /// A count of items that each take at least minBytesPerItem bytes: fails, naming what, when
    /// the rest of the chunk cannot hold them, so no caller allocates for data that is not there.
    std::uint32_t readCount(std::size_t minBytesPerItem, const char* what);
    /// An enumeration stored as uint32: fails unless it is one of the allowed values.
    bool readEnum(std::uint32_t& value, std::initializer_list<std::uint32_t> allowed, const char* what);

    /// A nested object (null for a null slot or a skipped placeholder; check ok() to tell them
    /// apart from failure).
    vrn::ref_ptr<vrn::Object> readObject();
    /// As readObject(), failing when the object is not a T.
    template <class T> vrn::ref_ptr<T> readObjectOfType(const char* what)
    {
        vrn::ref_ptr<vrn::Object> obj = readObject();
        if (!obj) return nullptr;
        T* typed = dynamic_cast<T*>(obj.get());
        if (!typed) failWrongType(*obj, what);
        return typed;
    }
    bool readFieldsAs(const std::string& compoundClassName, vrn::Object& obj);

    std::size_t remaining() const { return _end - _pos; }
    void fail(const std::string& message);
    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    void warn(const std::string& message) { _warnings.push_back(message); }
    const std::vector<std::string>& warnings() const { return _warnings; }
    const Options* getOptions() const { return _options; }

    /// The folder of the file being read ("" for a stream), for objects that name other files
    /// relative to their own (a paged level of detail's children).
    void setDatabasePath(const std::string& path) { _databasePath = path; }
    const std::string& getDatabasePath() const { return _databasePath; }

private:
    bool need(std::size_t size, const char* what);
    void failWrongType(const vrn::Object& obj, const char* what);
    vrn::ref_ptr<vrn::Object> readObjectPayload(std::size_t chunkEnd);

    const std::uint8_t* _begin;
    std::size_t _pos = 0;
    std::size_t _end;
    const Options* _options;
    std::string _databasePath;
    std::uint32_t _version = 0;
    unsigned int _depth = 0;
    struct Entry
    {
        vrn::ref_ptr<vrn::Object> object;
        bool complete = false;
    };
    std::map<std::uint32_t, Entry> _objects;
    std::string _error;
    std::vector<std::string> _warnings;
};

} // namespace vrnDB
