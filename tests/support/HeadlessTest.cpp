#include "HeadlessTest.h"

#include <vrn/GL.h>

#include <cstdlib>
#include <cstring>

namespace vrnTest
{

bool glRequired()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

void HeadlessTest::SetUp()
{
    std::string reason;
    _context = vrn::GraphicsContext::createHeadless(_width, _height, &reason);
    if (!_context) VRN_GL_UNAVAILABLE("no headless OpenGL context: " << reason);
    if (!_context->makeCurrent()) VRN_GL_UNAVAILABLE("the headless OpenGL context could not be made current");
}

void HeadlessTest::TearDown()
{
    if (_context) _context->releaseContext();
    _context = nullptr;
}

void HeadlessTest::usePixelProjection()
{
    vrn::GLFunctions& f = vrn::gl();
    f.MatrixMode(GL_PROJECTION);
    f.LoadIdentity();
    // glOrtho is not in the table; the matrix is column-major for GL, row-vector for us: the same numbers.
    const GLdouble ortho[16] = {2.0 / _width, 0, 0, 0, 0, 2.0 / _height, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    f.LoadMatrixd(ortho);
    f.MatrixMode(GL_MODELVIEW);
    f.LoadIdentity();
}

} // namespace vrnTest
