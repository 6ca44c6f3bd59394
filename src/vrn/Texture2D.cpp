/*
 * Gives a texture two-dimensional content: the pixels of an Image or, without a valid one, empty
 * storage of a set size. apply() binds the context's object and compares its record with the
 * present image and size; a difference leads to upload() or allocateEmpty(), which write what they
 * sent back into the record. Records are kept per context, so a new image reaches each context at
 * its own next apply(), and setImage() needs only to raise a counter.
 */
#include <tuple>
#include <vrn/Notify.h>
#include <vrn/State.h>
#include <vrn/Texture2D.h>

namespace vrn
{

Texture2D::Texture2D() = default;

Texture2D::Texture2D(Image* image)
{
    setImage(image);
}

// The counter can start afresh, because the copy has no records made from the source's count.
Texture2D::Texture2D(const Texture2D& text, const CopyOp& copyop)
    : Texture(text, copyop), _image(copyop(text._image.get())), _imageCount(1),
      _textureWidth(text._textureWidth), _textureHeight(text._textureHeight)
{
}

int Texture2D::compare(const StateAttribute& sa) const
{
    bool decided = false;
    const int kind = compareKind(sa, decided);
    if (decided) return kind;
    const Texture2D& rhs = static_cast<const Texture2D&>(sa);
    if (const int c = compareTexture(rhs)) return c;
    const auto fields = [](const Texture2D& t)
    { return std::tie(t._image, t._textureWidth, t._textureHeight); };
    return compareValue(fields(*this), fields(rhs));
}

void Texture2D::setImage(Image* image)
{
    if (_image == image) return;
    _image = image;
    ++_imageCount;
}

void Texture2D::setTextureSize(int width, int height)
{
    _textureWidth = width;
    _textureHeight = height;
}

int Texture2D::getTextureWidth() const
{
    // A valid image decides the size; the size set by hand counts only without one.
    return (_image.valid() && _image->valid()) ? _image->s() : _textureWidth;
}

int Texture2D::getTextureHeight() const
{
    return (_image.valid() && _image->valid()) ? _image->t() : _textureHeight;
}

void Texture2D::apply(State& state) const
{
    TextureObject& to = bindTextureObject(state);
    if (_image.valid() && _image->valid())
    {
        // Uploads when there is no storage, when another Image was set, or when the pixels of the
        // same Image were modified. The last case leaves _imageCount unchanged, hence the separate
        // count.
        if (!to.allocated || to.imageCount != _imageCount ||
            to.imageModifiedCount != _image->getModifiedCount())
            upload(to);
    }
    else if (_textureWidth > 0 && _textureHeight > 0)
    {
        if (!to.allocated || to.width != _textureWidth || to.height != _textureHeight) allocateEmpty(to);
    }
}

void Texture2D::upload(TextureObject& to) const
{
    GLFunctions& f = gl();
    const Image& image = *_image;
    GLint internalFormat = _internalFormat ? _internalFormat : image.getInternalTextureFormat();
    GLenum format = _sourceFormat ? _sourceFormat : image.getPixelFormat();
    GLenum type = _sourceType ? _sourceType : image.getDataType();
    if (format != image.getPixelFormat() || type != image.getDataType())
    {
        // GL would read as many bytes as the override claims, whatever the image holds.
        size_t needed = size_t(Image::computeRowWidthInBytes(image.s(), format, type, image.getPacking())) *
                        size_t(image.t());
        // A 4 by 4 image of tightly packed RGB bytes holds 48 bytes. An RGBA override would need 4
        // * 4 * 4 = 64, so the image's own format and type are used.
        if (needed == 0 || needed > image.getImageSizeInBytes())
        {
            if (isNotifyEnabled(WARN))
                notify(WARN) << "Warning: vrn::Texture2D::apply(): the source format 0x" << std::hex << format
                             << " and type 0x" << type << std::dec
                             << " need more bytes than the image holds; uploading with the image's own."
                             << std::endl;
            format = image.getPixelFormat();
            type = image.getDataType();
        }
    }

    // The unpack alignment is state shared by all uploads in the context, so it is put back
    // afterwards. Rows would be read from wrong offsets if it differed from the image's packing.
    GLint previousAlignment = 4;
    f.GetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    f.PixelStorei(GL_UNPACK_ALIGNMENT, image.getPacking());
    // Storage of the same size and internal format is reused and only its pixels are replaced;
    // anything else has to be defined anew.
    if (to.allocated && to.width == image.s() && to.height == image.t() &&
        to.internalFormat == internalFormat)
    {
        f.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.s(), image.t(), format, type, image.data());
    }
    else
    {
        f.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, image.s(), image.t(), 0, format, type, image.data());
    }
    f.PixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    // This must follow the upload, since the smaller levels are computed from level 0. Without
    // them a mipmap filter would leave the texture incomplete.
    if (isMipmapFilter(_minFilter)) f.GenerateMipmap(GL_TEXTURE_2D);

    // The next apply() compares against these values, so each one has to describe what was just
    // sent.
    to.allocated = true;
    to.width = image.s();
    to.height = image.t();
    to.internalFormat = internalFormat;
    to.imageCount = _imageCount;
    to.imageModifiedCount = image.getModifiedCount();
}

void Texture2D::allocateEmpty(TextureObject& to) const
{
    GLFunctions& f = gl();
    GLint internalFormat = _internalFormat ? _internalFormat : GL_RGBA8;
    GLenum format = _sourceFormat ? _sourceFormat : GL_RGBA;
    GLenum type = _sourceType ? _sourceType : GL_UNSIGNED_BYTE;
    // Only defaults are replaced here: a source format or type set explicitly is kept for depth
    // textures too.
    if (internalFormat == GL_DEPTH_COMPONENT || internalFormat == GL_DEPTH_COMPONENT16 ||
        internalFormat == GL_DEPTH_COMPONENT24 || internalFormat == GL_DEPTH_COMPONENT32)
    {
        // GL refuses a colour source format for a depth texture, even without pixels.
        if (!_sourceFormat) format = GL_DEPTH_COMPONENT;
        if (!_sourceType) type = GL_FLOAT;
    }
    // No pixels are passed, so GL reserves the storage and leaves its contents undefined.
    f.TexImage2D(GL_TEXTURE_2D, 0, internalFormat, _textureWidth, _textureHeight, 0, format, type, nullptr);
    if (isMipmapFilter(_minFilter)) f.GenerateMipmap(GL_TEXTURE_2D);
    to.allocated = true;
    to.width = _textureWidth;
    to.height = _textureHeight;
    to.internalFormat = internalFormat;
    to.imageCount = _imageCount;
}

} // namespace vrn
