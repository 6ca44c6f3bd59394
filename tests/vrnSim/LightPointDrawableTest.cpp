/*
 * Draws light point drawables into a recorder of GL calls and compares the calls, as text, with
 * lists put together by hand. The small builders at the top make the expected lists;
 * drawAndRecord() makes the actual ones from a fresh state, and untilClosingHint() cuts off the
 * state's own restoring at the end. Other tests look at the memory handed to GL, colour packing,
 * reset, bounds, the clock and copying. The sprite drawable is held against the plain one, with
 * and without point sprite support.
 */
#include <vrnSim/LightPointDrawable.h>
#include <vrnSim/LightPointSpriteDrawable.h>

#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include "GLRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using vrnSim::LightPointDrawable;
using vrnSim::LightPointSpriteDrawable;

namespace
{

// Gives the form in which calls are compared: with the arguments "2" and "5", a call named Hint
// becomes "Hint(2, 5)". GL enumerants therefore have to be spelled as decimal numbers, which n()
// does.
std::string call(const std::string& name, const std::vector<std::string>& args = {})
{
    std::string text = name + "(";
    for (size_t i = 0; i < args.size(); ++i)
        text += (i ? ", " : "") + args[i];
    return text + ")";
}

std::string n(long v)
{
    return std::to_string(v);
}

/// Draws into a fresh state and returns the GL calls as text. The texture-unit selections are the
/// state's own bookkeeping and are left out, so the lists show what the drawable asked for.
std::vector<std::string> drawAndRecord(const LightPointDrawable& drawable, bool pointSpritesValid = true)
{
    // A new state has nothing cached from an earlier drawing. With a shared one, settings that
    // already matched would be skipped and the list would depend on what was drawn before.
    vrn::ref_ptr<vrn::State> state = new vrn::State;
    state->setModeValidity(GL_POINT_SPRITE, pointSpritesValid);
    vrn::RenderInfo renderInfo(state.get());
    vrnTest::GLRecorder rec;
    drawable.draw(renderInfo);
    std::vector<std::string> out;
    for (const vrnTest::GLRecorder::Call& c : rec.calls())
    {
        if (c.name == "ActiveTexture" || c.name == "ClientActiveTexture") continue;
        out.push_back(c.text());
    }
    return out;
}

/// The calls up to and including the closing hint; what follows is the state restoring itself.
std::vector<std::string> untilClosingHint(const std::vector<std::string>& calls)
{
    // The smoothing hint is given twice, first with GL_NICEST and at the end with GL_FASTEST, so
    // the value tells the end from the beginning. If it is missing, the whole list comes back and
    // the comparison shows it.
    const std::string closing = call("Hint", {n(GL_POINT_SMOOTH_HINT), n(GL_FASTEST)});
    std::vector<std::string> out;
    for (const std::string& c : calls)
    {
        out.push_back(c);
        if (c == closing) break;
    }
    return out;
}

std::string joined(const std::vector<std::string>& calls)
{
    std::string text;
    for (const std::string& c : calls)
        text += c + "\n";
    return text;
}

const vrn::Vec4f white(1.0f, 1.0f, 1.0f, 1.0f);

const std::vector<std::string> plainOpening = {
    call("Enable", {n(GL_POINT_SMOOTH)}), call("Enable", {n(GL_BLEND)}),
    call("Disable", {n(GL_LIGHTING)}),    call("Disable", {n(GL_TEXTURE_1D)}),
    call("Disable", {n(GL_TEXTURE_2D)}),  call("Hint", {n(GL_POINT_SMOOTH_HINT), n(GL_NICEST)}),
};
const std::vector<std::string> depthOn = {call("DepthFunc", {n(GL_LESS)}), call("DepthMask", {"1"}),
                                          call("DepthRange", {"0", "1"})};
const std::vector<std::string> depthOff = {call("DepthFunc", {n(GL_LESS)}), call("DepthMask", {"0"}),
                                           call("DepthRange", {"0", "1"})};
// The two blend functions share the source factor. Here the background is weakened by the light's
// alpha; with blendAdditive it is kept whole and the light is added to it.
const std::string blendTransparent = call("BlendFunc", {n(GL_SRC_ALPHA), n(GL_ONE_MINUS_SRC_ALPHA)});
const std::string blendAdditive = call("BlendFunc", {n(GL_SRC_ALPHA), n(GL_ONE)});
const std::vector<std::string> closing = {call("PointSize", {"1"}),
                                          call("Hint", {n(GL_POINT_SMOOTH_HINT), n(GL_FASTEST)})};

// The calls for one filled bin. Bin k is drawn at size k + 1, so two lights in bin 2 are written
// bin(3, 2). "ptr" is the text recorded in place of the address, which may differ from run to run.
std::vector<std::string> bin(int pointSize, int count)
{
    return {call("PointSize", {n(pointSize)}), call("InterleavedArrays", {n(GL_C4UB_V3F), "0", "ptr"}),
            call("DrawArrays", {n(GL_POINTS), "0", n(count)})};
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> out;
    for (const std::vector<std::string>& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

struct DrawSequenceCase
{
    const char* name;
    std::function<void(LightPointDrawable&)> fill;
    std::vector<std::string> expected;
};

// Opaque lights come first, then blended, then additive, whatever the order in which they were
// added. Depth is written for the opaque group only, and the blending and depth set-up of a group
// is requested even if the group is empty.
TEST(LightPointDrawable, DrawsGroupsInOrderWithTheirBlendingAndDepth)
{
    const vrn::Vec3f p(1.0f, 2.0f, 3.0f);
    const std::vector<DrawSequenceCase> cases = {
        {"all three groups, bins ascending, empty bins silent",
         [&](LightPointDrawable& d)
         {
             // Added in mixed order to show the sorting. The two blended lights of bin 2 end in
             // one draw call; blended bin 1 exists but is empty and must cause neither a size nor
             // a draw call.
             d.addAdditiveLightPoint(1, p, white);
             d.addBlendedLightPoint(2, p, white);
             d.addBlendedLightPoint(0, p, white);
             d.addBlendedLightPoint(2, p, white);
             d.addOpaqueLightPoint(0, p, white);
         },
         // The second blendTransparent and the repeated smoothing are redundant for the state,
         // so GL never hears them.
         concat({plainOpening,
                 depthOn,
                 {blendTransparent},
                 bin(1, 1),
                 depthOff,
                 bin(1, 1),
                 bin(3, 2),
                 {blendAdditive},
                 bin(2, 1),
                 closing})},
        {"only additive lights still pass through the opaque set-up and keep depth off",
         [&](LightPointDrawable& d) { d.addAdditiveLightPoint(0, p, white); },
         concat({plainOpening, depthOn, {blendTransparent}, depthOff, {blendAdditive}, bin(1, 1), closing})},
        {"a lone light in bin 5 draws once at size 6",
         [&](LightPointDrawable& d) { d.addBlendedLightPoint(5, p, white); },
         concat({plainOpening, depthOn, {blendTransparent}, depthOff, bin(6, 1), {blendAdditive}, closing})},
        {"an empty drawable draws nothing", [](LightPointDrawable&) {},
         concat({plainOpening, depthOn, {blendTransparent}, depthOff, {blendAdditive}, closing})},
    };

    for (const DrawSequenceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
        c.fill(*d);
        const std::vector<std::string> calls = drawAndRecord(*d);
        EXPECT_EQ(untilClosingHint(calls), c.expected) << joined(calls);
    }
}

// glInterleavedArrays enables the vertex and colour arrays itself, so they would stay on for
// whatever is drawn next unless they are disabled after the lights.
TEST(LightPointDrawable, LeavesClientArraysOffAndStateRestored)
{
    vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
    d->addBlendedLightPoint(0, vrn::Vec3f(), white);
    const std::vector<std::string> calls = drawAndRecord(*d);
    // Begins just behind the closing hint. Should the hint be missing, the tail is empty and the
    // searches below fail instead of matching a call from the drawing itself.
    const std::vector<std::string> tail(calls.begin() + untilClosingHint(calls).size(), calls.end());
    for (GLenum array : {GL_VERTEX_ARRAY, GL_COLOR_ARRAY})
    {
        EXPECT_NE(std::find(tail.begin(), tail.end(), call("DisableClientState", {n(array)})), tail.end())
            << joined(calls);
    }
    // The closing apply() returns the modes switched on for the lights to their defaults.
    EXPECT_NE(std::find(tail.begin(), tail.end(), call("Disable", {n(GL_POINT_SMOOTH)})), tail.end());
    EXPECT_NE(std::find(tail.begin(), tail.end(), call("Disable", {n(GL_BLEND)})), tail.end());
}

namespace
{
// A GL entry point is a plain function without context, so the addresses go to a variable outside
// the test, which has to be cleared before use.
std::vector<const void*> capturedPointers;
void APIENTRY captureInterleaved(GLenum, GLsizei, const void* pointer)
{
    capturedPointers.push_back(pointer);
}
} // namespace

TEST(LightPointDrawable, HandsBinsToGLInPlaceAsColourThenPosition)
{
    vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
    d->addBlendedLightPoint(5, vrn::Vec3f(1.5f, -2.0f, 3.25f), vrn::Vec4f(1.0f, 0.5f, 0.0f, 1.0f));

    const LightPointDrawable::SizedLightPointList& blended = d->getSizedBlendedList();
    // Adding to bin 5 of an empty group creates bins 0 to 5, hence six bins, of which the first
    // five hold nothing.
    ASSERT_EQ(blended.size(), 6u);
    for (size_t k = 0; k < 5; ++k)
        EXPECT_TRUE(blended[k].empty()) << "bin " << k;
    ASSERT_EQ(blended[5].size(), 1u);

    capturedPointers.clear();
    {
        vrn::ref_ptr<vrn::State> state = new vrn::State;
        vrn::RenderInfo renderInfo(state.get());
        vrnTest::GLRecorder rec;
        // Put in after the recorder is constructed, since the recorded text shows just "ptr"; this
        // function keeps the real address.
        vrn::gl().InterleavedArrays = &captureInterleaved;
        d->draw(renderInfo);
    }
    ASSERT_EQ(capturedPointers.size(), 1u);
    EXPECT_EQ(capturedPointers[0], static_cast<const void*>(blended[5].data()));

    const unsigned char* bytes = static_cast<const unsigned char*>(capturedPointers[0]);
    EXPECT_EQ(bytes[0], 255);
    // 0.5 × 255 is 127.5, and packing cuts off the fraction.
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 255);
    float xyz[3];
    std::memcpy(xyz, bytes + 4, sizeof(xyz));
    EXPECT_EQ(xyz[0], 1.5f);
    EXPECT_EQ(xyz[1], -2.0f);
    EXPECT_EQ(xyz[2], 3.25f);
}

// Channels are held between 0 and 1, scaled by 255 and truncated: 2.0 gives 255, −1.0 gives 0, and
// 0.999 gives 254 from 254.7. A value that is not a number gives 0, infinity gives 255.
TEST(LightPointDrawable, PacksColoursRedFirstInMemory)
{
    struct Case
    {
        vrn::Vec4f color;
        unsigned char rgba[4];
    };
    const Case cases[] = {
        {vrn::Vec4f(1.0f, 0.5f, 0.0f, 1.0f), {255, 127, 0, 255}},
        {vrn::Vec4f(2.0f, -1.0f, 0.5f, 1.0f), {255, 0, 127, 255}},
        {vrn::Vec4f(0.0f, 1.0f / 255.0f, 0.999f, 0.0f), {0, 1, 254, 0}},
        {vrn::Vec4f(std::nanf(""), 1.0f, std::numeric_limits<float>::infinity(), -0.0f), {0, 255, 255, 0}},
    };
    vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
    for (const Case& c : cases)
    {
        const unsigned int packed = d->asRGBA(c.color);
        unsigned char bytes[4];
        std::memcpy(bytes, &packed, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bytes[i], c.rgba[i]) << "channel " << i;
    }
    if (d->getByteOrder() == LightPointDrawable::LITTLE_ENDIAN_BYTE_ORDER)
    {
        // In little-endian order the first byte is the lowest, so red 255, green 127, blue 0 and
        // alpha 255 read from the top down as FF 00 7F FF.
        EXPECT_EQ(d->asRGBA(vrn::Vec4f(1.0f, 0.5f, 0.0f, 1.0f)), 0xFF007FFFu);
    }
}

TEST(LightPointDrawable, ResetEmptiesBinsButKeepsThemAndTheirStorage)
{
    vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
    for (int i = 0; i < 100; ++i)
        d->addAdditiveLightPoint(2, vrn::Vec3f(float(i), 0.0f, 0.0f), white);
    d->addOpaqueLightPoint(1, vrn::Vec3f(), white);
    const void* storage = d->getSizedAdditiveList()[2].data();

    d->reset();
    EXPECT_EQ(d->getSizedAdditiveList().size(), 3u);
    EXPECT_EQ(d->getSizedOpaqueList().size(), 2u);
    for (const auto& b : d->getSizedAdditiveList())
        EXPECT_TRUE(b.empty());
    for (const auto& b : d->getSizedOpaqueList())
        EXPECT_TRUE(b.empty());
    EXPECT_FALSE(d->computeBound().valid());

    const std::vector<std::string> calls = drawAndRecord(*d);
    // The single PointSize(1) is the closing one. A second would mean that an empty bin 0 had set
    // its size before finding nothing to draw.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), call("PointSize", {"1"})), 1) << joined(calls);
    for (const std::string& c : calls)
        EXPECT_EQ(c.find("DrawArrays"), std::string::npos) << c;

    // As many lights as before, so the vector stays within the capacity it already has and its
    // address must not change.
    for (int i = 0; i < 100; ++i)
        d->addAdditiveLightPoint(2, vrn::Vec3f(), white);
    EXPECT_EQ(d->getSizedAdditiveList().size(), 3u);
    EXPECT_EQ(d->getSizedAdditiveList()[2].data(), storage);
}

// Each group supplies one extreme, so leaving out any of them changes the box: opaque gives x =
// −1, additive y = 4, blended z = −7. The bin numbers, and so the point sizes, do not widen it.
TEST(LightPointDrawable, BoundCoversEveryGroup)
{
    vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
    EXPECT_FALSE(d->computeBound().valid());
    d->addOpaqueLightPoint(0, vrn::Vec3f(-1.0f, 0.0f, 0.0f), white);
    d->addAdditiveLightPoint(3, vrn::Vec3f(0.0f, 4.0f, 0.0f), white);
    d->addBlendedLightPoint(1, vrn::Vec3f(0.0f, 0.0f, -7.0f), white);
    const vrn::BoundingBox box = d->computeBound();
    EXPECT_EQ(box._min, vrn::Vec3f(-1.0f, 0.0f, -7.0f));
    EXPECT_EQ(box._max, vrn::Vec3f(0.0f, 4.0f, 0.0f));
}

// The time itself follows an update backwards, from 5.0 to 4.5; what is held at zero is the
// interval. A step from 1.0 to 1.25 gives an interval of 0.25, while setting the time gives none.
TEST(LightPointDrawable, ClockNeverRunsBackwards)
{
    struct Case
    {
        double start, update, time, interval;
    };
    const Case cases[] = {{5.0, 4.5, 4.5, 0.0}, {1.0, 1.25, 1.25, 0.25}, {2.0, 2.0, 2.0, 0.0}};
    for (const Case& c : cases)
    {
        vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
        EXPECT_EQ(d->getSimulationTime(), 0.0);
        d->setSimulationTime(c.start);
        EXPECT_EQ(d->getSimulationTimeInterval(), 0.0);
        d->updateSimulationTime(c.update);
        EXPECT_DOUBLE_EQ(d->getSimulationTime(), c.time);
        EXPECT_DOUBLE_EQ(d->getSimulationTimeInterval(), c.interval);
    }
}

// clone() gives an empty drawable with its clock at zero, even when asked for a deep copy. The
// copy constructor takes over the lights and the clock, and assignment gives a drawable that draws
// the same.
TEST(LightPointDrawable, CloneIsEmptyAndCopyDrawsTheSame)
{
    vrn::ref_ptr<LightPointDrawable> d = new LightPointDrawable;
    d->addBlendedLightPoint(3, vrn::Vec3f(1.0f, 1.0f, 1.0f), white);
    d->addOpaqueLightPoint(0, vrn::Vec3f(), white);
    d->setSimulationTime(3.0);
    d->updateSimulationTime(4.0);

    vrn::ref_ptr<vrn::Object> cloned = d->clone(vrn::CopyOp(vrn::CopyOp::DEEP_COPY_ALL));
    LightPointDrawable* clone = dynamic_cast<LightPointDrawable*>(cloned.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->className(), "LightPointDrawable");
    EXPECT_STREQ(clone->libraryName(), "vrn");
    EXPECT_TRUE(clone->getSizedBlendedList().empty());
    EXPECT_TRUE(clone->getSizedOpaqueList().empty());
    EXPECT_EQ(clone->getSimulationTime(), 0.0);
    EXPECT_EQ(clone->getSimulationTimeInterval(), 0.0);

    vrn::ref_ptr<LightPointDrawable> copy = new LightPointDrawable(*d);
    EXPECT_EQ(copy->getSimulationTime(), 4.0);
    EXPECT_EQ(copy->getSimulationTimeInterval(), 1.0);
    EXPECT_EQ(drawAndRecord(*copy), drawAndRecord(*d));

    vrn::ref_ptr<LightPointDrawable> assigned = new LightPointDrawable;
    *assigned = *d;
    EXPECT_EQ(drawAndRecord(*assigned), drawAndRecord(*d));
    EXPECT_FALSE(d->getSupportsDisplayList());
}

// Where GL_POINT_SPRITE is not valid, the sprite drawable must make the plain one's calls.
// Complete recordings are compared here, with the texture-unit selections that drawAndRecord()
// leaves out.
TEST(LightPointSpriteDrawable, WithoutPointSpritesDrawsExactlyAsThePlainDrawable)
{
    vrn::ref_ptr<LightPointDrawable> plain = new LightPointDrawable;
    vrn::ref_ptr<LightPointSpriteDrawable> sprite = new LightPointSpriteDrawable;
    // The cast gives both elements the same type, which a braced list in a for loop needs.
    for (LightPointDrawable* d : {plain.get(), static_cast<LightPointDrawable*>(sprite.get())})
    {
        d->addOpaqueLightPoint(0, vrn::Vec3f(), white);
        d->addBlendedLightPoint(4, vrn::Vec3f(), white);
        d->addAdditiveLightPoint(1, vrn::Vec3f(), white);
    }
    vrn::ref_ptr<vrn::State> plainState = new vrn::State;
    vrn::ref_ptr<vrn::State> spriteState = new vrn::State;
    std::vector<vrnTest::GLRecorder::Call> plainCalls, spriteCalls;
    for (auto* s : {plainState.get(), spriteState.get()})
        s->setModeValidity(GL_POINT_SPRITE, false);
    {
        vrn::RenderInfo ri(plainState.get());
        vrnTest::GLRecorder rec;
        plain->draw(ri);
        plainCalls = rec.calls();
    }
    {
        vrn::RenderInfo ri(spriteState.get());
        vrnTest::GLRecorder rec;
        sprite->draw(ri);
        spriteCalls = rec.calls();
    }
    ASSERT_EQ(spriteCalls.size(), plainCalls.size());
    for (size_t i = 0; i < plainCalls.size(); ++i)
        EXPECT_EQ(spriteCalls[i].text(), plainCalls[i].text()) << i;
}

// Unlike the plain drawable, this one turns two-dimensional texturing on and has GL generate
// texture coordinates across each point, which is what GL_COORD_REPLACE set to 1 asks for.
TEST(LightPointSpriteDrawable, TexturesUnitZeroAndAppliesTheSprite)
{
    vrn::ref_ptr<LightPointSpriteDrawable> sprite = new LightPointSpriteDrawable;
    sprite->addBlendedLightPoint(2, vrn::Vec3f(), white);
    const std::vector<std::string> calls = untilClosingHint(drawAndRecord(*sprite));

    const std::vector<std::string> opening = {
        call("Enable", {n(GL_POINT_SMOOTH)}), call("Enable", {n(GL_BLEND)}),
        call("Disable", {n(GL_LIGHTING)}),    call("Enable", {n(GL_TEXTURE_2D)}),
        call("Enable", {n(GL_POINT_SPRITE)}), call("TexEnvi", {n(GL_POINT_SPRITE), n(GL_COORD_REPLACE), "1"}),
    };
    ASSERT_GE(calls.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + opening.size()), opening)
        << joined(calls);
    // Found by search, because the test does not fix what comes between the opening and this hint.
    // From here on the sequence is the plain drawable's, with bin 2 drawn at size 3.
    const auto hint =
        std::find(calls.begin(), calls.end(), call("Hint", {n(GL_POINT_SMOOTH_HINT), n(GL_NICEST)}));
    ASSERT_NE(hint, calls.end());
    const std::vector<std::string> rest(hint + 1, calls.end());
    EXPECT_EQ(rest, concat({depthOn, {blendTransparent}, depthOff, bin(3, 1), {blendAdditive}, closing}))
        << joined(calls);
    for (const std::string& c : calls)
        EXPECT_NE(c, call("Disable", {n(GL_TEXTURE_1D)}));
}

// A clone has a point sprite of its own, whereas a copy shares the original's.
TEST(LightPointSpriteDrawable, CloneIsAnEmptySpriteDrawableWithItsOwnSprite)
{
    vrn::ref_ptr<LightPointSpriteDrawable> sprite = new LightPointSpriteDrawable;
    sprite->addAdditiveLightPoint(0, vrn::Vec3f(), white);
    vrn::ref_ptr<vrn::Object> cloned = sprite->clone(vrn::CopyOp());
    LightPointSpriteDrawable* clone = dynamic_cast<LightPointSpriteDrawable*>(cloned.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_STREQ(clone->className(), "LightPointSpriteDrawable");
    EXPECT_STREQ(clone->libraryName(), "vrn");
    EXPECT_TRUE(clone->getSizedAdditiveList().empty());
    ASSERT_NE(clone->getPointSprite(), nullptr);
    EXPECT_NE(clone->getPointSprite(), sprite->getPointSprite());

    vrn::ref_ptr<LightPointDrawable> plain = new LightPointDrawable;
    // The relation is not symmetric: a sprite drawable counts as a plain one, since it is derived
    // from it, but a plain one does not count as a sprite drawable.
    EXPECT_TRUE(plain->isSameKindAs(clone));
    EXPECT_FALSE(clone->isSameKindAs(plain.get()));

    vrn::ref_ptr<LightPointSpriteDrawable> copy = new LightPointSpriteDrawable(*sprite);
    EXPECT_EQ(copy->getPointSprite(), sprite->getPointSprite());
    EXPECT_EQ(drawAndRecord(*copy), drawAndRecord(*sprite));
}
