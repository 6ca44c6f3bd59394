/*
 * Holds lighting settings as plain values: the setters only store them and make no GL call, so GL
 * state does not change when one is called.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// Scene-wide lighting settings: the ambient light, whether specular is added after texturing
/// (SEPARATE_SPECULAR_COLOR), a local viewer and two-sided lighting. Defaults are GL's.
class VRN_EXPORT LightModel : public StateAttribute
{
public:
    enum ColorControl
    {
        // Enumerators equal the GL constants, so a value can go to GL without a mapping. Under
        // GL_MODULATE, a 0.8 highlight on a 0.5 texel stays 0.8 here but drops to 0.4 with
        // SINGLE_COLOR.
        SEPARATE_SPECULAR_COLOR = GL_SEPARATE_SPECULAR_COLOR,
        SINGLE_COLOR = GL_SINGLE_COLOR
    };

    LightModel() = default;
    // Lists each field by hand; one left out would silently take its default in copies.
    LightModel(const LightModel& lm, const CopyOp& copyop = CopyOp())
        : StateAttribute(lm, copyop), _ambient(lm._ambient), _colorControl(lm._colorControl),
          _localViewer(lm._localViewer), _twoSided(lm._twoSided)
    {
    }

    VRN_STATEATTRIBUTE(vrn, LightModel, LIGHTMODEL)

    int compare(const StateAttribute& sa) const override;

    void setAmbientIntensity(const Vec4f& ambient) { _ambient = ambient; }
    const Vec4f& getAmbientIntensity() const { return _ambient; }
    void setColorControl(ColorControl cc) { _colorControl = cc; }
    ColorControl getColorControl() const { return _colorControl; }
    void setLocalViewer(bool localViewer) { _localViewer = localViewer; }
    bool getLocalViewer() const { return _localViewer; }
    void setTwoSided(bool twoSided) { _twoSided = twoSided; }
    bool getTwoSided() const { return _twoSided; }

    void apply(State& state) const override;

protected:
    // Protected, so outside code cannot delete an instance or put one on the stack.
    ~LightModel() override = default;

    Vec4f _ambient = Vec4f(0.2f, 0.2f, 0.2f, 1.0f);
    ColorControl _colorControl = SINGLE_COLOR;
    bool _localViewer = false;
    bool _twoSided = false;
};

} // namespace vrn
