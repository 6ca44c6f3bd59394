/*
 * Holds one float as a state attribute that can be copied, compared with others and applied to a
 * State.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// Width of rasterised lines in pixels. Default 1.
class VRN_EXPORT LineWidth : public StateAttribute
{
public:
    explicit LineWidth(float width = 1.0f) : _width(width) {}
    LineWidth(const LineWidth& lw, const CopyOp& copyop = CopyOp())
        : StateAttribute(lw, copyop), _width(lw._width)
    {
    }

    VRN_STATEATTRIBUTE(vrn, LineWidth, LINEWIDTH)

    int compare(const StateAttribute& sa) const override;

    // Stored as given, with no range check: zero or negative widths are kept.
    void setWidth(float width) { _width = width; }
    float getWidth() const { return _width; }

    void apply(State& state) const override;

protected:
    // Protected, so outside code must create instances with new and cannot delete them directly.
    ~LineWidth() override = default;

    float _width;
};

} // namespace vrn
