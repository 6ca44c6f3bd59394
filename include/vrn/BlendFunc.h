#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// How a fragment's colour is blended with the framebuffer: result = source × srcFactor +
/// destination × dstFactor, with separate factors for alpha when they differ from the colour ones.
/// Goes with GL_BLEND. Default: ONE, ZERO (no blending effect). For alpha blending use
/// BlendFunc(SRC_ALPHA, ONE_MINUS_SRC_ALPHA); for additive, BlendFunc(SRC_ALPHA, ONE).
class VRN_EXPORT BlendFunc : public StateAttribute
{
public:
    enum BlendFuncMode
    {
        DST_ALPHA = GL_DST_ALPHA,
        DST_COLOR = GL_DST_COLOR,
        ONE = GL_ONE,
        ONE_MINUS_DST_ALPHA = GL_ONE_MINUS_DST_ALPHA,
        ONE_MINUS_DST_COLOR = GL_ONE_MINUS_DST_COLOR,
        ONE_MINUS_SRC_ALPHA = GL_ONE_MINUS_SRC_ALPHA,
        ONE_MINUS_SRC_COLOR = GL_ONE_MINUS_SRC_COLOR,
        SRC_ALPHA = GL_SRC_ALPHA,
        SRC_ALPHA_SATURATE = GL_SRC_ALPHA_SATURATE,
        SRC_COLOR = GL_SRC_COLOR,
        CONSTANT_COLOR = GL_CONSTANT_COLOR,
        ONE_MINUS_CONSTANT_COLOR = GL_ONE_MINUS_CONSTANT_COLOR,
        CONSTANT_ALPHA = GL_CONSTANT_ALPHA,
        ONE_MINUS_CONSTANT_ALPHA = GL_ONE_MINUS_CONSTANT_ALPHA,
        ZERO = GL_ZERO
    };

    BlendFunc() = default;
    /// The same factors for colour and alpha.
    BlendFunc(GLenum source, GLenum destination)
        : _source(source), _destination(destination), _sourceAlpha(source), _destinationAlpha(destination)
    {
    }
    BlendFunc(GLenum source, GLenum destination, GLenum sourceAlpha, GLenum destinationAlpha)
        : _source(source), _destination(destination), _sourceAlpha(sourceAlpha),
          _destinationAlpha(destinationAlpha)
    {
    }
    BlendFunc(const BlendFunc& bf, const CopyOp& copyop = CopyOp())
        : StateAttribute(bf, copyop), _source(bf._source), _destination(bf._destination),
          _sourceAlpha(bf._sourceAlpha), _destinationAlpha(bf._destinationAlpha)
    {
    }

    VRN_STATEATTRIBUTE(vrn, BlendFunc, BLENDFUNC)

    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_BLEND);
        return true;
    }

    void setFunction(GLenum source, GLenum destination)
    {
        _source = _sourceAlpha = source;
        _destination = _destinationAlpha = destination;
    }
    void setFunction(GLenum source, GLenum destination, GLenum sourceAlpha, GLenum destinationAlpha)
    {
        _source = source;
        _destination = destination;
        _sourceAlpha = sourceAlpha;
        _destinationAlpha = destinationAlpha;
    }
    /// Colour and alpha source factor together.
    void setSource(GLenum source) { _source = _sourceAlpha = source; }
    GLenum getSource() const { return _source; }
    void setSourceRGB(GLenum source) { _source = source; }
    GLenum getSourceRGB() const { return _source; }
    void setSourceAlpha(GLenum source) { _sourceAlpha = source; }
    GLenum getSourceAlpha() const { return _sourceAlpha; }
    void setDestination(GLenum destination) { _destination = _destinationAlpha = destination; }
    GLenum getDestination() const { return _destination; }
    void setDestinationRGB(GLenum destination) { _destination = destination; }
    GLenum getDestinationRGB() const { return _destination; }
    void setDestinationAlpha(GLenum destination) { _destinationAlpha = destination; }
    GLenum getDestinationAlpha() const { return _destinationAlpha; }

    /// glBlendFunc when colour and alpha factors agree, else glBlendFuncSeparate.
    void apply(State& state) const override;

protected:
    ~BlendFunc() override = default;

    GLenum _source = GL_ONE;
    GLenum _destination = GL_ZERO;
    GLenum _sourceAlpha = GL_ONE;
    GLenum _destinationAlpha = GL_ZERO;
};

} // namespace vrn
