#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// One fixed-function light source, GL_LIGHT0 + getLightNum() (its member, so several lights live
/// in one StateSet). Goes with that light's mode. Position w = 0 makes a directional light.
/// GL transforms the position and direction by the model-view matrix in force when the light is
/// applied, so load the matrix of the light's frame first. Defaults are GL's (light 0 is white).
class VRN_EXPORT Light : public StateAttribute
{
public:
    Light() : Light(0) {}
    explicit Light(unsigned int lightNum);
    Light(const Light& light, const CopyOp& copyop = CopyOp());

    VRN_STATEATTRIBUTE(vrn, Light, LIGHT)

    unsigned int getMember() const override { return _lightNum; }
    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_LIGHT0 + _lightNum);
        return true;
    }

    void setLightNum(unsigned int num) { _lightNum = num; }
    unsigned int getLightNum() const { return _lightNum; }

    void setAmbient(const Vec4f& ambient) { _ambient = ambient; }
    const Vec4f& getAmbient() const { return _ambient; }
    void setDiffuse(const Vec4f& diffuse) { _diffuse = diffuse; }
    const Vec4f& getDiffuse() const { return _diffuse; }
    void setSpecular(const Vec4f& specular) { _specular = specular; }
    const Vec4f& getSpecular() const { return _specular; }
    void setPosition(const Vec4f& position) { _position = position; }
    const Vec4f& getPosition() const { return _position; }
    void setDirection(const Vec3f& direction) { _direction = direction; }
    const Vec3f& getDirection() const { return _direction; }
    void setConstantAttenuation(float value) { _constantAttenuation = value; }
    float getConstantAttenuation() const { return _constantAttenuation; }
    void setLinearAttenuation(float value) { _linearAttenuation = value; }
    float getLinearAttenuation() const { return _linearAttenuation; }
    void setQuadraticAttenuation(float value) { _quadraticAttenuation = value; }
    float getQuadraticAttenuation() const { return _quadraticAttenuation; }
    void setSpotExponent(float value) { _spotExponent = value; }
    float getSpotExponent() const { return _spotExponent; }
    /// Degrees, 0..90, or 180 for no spot.
    void setSpotCutoff(float value) { _spotCutoff = value; }
    float getSpotCutoff() const { return _spotCutoff; }

    void apply(State& state) const override;

protected:
    ~Light() override = default;

    unsigned int _lightNum;
    Vec4f _ambient;
    Vec4f _diffuse;
    Vec4f _specular;
    Vec4f _position;
    Vec3f _direction;
    float _constantAttenuation = 1.0f;
    float _linearAttenuation = 0.0f;
    float _quadraticAttenuation = 0.0f;
    float _spotExponent = 0.0f;
    float _spotCutoff = 180.0f;
};

} // namespace vrn
