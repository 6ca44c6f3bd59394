// Files the native format refuses: malformed chunks, counts and references, images whose bytes
// disagree with their size, and graphs that would write forever.

#include <vrnDB/Registry.h>
#include <vrnDB/Serializer.h>

#include "NativeFiles.h"
#include "NativeScenes.h"
#include "NotifyCapture.h"

#include <vrn/Image.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>

#include <gtest/gtest.h>

using vrn::ref_ptr;
using namespace vrnTest;

namespace
{

TEST_F(NativeFormatTest, CyclicGraphsAreRefusedOnWrite)
{
    // Groups refuse cycles themselves, so a serializer that writes its own object again stands for
    // any cycle a later class could build.
    vrnDB::OutputStream os;
    // The write callback passes its own object back to writeObject while that object is still
    // being written, which closes the loop without any child. The read callback only completes the
    // registration.
    vrnDB::Registry::instance()->addSerializer(new vrnDB::ObjectSerializer(
        "vrnTest::Beacon", &createBeacon,
        [](vrnDB::OutputStream& out, const vrn::Object& obj) { return out.writeObject(&obj); }, &readBeacon));
    ref_ptr<Beacon> loop = new Beacon;
    EXPECT_FALSE(os.writeScene(*loop));
    EXPECT_NE(os.error().find("cyclic reference"), std::string::npos) << os.error();
    // The registry is shared by the whole process, and other tests count on this class having no
    // serializer.
    vrnDB::Registry::instance()->removeSerializer("vrnTest::Beacon");
}

TEST_F(NativeFormatTest, MalformedFilesGiveAMessageAndNull)
{
    // The smallest accepted file, and the base for several cases: 12 bytes of header, 8 of chunk
    // tag and length, and a payload of 59, which makes 79 bytes.
    const std::vector<std::uint8_t> valid = Bytes().header().raw(groupObject(1, {}).data()).data();
    std::vector<std::uint8_t> badMagic = valid;
    badMagic[1] = 'X';
    // Cutting 5 bytes leaves the length field at 59 with only 54 bytes behind it.
    std::vector<std::uint8_t> truncatedChunk(valid.begin(), valid.end() - 5);
    Bytes hugeCount;
    // The child count is the last field of the payload, so no bytes remain for the 100000000
    // children it announces.
    hugeCount.header().chunk("OBJ ", Bytes().u32(1).str("vrn::Group").nodeFields().u32(100000000));
    Bytes hugeString;
    // The length stands where the object's name would begin, and no characters follow it.
    hugeString.header().chunk("OBJ ", Bytes().u32(1).str("vrn::Group").u32(0x7fffffff));
    Bytes hugeArray;
    // The array sits at the bottom of a geode and a geometry, so each outer object has to be
    // readable up to that point. With three 4-byte floats per element, 0x40000000 elements need 3
    // * 2^32 bytes, which is 0 in 32-bit arithmetic: a check that multiplied in 32 bits would let
    // the count through.
    hugeArray.header().chunk(
        "OBJ ",
        Bytes()
            .u32(1)
            .str("vrn::Geode")
            .nodeFields()
            .u32(1)
            .chunk("OBJ ",
                   Bytes()
                       .u32(2)
                       .str("vrn::Geometry")
                       .str("")
                       .u32(2)
                       .u8(0)
                       .u8(0)
                       .u8(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .f32(0)
                       .chunk("NULL", Bytes())
                       .chunk("OBJ ", Bytes().u32(3).str("vrn::Vec3Array").str("").u32(2).u32(0x40000000))));
    Bytes cyclic;
    // The only child refers to id 1, the group that is still being read.
    cyclic.header().chunk("OBJ ",
                          Bytes().u32(1).str("vrn::Group").nodeFields().u32(1).chunk("REF ", Bytes().u32(1)));
    Bytes undefinedReference;
    // Id 9 is not defined anywhere in the file, while the reference chunk itself has the same form
    // as in the cyclic case.
    undefinedReference.header().chunk(
        "OBJ ", Bytes().u32(1).str("vrn::Group").nodeFields().u32(1).chunk("REF ", Bytes().u32(9)));
    Bytes wrongType;
    // The child is an object of a known class, but a group's child slot takes nodes only.
    wrongType.header().chunk(
        "OBJ ",
        Bytes()
            .u32(1)
            .str("vrn::Group")
            .nodeFields()
            .u32(1)
            .chunk("OBJ ", Bytes().u32(2).str("vrn::Uniform").str("u").u32(2).u32(GL_FLOAT).u32(1).f32(1)));
    Bytes badEnum;
    // The 7 stands in the field where nodeFields() puts 2. The payload ends there because reading
    // is expected to stop at this value.
    badEnum.header().chunk("OBJ ", Bytes().u32(1).str("vrn::Node").str("").u32(7));
    Bytes duplicateId;
    // The child group carries id 1, already taken by its parent, so a later reference to 1 would
    // be ambiguous.
    duplicateId.header().chunk(
        "OBJ ", Bytes().u32(1).str("vrn::Group").nodeFields().u32(1).raw(groupObject(1, {}).data()));
    Bytes notANode;
    notANode.header().chunk(
        "OBJ ", Bytes().u32(1).str("vrn::EllipsoidModel").str("").u32(2).u32(0).u32(0).u32(0).u32(0));

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // The text expected right after the file's path in the warning. It is matched as a part of
        // the output, so it may stop before the end of the real message.
        const char* message;
    };
    // Each entry breaks one rule, so its message shows which check refused the file. The numbers
    // follow from the images: 300 nested groups pass the limit of 256, and the extra u32 after the
    // root gives the 4 trailing bytes.
    const std::vector<Case> cases = {
        {"empty file", {}, "truncated header (0 bytes)"},
        {"truncated header", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 6),
         "truncated header (6 bytes)"},
        {"bad magic", badMagic, "bad magic: not a native scene file"},
        {"wrong version", Bytes().header(99).raw(groupObject(1, {}).data()).data(),
         "unsupported format version 99 (this build reads version 1)"},
        {"no root object", Bytes().header().data(), "truncated chunk header (0 bytes left)"},
        {"truncated chunk", truncatedChunk, "truncated chunk 'OBJ '"},
        {"count beyond file", hugeCount.data(), "count 100000000 of children exceeds the remaining 0 bytes"},
        {"string beyond file", hugeString.data(), "truncated string"},
        {"array beyond file", hugeArray.data(), "count 1073741824 of array elements exceeds"},
        {"unknown chunk", Bytes().header().chunk("ABCD", Bytes()).data(), "unknown chunk 'ABCD'"},
        {"cyclic reference", cyclic.data(), "cyclic reference to object id 1"},
        {"undefined reference", undefinedReference.data(), "reference to undefined object id 9"},
        {"deep nesting", Bytes().header().raw(nestedGroups(300).data()).data(),
         "objects nested deeper than 256 levels"},
        {"object of the wrong kind", wrongType.data(), "expected a node, found a vrn::Uniform"},
        {"invalid enumeration", badEnum.data(), "invalid data variance value 7"},
        {"duplicate id", duplicateId.data(), "object id 1 defined twice"},
        {"root is not a node", notANode.data(), "the root object is a vrn::EllipsoidModel, not a node"},
        {"trailing data", Bytes().header().raw(groupObject(1, {}).data()).u32(0).data(),
         "4 bytes of trailing data after the root object"},
    };

    // The layout these cases are made in is what the writer produces.
    ref_ptr<vrn::Group> empty = new vrn::Group;
    ASSERT_TRUE(vrnDB::writeNodeFile(*empty, path("valid.vrns")));
    // If the writer's layout moved away from the hand-made one, the cases below could be refused
    // for the wrong reason, so the test stops here.
    ASSERT_TRUE(readBytes(path("valid.vrns")) == valid);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".vrns");
        writeBytes(file, c.bytes);
        // A new capture for each case keeps a message from an earlier file from satisfying this
        // one.
        vrnTest::NotifyCapture capture(vrn::WARN);
        EXPECT_FALSE(vrnDB::readNodeFile(file).valid());
        EXPECT_TRUE(capture.contains("vrnDB::readNodeFile(): " + file + ": " + c.message)) << capture.text();
    }
    // The intact file still loads after all the refusals, so a failed read leaves nothing behind
    // that disturbs the next one.
    EXPECT_TRUE(vrnDB::readNodeFile(path("valid.vrns")).valid());
}

TEST_F(NativeFormatTest, ImagesMustMatchTheirStoredBytes)
{
    // An image header claiming a huge size over a few bytes of pixels is refused before it
    // allocates; one whose bytes disagree with its size is refused too.
    auto imageFile = [](std::int32_t s, std::int32_t t, std::uint32_t bytes)
    {
        Bytes pixels;
        // Each pixel byte equals its own offset, which lets the reading side check position as
        // well as presence.
        for (std::uint32_t i = 0; i < bytes; ++i)
            pixels.u8(static_cast<std::uint8_t>(i));
        Bytes image;
        image.u32(3)
            .str("vrn::Image")
            .str("")
            .u32(2)
            .str("")
            .u32(static_cast<std::uint32_t>(s))
            .u32(static_cast<std::uint32_t>(t))
            .u32(1)
            .u32(GL_RGBA)
            .u32(GL_RGBA)
            .u32(GL_UNSIGNED_BYTE)
            .u32(1)
            .u32(bytes)
            .raw(pixels.data());
        Bytes texture;
        texture.u32(2).str("vrn::Texture2D").str("").u32(2);
        for (GLenum v : {GL_LINEAR, GL_LINEAR, GL_CLAMP, GL_CLAMP, GL_CLAMP})
            texture.u32(v);
        for (int i = 0; i < 8; ++i)
            texture.u32(0); // border colour
        texture.u32(0).u32(0).u32(0).u32(0).u32(0).chunk("OBJ ", image);
        Bytes stateset;
        // No modes, no attributes, no texture modes; one texture unit holding the texture (ON).
        stateset.u32(4)
            .str("vrn::StateSet")
            .str("")
            .u32(2)
            .u32(0)
            .u32(0)
            .u32(0)
            .u32(1)
            .u32(1)
            .chunk("OBJ ", texture);
        stateset.u32(1).u32(0).u32(0).u32(0).u32(0).str("");
        Bytes node;
        node.u32(1)
            .str("vrn::Node")
            .str("")
            .u32(2)
            .u32(0xffffffffu)
            .u8(1)
            .f32(0)
            .f32(0)
            .f32(0)
            .f32(-1)
            .chunk("OBJ ", stateset);
        return Bytes().header().chunk("OBJ ", node).data();
    };

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Null marks the case that must load.
        const char* message;
    };
    // RGBA with unsigned bytes takes 4 bytes a pixel, so 2x2 needs exactly the 16 stored. 2x3
    // needs 24 and 2x1 only 8, so both directions are covered. The huge size needs (2^31 - 1)^2 *
    // 4 bytes, just under 2^64 and beyond a signed 64-bit integer.
    const std::vector<Case> cases = {
        {"fits", imageFile(2, 2, 16), nullptr},
        {"huge header", imageFile(0x7fffffff, 0x7fffffff, 16), "does not fit its 16 bytes"},
        {"short data", imageFile(2, 3, 16), "does not fit its 16 bytes"},
        {"long data", imageFile(2, 1, 16), "image data of 16 bytes does not match 2x1x1 pixels"},
        {"no size", imageFile(0, 2, 16), "invalid image size 0x2x1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".vrns");
        writeBytes(file, c.bytes);
        vrnTest::NotifyCapture capture(vrn::WARN);
        ref_ptr<vrn::Node> loaded = vrnDB::readNodeFile(file);
        if (!c.message)
        {
            ASSERT_TRUE(loaded.valid()) << capture.text();
            auto* texture = dynamic_cast<const vrn::Texture2D*>(
                loaded->getStateSet()->getTextureAttribute(0, vrn::StateAttribute::TEXTURE));
            ASSERT_NE(texture, nullptr);
            ASSERT_NE(texture->getImage(), nullptr);
            // The last of the 16 bytes holds 15 only if the pixels were read completely and from
            // the right offset.
            EXPECT_EQ(texture->getImage()->data()[15], 15);
            continue;
        }
        EXPECT_FALSE(loaded.valid());
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
    }
}

} // namespace
