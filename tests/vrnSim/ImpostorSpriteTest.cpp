/*
 * Checks how impostor sprites are pooled, reused, drawn and measured. The pool tests hand sprites
 * out by size and last-used frame, then compare the pool's list with the order it should have. The
 * pool does not keep its sprites alive, so the tests hold their own references and drop them when
 * a sprite is to be destroyed. The later tests build a bare quad without a pool and look at its
 * recorded GL calls, pixel error, bound, clone and what functors are shown.
 */
#include <vrnSim/ImpostorSprite.h>

#include "GLRecorder.h"
#include "NotifyCapture.h"

#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using vrnSim::ImpostorSprite;
using vrnSim::ImpostorSpriteManager;

namespace
{

/// The pool's list front to back, read by moving the front to the back count times: with count
/// the list's length, the order ends as it began.
std::vector<ImpostorSprite*> orderOf(ImpostorSpriteManager& pool, size_t count)
{
    // The count has to match the list. Too small, and the pool is left rotated; too large, and
    // sprites repeat: two sprites read with a count of 3 give a, b, a, which fails the comparison.
    std::vector<ImpostorSprite*> order;
    for (size_t i = 0; i < count && pool.first(); ++i)
    {
        ImpostorSprite* front = pool.first();
        order.push_back(front);
        pool.push_back(front);
    }
    return order;
}

// A pool together with the references that keep its sprites alive. Members are destroyed in
// reverse order, so the held sprites go first, while the pool they are listed in still exists.
struct Pool
{
    vrn::ref_ptr<ImpostorSpriteManager> pool = new ImpostorSpriteManager;
    std::vector<vrn::ref_ptr<ImpostorSprite>> held;

    // Stands for a sprite being asked for and then drawn: the last-used frame is set after the
    // hand-out, so it decides whether later calls find the sprite idle. A reused sprite is held a
    // second time, and all its entries in held must go before it is destroyed.
    ImpostorSprite* hand(int s, int t, int frame, int lastUsed)
    {
        ImpostorSprite* is = pool->createOrReuseImpostorSprite(s, t, frame);
        if (is)
        {
            is->setLastFrameUsed(lastUsed);
            held.push_back(is);
        }
        return is;
    }
};

} // namespace

TEST(ImpostorSpriteManager, HandsOutTheOldestIdleSpriteOfTheSizeOrMakesOne)
{
    Pool p;
    EXPECT_TRUE(p.pool->empty());

    // The limit is frame 0 and each sprite is marked with a later frame, so none is idle for the
    // next call and three separate sprites result.
    ImpostorSprite* a = p.hand(256, 128, 0, 5);
    ImpostorSprite* b = p.hand(256, 256, 0, 5);
    ImpostorSprite* c = p.hand(256, 256, 0, 7);
    EXPECT_FALSE(p.pool->empty());
    EXPECT_NE(a, b);
    EXPECT_NE(b, c) << "b, used at frame 5, is not idle at frame 0";
    EXPECT_EQ(orderOf(*p.pool, 3), (std::vector<ImpostorSprite*>{a, b, c}));

    // Frame 6: b (used at 5) qualifies, c (used at 7) does not, a is of another size.
    EXPECT_EQ(p.pool->createOrReuseImpostorSprite(256, 256, 6), b);
    // A reused sprite moves to the back. This call did not go through hand, so the test has not
    // marked b with a newer frame.
    EXPECT_EQ(p.pool->last(), b);
    EXPECT_EQ(orderOf(*p.pool, 3), (std::vector<ImpostorSprite*>{a, c, b}));

    // Used exactly at the given frame counts as idle; of two qualifying, the one nearer the front.
    EXPECT_EQ(p.pool->createOrReuseImpostorSprite(256, 256, 7), c);
    // The list was a, c, b, and both c (used at 7) and b (used at 5) qualify at frame 7. Place in
    // the list decides, not the older frame, so c is taken and moved behind b.
    EXPECT_EQ(orderOf(*p.pool, 3), (std::vector<ImpostorSprite*>{a, b, c}));

    // A size nobody has: a new sprite at the back, the idle 256 × 128 left where it was.
    ImpostorSprite* d = p.hand(128, 128, 100, 100);
    // At frame 100 sprite a is long idle, but 256 × 128 is not cut down to serve a request for 128
    // × 128: the size must match exactly.
    EXPECT_NE(d, a);
    EXPECT_EQ(orderOf(*p.pool, 4), (std::vector<ImpostorSprite*>{a, b, c, d}));
    EXPECT_EQ(d->s(), 128);
    EXPECT_EQ(d->t(), 128);
    EXPECT_EQ(d->getCamera(), nullptr);
    EXPECT_EQ(d->getParent(), nullptr);
}

TEST(ImpostorSpriteManager, DestroyedSpritesLeaveAConsistentList)
{
    // The three victims are the front, the middle and the back of the list, which each need
    // different links mended.
    for (size_t victim = 0; victim < 3; ++victim)
    {
        SCOPED_TRACE("destroying sprite " + std::to_string(victim));
        Pool p;
        for (int i = 0; i < 3; ++i)
            p.hand(64, 64, 0, 1);
        // Raw pointers, so that this list does not keep the victim alive. Dropping the entry in
        // held then releases the last reference the test has.
        std::vector<ImpostorSprite*> expected = {p.held[0].get(), p.held[1].get(), p.held[2].get()};
        expected.erase(expected.begin() + static_cast<long>(victim));
        p.held.erase(p.held.begin() + static_cast<long>(victim));
        EXPECT_EQ(p.pool->first(), expected.front());
        EXPECT_EQ(p.pool->last(), expected.back());
        EXPECT_EQ(orderOf(*p.pool, 2), expected);
    }

    // With a single sprite the front and the back are the same, and both must be cleared when it
    // goes.
    Pool only;
    only.hand(64, 64, 0, 1);
    only.held.clear();
    EXPECT_TRUE(only.pool->empty());
    EXPECT_EQ(only.pool->last(), nullptr);
}

TEST(ImpostorSpriteManager, ListMaintenanceLeavesOthersAlone)
{
    Pool p;
    ImpostorSprite* a = p.hand(64, 64, 0, 1);
    ImpostorSprite* b = p.hand(64, 64, 0, 1);

    // Null is accepted and ignored by both calls, and pushing the sprite that is already last
    // changes nothing.
    p.pool->push_back(nullptr);
    p.pool->push_back(b);
    p.pool->remove(nullptr);
    EXPECT_EQ(orderOf(*p.pool, 2), (std::vector<ImpostorSprite*>{a, b}));

    // A removed sprite is out for good: destroying it later must not touch the list.
    p.pool->remove(a);
    // The pool no longer lists a, but held still owns it. It is destroyed only by the erase below.
    EXPECT_EQ(p.pool->first(), b);
    EXPECT_EQ(p.pool->last(), b);
    p.held.erase(p.held.begin());
    EXPECT_EQ(p.pool->first(), b);

    // Moving a sprite into a second pool takes it out of the first.
    vrn::ref_ptr<ImpostorSpriteManager> other = new ImpostorSpriteManager;
    // At the end of the test this second pool is destroyed before p, having been declared later,
    // so b outlives the pool that lists it.
    other->push_back(b);
    EXPECT_TRUE(p.pool->empty());
    EXPECT_EQ(other->first(), b);
    p.pool->remove(b); // not its pool: nothing happens
    EXPECT_EQ(other->first(), b);
}

// Frames of hand-outs over sprites of several sizes, interleaved, most of them busy in the current
// frame, with the odd sprite moved, destroyed, resized or set back to an older frame: every
// hand-out must be the one a plain walk of the list front to back finds.
TEST(ImpostorSpriteManager, HandOutMatchesAPlainWalkOfTheList)
{
    // The vector order is a simple model of the pool's list. Each step is applied to both, and a
    // hand-out that differs from the model's answer stops the test at once.
    Pool p;
    std::vector<ImpostorSprite*> order; // the list as it must be, front to back
    // The seed is fixed, so a failing frame and step come up again on the next run with the same
    // library.
    std::mt19937 random(17);
    // Gives 0 to n - 1, so n must be at least 1. Picking from the list is safe from n = 0 because
    // an empty list goes to the hand-out branch.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const int sizes[] = {16, 32, 64};

    for (int frame = 1; frame <= 60; ++frame)
    {
        for (int step = 0; step < 40; ++step)
        {
            // Of 20 equally likely values, 0 to 13 hand out, 14 and 15 change the last-used frame,
            // 16 and 17 move to the back, 18 resizes and 19 destroys.
            const int what = pick(20);
            if (what < 14 || order.empty())
            {
                const int s = sizes[pick(3)];
                const int t = sizes[pick(3)];
                // Mostly the usual limit, a frame or ten back; now and then a later or earlier one.
                const int limit = frame - (what == 0 ? -2 : what == 1 ? 10 : 1);
                // The first match from the front is the right answer. It stays null if no sprite
                // of the size is idle, and then a new one is due.
                ImpostorSprite* expected = nullptr;
                for (ImpostorSprite* is : order)
                    if (is->getLastFrameUsed() <= limit && is->s() == s && is->t() == t)
                    {
                        expected = is;
                        break;
                    }
                // The sprite is marked with the current frame, so the usual limit of frame - 1
                // passes over it for now. At frame 10 a limit of 9 skips it, while the occasional
                // limit of 12 takes it again.
                ImpostorSprite* got = p.hand(s, t, limit, frame);
                if (expected)
                    ASSERT_EQ(got, expected) << "frame " << frame << " step " << step;
                else
                    ASSERT_EQ(std::find(order.begin(), order.end(), got), order.end());
                // Serves both cases: a reused sprite is taken from its old place, and for a new
                // one nothing is found to remove. Either way it ends up at the back.
                order.erase(std::remove(order.begin(), order.end(), got), order.end());
                order.push_back(got);
            }
            else
            {
                ImpostorSprite* is = order[static_cast<size_t>(pick(static_cast<int>(order.size())))];
                // Changing the frame or the size leaves the sprite's place in the list alone, so
                // the model is not touched in those branches. The frame set here lies 1 to 12
                // before the current one, and may be negative in the first frames.
                if (what < 16)
                    is->setLastFrameUsed(frame - 1 - pick(12)); // drawn again, or set back
                else if (what < 18)
                {
                    p.pool->push_back(is);
                    order.erase(std::find(order.begin(), order.end(), is));
                    order.push_back(is);
                }
                else if (what < 19)
                    is->setTexture(is->getTexture(), sizes[pick(3)], sizes[pick(3)]);
                else
                {
                    // Leaves the model first, since the pointer in it would dangle once the
                    // references in held are gone.
                    order.erase(std::find(order.begin(), order.end(), is));
                    // The fixture holds a sprite once per hand-out.
                    p.held.erase(std::remove(p.held.begin(), p.held.end(), is), p.held.end());
                }
            }
        }
        // Looking at the two ends does not disturb the list. The full reading moves every sprite
        // once, so it waits until all frames are done.
        ASSERT_EQ(p.pool->first(), order.front());
        ASSERT_EQ(p.pool->last(), order.back());
    }
    EXPECT_EQ(orderOf(*p.pool, order.size()), order);
}

TEST(ImpostorSpriteManager, SpritesOutliveTheirPool)
{
    // Declared outside the inner block, so these references are still there when the pool's own
    // reference is dropped at its end.
    vrn::ref_ptr<ImpostorSprite> a, b;
    {
        vrn::ref_ptr<ImpostorSpriteManager> pool = new ImpostorSpriteManager;
        a = pool->createOrReuseImpostorSprite(32, 32, 0);
        b = pool->createOrReuseImpostorSprite(32, 32, 0);
    }
    // Under the address sanitizer, any reach back into the dead pool fails here.
    a = nullptr;
    b = nullptr;
}

TEST(ImpostorSpriteManager, NewSpriteStateSet)
{
    Pool p;
    ImpostorSprite* is = p.hand(64, 32, 0, 0);
    const vrn::StateSet* ss = is->getStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->getMode(GL_CULL_FACE), vrn::StateAttribute::OFF);
    EXPECT_EQ(ss->getMode(GL_LIGHTING), vrn::StateAttribute::OFF);
    EXPECT_EQ(ss->getMode(GL_BLEND), vrn::StateAttribute::ON);
    EXPECT_EQ(ss->getMode(GL_ALPHA_TEST), vrn::StateAttribute::ON);
    EXPECT_EQ(ss->getRenderingHint(), vrn::StateSet::TRANSPARENT_BIN);

    const vrn::AlphaFunc* alpha =
        dynamic_cast<const vrn::AlphaFunc*>(ss->getAttribute(vrn::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getFunction(), vrn::AlphaFunc::GREATER);
    // Greater than 0 drops only the texels with no coverage at all; partly covered ones along the
    // outline pass and go on to be blended.
    EXPECT_EQ(alpha->getReferenceValue(), 0.0f);

    const vrn::BlendFunc* blend =
        dynamic_cast<const vrn::BlendFunc*>(ss->getAttribute(vrn::StateAttribute::BLENDFUNC));
    ASSERT_NE(blend, nullptr);
    // The picture counts by its alpha and what lies behind by the rest: at alpha 0.25 a pixel is a
    // quarter sprite and three quarters background.
    EXPECT_EQ(blend->getSource(), static_cast<GLenum>(GL_SRC_ALPHA));
    EXPECT_EQ(blend->getDestination(), static_cast<GLenum>(GL_ONE_MINUS_SRC_ALPHA));

    const vrn::Texture2D* texture =
        dynamic_cast<const vrn::Texture2D*>(ss->getTextureAttribute(0, vrn::StateAttribute::TEXTURE));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture, is->getTexture());
    EXPECT_EQ(texture->getFilter(vrn::Texture::MIN_FILTER), vrn::Texture::LINEAR);
    EXPECT_EQ(texture->getFilter(vrn::Texture::MAG_FILTER), vrn::Texture::LINEAR);
    EXPECT_EQ(ss->getTextureMode(0, GL_TEXTURE_2D), vrn::StateAttribute::ON);

    const vrn::TexEnv* texenv =
        dynamic_cast<const vrn::TexEnv*>(ss->getTextureAttribute(0, vrn::StateAttribute::TEXENV));
    ASSERT_NE(texenv, nullptr);
    // The texture's colour is used as it is, not multiplied by the quad's own colour or by
    // lighting.
    EXPECT_EQ(texenv->getMode(), vrn::TexEnv::REPLACE);

    // The environment, alpha test and blend function are the pool's, shared; the state set is the
    // sprite's own.
    ImpostorSprite* second = p.hand(64, 32, -1, 0); // the first, used at 0, is not idle at -1
    EXPECT_NE(second->getStateSet(), ss);
    EXPECT_EQ(second->getStateSet()->getTextureAttribute(0, vrn::StateAttribute::TEXENV), texenv);
    EXPECT_EQ(second->getStateSet()->getAttribute(vrn::StateAttribute::ALPHAFUNC), alpha);
    EXPECT_EQ(second->getStateSet()->getAttribute(vrn::StateAttribute::BLENDFUNC), blend);
}

TEST(ImpostorSpriteManager, StateSetPoolRestartsOnReset)
{
    vrn::ref_ptr<ImpostorSpriteManager> pool = new ImpostorSpriteManager;
    // A braced list is evaluated from left to right, so first holds the sets in the order they
    // were handed out.
    std::vector<vrn::StateSet*> first = {pool->createOrReuseStateSet(), pool->createOrReuseStateSet(),
                                         pool->createOrReuseStateSet()};
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
    EXPECT_NE(first[0], first[2]);
    pool->reset();
    // After a reset the same sets come round again in the same order. Only when all three are out
    // is a further one needed, which must be new.
    for (vrn::StateSet* ss : first)
        EXPECT_EQ(pool->createOrReuseStateSet(), ss);
    vrn::StateSet* fourth = pool->createOrReuseStateSet();
    for (vrn::StateSet* ss : first)
        EXPECT_NE(fourth, ss);
}

namespace
{

// A 2 × 2 square at z = 0, its corners running from top left down and round to top right. The
// control points equal the corners, so the pixel error starts at zero.
vrn::ref_ptr<ImpostorSprite> unitQuad()
{
    vrn::ref_ptr<ImpostorSprite> is = new ImpostorSprite;
    const vrn::Vec3f corners[4] = {{-1, 1, 0}, {-1, -1, 0}, {1, -1, 0}, {1, 1, 0}};
    const vrn::Vec2f tex[4] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
    for (int i = 0; i < 4; ++i)
    {
        is->getCoords()[i] = corners[i];
        is->getTexCoords()[i] = tex[i];
        is->getControlCoords()[i] = corners[i];
    }
    // The corners were written straight into the sprite's array, so the bound has to be marked
    // stale by hand.
    is->dirtyBound();
    return is;
}

} // namespace

TEST(ImpostorSprite, DrawsOneTexturedQuad)
{
    vrn::ref_ptr<ImpostorSprite> is = unitQuad();
    vrn::ref_ptr<vrn::State> state = new vrn::State;
    vrn::RenderInfo renderInfo(state.get());
    vrnTest::GLRecorder rec;
    is->draw(renderInfo);

    // The calls are compared as text, in full and in order. A corner's texture coordinate must
    // come before its vertex, because in immediate mode the vertex takes whatever coordinate is
    // current. Pointer arguments show as "ptr", so the vertex positions themselves are not checked
    // here.
    std::vector<std::string> calls;
    for (const vrnTest::GLRecorder::Call& c : rec.calls())
        calls.push_back(c.text());
    const std::string unit = std::to_string(GL_TEXTURE0);
    const std::vector<std::string> expected = {
        "Color4fv(ptr)",
        "Begin(" + std::to_string(GL_QUADS) + ")",
        "MultiTexCoord4f(" + unit + ", 0, 1, 0, 1)",
        "Vertex3fv(ptr)",
        "MultiTexCoord4f(" + unit + ", 0, 0, 0, 1)",
        "Vertex3fv(ptr)",
        "MultiTexCoord4f(" + unit + ", 1, 0, 0, 1)",
        "Vertex3fv(ptr)",
        "MultiTexCoord4f(" + unit + ", 1, 1, 0, 1)",
        "Vertex3fv(ptr)",
        "End()",
    };
    EXPECT_EQ(calls, expected) << rec.dump();
}

TEST(ImpostorSprite, PixelErrorIsTheWidestCornerGap)
{
    vrn::ref_ptr<ImpostorSprite> is = unitQuad();
    const vrn::Matrixd scaleToPixels = vrn::Matrixd::scale(100.0, 100.0, 1.0);
    EXPECT_EQ(is->calcPixelError(scaleToPixels), 0.0f) << "coinciding control points";

    // Control points moved by (0.03, 0.04) and (0, 0.01): 5 and 1 pixels apart after scaling;
    // z does not count.
    is->getControlCoords()[2] += vrn::Vec3f(0.03f, 0.04f, 7.0f);
    is->getControlCoords()[0] += vrn::Vec3f(0.0f, 0.01f, 0.0f);
    // The widest gap counts, not the sum or the mean: √(3² + 4²) = 5 against 1. The tolerance
    // allows for float rounding near 1, which the scale makes a hundred times larger.
    EXPECT_NEAR(is->calcPixelError(scaleToPixels), 5.0f, 1e-4f);

    // A corner on the eye plane (w = 0) has no pixel position: the picture is unusable.
    vrn::Matrixd projective;
    // Matrix elements are row, then column, with points multiplied as rows. All four corners have
    // z = 0 and so get w = 0, although one control point was raised to z = 7 above.
    projective(2, 3) = 1.0; // w = z
    projective(3, 3) = 0.0;
    EXPECT_EQ(is->calcPixelError(projective), std::numeric_limits<float>::infinity());
}

TEST(ImpostorSprite, BoundIsTheCornersAndWarnsWhenNone)
{
    vrn::ref_ptr<ImpostorSprite> is = unitQuad();
    const vrn::BoundingBox& bb = is->getBound();
    EXPECT_EQ(bb.xMin(), -1.0f);
    EXPECT_EQ(bb.yMax(), 1.0f);
    EXPECT_EQ(bb.zMin(), 0.0f);

    // The capture must be in place before getBound, as the warning comes while the bound is being
    // computed.
    vrnTest::NotifyCapture capture(vrn::WARN);
    // Comparisons with NaN are false, so no corner can widen the box in x. One axis without extent
    // is enough to make it invalid, though y and z still hold numbers.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 4; ++i)
        is->getCoords()[i].x() = nan;
    is->dirtyBound();
    EXPECT_FALSE(is->getBound().valid());
    EXPECT_TRUE(capture.contains("******* ImpostorSprite::computeBound() problem"));
}

TEST(ImpostorSprite, CloneIsAFreshSprite)
{
    Pool p;
    ImpostorSprite* rendered = p.hand(64, 64, 0, 3);
    // The camera and the moved corner give the sprite something to lose, so a clone that copied
    // them would be noticed even under a deep copy.
    rendered->setCamera(new vrn::Camera);
    rendered->getCoords()[0].set(1, 2, 3);
    vrn::ref_ptr<vrn::Object> object = rendered->clone(vrn::CopyOp::DEEP_COPY_ALL);
    // A plain pointer into what object owns; it is valid as long as object is.
    ImpostorSprite* copy = dynamic_cast<ImpostorSprite*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getTexture(), nullptr);
    EXPECT_EQ(copy->getCamera(), nullptr);
    EXPECT_EQ(copy->getStateSet(), nullptr);
    EXPECT_EQ(copy->getCoords()[0], vrn::Vec3f(0, 0, 0));
    EXPECT_EQ(copy->s(), 0);
    EXPECT_STREQ(copy->className(), "ImpostorSprite");
    EXPECT_STREQ(copy->libraryName(), "vrnSim");
    EXPECT_FALSE(copy->getUseDisplayList());

    // Colour is private: it shows in what the copy draws.
    vrn::ref_ptr<vrn::State> state = new vrn::State;
    vrn::RenderInfo renderInfo(state.get());
    vrnTest::GLRecorder rec;
    copy->draw(renderInfo);
    EXPECT_EQ(rec.count("Color4fv"), 1u);
}

namespace
{

// Notes which attributes the sprite offers and how many elements each has, for the two element
// types the quad uses. The values are not looked at.
struct CountingFunctor : public vrn::Drawable::ConstAttributeFunctor
{
    std::vector<std::pair<unsigned int, unsigned int>> seen; // type, count
    void apply(vrn::Drawable::AttributeType type, unsigned int n, const vrn::Vec3f*) override
    {
        seen.push_back({type, n});
    }
    void apply(vrn::Drawable::AttributeType type, unsigned int n, const vrn::Vec2f*) override
    {
        seen.push_back({type, n});
    }
};

// Keeps only the size of a Vec3f vertex array and the drawArrays calls. A quad sent as indexed
// elements or between begin and end would leave draws empty and fail the test.
struct RecordingPrimitives : public vrn::PrimitiveFunctor
{
    unsigned int vertices = 0;
    std::vector<std::string> draws;
    void setVertexArray(unsigned int, const vrn::Vec2f*) override {}
    void setVertexArray(unsigned int n, const vrn::Vec3f*) override { vertices = n; }
    void setVertexArray(unsigned int, const vrn::Vec4f*) override {}
    void setVertexArray(unsigned int, const vrn::Vec2d*) override {}
    void setVertexArray(unsigned int, const vrn::Vec3d*) override {}
    void setVertexArray(unsigned int, const vrn::Vec4d*) override {}
    void drawArrays(GLenum mode, GLint first, GLsizei count) override
    {
        draws.push_back(std::to_string(mode) + " " + std::to_string(first) + " " + std::to_string(count));
    }
    void drawElements(GLenum, GLsizei, const GLubyte*) override {}
    void drawElements(GLenum, GLsizei, const GLushort*) override {}
    void drawElements(GLenum, GLsizei, const GLuint*) override {}
    void begin(GLenum) override {}
    void vertex(const vrn::Vec2f&) override {}
    void vertex(const vrn::Vec3f&) override {}
    void vertex(const vrn::Vec4f&) override {}
    void vertex(float, float) override {}
    void vertex(float, float, float) override {}
    void vertex(float, float, float, float) override {}
    void end() override {}
};

} // namespace

TEST(ImpostorSprite, FunctorsSeeTheQuad)
{
    vrn::ref_ptr<ImpostorSprite> is = unitQuad();
    CountingFunctor attributes;
    // The cast to const selects the accept overload that takes a read-only attribute functor.
    static_cast<const ImpostorSprite&>(*is).accept(attributes);
    const std::vector<std::pair<unsigned int, unsigned int>> expected = {
        {vrn::Drawable::VERTICES, 4u}, {vrn::Drawable::TEXTURE_COORDS_0, 4u}};
    EXPECT_EQ(attributes.seen, expected);

    RecordingPrimitives primitives;
    is->accept(primitives);
    EXPECT_EQ(primitives.vertices, 4u);
    EXPECT_EQ(primitives.draws, (std::vector<std::string>{std::to_string(GL_QUADS) + " 0 4"}));
}
