/*
 * Decodes a small embedded JPEG from memory and checks size, pixel format, row order and colours.
 * A second test damages copies of the same sample and expects both an invalid image and a captured
 * warning that names the reason.
 */
#include "JpegSample.h"
#include "NotifyCapture.h"

#include <vrn/ImageIOJpeg.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

/// The offset of the frame header's height field (after 0xFFC0, its length and the precision).
std::size_t frameSizeOffset(const std::vector<unsigned char>& jpeg)
{
    // Testing i + 1 against the size keeps the look-ahead inside the buffer and cannot wrap for an
    // empty vector, as size() - 1 would.
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;
    // A real match gives at least 5, so 0 can stand for "not found"; the caller asserts on it
    // before writing.
    return 0;
}

} // namespace

TEST(ImageIOJpegTest, DecodesBottomRowFirstAsRgba)
{
    const std::vector<unsigned char>& jpeg = jpegSample();
    vrn::ref_ptr<vrn::Image> image = vrn::readJPEG(jpeg.data(), jpeg.size(), "sample");
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 16);
    EXPECT_EQ(image->t(), 16);
    EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGBA));
    // JPEG is lossy, so the colour checks use margins instead of exact values. Pixel 2 * 16 + 8 =
    // 40 starts at byte 160.
    const unsigned char* bottom = image->data() + (2 * 16 + 8) * 4; // row 2, the file's blue half
    const unsigned char* top = image->data() + (13 * 16 + 8) * 4;   // row 13, the file's red half
    EXPECT_LT(bottom[0], 30);
    EXPECT_GT(bottom[2], 225);
    EXPECT_GT(top[0], 225);
    EXPECT_LT(top[2], 30);
    EXPECT_EQ(top[3], 255);
}

TEST(ImageIOJpegTest, RefusesDamagedAndOversizedData)
{
    const std::vector<unsigned char>& jpeg = jpegSample();
    std::vector<unsigned char> huge = jpeg;
    const std::size_t at = frameSizeOffset(huge);
    ASSERT_NE(at, 0u);
    // Both fields are big-endian, height first and then width: 0xFF, 0x10 reads as 0xFF10 = 65296.
    huge[at] = huge[at + 2] = 0xFF; // 65296 x 65296 from 662 bytes
    huge[at + 1] = huge[at + 3] = 0x10;

    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, "not a JPEG"},
        {"header only", std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 20), "readJPEG"},
        {"huge declared size", huge, "65296 x 65296"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case keeps an earlier warning from satisfying a later check.
        vrnTest::NotifyCapture capture(vrn::WARN);
        EXPECT_FALSE(vrn::readJPEG(c.bytes.data(), c.bytes.size(), c.name).valid()) << c.name;
        EXPECT_TRUE(capture.contains(c.message)) << c.name << ": " << capture.text();
    }
}
