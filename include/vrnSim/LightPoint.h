#pragma once

#include <vrnSim/BlinkSequence.h>
#include <vrnSim/Export.h>
#include <vrnSim/Sector.h>

#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

namespace vrnSim
{

/// One light seen as a bright dot, the record a LightPointNode keeps per light. A plain value with
/// public fields; copies share the sector and the blink sequence (reference counted).
///
/// The position is in the holding node's local frame. The colour's alpha is the light's base
/// opacity; intensity scales the drawn size and can cull the light; radius, in scene units, gives
/// the pixel size. The optional sector makes the brightness depend on the viewing direction, the
/// optional blink sequence modulates the colour over time.
class VRNSIM_EXPORT LightPoint
{
public:
    // A fixed underlying type makes every int a valid mode, so values other than the two
    // enumerators (which act as ADDITIVE) are well defined.
    enum BlendingMode : int
    {
        /// Added to what lies behind; every mode other than BLENDED is drawn this way.
        ADDITIVE = 0,
        /// Blended over what lies behind by its alpha.
        BLENDED = 1
    };

    LightPoint();
    LightPoint(const vrn::Vec3f& position, const vrn::Vec4f& color);
    LightPoint(bool on, const vrn::Vec3f& position, const vrn::Vec4f& color, float intensity = 1.0f,
               float radius = 1.0f, Sector* sector = nullptr, BlinkSequence* blinkSequence = nullptr,
               BlendingMode blendingMode = BLENDED);

    bool _on;
    vrn::Vec3f _position;
    vrn::Vec4f _color;
    float _intensity;
    float _radius;
    vrn::ref_ptr<Sector> _sector;
    vrn::ref_ptr<BlinkSequence> _blinkSequence;
    BlendingMode _blendingMode;
};

} // namespace vrnSim
