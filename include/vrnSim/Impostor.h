#pragma once

#include <vrnSim/Export.h>
#include <vrnSim/ImpostorSprite.h>

#include <vrn/LOD.h>
#include <vrn/NodeVisitor.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrnUtil
{
class CullVisitor;
}

namespace vrnSim
{

/// A level of detail that, seen from beyond a threshold distance, draws a cached picture of its
/// children (an ImpostorSprite) instead of the children themselves.
///
/// Use it like an LOD (children, ranges, centre), then set the distance with
/// setImpostorThreshold(), or setImpostorThresholdToBound(ratio) for a multiple of the bounding
/// radius. In a cull with impostors active, when the eye is at least that far away (the distance
/// scaled by the cull's level-of-detail scale) and at least √2 radii from the centre, the
/// impostor draws the sprite rendered from the nearest eye point, as long as its parallax error
/// stays within the cull visitor's impostor pixel error threshold. Otherwise it takes a sprite
/// from the cull visitor's pool (kept as the visitor's user data) and renders its LOD traversal
/// into it through a pre-render camera in the same cull, so the new picture is drawn this frame.
/// Nearer, and in every other traversal, it is a plain LOD. The default threshold −1 acts as 1.
///
/// Sprites are kept per graphics context (by the context ID of the cull visitor's state); each
/// cull visitor has its own pool. Culls of several contexts may run at once, but a context ID past
/// the number of graphics contexts grows the lists and must not be culled concurrently.
class VRNSIM_EXPORT Impostor : public vrn::LOD
{
public:
    typedef std::vector<vrn::ref_ptr<ImpostorSprite>> ImpostorSpriteList;

    Impostor();
    /// Copies the LOD part under the policy and the threshold; the copy starts without sprites.
    Impostor(const Impostor& es, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, Impostor)

    void traverse(vrn::NodeVisitor& nv) override;
    vrn::BoundingSphere computeBound() const override;

    /// Distance beyond which sprites are drawn; only its magnitude counts.
    void setImpostorThreshold(float distance) { _impostorThreshold = distance; }
    float getImpostorThreshold() const { return _impostorThreshold; }
    /// Sets the threshold to ratio × the current bounding radius.
    void setImpostorThresholdToBound(float ratio);

    /// The sprites of one graphics context; the lists grow to hold the ID.
    ImpostorSpriteList& getImpostorSpriteList(unsigned int contextID);
    const ImpostorSpriteList& getImpostorSpriteList(unsigned int contextID) const;

    /// The sprite of the context rendered from the eye point nearest currLocalEyePoint (the
    /// earlier on a tie), or null when the context has none.
    ImpostorSprite* findBestImpostorSprite(unsigned int contextID, const vrn::Vec3f& currLocalEyePoint) const;

    /// Takes ownership of the sprite for the context, taking it away from the impostor that held
    /// it before.
    void addImpostorSprite(unsigned int contextID, ImpostorSprite* is);

protected:
    /// Lets go of the sprites; any sprite that lives on forgets this impostor.
    ~Impostor() override;

    /// Takes a sprite from the pool, fits it to the current view and renders the children into
    /// it; null when no picture can be made from here.
    ImpostorSprite* createImpostorSprite(vrnUtil::CullVisitor* cv);

    mutable std::vector<ImpostorSpriteList> _impostorSpriteListBuffer;
    float _impostorThreshold;
};

} // namespace vrnSim
