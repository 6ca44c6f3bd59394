#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/Vec4f.h>

#include <string>
#include <vector>

namespace vrn
{

/// A block of pixels in GL's terms: s columns, t rows, r slices of a pixel format (GL_RGBA, GL_RGB,
/// GL_LUMINANCE, ...) and a data type (GL_UNSIGNED_BYTE, GL_FLOAT, ...). Rows are stored bottom
/// row first, as GL reads and uploads them; each row is padded to the packing (1, 2, 4 or 8
/// bytes), which is also the unpack alignment a texture uses to upload it.
///
/// The image owns its pixels. Whoever changes them in place calls dirty(), so textures made from
/// the image upload it again (they compare getModifiedCount()). A copy, shallow or deep, copies
/// the pixels: sharing an image is done by sharing the pointer.
///
/// Sizes or formats that make no sense (a side below 1, an unknown format, or more bytes than
/// fit in memory) are refused with a warning and leave the image empty (valid() false).
class VRN_EXPORT Image : public Object
{
public:
    Image() = default;
    Image(const Image& image, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, Image)

    /// Makes room for s×t×r pixels, zero-filled.
    void allocateImage(int s, int t, int r, GLenum pixelFormat, GLenum type, int packing = 1);
    /// Copies the pixels from data (which must hold the full padded size); null data gives zeros.
    void setImage(int s, int t, int r, GLint internalTextureFormat, GLenum pixelFormat, GLenum type,
                  const unsigned char* data, int packing = 1);
    /// Back to empty.
    void clear();

    bool valid() const { return !_data.empty(); }

    unsigned char* data() { return _data.empty() ? nullptr : _data.data(); }
    const unsigned char* data() const { return _data.empty() ? nullptr : _data.data(); }
    /// The first byte of a pixel; null when the pixel lies outside the image.
    unsigned char* data(int column, int row = 0, int image = 0);
    const unsigned char* data(int column, int row = 0, int image = 0) const;

    int s() const { return _s; }
    int t() const { return _t; }
    int r() const { return _r; }

    GLenum getPixelFormat() const { return _pixelFormat; }
    GLenum getDataType() const { return _dataType; }
    int getPacking() const { return _packing; }
    /// The internal format a texture should use; derived from the pixel format unless set.
    void setInternalTextureFormat(GLint format) { _internalTextureFormat = format; }
    GLint getInternalTextureFormat() const;

    unsigned int getPixelSizeInBits() const { return computePixelSizeInBits(_pixelFormat, _dataType); }
    unsigned int getRowSizeInBytes() const { return _rowSize; }
    /// Bytes of one slice (t padded rows).
    size_t getImageSizeInBytes() const { return size_t(_rowSize) * size_t(_t); }
    size_t getTotalSizeInBytes() const { return _data.size(); }

    /// The colour of a pixel in 0..1 for 8-bit formats (RGBA, RGB, BGRA, BGR, LUMINANCE,
    /// LUMINANCE_ALPHA, ALPHA, RED); black with alpha 0 outside the image or for other types.
    Vec4f getColor(int column, int row = 0, int image = 0) const;

    /// Reverses the row order of every slice (top-first files to GL's bottom-first, and back).
    void flipVertical();

    void dirty() { ++_modifiedCount; }
    void setModifiedCount(unsigned int count) { _modifiedCount = count; }
    unsigned int getModifiedCount() const { return _modifiedCount; }

    void setFileName(const std::string& fileName) { _fileName = fileName; }
    const std::string& getFileName() const { return _fileName; }

    /// Components per pixel of a format (GL_RGBA 4, GL_LUMINANCE 1, ...); 0 when unknown.
    static unsigned int computeNumComponents(GLenum pixelFormat);
    /// Bits per pixel, packed types included; 0 when the format or type is unknown.
    static unsigned int computePixelSizeInBits(GLenum pixelFormat, GLenum type);
    /// Bytes of one row padded to the packing.
    static unsigned int computeRowWidthInBytes(int width, GLenum pixelFormat, GLenum type, int packing);

protected:
    ~Image() override = default;

    bool allocate(int s, int t, int r, GLenum pixelFormat, GLenum type, int packing, const char* method);

    int _s = 0;
    int _t = 0;
    int _r = 0;
    GLint _internalTextureFormat = 0;
    GLenum _pixelFormat = 0;
    GLenum _dataType = 0;
    int _packing = 1;
    unsigned int _rowSize = 0;
    std::vector<unsigned char> _data;
    unsigned int _modifiedCount = 0;
    std::string _fileName;
};

} // namespace vrn
