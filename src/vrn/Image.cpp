/*
 * Holds a block of pixels with its size, format and row padding, and computes where a pixel lies
 * in it. allocateImage() and setImage() both go through allocate(), which empties the image before
 * checking the request, so a refused one leaves it empty. They then call dirty() either way,
 * because the contents changed. Sizes come from a chain of static helpers, from components to bits
 * per pixel to bytes per row, in which 0 means unknown or impossible.
 */
#include <vrn/Image.h>
#include <vrn/Notify.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vrn
{

namespace
{

// Beyond this a request is far more likely a corrupt header or an overflow than a real picture.
const size_t kMaxImageBytes = size_t(1) << 31;

// Looks at the format only; getColor() checks separately that the data type is GL_UNSIGNED_BYTE.
bool isEightBitColorFormat(GLenum format)
{
    switch (format)
    {
    case GL_RGBA:
    case GL_RGB:
    case GL_BGRA:
    case GL_BGR:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_ALPHA:
    case GL_RED:
        return true;
    default:
        return false;
    }
}

} // namespace

// The pixels are copied whatever copyop asks for, and the modification count comes along.
Image::Image(const Image& image, const CopyOp& copyop)
    : Object(image, copyop), _s(image._s), _t(image._t), _r(image._r),
      _internalTextureFormat(image._internalTextureFormat), _pixelFormat(image._pixelFormat),
      _dataType(image._dataType), _packing(image._packing), _rowSize(image._rowSize), _data(image._data),
      _modifiedCount(image._modifiedCount), _fileName(image._fileName)
{
}

// The 0 for an unknown format carries through computePixelSizeInBits() and makes allocate() refuse
// the request.
unsigned int Image::computeNumComponents(GLenum pixelFormat)
{
    switch (pixelFormat)
    {
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
        return 4;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
        return 3;
    case GL_LUMINANCE_ALPHA:
    case GL_RG:
    case GL_RG_INTEGER:
        return 2;
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_INTENSITY:
    case GL_RED_INTEGER:
    case GL_DEPTH_COMPONENT:
    case GL_STENCIL_INDEX:
    case GL_COLOR_INDEX:
        return 1;
    default:
        return 0;
    }
}

// GL_RGB with GL_HALF_FLOAT gives 3 * 16 = 48 bits, while GL_UNSIGNED_SHORT_5_6_5 gives 16 for the
// whole pixel.
unsigned int Image::computePixelSizeInBits(GLenum pixelFormat, GLenum type)
{
    // Packed types carry the whole pixel in one value, whatever the format says.
    switch (type)
    {
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
        return 8;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
        return 16;
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
    case GL_UNSIGNED_INT_24_8:
        return 32;
    default:
        break;
    }
    unsigned int components = computeNumComponents(pixelFormat);
    switch (type)
    {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 8 * components;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT:
        return 16 * components;
    case GL_INT:
    case GL_UNSIGNED_INT:
    case GL_FLOAT:
        return 32 * components;
    case GL_DOUBLE:
        return 64 * components;
    default:
        return 0;
    }
}

// Rounds the row up to a multiple of packing. Three GL_RGB byte pixels take 72 bits or 9 bytes,
// and packing 4 makes that (9 + 3) / 4 * 4 = 12. Returns 0 for a width below 1, an unknown format
// or type, or a row too long for the return type.
unsigned int Image::computeRowWidthInBytes(int width, GLenum pixelFormat, GLenum type, int packing)
{
    if (width <= 0) return 0;
    if (packing < 1) packing = 1;
    unsigned long long bits = (unsigned long long)computePixelSizeInBits(pixelFormat, type) * (unsigned)width;
    unsigned long long bytes = (bits + 7) / 8;
    bytes = (bytes + packing - 1) / packing * packing;
    if (bytes > std::numeric_limits<unsigned int>::max()) return 0;
    return (unsigned int)bytes;
}

bool Image::allocate(int s, int t, int r, GLenum pixelFormat, GLenum type, int packing, const char* method)
{
    clear();
    if (s < 1 || t < 1 || r < 1)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Image::" << method << "(): size " << s << "x" << t << "x" << r
                         << " has a side below 1; the image is left empty." << std::endl;
        return false;
    }
    if (packing != 1 && packing != 2 && packing != 4 && packing != 8)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Image::" << method << "(): packing " << packing
                         << " is not 1, 2, 4 or 8; using 1." << std::endl;
        packing = 1;
    }
    if (computePixelSizeInBits(pixelFormat, type) == 0)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Image::" << method << "(): unknown pixel format 0x" << std::hex
                         << pixelFormat << " or data type 0x" << type << std::dec
                         << "; the image is left empty." << std::endl;
        return false;
    }
    unsigned int rowSize = computeRowWidthInBytes(s, pixelFormat, type, packing);
    unsigned long long total = (unsigned long long)rowSize * (unsigned)t * (unsigned)r;
    // Exactly 2^31 bytes still pass: 32768x16384 RGBA bytes are accepted, one row more is refused.
    if (rowSize == 0 || total > kMaxImageBytes)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Image::" << method << "(): " << s << "x" << t << "x" << r
                         << " pixels are too many; the image is left empty." << std::endl;
        return false;
    }
    _s = s;
    _t = t;
    _r = r;
    _pixelFormat = pixelFormat;
    _dataType = type;
    _packing = packing;
    _rowSize = rowSize;
    // Zero-fills the pixels, so an image allocated without data starts out as zeros.
    _data.assign(size_t(total), 0);
    return true;
}

void Image::allocateImage(int s, int t, int r, GLenum pixelFormat, GLenum type, int packing)
{
    allocate(s, t, r, pixelFormat, type, packing, "allocateImage");
    dirty();
}

// The data must hold as many bytes as the image, row padding included. It must not point into this
// image's own pixels, because allocate() frees them before the copy. A null pointer leaves the
// pixels at zero.
void Image::setImage(int s, int t, int r, GLint internalTextureFormat, GLenum pixelFormat, GLenum type,
                     const unsigned char* data, int packing)
{
    if (allocate(s, t, r, pixelFormat, type, packing, "setImage"))
    {
        _internalTextureFormat = internalTextureFormat;
        if (data) std::memcpy(_data.data(), data, _data.size());
    }
    dirty();
}

// Frees the memory too, not just the contents. The internal texture format and the file name are
// left as they were.
void Image::clear()
{
    _s = _t = _r = 0;
    _pixelFormat = 0;
    _dataType = 0;
    _rowSize = 0;
    _packing = 1;
    _data.clear();
    _data.shrink_to_fit();
}

// An explicitly set format wins. Otherwise the pixel format serves, with the BGR orders mapped to
// their RGB counterparts because they describe client data and are no base internal formats.
GLint Image::getInternalTextureFormat() const
{
    if (_internalTextureFormat != 0) return _internalTextureFormat;
    switch (_pixelFormat)
    {
    case GL_BGRA:
        return GL_RGBA;
    case GL_BGR:
        return GL_RGB;
    default:
        return GLint(_pixelFormat);
    }
}

unsigned char* Image::data(int column, int row, int image)
{
    return const_cast<unsigned char*>(static_cast<const Image*>(this)->data(column, row, image));
}

const unsigned char* Image::data(int column, int row, int image) const
{
    if (_data.empty() || column < 0 || row < 0 || image < 0 || column >= _s || row >= _t || image >= _r)
        return nullptr;
    // In a 2x2 GL_RGB byte image with packing 4, a row takes 8 bytes, so column 1 of row 1 lies at
    // 1 * 8 + 1 * 24 / 8 = 11. Rows are stepped by _rowSize to include the padding.
    size_t offset =
        (size_t(image) * size_t(_t) + size_t(row)) * _rowSize + size_t(column) * getPixelSizeInBits() / 8;
    return _data.data() + offset;
}

// A position outside the image, another data type or an unlisted format gives zeros in all four
// parts. Bytes are scaled to 0..1, so 51 becomes 0.2, and formats without alpha report 1.
Vec4f Image::getColor(int column, int row, int image) const
{
    const unsigned char* p = data(column, row, image);
    if (!p || _dataType != GL_UNSIGNED_BYTE || !isEightBitColorFormat(_pixelFormat))
        return Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
    auto c = [p](int i) { return float(p[i]) / 255.0f; };
    switch (_pixelFormat)
    {
    case GL_RGBA:
        return Vec4f(c(0), c(1), c(2), c(3));
    case GL_RGB:
        return Vec4f(c(0), c(1), c(2), 1.0f);
    case GL_BGRA:
        return Vec4f(c(2), c(1), c(0), c(3));
    case GL_BGR:
        return Vec4f(c(2), c(1), c(0), 1.0f);
    case GL_LUMINANCE:
        return Vec4f(c(0), c(0), c(0), 1.0f);
    case GL_LUMINANCE_ALPHA:
        return Vec4f(c(0), c(0), c(0), c(1));
    case GL_ALPHA:
        return Vec4f(0.0f, 0.0f, 0.0f, c(0));
    // Only GL_RED gets here, thanks to the check above. A format added to isEightBitColorFormat()
    // needs its own case, or it would be read as red.
    default: // GL_RED
        return Vec4f(c(0), 0.0f, 0.0f, 1.0f);
    }
}

// Reverses the rows within each slice and keeps the order of the slices. With fewer than two rows
// nothing changes, and dirty() is not called.
void Image::flipVertical()
{
    if (_data.empty() || _t < 2) return;
    std::vector<unsigned char> row(_rowSize);
    for (int slice = 0; slice < _r; ++slice)
    {
        unsigned char* base = _data.data() + size_t(slice) * getImageSizeInBytes();
        // With 5 rows, 0 and 4 are swapped, then 1 and 3; the middle row stays.
        for (int top = 0, bottom = _t - 1; top < bottom; ++top, --bottom)
        {
            unsigned char* a = base + size_t(top) * _rowSize;
            unsigned char* b = base + size_t(bottom) * _rowSize;
            std::memcpy(row.data(), a, _rowSize);
            std::memcpy(a, b, _rowSize);
            std::memcpy(b, row.data(), _rowSize);
        }
    }
    dirty();
}

} // namespace vrn
