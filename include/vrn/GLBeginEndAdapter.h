#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>

namespace vrn
{

class State;

/// Immediate-mode drawing for drawables that emit vertices one by one (sprites, sphere segments):
/// Begin(mode), then per vertex its attributes followed by Vertex3f, then End(). Every call goes
/// straight to GL's immediate mode through vrn::gl(), so recorded call sequences read as written.
/// Get it from State::getGLBeginEndAdapter(); the state must have been applied first, since the
/// adapter touches no state of its own. MultiTexCoord4f takes the unit as GL names it (GL_TEXTURE0 + n).
class VRN_EXPORT GLBeginEndAdapter
{
public:
    explicit GLBeginEndAdapter(State* state = nullptr) : _state(state) {}

    void setState(State* state) { _state = state; }
    State* getState() { return _state; }

    void Begin(GLenum mode) { gl().Begin(mode); }
    void End() { gl().End(); }

    void Vertex3f(GLfloat x, GLfloat y, GLfloat z) { gl().Vertex3f(x, y, z); }
    void Vertex3fv(const GLfloat* v) { gl().Vertex3fv(v); }
    void Vertex3f(const vrn::Vec3f& v) { gl().Vertex3fv(v.ptr()); }

    void Normal3f(GLfloat x, GLfloat y, GLfloat z) { gl().Normal3f(x, y, z); }
    void Normal3fv(const GLfloat* n) { gl().Normal3fv(n); }
    void Normal3f(const vrn::Vec3f& n) { gl().Normal3fv(n.ptr()); }

    void Color4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) { gl().Color4f(r, g, b, a); }
    void Color4fv(const GLfloat* c) { gl().Color4fv(c); }
    void Color4f(const vrn::Vec4f& c) { gl().Color4fv(c.ptr()); }

    void TexCoord2f(GLfloat s, GLfloat t) { gl().TexCoord2f(s, t); }
    void TexCoord2fv(const GLfloat* tc) { gl().TexCoord2f(tc[0], tc[1]); }
    void MultiTexCoord2f(GLenum unit, GLfloat s, GLfloat t) { gl().MultiTexCoord2f(unit, s, t); }
    void MultiTexCoord4f(GLenum unit, GLfloat s, GLfloat t, GLfloat r, GLfloat q)
    {
        gl().MultiTexCoord4f(unit, s, t, r, q);
    }
    void MultiTexCoord4f(GLenum unit, const vrn::Vec4f& tc)
    {
        gl().MultiTexCoord4f(unit, tc[0], tc[1], tc[2], tc[3]);
    }

private:
    State* _state;
};

} // namespace vrn
