/*
 * Bundles three depth settings, the comparison, the window depth range and the write flag, into
 * one state attribute, and reports GL_DEPTH_TEST as the mode they depend on. Setters only store
 * values, which apply() takes from there.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// The depth test function, the depth range and whether depth is written. Goes with GL_DEPTH_TEST.
/// Transparent geometry usually keeps the test but turns writes off: Depth(Depth::LESS, 0, 1, false).
class VRN_EXPORT Depth : public StateAttribute
{
public:
    enum Function
    {
        NEVER = GL_NEVER,
        LESS = GL_LESS,
        EQUAL = GL_EQUAL,
        LEQUAL = GL_LEQUAL,
        GREATER = GL_GREATER,
        NOTEQUAL = GL_NOTEQUAL,
        GEQUAL = GL_GEQUAL,
        ALWAYS = GL_ALWAYS
    };

    Depth(Function func = LESS, double zNear = 0.0, double zFar = 1.0, bool writeMask = true)
        : _func(func), _zNear(zNear), _zFar(zFar), _depthWriteMask(writeMask)
    {
    }
    Depth(const Depth& dp, const CopyOp& copyop = CopyOp())
        : StateAttribute(dp, copyop), _func(dp._func), _zNear(dp._zNear), _zFar(dp._zFar),
          _depthWriteMask(dp._depthWriteMask)
    {
    }

    VRN_STATEATTRIBUTE(vrn, Depth, DEPTH)

    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        // With this mode off, GL neither tests nor writes depth, whatever the write flag says. To
        // write depth unconditionally, keep it on and use ALWAYS.
        usage.usesMode(GL_DEPTH_TEST);
        return true;
    }

    void setFunction(Function func) { _func = func; }
    Function getFunction() const { return _func; }
    // Stored as given, without ordering or clamping. GL maps normalised depth -1..1 onto this
    // range: with (0.0, 0.1), a depth of 0 lands at 0.05, so the geometry stays in the front
    // tenth.
    void setRange(double zNear, double zFar)
    {
        _zNear = zNear;
        _zFar = zFar;
    }
    void setZNear(double zNear) { _zNear = zNear; }
    double getZNear() const { return _zNear; }
    void setZFar(double zFar) { _zFar = zFar; }
    double getZFar() const { return _zFar; }
    void setWriteMask(bool mask) { _depthWriteMask = mask; }
    bool getWriteMask() const { return _depthWriteMask; }

    void apply(State& state) const override;

protected:
    ~Depth() override = default;

    Function _func;
    double _zNear;
    double _zFar;
    bool _depthWriteMask;
};

} // namespace vrn
