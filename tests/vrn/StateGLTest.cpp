/*
 * Draws coloured quads through the state tracker in a real GL context and reads the pixels back to
 * see whether blending, depth and uniforms took effect. The fixture sets up a projection in pixel
 * units; each test then applies state sets, draws, and compares the mean colour of a central patch
 * with a worked-out value. GL state carries over from one draw to the next within a test, so the
 * order of draws matters.
 */
#include <vrn/BlendFunc.h>
#include <vrn/Depth.h>
#include <vrn/Program.h>
#include <vrn/RefMatrix.h>
#include <vrn/Shader.h>
#include <vrn/State.h>
#include <vrn/Uniform.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"

#include <gtest/gtest.h>

using namespace vrn;

namespace
{

// 8-bit read-back of a blended colour: one step of rounding either way, plus llvmpipe's own
// rounding of the blend (at most another step).
const float kColorTolerance = 2.5f / 255.0f;

class StateGLTest : public vrnTest::HeadlessTest
{
protected:
    void SetUp() override
    {
        HeadlessTest::SetUp();
        // Without a context the matrices are not applied, as state() is used just below.
        if (!context()) return;
        // With a near value of -1 and a far value of 1, z is negated on its way to depth: z = 0.5
        // lands at depth 0.25 and z = -0.5 at 0.75.
        _projection = new RefMatrix(Matrixd::ortho(0, width(), 0, height(), -1, 1));
        state()->applyProjectionMatrix(_projection.get());
        state()->applyModelViewMatrix(nullptr);
    }

    /// A quad over [x0, x1] × [y0, y1] at depth z (larger z is nearer), drawn with the state's
    /// adapter after applying ss over the stack.
    void drawQuad(const StateSet* ss, float x0, float y0, float x1, float y1, float z, const Vec4f& color)
    {
        // The state must be applied before Begin, since GL does not accept such changes between
        // Begin and End. A null ss leaves just the pushed state sets in force.
        state()->apply(ss);
        GLBeginEndAdapter& gl = state()->getGLBeginEndAdapter();
        gl.Color4f(color);
        gl.Begin(GL_QUADS);
        gl.Vertex3f(x0, y0, z);
        gl.Vertex3f(x1, y0, z);
        gl.Vertex3f(x1, y1, z);
        gl.Vertex3f(x0, y1, z);
        gl.End();
    }

    Vec4f centre()
    {
        ref_ptr<Image> image = readImage();
        // The patch covers 24 to 40 on both axes, well inside the smallest quad drawn (16 to 48),
        // so edge pixels do not enter the mean.
        return vrnTest::meanColor(*image, 24, 24, 16, 16);
    }

    ref_ptr<RefMatrix> _projection;
};

void expectColor(const Vec4f& actual, const Vec4f& expected, const char* what)
{
    // Alpha is not compared, so the fourth component of an expected colour has no effect.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(actual[c], expected[c], kColorTolerance) << what << " channel " << c;
}

} // namespace

TEST_F(StateGLTest, BlendFunctionsMixOverRed)
{
    struct Row
    {
        const char* name;
        GLenum destination;
        bool blend;
        Vec4f expected;
    };
    // Blue with alpha 0.5 goes over opaque red. Alpha blending gives 0.5 * blue + 0.5 * red;
    // additive keeps the whole red and adds 0.5 blue; with blending off the blue replaces the red
    // at full strength.
    const Row rows[] = {
        {"alpha blending", GL_ONE_MINUS_SRC_ALPHA, true, Vec4f(0.5f, 0.0f, 0.5f, 1.0f)},
        {"additive", GL_ONE, true, Vec4f(1.0f, 0.0f, 0.5f, 1.0f)},
        {"blending off", GL_ONE, false, Vec4f(0.0f, 0.0f, 1.0f, 1.0f)},
    };
    ref_ptr<StateSet> plain = new StateSet;
    for (const Row& row : rows)
    {
        ref_ptr<StateSet> ss = new StateSet;
        ss->setAttributeAndModes(new BlendFunc(GL_SRC_ALPHA, row.destination),
                                 row.blend ? StateAttribute::ON : StateAttribute::OFF);
        // Repainting red under an empty state set gives each row the same background, free of the
        // previous row's blending.
        drawQuad(plain.get(), 0, 0, 64, 64, 0, Vec4f(1, 0, 0, 1));
        drawQuad(ss.get(), 16, 16, 48, 48, 0, Vec4f(0, 0, 1, 0.5f));
        expectColor(centre(), row.expected, row.name);
    }
}

TEST_F(StateGLTest, DepthWritesDecideWhetherAFartherQuadShows)
{
    struct Row
    {
        const char* name;
        bool writeNear;
        Vec4f expected;
    };
    const Row rows[] = {
        {"near quad writes depth", true, Vec4f(0, 1, 0, 1)},
        {"near quad leaves depth", false, Vec4f(1, 0, 0, 1)},
    };
    ref_ptr<StateSet> far = new StateSet;
    far->setAttributeAndModes(new Depth(Depth::LESS, 0.0, 1.0, true));
    for (const Row& row : rows)
    {
        gl().ClearDepth(1.0);
        // A depth clear obeys the depth write mask. The far quad, drawn last in each row, has
        // writes on, so the next row's clear takes effect.
        gl().Clear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
        ref_ptr<StateSet> near = new StateSet;
        near->setAttributeAndModes(new Depth(Depth::LESS, 0.0, 1.0, row.writeNear));
        drawQuad(near.get(), 0, 0, 64, 64, 0.5f, Vec4f(0, 1, 0, 1));
        // The far quad has depth 0.75. It fails LESS against a stored 0.25, leaving green, but
        // passes against the cleared 1.0 when the near quad wrote no depth, giving red.
        drawQuad(far.get(), 0, 0, 64, 64, -0.5f, Vec4f(1, 0, 0, 1));
        expectColor(centre(), row.expected, row.name);
    }
}

TEST_F(StateGLTest, UniformValuesReachTheProgram)
{
    ref_ptr<Program> program = new Program;
    program->addShader(new Shader(Shader::FRAGMENT,
                                  "uniform vec4 color;\n"
                                  "uniform float scale;\n"
                                  "void main() { gl_FragColor = vec4(color.rgb * scale, 1.0); }\n"));
    ref_ptr<Uniform> color = new Uniform("color", Vec4f(0, 1, 0, 1));
    ref_ptr<StateSet> parent = new StateSet;
    parent->setAttribute(program.get());
    parent->addUniform(color.get());
    parent->addUniform(new Uniform("scale", 1.0f));

    state()->pushStateSet(parent.get());
    // The shader ignores the white vertex colour, so what shows comes from the uniforms.
    drawQuad(nullptr, 0, 0, 64, 64, 0, Vec4f(1, 1, 1, 1));
    expectColor(centre(), Vec4f(0, 1, 0, 1), "first value");

    // The state set stays pushed while its uniform changes, so the next apply has to notice the
    // new value by itself.
    color->set(Vec4f(0, 0, 1, 1));
    drawQuad(nullptr, 0, 0, 64, 64, 0, Vec4f(1, 1, 1, 1));
    expectColor(centre(), Vec4f(0, 0, 1, 1), "changed value");

    // A child's uniform of the same name is the one in force beneath it, and the parent's returns after.
    ref_ptr<StateSet> child = new StateSet;
    child->addUniform(new Uniform("scale", 0.5f));
    drawQuad(child.get(), 0, 0, 64, 64, 0, Vec4f(1, 1, 1, 1));
    expectColor(centre(), Vec4f(0, 0, 0.5f, 1), "child value");
    drawQuad(nullptr, 0, 0, 64, 64, 0, Vec4f(1, 1, 1, 1));
    expectColor(centre(), Vec4f(0, 0, 1, 1), "parent value again");

    state()->popStateSet();
    // The vertex colour shows again, which means the program was unbound and not merely left
    // without its uniforms.
    drawQuad(nullptr, 0, 0, 64, 64, 0, Vec4f(1, 0, 0, 1));
    expectColor(centre(), Vec4f(1, 0, 0, 1), "fixed function after the pop");
}
