/*
 * Checks when Texture2D and Program send GL calls and when they keep what they have. Textures and
 * programs are applied straight to a State, without a StateSet, so the State filters no repeats
 * and a skipped call is the object's own decision. That decision rests on changes such as a
 * dirtied image, a new size or a new shader source, and on whether the context already has its
 * object. Nothing is drawn; calls are checked by name, count, arguments and order.
 */
#include <vrn/Image.h>
#include <vrn/Program.h>
#include <vrn/Shader.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>

#include "GLRecorder.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

using namespace vrn;

namespace
{

// The pixels are not filled in; only size and format matter to these tests.
ref_ptr<Image> rgbaImage(int s, int t)
{
    ref_ptr<Image> image = new Image();
    image->allocateImage(s, t, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    return image;
}

// These run without a driver: the recorder answers for GL.
TEST(TextureTest, UploadsOncePerChangeAndInPlaceWhenTheSizeStays)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State();
    ref_ptr<Image> image = rgbaImage(4, 4);
    ref_ptr<Texture2D> texture = new Texture2D(image.get());
    texture->setFilter(Texture::MIN_FILTER, Texture::LINEAR);

    texture->apply(*state);
    texture->apply(*state);
    EXPECT_EQ(rec.count("GenTextures"), 1u);
    EXPECT_EQ(rec.count("TexImage2D"), 1u);
    EXPECT_EQ(rec.count("TexParameteri"), 4u) << rec.dump();
    EXPECT_EQ(rec.count("GenerateMipmap"), 0u);
    EXPECT_NE(texture->getTextureObject(state->getContextID()), 0u);

    rec.clear();
    // Same size, so the storage is kept and refilled through TexSubImage2D. The 8 by 2 image
    // further down no longer fits it and brings a new TexImage2D.
    image->dirty();
    texture->apply(*state);
    EXPECT_EQ(rec.count("TexSubImage2D"), 1u);
    EXPECT_EQ(rec.count("TexImage2D"), 0u);

    rec.clear();
    texture->setImage(rgbaImage(8, 2).get());
    texture->setFilter(Texture::MIN_FILTER, Texture::LINEAR_MIPMAP_LINEAR);
    texture->apply(*state);
    vrnTest::GLRecorder::Call upload;
    ASSERT_TRUE(rec.find("TexImage2D", &upload));
    EXPECT_EQ(upload.argText(), "3553, 0, 6408, 8, 2, 0, 6408, 5121, ptr");
    EXPECT_EQ(rec.count("GenerateMipmap"), 1u);
    EXPECT_LT(rec.indexOf("TexParameteri"), rec.indexOf("TexImage2D"));
}

TEST(TextureTest, SourceFormatThatWouldReadPastThePixelsIsRefused)
{
    vrnTest::GLRecorder rec;
    vrnTest::NotifyCapture capture(WARN);
    ref_ptr<State> state = new State();
    ref_ptr<Image> image = new Image();
    image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    ref_ptr<Texture2D> texture = new Texture2D(image.get());
    // The image holds 4 * 4 * 3 = 48 bytes, while floats would need 192. The upload still happens,
    // with the image's own type in place of the requested one.
    texture->setSourceType(GL_FLOAT); // four times the bytes the image has
    texture->apply(*state);
    vrnTest::GLRecorder::Call upload;
    ASSERT_TRUE(rec.find("TexImage2D", &upload));
    EXPECT_EQ(upload.args[7], "5121") << "uploaded as GL_UNSIGNED_BYTE, as the image is";
    EXPECT_TRUE(capture.contains("need more bytes than the image holds")) << capture.text();
}

TEST(TextureTest, EmptyRenderTargetAllocatesWithoutPixelsAndFollowsItsSize)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State();
    ref_ptr<Texture2D> texture = new Texture2D();
    texture->apply(*state);
    EXPECT_EQ(rec.count("TexImage2D"), 0u) << "no size, nothing to allocate";
    // With no image, the size alone drives allocation: 16 by 8 gives the first TexImage2D, and 32
    // by 8 a second one instead of an update in place.
    texture->setTextureSize(16, 8);
    texture->apply(*state);
    texture->setTextureSize(32, 8);
    texture->apply(*state);
    std::vector<vrnTest::GLRecorder::Call> uploads = rec.callsNamed("TexImage2D");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].argText(), "3553, 0, 32856, 16, 8, 0, 6408, 5121, ptr");
    EXPECT_EQ(uploads[1].args[3], "32");
    EXPECT_EQ(texture->getTextureWidth(), 32);
}

TEST(TextureTest, ReleasedObjectsAreForgottenAndMadeAnew)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State();
    ref_ptr<Texture2D> texture = new Texture2D(rgbaImage(2, 2).get());
    texture->apply(*state);
    // Forgets the name for this context, so the next apply() generates a new one and uploads the
    // unchanged image again.
    texture->releaseGLObjects(state.get());
    EXPECT_EQ(texture->getTextureObject(state->getContextID()), 0u);
    texture->apply(*state);
    EXPECT_EQ(rec.count("GenTextures"), 2u);
    EXPECT_EQ(rec.count("TexImage2D"), 2u);
}

TEST(ProgramTest, ProgramWithoutShadersSelectsFixedFunction)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State();
    ref_ptr<Program> program = new Program();
    program->apply(*state);
    // The exact list shows that nothing was created or linked; program 0 is fixed function.
    EXPECT_EQ(rec.names(), std::vector<std::string>{"UseProgram"});
    EXPECT_EQ(rec.calls()[0].argText(), "0");
    EXPECT_FALSE(program->isLinked(state->getContextID()));
}

TEST(ProgramTest, LinksOnceAndAgainOnlyAfterAChange)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State();
    ref_ptr<Shader> shader = new Shader(Shader::FRAGMENT, "void main() {}");
    ref_ptr<Program> program = new Program();
    program->addShader(shader.get());
    // An attribute location takes effect at the next link, so it must be sent before LinkProgram.
    program->addBindAttribLocation("position", 3);
    EXPECT_FALSE(program->addShader(shader.get())) << "a shader is held once";

    program->apply(*state);
    program->apply(*state);
    EXPECT_EQ(rec.count("CompileShader"), 1u);
    EXPECT_EQ(rec.count("LinkProgram"), 1u);
    EXPECT_LT(rec.indexOf("BindAttribLocation"), rec.indexOf("LinkProgram"));
    vrnTest::GLRecorder::Call bind;
    ASSERT_TRUE(rec.find("BindAttribLocation", &bind));
    EXPECT_EQ(bind.args[2], "\"position\"");
    EXPECT_TRUE(program->isLinked(state->getContextID()));

    // Differs from the first source by one space only, and still leads to a new compile and link.
    shader->setShaderSource("void main() { }");
    program->apply(*state);
    EXPECT_EQ(rec.count("CompileShader"), 2u);
    EXPECT_EQ(rec.count("LinkProgram"), 2u);
}

TEST(ShaderTest, UnreadableFileGivesNull)
{
    vrnTest::NotifyCapture capture(WARN);
    // Failure shows in two ways: a null ref_ptr for the caller and a warning that names the path.
    EXPECT_FALSE(Shader::readShaderFile(Shader::VERTEX, "/nonexistent/shader.vert").valid());
    EXPECT_TRUE(capture.contains("/nonexistent/shader.vert")) << capture.text();
}

} // namespace
