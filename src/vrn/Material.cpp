/*
 * Keeps material colours and shininess in two slots, 0 for the front face and 1 for the back, and
 * sends them to GL. The ordering looks at the colour mode first, then the front slot, then the
 * back slot, so materials compare equal just when both faces match. Applying merges the two faces
 * into one set of calls when their values are identical.
 */
#include <vrn/Material.h>

#include <tuple>

namespace vrn
{

Material::Material(const Material& mat, const CopyOp& copyop)
    : StateAttribute(mat, copyop), _colorMode(mat._colorMode)
{
    for (int f = 0; f < 2; ++f)
    {
        _ambient[f] = mat._ambient[f];
        _diffuse[f] = mat._diffuse[f];
        _specular[f] = mat._specular[f];
        _emission[f] = mat._emission[f];
        _shininess[f] = mat._shininess[f];
    }
}

int Material::compare(const StateAttribute& sa) const
{
    return compareFields<Material>(sa,
                                   [](const Material& m)
                                   {
                                       return std::tie(m._colorMode, m._ambient[0], m._diffuse[0],
                                                       m._specular[0], m._emission[0], m._shininess[0],
                                                       m._ambient[1], m._diffuse[1], m._specular[1],
                                                       m._emission[1], m._shininess[1]);
                                   });
}

void Material::setShininess(Face face, float shininess)
{
    // The negated test also catches NaN, for which any comparison is false: NaN and -5 become 0,
    // while 200 is cut to 128 below.
    if (!(shininess >= 0.0f)) shininess = 0.0f;
    if (shininess > 128.0f) shininess = 128.0f;
    // A face value that is neither FRONT nor BACK passes both tests and sets both slots.
    if (face != BACK) _shininess[0] = shininess;
    if (face != FRONT) _shininess[1] = shininess;
}

void Material::apply(State&) const
{
    if (_colorMode != OFF) gl().ColorMaterial(GL_FRONT_AND_BACK, static_cast<GLenum>(_colorMode));

    const bool same = _ambient[0] == _ambient[1] && _diffuse[0] == _diffuse[1] &&
                      _specular[0] == _specular[1] && _emission[0] == _emission[1] &&
                      _shininess[0] == _shininess[1];
    const int faces = same ? 1 : 2;
    for (int f = 0; f < faces; ++f)
    {
        const GLenum face = same ? GL_FRONT_AND_BACK : (f == 0 ? GL_FRONT : GL_BACK);
        // A component the vertex colour drives is left to it.
        if (_colorMode != AMBIENT && _colorMode != AMBIENT_AND_DIFFUSE)
            gl().Materialfv(face, GL_AMBIENT, _ambient[f].ptr());
        if (_colorMode != DIFFUSE && _colorMode != AMBIENT_AND_DIFFUSE)
            gl().Materialfv(face, GL_DIFFUSE, _diffuse[f].ptr());
        if (_colorMode != SPECULAR) gl().Materialfv(face, GL_SPECULAR, _specular[f].ptr());
        if (_colorMode != EMISSION) gl().Materialfv(face, GL_EMISSION, _emission[f].ptr());
        // Shininess is sent in every colour mode, because no mode tested above drives it.
        gl().Materialf(face, GL_SHININESS, _shininess[f]);
    }
}

} // namespace vrn
