#pragma once

#include <vrn/Image.h>
#include <vrn/ref_ptr.h>

#include <string>

namespace vrn
{

/// Writes an image as PNG. Files hold the top row first; Image keeps GL's bottom row first, so
/// rows are written in reverse. 8-bit GL_RGBA, GL_RGB, GL_LUMINANCE and GL_LUMINANCE_ALPHA images
/// are written as they are; any other format or type is refused. False, with a message at WARN,
/// when the image is empty or refused or the file cannot be written.
bool writePNG(const Image& image, const std::string& fileName);

/// Reads a PNG file into a new GL_RGBA, GL_UNSIGNED_BYTE image, bottom row first. Every PNG
/// colour type and depth is converted (palette and grey expanded, 16 bits cut to 8, alpha 255
/// added where missing). Null, with a message at WARN, when the file cannot be read, is not a PNG,
/// is damaged or truncated, or is larger than 16384 pixels on a side.
ref_ptr<Image> readPNG(const std::string& fileName);

} // namespace vrn
