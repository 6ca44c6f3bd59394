/*
 * Checks the container that holds GL modes, attributes, texture state, uniforms and render bin
 * settings, mostly without drawing. Entries are set and read back to show where each one lands,
 * which flags it keeps and what its removal takes along. Further tests cover the container as a
 * whole: copying under different policies, merging by flag priority, and comparing by contents or
 * by pointer. Uniforms are also tested by themselves for type checks, element bounds and the GL
 * entry point each type uses.
 */
#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/Matrixd.h>
#include <vrn/PointSprite.h>
#include <vrn/StateSet.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/Uniform.h>

#include "GLRecorder.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vrn;

namespace
{

// Short names for flags that are combined with |: ON or OFF is the value, while OVERRIDE and
// PROTECTED say how it stands up to other state sets. INHERIT means no setting of one's own.
const StateAttribute::GLModeValue ON = StateAttribute::ON;
const StateAttribute::GLModeValue OFF = StateAttribute::OFF;
const StateAttribute::GLModeValue OVERRIDE = StateAttribute::OVERRIDE;
const StateAttribute::GLModeValue PROTECTED = StateAttribute::PROTECTED;
const StateAttribute::GLModeValue INHERIT = StateAttribute::INHERIT;

} // namespace

TEST(StateSetTest, ModesAnswerInheritWhenAbsentAndInheritRemoves)
{
    ref_ptr<StateSet> ss = new StateSet;
    EXPECT_EQ(ss->getMode(GL_LIGHTING), INHERIT);

    ss->setMode(GL_LIGHTING, OFF | PROTECTED);
    EXPECT_EQ(ss->getMode(GL_LIGHTING), OFF | PROTECTED);
    // Setting INHERIT erases the entry rather than storing it, which is why the list is empty
    // afterwards.
    ss->setMode(GL_LIGHTING, INHERIT);
    EXPECT_TRUE(ss->getModeList().empty());

    // GL keeps texture modes per unit: one given as a plain mode lands on unit 0.
    vrnTest::NotifyCapture capture;
    ss->setMode(GL_TEXTURE_2D, ON);
    EXPECT_TRUE(ss->getModeList().empty());
    EXPECT_EQ(ss->getTextureMode(0, GL_TEXTURE_2D), ON);
    // Asking about a unit without settings gives INHERIT, just as an absent global mode does.
    EXPECT_EQ(ss->getTextureMode(3, GL_TEXTURE_2D), INHERIT);
}

TEST(StateSetTest, AttributeAndModesGoTogether)
{
    ref_ptr<StateSet> ss = new StateSet;
    ref_ptr<BlendFunc> blend = new BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ss->setAttributeAndModes(blend.get(), ON | OVERRIDE);
    EXPECT_EQ(ss->getAttribute(StateAttribute::BLENDFUNC), blend.get());
    EXPECT_EQ(ss->getMode(GL_BLEND), ON | OVERRIDE);
    // The pair is dereferenced next, so a missing entry has to stop the test here.
    ASSERT_NE(ss->getAttributePair(StateAttribute::BLENDFUNC), nullptr);
    // The ON bit belongs to the mode; the attribute keeps only the flags.
    EXPECT_EQ(ss->getAttributePair(StateAttribute::BLENDFUNC)->second, OVERRIDE);

    // One attribute per type: a second replaces the first.
    ref_ptr<BlendFunc> additive = new BlendFunc(GL_SRC_ALPHA, GL_ONE);
    // The plain setter does not touch modes, so GL_BLEND keeps the ON | OVERRIDE that came with
    // the first attribute. The removal check further down relies on that mode still being there.
    ss->setAttribute(additive.get());
    EXPECT_EQ(ss->getAttribute(StateAttribute::BLENDFUNC), additive.get());
    EXPECT_EQ(ss->getAttributeList().size(), 1u);

    // Removing the held attribute by pointer takes its mode along; another pointer is ignored.
    ss->removeAttribute(blend.get());
    EXPECT_EQ(ss->getAttribute(StateAttribute::BLENDFUNC), additive.get());
    ss->removeAttribute(additive.get());
    EXPECT_EQ(ss->getAttribute(StateAttribute::BLENDFUNC), nullptr);
    EXPECT_EQ(ss->getMode(GL_BLEND), INHERIT);

    ss->setAttributeAndModes(new CullFace, ON);
    // INHERIT undoes the earlier call: the attribute leaves together with its mode, and the state
    // set is empty again.
    ss->setAttributeAndModes(ss->getAttribute(StateAttribute::CULLFACE), INHERIT);
    EXPECT_TRUE(ss->empty());

    // Null attributes are accepted and add nothing.
    ss->setAttribute(nullptr);
    ss->setAttributeAndModes(nullptr);
    EXPECT_TRUE(ss->empty());
}

TEST(StateSetTest, TextureAttributesLiveOnTheirUnit)
{
    ref_ptr<StateSet> ss = new StateSet;
    ref_ptr<TexGen> texGen = new TexGen;
    texGen->setMode(TexGen::EYE_LINEAR);
    ss->setTextureAttributeAndModes(2, texGen.get(), ON);
    EXPECT_EQ(ss->getTextureAttribute(2, StateAttribute::TEXGEN), texGen.get());
    EXPECT_EQ(ss->getTextureAttribute(0, StateAttribute::TEXGEN), nullptr);
    // No state was put on unit 9. Reading it must answer null, not fail on an index past the
    // stored units.
    EXPECT_EQ(ss->getTextureAttribute(9, StateAttribute::TEXGEN), nullptr);
    // One attribute turns on four modes, one per texture coordinate, and they belong to unit 2
    // like the attribute itself.
    for (GLenum mode : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
        EXPECT_EQ(ss->getTextureMode(2, mode), ON) << mode;

    // The point sprite switch is global although its coordinate replacement is per unit.
    ss->setTextureAttributeAndModes(0, new PointSprite, ON);
    EXPECT_EQ(ss->getMode(GL_POINT_SPRITE), ON);
    EXPECT_NE(ss->getTextureAttribute(0, StateAttribute::POINTSPRITE), nullptr);

    // A texture attribute given to the plain setter goes to unit 0.
    vrnTest::NotifyCapture capture;
    ref_ptr<TexEnv> texEnv = new TexEnv(TexEnv::REPLACE);
    ss->setAttribute(texEnv.get());
    EXPECT_EQ(ss->getTextureAttribute(0, StateAttribute::TEXENV), texEnv.get());
    EXPECT_EQ(ss->getAttribute(StateAttribute::TEXENV), nullptr);

    // Removal by type also clears the modes the attribute brought, on that unit.
    ss->removeTextureAttribute(2, StateAttribute::TEXGEN);
    EXPECT_EQ(ss->getTextureAttribute(2, StateAttribute::TEXGEN), nullptr);
    EXPECT_EQ(ss->getTextureMode(2, GL_TEXTURE_GEN_S), INHERIT);
}

TEST(StateSetTest, RenderingHintPicksTheUsualBin)
{
    struct Row
    {
        int hint;
        StateSet::RenderBinMode mode;
        int binNum;
        const char* binName;
    };
    const Row rows[] = {
        {StateSet::TRANSPARENT_BIN, StateSet::USE_RENDERBIN_DETAILS, 10, "DepthSortedBin"},
        {StateSet::OPAQUE_BIN, StateSet::USE_RENDERBIN_DETAILS, 0, "RenderBin"},
        {StateSet::DEFAULT_BIN, StateSet::INHERIT_RENDERBIN_DETAILS, 0, ""},
    };
    for (const Row& row : rows)
    {
        ref_ptr<StateSet> ss = new StateSet;
        // Starting from bin 20 shows that the hint overwrites earlier details. For DEFAULT_BIN it
        // proves a real reset, since an untouched state set could not be told apart from one that
        // was reset.
        ss->setRenderBinDetails(20, "DepthSortedBin");
        ss->setRenderingHint(row.hint);
        EXPECT_EQ(ss->getRenderingHint(), row.hint);
        EXPECT_EQ(ss->getRenderBinMode(), row.mode) << row.hint;
        EXPECT_EQ(ss->getBinNumber(), row.binNum) << row.hint;
        EXPECT_EQ(ss->getBinName(), row.binName) << row.hint;
    }

    ref_ptr<StateSet> ss = new StateSet;
    ss->setRenderBinDetails(20, "DepthSortedBin", StateSet::USE_RENDERBIN_DETAILS);
    // Pins the numeric value of the enumerator as well as its name.
    EXPECT_EQ(static_cast<int>(ss->getRenderBinMode()), 1);
    EXPECT_TRUE(ss->useRenderBinDetails());
    ss->setRenderBinToInherit();
    // Going back to inherit switches off the state set's own bin choice.
    EXPECT_FALSE(ss->useRenderBinDetails());
}

TEST(StateSetTest, UniformsByName)
{
    ref_ptr<StateSet> ss = new StateSet;
    ref_ptr<Uniform> y0 = new Uniform("y0", 0.0f);
    ss->addUniform(y0.get());
    EXPECT_EQ(ss->getUniform("y0"), y0.get());
    // With a matching type the existing uniform is returned, so both callers share one object and
    // no second entry appears.
    EXPECT_EQ(ss->getOrCreateUniform("y0", Uniform::FLOAT), y0.get());

    Uniform* tex = ss->getOrCreateUniform("texture_0", Uniform::INT);
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->getType(), Uniform::INT);
    EXPECT_EQ(ss->getUniformList().size(), 2u);

    vrnTest::NotifyCapture capture;
    // The name exists as a FLOAT, so asking for a BOOL gives null and a warning. The held uniform
    // is neither replaced nor retyped, and callers must check for null.
    EXPECT_EQ(ss->getOrCreateUniform("y0", Uniform::BOOL), nullptr);
    EXPECT_TRUE(capture.contains("Warning:"));
    EXPECT_EQ(ss->getUniform("y0"), y0.get());

    ss->addUniform(new Uniform(Uniform::FLOAT, ""));
    EXPECT_EQ(ss->getUniformList().size(), 2u);
    ss->removeUniform("y0");
    EXPECT_EQ(ss->getUniform("y0"), nullptr);
}

TEST(StateSetTest, IntVectorAndSmallMatrixUniformsKeepAndSendTheirValues)
{
    // The number of int arguments picks the type: two give INT_VEC2 and four give INT_VEC4.
    ref_ptr<Uniform> v2 = new Uniform("v2", 1, 2);
    ref_ptr<Uniform> v3 = new Uniform("v3", 1, 2, 3);
    ref_ptr<Uniform> v4 = new Uniform("v4", 1, 2, 3, 4);
    EXPECT_EQ(v2->getType(), Uniform::INT_VEC2);
    EXPECT_EQ(v4->getType(), Uniform::INT_VEC4);
    int a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(v3->get(a, b, c));
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    // A uniform that is not an array has a single element at index 0, so this replaces the whole
    // value and get() then returns 5 to 8.
    ASSERT_TRUE(v4->setElement(0, 5, 6, 7, 8));
    ASSERT_TRUE(v4->get(a, b, c, d));
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({5, 6, 7, 8}));

    // mat2/mat3 keep the upper-left block and hand it back inside an identity.
    Matrixd m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    ref_ptr<Uniform> m2 = new Uniform(Uniform::FLOAT_MAT2, "m2");
    ref_ptr<Uniform> m3 = new Uniform(Uniform::FLOAT_MAT3, "m3");
    ASSERT_TRUE(m2->set(m));
    ASSERT_TRUE(m3->set(m));
    Matrixd back;
    ASSERT_TRUE(m2->get(back));
    // The 2x2 block 1, 2, 5, 6 comes from the first two entries of the first two rows. The
    // remaining entries are filled from the identity, not from m, so what lies outside the block
    // is lost in storage.
    EXPECT_EQ(back, Matrixd(1, 2, 0, 0, 5, 6, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1));
    ASSERT_TRUE(m3->get(back));
    EXPECT_EQ(back, Matrixd(1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 0, 0, 0, 1));

    {
        vrnTest::NotifyCapture capture;
        // Three ints do not fit an INT_VEC2, nor one int an INT_VEC3. Both calls are refused with
        // a warning, and v3 still holds 1, 2, 3 afterwards.
        EXPECT_FALSE(v2->set(1, 2, 3));
        EXPECT_FALSE(v3->set(7));
        EXPECT_TRUE(capture.contains("Warning:"));
        ASSERT_TRUE(v3->get(a, b, c));
        EXPECT_EQ(c, 3);
    }

    const struct
    {
        Uniform* uniform;
        const char* entry;
    } sends[] = {{v2.get(), "Uniform2iv"},
                 {v3.get(), "Uniform3iv"},
                 {v4.get(), "Uniform4iv"},
                 {m2.get(), "UniformMatrix2fv"},
                 {m3.get(), "UniformMatrix3fv"}};
    for (const auto& row : sends)
    {
        // A new recorder for each row starts the counts from zero, so one call is expected per
        // uniform. The 3 passed to apply() is the uniform location.
        vrnTest::GLRecorder rec;
        row.uniform->apply(3);
        EXPECT_EQ(rec.count(row.entry), 1u) << row.uniform->getName();
    }
}

TEST(StateSetTest, CopyPolicyDecidesWhatIsShared)
{
    ref_ptr<StateSet> ss = new StateSet;
    ref_ptr<Depth> depth = new Depth(Depth::LESS, 0.0, 1.0, false);
    ref_ptr<Uniform> uniform = new Uniform("lightingEnabled", true);
    // The mode argument is left to its default, which turns GL_DEPTH_TEST on, as the copies
    // confirm below.
    ss->setAttributeAndModes(depth.get());
    ss->setTextureAttribute(1, new TexEnv(TexEnv::REPLACE));
    ss->addUniform(uniform.get());
    ss->setRenderingHint(StateSet::TRANSPARENT_BIN);

    struct Row
    {
        CopyOp::CopyFlags flags;
        bool attributesShared;
        bool uniformsShared;
    };
    // The two deep-copy flags act independently: one separates the attributes, texture attributes
    // included, while uniforms stay shared, and the other does the reverse.
    const Row rows[] = {
        {CopyOp::SHALLOW_COPY, true, true},
        {CopyOp::DEEP_COPY_STATEATTRIBUTES, false, true},
        {CopyOp::DEEP_COPY_UNIFORMS, true, false},
        {CopyOp::DEEP_COPY_ALL, false, false},
    };
    for (const Row& row : rows)
    {
        ref_ptr<StateSet> copy = new StateSet(*ss, CopyOp(row.flags));
        // The pointers are compared, not the contents: the same pointer means shared, a different
        // one means the copy has its own object.
        EXPECT_EQ(copy->getAttribute(StateAttribute::DEPTH) == depth.get(), row.attributesShared)
            << row.flags;
        EXPECT_EQ(copy->getTextureAttribute(1, StateAttribute::TEXENV) ==
                      ss->getTextureAttribute(1, StateAttribute::TEXENV),
                  row.attributesShared)
            << row.flags;
        EXPECT_EQ(copy->getUniform("lightingEnabled") == uniform.get(), row.uniformsShared) << row.flags;
        // Whatever is shared or copied, the copy is equal in content.
        EXPECT_EQ(copy->compare(*ss, true), 0) << row.flags;
        EXPECT_EQ(copy->getMode(GL_DEPTH_TEST), ON);
        EXPECT_EQ(copy->getBinName(), "DepthSortedBin");
    }

    ref_ptr<StateSet> deep = new StateSet(*ss, CopyOp(CopyOp::DEEP_COPY_STATEATTRIBUTES));
    // Passing false compares attributes by pointer, so a deep copy counts as different although
    // its contents are equal.
    EXPECT_NE(deep->compare(*ss, false), 0);
}

TEST(StateSetTest, MergeKeepsProtectedAndOverriddenEntries)
{
    ref_ptr<StateSet> target = new StateSet;
    // The target's entries cover the merge priorities in turn: PROTECTED withstands even an
    // incoming OVERRIDE, OVERRIDE withstands a plain value, and a plain value is replaced.
    target->setMode(GL_LIGHTING, OFF | PROTECTED);
    target->setMode(GL_BLEND, ON | OVERRIDE);
    target->setMode(GL_CULL_FACE, OFF);
    ref_ptr<AlphaFunc> kept = new AlphaFunc(AlphaFunc::GREATER, 0.0f);
    target->setAttribute(kept.get(), StateAttribute::PROTECTED);

    ref_ptr<StateSet> source = new StateSet;
    source->setMode(GL_LIGHTING, ON | OVERRIDE);
    source->setMode(GL_BLEND, OFF);
    source->setMode(GL_CULL_FACE, ON);
    // The target has no entry for this mode, so the merge simply adds it.
    source->setMode(GL_DEPTH_TEST, ON);
    source->setAttribute(new AlphaFunc(AlphaFunc::LESS, 0.5f));
    // The target has no bin details of its own, so it takes bin 20 from the source.
    source->setRenderBinDetails(20, "DepthSortedBin");

    target->merge(*source);
    EXPECT_EQ(target->getMode(GL_LIGHTING), OFF | PROTECTED);
    EXPECT_EQ(target->getMode(GL_BLEND), ON | OVERRIDE);
    EXPECT_EQ(target->getMode(GL_CULL_FACE), ON);
    EXPECT_EQ(target->getMode(GL_DEPTH_TEST), ON);
    // Attributes follow the same rule as modes: the protected one stays in place and the source's
    // AlphaFunc is dropped.
    EXPECT_EQ(target->getAttribute(StateAttribute::ALPHAFUNC), kept.get());
    EXPECT_EQ(target->getBinNumber(), 20);

    target->clear();
    EXPECT_TRUE(target->empty());
    // Clearing also resets the render bin, which would otherwise keep the merged bin 20.
    EXPECT_EQ(target->getRenderBinMode(), StateSet::INHERIT_RENDERBIN_DETAILS);
}

TEST(StateSetTest, AttributesCompareByContents)
{
    ref_ptr<BlendFunc> a = new BlendFunc(GL_SRC_ALPHA, GL_ONE);
    ref_ptr<BlendFunc> b = new BlendFunc(GL_SRC_ALPHA, GL_ONE);
    ref_ptr<BlendFunc> c = new BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    ref_ptr<Depth> d = new Depth;
    EXPECT_TRUE(*a == *b);
    // Different contents must be ordered one way or the other, but the test does not fix which
    // comes first.
    EXPECT_TRUE(*a < *c || *c < *a);
    EXPECT_NE(a->compare(*d), 0);
    // Comparing attributes of different types must also flip its sign when the operands are
    // swapped, or sorting by it would be inconsistent.
    EXPECT_EQ(a->compare(*d), -d->compare(*a));

    ref_ptr<StateSet> s1 = new StateSet;
    ref_ptr<StateSet> s2 = new StateSet;
    s1->setAttribute(a.get());
    s2->setAttribute(b.get());
    // The two attributes are separate objects with equal contents. They match when contents are
    // compared (true) and differ when pointers are (false).
    EXPECT_EQ(s1->compare(*s2, true), 0);
    EXPECT_NE(s1->compare(*s2, false), 0);
    // Modes take part in the comparison too, so an extra one on either side breaks equality even
    // though the attributes match.
    s2->setMode(GL_BLEND, ON);
    EXPECT_NE(s1->compare(*s2, true), 0);
}

TEST(StateSetTest, UniformRefusesOtherTypesAndIndicesPastTheEnd)
{
    vrnTest::NotifyCapture capture;
    ref_ptr<Uniform> f = new Uniform("y0", 0.25f);
    float value = 0.0f;
    EXPECT_TRUE(f->get(value));
    EXPECT_FLOAT_EQ(value, 0.25f);

    // The count tells that a value has changed. A refused set() must leave it alone, and an
    // accepted one must raise it.
    unsigned int count = f->getModifiedCount();
    EXPECT_FALSE(f->set(true));
    // An int is not converted to fit a FLOAT uniform, so callers must pass 3.0f.
    EXPECT_FALSE(f->set(3));
    EXPECT_EQ(f->getModifiedCount(), count);
    EXPECT_TRUE(capture.contains("Warning: vrn::Uniform::set()"));
    EXPECT_TRUE(f->set(0.5f));
    EXPECT_GT(f->getModifiedCount(), count);

    ref_ptr<Uniform> array = new Uniform(Uniform::FLOAT_VEC3, "offsets", 2);
    EXPECT_TRUE(array->setElement(1, Vec3f(1, 2, 3)));
    // Two elements means valid indices 0 and 1. Index 2 is refused on writing and 5 on reading,
    // instead of reaching past the storage.
    EXPECT_FALSE(array->setElement(2, Vec3f(4, 5, 6)));
    Vec3f v;
    EXPECT_TRUE(array->getElement(1, v));
    EXPECT_EQ(v, Vec3f(1, 2, 3));
    EXPECT_FALSE(array->getElement(5, v));

    Matrixd m = Matrixd::translate(1.0, 2.0, 3.0);
    // The constructor taking a Matrixd gives a FLOAT_MAT4, and whole numbers this small survive
    // single precision unchanged, so an exact comparison is fair.
    ref_ptr<Uniform> mat = new Uniform("mvpt", m);
    EXPECT_EQ(mat->getType(), Uniform::FLOAT_MAT4);
    Matrixd back;
    EXPECT_TRUE(mat->get(back));
    EXPECT_EQ(back, m);

    // A sampler takes its texture unit as an int.
    ref_ptr<Uniform> sampler = new Uniform(Uniform::SAMPLER_2D, "texture_1");
    EXPECT_TRUE(sampler->set(1));

    ref_ptr<Uniform> undefined = new Uniform;
    // A uniform made without a type can be given one once. After that the type is fixed, and
    // asking for another is refused.
    EXPECT_TRUE(undefined->setType(Uniform::BOOL));
    EXPECT_FALSE(undefined->setType(Uniform::FLOAT));
}
