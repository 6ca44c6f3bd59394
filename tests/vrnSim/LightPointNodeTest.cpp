/*
 * Culls LightPointNode objects and checks which lights reach the shared drawable, in which bin and
 * with which alpha. CullFixture supplies a visitor with one view and keeps its state graph between
 * frames, so the drawable is reused as it would be while running. referenceCull() handles the same
 * lights one at a time, and its bins are compared bit for bit with those of the serial, parallel
 * and vectorised culls. The later tests work with few lights and results worked out by hand: the
 * rules for size and alpha, sharing of the drawable, foreign user data, near and far planes,
 * bounds and copying.
 */
#include <vrnSim/BlinkSequence.h>
#include <vrnSim/LightPointDrawable.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/LightPointSpriteDrawable.h>
#include <vrnSim/LightPointSystem.h>
#include <vrnSim/Sector.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderStage.h>
#include <vrnUtil/StateGraph.h>

#include <Loomwork/Executor.h>

#include <vrn/FrameStamp.h>
#include <vrn/Group.h>
#include <vrn/Matrixd.h>
#include <vrn/RefMatrix.h>
#include <vrn/Viewport.h>

#include "Implementation/LightPointCull.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <vector>

using vrnSim::LightPoint;
using vrnSim::LightPointDrawable;
using vrnSim::LightPointNode;
using vrnSim::LightPointSystem;

namespace
{

/// A sector with a fixed factor, so a case can say what the sector contributes.
class FixedSector : public vrnSim::Sector
{
public:
    explicit FixedSector(float factor = 1.0f) : _factor(factor) {}
    FixedSector(const FixedSector& s, const vrn::CopyOp& copyop = vrn::CopyOp())
        : Sector(s, copyop), _factor(s._factor)
    {
    }
    VRN_OBJECT(vrnSimTest, FixedSector)
    float operator()(const vrn::Vec3f&) const override { return _factor; }

private:
    float _factor;
};

/// Some user data that is not a light point drawable.
class Foreign : public vrn::Referenced
{
};

// Adds nothing; its own type is the point. The node must not take a derived class that it finds in
// the user data for its own drawable.
class DerivedDrawable : public LightPointDrawable
{
};

enum Group
{
    OPAQUE_GROUP,
    BLENDED_GROUP,
    ADDITIVE_GROUP
};

// One stored light as the tests compare it; it would be drawn at size bin + 1.
struct Add
{
    Group group;
    unsigned int bin;
    float alpha;
};

// Alpha is the fourth byte in memory on either byte order, so it is read through the bytes and not
// by shifting. Being a byte, it can match an expected value to within 1/255 at best.
float alphaOf(unsigned int packed)
{
    unsigned char bytes[4];
    std::memcpy(bytes, &packed, 4);
    return bytes[3] / 255.0f;
}

/// Every stored light as (group, bin, alpha), groups in drawing order, bins ascending.
std::vector<Add> addsOf(const LightPointDrawable& d)
{
    std::vector<Add> out;
    const std::pair<Group, const LightPointDrawable::SizedLightPointList*> groups[] = {
        {OPAQUE_GROUP, &d.getSizedOpaqueList()},
        {BLENDED_GROUP, &d.getSizedBlendedList()},
        {ADDITIVE_GROUP, &d.getSizedAdditiveList()}};
    for (const auto& g : groups)
        for (size_t k = 0; k < g.second->size(); ++k)
            for (const LightPointDrawable::ColorPosition& cp : (*g.second)[k])
                out.push_back({g.first, static_cast<unsigned int>(k), alphaOf(cp.first)});
    return out;
}

std::string describe(const std::vector<Add>& adds)
{
    std::string text;
    for (const Add& a : adds)
        text += "(group " + std::to_string(a.group) + ", bin " + std::to_string(a.bin) + ", alpha " +
                std::to_string(a.alpha) + ") ";
    return text.empty() ? "nothing" : text;
}

/// A cull visitor set up for one 64×64 view looking down −Z from the origin, with a frame stamp.
class CullFixture
{
public:
    // The visitor, the stage and the state graph live as long as the fixture, so several cull()
    // calls act as successive frames and find the drawable of the frame before.
    CullFixture()
        : _cv(new vrnUtil::CullVisitor), _stage(new vrnUtil::RenderStage), _root(new vrnUtil::StateGraph),
          _viewport(new vrn::Viewport(0, 0, 64, 64)),
          _projection(new vrn::RefMatrix(vrn::Matrixd::perspective(45.0, 1.0, 1.0, 1000.0))),
          _view(new vrn::RefMatrix), _frameStamp(new vrn::FrameStamp)
    {
    }

    void setView(const vrn::Matrixd& view) { _view = new vrn::RefMatrix(view); }
    void setUseFrameStamp(bool use) { _useFrameStamp = use; }

    // Starts a frame and leaves it open: until end() pops them, the matrices stay on the visitor,
    // where pixelSize() and referenceCull() need them.
    void begin(double simulationTime = 0.0)
    {
        _cv->setRenderStage(_stage.get());
        _cv->setStateGraph(_root.get());
        _cv->reset();
        _frameStamp->setSimulationTime(simulationTime);
        _cv->setFrameStamp(_useFrameStamp ? _frameStamp.get() : nullptr);
        _cv->pushViewport(_viewport.get());
        _cv->pushProjectionMatrix(_projection.get());
        _cv->pushModelViewMatrix(_view.get(), vrn::Transform::RELATIVE_RF);
    }
    void end()
    {
        _cv->popModelViewMatrix();
        _cv->popProjectionMatrix();
        _cv->popViewport();
    }
    void cull(vrn::Node& node, double simulationTime = 0.0)
    {
        begin(simulationTime);
        node.accept(*_cv);
        end();
    }

    vrnUtil::CullVisitor& cv() { return *_cv; }
    vrnUtil::RenderStage& stage() { return *_stage; }

    /// The state graph of the light points' shared state set, or null when none was made.
    vrnUtil::StateGraph* lightGraph()
    {
        const auto& children = _root->getChildren();
        // The map of the root's children has the state set as its key. It is searched with find()
        // because indexing would insert an entry and so change what is being tested.
        auto it = children.find(LightPointNode::getSharedStateSet());
        return it == children.end() ? nullptr : it->second.get();
    }
    LightPointDrawable* drawable()
    {
        vrnUtil::StateGraph* g = lightGraph();
        // Unrelated user data gives null. A derived class passes this cast, so tests that need the
        // exact class compare typeid as well.
        return g ? dynamic_cast<LightPointDrawable*>(g->getUserData()) : nullptr;
    }
    /// State graphs queued in any bin of the stage this frame.
    size_t queuedStateGraphs() const { return countGraphs(*_stage); }

private:
    // Bins can contain bins, so the count goes down the whole tree.
    static size_t countGraphs(const vrnUtil::RenderBin& bin)
    {
        size_t n = bin.getStateGraphList().size();
        for (const auto& child : bin.getRenderBinList())
            n += countGraphs(*child.second);
        return n;
    }

    vrn::ref_ptr<vrnUtil::CullVisitor> _cv;
    vrn::ref_ptr<vrnUtil::RenderStage> _stage;
    vrn::ref_ptr<vrnUtil::StateGraph> _root;
    vrn::ref_ptr<vrn::Viewport> _viewport;
    vrn::ref_ptr<vrn::RefMatrix> _projection;
    vrn::ref_ptr<vrn::RefMatrix> _view;
    vrn::ref_ptr<vrn::FrameStamp> _frameStamp;
    bool _useFrameStamp = true;
};

/// One light case: a light `distance` in front of the eye whose radius is chosen so that the
/// cull's pixel size for it is `pixelSize`; setup adjusts the light and the node from the defaults
/// (alpha 1, sizes 0 to 30, no limit on distance, no sector or blink sequence, intensity 1).
struct LightCase
{
    const char* name;
    // The size before intensity and sector factor are applied; the cull scales it by the square
    // root of their product.
    float pixelSize;
    std::vector<Add> expected;
    std::function<void(LightPointNode&, LightPoint&)> setup;
    float distance;
};

LightCase lightCase(const char* name, float pixelSize, std::vector<Add> expected,
                    std::function<void(LightPointNode&, LightPoint&)> setup = {}, float distance = 10.0f)
{
    return {name, pixelSize, std::move(expected), std::move(setup), distance};
}

void additive(LightPointNode&, LightPoint& lp)
{
    lp._blendingMode = LightPoint::ADDITIVE;
}

/// A light large enough on screen to be stored once, at the maximum size.
LightPoint bigLight(const vrn::Vec3f& position, const vrn::Vec4f& color = vrn::Vec4f(1, 1, 1, 1))
{
    LightPoint lp(position, color);
    lp._radius = 50.0f;
    return lp;
}

// ---- The batched cull against the one-light-at-a-time cull it replaced, kept here as the reference:
// every light must land in the same bin with the same packed colour and position bits.

/// A sector of a kind the cull does not know, so it must use the virtual call.
class RampSector : public vrnSim::Sector
{
public:
    RampSector() = default;
    RampSector(const RampSector& s, const vrn::CopyOp& copyop = vrn::CopyOp()) : Sector(s, copyop) {}
    VRN_OBJECT(vrnSimTest, RampSector)
    float operator()(const vrn::Vec3f& eye) const override
    {
        // At x = 60 the ramp gives 1.1 and is held at 1; at x = −60 it gives −0.1 and is held at
        // 0.
        const float f = 0.5f + 0.01f * eye.x();
        return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    }
};

// The node settings that referenceCull() has to know. makeNode() gives the same values to the
// node, so both culls work from one source. The defaults are those of a new node.
struct Settings
{
    float minPixelSize = 0.0f;
    float maxPixelSize = 30.0f;
    // A squared distance; FLT_MAX means no limit.
    float maxVisibleDistance2 = FLT_MAX;
    // Not owned: the test that sets it keeps the system alive. Null lets each light use its own
    // intensity.
    LightPointSystem* system = nullptr;
};

/// The cull as it was written before batching, light by light, into the given drawable.
void referenceCull(vrnUtil::CullVisitor& cv, const LightPointNode& node, const Settings& s,
                   LightPointDrawable& out, double time, double timeInterval)
{
    // Less than one step of an 8-bit channel. A light whose intensity or alpha is at or below it
    // is dropped.
    const float kMinVisible = 1.0f / 256.0f;
    const vrn::Matrixd M = *cv.getModelViewMatrix();
    const vrn::Vec3f eyeLocal = cv.getEyeLocal();
    const LightPointSystem* system = s.system;
    const bool animate = !system || system->getAnimationState() == LightPointSystem::ANIMATION_ON;
    const bool distanceLimited = s.maxVisibleDistance2 != FLT_MAX;
    const float maxPixelSize = s.maxPixelSize > 65535.0f ? 65535.0f : s.maxPixelSize;
    const double largeBinValue = static_cast<double>(maxPixelSize) - 1.0;
    // A maximum of 30 gives bin 29, drawn at size 30; 0.5 gives −0.5 and so bin 0. The negated
    // test also catches a maximum that is not a number, whose conversion to unsigned would be
    // undefined, like that of the −1 from a maximum of 0.
    const unsigned int largeBin = !(largeBinValue >= 1.0) ? 0u : static_cast<unsigned int>(largeBinValue);

    for (const LightPoint& lp : node.getLightPointList())
    {
        if (!lp._on) continue;
        const vrn::Vec3f eyeVector = eyeLocal - lp._position;
        // The system's intensity replaces the light's own and is not multiplied with it.
        float intensity = system ? system->getIntensity() : lp._intensity;
        // Written as a negated comparison so that an intensity that is not a number is dropped
        // too.
        if (!(intensity > kMinVisible)) continue;
        float distanceAlpha = 1.0f;
        if (distanceLimited)
        {
            const float distance2 = eyeVector.length2();
            if (distance2 > s.maxVisibleDistance2) continue;
            // With a limit of zero only a light at the eye itself gets this far. The condition
            // avoids dividing 0 by 0 and leaves that light's alpha whole.
            if (s.maxVisibleDistance2 > 0.0f)
            {
                const float ratio = distance2 / s.maxVisibleDistance2;
                // The ratio is already one of squares: at 5 units with a limit of 10 it is 25/100,
                // and 1 − 0.0625 gives 0.9375. Exactly at the limit the result is 0.
                distanceAlpha = 1.0f - ratio * ratio;
            }
        }
        vrn::Vec4f color = lp._color;
        if (lp._sector.valid())
        {
            intensity *= (*lp._sector)(eyeVector);
            if (!(intensity > kMinVisible)) continue;
        }
        if (lp._blinkSequence.valid() && animate)
            color = vrn::componentMultiply(color, lp._blinkSequence->color(time, timeInterval));
        // Alpha is tested before the distance fade is multiplied in further down, so a light right
        // at the distance limit is still stored, with alpha 0.
        if (color._v[3] <= kMinVisible) continue;

        float pixelSize = cv.pixelSize(lp._position, lp._radius);
        // Intensity scales the area of the light, and so its size by the square root: intensity 4
        // doubles the size, and a sector factor of 0.5 shrinks it to 0.707. Alpha is not touched.
        if (intensity != 1.0f) pixelSize *= std::sqrt(intensity);
        color._v[3] *= distanceAlpha;
        const float size = pixelSize < s.minPixelSize ? s.minPixelSize : pixelSize;
        const vrn::Vec3f eyePosition = M.preMult(lp._position);
        const bool blended = lp._blendingMode == LightPoint::BLENDED;
        // Whatever is not BLENDED goes to the additive group, including the mode 7 that
        // randomLights() casts in.
        auto add = [&](unsigned int bin, const vrn::Vec4f& c)
        {
            if (blended)
                out.addBlendedLightPoint(bin, eyePosition, c);
            else
                out.addAdditiveLightPoint(bin, eyePosition, c);
        };

        if (size < 1.0f)
        {
            // Bin 0 is already one pixel large, so below that alpha has to carry the size: half a
            // pixel becomes bin 0 at half alpha, while 0.003 pixels fall below 1/256 and are
            // dropped.
            color._v[3] *= size;
            if (color._v[3] <= kMinVisible) continue;
            add(0, color);
        }
        else if (size < maxPixelSize)
        {
            // At least 1 here, so n − 1 cannot wrap round. A size of 2.5 gives n = 2, that is bins
            // 1 and 2 for sizes 2 and 3, and a squared fraction of 0.25.
            const unsigned int n = static_cast<unsigned int>(size);
            const float fraction = size - static_cast<float>(n);
            const float fraction2 = fraction * fraction;
            // A light raised to the minimum is dimmed by a third at most: from 0.5 to 2 pixels the
            // root of 0.25 is 0.5, and 0.5/3 + 2/3 = 0.8333. The steps in between are in double
            // precision; in float they could end in another last bit, and the results are compared
            // bit for bit.
            if (pixelSize < s.minPixelSize)
                color._v[3] *= static_cast<float>(
                    std::sqrt(static_cast<double>(pixelSize) / size) * (1.0 / 3.0) + 2.0 / 3.0);
            if (blended)
            {
                // Blended points cover each other, so the smaller one keeps the full alpha and the
                // larger adds a faint rim: alpha 1 and 0.25 for a size of 2.5. The smaller is
                // stored first.
                add(n - 1, color);
                color._v[3] *= fraction2;
                add(n, color);
            }
            else
            {
                // Additive points sum where they overlap, so the alpha is shared out, 0.75 and
                // 0.25 for a size of 2.5, and the middle still adds up to the light's alpha.
                const float alpha = color._v[3];
                color._v[3] = alpha * (1.0f - fraction2);
                add(n - 1, color);
                color._v[3] = alpha * fraction2;
                add(n, color);
            }
        }
        else
        {
            // Reached by a size at or above the maximum, and also when the maximum is not a
            // number, since the comparison above is then false. The light is stored once, and
            // without dimming even if the minimum size raised it this far.
            add(largeBin, color);
        }
    }
}

/// Lights of every kind the cull tells apart: on and off, in front of and behind the eye, at the
/// eye, with colours outside [0, 1], each blending mode, the five sector kinds and one it does not
/// know, shared blink sequences, and intensities around the visibility threshold.
std::vector<LightPoint> randomLights(unsigned int count, unsigned int seed)
{
    // A fixed seed gives the same lights on each run, so a reported difference can be found again.
    // How many numbers a light uses depends on the branches taken, so changing the rule for one
    // light shifts those after it.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> spread(-60.0f, 60.0f);

    std::vector<vrn::ref_ptr<vrnSim::Sector>> sectors = {
        new vrnSim::AzimSector(-1.0f, 1.0f, 0.3f),
        new vrnSim::ElevationSector(-0.3f, 0.8f, 0.2f),
        new vrnSim::AzimElevationSector(5.5f, 0.5f, -0.5f, 0.5f, 0.1f),
        new vrnSim::ConeSector(vrn::Vec3f(0, 0, 1), 0.8f, 0.2f),
        new vrnSim::DirectionalSector(vrn::Vec3f(0, 0, 1), 2.0f, 1.5f, 0.2f, 0.3f),
        new RampSector};
    std::vector<vrn::ref_ptr<vrnSim::BlinkSequence>> blinks;
    // The first pulse lasts 0.3, 0.5 or 0.7, the second 0.4 with an alpha of 0, 0.1 or 0.2. The
    // first sequence therefore hides its lights during the second pulse.
    for (int i = 0; i < 3; ++i)
    {
        vrn::ref_ptr<vrnSim::BlinkSequence> b = new vrnSim::BlinkSequence;
        b->addPulse(0.3 + 0.2 * i, vrn::Vec4f(1, 1, 1, 1));
        b->addPulse(0.4, vrn::Vec4f(0.2f, 0.5f, 0.9f, 0.1f * i));
        b->setPhaseShift(0.17 * i);
        blinks.push_back(b);
    }

    std::vector<LightPoint> lights;
    lights.reserve(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        LightPoint lp;
        lp._on = unit(rng) > 0.05f;
        // z runs from 20 down to −180, so in the untransformed view some lights lie behind the
        // eye.
        lp._position = vrn::Vec3f(spread(rng), spread(rng), -unit(rng) * 200.0f + 20.0f);
        if (i % 997 == 0) lp._position = vrn::Vec3f(0, 0, 0); // at the eye
        lp._color = vrn::Vec4f(unit(rng) * 1.4f - 0.2f, unit(rng), unit(rng) * 1.2f, unit(rng) * 1.1f);
        const float r = unit(rng);
        // About half the lights have intensity 1, which skips the square root; a tenth lie between
        // 0 and 0.01, on both sides of 1/256; the rest reach up to 5.
        lp._intensity = r < 0.5f ? 1.0f : (r < 0.6f ? unit(rng) * 0.01f : unit(rng) * 5.0f);
        // The product of two random numbers favours small radii, and with them the lights below
        // one pixel and those split between two sizes.
        lp._radius = unit(rng) * unit(rng) * 4.0f;
        lp._blendingMode =
            (i % 3 == 0) ? LightPoint::ADDITIVE
                         : (i % 3 == 1 ? LightPoint::BLENDED : static_cast<LightPoint::BlendingMode>(7));
        if (unit(rng) < 0.4f) lp._sector = sectors[i % sectors.size()];
        // Within a run of seven lights, those that blink share one sequence, so neighbours often
        // ask for the same colour.
        if (unit(rng) < 0.4f) lp._blinkSequence = blinks[(i / 7) % blinks.size()];
        lights.push_back(lp);
    }
    return lights;
}

vrn::ref_ptr<LightPointNode> makeNode(const std::vector<LightPoint>& lights, const Settings& s)
{
    vrn::ref_ptr<LightPointNode> node = new LightPointNode;
    node->setLightPointList(lights);
    node->setMinPixelSize(s.minPixelSize);
    node->setMaxPixelSize(s.maxPixelSize);
    node->setMaxVisibleDistance2(s.maxVisibleDistance2);
    node->setLightPointSystem(s.system);
    node->dirtyBound();
    return node;
}

/// The first difference between two groups, bit for bit, or an empty string.
std::string firstDifference(const char* group, const LightPointDrawable::SizedLightPointList& expected,
                            const LightPointDrawable::SizedLightPointList& actual)
{
    // Bin counts and bin sizes are compared before the contents, which keeps memcmp() and the
    // indexing below within both vectors.
    if (expected.size() != actual.size())
        return std::string(group) + ": " + std::to_string(actual.size()) + " bins, expected " +
               std::to_string(expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        if (expected[k].size() != actual[k].size())
            return std::string(group) + " bin " + std::to_string(k) + ": " +
                   std::to_string(actual[k].size()) + " lights, expected " +
                   std::to_string(expected[k].size());
        // Compares bytes and not values: == would pass 0.0 against −0.0 and would fail on two
        // equal not-a-number patterns. Four colour bytes and three floats leave no padding that
        // could differ.
        if (!expected[k].empty() && std::memcmp(expected[k].data(), actual[k].data(),
                                                expected[k].size() * sizeof(expected[k][0])) != 0)
        {
            for (size_t i = 0; i < expected[k].size(); ++i)
                if (std::memcmp(&expected[k][i], &actual[k][i], sizeof(expected[k][i])) != 0)
                    return std::string(group) + " bin " + std::to_string(k) + " light " + std::to_string(i) +
                           " differs";
        }
    }
    return std::string();
}

/// Culls the node in one frame (after the other nodes, which share its drawable) and compares the
/// drawable with the reference cull of the same nodes in the same order.
void expectSameAsReference(CullFixture& view, const std::vector<std::pair<LightPointNode*, Settings>>& nodes,
                           double time, const std::string& what)
{
    view.begin(time);
    for (const auto& n : nodes)
        n.first->accept(view.cv());
    LightPointDrawable* drawable = view.drawable();
    ASSERT_NE(drawable, nullptr) << what;

    vrn::ref_ptr<LightPointDrawable> expected = new LightPointDrawable;
    // Uses the clock of the drawable just filled, so both culls ask the blink sequences about the
    // same time and interval. The visitor must still hold the matrices of the frame, hence end()
    // comes after this.
    for (const auto& n : nodes)
        referenceCull(view.cv(), *n.first, n.second, *expected, drawable->getSimulationTime(),
                      drawable->getSimulationTimeInterval());
    view.end();

    EXPECT_EQ(firstDifference("additive", expected->getSizedAdditiveList(), drawable->getSizedAdditiveList()),
              "")
        << what;
    EXPECT_EQ(firstDifference("blended", expected->getSizedBlendedList(), drawable->getSizedBlendedList()),
              "")
        << what;
    // The node's lights go to the other two groups, so the opaque list must not even get an empty
    // bin.
    EXPECT_TRUE(drawable->getSizedOpaqueList().empty()) << what;
}

// The same 100000 lights go through the node and through referenceCull() under different settings
// and views. A view that is turned, moved or projective makes sure that the transformation, and
// not just the sorting into bins, is compared.
TEST(LightPointNode, CullEveryLightMatchesTheOneAtATimeCullToTheBit)
{
    const std::vector<LightPoint> lights = randomLights(100000, 17);
    vrn::ref_ptr<LightPointSystem> dim = new LightPointSystem;
    dim->setIntensity(0.3f);
    vrn::ref_ptr<LightPointSystem> held = new LightPointSystem;
    held->setAnimationState(LightPointSystem::ANIMATION_OFF);

    struct Case
    {
        const char* name;
        Settings settings;
        vrn::Matrixd view;
    };
    vrn::Matrixd turned =
        vrn::Matrixd::rotate(0.3, vrn::Vec3d(0.2, 1.0, 0.1)) * vrn::Matrixd::translate(3, -2, 5);
    vrn::Matrixd projective = turned;
    projective(0, 3) = 0.001; // a model-view with a homogeneous part: the division cannot be skipped
    projective(3, 3) = 1.2;
    const Case cases[] = {
        {"defaults", {}, vrn::Matrixd()},
        {"turned view", {}, turned},
        {"projective model-view", {}, projective},
        {"minimum size 2, maximum 5", {2.0f, 5.0f, FLT_MAX, nullptr}, turned},
        {"maximum below one pixel", {0.0f, 0.5f, FLT_MAX, nullptr}, vrn::Matrixd()},
        // Lights near the eye reach bins hundreds apart from the far ones within one batch.
        {"maximum of 500 pixels", {0.0f, 500.0f, FLT_MAX, nullptr}, turned},
        {"distance limit", {0.0f, 30.0f, 90.0f * 90.0f, nullptr}, turned},
        {"zero distance limit", {0.0f, 30.0f, 0.0f, nullptr}, vrn::Matrixd()},
        {"dimming system", {1.0f, 30.0f, FLT_MAX, dim.get()}, turned},
        {"held blinks", {0.0f, 30.0f, 50.0f * 50.0f, held.get()}, vrn::Matrixd()},
    };
    for (const Case& c : cases)
    {
        // A new fixture, so that bins kept from the case before cannot make the bin counts differ.
        CullFixture view;
        view.setView(c.view);
        vrn::ref_ptr<LightPointNode> node = makeNode(lights, c.settings);
        // Two frames: the second has a time interval, so blink sequences average over it.
        expectSameAsReference(view, {{node.get(), c.settings}}, 0.9, c.name);
        expectSameAsReference(view, {{node.get(), c.settings}}, 1.3, c.name);
    }
}

TEST(LightPointNode, CullEditsThroughTheListShowInTheNextFrame)
{
    // Callers may change the lights in place at any time, without dirtying anything: nothing of
    // an earlier frame may be drawn.
    vrn::ref_ptr<LightPointNode> node = makeNode(randomLights(5000, 3), Settings());
    CullFixture view;
    expectSameAsReference(view, {{node.get(), Settings()}}, 0.0, "first frame");

    // A reference into the node and not a copy: the edits below go round the node's own setters.
    LightPointNode::LightPointList& list = node->getLightPointList();
    for (size_t i = 0; i < list.size(); i += 3)
        list[i]._position += vrn::Vec3f(1.5f, -0.5f, 2.0f);
    for (size_t i = 1; i < list.size(); i += 5)
        list[i]._on = !list[i]._on;
    list.resize(list.size() / 2);
    list[0]._color = vrn::Vec4f(0.1f, 0.2f, 0.3f, 0.4f);
    expectSameAsReference(view, {{node.get(), Settings()}}, 0.1, "after editing the list");

    // An emptied node adds no leaf: the drawable, still holding the last frame's lights, is not drawn.
    list.clear();
    view.begin(0.2);
    node->accept(view.cv());
    view.end();
    EXPECT_EQ(view.cv().getNumberOfRenderLeaves(), 0u);
}

/// Runs a batch's tasks one after the other on the calling thread, last first, while claiming to
/// have four threads.
class ReversedExecutor : public Loomwork::Executor
{
public:
    void run(std::size_t count, const std::function<void(std::size_t)>& task) override
    {
        // Counts down from count to 1 and passes i − 1, because an unsigned index cannot go below
        // 0 to end the loop.
        for (std::size_t i = count; i > 0; --i)
            task(i - 1);
    }
    unsigned getConcurrency() const override { return 4; }
};

TEST(LightPointNode, CullParallelCullGivesTheSerialRecordsInOrder)
{
    // Large enough to be split over the executor; a small node culled first under the same state
    // must keep its lights in front of the big node's.
    vrn::ref_ptr<LightPointNode> small = makeNode(randomLights(1000, 5), Settings());
    vrn::ref_ptr<LightPointNode> big = makeNode(randomLights(400000, 11), Settings());
    Loomwork::ThreadPool pool(3);
    CullFixture view;
    view.cv().setExecutor(&pool);
    // The second pass finds what the first one left behind and must refill it from empty.
    for (double time : {0.0, 0.4})
        expectSameAsReference(view, {{small.get(), Settings()}, {big.get(), Settings()}}, time,
                              "split over four threads");

    // Fewer lights in the next frame: the task bins of the earlier frame must not show.
    big->getLightPointList().resize(150000);
    expectSameAsReference(view, {{small.get(), Settings()}, {big.get(), Settings()}}, 0.8, "after shrinking");

    // Only blended lights lit: the additive group must stay without bins, as a serial cull leaves it.
    std::vector<LightPoint> uneven = randomLights(400000, 13);
    // Lights with mode 7 are switched off as well, since the test is against BLENDED. A separate
    // fixture is used below because a drawable keeps its bins when reset, and additive bins from
    // the frames above would make the lists differ.
    for (LightPoint& lp : uneven)
        if (lp._blendingMode != LightPoint::BLENDED) lp._on = false;
    vrn::ref_ptr<LightPointNode> unevenNode = makeNode(uneven, Settings());
    CullFixture fresh;
    fresh.cv().setExecutor(&pool);
    expectSameAsReference(fresh, {{unevenNode.get(), Settings()}}, 0.0, "groups of different sizes");

    Loomwork::SerialExecutor serial;
    view.cv().setExecutor(&serial);
    expectSameAsReference(view, {{big.get(), Settings()}}, 1.0, "serial executor");

    // An executor may run the tasks in any order: copies coming before the culls they need must
    // neither wait forever nor copy too early.
    ReversedExecutor reversed;
    view.cv().setExecutor(&reversed);
    expectSameAsReference(view, {{small.get(), Settings()}, {big.get(), Settings()}}, 1.2,
                          "tasks run backwards");
}

TEST(LightPointNode, CullParallelLightsStoredLaterComeBehindTheSplitNodes)
{
    // A split node leaves its tasks' lights in runs behind what was stored before it; whatever is
    // stored after it, by a small node, another split node or a caller, must come behind them all,
    // and a copy or the bound taken before anyone asks for the bins must see every light.
    vrn::ref_ptr<LightPointNode> small = makeNode(randomLights(3000, 7), Settings());
    vrn::ref_ptr<LightPointNode> big = makeNode(randomLights(300000, 19), Settings());
    vrn::ref_ptr<LightPointNode> other = makeNode(randomLights(200000, 29), Settings());
    Loomwork::ThreadPool pool(3);
    // The last order uses the small node twice, so its lights must appear twice, once before and
    // once between the two split nodes.
    const std::vector<std::pair<const char*, std::vector<LightPointNode*>>> orders = {
        {"split then small", {big.get(), small.get()}},
        {"split twice", {big.get(), other.get()}},
        {"small, split, small, split", {small.get(), big.get(), small.get(), other.get()}}};
    const vrn::Vec3f position(1.0f, 2.0f, -30.0f);
    const vrn::Vec4f color(0.2f, 0.4f, 0.6f, 0.8f);
    for (const auto& order : orders)
    {
        CullFixture view;
        view.cv().setExecutor(&pool);
        view.begin(0.5);
        for (LightPointNode* node : order.second)
            node->accept(view.cv());
        LightPointDrawable* drawable = view.drawable();
        ASSERT_NE(drawable, nullptr) << order.first;
        // Two lights stored directly, after the nodes; each must come out last in its bin.
        drawable->addBlendedLightPoint(2, position, color);
        drawable->addAdditiveLightPoint(0, position, color);
        // The bound and the copy are taken before a list of bins is asked for, to show that both
        // include the lights the tasks left behind.
        const vrn::BoundingBox bound = drawable->computeBound();
        vrn::ref_ptr<LightPointDrawable> copy = new LightPointDrawable(*drawable);

        vrn::ref_ptr<LightPointDrawable> expected = new LightPointDrawable;
        for (LightPointNode* node : order.second)
            referenceCull(view.cv(), *node, Settings(), *expected, drawable->getSimulationTime(),
                          drawable->getSimulationTimeInterval());
        expected->addBlendedLightPoint(2, position, color);
        expected->addAdditiveLightPoint(0, position, color);
        view.end();

        for (const LightPointDrawable* actual : {copy.get(), drawable})
        {
            const std::string what = std::string(order.first) + (actual == copy.get() ? ", copy" : "");
            EXPECT_EQ(
                firstDifference("additive", expected->getSizedAdditiveList(), actual->getSizedAdditiveList()),
                "")
                << what;
            EXPECT_EQ(
                firstDifference("blended", expected->getSizedBlendedList(), actual->getSizedBlendedList()),
                "")
                << what;
        }
        const vrn::BoundingBox expectedBound = expected->computeBound();
        EXPECT_EQ(bound._min, expectedBound._min) << order.first;
        EXPECT_EQ(bound._max, expectedBound._max) << order.first;
    }
}

// The same lights go through the baseline kernel and the vector kernels this processor offers.
// Since bits are compared, a vector kernel may not round differently, for instance by fusing a
// multiplication and an addition that the baseline does in two steps.
TEST(LightPointNode, CullKernelsForEachProcessorGiveTheSameBits)
{
    namespace impl = vrnSim::Implementation;
    const std::pair<const char*, impl::TransformLightBatch> kernels[] = {
        {"AVX2", impl::transformLightBatchAVX2()}, {"AVX-512", impl::transformLightBatchAVX512()}};
    // Null stands for a kernel that cannot be used here. With neither there is nothing to compare;
    // with one, the loop below passes over the other.
    if (!kernels[0].second && !kernels[1].second) GTEST_SKIP() << "no AVX2 or AVX-512 on this processor";

    const std::vector<LightPoint> lights = randomLights(20000, 23);
    // Filled by hand instead of from a visitor. The empty braces set to zero whatever is not
    // assigned below.
    impl::LightPointFrame frame{};
    const vrn::Matrixd views[] = {vrn::Matrixd::rotate(0.7, vrn::Vec3d(0.3, 0.2, 1.0)) *
                                      vrn::Matrixd::translate(1, 2, -3),
                                  vrn::Matrixd::perspective(50.0, 1.3, 1.0, 100.0)};
    for (const vrn::Matrixd& view : views)
    {
        for (int i = 0; i < 16; ++i)
            frame.modelView[i] = view.ptr()[i];
        // Exact comparisons: the division by w can be left out only for a last column of 0, 0, 0,
        // 1. The rotation with translation has one, the perspective matrix has not, so the kernels
        // are tried with both settings.
        frame.affine = view(0, 3) == 0.0 && view(1, 3) == 0.0 && view(2, 3) == 0.0 && view(3, 3) == 1.0;
        const double psv[4] = {0.001, -0.002, -0.004, 0.01};
        for (int i = 0; i < 4; ++i)
            frame.pixelSizeVector[i] = psv[i];
        frame.eyeLocal = vrn::Vec3f(1, 2, 3);
        frame.minPixelSize = 2.0f;
        frame.maxPixelSize = 12.0f;
        frame.largeBin = 11;
        frame.maxVisibleDistance2 = 150.0f * 150.0f;
        frame.distanceLimited = true;
        frame.animate = true;
        frame.time = 3.7;
        frame.timeInterval = 0.02;
        frame.littleEndian = true;

        LightPointDrawable::SizedLightPointList baselineBins[2];
        // Index 0 holds the additive group and index 1 the blended one, as the names in the
        // comparisons below show.
        impl::LightPointBins a{&baselineBins[0], &baselineBins[1]};
        impl::cullLightPoints(frame, lights.data(), lights.data() + lights.size(), a,
                              impl::transformLightBatchBaseline());
        for (const auto& kernel : kernels)
        {
            if (!kernel.second) continue;
            LightPointDrawable::SizedLightPointList vectorBins[2];
            impl::LightPointBins b{&vectorBins[0], &vectorBins[1]};
            impl::cullLightPoints(frame, lights.data(), lights.data() + lights.size(), b, kernel.second);
            EXPECT_EQ(firstDifference("additive", baselineBins[0], vectorBins[0]), "") << kernel.first;
            EXPECT_EQ(firstDifference("blended", baselineBins[1], vectorBins[1]), "") << kernel.first;
        }
        // Two empty results would be equal too. Over a thousand blended lights make sure that
        // there was something to compare.
        size_t drawn = 0;
        for (const auto& bin : baselineBins[1])
            drawn += bin.size();
        EXPECT_GT(drawn, 1000u);
    }
}

} // namespace

// Eight threads make a node each and write to their own element of a vector sized beforehand, so
// the test itself needs no lock. The addresses are read after the threads have been joined.
TEST(LightPointNode, SharedStateSetIsMadeOnceAcrossThreads)
{
    // The first test of the file, so these threads race to make the first nodes of the program.
    std::vector<std::thread> threads;
    std::vector<const vrn::StateSet*> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back(
            [&seen, i]()
            {
                vrn::ref_ptr<LightPointNode> node = new LightPointNode;
                // Keeps the address alone. The node is gone when the thread ends, and the address
                // is then compared with that of the shared set.
                seen[i] = node->getStateSet();
            });
    for (std::thread& t : threads)
        t.join();
    for (const vrn::StateSet* s : seen)
        EXPECT_EQ(s, seen[0]);

    const vrn::StateSet* shared = LightPointNode::getSharedStateSet();
    EXPECT_EQ(seen[0], shared);
    // The shared set says where and how the lights are sorted among the render bins and nothing
    // else; the drawable sets blending, depth and textures itself while drawing.
    EXPECT_EQ(shared->getBinNumber(), 20);
    EXPECT_EQ(shared->getBinName(), "DepthSortedBin");
    EXPECT_EQ(shared->getRenderBinMode(), vrn::StateSet::USE_RENDERBIN_DETAILS);
    EXPECT_TRUE(shared->getModeList().empty());
    EXPECT_TRUE(shared->getAttributeList().empty());
}

// Each case follows one light through the cull, with bins and alphas worked out by hand and
// independent of referenceCull(). Bin 29 in the table comes from the default maximum of 30 less 1.
TEST(LightPointNode, LightStepsDecideBinsAndAlpha)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2 · sqrt(0.5) is 1.4142, so the fraction is 0.4142 and its square 0.1716; the light is split
    // into alphas of 0.8284 and 0.1716.
    const float f2 = std::pow(2.0f * std::sqrt(0.5f) - 1.0f, 2.0f); // fraction² of size 2·sqrt(0.5)
    // Joins two setups, run in the order given. The returned function holds copies, since it is
    // called long after the arguments are gone.
    auto with = [](std::function<void(LightPointNode&, LightPoint&)> a,
                   std::function<void(LightPointNode&, LightPoint&)> b)
    {
        return [a, b](LightPointNode& n, LightPoint& lp)
        {
            a(n, lp);
            b(n, lp);
        };
    };
    auto blinking = [](float pulseAlpha)
    {
        vrn::ref_ptr<vrnSim::BlinkSequence> seq = new vrnSim::BlinkSequence;
        // With a single pulse the sequence has the same colour at whatever time it is asked.
        seq->addPulse(1.0, vrn::Vec4f(1.0f, 1.0f, 1.0f, pulseAlpha));
        return seq;
    };

    // Points with alpha 0 have to be listed where they are stored: a light raised from 0.5 to 2
    // pixels has a whole size, so its larger point gets nothing and is added all the same.
    const std::vector<LightCase> cases = {
        lightCase("2.5 additive splits between sizes 2 and 3", 2.5f,
                  {{ADDITIVE_GROUP, 1, 0.75f}, {ADDITIVE_GROUP, 2, 0.25f}}, additive),
        lightCase("2.5 blended keeps full alpha on the smaller size", 2.5f,
                  {{BLENDED_GROUP, 1, 1.0f}, {BLENDED_GROUP, 2, 0.25f}}),
        lightCase("sub-pixel light is one pixel and fainter", 0.5f, {{ADDITIVE_GROUP, 0, 0.5f}}, additive),
        lightCase("0.003 pixels is dropped", 0.003f, {}, additive),
        lightCase("enlarged to the minimum size keeps part of its faintness", 0.5f,
                  {{ADDITIVE_GROUP, 1, 0.8333f}, {ADDITIVE_GROUP, 2, 0.0f}},
                  with(additive, [](LightPointNode& n, LightPoint&) { n.setMinPixelSize(2.0f); })),
        lightCase("beyond the maximum draws once at the maximum", 40.0f, {{ADDITIVE_GROUP, 29, 1.0f}},
                  additive),
        lightCase("intensity 4 doubles the size", 1.25f,
                  {{ADDITIVE_GROUP, 1, 0.75f}, {ADDITIVE_GROUP, 2, 0.25f}},
                  with(additive, [](LightPointNode&, LightPoint& lp) { lp._intensity = 4.0f; })),
        lightCase("intensity 0.003 is dropped", 40.0f, {},
                  [](LightPointNode&, LightPoint& lp) { lp._intensity = 0.003f; }),
        lightCase("intensity of exactly 1/256 is dropped", 40.0f, {},
                  [](LightPointNode&, LightPoint& lp) { lp._intensity = 1.0f / 256.0f; }),
        lightCase("intensity that is not a number is dropped", 40.0f, {},
                  [nan](LightPointNode&, LightPoint& lp) { lp._intensity = nan; }),
        lightCase("system intensity replaces a bright light's", 40.0f, {},
                  [](LightPointNode& n, LightPoint&)
                  {
                      n.setLightPointSystem(new LightPointSystem);
                      n.getLightPointSystem()->setIntensity(0.001f);
                  }),
        lightCase("system intensity replaces a faint light's", 1.25f,
                  {{ADDITIVE_GROUP, 1, 0.75f}, {ADDITIVE_GROUP, 2, 0.25f}},
                  with(additive,
                       [](LightPointNode& n, LightPoint& lp)
                       {
                           // On its own the light would be dropped. At the system's intensity of 4
                           // its 1.25 pixels become 2.5, which split as in the first case.
                           lp._intensity = 0.001f;
                           n.setLightPointSystem(new LightPointSystem);
                           n.getLightPointSystem()->setIntensity(4.0f);
                       })),
        lightCase("blink sequence modulates the colour", 40.0f, {{BLENDED_GROUP, 29, 0.5f}},
                  [&](LightPointNode&, LightPoint& lp) { lp._blinkSequence = blinking(0.5f); }),
        lightCase("held animation shows the light's own colour", 40.0f, {{BLENDED_GROUP, 29, 1.0f}},
                  [&](LightPointNode& n, LightPoint& lp)
                  {
                      lp._blinkSequence = blinking(0.5f);
                      n.setLightPointSystem(new LightPointSystem);
                      n.getLightPointSystem()->setAnimationState(LightPointSystem::ANIMATION_OFF);
                  }),
        lightCase("a pulse with no alpha hides the light", 40.0f, {},
                  [&](LightPointNode&, LightPoint& lp) { lp._blinkSequence = blinking(0.0f); }),
        lightCase(
            "distance fade at half the limit", 40.0f, {{BLENDED_GROUP, 29, 0.9375f}},
            [](LightPointNode& n, LightPoint&) { n.setMaxVisibleDistance2(100.0f); }, 5.0f),
        lightCase(
            "at the limit the alpha is 0 but the light is still added", 40.0f, {{BLENDED_GROUP, 29, 0.0f}},
            [](LightPointNode& n, LightPoint&) { n.setMaxVisibleDistance2(100.0f); }, 10.0f),
        lightCase(
            "beyond the limit the light is dropped", 40.0f, {},
            [](LightPointNode& n, LightPoint&) { n.setMaxVisibleDistance2(100.0f); }, 10.01f),
        lightCase("a zero limit drops every light away from the eye", 40.0f, {},
                  [](LightPointNode& n, LightPoint&) { n.setMaxVisibleDistance2(0.0f); }),
        lightCase(
            "sector factor 0.5 shrinks the size by sqrt(0.5), not the alpha", 2.0f,
            {{ADDITIVE_GROUP, 0, 1.0f - f2}, {ADDITIVE_GROUP, 1, f2}},
            with(additive, [](LightPointNode&, LightPoint& lp) { lp._sector = new FixedSector(0.5f); })),
        lightCase("sector factor 0 drops the light", 40.0f, {},
                  [](LightPointNode&, LightPoint& lp) { lp._sector = new FixedSector(0.0f); }),
        lightCase("an unlit light is skipped", 40.0f, {},
                  [](LightPointNode&, LightPoint& lp) { lp._on = false; }),
        lightCase("alpha at 1/256 is dropped", 40.0f, {},
                  [](LightPointNode&, LightPoint& lp) { lp._color._v[3] = 1.0f / 256.0f; }),
        lightCase("raised to a minimum equal to the maximum draws once, undimmed", 0.5f,
                  {{ADDITIVE_GROUP, 29, 1.0f}},
                  with(additive, [](LightPointNode& n, LightPoint&) { n.setMinPixelSize(30.0f); })),
        lightCase("a maximum below one pixel draws larger lights one pixel large", 5.0f,
                  {{BLENDED_GROUP, 0, 1.0f}},
                  [](LightPointNode& n, LightPoint&) { n.setMaxPixelSize(0.5f); }),
        lightCase("a zero maximum never makes a negative bin", 5.0f, {{BLENDED_GROUP, 0, 1.0f}},
                  [](LightPointNode& n, LightPoint&) { n.setMaxPixelSize(0.0f); }),
        lightCase("a maximum that is not a number never makes a bad bin", 5.0f, {{BLENDED_GROUP, 0, 1.0f}},
                  [nan](LightPointNode& n, LightPoint&) { n.setMaxPixelSize(nan); }),
    };

    for (const LightCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CullFixture fixture;
        vrn::ref_ptr<LightPointNode> node = new LightPointNode;
        LightPoint lp(vrn::Vec3f(0.0f, 0.0f, -c.distance), vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
        // Runs before the light is added, because the node's list holds lights by value and later
        // changes to lp would not reach it.
        if (c.setup) c.setup(*node, lp);

        fixture.begin();
        // Needs the matrices pushed by begin(). Measuring a unit radius and dividing by the result
        // gives the radius that has the wanted size.
        lp._radius = c.pixelSize / fixture.cv().pixelSize(lp._position, 1.0f);
        node->addLightPoint(lp);
        node->accept(fixture.cv());
        fixture.end();

        LightPointDrawable* d = fixture.drawable();
        // A dropped light still leaves an empty drawable behind, so one must exist even where
        // nothing is expected.
        ASSERT_NE(d, nullptr);
        const std::vector<Add> actual = addsOf(*d);
        ASSERT_EQ(actual.size(), c.expected.size()) << describe(actual);
        for (size_t i = 0; i < actual.size(); ++i)
        {
            EXPECT_EQ(actual[i].group, c.expected[i].group) << describe(actual);
            EXPECT_EQ(actual[i].bin, c.expected[i].bin) << describe(actual);
            // Alphas are stored as bytes.
            EXPECT_NEAR(actual[i].alpha, c.expected[i].alpha, 1.0f / 255.0f) << describe(actual);
        }
    }
}

// The nodes share one state set, hence one state graph, one drawable and one leaf. The first node
// of a frame must reset the drawable and the second must not, or lights would pile up over the
// frames or get lost within one.
TEST(LightPointNode, NodesUnderOneStateShareOneDrawableAndLeafAcrossFrames)
{
    CullFixture fixture;
    const vrn::Matrixd view = vrn::Matrixd::translate(1.0, 2.0, -20.0);
    fixture.setView(view);

    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    vrn::ref_ptr<LightPointNode> a = new LightPointNode;
    vrn::ref_ptr<LightPointNode> b = new LightPointNode;
    a->addLightPoint(bigLight(vrn::Vec3f(0.0f, 0.0f, 0.0f), vrn::Vec4f(1.0f, 0.0f, 0.0f, 1.0f)));
    b->addLightPoint(bigLight(vrn::Vec3f(1.0f, 0.0f, 0.0f), vrn::Vec4f(0.0f, 1.0f, 0.0f, 1.0f)));
    b->addLightPoint(bigLight(vrn::Vec3f(-1.0f, 0.0f, 0.0f), vrn::Vec4f(0.0f, 0.0f, 1.0f, 1.0f)));
    root->addChild(a.get());
    root->addChild(b.get());

    for (double time : {2.0, 2.5, 2.25})
    {
        SCOPED_TRACE(time);
        fixture.cull(*root, time);
        vrnUtil::StateGraph* graph = fixture.lightGraph();
        ASSERT_NE(graph, nullptr);
        ASSERT_EQ(graph->getLeaves().size(), 1u);
        LightPointDrawable* d = fixture.drawable();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(typeid(*d), typeid(LightPointDrawable));
        EXPECT_EQ(graph->getLeaves()[0]->getDrawable(), d);
        // The stored positions are already in eye coordinates, so the leaf needs no matrix.
        EXPECT_EQ(graph->getLeaves()[0]->getModelViewMatrix(), nullptr);
        EXPECT_EQ(graph->getLeaves()[0]->getDepth(), FLT_MAX);
        EXPECT_EQ(fixture.queuedStateGraphs(), 1u);
        EXPECT_EQ(addsOf(*d).size(), 3u) << "reset once per frame, filled by both nodes";
        EXPECT_EQ(d->getSimulationTime(), time);
    }
    // The clock ran 2.0 → 2.5 → 2.25: the last step went backwards, which gives no interval.
    EXPECT_EQ(fixture.drawable()->getSimulationTimeInterval(), 0.0);
    fixture.cull(*root, 3.0);
    EXPECT_EQ(fixture.drawable()->getSimulationTimeInterval(), 0.75);

    // Positions are stored in eye coordinates, in the order the lights were culled.
    std::vector<vrn::Vec3f> stored;
    for (const auto& bin : fixture.drawable()->getSizedBlendedList())
        for (const auto& cp : bin)
            stored.push_back(cp.second);
    // Sets leave the order out of the comparison. The positions go in as plain float triples,
    // which std::set can sort by itself.
    std::set<std::vector<float>> expected, actual;
    for (const vrn::Vec3f& p : {vrn::Vec3f(0, 0, 0), vrn::Vec3f(1, 0, 0), vrn::Vec3f(-1, 0, 0)})
    {
        const vrn::Vec3f e = view.preMult(p);
        expected.insert({e.x(), e.y(), e.z()});
    }
    for (const vrn::Vec3f& p : stored)
        actual.insert({p.x(), p.y(), p.z()});
    EXPECT_EQ(actual, expected);
}

// The flag matters when the drawable is made. Afterwards the plain node finds a sprite drawable
// under the same state and fills that one instead of replacing it.
TEST(LightPointNode, SpriteFlagChoosesTheDrawableWhenTheStateFirstGetsOne)
{
    CullFixture fixture;
    vrn::ref_ptr<LightPointNode> sprite = new LightPointNode;
    sprite->setPointSprite(true);
    sprite->addLightPoint(LightPoint(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1)));
    vrn::ref_ptr<LightPointNode> plain = new LightPointNode;
    plain->addLightPoint(LightPoint(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1)));

    fixture.cull(*sprite);
    ASSERT_NE(fixture.drawable(), nullptr);
    EXPECT_EQ(typeid(*fixture.drawable()), typeid(vrnSim::LightPointSpriteDrawable));
    fixture.cull(*plain);
    EXPECT_EQ(typeid(*fixture.drawable()), typeid(vrnSim::LightPointSpriteDrawable));
}

TEST(LightPointNode, ForeignUserDataIsReplacedWithOneWarning)
{
    const std::string warning = "Warning: Replacing vrnUtil::StateGraph::_userData to support "
                                "vrnSim::LightPointNode, may have undefined results.\n";
    // Functions and not objects, because each round needs a new one. The derived class shows that
    // the node goes by the exact type.
    const std::vector<std::pair<const char*, std::function<vrn::Referenced*()>>> foreigners = {
        {"an unrelated object", []() { return new Foreign; }},
        {"a class derived from the drawable", []() { return new DerivedDrawable; }},
    };
    for (const auto& foreigner : foreigners)
    {
        SCOPED_TRACE(foreigner.first);
        CullFixture fixture;
        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        for (int i = 0; i < 2; ++i)
        {
            vrn::ref_ptr<LightPointNode> node = new LightPointNode;
            node->addLightPoint(bigLight(vrn::Vec3f(float(i), 0, -10)));
            root->addChild(node.get());
        }
        // The first cull makes the state graph, without which there would be nowhere to put the
        // foreign object.
        fixture.cull(*root);
        // The test keeps a reference of its own, so the object still exists when its count is read
        // below; a count of 1 is then this reference.
        vrn::ref_ptr<vrn::Referenced> other = foreigner.second();
        fixture.lightGraph()->setUserData(other.get());

        // Starts after the preparation, so the text holds just what the next cull reports.
        vrnTest::NotifyCapture capture(vrn::WARN);
        fixture.cull(*root);
        // Two nodes but one warning: the first replaces the object and the second finds a proper
        // drawable.
        EXPECT_EQ(capture.text(), warning);
        ASSERT_NE(fixture.drawable(), nullptr);
        EXPECT_EQ(typeid(*fixture.drawable()), typeid(LightPointDrawable));
        EXPECT_EQ(addsOf(*fixture.drawable()).size(), 2u);
        EXPECT_EQ(other->referenceCount(), 1) << "the graph let go of the foreign object";

        capture.clear();
        fixture.cull(*root);
        EXPECT_EQ(capture.text(), "");
    }
}

// A node without lights adds nothing to the render bins and makes no drawable. A visitor that is
// not a cull visitor passes over a lit node without storing its light.
TEST(LightPointNode, EmptyNodesAndOtherVisitorsDoNothing)
{
    CullFixture fixture;
    vrn::ref_ptr<LightPointNode> empty = new LightPointNode;
    fixture.cull(*empty);
    EXPECT_EQ(fixture.queuedStateGraphs(), 0u);
    EXPECT_EQ(fixture.drawable(), nullptr);

    vrn::ref_ptr<LightPointNode> lit = new LightPointNode;
    lit->addLightPoint(LightPoint(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1)));
    vrn::NodeVisitor other(vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    lit->accept(other);
    EXPECT_EQ(fixture.drawable(), nullptr);
}

// The times 5.0 and 6.0 go into a frame stamp that the visitor is not given, so the drawable's
// clock and interval stay at 0.
TEST(LightPointNode, ClockWithoutFrameStampStaysAtZero)
{
    CullFixture fixture;
    fixture.setUseFrameStamp(false);
    vrn::ref_ptr<LightPointNode> node = new LightPointNode;
    node->addLightPoint(LightPoint(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1)));
    fixture.cull(*node, 5.0);
    fixture.cull(*node, 6.0);
    ASSERT_NE(fixture.drawable(), nullptr);
    EXPECT_EQ(fixture.drawable()->getSimulationTime(), 0.0);
    EXPECT_EQ(fixture.drawable()->getSimulationTimeInterval(), 0.0);
}

TEST(LightPointNode, NearAndFarCoverTheLightsOnlyWhenComputed)
{
    vrn::ref_ptr<LightPointNode> node = new LightPointNode;
    node->addLightPoint(LightPoint(vrn::Vec3f(0, 0, -10), vrn::Vec4f(1, 1, 1, 1)));
    node->addLightPoint(LightPoint(vrn::Vec3f(0, 0, -30), vrn::Vec4f(1, 1, 1, 1)));

    CullFixture computing;
    computing.cull(*node);
    // The planes come from the light positions at 10 and 30, without the radius, which is 1 by
    // default.
    EXPECT_NEAR(computing.cv().getCalculatedNearPlane(), 10.0, 1e-3);
    EXPECT_NEAR(computing.cv().getCalculatedFarPlane(), 30.0, 1e-3);

    CullFixture fixed;
    fixed.cv().setComputeNearFarMode(vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR);
    fixed.cull(*node);
    // FLT_MAX is the value from before a computation; the lights must not have lowered it.
    EXPECT_EQ(fixed.cv().getCalculatedNearPlane(), FLT_MAX);
}

// One is added to a light's radius, so a single light with the default radius of 1 has a bound of
// radius 2. The bound is computed when asked for and kept until something marks it as out of date.
TEST(LightPointNode, BoundWrapsLightsWithTheirRadiiPlusOne)
{
    vrn::ref_ptr<LightPointNode> node = new LightPointNode;
    EXPECT_FALSE(node->getBound().valid());

    node->addLightPoint(LightPoint(vrn::Vec3f(0, 0, 0), vrn::Vec4f(1, 1, 1, 1)));
    EXPECT_EQ(node->getBound().center(), vrn::Vec3f(0, 0, 0));
    EXPECT_FLOAT_EQ(node->getBound().radius(), 2.0f);

    LightPoint big(vrn::Vec3f(4, 0, 0), vrn::Vec4f(1, 1, 1, 1));
    big._radius = 3.0f;
    big._on = false; // unlit lights count too
    EXPECT_EQ(node->addLightPoint(big), 1u);
    EXPECT_EQ(node->getBound().center(), vrn::Vec3f(2, 0, 0));
    // The positions span x = 0 to 4, which puts the centre at 2. The second light needs 2 + 3 + 1
    // = 6 from there and the first 2 + 1 + 1 = 4, so the larger value is the radius.
    EXPECT_FLOAT_EQ(node->getBound().radius(), 2.0f + 3.0f + 1.0f);

    // Editing in place does not dirty the bound; a removal past the end still does.
    node->getLightPointList()[1]._position = vrn::Vec3f(8, 0, 0);
    EXPECT_EQ(node->getBound().center(), vrn::Vec3f(2, 0, 0));
    node->removeLightPoint(99);
    EXPECT_EQ(node->getNumLightPoints(), 2u);
    // The positions now span x = 0 to 8. The call that removed nothing still caused the bound to
    // be computed again.
    EXPECT_EQ(node->getBound().center(), vrn::Vec3f(4, 0, 0));

    node->removeLightPoint(0);
    ASSERT_EQ(node->getNumLightPoints(), 1u);
    // Removing a light moves the later ones down, so an index kept from before now points to
    // another light.
    EXPECT_EQ(node->getLightPoint(0)._position, vrn::Vec3f(8, 0, 0));
}

// A copy takes over the lights and settings but shares the sector and the system with the
// original, so a later change to either object shows in both nodes.
TEST(LightPointNode, CopiesAndClonesShareTheStateAndTheSystem)
{
    vrn::ref_ptr<LightPointNode> node = new LightPointNode;
    vrn::ref_ptr<LightPointSystem> system = new LightPointSystem;
    vrn::ref_ptr<FixedSector> sector = new FixedSector(0.5f);
    LightPoint lp(vrn::Vec3f(1, 2, 3), vrn::Vec4f(1, 0, 0, 1));
    lp._sector = sector;
    node->addLightPoint(lp);
    node->setMinPixelSize(2.0f);
    node->setMaxPixelSize(12.0f);
    node->setMaxVisibleDistance2(400.0f);
    node->setPointSprite(true);
    node->setLightPointSystem(system.get());

    vrn::ref_ptr<LightPointNode> copy = new LightPointNode(*node);
    EXPECT_EQ(copy->getNumLightPoints(), 1u);
    EXPECT_EQ(copy->getLightPoint(0)._sector.get(), sector.get());
    EXPECT_EQ(copy->getMinPixelSize(), 2.0f);
    EXPECT_EQ(copy->getMaxPixelSize(), 12.0f);
    EXPECT_EQ(copy->getMaxVisibleDistance2(), 400.0f);
    EXPECT_TRUE(copy->getPointSprite());
    EXPECT_EQ(copy->getLightPointSystem(), system.get());
    EXPECT_EQ(copy->getStateSet(), LightPointNode::getSharedStateSet());

    // A node made this way starts with no lights and the default limits, not the values set above,
    // but uses the same shared state set.
    vrn::ref_ptr<vrn::Object> blank = node->cloneType();
    LightPointNode* fresh = dynamic_cast<LightPointNode*>(blank.get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getNumLightPoints(), 0u);
    EXPECT_EQ(fresh->getMaxPixelSize(), 30.0f);
    EXPECT_EQ(fresh->getMaxVisibleDistance2(), FLT_MAX);
    EXPECT_EQ(fresh->getStateSet(), LightPointNode::getSharedStateSet());
    EXPECT_STREQ(fresh->className(), "LightPointNode");
    EXPECT_STREQ(fresh->libraryName(), "vrnSim");
}
