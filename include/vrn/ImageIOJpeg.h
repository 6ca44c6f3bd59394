#pragma once

#include <vrn/Export.h>
#include <vrn/Image.h>
#include <vrn/ref_ptr.h>

#include <cstddef>
#include <string>

namespace vrn
{

/// Reads a JPEG file into a new GL_RGBA, GL_UNSIGNED_BYTE image, bottom row first (alpha 255).
/// Grey, RGB, YCbCr and CMYK files are converted. Null, with a message at WARN, when the file
/// cannot be read, is not a JPEG, is damaged or truncated, or claims a size that checkImageSize
/// refuses (judged before any pixel is allocated).
VRN_EXPORT ref_ptr<Image> readJPEG(const std::string& fileName);

/// Reads a JPEG held in memory (an image embedded in another file), as readJPEG does a file.
/// nameForMessages names the data in messages and becomes the image's file name.
VRN_EXPORT ref_ptr<Image> readJPEG(const unsigned char* data, std::size_t size,
                                   const std::string& nameForMessages);

} // namespace vrn
