/*
 * Writes a graph of objects to a binary buffer and reads it back. After a magic and a version
 * comes one root chunk; each chunk is a tag, a length and a payload, and object chunks nest. The
 * streams look up a serializer by class name in the Registry, and the serializer calls back into
 * the stream for its fields and child objects. Object ids let a shared object be stored once and
 * referred to later. The first error sticks: later writes add nothing and later reads fail, so
 * serializers can check once at the end.
 */
#include <vrnDB/Registry.h>
#include <vrnDB/Serializer.h>

#include <vrn/Matrixd.h>
#include <vrn/Vec2d.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>
#include <vrn/Vec4ub.h>

#include "Implementation/NativeFormat.h"

#include <cstring>
#include <limits>

namespace vrnDB
{

namespace NativeFormat
{

// Makes a tag readable for error messages, low byte first: 0x44434241 gives 'ABCD'. One
// unprintable byte switches the whole tag to hexadecimal, so 1 gives 0x00000001.
std::string tagName(std::uint32_t tag)
{
    std::string name;
    for (int i = 0; i < 4; ++i)
    {
        char c = static_cast<char>((tag >> (8 * i)) & 0xff);
        // Bytes from 0x80 up are caught whether char is signed (negative, below 0x20) or unsigned
        // (above 0x7e).
        if (c < 0x20 || c > 0x7e)
        {
            static const char hex[] = "0123456789abcdef";
            std::string text = "0x";
            for (int k = 7; k >= 0; --k)
                text += hex[(tag >> (4 * k)) & 0xf];
            return text;
        }
        name += c;
    }
    return "'" + name + "'";
}

bool hostIsLittleEndian()
{
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

} // namespace NativeFormat

using namespace NativeFormat;

namespace
{

// Byte order is fixed by the file, so swap in place on big-endian hosts only.
void swapComponents(std::uint8_t* data, std::size_t count, std::size_t componentSize)
{
    // Reversing bytes is its own inverse, so reading and writing share this function. Single bytes
    // have no order to fix.
    if (componentSize <= 1 || hostIsLittleEndian()) return;
    for (std::size_t i = 0; i < count; ++i)
    {
        std::uint8_t* c = data + i * componentSize;
        // The indices move inwards from both ends: for 4 bytes, 0 swaps with 3 and 1 with 2.
        for (std::size_t a = 0, b = componentSize - 1; a < b; ++a, --b)
            std::swap(c[a], c[b]);
    }
}

} // namespace

// ----------------------------------------------------------------------------------------------
// OutputStream

OutputStream::OutputStream(const Options* options) : _options(options) {}

void OutputStream::fail(const std::string& message)
{
    // Keeps the first message, since later ones are usually consequences of it. An empty message
    // is replaced so that _error is never empty after a failure.
    if (_error.empty()) _error = message.empty() ? std::string("unknown error") : message;
}

void OutputStream::writeUInt8(std::uint8_t value)
{
    if (ok()) _data.push_back(value);
}

void OutputStream::writeUInt32(std::uint32_t value)
{
    if (!ok()) return;
    // Shifting puts the low byte first on any host: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        _data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void OutputStream::writeUInt64(std::uint64_t value)
{
    if (!ok()) return;
    for (int i = 0; i < 8; ++i)
        _data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void OutputStream::writeFloat(float value)
{
    std::uint32_t bits;
    // Copying the bits keeps the exact value and avoids an invalid pointer cast; writeUInt32()
    // then fixes the byte order.
    std::memcpy(&bits, &value, sizeof(bits));
    writeUInt32(bits);
}

void OutputStream::writeDouble(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    writeUInt64(bits);
}

// Stores a 4-byte length and then the raw bytes without a terminator, so embedded zeros survive:
// "abc" takes 7 bytes.
void OutputStream::writeString(const std::string& value)
{
    if (value.size() > std::numeric_limits<std::uint32_t>::max())
    {
        fail("string longer than 4 GiB");
        return;
    }
    writeUInt32(static_cast<std::uint32_t>(value.size()));
    writeBytes(value.data(), value.size());
}

void OutputStream::writeVec2f(const vrn::Vec2f& v)
{
    // Vectors are stored as bare components with no count, so the reader must ask for the same
    // type at the same place.
    writeComponents(v._v, 2, sizeof(float));
}
void OutputStream::writeVec3f(const vrn::Vec3f& v)
{
    writeComponents(v._v, 3, sizeof(float));
}
void OutputStream::writeVec4f(const vrn::Vec4f& v)
{
    writeComponents(v._v, 4, sizeof(float));
}
void OutputStream::writeVec2d(const vrn::Vec2d& v)
{
    writeComponents(v._v, 2, sizeof(double));
}
void OutputStream::writeVec3d(const vrn::Vec3d& v)
{
    writeComponents(v._v, 3, sizeof(double));
}
void OutputStream::writeVec4d(const vrn::Vec4d& v)
{
    writeComponents(v._v, 4, sizeof(double));
}
void OutputStream::writeVec4ub(const vrn::Vec4ub& v)
{
    writeComponents(v._v, 4, 1);
}
void OutputStream::writeMatrixd(const vrn::Matrixd& m)
{
    writeComponents(m.ptr(), 16, sizeof(double));
}

void OutputStream::writeBytes(const void* data, std::size_t size)
{
    // Returning on size 0 first means data may be null for an empty block.
    if (!ok() || size == 0) return;
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    _data.insert(_data.end(), bytes, bytes + size);
}

void OutputStream::writeComponents(const void* data, std::size_t count, std::size_t componentSize)
{
    if (!ok() || count == 0) return;
    // An offset is kept, not a pointer, because writeBytes() may reallocate _data. The swap then
    // works on the copy in the buffer and leaves the caller's values alone.
    std::size_t start = _data.size();
    writeBytes(data, count * componentSize);
    swapComponents(_data.data() + start, count, componentSize);
}

// Returns the offset of the payload's first byte, which the caller must pass to endChunk(). Being
// an offset, it stays valid while nested chunks make the buffer grow.
std::size_t OutputStream::beginChunk(std::uint32_t tag)
{
    writeUInt32(tag);
    writeUInt32(0); // patched by endChunk
    return _data.size();
}

void OutputStream::endChunk(std::size_t start)
{
    // After an error the header may never have been written, so there may be no length field to
    // patch.
    if (!ok()) return;
    std::size_t length = _data.size() - start;
    if (length > std::numeric_limits<std::uint32_t>::max())
    {
        fail("object larger than 4 GiB");
        return;
    }
    // The length field is the 4 bytes just before the payload, and it doesn't count the header
    // itself. A reference chunk, for example, gets 4.
    for (int i = 0; i < 4; ++i)
        _data[start - 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// Resets all state from an earlier run, so one stream can write several scenes in turn. Ids start
// at 1 because the reader rejects 0.
bool OutputStream::writeScene(const vrn::Object& root)
{
    _data.clear();
    _ids.clear();
    _inProgress.clear();
    _nextId = 1;
    _depth = 0;
    _error.clear();
    _warnings.clear();
    writeBytes(MAGIC, sizeof(MAGIC));
    writeUInt32(VERSION);
    return writeObject(&root) && ok();
}

bool OutputStream::writeObject(const vrn::Object* obj)
{
    if (!ok()) return false;
    if (!obj)
    {
        endChunk(beginChunk(TAG_NULL));
        return ok();
    }

    // An object met before becomes a 12-byte reference chunk: 8 bytes of header and its id. If it
    // is still being written, it contains itself, and the reader could not resolve that reference.
    auto found = _ids.find(obj);
    if (found != _ids.end())
    {
        if (_inProgress.count(obj))
        {
            fail("cyclic reference: a " + obj->getCompoundClassName() + " contains itself");
            return false;
        }
        std::size_t start = beginChunk(TAG_REFERENCE);
        writeUInt32(found->second);
        endChunk(start);
        return ok();
    }

    std::string className = obj->getCompoundClassName();
    vrn::ref_ptr<ObjectSerializer> serializer = Registry::instance()->getSerializer(className);
    if (!serializer)
    {
        // A class without a serializer doesn't fail the scene. It gets no id, so each further
        // occurrence writes another placeholder and warns again.
        warn("class '" + className + "' cannot be stored; wrote a placeholder");
        std::size_t start = beginChunk(TAG_PLACEHOLDER);
        writeString(className);
        endChunk(start);
        return ok();
    }
    // Limits the recursion; the reader checks the same constant.
    if (_depth >= MAX_DEPTH)
    {
        fail("objects nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
        return false;
    }

    std::uint32_t id = _nextId++;
    // The id must be recorded before the serializer runs, or a cycle below this object would
    // recurse instead of being detected.
    _ids[obj] = id;
    _inProgress.insert(obj);
    std::size_t start = beginChunk(TAG_OBJECT);
    writeUInt32(id);
    writeString(className);
    ++_depth;
    bool written = serializer->write(*this, *obj);
    --_depth;
    endChunk(start);
    _inProgress.erase(obj);
    // If the serializer already reported an error, fail() keeps that more precise message.
    if (!written) fail("could not write a " + className);
    return ok();
}

// Lets a derived class's serializer store its base class's fields inline, with no chunk or id of
// their own. readFieldsAs() must be called at the matching point when reading.
bool OutputStream::writeFieldsAs(const std::string& compoundClassName, const vrn::Object& obj)
{
    if (!ok()) return false;
    vrn::ref_ptr<ObjectSerializer> serializer = Registry::instance()->getSerializer(compoundClassName);
    if (!serializer)
    {
        fail("no serializer for base class '" + compoundClassName + "'");
        return false;
    }
    return serializer->write(*this, obj) && ok();
}

// ----------------------------------------------------------------------------------------------
// InputStream

InputStream::InputStream(const std::uint8_t* data, std::size_t size, const Options* options)
    : _begin(data), _end(data ? size : 0), _options(options)
{
}

void InputStream::fail(const std::string& message)
{
    if (_error.empty()) _error = message.empty() ? std::string("unknown error") : message;
}

bool InputStream::need(std::size_t size, const char* what)
{
    if (!ok()) return false;
    // Comparing with what is left, rather than adding size to _pos, cannot overflow. Inside an
    // object chunk, the limit is the end of that chunk.
    if (size > remaining())
    {
        fail(std::string("truncated ") + what + " (needs " + std::to_string(size) + " bytes, " +
             std::to_string(remaining()) + " left)");
        return false;
    }
    return true;
}

void InputStream::failWrongType(const vrn::Object& obj, const char* what)
{
    fail(std::string("expected ") + what + ", found a " + obj.getCompoundClassName());
}

bool InputStream::readBool()
{
    std::uint8_t value = readUInt8();
    // Only 0 and 1 are valid. After a failed read the value is 0, so the result is false.
    if (value > 1) fail("invalid boolean value " + std::to_string(value));
    return value == 1;
}

std::uint8_t InputStream::readUInt8()
{
    if (!need(1, "value")) return 0;
    return _begin[_pos++];
}

std::uint32_t InputStream::readUInt32()
{
    // A failed read returns 0 and leaves _pos where it was; callers tell it from a real 0 through
    // ok().
    if (!need(4, "value")) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(_begin[_pos + i]) << (8 * i);
    _pos += 4;
    return value;
}

std::uint64_t InputStream::readUInt64()
{
    if (!need(8, "value")) return 0;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(_begin[_pos + i]) << (8 * i);
    _pos += 8;
    return value;
}

float InputStream::readFloat()
{
    std::uint32_t bits = readUInt32();
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

double InputStream::readDouble()
{
    std::uint64_t bits = readUInt64();
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string InputStream::readString()
{
    std::uint32_t length = readUInt32();
    // The length is checked before the string is allocated, so a corrupt length cannot request
    // gigabytes.
    if (!need(length, "string")) return std::string();
    std::string value(reinterpret_cast<const char*>(_begin + _pos), length);
    _pos += length;
    return value;
}

vrn::Vec2f InputStream::readVec2f()
{
    vrn::Vec2f v;
    readComponents(v._v, 2, sizeof(float));
    return v;
}

vrn::Vec3f InputStream::readVec3f()
{
    vrn::Vec3f v;
    readComponents(v._v, 3, sizeof(float));
    return v;
}

vrn::Vec4f InputStream::readVec4f()
{
    vrn::Vec4f v;
    readComponents(v._v, 4, sizeof(float));
    return v;
}

vrn::Vec2d InputStream::readVec2d()
{
    vrn::Vec2d v;
    readComponents(v._v, 2, sizeof(double));
    return v;
}

vrn::Vec3d InputStream::readVec3d()
{
    vrn::Vec3d v;
    readComponents(v._v, 3, sizeof(double));
    return v;
}

vrn::Vec4d InputStream::readVec4d()
{
    vrn::Vec4d v;
    readComponents(v._v, 4, sizeof(double));
    return v;
}

vrn::Vec4ub InputStream::readVec4ub()
{
    vrn::Vec4ub v;
    readComponents(v._v, 4, 1);
    return v;
}

vrn::Matrixd InputStream::readMatrixd()
{
    vrn::Matrixd m;
    double values[16];
    // The matrix is set only when all 16 values arrived; otherwise it keeps its default state.
    if (readComponents(values, 16, sizeof(double))) m.set(values);
    return m;
}

bool InputStream::readBytes(void* data, std::size_t size)
{
    if (!need(size, "data")) return false;
    // memcpy() must not be given null pointers even for 0 bytes, hence the test.
    if (size) std::memcpy(data, _begin + _pos, size);
    _pos += size;
    return true;
}

bool InputStream::readComponents(void* data, std::size_t count, std::size_t componentSize)
{
    if (!ok()) return false;
    // Dividing avoids the overflow that count * componentSize could have. With 10 bytes left and
    // 4-byte components the limit is 2, so a count of 3 fails.
    if (componentSize == 0 || count > remaining() / componentSize)
    {
        fail("truncated data (" + std::to_string(count) + " values of " + std::to_string(componentSize) +
             " bytes, " + std::to_string(remaining()) + " bytes left)");
        return false;
    }
    if (!readBytes(data, count * componentSize)) return false;
    swapComponents(static_cast<std::uint8_t*>(data), count, componentSize);
    return true;
}

// Reads an item count and rejects it before the caller reserves memory for it. With 100 bytes left
// and at least 12 per item, 8 passes and 9 fails. A minimum of 0 turns the check off.
std::uint32_t InputStream::readCount(std::size_t minBytesPerItem, const char* what)
{
    std::uint32_t count = readUInt32();
    if (!ok()) return 0;
    if (minBytesPerItem > 0 && count > remaining() / minBytesPerItem)
    {
        fail("count " + std::to_string(count) + " of " + what + " exceeds the remaining " +
             std::to_string(remaining()) + " bytes");
        return 0;
    }
    return count;
}

bool InputStream::readEnum(std::uint32_t& value, std::initializer_list<std::uint32_t> allowed,
                           const char* what)
{
    value = readUInt32();
    if (!ok()) return false;
    for (std::uint32_t a : allowed)
    {
        if (a == value) return true;
    }
    fail(std::string("invalid ") + what + " value " + std::to_string(value));
    // An invalid value is replaced by the first allowed one, so allowed must not be empty. On
    // truncated input value is 0 instead.
    value = *allowed.begin();
    return false;
}

// Reads a whole buffer from its start and returns the root, or null with an error set. The root
// chunk must fill the rest of the buffer exactly.
vrn::ref_ptr<vrn::Object> InputStream::readScene()
{
    _pos = 0;
    _objects.clear();
    _error.clear();
    _warnings.clear();
    _depth = 0;
    if (remaining() < HEADER_SIZE)
    {
        fail("truncated header (" + std::to_string(remaining()) + " bytes)");
        return nullptr;
    }
    if (std::memcmp(_begin, MAGIC, sizeof(MAGIC)) != 0)
    {
        fail("bad magic: not a native scene file");
        return nullptr;
    }
    _pos = sizeof(MAGIC);
    _version = readUInt32();
    // Only an exact version match is accepted, whether the file is older or newer.
    if (_version != VERSION)
    {
        fail("unsupported format version " + std::to_string(_version) + " (this build reads version " +
             std::to_string(VERSION) + ")");
        return nullptr;
    }
    vrn::ref_ptr<vrn::Object> root = readObject();
    if (!ok()) return nullptr;
    if (_pos != _end)
    {
        fail(std::to_string(remaining()) + " bytes of trailing data after the root object");
        return nullptr;
    }
    // A null chunk, a placeholder or an unknown class yields null without an error, which is fine
    // for a child but not for the root.
    if (!root) fail("the root object is missing or was skipped");
    return ok() ? root : nullptr;
}

// Reads one chunk of any kind. Null can mean an empty or skipped slot as well as a failure, so
// callers must check ok() to tell them apart.
vrn::ref_ptr<vrn::Object> InputStream::readObject()
{
    if (!ok()) return nullptr;
    if (remaining() < CHUNK_HEADER_SIZE)
    {
        fail("truncated chunk header (" + std::to_string(remaining()) + " bytes left)");
        return nullptr;
    }
    std::uint32_t tag = readUInt32();
    std::uint32_t length = readUInt32();
    // This is checked against the current _end, so a nested chunk cannot claim more than its
    // parent holds.
    if (length > remaining())
    {
        fail("truncated chunk " + tagName(tag) + " (" + std::to_string(length) + " bytes declared, " +
             std::to_string(remaining()) + " left)");
        return nullptr;
    }
    std::size_t chunkEnd = _pos + length;
    std::size_t outerEnd = _end;
    vrn::ref_ptr<vrn::Object> result;

    if (tag == TAG_NULL)
    {
        if (length != 0) fail("null chunk with " + std::to_string(length) + " bytes of payload");
    }
    else if (tag == TAG_REFERENCE)
    {
        if (length != 4)
        {
            fail("reference chunk of " + std::to_string(length) + " bytes");
            return nullptr;
        }
        std::uint32_t id = readUInt32();
        auto found = _objects.find(id);
        if (found == _objects.end())
            fail("reference to undefined object id " + std::to_string(id));
        else if (!found->second.complete)
            fail("cyclic reference to object id " + std::to_string(id));
        else
            result = found->second.object;
    }
    else if (tag == TAG_PLACEHOLDER)
    {
        _end = chunkEnd;
        std::string className = readString();
        _end = outerEnd;
        if (ok()) warn("skipped an object of class '" + className + "' that was stored as a placeholder");
    }
    else if (tag == TAG_OBJECT)
    {
        if (_depth >= MAX_DEPTH)
        {
            fail("objects nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
            return nullptr;
        }
        // Narrowing _end keeps a serializer from reading into the next sibling. It is restored
        // below on failure too.
        _end = chunkEnd;
        ++_depth;
        result = readObjectPayload(chunkEnd);
        --_depth;
        // A serializer must consume its payload exactly; leftover bytes mean that reader and
        // writer disagree about the fields.
        if (ok() && _pos != chunkEnd)
        {
            fail(std::to_string(chunkEnd - _pos) + " unread bytes at the end of a " +
                 (result ? result->getCompoundClassName() : std::string("skipped object")));
        }
        _end = outerEnd;
    }
    else
    {
        fail("unknown chunk " + tagName(tag));
    }

    if (!ok()) return nullptr;
    // Skips whatever a placeholder holds after its class name; for the other chunks _pos is
    // already here.
    _pos = chunkEnd;
    return result;
}

vrn::ref_ptr<vrn::Object> InputStream::readObjectPayload(std::size_t chunkEnd)
{
    std::uint32_t id = readUInt32();
    std::string className = readString();
    if (!ok()) return nullptr;
    if (id == 0)
    {
        fail("object id 0 is reserved");
        return nullptr;
    }
    if (_objects.count(id))
    {
        fail("object id " + std::to_string(id) + " defined twice");
        return nullptr;
    }

    vrn::ref_ptr<ObjectSerializer> serializer = Registry::instance()->getSerializer(className);
    if (!serializer)
    {
        // Written by a program that knew more classes: the slot reads as empty, and so do later
        // references to it.
        warn("skipped an object of unknown class '" + className + "'");
        Entry& entry = _objects[id];
        entry.complete = true;
        // Jumps over the unknown fields, so the caller's check for unread bytes passes.
        _pos = chunkEnd;
        return nullptr;
    }

    vrn::ref_ptr<vrn::Object> obj = serializer->create();
    if (!obj)
    {
        fail("cannot create a " + className);
        return nullptr;
    }
    // The entry exists, still incomplete, while the fields are read, so a reference back to this
    // object is reported as cyclic.
    Entry& entry = _objects[id];
    entry.object = obj;
    bool read = serializer->read(*this, *obj);
    if (!read) fail("could not read a " + className);
    if (!ok()) return nullptr;
    // Nested objects have been added to _objects since, so the entry is looked up again instead of
    // using the earlier reference.
    _objects[id].complete = true;
    return obj;
}

// Reads base class fields in place from the current payload, as the counterpart of
// writeFieldsAs().
bool InputStream::readFieldsAs(const std::string& compoundClassName, vrn::Object& obj)
{
    if (!ok()) return false;
    vrn::ref_ptr<ObjectSerializer> serializer = Registry::instance()->getSerializer(compoundClassName);
    if (!serializer)
    {
        fail("no serializer for base class '" + compoundClassName + "'");
        return false;
    }
    return serializer->read(*this, obj) && ok();
}

} // namespace vrnDB
