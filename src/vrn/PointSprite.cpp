/*
 * Makes the texture unit that is active at the time of the call generate coordinates across each
 * point sprite, with a selectable origin.
 */
#include <vrn/PointSprite.h>

#include <tuple>

namespace vrn
{

int PointSprite::compare(const StateAttribute& sa) const
{
    return compareFields<PointSprite>(sa, [](const PointSprite& p) { return std::tie(p._coordOriginMode); });
}

void PointSprite::apply(State&) const
{
    gl().TexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    gl().PointParameterf(GL_POINT_SPRITE_COORD_ORIGIN, static_cast<GLfloat>(_coordOriginMode));
}

} // namespace vrn
