#pragma once

#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/ref_ptr.h>

#include <gtest/gtest.h>

#include <string>

namespace vrnTest
{

/// True when a missing GL context must fail a test rather than skip it: under CI=true, where a
/// broken headless set-up would otherwise pass as a run of skipped tests.
bool glRequired();

/// Skips the current test for want of a GL context, or fails it when glRequired(). Use in a test
/// body or SetUp: VRN_GL_UNAVAILABLE("no headless GL context: " << reason);
#define VRN_GL_UNAVAILABLE(message)                                                                          \
    do                                                                                                       \
    {                                                                                                        \
        if (::vrnTest::glRequired())                                                                         \
            FAIL() << message << " (CI=true needs a GL device)";                                             \
        else                                                                                                 \
            GTEST_SKIP() << message;                                                                         \
    } while (0)

/// GoogleTest fixture for tests that draw: each test gets a fresh headless context (64×64 unless
/// a derived fixture passes another size to the constructor), current on the test's thread, with
/// the viewport covering it and the colour, depth and stencil buffers cleared to zero. Tests are
/// skipped with the reason when the machine has no EGL device or no surfaceless platform, and
/// fail instead under CI=true.
///
///   class MyDrawGLTest : public vrnTest::HeadlessTest {};
///   TEST_F(MyDrawGLTest, Triangle) { ...; vrn::ref_ptr<vrn::Image> img = readImage(); }
///
///   class BigGLTest : public vrnTest::HeadlessTest { public: BigGLTest() : HeadlessTest(256, 128) {} };
class HeadlessTest : public ::testing::Test
{
protected:
    HeadlessTest() = default;
    HeadlessTest(int width, int height) : _width(width), _height(height) {}

    void SetUp() override;
    void TearDown() override;

    vrn::GraphicsContext* context() { return _context.get(); }
    vrn::State* state() { return _context ? _context->getState() : nullptr; }
    int width() const { return _width; }
    int height() const { return _height; }
    /// The framebuffer as RGBA8, bottom row first.
    vrn::ref_ptr<vrn::Image> readImage() { return _context ? _context->readImage() : nullptr; }

    /// Sets projection and model-view so that x and y in [0, width] × [0, height] map to pixels
    /// (pixel centres at i + 0.5), z in [-1, 1].
    void usePixelProjection();

private:
    int _width = 64;
    int _height = 64;
    vrn::ref_ptr<vrn::GraphicsContext> _context;
};

} // namespace vrnTest
