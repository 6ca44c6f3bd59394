/*
 * Holds one rasterisation mode for front faces and one for back faces, which setMode writes by
 * face selector and apply takes to GL.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// How polygons are rasterised per face: filled, as outlines or as corner points. Default FILL.
class VRN_EXPORT PolygonMode : public StateAttribute
{
public:
    // Plain selectors 0 to 2, not GL's face enums; Mode's values are GL's own.
    enum Face
    {
        FRONT_AND_BACK,
        FRONT,
        BACK
    };

    enum Mode
    {
        POINT = GL_POINT,
        LINE = GL_LINE,
        FILL = GL_FILL
    };

    PolygonMode() = default;
    // The member defaults are set before the body runs, so PolygonMode(BACK, LINE) leaves the
    // front at FILL.
    PolygonMode(Face face, Mode mode) { setMode(face, mode); }
    PolygonMode(const PolygonMode& pm, const CopyOp& copyop = CopyOp())
        : StateAttribute(pm, copyop), _modeFront(pm._modeFront), _modeBack(pm._modeBack)
    {
    }

    VRN_STATEATTRIBUTE(vrn, PolygonMode, POLYGONMODE)

    int compare(const StateAttribute& sa) const override;

    void setMode(Face face, Mode mode)
    {
        // Each test excludes only the opposite face, so FRONT_AND_BACK passes both.
        if (face != BACK) _modeFront = mode;
        if (face != FRONT) _modeBack = mode;
    }
    /// FRONT_AND_BACK answers the front mode.
    Mode getMode(Face face) const { return face == BACK ? _modeBack : _modeFront; }
    // Compares the stored modes, so two separate calls with equal modes also give true.
    bool getFrontAndBack() const { return _modeFront == _modeBack; }

    void apply(State& state) const override;

protected:
    ~PolygonMode() override = default;

    Mode _modeFront = FILL;
    Mode _modeBack = FILL;
};

} // namespace vrn
