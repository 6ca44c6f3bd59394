#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/ref_ptr.h>

#include <string>

namespace vrn
{

class Image;
class State;

/// An off-screen OpenGL context: desktop GL, compatibility profile (fixed function and immediate
/// mode work), drawing into a framebuffer object of the given size instead of a window. It runs on
/// EGL's surfaceless platform, so it needs no display server; on Mesa that is llvmpipe.
///
/// Typical use:
///   ref_ptr<GraphicsContext> gc = GraphicsContext::createHeadless(64, 64);
///   if (!gc) return;            // the reason went to the notification stream at WARN
///   gc->makeCurrent();          // also fills vrn::gl() the first time
///   ... draw through vrn::gl() or a State ...
///   ref_ptr<Image> picture = gc->readImage();
///
/// Each context owns a State carrying its context ID: a small integer, unique among the contexts
/// alive at a time and reused after a context is destroyed. Per-context GL objects (textures,
/// programs) are indexed by it; getContextGeneration() tells an object whether the context that
/// now holds an ID is still the one it made its GL names in.
///
/// The framebuffer object bound after makeCurrent() is this context's "window": code that renders
/// to a texture and wants to return to the screen binds getDefaultFramebuffer(), never 0 (there is
/// no surface behind framebuffer 0). Contexts may be created and used on several threads; a
/// context is current on at most one thread at a time, as in GL.
class VRN_EXPORT GraphicsContext : public Object
{
public:
    /// Null when EGL has no surfaceless platform or no device, or the context or its framebuffer
    /// cannot be made; the reason goes to the notification stream at WARN and, when asked for,
    /// into *error. With colorTexture the colour buffer is a texture (getColorTexture()) instead
    /// of a renderbuffer. Sizes below 1 are refused.
    static ref_ptr<GraphicsContext> createHeadless(int width, int height, std::string* error = nullptr,
                                                   bool colorTexture = false);

    /// An unrealised context: valid() is false and every operation fails politely. Present for
    /// the object protocol; use createHeadless().
    GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    /// GL contexts cannot be copied: cloneType() gives an unrealised context and clone() warns and
    /// returns null.
    Object* cloneType() const override { return new GraphicsContext(); }
    Object* clone(const CopyOp&) const override;
    bool isSameKindAs(const Object* obj) const override
    {
        return dynamic_cast<const GraphicsContext*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "vrn"; }
    const char* className() const override { return "GraphicsContext"; }

    bool valid() const { return _context != nullptr; }

    /// Makes the context current on the calling thread and binds its framebuffer. The first time
    /// any context becomes current, vrn::loadGLFunctions() runs. Also deletes GL objects that were
    /// released for this context while it was not current.
    bool makeCurrent();
    /// Detaches the context from the calling thread (it stays alive).
    bool releaseContext();
    bool isCurrent() const;
    /// The context current on the calling thread, if it is one of ours.
    static GraphicsContext* getCurrentContext();

    State* getState() { return _state.get(); }
    const State* getState() const { return _state.get(); }
    unsigned int getContextID() const { return _contextID; }

    int getWidth() const { return _width; }
    int getHeight() const { return _height; }
    /// Reallocates the framebuffer at the new size (contents are lost) and resets the viewport.
    /// Must be current. False, leaving the old size, for sizes below 1 or above the GL limit.
    bool resize(int width, int height);

    /// The framebuffer object that stands in for the window, and its colour texture (0 unless
    /// created with colorTexture).
    GLuint getDefaultFramebuffer() const { return _fbo; }
    GLuint getColorTexture() const { return _colorTexture; }
    /// Binds getDefaultFramebuffer() of the current context, or 0 when none of ours is current.
    static void bindDefaultFramebuffer();

    /// Reads the whole framebuffer as RGBA, GL_UNSIGNED_BYTE, bottom row first (GL's order) into
    /// the image, reallocating it to fit. Must be current; waits for drawing to finish.
    bool readPixels(Image* image);
    ref_ptr<Image> readImage();

    // Context IDs and deferred deletion of per-context GL objects.

    /// Kinds of GL object that can be handed back with releaseGLObject().
    enum GLObjectKind
    {
        TEXTURE_OBJECT,
        PROGRAM_OBJECT,
        SHADER_OBJECT,
        RENDERBUFFER_OBJECT,
        FRAMEBUFFER_OBJECT,
        BUFFER_OBJECT,
        DISPLAY_LIST
    };

    /// Deletes the GL object now when its context is current on this thread, otherwise queues it
    /// until that context is next made current. Objects of a context that has since been destroyed
    /// (generation no longer matches) died with it and are dropped.
    static void releaseGLObject(unsigned int contextID, unsigned int generation, GLObjectKind kind,
                                GLuint name);
    /// Deletes what was queued for this context; it must be current.
    void flushDeletedGLObjects();

    /// Counts how many contexts have held this ID, so an object can tell that the GL names it
    /// keeps for the ID belong to a context that is gone. 0 for an ID never handed out (for
    /// example a State used without a context, as under a call recorder).
    static unsigned int getContextGeneration(unsigned int contextID);
    /// One more than the highest context ID in use, for sizing per-context buffers.
    static unsigned int getMaxContextID();

protected:
    ~GraphicsContext() override;

private:
    bool createFramebuffer(int width, int height, std::string& error);
    void deleteFramebuffer();
    void close();

    void* _display = nullptr;
    void* _context = nullptr;
    unsigned int _contextID = 0;
    ref_ptr<State> _state;
    int _width = 0;
    int _height = 0;
    bool _useColorTexture = false;
    GLuint _fbo = 0;
    bool _capabilitiesChecked = false;
    GLuint _colorBuffer = 0;
    GLuint _colorTexture = 0;
    GLuint _depthStencilBuffer = 0;
};

} // namespace vrn
