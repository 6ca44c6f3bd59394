#pragma once

#include <vrn/Export.h>
#include <vrn/Image.h>
#include <vrn/Texture.h>

namespace vrn
{

/// A two-dimensional texture, from an Image or, with no image, an empty one of setTextureSize()
/// for rendering into (attach it to a FrameBufferObject).
///
///   ref_ptr<Texture2D> tex = new Texture2D(image);
///   tex->setFilter(Texture::MIN_FILTER, Texture::LINEAR);
///   stateSet->setTextureAttributeAndModes(0, tex);
///
/// The image is uploaded on first apply() in each context and again after Image::dirty() or
/// setImage(); a new upload of the same size and format replaces the pixels in place. Only the
/// first slice of a three-dimensional image is used. The texture's size is the image's when there
/// is one, else the size set.
class VRN_EXPORT Texture2D : public Texture
{
public:
    Texture2D();
    explicit Texture2D(Image* image);
    Texture2D(const Texture2D& text, const CopyOp& copyop = CopyOp());

    VRN_STATEATTRIBUTE(vrn, Texture2D, TEXTURE)

    int compare(const StateAttribute& sa) const override;
    GLenum getTextureTarget() const override { return GL_TEXTURE_2D; }

    void setImage(Image* image);
    Image* getImage() { return _image.get(); }
    const Image* getImage() const { return _image.get(); }

    /// The size of an image-less texture; ignored while an image is set.
    void setTextureSize(int width, int height);
    int getTextureWidth() const;
    int getTextureHeight() const;

    void apply(State& state) const override;
    void compileGLObjects(State& state) const override { apply(state); }

protected:
    ~Texture2D() override = default;

    void upload(TextureObject& to) const;
    void allocateEmpty(TextureObject& to) const;

    ref_ptr<Image> _image;
    /// Counts setImage() calls, so each context notices a new image even at a reused address.
    unsigned int _imageCount = 0;
    int _textureWidth = 0;
    int _textureHeight = 0;
};

} // namespace vrn
