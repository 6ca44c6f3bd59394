#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/Texture2D.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vrn
{

class State;

/// GL storage for a framebuffer attachment that is never sampled (a depth buffer, say), made
/// per graphics context on first use.
class VRN_EXPORT RenderBuffer : public Object
{
public:
    RenderBuffer() = default;
    RenderBuffer(int width, int height, GLenum internalFormat);
    RenderBuffer(const RenderBuffer& rb, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, RenderBuffer)

    void setSize(int width, int height);
    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    void setInternalFormat(GLenum internalFormat);
    GLenum getInternalFormat() const { return _internalFormat; }

    /// The GL name in the context of state, made (and its storage allocated) on first use; 0 when
    /// the size is empty. The context must be current.
    GLuint getObjectID(State& state) const;
    /// Grows whenever size or format change, so framebuffers reattach.
    unsigned int getModifiedCount() const { return _modifiedCount; }

    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~RenderBuffer() override;

    struct RenderBufferObject
    {
        GLuint id = 0;
        unsigned int generation = 0;
        unsigned int allocatedCount = 0;
    };

    int _width = 0;
    int _height = 0;
    GLenum _internalFormat = GL_DEPTH_COMPONENT24;
    unsigned int _modifiedCount = 1;
    mutable std::mutex _mutex;
    mutable std::vector<std::unique_ptr<RenderBufferObject>> _objects;
};

/// What is attached at one point of a framebuffer: a level of a Texture2D or a RenderBuffer.
class VRN_EXPORT FrameBufferAttachment
{
public:
    FrameBufferAttachment() = default;
    explicit FrameBufferAttachment(RenderBuffer* renderBuffer) : _renderBuffer(renderBuffer) {}
    explicit FrameBufferAttachment(Texture2D* texture, int level = 0) : _texture(texture), _level(level) {}

    bool valid() const { return _renderBuffer.valid() || _texture.valid(); }
    RenderBuffer* getRenderBuffer() const { return _renderBuffer.get(); }
    Texture2D* getTexture() const { return _texture.get(); }
    int getTextureLevel() const { return _level; }
    /// Makes the GL object in the context of state when needed (a texture is applied on the
    /// active unit, which State is told about) and returns its name, 0 when it cannot be made.
    GLuint realize(State& state) const;
    /// Attaches the named object to the framebuffer bound at target.
    void attach(GLuint name, GLenum target, GLenum attachmentPoint) const;

    bool operator==(const FrameBufferAttachment& rhs) const
    {
        return _renderBuffer == rhs._renderBuffer && _texture == rhs._texture && _level == rhs._level;
    }

private:
    ref_ptr<RenderBuffer> _renderBuffer;
    ref_ptr<Texture2D> _texture;
    int _level = 0;
};

/// A framebuffer object for rendering into textures:
///
///   ref_ptr<Texture2D> target = new Texture2D();
///   target->setTextureSize(128, 128);
///   target->setFilter(Texture::MIN_FILTER, Texture::LINEAR);
///   ref_ptr<FrameBufferObject> fbo = new FrameBufferObject();
///   fbo->setAttachment(FrameBufferObject::COLOR_BUFFER0, FrameBufferAttachment(target.get()));
///   fbo->setAttachment(FrameBufferObject::DEPTH_BUFFER,
///                      FrameBufferAttachment(new RenderBuffer(128, 128, GL_DEPTH_COMPONENT24)));
///   if (fbo->apply(state)) { ...draw...; }
///   FrameBufferObject::unbind(state);     // back to the context's own framebuffer
///
/// apply() makes the GL object per context, (re)attaches after changes, and binds it. An
/// incomplete framebuffer is reported at WARN with GL's status, is not left bound (the context's
/// framebuffer is bound instead), and apply() returns false, so nothing is drawn into it unawares.
class VRN_EXPORT FrameBufferObject : public Object
{
public:
    enum BufferComponent
    {
        DEPTH_BUFFER,
        STENCIL_BUFFER,
        PACKED_DEPTH_STENCIL_BUFFER,
        COLOR_BUFFER0,
        COLOR_BUFFER1,
        COLOR_BUFFER2,
        COLOR_BUFFER3,
        COLOR_BUFFER4,
        COLOR_BUFFER5,
        COLOR_BUFFER6,
        COLOR_BUFFER7,
        COLOR_BUFFER = COLOR_BUFFER0
    };
    enum BindTarget
    {
        READ_FRAMEBUFFER = GL_READ_FRAMEBUFFER,
        DRAW_FRAMEBUFFER = GL_DRAW_FRAMEBUFFER,
        READ_DRAW_FRAMEBUFFER = GL_FRAMEBUFFER
    };
    typedef std::map<BufferComponent, FrameBufferAttachment> AttachmentMap;

    FrameBufferObject() = default;
    FrameBufferObject(const FrameBufferObject& fbo, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, FrameBufferObject)

    /// An invalid attachment removes the entry.
    void setAttachment(BufferComponent component, const FrameBufferAttachment& attachment);
    void removeAttachment(BufferComponent component);
    const FrameBufferAttachment* getAttachment(BufferComponent component) const;
    bool hasAttachment(BufferComponent component) const { return getAttachment(component) != nullptr; }
    const AttachmentMap& getAttachmentMap() const { return _attachments; }

    /// Binds the framebuffer (made and attached first when needed); false when it is incomplete.
    bool apply(State& state, BindTarget target = READ_DRAW_FRAMEBUFFER) const;
    /// The completeness status GL gave at the last attachment in this context (0 before any).
    GLenum getStatus(unsigned int contextID) const;
    bool isComplete(unsigned int contextID) const { return getStatus(contextID) == GL_FRAMEBUFFER_COMPLETE; }
    /// Binds the current graphics context's own framebuffer.
    static void unbind(State& state);

    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~FrameBufferObject() override;

    struct FramebufferRecord
    {
        GLuint id = 0;
        unsigned int generation = 0;
        unsigned int attachedCount = 0;
        /// The GL names attached, in attachment order: a texture or renderbuffer made anew needs
        /// attaching again.
        std::vector<GLuint> attachedNames;
        GLenum status = 0;
    };

    FramebufferRecord& getRecord(unsigned int contextID) const;

    AttachmentMap _attachments;
    unsigned int _modifiedCount = 1;
    mutable std::mutex _mutex;
    mutable std::vector<std::unique_ptr<FramebufferRecord>> _records;
};

} // namespace vrn
