#include "CullTestScenes.h"
#include "GLRecorder.h"
#include "NotifyCapture.h"

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderBin.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/MatrixTransform.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/TexGen.h>
#include <vrn/TexGenNode.h>

#include <gtest/gtest.h>

using cullTest::boxAround;
using cullTest::LoggingDrawable;

namespace
{

vrn::Matrixd projection()
{
    return vrn::Matrixd::perspective(90.0, 800.0 / 600.0, 1.0, 1000.0);
}

/// A geode at depth z (eye looking down -z from the origin) with one logging drawable.
vrn::Geode* geodeAt(const std::string& name, float z, std::vector<std::string>* log,
                    vrn::StateSet* ss = nullptr)
{
    vrn::Geode* geode = new vrn::Geode();
    geode->addDrawable(new LoggingDrawable(name, boxAround(vrn::Vec3f(0, 0, z), 1.0f), log));
    if (ss) geode->setStateSet(ss);
    return geode;
}

/// Sorts and draws the visitor's stage with GL recorded instead of sent, returning what was drawn.
void drawStage(vrnUtil::CullVisitor& cv)
{
    vrnTest::GLRecorder recorder;
    vrn::ref_ptr<vrn::State> state = new vrn::State();
    vrn::RenderInfo renderInfo(state.get());
    cv.getRenderStage()->sort();
    cv.getRenderStage()->draw(renderInfo);
    EXPECT_EQ(state->getStateSetStackSize(), 0u);
}

class Counted : public vrn::Referenced
{
};

/// What was in force when something was sent or drawn: a name and the z of the model-view's
/// translation (every frame in these tests is a translation along z).
using FrameLog = std::vector<std::pair<std::string, double>>;

void logFrame(FrameLog* log, const std::string& name, const vrn::State& state)
{
    if (log) log->emplace_back(name, state.getModelViewMatrix().getTrans().z());
}

/// Texture generation that notes the model-view it is sent under.
class ProbeTexGen : public vrn::TexGen
{
public:
    ProbeTexGen(const std::string& name, FrameLog* log) : _name(name), _log(log) {}
    void apply(vrn::State& state) const override { logFrame(_log, _name, state); }

    std::string _name;
    FrameLog* _log;
};

/// A drawable that notes the model-view it is drawn with.
class ProbeDrawable : public LoggingDrawable
{
public:
    ProbeDrawable(const std::string& name, FrameLog* log)
        : LoggingDrawable(name, boxAround(vrn::Vec3f(0, 0, -10), 1.0f), nullptr), _frames(log)
    {
    }
    void drawImplementation(vrn::RenderInfo& renderInfo) const override
    {
        logFrame(_frames, _name, *renderInfo.getState());
    }

    FrameLog* _frames;
};

vrn::MatrixTransform* along(double z, vrn::Node* child)
{
    vrn::MatrixTransform* transform = new vrn::MatrixTransform(vrn::Matrixd::translate(0, 0, z));
    transform->addChild(child);
    return transform;
}

} // namespace

TEST(RenderGraphTest, StorageAndStateGraphsSurviveFromFrameToFrame)
{
    vrn::ref_ptr<vrn::StateSet> shared = new vrn::StateSet();
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    for (int i = 0; i < 5; ++i)
        root->addChild(geodeAt("g", -10.0f - i, nullptr, shared.get()));

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    setup.cull(cv, *root);

    vrnUtil::StateGraph* graph = cv.getRootStateGraph()->find_or_insert(shared.get());
    ASSERT_EQ(graph->_leaves.size(), 5u);
    EXPECT_EQ(graph->getParent(), cv.getRootStateGraph());
    EXPECT_EQ(graph->getStateSet(), shared.get());
    vrn::ref_ptr<Counted> userData = new Counted();
    graph->setUserData(userData.get());
    EXPECT_EQ(userData->referenceCount(), 2);

    const void* leafStorage = graph->_leaves.data();
    const size_t leafCapacity = graph->_leaves.capacity();
    const vrnUtil::RenderLeaf* firstLeaf = graph->_leaves[0].get();
    const void* binStorage = cv.getRenderStage()->getStateGraphList().data();

    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        setup.cull(cv, *root);
        EXPECT_EQ(cv.getRootStateGraph()->find_or_insert(shared.get()), graph);
        EXPECT_EQ(graph->getUserData(), userData.get());
        ASSERT_EQ(graph->_leaves.size(), 5u);
        EXPECT_EQ(graph->_leaves.data(), leafStorage);
        EXPECT_EQ(graph->_leaves.capacity(), leafCapacity);
        EXPECT_EQ(graph->_leaves[0].get(), firstLeaf);
        EXPECT_EQ(cv.getRenderStage()->getStateGraphList().data(), binStorage);
        EXPECT_EQ(cv.getRenderStage()->getStateGraphList().size(), 1u);
    }

    // Once the scene lets go of the state set, its graph (and the user data) goes at the next frame.
    for (unsigned int i = 0; i < root->getNumChildren(); ++i)
        root->getChild(i)->setStateSet(nullptr);
    shared = nullptr;
    setup.cull(cv, *root);
    EXPECT_TRUE(cv.getRootStateGraph()->getChildren().empty());
    EXPECT_EQ(userData->referenceCount(), 1);
}

TEST(RenderGraphTest, LeavesHoldTheirDrawablesOnlyForTheFrame)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    vrn::ref_ptr<vrn::Geode> geode = geodeAt("g", -10.0f, nullptr);
    root->addChild(geode.get());
    vrn::ref_ptr<vrn::Drawable> drawable = geode->getDrawable(0);

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    setup.cull(cv, *root);
    const int heldDuringFrame = drawable->referenceCount();
    root->removeChild(geode.get());
    geode = nullptr;
    setup.cull(cv, *root);
    // The recycled leaf no longer keeps the removed drawable alive.
    EXPECT_EQ(heldDuringFrame, 3);
    EXPECT_EQ(drawable->referenceCount(), 1);
}

TEST(RenderGraphTest, BinsDrawInNumberOrderAndDepthSortedBinsBackToFront)
{
    std::vector<std::string> log;
    vrn::ref_ptr<vrn::StateSet> transparent = new vrn::StateSet();
    transparent->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
    vrn::ref_ptr<vrn::StateSet> background = new vrn::StateSet();
    background->setRenderBinDetails(-1, "RenderBin");

    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    // In cull order: the transparent ones near to far, with two at the same depth.
    root->addChild(geodeAt("glass near", -10.0f, &log, transparent.get()));
    root->addChild(geodeAt("opaque", -20.0f, &log));
    root->addChild(geodeAt("glass far", -30.0f, &log, transparent.get()));
    root->addChild(geodeAt("glass mid a", -20.0f, &log, transparent.get()));
    root->addChild(geodeAt("glass mid b", -20.0f, &log, transparent.get()));
    root->addChild(geodeAt("sky", -500.0f, &log, background.get()));

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        log.clear();
        setup.cull(cv, *root);
        vrnUtil::RenderBin* depthSorted = cv.getRenderStage()->find_or_insert(10, "DepthSortedBin");
        EXPECT_EQ(depthSorted->getSortMode(), vrnUtil::RenderBin::SORT_BACK_TO_FRONT);
        EXPECT_EQ(depthSorted->getBinNum(), 10);
        drawStage(cv);
        EXPECT_EQ(log, (std::vector<std::string>{"sky", "opaque", "glass far", "glass mid a", "glass mid b",
                                                 "glass near"}));
    }
}

TEST(RenderGraphTest, ANumberAskedForAsTwoKindsKeepsItsBinsAndEveryLeaf)
{
    // A group puts bin 5 as a plain bin, a child of it asks bin 5 as a depth-sorted one (as the
    // light point node's own state set asks its bin), and a sibling after that child is still
    // under the group's state set. The last kind asked holds the bin for the frame.
    std::vector<std::string> log;
    vrn::ref_ptr<vrn::StateSet> plain = new vrn::StateSet(), sorted = new vrn::StateSet();
    plain->setRenderBinDetails(5, "RenderBin");
    sorted->setRenderBinDetails(5, "DepthSortedBin");
    vrn::ref_ptr<vrn::Group> group = new vrn::Group();
    group->setStateSet(plain.get());
    group->addChild(geodeAt("a", -10.0f, &log));
    group->addChild(geodeAt("b", -30.0f, &log, sorted.get()));
    // A state set of its own (without bin details) gives c a state graph of its own, which the
    // cull queues in the bin in force.
    group->addChild(geodeAt("c", -20.0f, &log, new vrn::StateSet()));
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(group.get());
    root->addChild(geodeAt("d", -40.0f, &log, sorted.get()));

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    const vrnUtil::RenderBin* firstBin = nullptr;
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        log.clear();
        setup.cull(cv, *root);
        vrnUtil::RenderBin* bin = cv.getRenderStage()->getRenderBinList()[5].get();
        EXPECT_EQ(bin->getBinName(), "DepthSortedBin");
        EXPECT_EQ(bin->computeNumberOfRenderLeaves(), 4u);
        // The same bins serve every frame: the switches reuse them.
        if (frame == 0) firstBin = bin;
        EXPECT_EQ(bin, firstBin);
        drawStage(cv);
        EXPECT_EQ(log, (std::vector<std::string>{"d", "b", "c", "a"}));
    }
}

TEST(RenderGraphTest, BinPrototypesAndOverrides)
{
    std::vector<std::string> log;
    vrn::ref_ptr<vrnUtil::RenderBin> frontToBack =
        new vrnUtil::RenderBin(vrnUtil::RenderBin::SORT_FRONT_TO_BACK);
    vrnUtil::RenderBin::addRenderBinPrototype("FrontToBackBin", frontToBack.get());

    vrn::ref_ptr<vrn::StateSet> frontFirst = new vrn::StateSet();
    frontFirst->setRenderBinDetails(3, "FrontToBackBin");
    vrn::ref_ptr<vrn::StateSet> unknown = new vrn::StateSet();
    unknown->setRenderBinDetails(4, "NoSuchBin");
    vrn::ref_ptr<vrn::StateSet> overriding = new vrn::StateSet();
    overriding->setRenderBinDetails(7, "RenderBin", vrn::StateSet::OVERRIDE_RENDERBIN_DETAILS);

    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    root->addChild(geodeAt("front 2", -20.0f, &log, frontFirst.get()));
    root->addChild(geodeAt("front 1", -10.0f, &log, frontFirst.get()));
    root->addChild(geodeAt("unknown", -10.0f, &log, unknown.get()));
    vrn::ref_ptr<vrn::Group> overridden = new vrn::Group();
    overridden->setStateSet(overriding.get());
    // Its own bin details lose against the enclosing override.
    overridden->addChild(geodeAt("overridden", -10.0f, &log, frontFirst.get()));
    root->addChild(overridden.get());

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    vrnTest::NotifyCapture capture(vrn::WARN);
    setup.cull(cv, *root);
    EXPECT_TRUE(capture.contains("NoSuchBin"));

    vrnUtil::RenderBin::RenderBinList& bins = cv.getRenderStage()->getRenderBinList();
    ASSERT_EQ(bins.size(), 3u);
    EXPECT_EQ(bins[3]->getBinName(), "FrontToBackBin");
    EXPECT_EQ(bins[4]->getBinName(), "RenderBin");
    EXPECT_EQ(bins[7]->computeNumberOfRenderLeaves(), 1u);

    drawStage(cv);
    EXPECT_EQ(log, (std::vector<std::string>{"front 1", "front 2", "unknown", "overridden"}));
    vrnUtil::RenderBin::removeRenderBinPrototype("FrontToBackBin");
    EXPECT_EQ(vrnUtil::RenderBin::getRenderBinPrototype("FrontToBackBin"), nullptr);
}

TEST(RenderGraphTest, MovingBetweenStateGraphsPopsToTheCommonAncestorAndPushesDown)
{
    vrn::ref_ptr<vrn::StateSet> a = new vrn::StateSet(), b = new vrn::StateSet(), c = new vrn::StateSet();
    vrn::ref_ptr<vrnUtil::StateGraph> root = new vrnUtil::StateGraph();
    vrnUtil::StateGraph* ga = root->find_or_insert(a.get());
    vrnUtil::StateGraph* gab = ga->find_or_insert(b.get());
    vrnUtil::StateGraph* gac = ga->find_or_insert(c.get());
    vrnUtil::StateGraph* gc = root->find_or_insert(c.get());
    EXPECT_EQ(gab->getDepth(), 2);
    EXPECT_EQ(ga->find_or_insert(b.get()), gab);

    vrn::ref_ptr<vrn::State> state = new vrn::State();
    using Stack = std::vector<const vrn::StateSet*>;
    struct Step
    {
        vrnUtil::StateGraph* from;
        vrnUtil::StateGraph* to;
        Stack expected;
    } steps[] = {
        {nullptr, gab, Stack{a.get(), b.get()}},
        {gab, gac, Stack{a.get(), c.get()}},
        {gac, gc, Stack{c.get()}},
        {gc, root.get(), Stack{}},
        {root.get(), gab, Stack{a.get(), b.get()}},
        {gab, nullptr, Stack{}},
    };
    for (const Step& step : steps)
    {
        vrnUtil::StateGraph::moveStateGraph(*state, step.from, step.to);
        EXPECT_EQ(state->getStateSetStack(), step.expected);
    }
}

TEST(RenderGraphTest, LeavesAddedByANodeKitDrawInTheirStateGraph)
{
    // What the light point node does: add the current state graph to the current bin on its first
    // leaf, then add a leaf in eye coordinates (no model-view).
    std::vector<std::string> log;
    vrn::ref_ptr<vrn::StateSet> ss = new vrn::StateSet();
    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    setup.begin(cv);
    cv.pushStateSet(ss.get());
    vrnUtil::StateGraph* graph = cv.getCurrentStateGraph();
    EXPECT_EQ(graph->getStateSet(), ss.get());
    ASSERT_TRUE(graph->leaves_empty());
    cv.getCurrentRenderBin()->addStateGraph(graph);
    vrn::ref_ptr<LoggingDrawable> drawable = new LoggingDrawable("kit", vrn::BoundingBox(), &log);
    graph->addLeaf(
        new vrnUtil::RenderLeaf(drawable.get(), cv.getProjectionMatrix(), nullptr, 3.4028235e38f, 0));
    cv.popStateSet();
    EXPECT_EQ(cv.getCurrentStateGraph(), cv.getRootStateGraph());
    setup.end(cv);

    drawStage(cv);
    EXPECT_EQ(log, std::vector<std::string>{"kit"});

    // Unbalanced pops are refused with a warning instead of walking off the root.
    vrnTest::NotifyCapture capture(vrn::WARN);
    cv.popStateSet();
    EXPECT_TRUE(capture.contains("popStateSet"));
    EXPECT_EQ(cv.getCurrentStateGraph(), cv.getRootStateGraph());
}

TEST(RenderGraphTest, PositionedTextureGenerationIsSentInItsNodesFrameWhereverAStateSetNamesIt)
{
    // Two generators on one unit, each positioned by its own node in its own frame, and each named
    // by the state set of the geometry it projects onto; that geometry lies in a third frame.
    FrameLog log;
    vrn::ref_ptr<ProbeTexGen> texGenA = new ProbeTexGen("A", &log), texGenB = new ProbeTexGen("B", &log);
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    vrn::ref_ptr<vrn::MatrixTransform> frameA = along(-1.0, new vrn::TexGenNode(texGenA.get()));
    root->addChild(frameA.get());
    root->addChild(along(-2.0, new vrn::TexGenNode(texGenB.get())));
    vrn::ref_ptr<vrn::Group> ground = new vrn::Group();
    for (ProbeTexGen* texGen : {texGenA.get(), texGenB.get()})
    {
        vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode();
        geode->addDrawable(new ProbeDrawable("draw " + texGen->_name, &log));
        geode->getOrCreateStateSet()->setTextureAttribute(1, texGen);
        ground->addChild(geode.get());
    }
    root->addChild(along(-7.0, ground.get()));
    for (unsigned int i = 0; i < 2; ++i)
        static_cast<vrn::TexGenNode*>(static_cast<vrn::Group*>(root->getChild(i))->getChild(0))
            ->setTextureUnit(1);

    vrnUtil::CullVisitor cv;
    cullTest::ViewSetup setup(projection(), vrn::Matrixd());
    vrnTest::GLRecorder recorder;
    vrn::ref_ptr<vrn::State> state = new vrn::State();
    // Two passes on one state: the second moves A's node, and A, which GL last had in the first
    // pass's frame, must be sent in the new one.
    const double framesOfA[] = {-1.0, -3.0};
    for (double zA : framesOfA)
    {
        SCOPED_TRACE(zA);
        frameA->setMatrix(vrn::Matrixd::translate(0, 0, zA));
        setup.cull(cv, *root);
        log.clear();
        vrn::RenderInfo renderInfo(state.get());
        cv.getRenderStage()->sort();
        cv.getRenderStage()->draw(renderInfo);

        const std::map<std::string, double> expected = {
            {"A", zA}, {"B", -2.0}, {"draw A", -7.0}, {"draw B", -7.0}};
        std::map<std::string, int> seen;
        for (const auto& entry : log)
        {
            ++seen[entry.first];
            EXPECT_DOUBLE_EQ(entry.second, expected.at(entry.first)) << entry.first;
        }
        // Sent once as the pass starts and once more when the draw switches back to it.
        EXPECT_EQ(seen["A"], 2);
        EXPECT_EQ(seen["B"], 2);
        EXPECT_EQ(seen["draw A"], 1);
        EXPECT_EQ(seen["draw B"], 1);
        EXPECT_FALSE(state->getAttributeFrame(texGenA.get()));
        EXPECT_FALSE(state->getAttributeFrame(texGenB.get()));
    }
}
