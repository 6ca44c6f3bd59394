#pragma once

#include <vrn/Export.h>
#include <vrn/Matrixd.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// The window rectangle a camera draws into, in pixels from the bottom-left corner. Also the source
/// of the window matrix that maps clip coordinates to window pixels (for screen-size tests).
class VRN_EXPORT Viewport : public StateAttribute
{
public:
    typedef double value_type;

    Viewport() = default;
    Viewport(value_type x, value_type y, value_type width, value_type height)
        : _x(x), _y(y), _width(width), _height(height)
    {
    }
    Viewport(const Viewport& vp, const CopyOp& copyop = CopyOp())
        : StateAttribute(vp, copyop), _x(vp._x), _y(vp._y), _width(vp._width), _height(vp._height)
    {
    }

    VRN_STATEATTRIBUTE(vrn, Viewport, VIEWPORT)

    int compare(const StateAttribute& sa) const override;

    void setViewport(value_type x, value_type y, value_type width, value_type height)
    {
        _x = x;
        _y = y;
        _width = width;
        _height = height;
    }

    value_type& x() { return _x; }
    value_type x() const { return _x; }
    value_type& y() { return _y; }
    value_type y() const { return _y; }
    value_type& width() { return _width; }
    value_type width() const { return _width; }
    value_type& height() { return _height; }
    value_type height() const { return _height; }

    bool valid() const { return _width > 0 && _height > 0; }

    /// width / height, or 1.0 for a viewport without height.
    double aspectRatio() const { return _height != 0 ? _width / _height : 1.0; }

    /// Clip coordinates × this = window coordinates: x, y in pixels, z in 0..1.
    Matrixd computeWindowMatrix() const
    {
        return Matrixd::translate(1.0, 1.0, 1.0) * Matrixd::scale(0.5 * _width, 0.5 * _height, 0.5) *
               Matrixd::translate(_x, _y, 0.0);
    }

    void apply(State& state) const override;

protected:
    ~Viewport() override = default;

    value_type _x = 0.0;
    value_type _y = 0.0;
    value_type _width = 800.0;
    value_type _height = 600.0;
};

} // namespace vrn
