#pragma once

#include <vrn/Export.h>
// The one gate to OpenGL. All library code calls GL through vrn::gl(), a table of entry points
// that is filled from the driver when a context first becomes current. Tests can swap the table
// (setGLFunctions) to record calls instead of making them.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 0
#endif
#include <GL/gl.h>
#include <GL/glext.h>

namespace vrn
{

struct VRN_EXPORT GLFunctions
{
#define VRN_GL_FUNCTION(ret, name, params, args) ret(APIENTRY* name) params = nullptr;
#include <vrn/GLFunctionList.h>
};

/// The table in use. Entries are null until loadGLFunctions() has run (a context does it).
VRN_EXPORT GLFunctions& gl();

/// Replaces the table in use (for example with a call recorder) and returns the previous one.
VRN_EXPORT GLFunctions setGLFunctions(const GLFunctions& functions);

/// Resolves every entry from the driver (through eglGetProcAddress). Returns false, with a
/// message, when an entry point is missing. Safe to call again.
VRN_EXPORT bool loadGLFunctions();

/// The driver's table, loaded on first use: what setGLFunctions() should be handed to restore.
VRN_EXPORT const GLFunctions& driverGLFunctions();

} // namespace vrn
