// Field lists of images and textures. The order of each list is the file layout: see
// docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/Image.h>
#include <vrn/Texture2D.h>

#include <vector>

namespace vrnDB
{
namespace NativeFormat
{
namespace
{

// ---- Image: the size, the format and the rows, which only read back together

bool writePixels(OutputStream& os, const vrn::Image& image)
{
    // An image that is not valid is stored as 0 x 0 x 0 with a byte count of 0, which readPixels
    // takes as an empty image. The format fields and the packing are still written, because the
    // reader consumes the same eight header fields either way.
    const bool valid = image.valid();
    os.writeInt32(valid ? image.s() : 0);
    os.writeInt32(valid ? image.t() : 0);
    os.writeInt32(valid ? image.r() : 0);
    os.writeInt32(image.getInternalTextureFormat());
    os.writeUInt32(image.getPixelFormat());
    os.writeUInt32(image.getDataType());
    os.writeInt32(image.getPacking());
    const std::size_t size = valid ? image.getTotalSizeInBytes() : 0;
    // The byte count is stored in 32 bits, so a larger size would be cut off by the cast below and
    // the reader would take the wrong number of bytes. The largest size that passes is 4294967295.
    if (size > 0xffffffffu)
    {
        os.fail("image '" + image.getName() + "' is larger than 4 GiB");
        return false;
    }
    os.writeUInt32(static_cast<std::uint32_t>(size));
    os.writeBytes(image.data(), size);
    return os.ok();
}

bool readPixels(InputStream& is, vrn::Image& image)
{
    std::int32_t s = is.readInt32();
    std::int32_t t = is.readInt32();
    std::int32_t r = is.readInt32();
    std::int32_t internalFormat = is.readInt32();
    GLenum pixelFormat = is.readUInt32();
    GLenum dataType = is.readUInt32();
    std::int32_t packing = is.readInt32();
    std::uint32_t size = is.readCount(1, "image bytes");
    // One test covers the eight reads above, so no value is used for arithmetic unless the whole
    // header was read.
    if (!is.ok()) return false;
    // An empty image returns before the format checks and leaves the image as it was. Zero bytes
    // with a size such as 4 x 4 x 1 do not pass here and fail further down.
    if (size == 0 && s == 0 && t == 0 && r == 0) return true; // an empty image

    // Check the stored bytes against the size before the image allocates anything, so a hostile
    // header cannot make it reserve more than the file holds.
    const unsigned int bits = vrn::Image::computePixelSizeInBits(pixelFormat, dataType);
    // Refusing sizes below 1 and a pixel size of 0 bits also keeps minRow at 1 or more, which the
    // division below relies on.
    if (s < 1 || t < 1 || r < 1 || bits == 0 ||
        (packing != 1 && packing != 2 && packing != 4 && packing != 8))
    {
        is.fail("invalid image size " + std::to_string(s) + "x" + std::to_string(t) + "x" +
                std::to_string(r) + " or format");
        return false;
    }
    // The bytes of one row without padding, rounded up to whole bytes: 3 pixels of 24 bits give
    // (72 + 7) / 8 = 9.
    const std::uint64_t minRow = (static_cast<std::uint64_t>(s) * bits + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(r);
    // Dividing avoids the product rows * minRow, which could overflow even 64 bits for large t and
    // r. With 24 bytes and a minRow of 9, 24 / 9 = 2, so a third row is refused.
    if (minRow > size || rows > size / minRow)
    {
        is.fail("image of " + std::to_string(s) + "x" + std::to_string(t) + "x" + std::to_string(r) +
                " pixels does not fit its " + std::to_string(size) + " bytes");
        return false;
    }
    // This is the exact test, with the padding that the packing adds. If rows of 9 bytes are
    // padded to 12, two rows must come with exactly 24 bytes.
    const std::uint64_t rowSize = vrn::Image::computeRowWidthInBytes(s, pixelFormat, dataType, packing);
    if (rowSize * rows != size)
    {
        is.fail("image data of " + std::to_string(size) + " bytes does not match " + std::to_string(s) + "x" +
                std::to_string(t) + "x" + std::to_string(r) + " pixels");
        return false;
    }
    // The bytes are collected here first, so a short read returns before the image is changed.
    std::vector<unsigned char> pixels(size);
    if (!is.readBytes(pixels.data(), size)) return false;
    image.setImage(s, t, r, internalFormat, pixelFormat, dataType, pixels.data(), packing);
    // The outcome of setImage is judged by the size the image reports afterwards. A failure at
    // this point can leave the image changed, unlike the earlier ones.
    if (image.getTotalSizeInBytes() != size) is.fail("the image could not be set up");
    return is.ok();
}

// The list is built on the first call and shared from then on. The fields of the object come
// first, then the file name, then the pixels; moving an entry changes the meaning of files already
// written.
const FieldList<vrn::Image>& imageFields()
{
    using I = vrn::Image;
    static const FieldList<I> fields(objectFields(), {
                                                         value<I>(&I::getFileName, &I::setFileName),
                                                         composite<I>(writePixels, readPixels),
                                                     });
    return fields;
}

// ---- Texture, Texture2D

const std::initializer_list<std::uint32_t> FILTERS = {
    GL_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_NEAREST,
    GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_NEAREST};
// The permitted values handed to the wrap fields. At namespace scope the array behind an
// initializer_list lasts as long as the program, so the list can be passed on without copying its
// values.
const std::initializer_list<std::uint32_t> WRAPS = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                                    GL_MIRRORED_REPEAT};

// Makes the field for one filter slot. The lambdas capture the slot by value because they live on
// in a static field list after this call has returned.
Field<vrn::Texture> filter(vrn::Texture::FilterParameter which)
{
    using T = vrn::Texture;
    return enumeration<T>([which](const T& t) { return t.getFilter(which); },
                          [which](T& t, T::FilterMode mode) { t.setFilter(which, mode); }, FILTERS,
                          "texture filter");
}

Field<vrn::Texture> wrap(vrn::Texture::WrapParameter which)
{
    using T = vrn::Texture;
    return enumeration<T>([which](const T& t) { return t.getWrap(which); },
                          [which](T& t, T::WrapMode mode) { t.setWrap(which, mode); }, WRAPS, "texture wrap");
}

// These fields extend those of the state attribute and are in turn the base of texture2DFields, so
// a change here also shifts the layout of a stored Texture2D.
const FieldList<vrn::Texture>& textureFields()
{
    using T = vrn::Texture;
    static const FieldList<T> fields(stateAttributeFields(),
                                     {
                                         filter(T::MIN_FILTER),
                                         filter(T::MAG_FILTER),
                                         wrap(T::WRAP_S),
                                         wrap(T::WRAP_T),
                                         wrap(T::WRAP_R),
                                         value<T>(&T::getBorderColor, &T::setBorderColor),
                                         value<T>(&T::getInternalFormat, &T::setInternalFormat),
                                         value<T>(&T::getSourceFormat, &T::setSourceFormat),
                                         value<T>(&T::getSourceType, &T::setSourceType),
                                     });
    return fields;
}

// The size an image-less texture renders at; the image, when there is one, follows it.
const FieldList<vrn::Texture2D>& texture2DFields()
{
    using T = vrn::Texture2D;
    // setTextureSize takes both dimensions at once, so each setter passes the current value of the
    // other one. Reading 256 x 128 first sets 256 with the old height, then 128 with the width of
    // 256 just stored.
    static const FieldList<T> fields(
        textureFields(),
        {
            value<T>(&T::getTextureWidth,
                     [](T& t, int width) { t.setTextureSize(width, t.getTextureHeight()); }),
            value<T>(&T::getTextureHeight,
                     [](T& t, int height) { t.setTextureSize(t.getTextureWidth(), height); }),
            object<T>([](const T& t) { return t.getImage(); },
                      [](T& t, vrn::Image* image) { t.setImage(image); }, "an image"),
        });
    return fields;
}

} // namespace

// A further texture type needs its own field list, built on textureFields, and a line here.
void registerTextureSerializers(Registry& registry)
{
    addSerializer<vrn::Image, imageFields>(registry, "vrn::Image");
    addBaseSerializer<vrn::Texture, textureFields>(registry, "vrn::Texture");
    addSerializer<vrn::Texture2D, texture2DFields>(registry, "vrn::Texture2D");
}

} // namespace NativeFormat
} // namespace vrnDB
