#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// Depth offset of polygons (factor × slope + units × the smallest depth step), to draw decals and
/// outlines over coplanar faces without fighting. Goes with GL_POLYGON_OFFSET_FILL, _LINE and _POINT.
class VRN_EXPORT PolygonOffset : public StateAttribute
{
public:
    PolygonOffset() = default;
    PolygonOffset(float factor, float units) : _factor(factor), _units(units) {}
    PolygonOffset(const PolygonOffset& po, const CopyOp& copyop = CopyOp())
        : StateAttribute(po, copyop), _factor(po._factor), _units(po._units)
    {
    }

    VRN_STATEATTRIBUTE(vrn, PolygonOffset, POLYGONOFFSET)

    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_POLYGON_OFFSET_FILL);
        usage.usesMode(GL_POLYGON_OFFSET_LINE);
        usage.usesMode(GL_POLYGON_OFFSET_POINT);
        return true;
    }

    void setFactor(float factor) { _factor = factor; }
    float getFactor() const { return _factor; }
    void setUnits(float units) { _units = units; }
    float getUnits() const { return _units; }

    void apply(State& state) const override;

protected:
    ~PolygonOffset() override = default;

    float _factor = 0.0f;
    float _units = 0.0f;
};

} // namespace vrn
