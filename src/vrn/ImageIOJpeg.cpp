#include <vrn/ImageIO.h>
#include <vrn/ImageIOJpeg.h>
#include <vrn/Notify.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace vrn
{

namespace
{

// libjpeg reports through longjmp; the text is kept and printed once we are back in ordinary
// control flow.
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {0};
};

void onError(j_common_ptr info)
{
    ErrorManager* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings (level -1) are counted, as the default handler would, but not printed.
void onMessage(j_common_ptr info, int level)
{
    if (level < 0) ++info->err->num_warnings;
}

void warn(const std::string& name, const std::string& what)
{
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::readJPEG(): \"" << name << "\": " << what << "." << std::endl;
}

struct Decoded
{
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> rgba;
};

// Kept free of objects with destructors between setjmp and the last libjpeg call, since an error
// jumps out of it; the pixel buffer is the caller's and is only resized after the header passed.
bool decode(const unsigned char* data, std::size_t size, const std::string& name, Decoded& out,
            ErrorManager& errors)
{
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    unsigned char* volatile row = nullptr;
    if (setjmp(errors.jump))
    {
        jpeg_destroy_decompress(&info);
        delete[] row;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
        info.out_color_space = JCS_CMYK;
    else
        info.out_color_space = JCS_RGB;
    if (!checkImageSize(info.image_width, info.image_height, 4, size, "vrn::readJPEG(): \"" + name + "\""))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    const unsigned width = info.output_width;
    const unsigned height = info.output_height;
    const int components = info.output_components;
    if ((components != 3 && components != 4) || width != info.image_width || height != info.image_height)
    {
        std::snprintf(errors.message, sizeof(errors.message), "unexpected decoder output");
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = width;
    out.height = height;
    out.rgba.assign(std::size_t(width) * height * 4, 255);
    row = new unsigned char[std::size_t(width) * components];
    while (info.output_scanline < height)
    {
        // Files hold the top row first; images keep the bottom row first.
        const std::size_t y = height - 1 - info.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        unsigned char* target = out.rgba.data() + y * width * 4;
        for (unsigned x = 0; x < width; ++x)
        {
            const unsigned char* source = row + std::size_t(x) * components;
            if (components == 3)
            {
                target[x * 4 + 0] = source[0];
                target[x * 4 + 1] = source[1];
                target[x * 4 + 2] = source[2];
            }
            else
            {
                // Adobe writes CMYK inverted, which is what libjpeg hands back.
                const unsigned k = source[3];
                target[x * 4 + 0] = static_cast<unsigned char>(source[0] * k / 255);
                target[x * 4 + 1] = static_cast<unsigned char>(source[1] * k / 255);
                target[x * 4 + 2] = static_cast<unsigned char>(source[2] * k / 255);
            }
        }
    }
    // libjpeg pads a short stream with grey and only warns; a picture with made-up rows is refused.
    const bool complete = info.output_scanline == height && errors.base.num_warnings == 0;
    delete[] row;
    row = nullptr;
    if (complete) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (!complete) std::snprintf(errors.message, sizeof(errors.message), "damaged or truncated pixel data");
    return complete;
}

} // namespace

ref_ptr<Image> readJPEG(const unsigned char* data, std::size_t size, const std::string& nameForMessages)
{
    if (!data || size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
    {
        warn(nameForMessages, "not a JPEG");
        return nullptr;
    }
    ErrorManager errors;
    Decoded decoded;
    if (!decode(data, size, nameForMessages, decoded, errors))
    {
        if (errors.message[0]) warn(nameForMessages, errors.message);
        return nullptr;
    }
    ref_ptr<Image> image = new Image();
    image->allocateImage(int(decoded.width), int(decoded.height), 1, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!image->data()) return nullptr;
    std::memcpy(image->data(), decoded.rgba.data(), decoded.rgba.size());
    image->setFileName(nameForMessages);
    return image;
}

ref_ptr<Image> readJPEG(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
    {
        warn(fileName, "cannot open the file");
        return nullptr;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
    {
        warn(fileName, "cannot read the file");
        return nullptr;
    }
    return readJPEG(bytes.data(), bytes.size(), fileName);
}

} // namespace vrn
