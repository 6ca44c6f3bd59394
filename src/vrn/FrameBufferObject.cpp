/*
 * Keeps renderbuffers and framebuffers as GL objects per context, created when first needed. Each
 * setter raises _modifiedCount, and each context's record remembers the count it last acted on, so
 * a change reaches every context when that context next uses the object. Applying a framebuffer
 * first realizes its attachments into GL names, then binds, and attaches again only if the names
 * or the count changed. Records also carry the context's generation, so names from an earlier
 * context with the same ID are dropped. Released names are handed to GraphicsContext with that
 * generation.
 */
#include <vrn/FrameBufferObject.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Notify.h>
#include <vrn/State.h>

namespace vrn
{

// RenderBuffer

RenderBuffer::RenderBuffer(int width, int height, GLenum internalFormat)
    : _width(width), _height(height), _internalFormat(internalFormat)
{
}

// Only the description is copied; the new buffer creates GL objects of its own when it is first
// used.
RenderBuffer::RenderBuffer(const RenderBuffer& rb, const CopyOp& copyop)
    : Object(rb, copyop), _width(rb._width), _height(rb._height), _internalFormat(rb._internalFormat)
{
}

RenderBuffer::~RenderBuffer()
{
    releaseGLObjects(nullptr);
}

void RenderBuffer::setSize(int width, int height)
{
    // Setting the same size again must not raise the count, or every context would allocate its
    // storage anew.
    if (width == _width && height == _height) return;
    _width = width;
    _height = height;
    ++_modifiedCount;
}

void RenderBuffer::setInternalFormat(GLenum internalFormat)
{
    if (internalFormat == _internalFormat) return;
    _internalFormat = internalFormat;
    ++_modifiedCount;
}

GLuint RenderBuffer::getObjectID(State& state) const
{
    // A buffer without area gets no GL object; 0 tells the caller that there is nothing to attach.
    if (_width < 1 || _height < 1) return 0;
    unsigned int contextID = state.getContextID();
    unsigned int generation = GraphicsContext::getContextGeneration(contextID);
    std::lock_guard<std::mutex> lock(_mutex);
    while (_objects.size() <= contextID)
        _objects.emplace_back(new RenderBufferObject());
    RenderBufferObject& rbo = *_objects[contextID];
    // The name belongs to a former context under this ID. It is forgotten and not deleted, because
    // the same number may now name something else.
    if (rbo.id != 0 && rbo.generation != generation) rbo = RenderBufferObject();
    rbo.generation = generation;
    GLFunctions& f = gl();
    if (rbo.id == 0) f.GenRenderbuffers(1, &rbo.id);
    // The name stays and only its storage is replaced. If two setters move the count from 4 to 6
    // between uses, one allocation covers both.
    if (rbo.allocatedCount != _modifiedCount)
    {
        f.BindRenderbuffer(GL_RENDERBUFFER, rbo.id);
        f.RenderbufferStorage(GL_RENDERBUFFER, _internalFormat, _width, _height);
        f.BindRenderbuffer(GL_RENDERBUFFER, 0);
        rbo.allocatedCount = _modifiedCount;
    }
    return rbo.id;
}

void RenderBuffer::releaseGLObjects(State* state) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _objects.size(); ++i)
    {
        // A null state means every context; otherwise only the slot of the state's own context is
        // released.
        if (state && state->getContextID() != i) continue;
        RenderBufferObject& rbo = *_objects[i];
        if (rbo.id != 0)
            GraphicsContext::releaseGLObject(unsigned(i), rbo.generation,
                                             GraphicsContext::RENDERBUFFER_OBJECT, rbo.id);
        // The cleared slot makes the next getObjectID() create a new object.
        rbo = RenderBufferObject();
    }
}

// FrameBufferAttachment

GLuint FrameBufferAttachment::realize(State& state) const
{
    // A renderbuffer takes precedence over a texture; with neither, the name is 0.
    if (_renderBuffer.valid()) return _renderBuffer->getObjectID(state);
    if (!_texture.valid()) return 0;
    // Applying keeps the texture's storage at its present size; it binds on the active unit, so
    // State must send its own texture there again.
    _texture->apply(state);
    // The value ~0u means that State has no active unit on record, and unit 0 is reported instead.
    state.haveAppliedTextureAttribute(state.getActiveTextureUnit() == ~0u ? 0 : state.getActiveTextureUnit(),
                                      StateAttribute::TEXTURE);
    return _texture->getTextureObject(state.getContextID());
}

// Works on the framebuffer currently bound to target, so bind it first; name must come from
// realize() in the same context.
void FrameBufferAttachment::attach(GLuint name, GLenum target, GLenum attachmentPoint) const
{
    GLFunctions& f = gl();
    if (_renderBuffer.valid())
        f.FramebufferRenderbuffer(target, attachmentPoint, GL_RENDERBUFFER, name);
    else
        f.FramebufferTexture2D(target, attachmentPoint, GL_TEXTURE_2D, name, _level);
}

// FrameBufferObject

namespace
{

GLenum attachmentPoint(FrameBufferObject::BufferComponent component)
{
    switch (component)
    {
    case FrameBufferObject::DEPTH_BUFFER:
        return GL_DEPTH_ATTACHMENT;
    case FrameBufferObject::STENCIL_BUFFER:
        return GL_STENCIL_ATTACHMENT;
    case FrameBufferObject::PACKED_DEPTH_STENCIL_BUFFER:
        return GL_DEPTH_STENCIL_ATTACHMENT;
    default:
        // Color buffers map by offset: COLOR_BUFFER0 + 2 becomes GL_COLOR_ATTACHMENT0 + 2.
        return GL_COLOR_ATTACHMENT0 + (component - FrameBufferObject::COLOR_BUFFER0);
    }
}

} // namespace

// Attachments are copied without asking copyop, and the framebuffer records are left out, so the
// copy generates its own framebuffer.
FrameBufferObject::FrameBufferObject(const FrameBufferObject& fbo, const CopyOp& copyop)
    : Object(fbo, copyop), _attachments(fbo._attachments)
{
}

FrameBufferObject::~FrameBufferObject()
{
    releaseGLObjects(nullptr);
}

void FrameBufferObject::setAttachment(BufferComponent component, const FrameBufferAttachment& attachment)
{
    // Setting an invalid attachment is the same as removing it, so every stored entry was valid
    // when it was set.
    if (!attachment.valid())
    {
        removeAttachment(component);
        return;
    }
    _attachments[component] = attachment;
    ++_modifiedCount;
}

void FrameBufferObject::removeAttachment(BufferComponent component)
{
    // The count rises only if something was really removed.
    if (_attachments.erase(component)) ++_modifiedCount;
}

const FrameBufferAttachment* FrameBufferObject::getAttachment(BufferComponent component) const
{
    auto it = _attachments.find(component);
    // The pointer refers to the stored entry and must not be used once that component has been
    // removed.
    return it == _attachments.end() ? nullptr : &it->second;
}

FrameBufferObject::FramebufferRecord& FrameBufferObject::getRecord(unsigned int contextID) const
{
    unsigned int generation = GraphicsContext::getContextGeneration(contextID);
    std::lock_guard<std::mutex> lock(_mutex);
    while (_records.size() <= contextID)
        _records.emplace_back(new FramebufferRecord());
    // Records are held by pointer, so the returned reference stays good when _records grows for
    // another context. The lock covers the lookup only, not the caller's later use of the record.
    FramebufferRecord& record = *_records[contextID];
    if (record.id != 0 && record.generation != generation) record = FramebufferRecord();
    record.generation = generation;
    return record;
}

GLenum FrameBufferObject::getStatus(unsigned int contextID) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (contextID >= _records.size()) return 0;
    const FramebufferRecord& record = *_records[contextID];
    // Gives the result of the last check made by apply(); 0 means none has been made in the
    // present context.
    return record.generation == GraphicsContext::getContextGeneration(contextID) ? record.status : 0;
}

bool FrameBufferObject::apply(State& state, BindTarget target) const
{
    GLFunctions& f = gl();
    FramebufferRecord& record = getRecord(state.getContextID());

    // Compared in place with what is attached: a framebuffer is bound many times a frame.
    std::vector<GLuint>& names = record.attachedNames;
    // Compared before the resize, which would hide a change in the number of attachments.
    bool namesChanged = names.size() != _attachments.size();
    names.resize(_attachments.size());
    size_t n = 0;
    for (const auto& entry : _attachments)
    {
        // Realizing on every call lets a resized buffer or texture update its storage. If the
        // names were 5 and 7 and the second texture now has name 9, only that entry changes and
        // the framebuffer is attached again.
        const GLuint name = entry.second.realize(state);
        if (names[n] != name)
        {
            names[n] = name;
            namesChanged = true;
        }
        ++n;
    }

    if (record.id == 0) f.GenFramebuffers(1, &record.id);
    f.BindFramebuffer(target, record.id);
    // The count catches changes that names cannot show, such as the same texture attached at
    // another level.
    if (record.attachedCount != _modifiedCount || namesChanged)
    {
        // Detach what an earlier attachment set left at points no longer in use.
        if (record.attachedCount != _modifiedCount && record.attachedCount != 0)
        {
            // If only names changed, the same points are in use and get overwritten below, so
            // clearing is needed only after the set of attachments was modified.
            for (GLenum point : {GLenum(GL_DEPTH_ATTACHMENT), GLenum(GL_STENCIL_ATTACHMENT)})
                f.FramebufferRenderbuffer(target, point, GL_RENDERBUFFER, 0);
            for (int i = 0; i < 8; ++i)
                f.FramebufferRenderbuffer(target, GL_COLOR_ATTACHMENT0 + i, GL_RENDERBUFFER, 0);
        }
        std::vector<GLenum> drawBuffers;
        size_t i = 0;
        for (const auto& entry : _attachments)
        {
            GLenum point = attachmentPoint(entry.first);
            // The container is walked in the same order as when the names were collected, so
            // names[i] belongs to this entry.
            entry.second.attach(names[i++], target, point);
            // Relies on the color components having the highest enum values, with depth and
            // stencil below COLOR_BUFFER0.
            if (entry.first >= COLOR_BUFFER0) drawBuffers.push_back(point);
        }
        // Draw and read buffer choices are stored in the framebuffer itself, so they need setting
        // only when the attachments change. With depth alone there is no color buffer to name,
        // hence GL_NONE.
        if (target != READ_FRAMEBUFFER)
        {
            if (drawBuffers.empty())
                f.DrawBuffer(GL_NONE);
            else if (drawBuffers.size() == 1)
                f.DrawBuffer(drawBuffers[0]);
            else
                f.DrawBuffers(GLsizei(drawBuffers.size()), drawBuffers.data());
        }
        if (target != DRAW_FRAMEBUFFER) f.ReadBuffer(drawBuffers.empty() ? GLenum(GL_NONE) : drawBuffers[0]);
        // The status is kept in the record, so later calls with unchanged attachments skip the
        // check and do not repeat the warning.
        record.status = f.CheckFramebufferStatus(target);
        record.attachedCount = _modifiedCount;
        if (record.status != GL_FRAMEBUFFER_COMPLETE && isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::FrameBufferObject::apply(): framebuffer \"" << getName()
                         << "\" is incomplete (status 0x" << std::hex << record.status << std::dec
                         << "); nothing is drawn into it." << std::endl;
    }
    // Also reached with a stored status, so an incomplete framebuffer fails on each call. The
    // default framebuffer is bound by then, and callers must look at the result before drawing.
    if (record.status != GL_FRAMEBUFFER_COMPLETE)
    {
        unbind(state);
        return false;
    }
    return true;
}

void FrameBufferObject::unbind(State&)
{
    GraphicsContext::bindDefaultFramebuffer();
}

void FrameBufferObject::releaseGLObjects(State* state) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _records.size(); ++i)
    {
        // As for renderbuffers, a null state releases the records of all contexts, which is what
        // the destructor asks for.
        if (state && state->getContextID() != i) continue;
        FramebufferRecord& record = *_records[i];
        if (record.id != 0)
            GraphicsContext::releaseGLObject(unsigned(i), record.generation,
                                             GraphicsContext::FRAMEBUFFER_OBJECT, record.id);
        record = FramebufferRecord();
    }
    // The attachments hold their own GL objects and release them themselves.
}

} // namespace vrn
