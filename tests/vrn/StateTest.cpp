/*
 * Drives a State through pushed StateSets and direct calls, then checks which GL calls come out
 * and which are held back as redundant. Each test creates a GLRecorder before its State and
 * compares the recorded call names, counts and argument texts. Clearing the recorder between steps
 * drops the recorded calls but not what the State believes about GL, so later counts depend on the
 * steps before them. A small attribute of type PROGRAM stands in for a real program and keeps the
 * uniforms handed to it.
 */
#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/ColorMask.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/DisplaySettings.h>
#include <vrn/Point.h>
#include <vrn/PointSprite.h>
#include <vrn/RefMatrix.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/Uniform.h>
#include <vrn/Viewport.h>

#include "GLRecorder.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using namespace vrn;

namespace
{

const StateAttribute::GLModeValue ON = StateAttribute::ON;
const StateAttribute::GLModeValue OFF = StateAttribute::OFF;
const StateAttribute::GLModeValue OVERRIDE = StateAttribute::OVERRIDE;
const StateAttribute::GLModeValue PROTECTED = StateAttribute::PROTECTED;
const StateAttribute::GLModeValue INHERIT = StateAttribute::INHERIT;

// The recorder writes GL enums as plain decimal text, so expected arguments are joined from these
// pieces: num(GL_ONE) + ", " + num(GL_ZERO) gives "1, 0".
std::string num(unsigned int value)
{
    return std::to_string(value);
}

/// "Enable(3042)"-style texts of the switches recorded for one cap.
std::vector<std::string> switchesOf(const vrnTest::GLRecorder& rec, GLenum cap)
{
    std::vector<std::string> out;
    for (const auto& call : rec.calls())
        if ((call.name == "Enable" || call.name == "Disable") && call.argText() == num(cap))
            out.push_back(call.name);
    return out;
}

// Returns a new set that nobody owns yet, so the caller must store it in a ref_ptr. INHERIT yields
// an empty set, one that says nothing about the mode.
StateSet* modeSet(GLenum mode, StateAttribute::GLModeValue value)
{
    StateSet* ss = new StateSet;
    if (value != INHERIT) ss->setMode(mode, value);
    return ss;
}

/// A program stand-in that notes which uniforms reach it.
class RecordingProgram : public StateAttribute
{
public:
    RecordingProgram() = default;
    RecordingProgram(const RecordingProgram& rhs, const CopyOp& copyop = CopyOp())
        : StateAttribute(rhs, copyop)
    {
    }
    // Type PROGRAM puts this attribute in the slot where State looks for the program that uniforms
    // go to, and which getLastAppliedProgram() reports.
    VRN_STATEATTRIBUTE(test, RecordingProgram, PROGRAM)

    int compare(const StateAttribute& sa) const override
    {
        // Every recording program is a state of its own.
        return compareFields<RecordingProgram>(sa, [](const RecordingProgram& p)
                                               { return std::make_tuple(static_cast<const void*>(&p)); });
    }
    void apply(State&) const override { gl().UseProgram(_id); }
    void applyUniform(State&, const Uniform& uniform) const override
    {
        float value = 0.0f;
        uniform.get(value);
        // std::to_string writes six decimals, so y0 at 1 is kept as "y0=1.000000". Tests build
        // their expected texts the same way.
        received.push_back(uniform.getName() + "=" + std::to_string(value));
    }

    GLuint _id = 7;
    mutable std::vector<std::string> received;
};

} // namespace

TEST(StateTest, NestedModesFollowOverrideProtectedAndInherit)
{
    struct Row
    {
        const char* name;
        StateAttribute::GLModeValue parent;
        StateAttribute::GLModeValue child;
        bool enabled;
    };
    // Read each row as parent value, child value, expected result. A plain child wins (ON, then
    // OFF gives off), OVERRIDE on the parent beats it (ON | OVERRIDE, then OFF gives on), and
    // PROTECTED on the child beats OVERRIDE (ON | OVERRIDE, then OFF | PROTECTED gives off).
    const Row rows[] = {
        {"child replaces parent", ON, OFF, false},
        {"parent override wins", ON | OVERRIDE, OFF, true},
        {"protected child stands", ON | OVERRIDE, OFF | PROTECTED, false},
        {"protected without override", ON, OFF | PROTECTED, false},
        {"override off wins over on", OFF | OVERRIDE, ON, false},
        {"absent child inherits", ON, INHERIT, true},
        {"absent parent leaves child", INHERIT, ON, true},
    };
    for (const Row& row : rows)
    {
        vrnTest::GLRecorder rec;
        ref_ptr<State> state = new State;
        ref_ptr<StateSet> parent = modeSet(GL_BLEND, row.parent);
        ref_ptr<StateSet> child = modeSet(GL_BLEND, row.child);
        state->pushStateSet(parent.get());
        state->pushStateSet(child.get());
        state->apply();
        EXPECT_EQ(state->getLastAppliedMode(GL_BLEND), row.enabled) << row.name;
        // One switch even where the result is off, because this new State has not sent GL_BLEND
        // before. The parent's value is not sent on the way to the child's: the row ON, OFF
        // records a single Disable.
        ASSERT_EQ(switchesOf(rec, GL_BLEND).size(), 1u) << row.name << "\n" << rec.dump();

        // Popping both returns the mode to its default: off.
        state->popAllStateSets();
        state->apply();
        EXPECT_FALSE(state->getLastAppliedMode(GL_BLEND)) << row.name;
    }
}

TEST(StateTest, RedundantCallsAreSkippedAndPopRestores)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<StateSet> ss = new StateSet;
    // Writes are off here, unlike in the default Depth, so the recorded mask tells which of the
    // two was sent: 0 for this one, 1 for the default.
    ref_ptr<Depth> depth = new Depth(Depth::LESS, 0.0, 1.0, false);
    ss->setAttributeAndModes(depth.get(), ON);

    state->apply(ss.get());
    state->apply(ss.get());
    state->pushStateSet(ss.get());
    state->apply();
    EXPECT_EQ(switchesOf(rec, GL_DEPTH_TEST), std::vector<std::string>{"Enable"});
    EXPECT_EQ(rec.count("DepthMask"), 1u);

    // Off the stack: the mode goes off and the default Depth (writes on) comes back, once.
    state->popStateSet();
    state->apply();
    state->apply();
    EXPECT_EQ(switchesOf(rec, GL_DEPTH_TEST), (std::vector<std::string>{"Enable", "Disable"}));
    auto masks = rec.callsNamed("DepthMask");
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0].argText(), "0");
    EXPECT_EQ(masks[1].argText(), "1");

    // A mode the state has never sent is sent, even when it asks for off: GL's own default is not assumed.
    rec.clear();
    ref_ptr<StateSet> dither = modeSet(GL_DITHER, OFF);
    state->apply(dither.get());
    // GL starts with dithering enabled, so a State that took unsent modes for off would skip this
    // Disable and leave it on.
    EXPECT_EQ(switchesOf(rec, GL_DITHER), std::vector<std::string>{"Disable"});
}

// Three applies, three results: with both sets pushed only the child's function is sent, "770, 1";
// after one pop the parent's, "770, 771"; after the second pop the default, "1, 0".
TEST(StateTest, ChildAttributeReplacesParentsUntilPopped)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<StateSet> parent = new StateSet;
    ref_ptr<StateSet> child = new StateSet;
    parent->setAttribute(new BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    child->setAttribute(new BlendFunc(GL_SRC_ALPHA, GL_ONE));

    state->pushStateSet(parent.get());
    state->pushStateSet(child.get());
    state->apply();
    state->popStateSet();
    state->apply();
    state->popStateSet();
    state->apply();

    const std::string src = num(GL_SRC_ALPHA);
    std::vector<std::string> seen;
    for (const auto& call : rec.callsNamed("BlendFunc"))
        seen.push_back(call.argText());
    EXPECT_EQ(seen,
              (std::vector<std::string>{src + ", " + num(GL_ONE), src + ", " + num(GL_ONE_MINUS_SRC_ALPHA),
                                        num(GL_ONE) + ", " + num(GL_ZERO)}));

    // A parent's OVERRIDE attribute is not replaced by the child's.
    rec.clear();
    // Stores the attribute the parent already holds once more, now with the OVERRIDE flag. The
    // default function is in force at this point, so whichever set wins has to be sent, and the
    // arguments show which.
    parent->setAttribute(parent->getAttribute(StateAttribute::BLENDFUNC), StateAttribute::OVERRIDE);
    state->pushStateSet(parent.get());
    state->pushStateSet(child.get());
    state->apply();
    ASSERT_EQ(rec.count("BlendFunc"), 1u);
    EXPECT_EQ(rec.callsNamed("BlendFunc")[0].argText(), src + ", " + num(GL_ONE_MINUS_SRC_ALPHA));
}

TEST(StateTest, DirectApplicationIsUndoneByTheNextApply)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<StateSet> ss = new StateSet;
    ref_ptr<Point> point = new Point(4.0f);
    ss->setAttribute(point.get());
    ss->setMode(GL_LIGHTING, ON);
    state->pushStateSet(ss.get());
    state->apply();
    rec.clear();

    // A drawable sets GL itself, then hands back: what it changed through the state is put back,
    // and what it changed behind the state's back is re-sent once it says so.
    ref_ptr<Depth> depthOff = new Depth(Depth::LESS, 0.0, 1.0, false);
    EXPECT_TRUE(state->applyMode(GL_LIGHTING, false));
    EXPECT_FALSE(state->applyMode(GL_LIGHTING, false));
    EXPECT_TRUE(state->applyAttribute(depthOff.get()));
    EXPECT_FALSE(state->applyAttribute(depthOff.get()));
    // Bypasses the State, which still takes size 4 to be in force. Without the
    // haveAppliedAttribute() call below, apply() would see no difference and leave the size at 1.
    gl().PointSize(1.0f);
    state->haveAppliedAttribute(StateAttribute::POINT, 0);
    state->apply();

    EXPECT_EQ(switchesOf(rec, GL_LIGHTING), (std::vector<std::string>{"Disable", "Enable"}));
    auto sizes = rec.callsNamed("PointSize");
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].argText(), "4");
    auto masks = rec.callsNamed("DepthMask");
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[1].argText(), "1");

    rec.clear();
    state->apply();
    EXPECT_TRUE(rec.calls().empty()) << rec.dump();

    // An invalid mode is never sent.
    state->setModeValidity(GL_POINT_SPRITE, false);
    EXPECT_FALSE(state->getModeValidity(GL_POINT_SPRITE));
    EXPECT_FALSE(state->applyMode(GL_POINT_SPRITE, true));
    EXPECT_TRUE(rec.calls().empty());
}

TEST(StateTest, TextureStateSelectsItsUnitOnce)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<StateSet> ss = new StateSet;
    ss->setTextureMode(1, GL_TEXTURE_2D, ON);
    ss->setTextureAttribute(1, new TexEnv(TexEnv::REPLACE));
    ss->setTextureMode(1, GL_TEXTURE_GEN_S, ON);
    // All three settings are on unit 1, so one ActiveTexture serves them. The two Enables are
    // GL_TEXTURE_2D and GL_TEXTURE_GEN_S; the TexEnv brings no switch of its own.
    state->apply(ss.get());
    EXPECT_EQ(rec.count("ActiveTexture"), 1u);
    EXPECT_EQ(rec.callsNamed("ActiveTexture")[0].argText(), num(GL_TEXTURE1));
    EXPECT_EQ(rec.count("Enable"), 2u);
    EXPECT_EQ(state->getActiveTextureUnit(), 1u);

    // The point sprite draw path: texture mode and sprite on unit 0.
    rec.clear();
    ref_ptr<PointSprite> sprite = new PointSprite;
    // This mode belongs to no unit, so unit 1 can stay selected. The texture mode that follows
    // moves to unit 0, and the sprite attribute then finds that unit selected.
    state->applyMode(GL_POINT_SPRITE, true);
    state->applyTextureMode(0, GL_TEXTURE_2D, true);
    state->applyTextureAttribute(0, sprite.get());
    EXPECT_EQ(rec.count("ActiveTexture"), 1u);
    vrnTest::GLRecorder::Call call;
    ASSERT_TRUE(rec.find("TexEnvi", &call));
    EXPECT_EQ(call.argText(), num(GL_POINT_SPRITE) + ", " + num(GL_COORD_REPLACE) + ", 1");
    EXPECT_EQ(state->getLastAppliedTextureAttribute(0, StateAttribute::POINTSPRITE), sprite.get());
}

TEST(StateTest, VertexArraysSkipRedundantSwitches)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    float data[12] = {};

    state->setVertexPointer(3, GL_FLOAT, 0, data);
    state->setVertexPointer(3, GL_FLOAT, 0, data);
    EXPECT_EQ(rec.count("EnableClientState"), 1u);
    EXPECT_EQ(rec.count("VertexPointer"), 1u);
    // Stride 0 and stride 12 describe the same packed layout, 3 floats of 4 bytes, but the
    // arguments differ and so the pointer is sent again.
    state->setVertexPointer(3, GL_FLOAT, 12, data);
    EXPECT_EQ(rec.count("VertexPointer"), 2u);

    // The same offset into another buffer object is another array.
    state->bindVertexBufferObject(5);
    state->setVertexPointer(3, GL_FLOAT, 12, data);
    state->bindVertexBufferObject(5);
    state->bindVertexBufferObject(6);
    state->setVertexPointer(3, GL_FLOAT, 12, data);
    EXPECT_EQ(rec.count("BindBuffer"), 2u);
    EXPECT_EQ(rec.count("VertexPointer"), 4u);
    state->unbindVertexBufferObject();

    state->setTexCoordPointer(2, 2, GL_FLOAT, 0, data);
    state->setTexCoordPointer(2, 2, GL_FLOAT, 0, data);
    EXPECT_EQ(rec.count("TexCoordPointer"), 1u);
    EXPECT_EQ(rec.count("ClientActiveTexture"), 1u);

    // Interleaved C4UB_V3F leaves vertex and colour on: disabling touches those and texture unit 2.
    rec.clear();
    // The texture coordinates of unit 2 are still on from the step before, as clearing the
    // recorder does not change the State. The second disableAllVertexArrays() finds nothing left
    // to switch off.
    state->setInterleavedArrays(GL_C4UB_V3F, 0, data);
    state->disableAllVertexArrays();
    state->disableAllVertexArrays();
    EXPECT_EQ(rec.count("InterleavedArrays"), 1u);
    std::vector<std::string> disabled;
    for (const auto& call : rec.callsNamed("DisableClientState"))
        disabled.push_back(call.argText());
    EXPECT_EQ(disabled, (std::vector<std::string>{num(GL_VERTEX_ARRAY), num(GL_COLOR_ARRAY),
                                                  num(GL_TEXTURE_COORD_ARRAY)}));

    // After dirtying, every array is switched off again, whatever the state believed.
    rec.clear();
    state->dirtyAllVertexArrays();
    state->disableAllVertexArrays();
    // The arrays are off already, so these six calls come purely from dirtying.
    EXPECT_EQ(rec.count("DisableClientState"), 6u) << rec.dump();
}

TEST(StateTest, MatricesLoadOnlyWhenThePointerChanges)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<RefMatrix> mv = new RefMatrix(Matrixd::translate(1.0, 2.0, 3.0));
    ref_ptr<RefMatrix> proj = new RefMatrix(Matrixd::ortho(-1, 1, -1, 1, -1, 1));

    state->applyModelViewMatrix(mv.get());
    state->applyModelViewMatrix(mv.get());
    state->applyProjectionMatrix(proj.get());
    state->applyProjectionMatrix(proj.get());
    EXPECT_EQ(rec.count("LoadMatrixd"), 2u);
    EXPECT_EQ(state->getModelViewMatrix(), *mv);
    EXPECT_EQ(state->getProjectionMatrix(), *proj);
    // The projection is loaded in its own matrix mode, and model-view is left current for drawing.
    // Model-view loads after that need no switch of their own.
    auto modes = rec.callsNamed("MatrixMode");
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.back().argText(), num(GL_MODELVIEW));
    rec.clear();
    // The projection matrix serves here merely as a different pointer. The exact name list also
    // proves that no MatrixMode call came with the load.
    state->applyModelViewMatrix(proj.get());
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"LoadMatrixd"}));

    state->applyModelViewMatrix(nullptr);
    EXPECT_TRUE(state->getModelViewMatrix().isIdentity());
    EXPECT_EQ(rec.count("LoadMatrixd"), 2u);

    state->setInitialViewMatrix(mv.get());
    EXPECT_EQ(state->getInitialInverseViewMatrix(), Matrixd::translate(-1.0, -2.0, -3.0));
}

// GL multiplies an eye plane by the inverse of the model-view matrix current when the plane is
// specified. The planes must therefore reach GL after the matrix load, which is what the order
// check guards.
TEST(StateTest, EyeLinearPlanesFollowTheModelViewLoadedBeforeThem)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<RefMatrix> mv = new RefMatrix(Matrixd::translate(0.0, 0.0, -5.0));
    ref_ptr<TexGen> texGen = new TexGen;
    texGen->setMode(TexGen::EYE_LINEAR);
    // Vectors multiply from the left, so the translation comes first and the scale second: x
    // becomes (x + 1) * 0.5. The other order would give 0.5 x + 1.
    texGen->setPlanesFromMatrix(Matrixd::translate(1.0, 1.0, 1.0) * Matrixd::scale(0.5, 0.5, 0.5));
    // Each plane is a column of the matrix: s = 0.5 x + 0.5.
    EXPECT_EQ(texGen->getPlane(TexGen::S), Plane(0.5, 0.0, 0.0, 0.5));
    EXPECT_EQ(texGen->getPlane(TexGen::Q), Plane(0.0, 0.0, 0.0, 1.0));

    state->applyModelViewMatrix(mv.get());
    state->applyTextureAttribute(1, texGen.get());
    long load = rec.indexOf("LoadMatrixd");
    long plane = rec.indexOf("TexGendv");
    ASSERT_GE(load, 0);
    ASSERT_GE(plane, 0);
    EXPECT_LT(load, plane);
    EXPECT_EQ(rec.count("TexGendv"), 4u);
    EXPECT_EQ(rec.callsNamed("TexGendv")[0].args[1], num(GL_EYE_PLANE));

    ref_ptr<StateSet> ss = new StateSet;
    ss->setTextureAttributeAndModes(1, texGen.get());
    EXPECT_EQ(ss->getTextureMode(1, GL_TEXTURE_GEN_Q), ON);
}

TEST(StateTest, UniformsReachTheProgramInForceWhenChanged)
{
    vrnTest::GLRecorder rec;
    ref_ptr<State> state = new State;
    ref_ptr<RecordingProgram> program = new RecordingProgram;
    ref_ptr<Uniform> y0 = new Uniform("y0", 0.0f);
    ref_ptr<Uniform> childY0 = new Uniform("y0", 2.0f);

    ref_ptr<StateSet> parent = new StateSet;
    parent->setAttribute(program.get());
    parent->addUniform(y0.get());
    ref_ptr<StateSet> child = new StateSet;
    child->addUniform(childY0.get());

    // Uniforms without a program go nowhere.
    ref_ptr<StateSet> loose = new StateSet;
    loose->addUniform(y0.get());
    state->apply(loose.get());
    EXPECT_TRUE(program->received.empty());

    // The calls below yield four values: 0 on the first apply(), nothing on the second, 1 after
    // set(), 2 when the child's uniform of the same name takes over, and 1 again once the child is
    // popped.
    state->pushStateSet(parent.get());
    state->apply();
    state->apply();
    y0->set(1.0f);
    state->apply();
    state->pushStateSet(child.get());
    state->apply();
    state->popStateSet();
    state->apply();
    EXPECT_EQ(program->received,
              (std::vector<std::string>{"y0=" + std::to_string(0.0f), "y0=" + std::to_string(1.0f),
                                        "y0=" + std::to_string(2.0f), "y0=" + std::to_string(1.0f)}));
    EXPECT_EQ(state->getLastAppliedProgram(), program.get());
    EXPECT_EQ(rec.count("UseProgram"), 1u);

    // A parent's OVERRIDE uniform wins over the child's.
    parent->addUniform(y0.get(), StateAttribute::ON | StateAttribute::OVERRIDE);
    program->received.clear();
    state->popAllStateSets();
    state->pushStateSet(parent.get());
    state->pushStateSet(child.get());
    // The value 1 of this y0 was the last one sent. Without marking the uniforms dirty, apply()
    // could skip it as already in force and the list would stay empty.
    state->dirtyAllUniforms();
    state->apply();
    EXPECT_EQ(program->received, std::vector<std::string>{"y0=" + std::to_string(1.0f)});
}

TEST(StateTest, AttributesIssueTheirGLCalls)
{
    const std::string sa = num(GL_SRC_ALPHA), one = num(GL_ONE), omsa = num(GL_ONE_MINUS_SRC_ALPHA);
    struct Row
    {
        ref_ptr<StateAttribute> attribute;
        const char* call;
        std::string args;
    };
    const Row rows[] = {
        {new BlendFunc(GL_SRC_ALPHA, GL_ONE), "BlendFunc", sa + ", " + one},
        {new BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE), "BlendFuncSeparate",
         sa + ", " + omsa + ", " + one + ", " + one},
        {new AlphaFunc(AlphaFunc::GREATER, 0.0f), "AlphaFunc", num(GL_GREATER) + ", 0"},
        {new ColorMask(true, false, true, false), "ColorMask", "1, 0, 1, 0"},
        {new CullFace, "CullFace", num(GL_BACK)},
        {new Viewport(0, 0, 64, 32), "Viewport", "0, 0, 64, 32"},
    };
    for (const Row& row : rows)
    {
        vrnTest::GLRecorder rec;
        ref_ptr<State> state = new State;
        state->applyAttribute(row.attribute.get());
        ASSERT_EQ(rec.calls().size(), 1u) << rec.dump();
        EXPECT_EQ(rec.calls()[0].name, row.call);
        EXPECT_EQ(rec.calls()[0].argText(), row.args) << row.call;
    }

    ref_ptr<Viewport> viewport = new Viewport(10, 20, 200, 100);
    EXPECT_DOUBLE_EQ(viewport->aspectRatio(), 2.0);
    // Maps a corner of the clip volume to the window: x = 10 + (1 + 1) / 2 * 200 = 210, y = 20 +
    // (1 + 1) / 2 * 100 = 120, z = (1 + 1) / 2 = 1.
    Vec3d corner = Vec3d(1.0, 1.0, 1.0) * viewport->computeWindowMatrix();
    EXPECT_EQ(corner, Vec3d(210.0, 120.0, 1.0));
}

TEST(StateTest, StackBookkeepingIsSafe)
{
    vrnTest::GLRecorder rec;
    vrnTest::NotifyCapture capture;
    ref_ptr<State> state = new State;
    // The stack is empty, so this only warns; the size stays at 0, as the count of 3 after the
    // next three pushes shows. The capture has to exist before the call to see the message.
    state->popStateSet();
    EXPECT_TRUE(capture.contains("Warning: vrn::State::popStateSet()"));

    ref_ptr<StateSet> ss = modeSet(GL_BLEND, ON);
    // A null set still takes a level, so each push can be matched by one pop.
    state->pushStateSet(nullptr);
    state->pushStateSet(ss.get());
    state->pushStateSet(ss.get());
    EXPECT_EQ(state->getStateSetStackSize(), 3u);
    state->popStateSetStackToSize(1);
    EXPECT_EQ(state->getStateSetStackSize(), 1u);

    state->pushStateSet(ss.get());
    ref_ptr<StateSet> captured = new StateSet;
    // No apply() has been made for this stack: the capture works from what is pushed, not from
    // what was sent to GL.
    state->captureCurrentState(*captured);
    EXPECT_EQ(captured->getMode(GL_BLEND), ON);
    state->reset();
    EXPECT_EQ(state->getStateSetStackSize(), 0u);
    state->apply();
    EXPECT_FALSE(state->getLastAppliedMode(GL_BLEND));

    RenderInfo info(state.get());
    // Set after info was built, so info must read the ID through the State rather than keep a
    // copy. A RenderInfo without a State reports 0.
    state->setContextID(3);
    EXPECT_EQ(info.getContextID(), 3u);
    EXPECT_EQ(RenderInfo().getContextID(), 0u);
    EXPECT_EQ(info.getCurrentCamera(), nullptr);

    EXPECT_GE(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts(), 32u);
}
