/*
 * Creates OpenGL contexts that need no window, through EGL's surfaceless platform, and gives them
 * a framebuffer object to draw into, resize and read back as an Image. createHeadless() opens the
 * process-wide display, creates the context, takes an ID from the registry and builds the
 * framebuffer, then puts back whatever was current before, so makeCurrent() has to come before
 * drawing, resize() or readPixels(). GL objects released while their context is not current on the
 * calling thread wait in the registry under its ID until makeCurrent() deletes them. A generation
 * number per ID keeps late releases away from a context that reuses the ID.
 */
#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/Notify.h>
#include <vrn/State.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <vector>

namespace vrn
{

namespace
{

// A GL name means something only in the context that made it, so an entry waits in the list of
// that context's ID.
struct PendingDeletion
{
    GraphicsContext::GLObjectKind kind;
    GLuint name;
};

// Which context IDs are taken, how often each was handed out, and what waits to be deleted in each.
struct Registry
{
    // Guards the three vectors below; GraphicsContext's own methods lock it directly when they use
    // them.
    std::mutex mutex;
    // The three vectors are indexed by context ID and grow together in acquire(). They do not
    // shrink, so an ID once handed out stays a valid index.
    std::vector<bool> used;
    // Raised by acquire() and left alone by release(), so an ID and its generation together name
    // one particular context.
    std::vector<unsigned int> generation;
    std::vector<std::vector<PendingDeletion>> pending;

    // Hands out the lowest free ID. With used = {true, false, true} it returns 1 and raises that
    // slot's generation; with {true, true} it appends a slot and returns 2 with generation 1.
    unsigned int acquire()
    {
        std::lock_guard<std::mutex> lock(mutex);
        unsigned int id = 0;
        while (id < used.size() && used[id])
            ++id;
        if (id == used.size())
        {
            used.push_back(false);
            generation.push_back(0);
            pending.emplace_back();
        }
        used[id] = true;
        ++generation[id];
        pending[id].clear();
        return id;
    }

    void release(unsigned int id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (id >= used.size()) return;
        used[id] = false;
        // Whatever was queued died with the GL context.
        pending[id].clear();
        pending[id].shrink_to_fit();
    }
};

Registry& registry()
{
    static Registry* instance = new Registry; // outlives every static destructor that may release an ID
    return *instance;
}

// EGL keeps the current context per thread, so this record does too. isCurrent() and
// getCurrentContext() compare it with EGL's answer, as direct EGL calls do not update it.
thread_local GraphicsContext* currentContext = nullptr;

// One display for the process: initialising is costly and terminating it would pull the rug from
// under every other context.
struct Display
{
    std::mutex mutex;
    // Set before the attempt, so a failure is remembered as well and later calls return the same
    // error without trying again.
    bool tried = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    bool noConfigContext = false;
    std::string error;
};

Display& display()
{
    static Display* instance = new Display;
    return *instance;
}

// Looks for a whole word in a space-separated list. A plain strstr() would find EGL_KHR_surface
// inside EGL_KHR_surfaceless_context; here the character after the match is 'l', neither a space
// nor the end, so the search goes on. A null list, which EGL returns when a query fails, counts as
// empty.
bool hasExtension(const char* list, const char* name)
{
    if (!list) return false;
    size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length)
    {
        bool startOk = (p == list || p[-1] == ' ');
        bool endOk = (p[length] == ' ' || p[length] == '\0');
        if (startOk && endOk) return true;
    }
    return false;
}

std::string eglErrorText(EGLint error)
{
    std::ostringstream os;
    os << "EGL error 0x" << std::hex << error;
    return os.str();
}

// Runs the checks once for the process, under the lock, and answers later calls from the stored
// result. On success error comes back empty.
EGLDisplay openDisplay(std::string& error)
{
    Display& d = display();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.tried)
    {
        d.tried = true;
        const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless"))
        {
            d.error = "EGL offers no surfaceless platform (EGL_MESA_platform_surfaceless is missing)";
        }
        else
        {
            EGLDisplay dpy =
                eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            EGLint major = 0, minor = 0;
            if (dpy == EGL_NO_DISPLAY)
            {
                d.error = "EGL has no surfaceless display (" + eglErrorText(eglGetError()) + ")";
            }
            else if (!eglInitialize(dpy, &major, &minor))
            {
                d.error = "EGL could not initialise the surfaceless display, no EGL device (" +
                          eglErrorText(eglGetError()) + ")";
            }
            else
            {
                // Display extensions can be queried only once eglInitialize() has succeeded.
                const char* extensions = eglQueryString(dpy, EGL_EXTENSIONS);
                if (!hasExtension(extensions, "EGL_KHR_surfaceless_context"))
                {
                    d.error = "the EGL device cannot make a context current without a surface "
                              "(EGL_KHR_surfaceless_context is missing)";
                }
                else
                {
                    d.noConfigContext = hasExtension(extensions, "EGL_KHR_no_config_context");
                    d.display = dpy;
                }
            }
        }
    }
    error = d.error;
    return d.display;
}

// Snapshot of what this thread has current, taken by the member initialisers. It must be built
// before the first eglBindAPI() or makeCurrent(), or it would record the new state instead of the
// caller's.
struct SavedCurrent
{
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);
    EGLenum api = eglQueryAPI();
    GraphicsContext* ours = currentContext;

    // With a previous context, that one is made current again; without one the thread is left with
    // none, so the new context does not stay bound.
    void restore() const
    {
        eglBindAPI(api);
        if (context != EGL_NO_CONTEXT)
            eglMakeCurrent(display, draw, read, context);
        else if (display != EGL_NO_DISPLAY)
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        else if (eglGetCurrentContext() != EGL_NO_CONTEXT)
            eglMakeCurrent(eglGetCurrentDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        currentContext = ours;
    }
};

// The text carries no final full stop because the warning adds one. The caller gets the reason
// through error even when warnings are switched off.
void report(const std::string& text, std::string* error)
{
    if (error) *error = text;
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::GraphicsContext::createHeadless(): " << text << "." << std::endl;
}

// The context that owns the name must be current. Entries missing from the function table are
// skipped.
void deleteObject(GraphicsContext::GLObjectKind kind, GLuint name)
{
    GLFunctions& f = gl();
    switch (kind)
    {
    case GraphicsContext::TEXTURE_OBJECT:
        if (f.DeleteTextures) f.DeleteTextures(1, &name);
        break;
    case GraphicsContext::PROGRAM_OBJECT:
        if (f.DeleteProgram) f.DeleteProgram(name);
        break;
    case GraphicsContext::SHADER_OBJECT:
        if (f.DeleteShader) f.DeleteShader(name);
        break;
    case GraphicsContext::RENDERBUFFER_OBJECT:
        if (f.DeleteRenderbuffers) f.DeleteRenderbuffers(1, &name);
        break;
    case GraphicsContext::FRAMEBUFFER_OBJECT:
        if (f.DeleteFramebuffers) f.DeleteFramebuffers(1, &name);
        break;
    case GraphicsContext::BUFFER_OBJECT:
        if (f.DeleteBuffers) f.DeleteBuffers(1, &name);
        break;
    case GraphicsContext::DISPLAY_LIST:
        if (f.DeleteLists) f.DeleteLists(name, 1);
        break;
    }
}

} // namespace
GraphicsContext::GraphicsContext() = default;

GraphicsContext::~GraphicsContext()
{
    close();
}

Object* GraphicsContext::clone(const CopyOp&) const
{
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::GraphicsContext::clone(): a GL context cannot be copied; "
                        "create another with createHeadless()."
                     << std::endl;
    return nullptr;
}

// Returns null on failure with the reason in error, which is cleared first and so stays empty on
// success. Once the caller's current context has been saved, each way out restores it.
ref_ptr<GraphicsContext> GraphicsContext::createHeadless(int width, int height, std::string* error,
                                                         bool colorTexture)
{
    if (error) error->clear();
    if (width < 1 || height < 1)
    {
        std::ostringstream os;
        os << "size " << width << "x" << height << " has a side below 1";
        report(os.str(), error);
        return nullptr;
    }
    std::string why;
    EGLDisplay dpy = openDisplay(why);
    if (dpy == EGL_NO_DISPLAY)
    {
        report(why, error);
        return nullptr;
    }

    SavedCurrent saved;
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        report("EGL offers no desktop OpenGL (" + eglErrorText(eglGetError()) + ")", error);
        saved.restore();
        return nullptr;
    }

    EGLConfig config = EGL_NO_CONFIG_KHR;
    // Read without the lock: the flag is written only during the first openDisplay(), and the call
    // above has already passed through that lock.
    if (!display().noConfigContext)
    {
        const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                        EGL_PBUFFER_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(dpy, configAttribs, &config, 1, &count) || count < 1)
        {
            report("the EGL device has no configuration for desktop OpenGL", error);
            saved.restore();
            return nullptr;
        }
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, contextAttribs);
    if (ctx == EGL_NO_CONTEXT)
    {
        report("EGL could not create a compatibility-profile OpenGL context (" + eglErrorText(eglGetError()) +
                   ")",
               error);
        saved.restore();
        return nullptr;
    }

    // From here on gc owns the EGL context, so a failing return runs close() through the
    // destructor. The ID is acquired before the first such return because close() releases it.
    ref_ptr<GraphicsContext> gc = new GraphicsContext();
    gc->_display = dpy;
    gc->_context = ctx;
    gc->_useColorTexture = colorTexture;
    gc->_contextID = registry().acquire();
    gc->_state = new State();
    gc->_state->setContextID(gc->_contextID);
    gc->_state->setGraphicsContext(gc.get());

    if (!gc->makeCurrent())
    {
        report("the new context could not be made current (" + eglErrorText(eglGetError()) + ")", error);
        saved.restore();
        return nullptr; // the destructor releases the EGL context and the ID
    }
    std::string fboError;
    // Building the framebuffer needs the context current. If it fails, saved.restore() runs before
    // gc is destroyed, so close() no longer finds the context current on this thread.
    if (!gc->createFramebuffer(width, height, fboError))
    {
        report(fboError, error);
        saved.restore();
        return nullptr;
    }
    saved.restore();
    return gc;
}

// Binds the context to the calling thread, selects its framebuffer and carries out the deletions
// queued for it. Returns false after close() or when EGL refuses, leaving currentContext as it
// was.
bool GraphicsContext::makeCurrent()
{
    if (!_context) return false;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, _context))
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::GraphicsContext::makeCurrent(): " << eglErrorText(eglGetError())
                         << "." << std::endl;
        return false;
    }
    // Must be set before flushDeletedGLObjects() below, which does nothing unless isCurrent()
    // holds.
    currentContext = this;
    static std::once_flag loaded;
    std::call_once(loaded, [] { loadGLFunctions(); });
    // The table in use may have been swapped out and back; fill it if it is still empty.
    if (!gl().Clear) loadGLFunctions();
    // Still 0 during the first call from createHeadless(), as the framebuffer is made after it.
    if (_fbo) driverGLFunctions().BindFramebuffer(GL_FRAMEBUFFER, _fbo);
    if (!_capabilitiesChecked)
    {
        // Point sprites are core from OpenGL 2.0 on; older drivers lack them and drawables that
        // ask State::getModeValidity(GL_POINT_SPRITE) then fall back to plain points.
        _capabilitiesChecked = true;
        const GLubyte* version = driverGLFunctions().GetString(GL_VERSION);
        // atoi() stops at the first character that does not fit: "4.6.0" gives 4 and "1.5" gives
        // 1. A null version counts as 0 and so turns point sprites off.
        const int major = version ? std::atoi(reinterpret_cast<const char*>(version)) : 0;
        if (_state) _state->setModeValidity(GL_POINT_SPRITE, major >= 2);
    }
    flushDeletedGLObjects();
    return true;
}

// True can also mean there was nothing to do, because the context was not current on this thread.
bool GraphicsContext::releaseContext()
{
    if (!_context) return false;
    if (!isCurrent()) return true;
    eglBindAPI(EGL_OPENGL_API);
    bool ok = eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
    currentContext = nullptr;
    return ok;
}

// Answers for the calling thread only. The thread's own record and EGL must both name this
// context.
bool GraphicsContext::isCurrent() const
{
    return _context && currentContext == this && eglGetCurrentContext() == _context;
}

GraphicsContext* GraphicsContext::getCurrentContext()
{
    GraphicsContext* gc = currentContext;
    // Someone may have switched contexts behind our back through EGL directly.
    if (gc && eglGetCurrentContext() != gc->_context) return nullptr;
    return gc;
}

// In a context made current without a surface, framebuffer 0 has no storage, so the default target
// there is _fbo. With no context of this class current, 0 is bound, the window's own framebuffer.
void GraphicsContext::bindDefaultFramebuffer()
{
    GraphicsContext* gc = getCurrentContext();
    if (gl().BindFramebuffer) gl().BindFramebuffer(GL_FRAMEBUFFER, gc ? gc->_fbo : 0);
}

// Needs the context current. The new names overwrite the members, so an old framebuffer has to be
// deleted first, as resize() does, or its names would be lost.
bool GraphicsContext::createFramebuffer(int width, int height, std::string& error)
{
    const GLFunctions& f = driverGLFunctions();
    if (!f.GenFramebuffers || !f.GenRenderbuffers || !f.RenderbufferStorage)
    {
        error = "the driver has no framebuffer objects";
        return false;
    }
    // Depth and stencil use a renderbuffer even when colour goes to a texture, so this limit holds
    // for both cases. With a limit of 16384, a width of 16384 passes and 16385 is refused.
    GLint maxSize = 0;
    f.GetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (width > maxSize || height > maxSize)
    {
        std::ostringstream os;
        os << "size " << width << "x" << height << " exceeds the driver's limit of " << maxSize;
        error = os.str();
        return false;
    }
    // Empties the error flags left by earlier calls, so that the check further down sees only
    // errors raised here.
    while (f.GetError() != GL_NO_ERROR)
    {
    }

    f.GenFramebuffers(1, &_fbo);
    f.BindFramebuffer(GL_FRAMEBUFFER, _fbo);
    if (_useColorTexture)
    {
        GLint previous = 0;
        f.GetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        f.GenTextures(1, &_colorTexture);
        f.BindTexture(GL_TEXTURE_2D, _colorTexture);
        // Only level 0 is allocated. The default minifying filter expects mipmaps, and the texture
        // would count as incomplete when sampled.
        f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f.BindTexture(GL_TEXTURE_2D, GLuint(previous));
        f.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _colorTexture, 0);
    }
    else
    {
        f.GenRenderbuffers(1, &_colorBuffer);
        f.BindRenderbuffer(GL_RENDERBUFFER, _colorBuffer);
        f.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, _colorBuffer);
    }
    f.GenRenderbuffers(1, &_depthStencilBuffer);
    f.BindRenderbuffer(GL_RENDERBUFFER, _depthStencilBuffer);
    f.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    f.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              _depthStencilBuffer);
    f.BindRenderbuffer(GL_RENDERBUFFER, 0);

    GLenum status = f.CheckFramebufferStatus(GL_FRAMEBUFFER);
    GLenum glError = f.GetError();
    // Completeness alone is not enough: a storage call that ran out of memory shows up as a GL
    // error.
    if (status != GL_FRAMEBUFFER_COMPLETE || glError != GL_NO_ERROR)
    {
        std::ostringstream os;
        os << "the framebuffer of " << width << "x" << height << " is incomplete (status 0x" << std::hex
           << status << ", GL error 0x" << glError << ")";
        error = os.str();
        // Drops the half-built objects and zeroes their names, so makeCurrent() will not bind
        // them.
        deleteFramebuffer();
        return false;
    }
    f.DrawBuffer(GL_COLOR_ATTACHMENT0);
    f.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // Without a surface GL starts with an empty viewport.
    f.Viewport(0, 0, width, height);
    f.ClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    f.ClearDepth(1.0);
    f.ClearStencil(0);
    f.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // Stored only on success, so after a failure they still hold the last size that worked.
    _width = width;
    _height = height;
    return true;
}

void GraphicsContext::deleteFramebuffer()
{
    const GLFunctions& f = driverGLFunctions();
    f.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (_fbo) f.DeleteFramebuffers(1, &_fbo);
    if (_colorBuffer) f.DeleteRenderbuffers(1, &_colorBuffer);
    if (_colorTexture) f.DeleteTextures(1, &_colorTexture);
    if (_depthStencilBuffer) f.DeleteRenderbuffers(1, &_depthStencilBuffer);
    _fbo = _colorBuffer = _colorTexture = _depthStencilBuffer = 0;
}

bool GraphicsContext::resize(int width, int height)
{
    if (!isCurrent())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::GraphicsContext::resize(): the context is not current."
                         << std::endl;
        return false;
    }
    if (width < 1 || height < 1)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::GraphicsContext::resize(): size " << width << "x" << height
                         << " has a side below 1; the size stays " << _width << "x" << _height << "."
                         << std::endl;
        return false;
    }
    // An unchanged size keeps the framebuffer and its pixels; any other size replaces the buffers
    // with cleared ones.
    if (width == _width && height == _height) return true;
    int oldWidth = _width, oldHeight = _height;
    deleteFramebuffer();
    std::string error;
    if (createFramebuffer(width, height, error)) return true;
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::GraphicsContext::resize(): " << error << "; the size stays "
                     << oldWidth << "x" << oldHeight << "." << std::endl;
    std::string ignored;
    // Builds the old size again. Its buffers start out cleared, so the earlier pixels are gone
    // although the size stays.
    createFramebuffer(oldWidth, oldHeight, ignored);
    return false;
}

// Fills the image with the framebuffer's colour as RGBA bytes. glReadPixels() delivers the bottom
// row first, so row 0 of the image is the bottom of the picture; Image::flipVertical() turns it
// over.
bool GraphicsContext::readPixels(Image* image)
{
    if (!image) return false;
    if (!isCurrent())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::GraphicsContext::readPixels(): the context is not current."
                         << std::endl;
        return false;
    }
    const GLFunctions& f = driverGLFunctions();
    image->allocateImage(_width, _height, 1, GL_RGBA, GL_UNSIGNED_BYTE, 1);
    if (!image->valid()) return false;
    GLint previousRead = 0, previousAlignment = 4, previousReadBuffer = GL_COLOR_ATTACHMENT0;
    f.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    f.GetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    f.BindFramebuffer(GL_READ_FRAMEBUFFER, _fbo);
    // The read buffer belongs to the framebuffer object, so it is queried after _fbo is bound and
    // put back before the previous framebuffer returns.
    f.GetIntegerv(GL_READ_BUFFER, &previousReadBuffer);
    f.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // Matches the packing of 1 given to allocateImage(). With an alignment of 8 left in place, a
    // width of 3 would be written as 16 bytes per row into rows of 12 and run past the buffer.
    f.PixelStorei(GL_PACK_ALIGNMENT, 1);
    f.ReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, image->data());
    f.PixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    f.ReadBuffer(GLenum(previousReadBuffer));
    f.BindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
    image->dirty();
    return true;
}

ref_ptr<Image> GraphicsContext::readImage()
{
    ref_ptr<Image> image = new Image();
    if (!readPixels(image.get())) return nullptr;
    return image;
}

// Deletes at once if the owning context is current on this thread and queues the name otherwise.
// The generation has to be the one getContextGeneration() gave while that context was alive.
void GraphicsContext::releaseGLObject(unsigned int contextID, unsigned int generation, GLObjectKind kind,
                                      GLuint name)
{
    if (name == 0) return;
    Registry& reg = registry();
    {
        std::lock_guard<std::mutex> lock(reg.mutex);
        // Suppose an object was made under ID 0, generation 1, and the ID now belongs to a context
        // of generation 2. The object died with its context, and its name may belong to something
        // else in the new one, so the request is dropped.
        if (contextID >= reg.used.size() || !reg.used[contextID] || reg.generation[contextID] != generation)
            return;
        GraphicsContext* gc = currentContext;
        if (!(gc && gc->_contextID == contextID && eglGetCurrentContext() == gc->_context))
        {
            reg.pending[contextID].push_back(PendingDeletion{kind, name});
            return;
        }
    }
    // The lock is already released here, so the GL call does not hold up other threads using the
    // registry.
    deleteObject(kind, name);
}

void GraphicsContext::flushDeletedGLObjects()
{
    if (!isCurrent()) return;
    std::vector<PendingDeletion> pending;
    {
        Registry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.mutex);
        // Swapping empties the shared list in one step and lets the deletions run without the
        // lock. Names queued meanwhile wait for the next flush.
        if (_contextID < reg.pending.size()) pending.swap(reg.pending[_contextID]);
    }
    for (const PendingDeletion& p : pending)
        deleteObject(p.kind, p.name);
}

// Gives 0 for an ID that was never handed out; acquire() raises the number before returning, so a
// first context has 1.
unsigned int GraphicsContext::getContextGeneration(unsigned int contextID)
{
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    return contextID < reg.generation.size() ? reg.generation[contextID] : 0;
}

// Returns one past the highest ID in use, or 0 with none: used = {true, false, true, false} gives
// 3. Free IDs in between are counted too, so it is a bound for indexing and not a number of
// contexts.
unsigned int GraphicsContext::getMaxContextID()
{
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    unsigned int n = unsigned(reg.used.size());
    while (n > 0 && !reg.used[n - 1])
        --n;
    return n;
}

void GraphicsContext::close()
{
    // Makes a second call do nothing, which matters because the ID may by then belong to another
    // context.
    if (!_context) return;
    EGLDisplay dpy = _display;
    EGLContext ctx = _context;
    // EGL puts off destroying a context that is still current, so it is unbound first.
    if (isCurrent())
    {
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        currentContext = nullptr;
    }
    // Destroying the context frees its framebuffer and every object made in it; a context still
    // current on another thread is destroyed by EGL once that thread lets go of it.
    eglDestroyContext(dpy, ctx);
    _context = nullptr;
    _fbo = _colorBuffer = _colorTexture = _depthStencilBuffer = 0;
    // The state may be held on by others; it must not point at a dead context.
    if (_state.valid()) _state->setGraphicsContext(nullptr);
    // Comes last: once released, the ID can go to a new context. Names queued up to this point are
    // dropped with it.
    registry().release(_contextID);
}

} // namespace vrn
