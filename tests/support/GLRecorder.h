#pragma once

#include <vrn/GL.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vrnTest
{

/// Swaps the vrn::gl() table for wrappers that record every call, for tests of exact GL call
/// sequences. The previous table comes back when the recorder is destroyed.
///
///   vrnTest::GLRecorder rec;           // nothing reaches a driver
///   drawable->draw(renderInfo);
///   EXPECT_EQ(rec.count("DrawArrays"), 2u);
///   EXPECT_EQ(rec.calls()[rec.indexOf("PointSize")].argText(), "6");
///
/// A call is recorded as its name without the "gl" prefix and its arguments as text: integers and
/// enums as decimal numbers (GL_BLEND is "3042"), GLboolean as 0/1, floating point as by
/// std::ostream (0.5 is "0.5"), `const GLchar*` names as the quoted string ("\"color\""), and
/// every other pointer as "ptr".
///
/// Without pass-through (or with it but no GL context current on the thread) calls go nowhere and
/// answers are made up so that code runs its normal path: Gen* and GenLists hand out increasing
/// ids starting at 1, CreateShader/CreateProgram too; CheckFramebufferStatus answers
/// GL_FRAMEBUFFER_COMPLETE; GetShaderiv/GetProgramiv report success for *_STATUS and 0 for the
/// rest (so logs are empty); Get{Integer,Float}v fill as many zeros as GL defines for the query
/// (or the values given to setIntegerResult/setFloatResult); GetUniformLocation and
/// GetAttribLocation give each distinct name of a program its own location from 0; GetString gives
/// ""; IsEnabled false; GetError GL_NO_ERROR.
///
/// With pass-through and a context current, each call is recorded and then made on the table that
/// was in use before (the driver's), and the driver's answers are returned.
///
/// Recorders nest: only the innermost records. Recording is guarded by a mutex, but the table is
/// process-wide, so record from one test at a time.
class GLRecorder
{
public:
    struct Call
    {
        std::string name;
        std::vector<std::string> args;

        /// The arguments joined with ", ".
        std::string argText() const;
        /// "Name(args)".
        std::string text() const;
    };

    explicit GLRecorder(bool passThrough = false);
    ~GLRecorder();
    GLRecorder(const GLRecorder&) = delete;
    GLRecorder& operator=(const GLRecorder&) = delete;

    std::vector<Call> calls() const;
    std::vector<std::string> names() const;
    /// The recorded calls of one name, in order.
    std::vector<Call> callsNamed(const std::string& name) const;
    size_t count(const std::string& name) const;
    /// Index of the first call of that name at or after `from`, or -1.
    long indexOf(const std::string& name, size_t from = 0) const;
    /// True when a call of that name is recorded; copies it into *call when given.
    bool find(const std::string& name, Call* call = nullptr, size_t from = 0) const;
    /// Every call as text, one per line: handy in failure messages.
    std::string dump() const;
    void clear();

    /// Answers for Get{Integer,Float}v without pass-through.
    void setIntegerResult(GLenum pname, const std::vector<GLint>& values);
    void setFloatResult(GLenum pname, const std::vector<GLfloat>& values);

    bool getPassThrough() const { return _passThrough; }

    // Used by the generated wrappers.
    static GLRecorder* active();
    void record(const char* name, std::vector<std::string>&& args);
    bool shouldPassThrough() const;
    const vrn::GLFunctions& real() const { return _real; }
    GLuint nextId();
    GLint locationOf(GLuint program, const std::string& name);
    bool integerResult(GLenum pname, GLint* data) const;
    bool floatResult(GLenum pname, GLfloat* data) const;

private:
    bool _passThrough;
    vrn::GLFunctions _previous;
    vrn::GLFunctions _real;
    GLRecorder* _outer;
    mutable std::mutex _mutex;
    std::vector<Call> _calls;
    GLuint _nextId = 1;
    std::map<std::pair<GLuint, std::string>, GLint> _locations;
    std::map<GLenum, std::vector<GLint>> _integers;
    std::map<GLenum, std::vector<GLfloat>> _floats;
};

} // namespace vrnTest
