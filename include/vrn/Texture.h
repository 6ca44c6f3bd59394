#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec4d.h>

#include <memory>
#include <mutex>
#include <vector>

namespace vrn
{

/// Base of the texture attributes: what every texture target shares (filters, wraps, border
/// colour, internal and source formats) and the GL texture object it keeps per graphics context.
///
/// A texture is a texture attribute: put it into a StateSet with setTextureAttributeAndModes(unit,
/// texture), and State makes the unit active before apply() binds it (the mode that goes with it,
/// GL_TEXTURE_2D for Texture2D, comes from getModeUsage()).
///
/// Texture objects are made on first apply() in each context, indexed by the State's context ID
/// (tables start at DisplaySettings' maximum number of contexts and grow). A texture object left
/// by a context that has since been destroyed is recognised by the context's generation and made
/// again, never bound. releaseGLObjects() hands the objects back to their contexts for deletion;
/// a context that is not current deletes them when it next becomes current.
class VRN_EXPORT Texture : public StateAttribute
{
public:
    enum FilterParameter
    {
        MIN_FILTER,
        MAG_FILTER
    };
    enum FilterMode
    {
        LINEAR = GL_LINEAR,
        LINEAR_MIPMAP_LINEAR = GL_LINEAR_MIPMAP_LINEAR,
        LINEAR_MIPMAP_NEAREST = GL_LINEAR_MIPMAP_NEAREST,
        NEAREST = GL_NEAREST,
        NEAREST_MIPMAP_LINEAR = GL_NEAREST_MIPMAP_LINEAR,
        NEAREST_MIPMAP_NEAREST = GL_NEAREST_MIPMAP_NEAREST
    };
    enum WrapParameter
    {
        WRAP_S,
        WRAP_T,
        WRAP_R
    };
    enum WrapMode
    {
        CLAMP = GL_CLAMP,
        CLAMP_TO_EDGE = GL_CLAMP_TO_EDGE,
        CLAMP_TO_BORDER = GL_CLAMP_TO_BORDER,
        REPEAT = GL_REPEAT,
        MIRROR = GL_MIRRORED_REPEAT
    };

    /// What a texture keeps per context. generation is the context's generation when the name
    /// was made (see GraphicsContext::getContextGeneration()).
    struct TextureObject
    {
        GLuint id = 0;
        unsigned int generation = 0;
        bool allocated = false;
        GLsizei width = 0;
        GLsizei height = 0;
        GLint internalFormat = 0;
        unsigned int parametersCount = 0;
        unsigned int imageCount = 0;
        unsigned int imageModifiedCount = 0;
    };

    Texture();
    Texture(const Texture& text, const CopyOp& copyop = CopyOp());

    Type getType() const override { return TEXTURE; }
    bool isTextureAttribute() const override { return true; }
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesTextureMode(getTextureTarget());
        return true;
    }

    /// The GL target the texture binds to (GL_TEXTURE_2D, ...).
    virtual GLenum getTextureTarget() const = 0;

    /// Default MIN_FILTER LINEAR_MIPMAP_LINEAR (mipmaps are generated on upload when a mipmap
    /// filter is set), MAG_FILTER LINEAR. A mipmap mode given for MAG_FILTER is refused with a
    /// warning (GL has none) and LINEAR is used.
    void setFilter(FilterParameter which, FilterMode filter);
    FilterMode getFilter(FilterParameter which) const;
    /// Default CLAMP for every coordinate.
    void setWrap(WrapParameter which, WrapMode wrap);
    WrapMode getWrap(WrapParameter which) const;
    void setBorderColor(const Vec4d& color);
    const Vec4d& getBorderColor() const { return _borderColor; }

    /// The format GL stores the texture in; 0 (the default) takes the image's.
    void setInternalFormat(GLint internalFormat);
    GLint getInternalFormat() const { return _internalFormat; }
    /// Overrides of the image's pixel format and data type for upload; 0 takes the image's. An
    /// override that would make GL read past the image's pixels is refused at upload.
    void setSourceFormat(GLenum sourceFormat);
    GLenum getSourceFormat() const { return _sourceFormat; }
    void setSourceType(GLenum sourceType);
    GLenum getSourceType() const { return _sourceType; }

    /// The GL name of this texture in a context, 0 when none was made there yet.
    GLuint getTextureObject(unsigned int contextID) const;
    /// Drops the texture objects of every context; each is made and uploaded again on next use.
    void dirtyTextureObjects();
    /// Sends filters, wraps and border colour again on next use.
    void dirtyTextureParameters();

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~Texture() override;

    /// Compares the fields of this base (for the compare() of derived classes).
    int compareTexture(const Texture& rhs) const;
    /// The record for a context, made on demand; a record of a destroyed context is reset first.
    TextureObject& getTextureObjectRecord(unsigned int contextID) const;
    /// Makes the GL name when missing, binds it to the target and sends the parameters when they
    /// changed. Returns the record.
    TextureObject& bindTextureObject(State& state) const;
    void applyTexParameters(TextureObject& to) const;
    static bool isMipmapFilter(FilterMode mode);

    FilterMode _minFilter = LINEAR_MIPMAP_LINEAR;
    FilterMode _magFilter = LINEAR;
    WrapMode _wrapS = CLAMP;
    WrapMode _wrapT = CLAMP;
    WrapMode _wrapR = CLAMP;
    Vec4d _borderColor;
    GLint _internalFormat = 0;
    GLenum _sourceFormat = 0;
    GLenum _sourceType = 0;
    unsigned int _parametersCount = 1;

    // Held by pointer so records stay put while the table grows on another draw thread.
    mutable std::mutex _textureObjectMutex;
    mutable std::vector<std::unique_ptr<TextureObject>> _textureObjects;
};

} // namespace vrn
