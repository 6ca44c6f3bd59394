#include <vrn/CopyOp.h>
#include <vrn/Image.h>
#include <vrn/ImageIO.h>

#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace vrn;

namespace
{

struct RowCase
{
    int width;
    GLenum format;
    GLenum type;
    int packing;
    unsigned int rowBytes;
};

TEST(ImageTest, RowSizesFollowFormatTypeAndPacking)
{
    const RowCase cases[] = {
        {3, GL_RGB, GL_UNSIGNED_BYTE, 1, 9},        {3, GL_RGB, GL_UNSIGNED_BYTE, 4, 12},
        {5, GL_RGBA, GL_UNSIGNED_BYTE, 8, 24},      {3, GL_LUMINANCE, GL_FLOAT, 1, 12},
        {3, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 4, 8},
    };
    for (const RowCase& c : cases)
    {
        ref_ptr<Image> image = new Image();
        image->allocateImage(c.width, 2, 1, c.format, c.type, c.packing);
        EXPECT_EQ(image->getRowSizeInBytes(), c.rowBytes) << c.width << " " << c.format << " " << c.packing;
        EXPECT_EQ(image->getTotalSizeInBytes(), size_t(c.rowBytes) * 2);
    }
}

TEST(ImageTest, RefusesNonsenseAndNeverReachesOutside)
{
    vrnTest::NotifyCapture capture(WARN);
    ref_ptr<Image> image = new Image();
    image->allocateImage(0, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(image->valid());
    image->allocateImage(4, 4, 1, 0x1234, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(image->valid());
    image->allocateImage(1 << 20, 1 << 20, 1, GL_RGBA, GL_FLOAT);
    EXPECT_FALSE(image->valid());
    EXPECT_EQ(capture.messages().size(), 3u) << capture.text();

    image->allocateImage(4, 3, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(image->valid());
    EXPECT_NE(image->data(3, 2), nullptr);
    EXPECT_EQ(image->data(4, 0), nullptr);
    EXPECT_EQ(image->data(0, 3), nullptr);
    EXPECT_EQ(image->data(-1, 0), nullptr);
    EXPECT_EQ(image->getColor(9, 9), Vec4f(0, 0, 0, 0));
}

TEST(ImageTest, DirtyFlipAndCopy)
{
    const unsigned char rows[] = {1, 2, 3, 4, 5, 6};
    ref_ptr<Image> image = new Image();
    image->setImage(1, 2, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, rows);
    EXPECT_EQ(image->getInternalTextureFormat(), GLint(GL_RGB));
    unsigned int count = image->getModifiedCount();
    image->flipVertical();
    EXPECT_GT(image->getModifiedCount(), count);
    EXPECT_EQ(image->data(0, 0)[0], 4);
    EXPECT_EQ(image->data(0, 1)[0], 1);

    ref_ptr<Image> shallow = CopyOp()(image.get());
    EXPECT_EQ(shallow.get(), image.get());
    ref_ptr<Image> deep = CopyOp(CopyOp::DEEP_COPY_IMAGES)(image.get());
    ASSERT_NE(deep.get(), image.get());
    deep->data()[0] = 99;
    EXPECT_EQ(image->data()[0], 4) << "a deep copy owns its pixels";
}

class ImageIOTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = std::filesystem::path(VRN_TEST_OUTPUT_DIR) / "ImageIOTest";
        std::filesystem::create_directories(_dir);
    }
    std::string path(const char* name) const { return (_dir / name).string(); }
    void writeBytes(const char* name, const std::string& bytes) const
    {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string readBytes(const std::string& file) const
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::path _dir;
};

TEST_F(ImageIOTest, RoundTripKeepsPixelsAndGLRowOrder)
{
    ref_ptr<Image> image = new Image();
    image->allocateImage(5, 3, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
        {
            unsigned char* p = image->data(x, y);
            p[0] = (unsigned char)(40 * x);
            p[1] = (unsigned char)(80 * y);
            p[2] = 7;
            p[3] = (unsigned char)(255 - x);
        }
    ASSERT_TRUE(writePNG(*image, path("roundtrip.png")));
    ref_ptr<Image> back = readPNG(path("roundtrip.png"));
    ASSERT_TRUE(back.valid());
    ASSERT_EQ(back->s(), 5);
    ASSERT_EQ(back->t(), 3);
    EXPECT_EQ(back->getPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(0, std::memcmp(back->data(), image->data(), image->getTotalSizeInBytes()));
}

TEST_F(ImageIOTest, FilesHoldTheTopRowFirst)
{
    // Written by hand: the file's first row is red, its second blue, no alpha channel.
    ref_ptr<Image> image = readPNG(std::string(VRN_TEST_DATA_DIR) + "/vrn/top-row-red.png");
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getColor(0, 1), Vec4f(1, 0, 0, 1));
    EXPECT_EQ(image->getColor(2, 0), Vec4f(0, 0, 1, 1));
}

TEST_F(ImageIOTest, BadFilesAreRejectedWithAMessage)
{
    std::string good = readBytes(std::string(VRN_TEST_DATA_DIR) + "/vrn/top-row-red.png");
    ASSERT_GT(good.size(), 60u);
    std::string badCrc = good;
    badCrc[good.size() - 20] ^= 0x55; // inside the compressed pixels
    writeBytes("truncated.png", good.substr(0, good.size() - 25));
    writeBytes("bad-crc.png", badCrc);
    writeBytes("not-a-png.png", "GIF89a and then some more bytes");
    writeBytes("empty.png", "");

    struct Case
    {
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {path("truncated.png"), "damaged PNG"},
        {path("bad-crc.png"), "damaged PNG"},
        {path("not-a-png.png"), "not a PNG"},
        {path("empty.png"), "not a PNG"},
        {path("does-not-exist.png"), "cannot open"},
        {std::string(VRN_TEST_DATA_DIR) + "/vrn/huge-dimensions.png", "damaged PNG header"},
    };
    for (const Case& c : cases)
    {
        vrnTest::NotifyCapture capture(WARN);
        EXPECT_FALSE(readPNG(c.file).valid()) << c.file;
        EXPECT_TRUE(capture.contains(c.message) && capture.contains(c.file))
            << c.file << ": " << capture.text();
    }
}

TEST_F(ImageIOTest, WritingRefusesWhatPNGCannotHold)
{
    vrnTest::NotifyCapture capture(WARN);
    ref_ptr<Image> floats = new Image();
    floats->allocateImage(2, 2, 1, GL_RGBA, GL_FLOAT);
    EXPECT_FALSE(writePNG(*floats, path("floats.png")));
    ref_ptr<Image> empty = new Image();
    EXPECT_FALSE(writePNG(*empty, path("empty-image.png")));
    ref_ptr<Image> fine = new Image();
    fine->allocateImage(2, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    EXPECT_FALSE(writePNG(*fine, path("no-such-dir/x.png")));
    EXPECT_EQ(capture.messages().size(), 3u) << capture.text();
}

} // namespace
