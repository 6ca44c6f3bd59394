/*
 * Sets up GL texture coordinate generation from a mode and four planes, one per coordinate.
 * getModeUsage() and apply() each work out from the mode how many coordinates are generated, and
 * the two must agree: a coordinate enabled but not set up would use whatever generation state GL
 * had left.
 */
#include <vrn/Matrixd.h>
#include <vrn/TexGen.h>

#include <tuple>

namespace vrn
{

TexGen::TexGen()
{
    // GL's defaults: s from x, t from y, r and q zero.
    _plane[S].set(1.0, 0.0, 0.0, 0.0);
    _plane[T].set(0.0, 1.0, 0.0, 0.0);
    _plane[R].set(0.0, 0.0, 0.0, 0.0);
    _plane[Q].set(0.0, 0.0, 0.0, 0.0);
}

TexGen::TexGen(const TexGen& tg, const CopyOp& copyop) : StateAttribute(tg, copyop), _mode(tg._mode)
{
    for (int i = 0; i < 4; ++i)
        _plane[i] = tg._plane[i];
}

int TexGen::compare(const StateAttribute& sa) const
{
    return compareFields<TexGen>(
        sa, [](const TexGen& t)
        { return std::tie(t._mode, t._plane[S], t._plane[T], t._plane[R], t._plane[Q]); });
}

bool TexGen::getModeUsage(ModeUsage& usage) const
{
    usage.usesTextureMode(GL_TEXTURE_GEN_S);
    usage.usesTextureMode(GL_TEXTURE_GEN_T);
    // Sphere maps produce s and t only; the cube-map modes s, t and r.
    if (_mode == SPHERE_MAP) return true;
    usage.usesTextureMode(GL_TEXTURE_GEN_R);
    if (_mode == NORMAL_MAP || _mode == REFLECTION_MAP) return true;
    usage.usesTextureMode(GL_TEXTURE_GEN_Q);
    return true;
}

void TexGen::setPlane(Coord which, const Plane& plane)
{
    if (which < S || which > Q) return;
    _plane[which] = plane;
}

Plane& TexGen::getPlane(Coord which)
{
    // An unknown coordinate yields the S plane, so writing through the result then changes S,
    // whereas setPlane() ignores such a coordinate.
    return (which >= S && which <= Q) ? _plane[which] : _plane[S];
}

const Plane& TexGen::getPlane(Coord which) const
{
    return (which >= S && which <= Q) ? _plane[which] : _plane[S];
}

void TexGen::setPlanesFromMatrix(const Matrixd& matrix)
{
    // Column c becomes plane c, so the dot product of a row vector v with plane c equals component
    // c of v * matrix.
    for (int c = 0; c < 4; ++c)
        _plane[c].set(matrix(0, c), matrix(1, c), matrix(2, c), matrix(3, c));
}

void TexGen::apply(State&) const
{
    static const GLenum s_coords[4] = {GL_S, GL_T, GL_R, GL_Q};
    int count = 4;
    if (_mode == SPHERE_MAP) count = 2;
    if (_mode == NORMAL_MAP || _mode == REFLECTION_MAP) count = 3;
    for (int c = 0; c < count; ++c)
    {
        if (_mode == OBJECT_LINEAR || _mode == EYE_LINEAR)
        {
            // GL transforms an eye plane by the inverse of the modelview matrix current at this
            // call, so that matrix must be in place before apply() runs.
            const GLdouble plane[4] = {_plane[c][0], _plane[c][1], _plane[c][2], _plane[c][3]};
            gl().TexGendv(s_coords[c], _mode == EYE_LINEAR ? GL_EYE_PLANE : GL_OBJECT_PLANE, plane);
        }
        gl().TexGeni(s_coords[c], GL_TEXTURE_GEN_MODE, static_cast<GLint>(_mode));
    }
}

} // namespace vrn
