/*
 * Tests the overlay node without a graphics context: its settings and copies, the records it
 * keeps, the fit of the overlay camera and how often the overlay is culled. A probe subclass
 * exposes the records and dirty flags, and tests either ask for a record directly or run a view's
 * cull to get one. An object-dependent node has a shared record under the null key from
 * construction, while view-dependent nodes gain theirs per cull visitor on request. For the shared
 * record, the update pass fits the camera and clears the dirty flag, and a later cull marks the
 * texture valid for its context.
 */
#include <vrnSim/OverlayNode.h>

#include "NotifyCapture.h"
#include "Scenes.h"

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/SceneView.h>
#include <vrnUtil/UpdateVisitor.h>

#include <vrn/Array.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/NodeCallback.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/Viewport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

namespace
{

using vrnSim::OverlayNode;

// Opens the per-view records to the tests.
class Probe : public OverlayNode
{
public:
    explicit Probe(OverlayTechnique technique = OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY)
        : OverlayNode(technique)
    {
    }

    using OverlayNode::getOverlayData;
    using OverlayNode::OverlayData;

    // Gives the map itself, so a test can count the records and look at their keys without causing
    // one to be made.
    const PerViewData& records() const { return _perViewData; }
    // Looks up without creating, unlike getOverlayData, so null tells a test that this visitor has
    // no record yet.
    OverlayData* record(vrnUtil::CullVisitor* cv)
    {
        auto it = _perViewData.find(cv);
        return it == _perViewData.end() ? nullptr : it->second.get();
    }
    bool overlayDirty() const { return _overlayDirty; }
    // Indexed by context ID. The views made here have ID 0, so tests read entry 0: 1 once a cull
    // has dealt with the overlay, 0 after it is dirtied.
    const std::vector<int>& textureValid() const { return _textureValidPerContext; }

protected:
    // Protected, so a Probe can't live on the stack or be deleted by hand; the reference count
    // ends its life.
    ~Probe() override = default;
};

// A node of a given bound, standing for an overlay subgraph whose content does not matter.
vrn::ref_ptr<vrn::Node> nodeWithBound(const vrn::Vec3f& centre, float radius)
{
    vrn::ref_ptr<vrn::Node> node = new vrn::Node;
    // The node has no geometry or children, so this sphere is what the fit gets to work with.
    node->setInitialBound(vrn::BoundingSphere(centre, radius));
    return node;
}

// Counts the culls that reach a node and records what the cull visitor holds at that moment.
class CullProbe : public vrn::NodeCallback
{
public:
    void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
    {
        // Gives null for other kinds of visitor, which are then passed on without being counted.
        auto* cv = dynamic_cast<vrnUtil::CullVisitor*>(nv);
        if (cv)
        {
            ++count;
            // This and the state set are overwritten at each cull, so after several culls they
            // describe the last one.
            stateFrustums = cv->getCurrentCullingSet().getStateFrustumList().size();
            stateSet = cv->getCurrentStateGraph() ? cv->getCurrentStateGraph()->getStateSet() : nullptr;
        }
        // The callback has to carry the traversal on itself; without this the visit would stop
        // here and the subtree would not be reached.
        traverse(node, nv);
    }
    int count = 0;
    std::size_t stateFrustums = 0;
    const vrn::StateSet* stateSet = nullptr;
};

// A view without a graphics context: enough to cull, context ID 0.
vrn::ref_ptr<vrnUtil::SceneView> makeView(vrn::Node* scene, const vrn::Vec3d& eye, const vrn::Vec3d& centre,
                                          const vrn::Vec3d& up)
{
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView;
    view->setSceneData(scene);
    view->getCamera()->setViewport(0, 0, 256, 256);
    view->getCamera()->setViewMatrixAsLookAt(eye, centre, up);
    // The aspect ratio of 1 goes with the square viewport, so the view opens 45° both across and
    // up.
    view->getCamera()->setProjectionMatrixAsPerspective(45.0, 1.0, 1.0, 1000.0);
    return view;
}

TEST(OverlayNodeTest, ObjectProtocol)
{
    vrn::ref_ptr<OverlayNode> node = new OverlayNode(OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY);
    EXPECT_STREQ(node->className(), "OverlayNode");
    EXPECT_STREQ(node->libraryName(), "vrnSim");
    // cloneType builds a default object instead of copying: the source is perspective, yet the new
    // node comes out object-dependent.
    vrn::ref_ptr<vrn::Object> empty = node->cloneType();
    auto* fresh = dynamic_cast<OverlayNode*>(empty.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getOverlayTechnique(), OverlayNode::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    EXPECT_TRUE(node->isSameKindAs(fresh));
    vrn::ref_ptr<vrn::Group> group = new vrn::Group;
    EXPECT_FALSE(node->isSameKindAs(group.get()));
    // There are no children, so the 1 is the node's own need for the update traversal.
    EXPECT_EQ(node->getNumChildrenRequiringUpdateTraversal(), 1u);
}

TEST(OverlayNodeTest, CopyTakesTheSettingsAndSharesTheSubgraph)
{
    vrn::ref_ptr<OverlayNode> node = new OverlayNode(OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    vrn::ref_ptr<vrn::Node> subgraph = nodeWithBound(vrn::Vec3f(0, 0, 0), 1.0f);
    node->setOverlaySubgraph(subgraph.get());
    // DECAL and unit 1 are what a default node uses, so setting other values here makes a copy
    // that dropped them show up.
    node->setTexEnvMode(GL_MODULATE);
    node->setOverlayTextureUnit(2);
    node->setOverlayTextureSizeHint(256);
    node->setOverlayClearColor(vrn::Vec4f(1, 0, 0, 0.5f));
    node->setContinuousUpdate(true);
    node->setOverlayBaseHeight(-5.0);

    // A default CopyOp is shallow, so the copy is expected to point at the same subgraph and not
    // at a clone of it.
    vrn::ref_ptr<vrn::Object> object = node->clone(vrn::CopyOp());
    auto* copy = dynamic_cast<OverlayNode*>(object.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getOverlayTechnique(), OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    EXPECT_EQ(copy->getOverlaySubgraph(), subgraph.get());
    EXPECT_EQ(copy->getTexEnvMode(), unsigned(GL_MODULATE));
    EXPECT_EQ(copy->getOverlayTextureUnit(), 2u);
    EXPECT_EQ(copy->getOverlayTextureSizeHint(), 256u);
    EXPECT_EQ(copy->getOverlayClearColor(), vrn::Vec4f(1, 0, 0, 0.5f));
    EXPECT_TRUE(copy->getContinuousUpdate());
    EXPECT_EQ(copy->getOverlayBaseHeight(), -5.0);
    EXPECT_EQ(copy->getNumChildrenRequiringUpdateTraversal(), 1u); // its own need, counted once
}

TEST(OverlayNodeTest, InitTracesTheTechnique)
{
    // The capture has to exist before the node does, because the constructor already sends the
    // first message.
    vrnTest::NotifyCapture capture(vrn::INFO);
    vrn::ref_ptr<OverlayNode> node = new OverlayNode(OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    node->setOverlayTechnique(OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY);
    node->setOverlayTechnique(OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY); // unchanged: no init
    node->setOverlayTechnique(OverlayNode::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    const auto messages = capture.messages();
    std::vector<std::string> texts;
    for (const auto& m : messages)
    {
        EXPECT_EQ(m.first, vrn::INFO);
        texts.push_back(m.second);
    }
    // One message comes from the constructor and one from each of the two real changes. The
    // repeated call adds none, so the texts stand in the order of those three events.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("OverlayNode::init() - VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY"),
              std::string::npos);
    EXPECT_NE(texts[1].find("OverlayNode::init() - VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY"),
              std::string::npos);
    EXPECT_NE(texts[2].find("OverlayNode::init() - OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY"),
              std::string::npos);
}

TEST(OverlayNodeTest, RecordsExistPerTechnique)
{
    vrn::ref_ptr<Probe> shared = new Probe;
    // The shared record is there straight after construction, before any update or cull, and its
    // key is null since it belongs to no particular view.
    ASSERT_EQ(shared->records().size(), 1u);
    EXPECT_EQ(shared->records().begin()->first, nullptr);

    vrn::ref_ptr<Probe> orthographic = new Probe(OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    vrn::ref_ptr<Probe> perspective = new Probe(OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY);
    EXPECT_TRUE(orthographic->records().empty());
    EXPECT_TRUE(perspective->records().empty());

    // A record made under the old technique stays after a change.
    orthographic->setOverlayTechnique(OverlayNode::OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    orthographic->setOverlayTechnique(OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    // The one record is the shared one made by the short switch to the object-dependent technique.
    // Switching back adds none, because view-dependent records wait until a cull visitor asks.
    EXPECT_EQ(orthographic->records().size(), 1u);
}

TEST(OverlayNodeTest, NewRecordIsFullyBuilt)
{
    vrn::ref_ptr<Probe> node = new Probe;
    vrn::ref_ptr<vrn::Node> subgraph = nodeWithBound(vrn::Vec3f(0, 0, 0), 1.0f);
    node->setOverlayClearColor(vrn::Vec4f(0.25f, 0.5f, 0.75f, 0.0f));
    node->setOverlayTextureSizeHint(512);
    node->setOverlaySubgraph(subgraph.get());
    vrn::ref_ptr<vrnUtil::CullVisitor> cv = new vrnUtil::CullVisitor;
    // The settings come before this call because the border colour is taken when the texture is
    // made and does not follow later changes of the clear colour.
    Probe::OverlayData& data = *node->getOverlayData(cv.get());

    const vrn::Texture2D& texture = *data._overlayTexture;
    EXPECT_EQ(texture.getTextureWidth(), 512);
    EXPECT_EQ(texture.getTextureHeight(), 512);
    EXPECT_EQ(texture.getInternalFormat(), GLint(GL_RGBA));
    EXPECT_EQ(texture.getFilter(vrn::Texture::MIN_FILTER), vrn::Texture::LINEAR);
    EXPECT_EQ(texture.getFilter(vrn::Texture::MAG_FILTER), vrn::Texture::LINEAR);
    // Coordinates outside the overlay's area then read the border, which has the clear colour,
    // instead of smearing the edge texels over the rest of the ground.
    EXPECT_EQ(texture.getWrap(vrn::Texture::WRAP_S), vrn::Texture::CLAMP_TO_BORDER);
    EXPECT_EQ(texture.getWrap(vrn::Texture::WRAP_T), vrn::Texture::CLAMP_TO_BORDER);
    // Quarters and halves are exact in both float and double, so the colour can be compared for
    // equality after the conversion.
    EXPECT_EQ(texture.getBorderColor(), vrn::Vec4d(0.25, 0.5, 0.75, 0.0));

    const vrn::Camera& camera = *data._rttCamera;
    EXPECT_EQ(camera.getClearColor(), vrn::Vec4f(0.25f, 0.5f, 0.75f, 0.0f));
    // The node computes the camera's matrices itself; a relative frame would combine them with
    // those of the view above.
    EXPECT_EQ(camera.getReferenceFrame(), vrn::Transform::ABSOLUTE_RF);
    ASSERT_NE(camera.getViewport(), nullptr);
    EXPECT_EQ(camera.getViewport()->width(), 512);
    EXPECT_EQ(camera.getViewport()->height(), 512);
    // The near and far planes belong to the node's fit, so the cull must not tighten them to the
    // drawn geometry.
    EXPECT_EQ(camera.getComputeNearFarMode(), vrn::Camera::DO_NOT_COMPUTE_NEAR_FAR);
    // The texture has to be filled before the ground that reads it is drawn in the same frame.
    EXPECT_EQ(camera.getRenderOrder(), vrn::Camera::PRE_RENDER);
    EXPECT_EQ(camera.getRenderOrderNum(), 0);
    EXPECT_EQ(camera.getRenderTargetImplementation(), vrn::Camera::FRAME_BUFFER_OBJECT);
    auto attachment = camera.getBufferAttachmentMap().find(vrn::Camera::COLOR_BUFFER);
    ASSERT_NE(attachment, camera.getBufferAttachmentMap().end());
    // The camera draws into the very texture object that the main state set binds below; that
    // sharing is what links the two passes.
    EXPECT_EQ(attachment->second._texture.get(), data._overlayTexture.get());
    ASSERT_EQ(camera.getNumChildren(), 1u);
    EXPECT_EQ(camera.getChild(0), subgraph.get());

    EXPECT_EQ(data._texGenNode->getTextureUnit(), 1u);

    // Starts at a value the uniform should not hold, so a get that wrote nothing could not pass
    // for the expected 0. The light flag starts as false for the same reason.
    float y0 = -1.0f;
    bool lighting = false;
    EXPECT_EQ(data._y0Uniform->getName(), "y0");
    EXPECT_TRUE(data._y0Uniform->get(y0));
    EXPECT_EQ(y0, 0.0f);
    EXPECT_EQ(data._lightingUniform->getName(), "lightingEnabled");
    EXPECT_TRUE(data._lightingUniform->get(lighting));
    EXPECT_TRUE(lighting);

    // Without files on the data path the built-in warp shaders are used.
    const vrn::StateSet& rtt = *data._rttStateSet;
    // Both state sets hold the same uniform objects, not copies, so one write of y0 during the fit
    // reaches the overlay pass and the ground pass together.
    EXPECT_EQ(rtt.getUniform("y0"), data._y0Uniform.get());
    EXPECT_EQ(rtt.getUniform("lightingEnabled"), data._lightingUniform.get());
    const auto* rttProgram =
        dynamic_cast<const vrn::Program*>(rtt.getAttribute(vrn::StateAttribute::PROGRAM));
    ASSERT_NE(rttProgram, nullptr);
    ASSERT_EQ(rttProgram->getNumShaders(), 1u);
    EXPECT_EQ(rttProgram->getShader(0)->getType(), vrn::Shader::VERTEX);
    // The sources are recognised by a fragment each: the vertex shader by its ftransform() call,
    // the fragment shader by the sampler it reads the overlay through.
    EXPECT_NE(rttProgram->getShader(0)->getShaderSource().find("ftransform()"), std::string::npos);
    ASSERT_EQ(data._mainProgram->getNumShaders(), 1u);
    EXPECT_EQ(data._mainProgram->getShader(0)->getType(), vrn::Shader::FRAGMENT);
    EXPECT_NE(data._mainProgram->getShader(0)->getShaderSource().find("texture_1"), std::string::npos);

    const vrn::StateSet& main = *data._mainStateSet;
    EXPECT_EQ(main.getUniform("y0"), data._y0Uniform.get());
    int unit = -1;
    ASSERT_NE(main.getUniform("texture_0"), nullptr);
    EXPECT_TRUE(main.getUniform("texture_0")->get(unit));
    EXPECT_EQ(unit, 0);
    ASSERT_NE(main.getUniform("texture_1"), nullptr);
    EXPECT_TRUE(main.getUniform("texture_1")->get(unit));
    EXPECT_EQ(unit, 1);
    EXPECT_EQ(main.getTextureAttribute(1, vrn::StateAttribute::TEXTURE), data._overlayTexture.get());
    EXPECT_EQ(main.getTextureMode(1, GL_TEXTURE_2D), vrn::StateAttribute::ON);
    // Q is generated along with the others because the lookup divides by it; the frustum used
    // above an ellipsoid depends on that.
    for (GLenum mode : {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q})
        EXPECT_EQ(main.getTextureMode(1, mode), vrn::StateAttribute::ON);
    const auto* texEnv =
        dynamic_cast<const vrn::TexEnv*>(main.getTextureAttribute(1, vrn::StateAttribute::TEXENV));
    ASSERT_NE(texEnv, nullptr);
    EXPECT_EQ(texEnv->getMode(), vrn::TexEnv::DECAL);
    // The main program is built and kept in the record, but not attached yet. A cull with the
    // perspective technique attaches it, as ViewDependentFitCoversWhatTheViewSees checks.
    EXPECT_EQ(main.getAttribute(vrn::StateAttribute::PROGRAM), nullptr);

    // The record is found again, not rebuilt.
    EXPECT_EQ(node->getOverlayData(cv.get()), &data);
    EXPECT_EQ(data._rttCamera.get(), &camera);
}

TEST(OverlayNodeTest, TextureSettingsRebuildTheMainStateSet)
{
    vrn::ref_ptr<Probe> node = new Probe;
    // The setters below change this record in place, so the reference is good for the whole test.
    Probe::OverlayData& data = *node->getOverlayData(nullptr);

    node->setOverlayTextureUnit(3);
    // Kept across the later setters, so it relies on the state set being emptied and refilled. If
    // a setter put a new one in its place, this reference would dangle.
    const vrn::StateSet& main = *data._mainStateSet;
    EXPECT_EQ(data._texGenNode->getTextureUnit(), 3u);
    // The old unit has to be cleared, or the overlay would be applied through units 1 and 3 at
    // once.
    EXPECT_EQ(main.getTextureAttribute(1, vrn::StateAttribute::TEXTURE), nullptr);
    EXPECT_EQ(main.getTextureAttribute(3, vrn::StateAttribute::TEXTURE), data._overlayTexture.get());
    EXPECT_EQ(main.getTextureMode(3, GL_TEXTURE_GEN_Q), vrn::StateAttribute::ON);
    EXPECT_NE(main.getTextureAttribute(3, vrn::StateAttribute::TEXENV), nullptr);
    int unit = -1;
    ASSERT_NE(main.getUniform("texture_1"), nullptr);
    EXPECT_TRUE(main.getUniform("texture_1")->get(unit));
    EXPECT_EQ(unit, 1); // the shader's overlay unit does not follow

    // Mode 0 means that the node supplies no TexEnv. The texture and its coordinate generation
    // stay, and how the texture is combined is left to other state.
    node->setTexEnvMode(0);
    EXPECT_EQ(main.getTextureAttribute(3, vrn::StateAttribute::TEXENV), nullptr);
    EXPECT_EQ(main.getTextureMode(3, GL_TEXTURE_GEN_S), vrn::StateAttribute::ON);
    // The rebuild puts the same uniform object back; a new one would cut the ground pass off from
    // later writes of y0.
    EXPECT_EQ(main.getUniform("y0"), data._y0Uniform.get());

    node->setTexEnvMode(GL_MODULATE);
    const auto* texEnv =
        dynamic_cast<const vrn::TexEnv*>(main.getTextureAttribute(3, vrn::StateAttribute::TEXENV));
    ASSERT_NE(texEnv, nullptr);
    EXPECT_EQ(texEnv->getMode(), vrn::TexEnv::MODULATE);

    {
        // The inner block ends the capture right after the one call that is expected to warn.
        vrnTest::NotifyCapture capture(vrn::WARN);
        node->setTexEnvMode(0x1234);
        EXPECT_TRUE(capture.contains("Warning:"));
    }
    // An unknown mode is warned about and then has the same effect as 0: the MODULATE attribute
    // set before is gone and nothing replaces it.
    EXPECT_EQ(main.getTextureAttribute(3, vrn::StateAttribute::TEXENV), nullptr);

    // Texture and viewport have to change together. A viewport left at another size would fill
    // only part of the texture or run past its edge.
    node->setOverlayTextureSizeHint(128);
    EXPECT_EQ(data._overlayTexture->getTextureWidth(), 128);
    EXPECT_EQ(data._rttCamera->getViewport()->width(), 128);
    EXPECT_EQ(data._rttCamera->getViewport()->height(), 128);

    // The border keeps the colour the texture was made with; the camera follows at its next cull.
    node->setOverlayClearColor(vrn::Vec4f(1, 1, 1, 1));
    EXPECT_EQ(data._overlayTexture->getBorderColor(), vrn::Vec4d(0, 0, 0, 0));
}

TEST(OverlayNodeTest, RenderTargetChangeReplacesTheCamera)
{
    vrn::ref_ptr<Probe> node = new Probe;
    vrn::ref_ptr<vrn::Node> subgraph = nodeWithBound(vrn::Vec3f(0, 0, 0), 1.0f);
    node->setOverlaySubgraph(subgraph.get());
    vrn::Camera* before = node->getOverlayData(nullptr)->_rttCamera.get();
    node->setRenderTargetImplementation(vrn::Camera::FRAME_BUFFER);
    vrn::Camera* after = node->getOverlayData(nullptr)->_rttCamera.get();
    EXPECT_NE(after, before);
    EXPECT_EQ(after->getRenderTargetImplementation(), vrn::Camera::FRAME_BUFFER);
    // The new camera starts without children, so the subgraph has to be handed to it again;
    // otherwise the overlay would be drawn empty.
    ASSERT_EQ(after->getNumChildren(), 1u);
    EXPECT_EQ(after->getChild(0), subgraph.get());
}

TEST(OverlayNodeTest, SubgraphChangesReachEveryCameraAndDirtyTheTextures)
{
    vrn::ref_ptr<Probe> node = new Probe(OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    vrn::ref_ptr<vrnUtil::CullVisitor> cv1 = new vrnUtil::CullVisitor;
    vrn::ref_ptr<vrnUtil::CullVisitor> cv2 = new vrnUtil::CullVisitor;
    // Asking is enough to make the records, so two visitors can stand for two views without a cull
    // being run.
    node->getOverlayData(cv1.get());
    node->getOverlayData(cv2.get());
    EXPECT_FALSE(node->overlayDirty());

    vrn::ref_ptr<vrn::Node> first = nodeWithBound(vrn::Vec3f(0, 0, 0), 1.0f);
    // Each record has a camera of its own, so the setter has to go through the whole map; a view
    // left out would go on drawing the old subgraph.
    node->setOverlaySubgraph(first.get());
    EXPECT_TRUE(node->overlayDirty());
    for (vrnUtil::CullVisitor* cv : {cv1.get(), cv2.get()})
    {
        ASSERT_EQ(node->record(cv)->_rttCamera->getNumChildren(), 1u);
        EXPECT_EQ(node->record(cv)->_rttCamera->getChild(0), first.get());
    }

    // Null takes the child out of each camera but keeps the records, which the lookups below still
    // find.
    node->setOverlaySubgraph(nullptr);
    for (vrnUtil::CullVisitor* cv : {cv1.get(), cv2.get()})
        EXPECT_EQ(node->record(cv)->_rttCamera->getNumChildren(), 0u);
    EXPECT_EQ(node->getOverlaySubgraph(), nullptr);
}

TEST(OverlayNodeTest, ObjectDependentUpdateFitsTheProjection)
{
    // The six numbers are the expected planes in the order the camera reports them; underEllipsoid
    // also selects whether they are read as a frustum or as an orthographic box.
    struct Case
    {
        const char* name;
        bool underEllipsoid;
        vrn::Vec3f centre;
        double left, right, bottom, top, zNear, zFar;
        vrn::Vec3d eye;
    };
    // Both bounds have radius 10. From above, the eye stands two radii over the centre, 7 + 20 =
    // 27, so the planes lie at 20 - 10 = 10 and 20 + 10 = 30. From the planet's centre the
    // distance is 1000, so the planes are 990 and 1010, and the half width on the near plane is
    // 990 * 10 / 1000 = 9.9.
    const Case cases[] = {
        {"from above", false, vrn::Vec3f(5, 6, 7), -10, 10, -10, 10, 10, 30, vrn::Vec3d(5, 6, 27)},
        {"from the planet's centre", true, vrn::Vec3f(0, 0, 1000), -9.9, 9.9, -9.9, 9.9, 990, 1010,
         vrn::Vec3d(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<Probe> node = new Probe;
        node->setOverlaySubgraph(nodeWithBound(c.centre, 10.0f).get());
        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        if (c.underEllipsoid)
        {
            // A coordinate system node among the parents is what switches the fit from the box
            // above to a frustum from the planet's centre.
            vrn::ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode;
            csn->addChild(node.get());
            root->addChild(csn.get());
        }
        else
        {
            root->addChild(node.get());
        }
        // The shared fit does not depend on a viewer, so an update traversal alone completes it;
        // no view or cull is needed here.
        vrn::ref_ptr<vrnUtil::UpdateVisitor> update = new vrnUtil::UpdateVisitor;
        root->accept(*update);
        EXPECT_FALSE(node->overlayDirty());

        const vrn::Camera& camera = *node->getOverlayData(nullptr)->_rttCamera;
        double left, right, bottom, top, zNear, zFar;
        // Each query succeeds only for its own kind of matrix, so the assertion also checks which
        // projection was chosen.
        if (c.underEllipsoid)
            ASSERT_TRUE(camera.getProjectionMatrixAsFrustum(left, right, bottom, top, zNear, zFar));
        else
            ASSERT_TRUE(camera.getProjectionMatrixAsOrtho(left, right, bottom, top, zNear, zFar));
        EXPECT_NEAR(left, c.left, 1e-6);
        EXPECT_NEAR(right, c.right, 1e-6);
        EXPECT_NEAR(bottom, c.bottom, 1e-6);
        EXPECT_NEAR(top, c.top, 1e-6);
        EXPECT_NEAR(zNear, c.zNear, 1e-6);
        EXPECT_NEAR(zFar, c.zFar, 1e-6);
        vrn::Vec3d eye, centre, up;
        camera.getViewMatrixAsLookAt(eye, centre, up);
        EXPECT_NEAR((eye - c.eye).length(), 0.0, 1e-6);

        // The generated coordinates put the bound's centre in the middle of the texture.
        const vrn::TexGen& texGen = *node->getOverlayData(nullptr)->_texGenNode->getTexGen();
        EXPECT_EQ(texGen.getMode(), vrn::TexGen::EYE_LINEAR);
        const vrn::Vec3d m(c.centre);
        // With the frustum, q grows with the distance from the eye, so s and t mean something only
        // after the division. With the orthographic box q is 1 and the division changes nothing.
        const double q = texGen.getPlane(vrn::TexGen::Q).distance(m);
        EXPECT_NEAR(texGen.getPlane(vrn::TexGen::S).distance(m) / q, 0.5, 1e-6);
        EXPECT_NEAR(texGen.getPlane(vrn::TexGen::T).distance(m) / q, 0.5, 1e-6);
    }
}

TEST(OverlayNodeTest, ObjectDependentUpdateWithoutSubgraphOnlyClearsTheFlag)
{
    vrn::ref_ptr<Probe> node = new Probe;
    // Set by hand because there is no subgraph whose arrival would dirty the node; otherwise the
    // cleared flag below would prove little.
    node->dirtyOverlayTexture();
    const vrn::Matrixd before = node->getOverlayData(nullptr)->_rttCamera->getProjectionMatrix();
    vrn::ref_ptr<vrnUtil::UpdateVisitor> update = new vrnUtil::UpdateVisitor;
    node->accept(*update);
    EXPECT_FALSE(node->overlayDirty());
    EXPECT_EQ(node->getOverlayData(nullptr)->_rttCamera->getNumChildren(), 0u);
    // There is no bound to fit to, so the camera has to keep exactly the matrix it had.
    EXPECT_TRUE(node->getOverlayData(nullptr)->_rttCamera->getProjectionMatrix() == before);
}

TEST(OverlayNodeTest, ObjectDependentCameraIsCulledOncePerContextUntilDirtied)
{
    vrn::ref_ptr<Probe> node = new Probe;
    vrn::ref_ptr<CullProbe> overlayProbe = new CullProbe;
    vrn::ref_ptr<vrn::Geode> overlay = vrnTest::makeSquare(5.0f, 0.0f);
    // The overlay is reached through the overlay camera and the ground as an ordinary child, so
    // the two counters tell the two passes apart.
    overlay->setCullCallback(overlayProbe.get());
    node->setOverlaySubgraph(overlay.get());
    vrn::ref_ptr<CullProbe> childProbe = new CullProbe;
    vrn::ref_ptr<vrn::Geode> ground = vrnTest::makeSquare(10.0f, 0.0f);
    ground->setCullCallback(childProbe.get());
    node->addChild(ground.get());

    // From 50 units up, a 45° view reaches 50 * tan 22.5°, about 20.7, to each side. The ground's
    // half size of 10 fits inside, so it can't drop out of the count by being out of view.
    vrn::ref_ptr<vrnUtil::SceneView> view =
        makeView(node.get(), vrn::Vec3d(0, 0, 50), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 1, 0));
    for (int frame = 0; frame < 3; ++frame)
    {
        view->update();
        view->cull();
    }
    // Three frames, but one cull of the overlay: the first marks the texture valid for context 0,
    // and the other two find it so. The ground is counted in each frame.
    EXPECT_EQ(overlayProbe->count, 1);
    EXPECT_EQ(node->textureValid()[0], 1);
    EXPECT_EQ(childProbe->count, 3);
    // The children are culled with the overlay's state frustum in force, and it is gone after.
    EXPECT_EQ(childProbe->stateFrustums, 1u);
    EXPECT_TRUE(view->getCullVisitor()->getCurrentCullingSet().getStateFrustumList().empty());

    node->dirtyOverlayTexture();
    // Dirtying resets the valid entry at once, without waiting for the next update.
    EXPECT_EQ(node->textureValid()[0], 0);
    view->update();
    view->cull();
    // The first cull after the update renews the texture and this second one skips it, so the
    // count goes from 1 to 2 and not to 3.
    view->cull();
    EXPECT_EQ(overlayProbe->count, 2);

    // Continuous update disregards the valid entry, so both culls below reach the overlay: 2 + 2 =
    // 4.
    node->setContinuousUpdate(true);
    view->cull();
    view->cull();
    EXPECT_EQ(overlayProbe->count, 4);

    // Handing over the same subgraph changes nothing.
    node->setContinuousUpdate(false);
    node->setOverlaySubgraph(overlay.get());
    EXPECT_EQ(node->textureValid()[0], 1);
}

TEST(OverlayNodeTest, ViewDependentRecordsPerCullVisitor)
{
    vrn::ref_ptr<Probe> node = new Probe(OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    vrn::ref_ptr<CullProbe> childProbe = new CullProbe;
    vrn::ref_ptr<vrn::Geode> ground = vrnTest::makeSquare(10.0f, 0.0f);
    ground->setCullCallback(childProbe.get());
    node->addChild(ground.get());

    // Without an overlay subgraph the children are culled as a plain group, yet the record exists.
    vrn::ref_ptr<vrnUtil::SceneView> first =
        makeView(node.get(), vrn::Vec3d(0, -30, 20), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
    vrn::ref_ptr<vrnUtil::SceneView> second =
        makeView(node.get(), vrn::Vec3d(30, 0, 20), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
    // No update runs before this: view-dependent records are made during the cull itself.
    first->cull();
    ASSERT_NE(node->record(first->getCullVisitor()), nullptr);
    EXPECT_EQ(childProbe->count, 1);
    // With nothing to drape, the children must not be drawn with the overlay's texture state.
    EXPECT_NE(childProbe->stateSet, node->record(first->getCullVisitor())->_mainStateSet.get());

    node->setOverlaySubgraph(vrnTest::makeSquare(100.0f, 0.0f).get());
    first->cull();
    second->cull();
    // Each scene view brings its own cull visitor, and the visitor is the key, so two views of one
    // node end up with two records.
    EXPECT_EQ(node->records().size(), 2u);
    ASSERT_NE(node->record(second->getCullVisitor()), nullptr);
    EXPECT_NE(node->record(first->getCullVisitor()), node->record(second->getCullVisitor()));
    // The probe remembers the latest cull only, and the second view was culled last, so its record
    // is the one to compare with.
    EXPECT_EQ(childProbe->stateSet, node->record(second->getCullVisitor())->_mainStateSet.get());
}

TEST(OverlayNodeTest, RecordsAreMadeOncePerVisitorAcrossThreads)
{
    vrn::ref_ptr<Probe> node = new Probe(OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY);
    const int numThreads = 8;
    // Records are found by visitor, so the visitors are kept alive to the end; a freed one could
    // hand its address to another and blur the keys.
    std::vector<vrn::ref_ptr<vrnUtil::CullVisitor>> visitors;
    for (int i = 0; i < numThreads; ++i)
        visitors.push_back(new vrnUtil::CullVisitor);
    // Sized before the threads start and written by each thread in its own row only, so the
    // bookkeeping needs no lock.
    std::vector<std::vector<Probe::OverlayData*>> seen(numThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < numThreads; ++i)
    {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference, which holds because the threads are joined before those objects
        // go away.
        threads.emplace_back(
            [&, i]
            {
                // Each thread asks for its own record and for its neighbour's, so records are both
                // made and found concurrently.
                for (int k = 0; k < 50; ++k)
                {
                    seen[i].push_back(node->getOverlayData(visitors[i].get()));
                    // The remainder closes the ring: thread 7 asks for visitor 0. Each visitor is
                    // thus wanted by two threads, which may both be the first to ask.
                    seen[i].push_back(node->getOverlayData(visitors[(i + 1) % numThreads].get()));
                }
            });
    }
    // The joins have to come before the checks, since records() and record() read the map without
    // taking a lock.
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(node->records().size(), std::size_t(numThreads));
    for (int i = 0; i < numThreads; ++i)
    {
        Probe::OverlayData* own = node->record(visitors[i].get());
        Probe::OverlayData* next = node->record(visitors[(i + 1) % numThreads].get());
        // The two requests were stored in turn, so even positions hold the thread's own record and
        // odd ones its neighbour's. A record made twice would show up as a differing pointer.
        for (std::size_t k = 0; k < seen[i].size(); ++k)
            EXPECT_EQ(seen[i][k], k % 2 == 0 ? own : next);
        EXPECT_TRUE(own->_rttCamera.valid() && own->_mainStateSet.valid() && own->_rttStateSet.valid());
    }
}

// Where a local point lands in the overlay camera's clip space.
vrn::Vec3d overlayClip(const vrn::Camera& camera, const vrn::Vec3d& p)
{
    // Points are multiplied from the left, so the view matrix applies first and the projection
    // second. A result with x and y between -1 and 1 lies inside the texture.
    return p * (camera.getViewMatrix() * camera.getProjectionMatrix());
}

TEST(OverlayNodeTest, ViewDependentFitCoversWhatTheViewSees)
{
    struct Case
    {
        const char* name;
        OverlayNode::OverlayTechnique technique;
    };
    const Case cases[] = {
        {"orthographic", OverlayNode::VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY},
        {"perspective", OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<Probe> node = new Probe(c.technique);
        // A wide overlay that the view cuts into, over a ground of the same size.
        node->setOverlaySubgraph(vrnTest::makeSquare(500.0f, 0.0f).get());
        node->addChild(vrnTest::makeSquare(500.0f, 0.0f).get());
        // The slanted view from a low eye sees only part of the 500-unit overlay, so there is
        // something to cut. An overlay lying wholly in view would not test that.
        vrn::ref_ptr<vrnUtil::SceneView> view =
            makeView(node.get(), vrn::Vec3d(0, -20, 10), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
        view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
        view->cull();

        Probe::OverlayData& data = *node->record(view->getCullVisitor());
        EXPECT_EQ(node->textureValid()[0], 1);
        const vrn::Camera& camera = *data._rttCamera;
        double left, right, bottom, top, zNear, zFar;
        // The perspective technique uses an orthographic camera as well; its warp is done by the
        // shaders through y0, so the same checks serve both rows.
        ASSERT_TRUE(camera.getProjectionMatrixAsOrtho(left, right, bottom, top, zNear, zFar));
        // The depth range runs one bound radius to either side of the camera, so a negative near
        // plane is what is wanted here.
        EXPECT_NEAR(zNear, -node->getOverlaySubgraph()->getBound().radius(), 1e-3);
        EXPECT_NEAR(zFar, node->getOverlaySubgraph()->getBound().radius(), 1e-3);

        // The ground the eye looks at lies inside the texture; ground behind the eye does not.
        const vrn::Vec3d looked = overlayClip(camera, vrn::Vec3d(0, 0, 0));
        EXPECT_LT(std::fabs(looked.x()), 1.0);
        EXPECT_LT(std::fabs(looked.y()), 1.0);
        // The eye is at y = -20 and looks towards +y, so this point is 180 units behind it. The
        // miss must show in y, as the texture's vertical axis follows the view direction over the
        // ground.
        const vrn::Vec3d behind = overlayClip(camera, vrn::Vec3d(0, -200, 0));
        EXPECT_GT(std::fabs(behind.y()), 1.0);
        // Far ground lies up the texture and near ground down it.
        EXPECT_GT(overlayClip(camera, vrn::Vec3d(0, 5, 0)).y(), looked.y());

        float y0 = 0.0f;
        data._y0Uniform->get(y0);
        // With a near/far ratio r, y0 is (1 + r) / (1 - r), which grows with r. The smallest
        // ratio, 0.02, gives 1.02 / 0.98, about 1.041, so a smaller value would mean the limit was
        // not kept. The orthographic row leaves y0 at 0 and attaches no program.
        if (c.technique == OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY)
        {
            EXPECT_EQ(data._mainStateSet->getAttribute(vrn::StateAttribute::PROGRAM),
                      data._mainProgram.get());
            EXPECT_GE(y0, float(1.02 / 0.98) - 1e-5f); // a near/far ratio of at least 0.02
        }
        else
        {
            EXPECT_EQ(data._mainStateSet->getAttribute(vrn::StateAttribute::PROGRAM), nullptr);
            EXPECT_EQ(y0, 0.0f);
        }
    }
}

TEST(OverlayNodeTest, PerspectiveLightingFollowsTheStateAbove)
{
    struct Case
    {
        const char* name;
        // INHERIT serves as a marker in the table and is not written to a state set; the test
        // skips setMode for it.
        unsigned int rootMode; // GL_LIGHTING above the overlay node; INHERIT: not set
        unsigned int groupMode;
        bool lit;
    };
    const unsigned int ON = vrn::StateAttribute::ON, OFF = vrn::StateAttribute::OFF;
    const unsigned int OVERRIDE = vrn::StateAttribute::OVERRIDE, PROTECTED = vrn::StateAttribute::PROTECTED;
    const unsigned int INHERIT = vrn::StateAttribute::INHERIT;
    // With nothing set, lighting counts as on. Otherwise the lower group wins over the root,
    // unless the root's mode carries OVERRIDE, and PROTECTED on the group withstands even that.
    const Case cases[] = {
        {"nothing set", INHERIT, INHERIT, true},
        {"switched off", INHERIT, OFF, false},
        {"off, then on below", OFF, ON, true},
        {"overridden off above", OFF | OVERRIDE, ON, false},
        {"protected on below an override", OFF | OVERRIDE, ON | PROTECTED, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<Probe> node = new Probe(OverlayNode::VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY);
        node->setOverlaySubgraph(vrnTest::makeSquare(500.0f, 0.0f).get());
        node->addChild(vrnTest::makeSquare(500.0f, 0.0f).get());
        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        vrn::ref_ptr<vrn::Group> group = new vrn::Group;
        root->addChild(group.get());
        group->addChild(node.get());
        if (c.rootMode != INHERIT) root->getOrCreateStateSet()->setMode(GL_LIGHTING, c.rootMode);
        if (c.groupMode != INHERIT) group->getOrCreateStateSet()->setMode(GL_LIGHTING, c.groupMode);

        vrn::ref_ptr<vrnUtil::SceneView> view =
            makeView(root.get(), vrn::Vec3d(0, -20, 10), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
        // The view's global state set lies above the root, and a lighting mode in it would mix
        // into the result. Without it, the table's modes alone decide.
        view->setGlobalStateSet(nullptr);
        view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
        view->cull();
        // Starts as the opposite of the expected value, so a get that wrote nothing fails the
        // check.
        bool lit = !c.lit;
        // A vertex shader replaces fixed-function lighting and GL_LIGHTING has no effect on it, so
        // the cull passes the resolved mode on through this uniform.
        node->record(view->getCullVisitor())->_lightingUniform->get(lit);
        EXPECT_EQ(lit, c.lit);
    }
}

} // namespace
