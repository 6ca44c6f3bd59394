/*
 * Holds the parameters of one fixed-function GL light as a state attribute and sends them to GL in
 * apply. The copy constructor, compare and apply each cover the same fields, so a new field has to
 * be added to all three.
 */
#include <vrn/Light.h>

#include <tuple>

namespace vrn
{

// Follows GL's own defaults: light 0 has white diffuse and specular colours, the others black. A
// position with w = 0 is a direction, here light coming from +z.
Light::Light(unsigned int lightNum)
    : _lightNum(lightNum), _ambient(0.0f, 0.0f, 0.0f, 1.0f),
      _diffuse(lightNum == 0 ? Vec4f(1.0f, 1.0f, 1.0f, 1.0f) : Vec4f(0.0f, 0.0f, 0.0f, 1.0f)),
      _specular(lightNum == 0 ? Vec4f(1.0f, 1.0f, 1.0f, 1.0f) : Vec4f(0.0f, 0.0f, 0.0f, 1.0f)),
      _position(0.0f, 0.0f, 1.0f, 0.0f), _direction(0.0f, 0.0f, -1.0f)
{
}

Light::Light(const Light& light, const CopyOp& copyop)
    : StateAttribute(light, copyop), _lightNum(light._lightNum), _ambient(light._ambient),
      _diffuse(light._diffuse), _specular(light._specular), _position(light._position),
      _direction(light._direction), _constantAttenuation(light._constantAttenuation),
      _linearAttenuation(light._linearAttenuation), _quadraticAttenuation(light._quadraticAttenuation),
      _spotExponent(light._spotExponent), _spotCutoff(light._spotCutoff)
{
}

int Light::compare(const StateAttribute& sa) const
{
    // A field left out of the tuple would let two different lights compare as equal.
    return compareFields<Light>(sa,
                                [](const Light& l)
                                {
                                    return std::tie(l._lightNum, l._ambient, l._diffuse, l._specular,
                                                    l._position, l._direction, l._constantAttenuation,
                                                    l._linearAttenuation, l._quadraticAttenuation,
                                                    l._spotExponent, l._spotCutoff);
                                });
}

void Light::apply(State&) const
{
    // GL numbers its lights consecutively, so _lightNum 2 gives GL_LIGHT2.
    const GLenum light = GL_LIGHT0 + _lightNum;
    gl().Lightfv(light, GL_AMBIENT, _ambient.ptr());
    gl().Lightfv(light, GL_DIFFUSE, _diffuse.ptr());
    gl().Lightfv(light, GL_SPECULAR, _specular.ptr());
    // GL transforms the position and the spot direction by the modelview matrix current at the
    // call, so that matrix must be in place before apply runs.
    gl().Lightfv(light, GL_POSITION, _position.ptr());
    gl().Lightfv(light, GL_SPOT_DIRECTION, _direction.ptr());
    gl().Lightf(light, GL_CONSTANT_ATTENUATION, _constantAttenuation);
    gl().Lightf(light, GL_LINEAR_ATTENUATION, _linearAttenuation);
    gl().Lightf(light, GL_QUADRATIC_ATTENUATION, _quadraticAttenuation);
    gl().Lightf(light, GL_SPOT_EXPONENT, _spotExponent);
    gl().Lightf(light, GL_SPOT_CUTOFF, _spotCutoff);
}

} // namespace vrn
