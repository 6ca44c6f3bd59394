#include <vrnSim/Impostor.h>

#include "NotifyCapture.h"
#include "RenderHarness.h"
#include "Scenes.h"

#include <vrnUtil/CullVisitor.h>

#include <vrn/Array.h>
#include <vrn/DisplaySettings.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/State.h>
#include <vrn/Viewport.h>

#include <gtest/gtest.h>

#include <vector>

using vrnSim::Impostor;
using vrnSim::ImpostorSprite;
using vrnSim::ImpostorSpriteManager;

namespace
{

/// A 2 × 2 square in the XY plane around the origin (bounding radius √2).
vrn::ref_ptr<vrn::Geode> makeSquare(float size = 2.0f)
{
    return vrnTest::makeSquare(size * 0.5f);
}

vrn::ref_ptr<Impostor> makeImpostor(float threshold = -1.0f)
{
    vrn::ref_ptr<Impostor> impostor = new Impostor;
    impostor->addChild(makeSquare().get(), 0.0f, 1e7f);
    impostor->setImpostorThreshold(threshold);
    return impostor;
}

/// What one cull put into a render stage.
struct Culled
{
    std::vector<vrn::Drawable*> drawables;
    std::vector<vrnUtil::StateGraph*> graphs;
    unsigned int sprites() const
    {
        unsigned int n = 0;
        for (vrn::Drawable* d : drawables)
            if (dynamic_cast<ImpostorSprite*>(d)) ++n;
        return n;
    }
    unsigned int geometries() const { return static_cast<unsigned int>(drawables.size()) - sprites(); }
};

void collect(const vrnUtil::RenderBin& bin, Culled& out)
{
    for (vrnUtil::StateGraph* graph : bin.getStateGraphList())
    {
        out.graphs.push_back(graph);
        for (const vrn::ref_ptr<vrnUtil::RenderLeaf>& leaf : graph->getLeaves())
            out.drawables.push_back(leaf->getDrawable());
    }
    for (const auto& child : bin.getRenderBinList())
        collect(*child.second, out);
}

/// The shared harness for one view of a 64 × 64 viewport, looking down −Z from (0, 0, 10) by
/// default, with a state of the given context ID; cull() lists what the stage gathered.
class CullFixture : public vrnTest::CullHarness
{
public:
    explicit CullFixture(unsigned int contextID = 0) : CullHarness(64, 64)
    {
        state().setContextID(contextID);
        setView(vrn::Matrixd::translate(0.0, 0.0, -10.0));
        // A colour of its own, so the impostor passes can be seen to take over the stage's.
        stage().setClearColor(vrn::Vec4f(0.2f, 0.3f, 0.4f, 1.0f));
    }

    /// Culls node as frame number frame.
    Culled cull(vrn::Node& node, unsigned int frame)
    {
        Culled culled;
        collect(CullHarness::cull(node, frame), culled);
        return culled;
    }

    ImpostorSpriteManager* pool() { return dynamic_cast<ImpostorSpriteManager*>(cv().getUserData()); }
};

struct CountingVisitor : public vrn::NodeVisitor
{
    CountingVisitor() : vrn::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}
    unsigned int geodes = 0;
    void apply(vrn::Geode&) override { ++geodes; }
};

} // namespace

TEST(Impostor, DrawsASpriteOnlyFarEnoughAway)
{
    struct Case
    {
        const char* name;
        float threshold;
        float lodScale;
        float eyeDistance; // along +Z; the square's bounding radius is √2 ≈ 1.414
        bool active;
        bool sprite;
    };
    const Case cases[] = {
        {"default threshold, far", -1.0f, 1.0f, 10.0f, true, true},
        {"nearer than the threshold", 20.0f, 1.0f, 10.0f, true, false},
        {"negative threshold acts as its size", -20.0f, 1.0f, 10.0f, true, false},
        {"level-of-detail scale pushes it out", 20.0f, 3.0f, 10.0f, true, true},
        {"impostors inactive", -1.0f, 1.0f, 10.0f, false, false},
        {"eye within √2 radii of the centre", -1.0f, 1.0f, 1.9f, true, false},
        {"eye just beyond √2 radii", -1.0f, 1.0f, 2.1f, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<Impostor> impostor = makeImpostor(c.threshold);
        CullFixture f;
        f.setView(vrn::Matrixd::translate(0.0, 0.0, -c.eyeDistance));
        f.cv().setLODScale(c.lodScale);
        f.cv().setImpostorsActive(c.active);
        Culled culled = f.cull(*impostor, 1);
        EXPECT_EQ(culled.sprites(), c.sprite ? 1u : 0u);
        EXPECT_EQ(culled.geometries(), c.sprite ? 0u : 1u);
        EXPECT_EQ(f.stage().getPreRenderList().size(), c.sprite ? 1u : 0u);
    }

    // Any other visitor sees an LOD.
    vrn::ref_ptr<Impostor> impostor = makeImpostor();
    CountingVisitor counter;
    impostor->accept(counter);
    EXPECT_EQ(counter.geodes, 1u);
}

TEST(Impostor, FirstCullRendersTheSpriteAndDrawsIt)
{
    vrn::ref_ptr<Impostor> impostor = makeImpostor();
    CullFixture f;
    f.cv().setComputeNearFarMode(vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR);
    Culled culled = f.cull(*impostor, 5);
    ASSERT_EQ(culled.sprites(), 1u);
    ImpostorSprite* sprite = static_cast<ImpostorSprite*>(culled.drawables[0]);

    EXPECT_EQ(sprite->getParent(), impostor.get());
    EXPECT_EQ(sprite->getLastFrameUsed(), 5);
    ASSERT_EQ(impostor->getImpostorSpriteList(0).size(), 1u);
    EXPECT_EQ(impostor->getImpostorSpriteList(0)[0].get(), sprite);
    EXPECT_EQ(sprite->getStoredLocalEyePoint(), vrn::Vec3f(0, 0, 10));
    EXPECT_EQ(f.pool()->last(), sprite) << "the pool is the cull visitor's user data";

    // The quad faces the eye and encloses the sphere's outline: the square's corners are inside.
    const vrn::Vec3f* coords = sprite->getCoords();
    EXPECT_LT(coords[0].x(), -1.414f);
    EXPECT_GT(coords[0].y(), 1.414f);
    EXPECT_GT(coords[2].x(), 1.414f);
    EXPECT_LT(coords[2].y(), -1.414f);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(coords[i].z(), 0.0f, 1e-5f);

    // The picture is rendered in this very cull, by a pre-render pass holding the children.
    ASSERT_EQ(f.stage().getPreRenderList().size(), 1u);
    vrnUtil::RenderStage* pass = f.stage().getPreRenderList()[0].second.get();
    Culled rendered;
    collect(*pass, rendered);
    EXPECT_EQ(rendered.geometries(), 1u);
    EXPECT_EQ(rendered.sprites(), 0u);

    vrn::Camera* camera = sprite->getCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(pass->getCamera(), camera);
    // Drawn with the frame's other pictures into one scratch framebuffer.
    EXPECT_TRUE(pass->getBatchable());
    EXPECT_EQ(camera->getRenderOrder(), vrn::Camera::PRE_RENDER);
    EXPECT_EQ(camera->getReferenceFrame(), vrn::Transform::ABSOLUTE_RF);
    EXPECT_EQ(camera->getRenderTargetImplementation(), vrn::Camera::FRAME_BUFFER_OBJECT);
    EXPECT_EQ(camera->getRenderTargetFallback(), vrn::Camera::FRAME_BUFFER);
    EXPECT_EQ(camera->getClearColor(), vrn::Vec4f(0.2f, 0.3f, 0.4f, 0.0f));
    ASSERT_NE(camera->getViewport(), nullptr);
    EXPECT_EQ(camera->getViewport()->width(), sprite->s());
    EXPECT_EQ(camera->getViewport()->height(), sprite->t());
    const vrn::Camera::BufferAttachmentMap& attachments = camera->getBufferAttachmentMap();
    ASSERT_EQ(attachments.count(vrn::Camera::COLOR_BUFFER), 1u);
    EXPECT_EQ(attachments.at(vrn::Camera::COLOR_BUFFER)._texture.get(), sprite->getTexture());
    EXPECT_EQ(sprite->getTexture()->getInternalFormat(), GL_RGBA);
    EXPECT_EQ(sprite->getTexture()->getTextureWidth(), sprite->s());

    // The sprite sits in the transparent bin, at the centre's eye depth.
    ASSERT_EQ(culled.graphs.size(), 1u);
    EXPECT_EQ(culled.graphs[0]->getLeaves()[0]->getDepth(), 10.0f);
}

TEST(Impostor, RendersAgainOnlyWhenTheViewMovesEnough)
{
    vrn::ref_ptr<Impostor> impostor = makeImpostor();
    CullFixture f;
    f.cv().setImpostorPixelErrorThreshold(4.0f);

    f.setEye(vrn::Vec3f(0, 0, 10));
    ImpostorSprite* first = static_cast<ImpostorSprite*>(f.cull(*impostor, 1).drawables.at(0));
    EXPECT_EQ(f.stage().getPreRenderList().size(), 1u);

    // A small step: the parallax stays under the threshold and the same picture is drawn.
    f.setEye(vrn::Vec3f(0.05f, 0, 10));
    Culled again = f.cull(*impostor, 2);
    EXPECT_EQ(again.drawables.at(0), first);
    EXPECT_EQ(f.stage().getPreRenderList().size(), 0u);
    EXPECT_EQ(first->getLastFrameUsed(), 2);

    // Swinging round the side: a new picture, in a new sprite (the first is not idle yet).
    f.setEye(vrn::Vec3f(6, 0, 8));
    Culled moved = f.cull(*impostor, 3);
    EXPECT_EQ(f.stage().getPreRenderList().size(), 1u);
    EXPECT_NE(moved.drawables.at(0), first);
    EXPECT_EQ(impostor->getImpostorSpriteList(0).size(), 2u);

    // Back where the first was taken: it is the nearest and still good.
    f.setEye(vrn::Vec3f(0, 0, 10));
    EXPECT_EQ(f.cull(*impostor, 4).drawables.at(0), first);
    EXPECT_EQ(f.stage().getPreRenderList().size(), 0u);
}

TEST(Impostor, TextureSizeFollowsTheProjectedExtent)
{
    struct Case
    {
        const char* name;
        float radius;         // of a user-defined bound, seen from far away: the quad is 2r across
        double viewportWidth; // the orthographic view maps one unit to one pixel across, 0.7 up
        int s, t;
    };
    const Case cases[] = {
        {"100 × 70 pixels", 50.0f, 1000.0, 128, 64},
        {"300 wide in a 100-pixel viewport", 150.0f, 100.0, 64, 256},
        {"below a pixel still gets a texel", 0.2f, 1000.0, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<Impostor> impostor = new Impostor;
        impostor->addChild(makeSquare().get(), 0.0f, 1e7f);
        impostor->setCenter(vrn::Vec3f(0, 0, 0));
        impostor->setRadius(c.radius);

        CullFixture f;
        f.cv().setSmallFeatureCullingPixelSize(0.0f);
        const double halfWidth = c.viewportWidth / 2.0;
        const double halfHeight = 500.0 / 0.7;
        f.setViewport(c.viewportWidth, 1000.0);
        f.setProjection(vrn::Matrixd::ortho(-halfWidth, halfWidth, -halfHeight, halfHeight, 1.0, 1e6));
        f.setView(vrn::Matrixd::translate(0.0, 0.0, -1e5));
        Culled culled = f.cull(*impostor, 1);
        ASSERT_EQ(culled.sprites(), 1u);
        const ImpostorSprite* sprite = static_cast<const ImpostorSprite*>(culled.drawables[0]);
        EXPECT_EQ(sprite->s(), c.s);
        EXPECT_EQ(sprite->t(), c.t);
    }
}

TEST(Impostor, BestSpriteIsTheNearestEarlierOnATie)
{
    vrn::ref_ptr<ImpostorSpriteManager> pool = new ImpostorSpriteManager;
    vrn::ref_ptr<Impostor> impostor = new Impostor;
    const unsigned int beyond = vrn::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts() + 3;
    EXPECT_EQ(impostor->findBestImpostorSprite(beyond, vrn::Vec3f()), nullptr);

    const vrn::Vec3f eyes[3] = {{1, 0, 0}, {-1, 0, 0}, {0, 5, 0}};
    ImpostorSprite* sprites[3];
    for (int i = 0; i < 3; ++i)
    {
        sprites[i] = pool->createOrReuseImpostorSprite(8, 8, -100);
        sprites[i]->setStoredLocalEyePoint(eyes[i]);
        sprites[i]->setLastFrameUsed(0);
        impostor->addImpostorSprite(beyond, sprites[i]);
    }
    EXPECT_EQ(impostor->getImpostorSpriteList(beyond).size(), 3u);
    EXPECT_EQ(impostor->findBestImpostorSprite(beyond, vrn::Vec3f(0, 0, 0)), sprites[0]);
    EXPECT_EQ(impostor->findBestImpostorSprite(beyond, vrn::Vec3f(-0.5f, 0, 0)), sprites[1]);
    EXPECT_EQ(impostor->findBestImpostorSprite(beyond, vrn::Vec3f(0, 4, 0)), sprites[2]);
    EXPECT_EQ(impostor->findBestImpostorSprite(0, vrn::Vec3f()), nullptr) << "other contexts are apart";
}

TEST(Impostor, SpritesChangeHandsBetweenImpostors)
{
    vrn::ref_ptr<ImpostorSpriteManager> pool = new ImpostorSpriteManager;
    vrn::ref_ptr<Impostor> a = new Impostor;
    vrn::ref_ptr<Impostor> b = new Impostor;
    ImpostorSprite* s1 = pool->createOrReuseImpostorSprite(8, 8, -1);
    ImpostorSprite* s2 = pool->createOrReuseImpostorSprite(8, 8, -1);
    a->addImpostorSprite(1, s1);
    a->addImpostorSprite(1, s2);
    a->addImpostorSprite(1, s1); // already a's: nothing
    a->addImpostorSprite(1, nullptr);
    ASSERT_EQ(a->getImpostorSpriteList(1).size(), 2u);

    b->addImpostorSprite(1, s1);
    EXPECT_EQ(s1->getParent(), b.get());
    ASSERT_EQ(a->getImpostorSpriteList(1).size(), 1u);
    EXPECT_EQ(a->getImpostorSpriteList(1)[0].get(), s2);
    EXPECT_EQ(b->getImpostorSpriteList(1)[0].get(), s1);

    // A sprite that outlives its impostor forgets it, so the next owner does not reach back.
    vrn::ref_ptr<ImpostorSprite> survivor = s2;
    a = nullptr;
    EXPECT_EQ(survivor->getParent(), nullptr);
    b->addImpostorSprite(1, survivor.get());
    EXPECT_EQ(b->getImpostorSpriteList(1).size(), 2u);
}

TEST(Impostor, CopyKeepsTheThresholdButNoSprites)
{
    vrn::ref_ptr<Impostor> impostor = makeImpostor(42.0f);
    CullFixture f;
    f.cv().setImpostorPixelErrorThreshold(4.0f);
    f.setView(vrn::Matrixd::translate(0.0, 0.0, -100.0));
    ASSERT_EQ(f.cull(*impostor, 1).sprites(), 1u);

    vrn::ref_ptr<Impostor> copy = new Impostor(*impostor);
    EXPECT_EQ(copy->getImpostorThreshold(), 42.0f);
    EXPECT_EQ(copy->getNumChildren(), 1u);
    EXPECT_TRUE(copy->getImpostorSpriteList(0).empty());

    impostor->setImpostorThresholdToBound(10.0f);
    EXPECT_FLOAT_EQ(impostor->getImpostorThreshold(), 10.0f * impostor->getBound().radius());
}

TEST(Impostor, ContextsAndPoolsAreApart)
{
    // A context ID past the presized lists grows them.
    const unsigned int contextID = vrn::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts() + 1;
    vrn::ref_ptr<Impostor> impostor = makeImpostor();
    CullFixture f(contextID);
    vrn::ref_ptr<vrn::Referenced> foreign = new vrn::Referenced;
    f.cv().setUserData(foreign.get());
    ASSERT_EQ(f.cull(*impostor, 1).sprites(), 1u);
    EXPECT_EQ(impostor->getImpostorSpriteList(contextID).size(), 1u);
    EXPECT_TRUE(impostor->getImpostorSpriteList(0).empty());
    EXPECT_NE(f.pool(), nullptr) << "other user data gives way to a sprite pool";
}

TEST(Impostor, SpritesOfThisFrameAreNeverHandedOutAgain)
{
    // With nothing kept between frames, a second impostor of the same size in the same cull
    // must still get a sprite of its own: the first one's picture is drawn this frame.
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<Impostor> left = makeImpostor();
    vrn::ref_ptr<Impostor> right = makeImpostor();
    root->addChild(left.get());
    root->addChild(right.get());
    CullFixture f;
    f.cv().setNumberOfFrameToKeepImpostorSprites(0);
    Culled culled = f.cull(*root, 7);
    ASSERT_EQ(culled.sprites(), 2u);
    EXPECT_NE(culled.drawables[0], culled.drawables[1]);
    EXPECT_EQ(left->getImpostorSpriteList(0).size(), 1u);
    EXPECT_EQ(right->getImpostorSpriteList(0).size(), 1u);

    // The next frame may take either.
    Culled next = f.cull(*root, 8);
    EXPECT_EQ(next.sprites(), 2u);
}

TEST(Impostor, DepthSortedSpritesAndInvalidBounds)
{
    vrn::ref_ptr<Impostor> impostor = makeImpostor();
    CullFixture f;
    f.cv().setDepthSortImpostorSprites(true);
    Culled culled = f.cull(*impostor, 1);
    ASSERT_EQ(culled.sprites(), 1u);
    const vrn::StateSet* ss = culled.drawables[0]->getStateSet();
    EXPECT_EQ(ss->getBinNumber(), 10);
    EXPECT_EQ(ss->getBinName(), "DepthSortedBin");
    EXPECT_EQ(ss->getRenderBinMode(), vrn::StateSet::USE_RENDERBIN_DETAILS);

    // Nothing to picture: a warning, and the (empty) LOD traversal instead.
    vrn::ref_ptr<Impostor> empty = new Impostor;
    vrnTest::NotifyCapture capture(vrn::WARN);
    f.setView(vrn::Matrixd::translate(0.0, 0.0, -100.0));
    EXPECT_TRUE(f.cull(*empty, 2).drawables.empty());
    EXPECT_TRUE(capture.contains("bb invalid"));
}
