/*
 * Decodes PNG data into 8-bit RGBA images and writes 8-bit images out as PNG, turning libpng
 * errors into warnings or a reason string. A read runs readPixels twice: the first pass yields
 * only the size, checkImageSize judges it, and the second decodes into an image allocated for that
 * size. A write hands writeFileAtomically a callback that opens the path it is given and runs
 * writeRows. Both directions flip the rows, since images hold the bottom row first and PNG the top
 * one. An ErrorState carries libpng's message across the jump to the code that reports it.
 */
#include <vrn/AtomicWrite.h>
#include <vrn/ImageIO.h>
#include <vrn/Notify.h>

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vrn
{

namespace
{

// libpng reports through longjmp; the message is kept here and printed once we are back in
// ordinary control flow.
struct ErrorState
{
    // Empty means libpng reported nothing; withDetail and writePNG test the first character for
    // that.
    char message[256] = {0};
};

// libpng requires that an error handler never returns, so this ends in a jump to the setjmp in
// writeRows or readPixels.
void onError(png_structp png, png_const_charp text)
{
    ErrorState* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    if (state) std::snprintf(state->message, sizeof(state->message), "%s", text ? text : "unknown error");
    png_longjmp(png, 1);
}

// Replaces libpng's default handler, which would print warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

// Owns the handle and closes it on every way out of a scope; close() is for writers, who need the
// result that the destructor drops.
struct File
{
    std::FILE* handle = nullptr;
    explicit File(std::FILE* f) : handle(f) {}
    ~File()
    {
        if (handle) std::fclose(handle);
    }
    bool close()
    {
        // Needs an open handle. Clearing it afterwards keeps the destructor from closing the same
        // stream twice.
        bool ok = std::fclose(handle) == 0;
        handle = nullptr;
        return ok;
    }
};

void warn(const char* function, const std::string& fileName, const std::string& what)
{
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::" << function << "(): \"" << fileName << "\": " << what << "."
                     << std::endl;
}

// Joins the two parts only if there is a detail, for example "damaged PNG header: the data ends
// early".
std::string withDetail(const char* what, const ErrorState& error)
{
    return std::string(what) + (error.message[0] ? ": " : "") + error.message;
}

// Kept free of objects with destructors, since a libpng error jumps out of it.
bool writeRows(std::FILE* file, png_bytep* rows, png_uint_32 width, png_uint_32 height, int colorType,
               ErrorState& error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Errors in the calls below land here with a nonzero result. png and info are assigned before
    // setjmp and not changed after it, so their values are still defined for the cleanup.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The compressed bytes being read; libpng pulls from it through readFromMemory.
struct MemorySource
{
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    // Never exceeds size, which readFromMemory relies on when it subtracts the two.
    std::size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    // Comparing with the bytes left avoids a sum that could wrap: with size 100 and offset 90, a
    // request for 20 exceeds the remaining 10. png_error does not return, so the copy is then not
    // reached.
    MemorySource* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (count > source->size - source->offset) png_error(png, "the data ends early");
    std::memcpy(out, source->data + source->offset, count);
    source->offset += count;
}

// Filled by the first pass of readPixels and compared by the second, so that the pixel buffer and
// the decoded size must agree.
struct Header
{
    png_uint_32 width = 0;
    png_uint_32 height = 0;
};

// Two passes keep C++ objects out of the jump's way: the header first, then the pixels into a
// buffer the caller allocated for that header once it passed checkImageSize.
bool readPixels(const unsigned char* data, std::size_t size, unsigned char* pixels, Header& header,
                ErrorState& error)
{
    MemorySource source;
    source.data = data;
    source.size = size;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, onError, onWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // The pointer itself is volatile because it changes after setjmp; otherwise its value after a
    // jump would be indeterminate and the delete[] below could not rely on it.
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_read_struct(&png, &info, nullptr);
        delete[] rows;
        return false;
    }
    png_set_read_fn(png, &source, readFromMemory);
    // Sizes are judged by checkImageSize; libpng's own side limit would refuse wide strips first.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // libpng allocates an ancillary chunk's claimed length before reading it: no chunk can be longer
    // than the data, and the text, profile and palette-suggestion chunks are never used here, so
    // they are skipped unread and the rest kept within the data's size.
    static const png_byte unused[] = {'i', 'C', 'C', 'P', 0, 'i', 'T', 'X', 't', 0, 's', 'P', 'L', 'T', 0,
                                      't', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'e', 'X', 'I', 'f', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Each entry is a four-letter chunk name plus a zero byte, so the 30 bytes of the table make 6
    // names.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof(unused) / 5));
    png_set_chunk_malloc_max(png, size + 4096);
    png_set_chunk_cache_max(png, 256);
    png_read_info(png, info);
    png_uint_32 width = png_get_image_width(png, info);
    png_uint_32 height = png_get_image_height(png, info);
    int depth = png_get_bit_depth(png, info);
    int colorType = png_get_color_type(png, info);

    // The transforms below bring every colour type to four 8-bit channels: palettes and grey
    // become RGB, low depths are widened, 16-bit samples are cut to 8, and alpha comes from tRNS
    // or else from an opaque filler. A 1-bit grey row of 10 pixels thus grows from 2 bytes to 40.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Makes libpng recompute the row size with the transforms applied; the check of
    // png_get_rowbytes below depends on it.
    png_read_update_info(png, info);

    if (!pixels)
    {
        header.width = width;
        header.height = height;
    }
    // The header pass ends here with success. In the pixel pass, a row size other than four bytes
    // per pixel or a size unlike the first pass's is a failure, since the rows would not fit the
    // caller's buffer.
    if (!pixels || png_get_rowbytes(png, info) != size_t(width) * 4 || width != header.width ||
        height != header.height)
    {
        png_destroy_read_struct(&png, &info, nullptr);
        return pixels == nullptr;
    }
    rows = new png_bytep[height];
    // Bottom row first in memory, as GL wants.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels + size_t(height - 1 - y) * size_t(width) * 4;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    delete[] rows;
    return true;
}

bool readWholeFile(const std::string& fileName, std::vector<unsigned char>& data)
{
    File file(std::fopen(fileName.c_str(), "rb"));
    if (!file.handle) return false;
    unsigned char buffer[65536];
    std::size_t count = 0;
    // fread returns 0 both at the end and on an error, so ferror decides the result after the
    // loop. A file of 150000 bytes arrives as 65536, 65536 and 18928.
    while ((count = std::fread(buffer, 1, sizeof(buffer), file.handle)) > 0)
        data.insert(data.end(), buffer, buffer + count);
    return !std::ferror(file.handle);
}

} // namespace

bool checkImageSize(unsigned width, unsigned height, unsigned channels, std::size_t compressedBytes,
                    const std::string& what)
{
    // Widened before multiplying: 70000 x 70000 is 4900000000, more than 32 bits hold.
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::string problem;
    // The first rule that fails names the problem. Testing compressedBytes for zero comes before
    // dividing by it, and dividing avoids the overflow a product of limit and byte count could
    // have. A 1000 x 1000 image in 500 bytes, for example, counts as 2000 pixels per byte.
    if (pixels == 0 || channels == 0)
        problem = "the image is empty";
    else if (pixels > kMaxImagePixels)
        problem = "more than " + std::to_string(kMaxImagePixels) + " pixels";
    else if (compressedBytes == 0 || pixels / compressedBytes >= kMaxPixelsPerCompressedByte)
        problem = "more than its " + std::to_string(compressedBytes) + " bytes of compressed data can hold";
    if (problem.empty()) return true;
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: " << what << ": the image claims " << width << " x " << height
                     << " pixels of " << channels << (channels == 1 ? " channel, " : " channels, ") << problem
                     << "." << std::endl;
    return false;
}

bool writePNG(const Image& image, const std::string& fileName, std::string* reason)
{
    // A caller that passes reason gets the text there and no warning is printed for the failure;
    // otherwise it is printed.
    const auto refuse = [&](const std::string& what)
    {
        if (reason)
            *reason = what;
        else
            warn("writePNG", fileName, what);
        return false;
    };
    // Stays -1 for a format PNG output does not cover. It is judged only after valid(), so an
    // empty image is reported as empty whatever its format.
    int colorType = -1;
    switch (image.getPixelFormat())
    {
    case GL_RGBA:
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case GL_RGB:
        colorType = PNG_COLOR_TYPE_RGB;
        break;
    case GL_LUMINANCE:
        colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case GL_LUMINANCE_ALPHA:
        colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
        break;
    default:
        break;
    }
    if (!image.valid()) return refuse("the image is empty");
    if (colorType < 0 || image.getDataType() != GL_UNSIGNED_BYTE)
        return refuse("only 8-bit RGBA, RGB, LUMINANCE and LUMINANCE_ALPHA images can be written");
    if (image.r() > 1) warn("writePNG", fileName, "only the first slice of a 3D image is written");

    // The pointers go straight into the image's pixels, last row first, so nothing is copied: with
    // three rows, rows[0] points at row 2. The const_cast only satisfies libpng's signature, as
    // writing reads the rows.
    std::vector<png_bytep> rows(size_t(image.t()));
    for (int y = 0; y < image.t(); ++y)
        rows[size_t(y)] = const_cast<png_bytep>(image.data(0, image.t() - 1 - y));
    ErrorState error;
    std::string failure;
    auto writer = [&](const std::string& path)
    {
        File file(std::fopen(path.c_str(), "wb"));
        if (!file.handle)
        {
            failure = std::string("cannot open the file for writing: ") + std::strerror(errno);
            return false;
        }
        bool ok = writeRows(file.handle, rows.data(), png_uint_32(image.s()), png_uint_32(image.t()),
                            colorType, error);
        // Buffered bytes meet a full disk only here, so both must succeed.
        if (ok && std::fflush(file.handle) != 0) ok = false;
        // Closed even after an error, and explicitly, because fclose can itself report a failed
        // write.
        if (!file.close()) ok = false;
        if (!ok) failure = withDetail("cannot write the file", error);
        // errno supplies the detail only when libpng left no message, as after a failed flush.
        if (!ok && !error.message[0]) failure += std::string(": ") + std::strerror(errno);
        return ok;
    };
    std::string atomicError;
    // The callback's own failure is more specific and wins over the text from writeFileAtomically.
    if (!writeFileAtomically(fileName, writer, &atomicError))
        return refuse(failure.empty() ? atomicError : failure);
    return true;
}

ref_ptr<Image> readPNG(const unsigned char* data, std::size_t size, const std::string& nameForMessages)
{
    // The length is tested first because the signature comparison reads 8 bytes. Null or empty
    // input is refused here too.
    if (!data || size < 8 || png_sig_cmp(const_cast<png_bytep>(data), 0, 8) != 0)
    {
        warn("readPNG", nameForMessages, "not a PNG file");
        return nullptr;
    }
    ErrorState error;
    Header header;
    if (!readPixels(data, size, nullptr, header, error))
    {
        warn("readPNG", nameForMessages, withDetail("damaged PNG header", error));
        return nullptr;
    }
    // Four channels whatever the file holds, since decoding always yields RGBA. checkImageSize
    // prints its own warning, so none is added.
    if (!checkImageSize(header.width, header.height, 4, size, "vrn::readPNG(): \"" + nameForMessages + "\""))
        return nullptr;
    // Decoded straight into the image's own pixels: one buffer of the bounded size, no copy.
    ref_ptr<Image> image = new Image();
    // The casts to int keep their value because readPixels limits both sides to 0x7fffffff.
    image->allocateImage(int(header.width), int(header.height), 1, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!image->valid()) return nullptr;
    image->setInternalTextureFormat(GL_RGBA8);
    if (!readPixels(data, size, image->data(), header, error))
    {
        warn("readPNG", nameForMessages, withDetail("damaged PNG data", error));
        return nullptr;
    }
    image->setFileName(nameForMessages);
    return image;
}

ref_ptr<Image> readPNG(const std::string& fileName)
{
    std::vector<unsigned char> data;
    if (!readWholeFile(fileName, data))
    {
        warn("readPNG", fileName, std::string("cannot open the file: ") + std::strerror(errno));
        return nullptr;
    }
    return readPNG(data.data(), data.size(), fileName);
}

} // namespace vrn
