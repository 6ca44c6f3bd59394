/*
 * Draws with a real GL context into a 64 by 64 window and compares the pixels read back, so
 * textures, framebuffers and programs are judged by what they show. The fixture supplies a
 * context, its State and helpers that draw quads in pixel coordinates; a test applies a StateSet
 * through a State, draws, then reads the image. Applying must come before drawing, since the quads
 * use whatever texture, program and framebuffer GL has bound. Where logging matters, a
 * NotifyCapture collects the warnings.
 */
#include <vrn/FrameBufferObject.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/Program.h>
#include <vrn/Shader.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>
#include <vrn/Uniform.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

using namespace vrn;

namespace
{

class TextureGLTest : public vrnTest::HeadlessTest
{
protected:
    // A skip in the base SetUp() returns only from that function, so it has to be checked here
    // before the projection is set.
    void SetUp() override
    {
        HeadlessTest::SetUp();
        if (IsSkipped()) return;
        usePixelProjection();
    }

    // White vertices leave the texel colours unchanged, and texture coordinate (0, 0) lies at (x0,
    // y0), so the first image row ends up at the bottom.
    static void texturedQuad(float x0, float y0, float x1, float y1)
    {
        GLFunctions& f = gl();
        f.Begin(GL_QUADS);
        f.Color4f(1, 1, 1, 1);
        f.TexCoord2f(0, 0);
        f.Vertex3f(x0, y0, 0);
        f.TexCoord2f(1, 0);
        f.Vertex3f(x1, y0, 0);
        f.TexCoord2f(1, 1);
        f.Vertex3f(x1, y1, 0);
        f.TexCoord2f(0, 1);
        f.Vertex3f(x0, y1, 0);
        f.End();
    }

    static void quad(float x0, float y0, float x1, float y1, const Vec4f& c)
    {
        GLFunctions& f = gl();
        f.Begin(GL_QUADS);
        f.Color4f(c.r(), c.g(), c.b(), c.a());
        f.Vertex3f(x0, y0, 0);
        f.Vertex3f(x1, y0, 0);
        f.Vertex3f(x1, y1, 0);
        f.Vertex3f(x0, y1, 0);
        f.End();
    }

    // Compares all four channels, alpha included. The tolerance of two 8-bit steps absorbs
    // rounding: 254 passes for 255, 250 does not.
    static bool near(const Vec4f& a, const Vec4f& b, float tolerance = 2.0f / 255.0f)
    {
        for (int i = 0; i < 4; ++i)
            if (std::abs(a[i] - b[i]) > tolerance) return false;
        return true;
    }

    static ref_ptr<Image> checker()
    {
        // Bottom row red, green; top row blue, white.
        const unsigned char pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        ref_ptr<Image> image = new Image();
        image->setImage(2, 2, 1, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return image;
    }

    static ref_ptr<StateSet> textured(Texture* texture)
    {
        ref_ptr<StateSet> ss = new StateSet();
        ss->setTextureAttributeAndModes(0, texture);
        return ss;
    }
};

TEST_F(TextureGLTest, ImageTextureIsSampledAndReuploadedAfterDirty)
{
    ref_ptr<Image> image = checker();
    ref_ptr<Texture2D> texture = new Texture2D(image.get());
    texture->setFilter(Texture::MIN_FILTER, Texture::NEAREST);
    texture->setFilter(Texture::MAG_FILTER, Texture::NEAREST);
    ref_ptr<StateSet> ss = textured(texture.get());

    state()->apply(ss.get());
    EXPECT_NE(texture->getTextureObject(state()->getContextID()), 0u);
    texturedQuad(0, 0, 64, 64);
    ref_ptr<Image> shot = readImage();
    // Two texels across 64 pixels give blocks of 32, so 16 and 48 are block centres, far from any
    // edge.
    EXPECT_TRUE(near(shot->getColor(16, 16), Vec4f(1, 0, 0, 1)));
    EXPECT_TRUE(near(shot->getColor(48, 16), Vec4f(0, 1, 0, 1)));
    EXPECT_TRUE(near(shot->getColor(16, 48), Vec4f(0, 0, 1, 1)));
    EXPECT_TRUE(near(shot->getColor(48, 48), Vec4f(1, 1, 1, 1)));

    // Changed in place: without dirty() the texture keeps the old pixels, with it the new ones.
    image->data(0, 0)[1] = 255;
    // Makes the State apply the texture again instead of skipping it as already in force. This is
    // done in both halves, so that image->dirty() is the only difference between the old and the
    // new pixels. Raising the green byte turns the red texel yellow.
    state()->dirtyAllAttributes();
    state()->apply(ss.get());
    texturedQuad(0, 0, 64, 64);
    EXPECT_TRUE(near(readImage()->getColor(16, 16), Vec4f(1, 0, 0, 1)));
    image->dirty();
    state()->dirtyAllAttributes();
    state()->apply(ss.get());
    texturedQuad(0, 0, 64, 64);
    EXPECT_TRUE(near(readImage()->getColor(16, 16), Vec4f(1, 1, 0, 1)));
}

TEST_F(TextureGLTest, RenderToTextureThenDrawTheTexture)
{
    ref_ptr<Texture2D> target = new Texture2D();
    target->setTextureSize(32, 32);
    target->setFilter(Texture::MIN_FILTER, Texture::NEAREST);
    target->setFilter(Texture::MAG_FILTER, Texture::NEAREST);
    ref_ptr<FrameBufferObject> fbo = new FrameBufferObject();
    fbo->setAttachment(FrameBufferObject::COLOR_BUFFER0, FrameBufferAttachment(target.get()));
    fbo->setAttachment(FrameBufferObject::DEPTH_BUFFER,
                       FrameBufferAttachment(new RenderBuffer(32, 32, GL_DEPTH_COMPONENT24)));

    GLFunctions& f = gl();
    // Stops here on failure, as the drawing below would otherwise not go to the texture.
    ASSERT_TRUE(fbo->apply(*state()));
    EXPECT_TRUE(fbo->isComplete(state()->getContextID()));
    // The projection still spans 64 units, now over 32 pixels. A quad up to x = 32 thus covers 16
    // pixels, and the right half keeps the blue of the clear.
    f.Viewport(0, 0, 32, 32);
    f.ClearColor(0, 0, 1, 1);
    f.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    quad(0, 0, 32, 64, Vec4f(0, 1, 0, 1)); // the left half of the texture, under the 64-pixel projection

    FrameBufferObject::unbind(*state());
    f.Viewport(0, 0, 64, 64);
    EXPECT_EQ(vrnTest::countPixelsBrighter(*readImage(), 0), 0u) << "the pass drew into the window";

    ref_ptr<StateSet> ss = textured(target.get());
    state()->apply(ss.get());
    texturedQuad(0, 0, 64, 64);
    ref_ptr<Image> shot = readImage();
    EXPECT_TRUE(near(vrnTest::meanColor(*shot, 0, 0, 32, 64), Vec4f(0, 1, 0, 1)));
    EXPECT_TRUE(near(vrnTest::meanColor(*shot, 32, 0, 32, 64), Vec4f(0, 0, 1, 1)));
}

TEST_F(TextureGLTest, IncompleteFramebufferIsRefusedAndNotLeftBound)
{
    // Has neither an image nor a size, so there is no storage behind the attachment and the
    // framebuffer cannot be complete.
    ref_ptr<Texture2D> sizeless = new Texture2D();
    ref_ptr<FrameBufferObject> fbo = new FrameBufferObject();
    fbo->setName("sizeless");
    fbo->setAttachment(FrameBufferObject::COLOR_BUFFER0, FrameBufferAttachment(sizeless.get()));
    vrnTest::NotifyCapture capture(WARN);
    EXPECT_FALSE(fbo->apply(*state()));
    EXPECT_FALSE(fbo->isComplete(state()->getContextID()));
    EXPECT_TRUE(capture.contains("\"sizeless\" is incomplete")) << capture.text();
    // Drawing now lands in the window, not in the refused framebuffer.
    quad(0, 0, 64, 64, Vec4f(1, 0, 0, 1));
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(1, 0, 0, 1)));
}

// ftransform() uses the fixed-function matrices, so the quads land where the pixel projection puts
// them, as without a program.
const char* const kVertexSource = "#version 120\nvoid main() { gl_Position = ftransform(); }\n";
const char* const kFragmentSource =
    "#version 120\nuniform vec4 color;\nvoid main() { gl_FragColor = color; }\n";

TEST_F(TextureGLTest, ProgramDrawsWithItsUniform)
{
    ref_ptr<Program> program = new Program();
    program->addShader(new Shader(Shader::VERTEX, kVertexSource));
    program->addShader(new Shader(Shader::FRAGMENT, kFragmentSource));
    ref_ptr<Uniform> color = new Uniform("color", Vec4f(0, 1, 0, 1));
    ref_ptr<StateSet> ss = new StateSet();
    ss->setAttributeAndModes(program.get());
    ss->addUniform(color.get());

    // Opened before the first apply(), where compiling and linking happen, so the check at the end
    // covers both links.
    vrnTest::NotifyCapture capture(WARN);
    state()->apply(ss.get());
    EXPECT_TRUE(program->isLinked(state()->getContextID()));
    quad(0, 0, 64, 64, Vec4f(1, 0, 0, 1)); // the vertex colour is ignored by the program
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(0, 1, 0, 1)));

    color->set(Vec4f(0, 0, 1, 1));
    state()->apply(ss.get());
    quad(0, 0, 64, 64, Vec4f(1, 0, 0, 1));
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(0, 0, 1, 1)));

    // A changed source relinks; the uniform's value reaches the new link too.
    program->getShader(1)->setShaderSource(std::string(kFragmentSource) + "// relinked\n");
    // The program object is the same, so the State would take it as in force; dirtying makes it
    // apply again and notice the new source. Linking resets uniforms to zero, so blue pixels
    // afterwards show that the value was sent once more.
    state()->dirtyAllAttributes();
    state()->apply(ss.get());
    quad(0, 0, 64, 64, Vec4f(1, 0, 0, 1));
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(0, 0, 1, 1)));
    EXPECT_FALSE(capture.contains("Warning")) << capture.text();
}

TEST_F(TextureGLTest, ProgramThatFailsToCompileLogsAndIsNotUsed)
{
    ref_ptr<Program> program = new Program();
    program->setName("broken");
    program->addShader(new Shader(Shader::VERTEX, kVertexSource));
    // The missing semicolon after vec4(1.0) is what makes the compile fail.
    program->addShader(
        new Shader(Shader::FRAGMENT, "#version 120\nvoid main() { gl_FragColor = vec4(1.0) }\n"));
    ref_ptr<StateSet> ss = new StateSet();
    ss->setAttributeAndModes(program.get());
    ss->addUniform(new Uniform("color", Vec4f(0, 1, 0, 1)));

    vrnTest::NotifyCapture capture(WARN);
    state()->apply(ss.get());
    EXPECT_FALSE(program->isLinked(state()->getContextID()));
    EXPECT_TRUE(capture.contains("FRAGMENT shader of program \"broken\" failed to compile"))
        << capture.text();
    std::string log;
    EXPECT_TRUE(program->getGlProgramInfoLog(state()->getContextID(), log));
    EXPECT_TRUE(capture.contains(log)) << "the compile log goes with the warning";
    // Starts at -1 so that a 0 can only come from the query.
    GLint current = -1;
    gl().GetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // Fixed function draws instead: the vertex colour shows.
    quad(0, 0, 64, 64, Vec4f(1, 0, 0, 1));
    EXPECT_TRUE(near(readImage()->getColor(32, 32), Vec4f(1, 0, 0, 1)));

    // Nothing changed, so no second attempt and no second warning.
    capture.clear();
    // Sends the program through apply() again; otherwise the State would skip it and a silent log
    // would prove nothing.
    state()->dirtyAllAttributes();
    state()->apply(ss.get());
    EXPECT_FALSE(capture.contains("failed")) << capture.text();
}

TEST_F(TextureGLTest, ProgramThatFailsToLinkLogsAndIsNotUsed)
{
    ref_ptr<Program> program = new Program();
    // Compiles, but a vertex stage without main() cannot link.
    program->addShader(new Shader(Shader::VERTEX, "#version 120\nvoid helper() {}\n"));
    program->addShader(new Shader(Shader::FRAGMENT, kFragmentSource));
    ref_ptr<StateSet> ss = new StateSet();
    ss->setAttributeAndModes(program.get());
    vrnTest::NotifyCapture capture(WARN);
    state()->apply(ss.get());
    EXPECT_FALSE(program->isLinked(state()->getContextID()));
    EXPECT_TRUE(capture.contains("failed to link")) << capture.text();
    GLint current = -1;
    gl().GetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

TEST_F(TextureGLTest, ObjectsOfADestroyedContextAreMadeAgainNotReused)
{
    ref_ptr<Texture2D> texture = new Texture2D(checker().get());
    texture->setFilter(Texture::MIN_FILTER, Texture::NEAREST);
    texture->setFilter(Texture::MAG_FILTER, Texture::NEAREST);
    ref_ptr<StateSet> ss = textured(texture.get());
    {
        // Held only in this block, so the context is gone and its ID free before the next one is
        // made.
        ref_ptr<GraphicsContext> other = GraphicsContext::createHeadless(8, 8);
        ASSERT_TRUE(other.valid());
        ASSERT_TRUE(other->makeCurrent());
        other->getState()->apply(ss.get());
        EXPECT_NE(texture->getTextureObject(other->getContextID()), 0u);
        other->releaseContext();
    }
    // The next context gets the freed ID; the texture must not bind the dead context's name.
    ref_ptr<GraphicsContext> next = GraphicsContext::createHeadless(64, 64);
    ASSERT_TRUE(next.valid());
    ASSERT_TRUE(next->makeCurrent());
    // Asked before the first apply() on this context: a name other than 0 would be one left from
    // the destroyed context.
    EXPECT_EQ(texture->getTextureObject(next->getContextID()), 0u);
    next->getState()->apply(ss.get());
    // SetUp() set the projection on the fixture's context only, and next has matrices of its own.
    usePixelProjection();
    texturedQuad(0, 0, 64, 64);
    EXPECT_TRUE(near(next->readImage()->getColor(16, 16), Vec4f(1, 0, 0, 1)));
    next->releaseContext();
    // Hands the thread back to the fixture's context, which is not current after the work above.
    context()->makeCurrent();
}

} // namespace
