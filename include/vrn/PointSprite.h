#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// Point sprites: points drawn as squares whose texture coordinates run across the square. GL keeps
/// the coordinate replacement per texture unit, so this is a texture attribute: apply it on the unit
/// whose texture the sprite shows (usually 0), together with the mode GL_POINT_SPRITE, which
/// setTextureAttributeAndModes also switches on. The origin says where t = 0 lies on the sprite.
class VRN_EXPORT PointSprite : public StateAttribute
{
public:
    enum CoordOriginMode
    {
        UPPER_LEFT = GL_UPPER_LEFT,
        LOWER_LEFT = GL_LOWER_LEFT
    };

    PointSprite() = default;
    PointSprite(const PointSprite& ps, const CopyOp& copyop = CopyOp())
        : StateAttribute(ps, copyop), _coordOriginMode(ps._coordOriginMode)
    {
    }

    VRN_STATEATTRIBUTE(vrn, PointSprite, POINTSPRITE)

    int compare(const StateAttribute& sa) const override;
    bool isTextureAttribute() const override { return true; }
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_POINT_SPRITE);
        return true;
    }

    void setCoordOriginMode(CoordOriginMode mode) { _coordOriginMode = mode; }
    CoordOriginMode getCoordOriginMode() const { return _coordOriginMode; }

    /// Turns coordinate replacement on for the active texture unit and sets the origin.
    void apply(State& state) const override;

protected:
    ~PointSprite() override = default;

    CoordOriginMode _coordOriginMode = UPPER_LEFT;
};

} // namespace vrn
