#pragma once

#include <vrn/Export.h>
#include <vrn/Plane.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

class Matrixd;

/// Texture coordinate generation for one texture unit: each of s, t, r and q is computed from the
/// vertex, as the dot product with a plane (OBJECT_LINEAR: object coordinates; EYE_LINEAR: eye
/// coordinates) or from the normal (SPHERE_MAP, NORMAL_MAP, REFLECTION_MAP). Goes with the texture
/// modes GL_TEXTURE_GEN_S/T/R/Q of its unit.
///
/// GL transforms EYE_LINEAR planes by the inverse of the model-view matrix in force when they are
/// applied, so the planes are fixed in the frame of that matrix: load the matrix of the frame the
/// planes belong to (State::applyModelViewMatrix) before applying, as a texture-generation node does.
class VRN_EXPORT TexGen : public StateAttribute
{
public:
    enum Mode
    {
        OBJECT_LINEAR = GL_OBJECT_LINEAR,
        EYE_LINEAR = GL_EYE_LINEAR,
        SPHERE_MAP = GL_SPHERE_MAP,
        NORMAL_MAP = GL_NORMAL_MAP,
        REFLECTION_MAP = GL_REFLECTION_MAP
    };

    enum Coord
    {
        S,
        T,
        R,
        Q
    };

    TexGen();
    TexGen(const TexGen& tg, const CopyOp& copyop = CopyOp());

    VRN_STATEATTRIBUTE(vrn, TexGen, TEXGEN)

    int compare(const StateAttribute& sa) const override;
    bool isTextureAttribute() const override { return true; }
    bool getModeUsage(ModeUsage& usage) const override;

    void setMode(Mode mode) { _mode = mode; }
    Mode getMode() const { return _mode; }

    /// Planes of a coordinate outside S..Q are ignored (get answers the S plane).
    void setPlane(Coord which, const Plane& plane);
    Plane& getPlane(Coord which);
    const Plane& getPlane(Coord which) const;

    /// Planes such that (s, t, r, q) = (x, y, z, 1) × matrix: each plane is a column of the matrix.
    void setPlanesFromMatrix(const Matrixd& matrix);

    void apply(State& state) const override;

protected:
    ~TexGen() override = default;

    Mode _mode = OBJECT_LINEAR;
    Plane _plane[4];
};

} // namespace vrn
