#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// Fixed-function surface material, per face: ambient, diffuse, specular and emission colours and
/// the shininess (0..128). With a colour mode other than OFF the vertex colour drives that component
/// instead (glColorMaterial, and the mode GL_COLOR_MATERIAL, which setAttributeAndModes switches on).
/// The defaults are GL's.
class VRN_EXPORT Material : public StateAttribute
{
public:
    enum Face
    {
        FRONT = GL_FRONT,
        BACK = GL_BACK,
        FRONT_AND_BACK = GL_FRONT_AND_BACK
    };

    enum ColorMode
    {
        AMBIENT = GL_AMBIENT,
        DIFFUSE = GL_DIFFUSE,
        SPECULAR = GL_SPECULAR,
        EMISSION = GL_EMISSION,
        AMBIENT_AND_DIFFUSE = GL_AMBIENT_AND_DIFFUSE,
        OFF
    };

    Material() = default;
    Material(const Material& mat, const CopyOp& copyop = CopyOp());

    VRN_STATEATTRIBUTE(vrn, Material, MATERIAL)

    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        if (_colorMode == OFF) return false;
        usage.usesMode(GL_COLOR_MATERIAL);
        return true;
    }

    void setColorMode(ColorMode mode) { _colorMode = mode; }
    ColorMode getColorMode() const { return _colorMode; }

    // Setters with FRONT_AND_BACK set both faces; getters of FRONT_AND_BACK answer the front.
    void setAmbient(Face face, const Vec4f& ambient) { setColor(_ambient, face, ambient); }
    const Vec4f& getAmbient(Face face) const { return _ambient[face == BACK ? 1 : 0]; }
    void setDiffuse(Face face, const Vec4f& diffuse) { setColor(_diffuse, face, diffuse); }
    const Vec4f& getDiffuse(Face face) const { return _diffuse[face == BACK ? 1 : 0]; }
    void setSpecular(Face face, const Vec4f& specular) { setColor(_specular, face, specular); }
    const Vec4f& getSpecular(Face face) const { return _specular[face == BACK ? 1 : 0]; }
    void setEmission(Face face, const Vec4f& emission) { setColor(_emission, face, emission); }
    const Vec4f& getEmission(Face face) const { return _emission[face == BACK ? 1 : 0]; }
    /// Clamped to GL's range 0..128.
    void setShininess(Face face, float shininess);
    float getShininess(Face face) const { return _shininess[face == BACK ? 1 : 0]; }

    void apply(State& state) const override;

protected:
    ~Material() override = default;

    static void setColor(Vec4f* pair, Face face, const Vec4f& color)
    {
        if (face != BACK) pair[0] = color;
        if (face != FRONT) pair[1] = color;
    }

    ColorMode _colorMode = OFF;
    Vec4f _ambient[2] = {Vec4f(0.2f, 0.2f, 0.2f, 1.0f), Vec4f(0.2f, 0.2f, 0.2f, 1.0f)};
    Vec4f _diffuse[2] = {Vec4f(0.8f, 0.8f, 0.8f, 1.0f), Vec4f(0.8f, 0.8f, 0.8f, 1.0f)};
    Vec4f _specular[2] = {Vec4f(0.0f, 0.0f, 0.0f, 1.0f), Vec4f(0.0f, 0.0f, 0.0f, 1.0f)};
    Vec4f _emission[2] = {Vec4f(0.0f, 0.0f, 0.0f, 1.0f), Vec4f(0.0f, 0.0f, 0.0f, 1.0f)};
    float _shininess[2] = {0.0f, 0.0f};
};

} // namespace vrn
