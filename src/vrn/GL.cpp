/*
 * Keeps two tables of GL entry points: one filled from EGL, and the one in use, which gl() hands
 * out. loadGLFunctions() fills the first and copies it into the second while that is still unset,
 * so a table installed earlier through setGLFunctions() stays in force.
 */
#include <vrn/GL.h>
#include <vrn/Notify.h>

#include <EGL/egl.h>

#include <mutex>

namespace vrn
{

namespace
{

GLFunctions& current()
{
    // Built on first use, so code that runs during static initialisation can already reach it.
    static GLFunctions table;
    return table;
}

GLFunctions& driver()
{
    static GLFunctions table;
    return table;
}

bool& driverLoaded()
{
    static bool loaded = false;
    return loaded;
}

std::mutex& loadMutex()
{
    static std::mutex m;
    return m;
}

bool loadDriver()
{
    std::lock_guard<std::mutex> lock(loadMutex());
    if (driverLoaded()) return true;
    GLFunctions& table = driver();
    bool complete = true;
// Expanded for each entry of the list header. A name EGL cannot resolve leaves a null pointer, and
// the lookup carries on with the rest.
#define VRN_GL_FUNCTION(ret, name, params, args)                                                             \
    table.name = reinterpret_cast<ret(APIENTRY*) params>(eglGetProcAddress("gl" #name));                     \
    if (!table.name)                                                                                         \
    {                                                                                                        \
        complete = false;                                                                                    \
        if (isNotifyEnabled(WARN))                                                                           \
            notify(WARN) << "Warning: vrn::loadGLFunctions(): the driver has no gl" #name "." << std::endl;  \
    }
#include <vrn/GLFunctionList.h>
    driverLoaded() = true;
    return complete;
}

} // namespace

GLFunctions& gl()
{
    return current();
}

GLFunctions setGLFunctions(const GLFunctions& functions)
{
    // Handed back by value, so the caller can reinstall the earlier table afterwards.
    GLFunctions previous = current();
    current() = functions;
    return previous;
}

bool loadGLFunctions()
{
    bool complete = loadDriver();
    // Only fill the table in use when nobody has swapped in a table of their own.
    if (current().Clear == nullptr) current() = driver();
    return complete;
}

const GLFunctions& driverGLFunctions()
{
    loadDriver();
    return driver();
}

} // namespace vrn
