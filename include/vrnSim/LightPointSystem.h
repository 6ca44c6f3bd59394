#pragma once

#include <vrnSim/Export.h>

#include <vrn/Object.h>

namespace vrnSim
{

/// Settings shared by many light point nodes: an intensity that replaces each light's own, and a
/// switch that runs or holds every blink sequence (held lights show their own colour). Give the
/// same system to the nodes of, say, one runway to dim or freeze them together.
class VRNSIM_EXPORT LightPointSystem : public vrn::Object
{
public:
    enum AnimationState
    {
        /// Blink sequences run.
        ANIMATION_ON = 0,
        /// Blink sequences are held; any value other than ANIMATION_ON acts the same.
        ANIMATION_OFF = 1
    };

    LightPointSystem() : _intensity(1.0f), _animationState(ANIMATION_ON) {}
    LightPointSystem(const LightPointSystem& lps, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrn::Object(lps, copyop), _intensity(lps._intensity), _animationState(lps._animationState)
    {
    }

    VRN_OBJECT(vrnSim, LightPointSystem)

    void setIntensity(float intensity) { _intensity = intensity; }
    float getIntensity() const { return _intensity; }

    void setAnimationState(AnimationState state) { _animationState = state; }
    AnimationState getAnimationState() const { return _animationState; }

protected:
    ~LightPointSystem() override;

    float _intensity;
    AnimationState _animationState;
};

} // namespace vrnSim
