/*
 * Draws the same light groups as its base class, but as textured point sprites. It only changes
 * the state set before drawGroups(), and falls back to the base drawing where sprites are not
 * available.
 */
#include <vrnSim/LightPointSpriteDrawable.h>

#include <vrn/GL.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

namespace vrnSim
{

LightPointSpriteDrawable::LightPointSpriteDrawable() : _sprite(new vrn::PointSprite) {}

// The copy shares the sprite attribute with its source.
LightPointSpriteDrawable::LightPointSpriteDrawable(const LightPointSpriteDrawable& drawable,
                                                   const vrn::CopyOp& copyop)
    : LightPointDrawable(drawable, copyop), _sprite(drawable._sprite)
{
}

LightPointSpriteDrawable::~LightPointSpriteDrawable() = default;

LightPointSpriteDrawable& LightPointSpriteDrawable::operator=(const LightPointSpriteDrawable& rhs)
{
    if (&rhs == this) return *this;
    LightPointDrawable::operator=(rhs);
    _sprite = rhs._sprite;
    return *this;
}

void LightPointSpriteDrawable::drawImplementation(vrn::RenderInfo& renderInfo) const
{
    vrn::State* state = renderInfo.getState();
    // Without a valid point sprite mode the lights are drawn as plain smooth points.
    if (!state || !state->getModeValidity(GL_POINT_SPRITE))
    {
        LightPointDrawable::drawImplementation(renderInfo);
        return;
    }

    state->applyMode(GL_POINT_SMOOTH, true);
    state->applyMode(GL_BLEND, true);
    state->applyMode(GL_LIGHTING, false);
    // 1D texturing is left as it is: 2D takes precedence over it on the unit.
    state->applyTextureMode(0, GL_TEXTURE_2D, true);
    state->applyMode(GL_POINT_SPRITE, true);
    // Only the sprite attribute is applied; the image is whatever texture unit 0 already has
    // bound.
    state->applyTextureAttribute(0, _sprite.get());

    vrn::gl().Hint(GL_POINT_SMOOTH_HINT, GL_NICEST);

    drawGroups(*state);
}

} // namespace vrnSim
