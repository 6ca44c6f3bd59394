/*
 * Bytes appends fields to one growing vector, and its appending calls return the object, so a
 * chain of calls reads in file order. A chunk's length stands before its content, so nested
 * objects are built from the inside out: the payload is finished first, then wrapped. groupObject
 * and nestedGroups apply this to whole graphs. The fixture puts such images on disk, or sends a
 * real scene through the writer and reader, with names resolved inside the current test's folder.
 */
#pragma once

// Files for the native format's tests: hand-made byte images for the malformed cases (in the
// layout docs/native-format.md gives), and a fixture with a folder of its own per test.

#include <vrnDB/ReadFile.h>
#include <vrnDB/WriteFile.h>

#include <vrn/Node.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace vrnTest
{

using vrn::ref_ptr;

class Bytes
{
public:
    Bytes& u8(std::uint8_t v)
    {
        _b.push_back(v);
        return *this;
    }
    // Least significant byte first, whatever the host's byte order: 100 becomes 64 00 00 00 in
    // hex.
    Bytes& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            _b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& str(const std::string& s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        _b.insert(_b.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& other)
    {
        _b.insert(_b.end(), other.begin(), other.end());
        return *this;
    }
    // The tag parameter has room for a literal's terminator, but only four characters are stored.
    // The length counts the payload alone, so an empty chunk takes 8 bytes.
    Bytes& chunk(const char tag[5], const Bytes& payload)
    {
        for (int i = 0; i < 4; ++i)
            _b.push_back(static_cast<std::uint8_t>(tag[i]));
        u32(static_cast<std::uint32_t>(payload._b.size()));
        return raw(payload._b);
    }
    Bytes& header(std::uint32_t version = 1)
    {
        const std::uint8_t magic[8] = {0x89, 'V', 'R', 'N', 'S', '\r', '\n', 0x1A};
        _b.insert(_b.end(), magic, magic + 8);
        return u32(version);
    }
    // Object fields and Node fields of an unnamed node without state.
    Bytes& nodeFields()
    {
        str("").u32(2).u32(0xffffffffu).u8(1).f32(0).f32(0).f32(0).f32(-1);
        return chunk("NULL", Bytes());
    }
    const std::vector<std::uint8_t>& data() const { return _b; }

private:
    std::vector<std::uint8_t> _b;
};

inline Bytes groupObject(std::uint32_t id, const std::vector<Bytes>& children)
{
    Bytes payload;
    payload.u32(id).str("vrn::Group").nodeFields().u32(static_cast<std::uint32_t>(children.size()));
    for (const Bytes& child : children)
        payload.raw(child.data());
    return Bytes().chunk("OBJ ", payload);
}

// Ids run from 1 at the outermost group to depth at the innermost. The depth must be at least 1,
// since depth - 1 wraps around for 0.
inline Bytes nestedGroups(unsigned int depth)
{
    Bytes inner = groupObject(depth, {});
    for (unsigned int i = depth - 1; i >= 1; --i)
        inner = groupObject(i, {inner});
    return inner;
}

class NativeFormatTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counter separates tests within one process, the process id separates test processes
        // running at the same time.
        static int counter = 0;
        _dir = (std::filesystem::temp_directory_path() /
                ("vrnDB-native-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                   .string();
        std::filesystem::create_directories(_dir);
    }
    void TearDown() override
    {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(_dir, ec);
    }

    std::string path(const std::string& name) const { return _dir + "/" + name; }

    void writeBytes(const std::string& file, const std::vector<std::uint8_t>& bytes)
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A file that cannot be opened gives an empty vector, so callers first assert that it was
    // written or exists.
    std::vector<std::uint8_t> readBytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }

    ref_ptr<vrn::Node> roundTrip(const vrn::Node& node, const std::string& name = "scene.vrns")
    {
        // ASSERT_TRUE needs a function returning void, so a failed write is recorded here and the
        // read still runs. The file stays in place for tests that read it again.
        EXPECT_TRUE(vrnDB::writeNodeFile(node, path(name)));
        return vrnDB::readNodeFile(path(name));
    }

    std::string _dir;
};

} // namespace vrnTest
