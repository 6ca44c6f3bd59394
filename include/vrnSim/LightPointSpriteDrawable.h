#pragma once

#include <vrnSim/Export.h>
#include <vrnSim/LightPointDrawable.h>

#include <vrn/PointSprite.h>
#include <vrn/ref_ptr.h>

namespace vrnSim
{

/// The light point drawable that draws each light as a textured point sprite instead of a smoothed
/// point. It binds no texture of its own: it turns 2D texturing on for unit 0, so the sprite shows
/// whatever 2D texture the state in force puts on that unit (give the light point node's parent a
/// state set with a round, soft-edged texture). Groups, bins and clock are those of
/// LightPointDrawable.
///
/// Where the state says GL_POINT_SPRITE is not valid for the context, it draws exactly as the plain
/// drawable does. A LightPointNode with setPointSprite(true) makes this kind.
class VRNSIM_EXPORT LightPointSpriteDrawable : public LightPointDrawable
{
public:
    LightPointSpriteDrawable();
    /// The plain drawable's copy; the sprite attribute is shared.
    LightPointSpriteDrawable(const LightPointSpriteDrawable& drawable,
                             const vrn::CopyOp& copyop = vrn::CopyOp());

    // Clones start empty (the lights are one frame's cull output); libraryName() stays the core
    // drawable's.
    vrn::Object* cloneType() const override { return new LightPointSpriteDrawable(); }
    vrn::Object* clone(const vrn::CopyOp&) const override { return new LightPointSpriteDrawable(); }
    bool isSameKindAs(const vrn::Object* obj) const override
    {
        return dynamic_cast<const LightPointSpriteDrawable*>(obj) != nullptr;
    }
    const char* className() const override { return "LightPointSpriteDrawable"; }

    LightPointSpriteDrawable& operator=(const LightPointSpriteDrawable& rhs);

    void drawImplementation(vrn::RenderInfo& renderInfo) const override;

    const vrn::PointSprite* getPointSprite() const { return _sprite.get(); }

protected:
    ~LightPointSpriteDrawable() override;

    vrn::ref_ptr<vrn::PointSprite> _sprite;
};

} // namespace vrnSim
