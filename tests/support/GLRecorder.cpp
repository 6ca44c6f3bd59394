/*
 * Swaps the library's GL function table for one whose entries log each call and then either
 * forward it to the driver or make up an answer. Both the fakes and the recording entries are
 * stamped out from the one function list, so they cover the same entry points. A recorder installs
 * the table when constructed and puts the earlier one back when destroyed; in between, the entries
 * reach it through a global pointer. Tests then query the log by name or position. Recorders nest,
 * and must be destroyed in the reverse order of their creation.
 */
#include "GLRecorder.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <type_traits>
#include <utility>

namespace vrnTest
{

namespace GLRecorderImpl
{

// The innermost living recorder, or null; the recording entries are plain functions and have no
// other way to find it.
GLRecorder* activeRecorder = nullptr;
// Held while a recorder installs or removes itself, so that the table and activeRecorder change
// together.
std::mutex activeMutex;

// Only const strings are read. An output buffer such as the log of GetShaderInfoLog is a plain
// GLchar*, which matches the pointer template below better, so its unset contents are not touched.
inline std::string format(const GLchar* text)
{
    if (!text) return "ptr";
    return std::string("\"") + text + "\"";
}

// The address is left out, so a log reads the same from run to run.
template <class T> std::string format(T*)
{
    return "ptr";
}

// Widening first makes a GLboolean print as 1 rather than as a character; enums come out as
// decimal numbers.
template <class T> typename std::enable_if<std::is_integral<T>::value, std::string>::type format(T value)
{
    if (std::is_signed<T>::value) return std::to_string(static_cast<long long>(value));
    return std::to_string(static_cast<unsigned long long>(value));
}

inline std::string format(double value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

inline std::string format(float value)
{
    return format(static_cast<double>(value));
}

inline std::vector<std::string> formatArgs()
{
    return {};
}

// The braces evaluate the pack from left to right, so the texts stand in parameter order.
template <class... Args> std::vector<std::string> formatArgs(Args... args)
{
    return {format(args)...};
}

// How many values GL writes for a query; 1 unless listed.
unsigned int valueCount(GLenum pname)
{
    switch (pname)
    {
    case GL_MODELVIEW_MATRIX:
    case GL_PROJECTION_MATRIX:
    case GL_TEXTURE_MATRIX:
    case GL_COLOR_MATRIX:
    case GL_TRANSPOSE_MODELVIEW_MATRIX:
    case GL_TRANSPOSE_PROJECTION_MATRIX:
    case GL_TRANSPOSE_TEXTURE_MATRIX:
        return 16;
    case GL_VIEWPORT:
    case GL_SCISSOR_BOX:
    case GL_COLOR_CLEAR_VALUE:
    case GL_COLOR_WRITEMASK:
    case GL_CURRENT_COLOR:
    case GL_CURRENT_SECONDARY_COLOR:
    case GL_CURRENT_TEXTURE_COORDS:
    case GL_CURRENT_RASTER_COLOR:
    case GL_CURRENT_RASTER_POSITION:
    case GL_CURRENT_RASTER_TEXTURE_COORDS:
    case GL_BLEND_COLOR:
    case GL_FOG_COLOR:
    case GL_LIGHT_MODEL_AMBIENT:
    case GL_ACCUM_CLEAR_VALUE:
        return 4;
    case GL_CURRENT_NORMAL:
    case GL_POINT_DISTANCE_ATTENUATION:
        return 3;
    case GL_DEPTH_RANGE:
    case GL_MAX_VIEWPORT_DIMS:
    case GL_ALIASED_POINT_SIZE_RANGE:
    case GL_ALIASED_LINE_WIDTH_RANGE:
    case GL_SMOOTH_POINT_SIZE_RANGE:
    case GL_SMOOTH_LINE_WIDTH_RANGE:
    case GL_POLYGON_MODE:
        return 2;
    // A query that writes several values needs a case above; otherwise the fakes zero only its
    // first element.
    default:
        return 1;
    }
}

template <class R> R defaultValue()
{
    return R();
}

template <> void defaultValue<void>() {}

// A readable empty string instead of null, so callers may scan the result; being static, it
// outlives the call.
template <> const GLubyte* defaultValue<const GLubyte*>()
{
    static const GLubyte empty[1] = {0};
    return empty;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Answers for every entry point when nothing reaches a driver: zero, nothing or "".
struct FakeDefaults
{
#define VRN_GL_FUNCTION(ret, name, params, args)                                                             \
    static ret name params                                                                                   \
    {                                                                                                        \
        return defaultValue<ret>();                                                                          \
    }
#include <vrn/GLFunctionList.h>
};
#pragma GCC diagnostic pop

// Leaves ids untouched when there is no recorder. All kinds of object draw on the same counter, so
// a buffer and a texture from one recorder get different ids.
void genIds(GLsizei n, GLuint* ids)
{
    GLRecorder* r = activeRecorder;
    for (GLsizei i = 0; ids && r && i < n; ++i)
        ids[i] = r->nextId();
}

// The answers that let code run its normal path without a driver; they hide FakeDefaults' names.
struct Fake : FakeDefaults
{
    static void GenBuffers(GLsizei n, GLuint* ids) { genIds(n, ids); }
    static void GenFramebuffers(GLsizei n, GLuint* ids) { genIds(n, ids); }
    static void GenRenderbuffers(GLsizei n, GLuint* ids) { genIds(n, ids); }
    static void GenTextures(GLsizei n, GLuint* ids) { genIds(n, ids); }
    // Uses up range ids and returns the first: with 5 next and a range of 3, it takes 5, 6 and 7
    // and returns 5. Zero is GL's failure value.
    static GLuint GenLists(GLsizei range)
    {
        GLRecorder* r = activeRecorder;
        if (!r || range < 1) return 0;
        GLuint first = r->nextId();
        for (GLsizei i = 1; i < range; ++i)
            r->nextId();
        return first;
    }
    static GLuint CreateShader(GLenum) { return activeRecorder ? activeRecorder->nextId() : 0; }
    static GLuint CreateProgram() { return activeRecorder ? activeRecorder->nextId() : 0; }
    static GLenum CheckFramebufferStatus(GLenum) { return GL_FRAMEBUFFER_COMPLETE; }
    // Compiling, linking and validating always succeed; any other query, the info log length
    // included, gives 0.
    static void statusQuery(GLenum pname, GLint* params)
    {
        if (!params) return;
        *params = (pname == GL_COMPILE_STATUS || pname == GL_LINK_STATUS || pname == GL_VALIDATE_STATUS)
                      ? GL_TRUE
                      : 0;
    }
    static void GetShaderiv(GLuint, GLenum pname, GLint* params) { statusQuery(pname, params); }
    static void GetProgramiv(GLuint, GLenum pname, GLint* params) { statusQuery(pname, params); }
    static void GetShaderInfoLog(GLuint, GLsizei maxLength, GLsizei* length, GLchar* log)
    {
        if (length) *length = 0;
        if (log && maxLength > 0) log[0] = '\0';
    }
    static void GetProgramInfoLog(GLuint, GLsizei maxLength, GLsizei* length, GLchar* log)
    {
        GetShaderInfoLog(0, maxLength, length, log);
    }
    // Values set by the test win; without them the whole result is zeroed, all 16 elements for a
    // matrix.
    static void GetIntegerv(GLenum pname, GLint* data)
    {
        if (!data) return;
        if (activeRecorder && activeRecorder->integerResult(pname, data)) return;
        for (unsigned int i = 0; i < valueCount(pname); ++i)
            data[i] = 0;
    }
    static void GetFloatv(GLenum pname, GLfloat* data)
    {
        if (!data) return;
        if (activeRecorder && activeRecorder->floatResult(pname, data)) return;
        for (unsigned int i = 0; i < valueCount(pname); ++i)
            data[i] = 0.0f;
    }
    // Every name is found while a recorder is active. The "u:" and "a:" prefixes keep uniforms and
    // attributes apart, so each kind is numbered from 0.
    static GLint GetUniformLocation(GLuint program, const GLchar* name)
    {
        return (activeRecorder && name) ? activeRecorder->locationOf(program, std::string("u:") + name) : -1;
    }
    static GLint GetAttribLocation(GLuint program, const GLchar* name)
    {
        return (activeRecorder && name) ? activeRecorder->locationOf(program, std::string("a:") + name) : -1;
    }
};

// The call is logged before it is forwarded or faked, so the log has it in either case. An entry
// the driver table lacks falls through to Fake, where name lookup picks the special answer if
// there is one and the default otherwise.
#define VRN_GL_FUNCTION(ret, name, params, args)                                                             \
    ret APIENTRY record_##name params                                                                        \
    {                                                                                                        \
        GLRecorder* recorder_ = activeRecorder;                                                              \
        if (recorder_)                                                                                       \
        {                                                                                                    \
            recorder_->record(#name, formatArgs args);                                                       \
            if (recorder_->shouldPassThrough() && recorder_->real().name)                                    \
                return recorder_->real().name args;                                                          \
        }                                                                                                    \
        return Fake::name args;                                                                              \
    }
#include <vrn/GLFunctionList.h>

vrn::GLFunctions recordingTable()
{
    vrn::GLFunctions table;
#define VRN_GL_FUNCTION(ret, name, params, args) table.name = &record_##name;
#include <vrn/GLFunctionList.h>
    return table;
}

} // namespace GLRecorderImpl

using namespace GLRecorderImpl;

std::string GLRecorder::Call::argText() const
{
    std::string text;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (i) text += ", ";
        text += args[i];
    }
    return text;
}

std::string GLRecorder::Call::text() const
{
    return name + "(" + argText() + ")";
}

// A nested recorder takes over the outer one's driver table, because vrn::gl() already holds the
// recording entries by then and forwarding to them would recurse without end. For the outermost, a
// null Clear is taken to mean that no table has been loaded yet.
GLRecorder::GLRecorder(bool passThrough) : _passThrough(passThrough)
{
    std::lock_guard<std::mutex> lock(activeMutex);
    _outer = activeRecorder;
    if (_outer)
        _real = _outer->_real;
    else if (passThrough)
        _real = vrn::gl().Clear ? vrn::gl() : vrn::driverGLFunctions();
    _previous = vrn::setGLFunctions(recordingTable());
    activeRecorder = this;
}

// Restores what the constructor found, which is the outer recorder's state when nested.
GLRecorder::~GLRecorder()
{
    std::lock_guard<std::mutex> lock(activeMutex);
    vrn::setGLFunctions(_previous);
    activeRecorder = _outer;
}

GLRecorder* GLRecorder::active()
{
    return activeRecorder;
}

void GLRecorder::record(const char* name, std::vector<std::string>&& args)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.push_back(Call{name, std::move(args)});
}

// Asked anew on every call, since a context is current per thread: calls made before one is
// current, or on a thread without one, get fake answers.
bool GLRecorder::shouldPassThrough() const
{
    return _passThrough && eglGetCurrentContext() != EGL_NO_CONTEXT;
}

GLuint GLRecorder::nextId()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _nextId++;
}

// A known name keeps its location; a new one gets the number of names of its kind already known
// for that program. In one program "u:color" gets 0, "u:matrix" 1 and "a:pos" 0 again.
GLint GLRecorder::locationOf(GLuint program, const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto key = std::make_pair(program, name);
    auto it = _locations.find(key);
    if (it != _locations.end()) return it->second;
    GLint next = 0;
    for (const auto& entry : _locations)
        if (entry.first.first == program && entry.first.second[0] == name[0]) ++next;
    _locations[key] = next;
    return next;
}

// Copies as many values as the test set, whatever valueCount says, so data must have room for them
// all. False means nothing was set for pname.
bool GLRecorder::integerResult(GLenum pname, GLint* data) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _integers.find(pname);
    if (it == _integers.end()) return false;
    std::copy(it->second.begin(), it->second.end(), data);
    return true;
}

bool GLRecorder::floatResult(GLenum pname, GLfloat* data) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _floats.find(pname);
    if (it == _floats.end()) return false;
    std::copy(it->second.begin(), it->second.end(), data);
    return true;
}

// Replaces earlier values for pname. Only the faked GetIntegerv reads them: a call forwarded to
// the driver ignores them, and GetFloatv has its own set.
void GLRecorder::setIntegerResult(GLenum pname, const std::vector<GLint>& values)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _integers[pname] = values;
}

void GLRecorder::setFloatResult(GLenum pname, const std::vector<GLfloat>& values)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _floats[pname] = values;
}

// Returns a copy, so calls recorded later do not change what the test holds.
std::vector<GLRecorder::Call> GLRecorder::calls() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls;
}

std::vector<std::string> GLRecorder::names() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> result;
    result.reserve(_calls.size());
    for (const Call& c : _calls)
        result.push_back(c.name);
    return result;
}

std::vector<GLRecorder::Call> GLRecorder::callsNamed(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<Call> result;
    for (const Call& c : _calls)
        if (c.name == name) result.push_back(c);
    return result;
}

size_t GLRecorder::count(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    size_t n = 0;
    for (const Call& c : _calls)
        if (c.name == name) ++n;
    return n;
}

// Starts at from itself, so pass the last hit plus one to go on. With Clear, Flush, Clear
// recorded, searching for Clear from 1 gives 2. The result is -1 when there is none.
long GLRecorder::indexOf(const std::string& name, size_t from) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = from; i < _calls.size(); ++i)
        if (_calls[i].name == name) return long(i);
    return -1;
}

// call may be null when only presence matters, and is left unchanged when nothing matches.
bool GLRecorder::find(const std::string& name, Call* call, size_t from) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = from; i < _calls.size(); ++i)
        if (_calls[i].name == name)
        {
            if (call) *call = _calls[i];
            return true;
        }
    return false;
}

std::string GLRecorder::dump() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::string text;
    for (const Call& c : _calls)
        text += c.text() + "\n";
    return text;
}

// Empties the log alone: ids go on counting, and locations and preset results stay.
void GLRecorder::clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _calls.clear();
}

} // namespace vrnTest
