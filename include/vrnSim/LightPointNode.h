#pragma once

#include <vrnSim/Export.h>
#include <vrnSim/LightPoint.h>
#include <vrnSim/LightPointSystem.h>

#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>
#include <vrn/Node.h>
#include <vrn/NodeVisitor.h>
#include <vrn/StateSet.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrnSim
{

/// A leaf node holding a list of light points: lights seen as bright dots (runway and approach
/// lights, beacons, city lights), not sources that light the scene.
///
/// The node draws nothing itself. During the cull it decides light by light whether the light
/// shows and how large and opaque it is, and appends it, already in eye coordinates, to a
/// LightPointDrawable kept as user data of the cull visitor's current state graph. All light point
/// nodes culled under the same state in a frame therefore share one drawable, one render leaf and
/// one draw call per point size.
///
/// Per light, in order: off lights, intensity at or below 1/256, lights beyond
/// sqrt(maxVisibleDistance2) and lights that the sector or the blink sequence make too faint are
/// dropped. The drawn size is the screen size of the light's radius times sqrt(intensity), raised
/// to minPixelSize and capped at maxPixelSize; below one pixel a light is drawn one pixel large and
/// fainter, and a size between two whole pixel sizes is drawn as two overlapping points with the
/// alpha split between them. A LightPointSystem, when set, replaces every light's intensity and can
/// hold every blink sequence.
///
/// Every node made by the default constructor shares one state set that puts the drawables into
/// render bin 20, "DepthSortedBin". With setPointSprite(true) the drawable is a
/// LightPointSpriteDrawable: give an ancestor a state set with a 2D texture on unit 0 for the sprite
/// to show.
///
///   vrn::ref_ptr<LightPointNode> lights = new LightPointNode;
///   lights->addLightPoint(LightPoint(vrn::Vec3f(0, 100, 0), vrn::Vec4f(1, 1, 0.8f, 1)));
///   lights->setMinPixelSize(2.0f);
///   root->addChild(lights.get());
class VRNSIM_EXPORT LightPointNode : public vrn::Node
{
public:
    using LightPointList = std::vector<LightPoint>;

    LightPointNode();
    /// Copies the lights (sharing their sectors and blink sequences), the sizes, the distance and
    /// the sprite flag, and shares the light point system; the bound is recomputed on demand.
    LightPointNode(const LightPointNode& node, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, LightPointNode)

    unsigned int getNumLightPoints() const { return static_cast<unsigned int>(_lightPointList.size()); }

    /// Appends a copy and returns its index.
    unsigned int addLightPoint(const LightPoint& lp);
    /// Erases the light at index when there is one; the bound is dirtied either way.
    void removeLightPoint(unsigned int index);

    /// The index must be below getNumLightPoints().
    LightPoint& getLightPoint(unsigned int index) { return _lightPointList[index]; }
    const LightPoint& getLightPoint(unsigned int index) const { return _lightPointList[index]; }

    /// Replaces the list. Call dirtyBound() afterwards when positions or radii changed, as after
    /// editing through the non-const getLightPointList().
    void setLightPointList(const LightPointList& lpl) { _lightPointList = lpl; }
    LightPointList& getLightPointList() { return _lightPointList; }
    const LightPointList& getLightPointList() const { return _lightPointList; }

    void setMinPixelSize(float minPixelSize) { _minPixelSize = minPixelSize; }
    float getMinPixelSize() const { return _minPixelSize; }

    /// Sizes at or above this draw once at this size. Below 1 every light above one pixel is drawn
    /// one pixel large.
    void setMaxPixelSize(float maxPixelSize) { _maxPixelSize = maxPixelSize; }
    float getMaxPixelSize() const { return _maxPixelSize; }

    /// The squared distance beyond which lights are not drawn; lights fade out towards it. The
    /// largest float (the default) means no limit and no fade.
    void setMaxVisibleDistance2(float maxVisibleDistance2) { _maxVisibleDistance2 = maxVisibleDistance2; }
    float getMaxVisibleDistance2() const { return _maxVisibleDistance2; }

    void setLightPointSystem(LightPointSystem* lps)
    {
        if (_lightPointSystem == lps) return;
        _lightPointSystem = lps;
    }
    LightPointSystem* getLightPointSystem() { return _lightPointSystem.get(); }
    const LightPointSystem* getLightPointSystem() const { return _lightPointSystem.get(); }

    /// Takes effect when a state graph first gets its drawable; it then keeps that kind.
    void setPointSprite(bool enable = true) { _pointSprite = enable; }
    bool getPointSprite() const { return _pointSprite; }

    /// The cull: fills the drawable of the cull visitor's current state graph. Other visitors do
    /// nothing here (the node has no children).
    void traverse(vrn::NodeVisitor& nv) override;

    /// Around every light position, widened by each light's radius plus one unit.
    vrn::BoundingSphere computeBound() const override;

    /// The state set every default-constructed node starts with (render bin 20, "DepthSortedBin").
    /// Made once, on first use, from whichever thread comes first.
    static vrn::StateSet* getSharedStateSet();

protected:
    ~LightPointNode() override;

    mutable vrn::BoundingBox _bbox;
    LightPointList _lightPointList;
    float _minPixelSize;
    float _maxPixelSize;
    float _maxVisibleDistance2;
    vrn::ref_ptr<LightPointSystem> _lightPointSystem;
    bool _pointSprite;
};

} // namespace vrnSim
