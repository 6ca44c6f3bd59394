#pragma once

#include <vrn/Export.h>
#include <vrn/Image.h>
#include <vrn/ref_ptr.h>

#include <cstddef>
#include <string>

namespace vrn
{

/// The most pixels any image reader of the kit allocates for one image (16384 squared).
constexpr std::size_t kMaxImagePixels = std::size_t(1) << 28;

/// The most pixels one byte of compressed image data is taken to decode to. Deflate expands a byte
/// at most about 1032 times, and a 1-bit PNG row packs 8 pixels into a byte; Huffman-coded JPEG
/// spends at least a bit per 8x8 block, which stays far below this.
constexpr std::size_t kMaxPixelsPerCompressedByte = 1032 * 8;

/// The bound every image reader applies to a header before it allocates pixels: true when a
/// width x height image of `channels` bytes per pixel is not empty, has at most kMaxImagePixels
/// pixels, and could be held by `compressedBytes` of compressed data (so a tiny file that claims
/// a huge image is refused before anything is allocated). False, with a message at WARN that
/// starts with `what` (the caller's context, such as "vrn::readPNG(): \"a.png\""), otherwise.
VRN_EXPORT bool checkImageSize(unsigned width, unsigned height, unsigned channels,
                               std::size_t compressedBytes, const std::string& what);

/// Writes an image as PNG. Files hold the top row first; Image keeps GL's bottom row first, so
/// rows are written in reverse. 8-bit GL_RGBA, GL_RGB, GL_LUMINANCE and GL_LUMINANCE_ALPHA images
/// are written as they are; any other format or type is refused. The file is replaced only once
/// it is complete (see writeFileAtomically), so a failed write leaves the old file as it was.
/// False when the image is empty or refused or the file cannot be written, with the reason in
/// *error when given, otherwise at WARN.
VRN_EXPORT bool writePNG(const Image& image, const std::string& fileName, std::string* error = nullptr);

/// Reads a PNG file into a new GL_RGBA, GL_UNSIGNED_BYTE image, bottom row first. Every PNG
/// colour type and depth is converted (palette and grey expanded, 16 bits cut to 8, alpha 255
/// added where missing). Null, with a message at WARN, when the file cannot be read, is not a PNG,
/// is damaged or truncated, or claims a size that checkImageSize refuses.
VRN_EXPORT ref_ptr<Image> readPNG(const std::string& fileName);

/// Reads a PNG held in memory (an image embedded in another file), as readPNG does a file.
/// nameForMessages names the data in messages and becomes the image's file name.
VRN_EXPORT ref_ptr<Image> readPNG(const unsigned char* data, std::size_t size,
                                  const std::string& nameForMessages);

} // namespace vrn
