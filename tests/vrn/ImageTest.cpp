/*
 * Exercises image storage and PNG reading and writing: row sizes, bounds, flipping, copying, round
 * trips, and the refusal of bad files and oversized claims. Failures are checked twice, through
 * the result and through the warnings that a NotifyCapture collects while it is in scope. The file
 * tests share a fixture that writes into one output directory, while reference pictures come from
 * the test data directory. Near the end, a process-wide file-size limit stands in for a full disk.
 */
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
#include <set>
#include <signal.h>
#include <sys/resource.h>

using namespace vrn;
namespace fs = std::filesystem;

namespace
{

// One allocation and the padded row size it must give. Three RGB byte pixels take 9 bytes, which
// packing 4 rounds up to 12. A 5_6_5 pixel fits whole in two bytes, so three take 6 and round up
// to 8.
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
        // The images are two rows high, and the padding counts for the last row as well as the
        // first.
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
    // At 16 bytes a pixel this is 2^44 bytes, which a 32-bit product would wrap to zero, so the
    // size check has to be done in wider arithmetic.
    image->allocateImage(1 << 20, 1 << 20, 1, GL_RGBA, GL_FLOAT);
    EXPECT_FALSE(image->valid());
    // One message for each refused allocation; a second warning for the same refusal would fail
    // here too.
    EXPECT_EQ(capture.messages().size(), 3u) << capture.text();

    image->allocateImage(4, 3, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(image->valid());
    // Column 3 and row 2 are the last valid indices of a 4 x 3 image. One step past either, or a
    // negative column, must give null and not an address in a neighbouring row.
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
    // Two rows of one RGB pixel each. The internal format is passed as 0, and the next check
    // expects it to be taken from the pixel format.
    image->setImage(1, 2, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, rows);
    EXPECT_EQ(image->getInternalTextureFormat(), GLint(GL_RGB));
    // The count is compared only for growth, so the size of the step is not fixed by this test.
    unsigned int count = image->getModifiedCount();
    image->flipVertical();
    EXPECT_GT(image->getModifiedCount(), count);
    EXPECT_EQ(image->data(0, 0)[0], 4);
    EXPECT_EQ(image->data(0, 1)[0], 1);

    // A default CopyOp returns the very same image, so both references share one object; only
    // DEEP_COPY_IMAGES makes a new one.
    ref_ptr<Image> shallow = CopyOp()(image.get());
    EXPECT_EQ(shallow.get(), image.get());
    ref_ptr<Image> deep = CopyOp(CopyOp::DEEP_COPY_IMAGES)(image.get());
    ASSERT_NE(deep.get(), image.get());
    deep->data()[0] = 99;
    EXPECT_EQ(image->data()[0], 4) << "a deep copy owns its pixels";
}

// Gives the file tests a common output directory. It is created when absent but not emptied, so
// files from earlier runs remain; a test that depends on a directory's exact contents has to clear
// its own subfolder.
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
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test opens it for reading.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string readBytes(const std::string& file) const
    {
        // A file that cannot be opened yields an empty string, not an error, so a caller that
        // needs content must check the size.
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
            // Red changes with the column and green with the row, so a flipped, mirrored or
            // shifted picture cannot compare equal. Alpha runs from 255 down to 251, which also
            // shows up a lost alpha channel.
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
    // Row 0 is the bottom row in memory, so the file's first row appears at y = 1. With no alpha
    // in the file, alpha reads as 1.
    EXPECT_EQ(image->getColor(0, 1), Vec4f(1, 0, 0, 1));
    EXPECT_EQ(image->getColor(2, 0), Vec4f(0, 0, 1, 1));
}

TEST_F(ImageIOTest, BadFilesAreRejectedWithAMessage)
{
    std::string good = readBytes(std::string(VRN_TEST_DATA_DIR) + "/vrn/top-row-red.png");
    // Guards the offsets below: size - 20 and size - 25 would wrap around for a very short or
    // missing file.
    ASSERT_GT(good.size(), 60u);
    std::string badCrc = good;
    // XOR with a nonzero value is certain to change the byte, and the file length stays the same,
    // so this case differs from the truncated one.
    badCrc[good.size() - 20] ^= 0x55; // inside the compressed pixels
    // The closing chunk of a PNG is 12 bytes long, so cutting 25 removes more than that chunk.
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
        {std::string(VRN_TEST_DATA_DIR) + "/vrn/huge-dimensions.png", "claims 100000 x 100000 pixels"},
    };
    for (const Case& c : cases)
    {
        vrnTest::NotifyCapture capture(WARN);
        EXPECT_FALSE(readPNG(c.file).valid()) << c.file;
        // The warning must give the cause and also the path, so that a user can tell which file
        // failed.
        EXPECT_TRUE(capture.contains(c.message) && capture.contains(c.file))
            << c.file << ": " << capture.text();
    }
}

TEST_F(ImageIOTest, WritingRefusesWhatPNGCannotHold)
{
    // Three different refusals follow: float pixels, an image with no pixels, and a path whose
    // directory does not exist. Each must warn exactly once.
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

    // A caller that reports the failure itself takes the reason instead of a warning.
    capture.clear();
    std::string error;
    EXPECT_FALSE(writePNG(*fine, path("no-such-dir/x.png"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(writePNG(*floats, path("floats.png"), &error));
    EXPECT_NE(error.find("8-bit"), std::string::npos) << error;
    // Holds only because the capture was cleared above; the two failures since then went to the
    // error string.
    EXPECT_TRUE(capture.messages().empty()) << capture.text();
}

TEST(ImageSizeTest, HeadersMustFitTheCeilingAndTheirCompressedData)
{
    struct Case
    {
        unsigned width, height;
        std::size_t compressedBytes;
        bool accepted;
    };
    // 16384 x 16384 is 2^28 pixels and is still accepted. 65536 x 65536 is 2^32, which is zero in
    // 32 bits, and its huge compressed size leaves the ceiling as the only ground for refusal. The
    // 71-byte case has an allowed picture size but too little data behind it.
    const Case cases[] = {
        {16384, 16384, 1 << 20, true},  // the ceiling itself
        {16384, 16385, 1 << 30, false}, // one row past it
        {65536, 65536, ~std::size_t(0), false},
        {8, 8, 60, true},
        {16384, 16384, 71, false}, // a tiny file claiming a huge picture
        {0, 10, 100, false},
    };
    for (const Case& c : cases)
    {
        vrnTest::NotifyCapture capture(WARN);
        EXPECT_EQ(checkImageSize(c.width, c.height, 4, c.compressedBytes, "origin"), c.accepted)
            << c.width << " x " << c.height << " from " << c.compressedBytes;
        // Works in both directions: a refusal must warn, and an accepted size must stay silent.
        EXPECT_EQ(capture.contains("origin: the image claims"), !c.accepted) << capture.text();
    }
}

// The PNG chunk checksum, so a test can rewrite a header and keep it well formed.
unsigned long pngCrc(const unsigned char* bytes, std::size_t size)
{
    unsigned long crc = 0xffffffffUL;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= bytes[i];
        // 0UL - 1 is all ones and 0UL - 0 is zero, so the mask mixes in the polynomial exactly
        // when the low bit is set, without a branch. Right shifts keep the value within 32 bits
        // even where unsigned long has 64.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320UL & (0UL - (crc & 1)));
    }
    return crc ^ 0xffffffffUL;
}

TEST_F(ImageIOTest, MemoryReadsMatchFileReadsAndRefuseLyingHeaders)
{
    std::string bytes = readBytes(std::string(VRN_TEST_DATA_DIR) + "/vrn/top-row-red.png");
    ref_ptr<Image> fromFile = readPNG(std::string(VRN_TEST_DATA_DIR) + "/vrn/top-row-red.png");
    ref_ptr<Image> fromMemory =
        readPNG(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "embedded.png");
    ASSERT_TRUE(fromFile.valid() && fromMemory.valid());
    ASSERT_EQ(fromMemory->getTotalSizeInBytes(), fromFile->getTotalSizeInBytes());
    EXPECT_EQ(0, std::memcmp(fromMemory->data(), fromFile->data(), fromFile->getTotalSizeInBytes()));
    EXPECT_EQ(fromMemory->getFileName(), "embedded.png");

    // The same few bytes claiming 16384 x 16384 pixels: refused before any pixel is allocated.
    std::string lying = bytes;
    // Skips the 8-byte signature and the 4-byte chunk length, so the pointer rests on the chunk
    // type. Width then starts at +4 and height at +8.
    unsigned char* ihdr = reinterpret_cast<unsigned char*>(&lying[12]);
    // Big-endian 0x00004000, which is 16384.
    const unsigned char side[4] = {0, 0, 0x40, 0};
    std::memcpy(ihdr + 4, side, 4);
    std::memcpy(ihdr + 8, side, 4);
    // The checksum covers the 4 type bytes and the 13 header bytes, 17 in all, and is stored
    // big-endian right after them. Without this update the reader could refuse the file for its
    // checksum and the size check would go untested.
    unsigned long crc = pngCrc(ihdr, 17);
    for (int i = 0; i < 4; ++i)
        ihdr[17 + i] = (unsigned char)(crc >> (24 - 8 * i));
    vrnTest::NotifyCapture capture(WARN);
    EXPECT_FALSE(
        readPNG(reinterpret_cast<const unsigned char*>(lying.data()), lying.size(), "lying.png").valid());
    EXPECT_TRUE(capture.contains("lying.png") && capture.contains("compressed data can hold"))
        << capture.text();
    EXPECT_FALSE(readPNG(nullptr, 0, "nothing").valid());
}

// A file-size limit makes the disk look full part-way through the file.
class FileSizeLimit
{
public:
    // Exceeding the limit raises SIGXFSZ, whose default action ends the process; ignoring it makes
    // the write fail with an error instead. Only the soft limit is lowered, because an
    // unprivileged process could not raise the hard one again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &_previous);
        _handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = _previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the handler, so there is no moment with the low limit in force
    // and the fatal default action restored.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_previous);
        signal(SIGXFSZ, _handler);
    }

private:
    rlimit _previous;
    sighandler_t _handler;
};

TEST_F(ImageIOTest, AFullDiskLeavesTheOldPictureAndNothingElse)
{
    fs::path folder = _dir / "full-disk";
    // Leftovers from an earlier run would upset the exact directory listing at the end.
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string target = (folder / "picture.png").string();
    ref_ptr<Image> small = new Image();
    small->allocateImage(4, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    ASSERT_TRUE(writePNG(*small, target));
    const std::string before = readBytes(target);

    // Noise does not compress, so the new picture is far larger than the limit.
    ref_ptr<Image> large = new Image();
    large->allocateImage(256, 256, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    // A fixed seed gives the same noise on each run. The picture holds 256 * 256 * 4 = 262144
    // bytes, 64 times the 4096-byte limit, and the unsigned arithmetic wraps by definition.
    unsigned int seed = 12345;
    for (std::size_t i = 0; i < large->getTotalSizeInBytes(); ++i)
        large->data()[i] = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 16);
    vrnTest::NotifyCapture capture(WARN);
    {
        // The limit applies to the whole process, so the block confines it to this one write.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(writePNG(*large, target));
    }
    EXPECT_TRUE(capture.contains("cannot write the file")) << capture.text();
    EXPECT_EQ(readBytes(target), before);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // The old picture must be the only entry; a partly written or temporary file left behind would
    // add a name.
    EXPECT_EQ(names, std::set<std::string>{"picture.png"});
}

} // namespace
