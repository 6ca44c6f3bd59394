/*
 * Fills in the light records that the cull reads, from defaults or from the caller's values as
 * given.
 */
#include <vrnSim/LightPoint.h>

namespace vrnSim
{

LightPoint::LightPoint()
    : _on(true), _position(0.0f, 0.0f, 0.0f), _color(1.0f, 1.0f, 1.0f, 1.0f), _intensity(1.0f), _radius(1.0f),
      _blendingMode(BLENDED)
{
}

// Intensity 1 alone does not make the cull mark a batch as scaled.
LightPoint::LightPoint(const vrn::Vec3f& position, const vrn::Vec4f& color)
    : _on(true), _position(position), _color(color), _intensity(1.0f), _radius(1.0f), _blendingMode(BLENDED)
{
}

// Sector and blink sequence may be null: the cull tests each before using it.
LightPoint::LightPoint(bool on, const vrn::Vec3f& position, const vrn::Vec4f& color, float intensity,
                       float radius, Sector* sector, BlinkSequence* blinkSequence, BlendingMode blendingMode)
    : _on(on), _position(position), _color(color), _intensity(intensity), _radius(radius), _sector(sector),
      _blinkSequence(blinkSequence), _blendingMode(blendingMode)
{
}

} // namespace vrnSim
