/*
 * Keeps one write flag per colour channel as a state attribute. Constructors and setters only
 * store the flags; passing them on to drawing is the job of the apply() override.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// Which colour channels a draw may write. Default: all four.
class VRN_EXPORT ColorMask : public StateAttribute
{
public:
    ColorMask() = default;
    ColorMask(bool red, bool green, bool blue, bool alpha)
        : _red(red), _green(green), _blue(blue), _alpha(alpha)
    {
    }
    ColorMask(const ColorMask& cm, const CopyOp& copyop = CopyOp())
        : StateAttribute(cm, copyop), _red(cm._red), _green(cm._green), _blue(cm._blue), _alpha(cm._alpha)
    {
    }

    VRN_STATEATTRIBUTE(vrn, ColorMask, COLORMASK)

    int compare(const StateAttribute& sa) const override;

    // Replaces all four flags at once, so a channel meant to keep its value must be passed again:
    // (true, true, true, false) on a default mask turns off alpha alone.
    void setMask(bool red, bool green, bool blue, bool alpha)
    {
        _red = red;
        _green = green;
        _blue = blue;
        _alpha = alpha;
    }
    void setRedMask(bool mask) { _red = mask; }
    bool getRedMask() const { return _red; }
    void setGreenMask(bool mask) { _green = mask; }
    bool getGreenMask() const { return _green; }
    void setBlueMask(bool mask) { _blue = mask; }
    bool getBlueMask() const { return _blue; }
    void setAlphaMask(bool mask) { _alpha = mask; }
    bool getAlphaMask() const { return _alpha; }

    void apply(State& state) const override;

protected:
    // Protected, so outside code can neither place a mask on the stack nor delete one directly.
    ~ColorMask() override = default;

    bool _red = true;
    bool _green = true;
    bool _blue = true;
    bool _alpha = true;
};

} // namespace vrn
