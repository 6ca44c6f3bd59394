#include <vrn/PointSprite.h>

namespace vrn
{

int PointSprite::compare(const StateAttribute& sa) const
{
    VRN_COMPARE_BEGIN(PointSprite)
    VRN_COMPARE_FIELD(_coordOriginMode)
    return 0;
}

void PointSprite::apply(State&) const
{
    gl().TexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, GL_TRUE);
    gl().PointParameterf(GL_POINT_SPRITE_COORD_ORIGIN, static_cast<GLfloat>(_coordOriginMode));
}

} // namespace vrn
