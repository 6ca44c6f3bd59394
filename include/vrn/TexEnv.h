#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>
#include <vrn/Vec4f.h>

namespace vrn
{

/// How a texture unit combines its texel with the incoming fragment colour (modulate, replace, ...),
/// and the constant colour BLEND mode uses. A texture attribute: set it per unit.
class VRN_EXPORT TexEnv : public StateAttribute
{
public:
    enum Mode
    {
        DECAL = GL_DECAL,
        MODULATE = GL_MODULATE,
        BLEND = GL_BLEND,
        REPLACE = GL_REPLACE,
        ADD = GL_ADD
    };

    TexEnv(Mode mode = MODULATE) : _mode(mode) {}
    TexEnv(const TexEnv& te, const CopyOp& copyop = CopyOp())
        : StateAttribute(te, copyop), _mode(te._mode), _color(te._color)
    {
    }

    VRN_STATEATTRIBUTE(vrn, TexEnv, TEXENV)

    int compare(const StateAttribute& sa) const override;
    bool isTextureAttribute() const override { return true; }

    void setMode(Mode mode) { _mode = mode; }
    Mode getMode() const { return _mode; }
    void setColor(const Vec4f& color) { _color = color; }
    const Vec4f& getColor() const { return _color; }

    void apply(State& state) const override;

protected:
    ~TexEnv() override = default;

    Mode _mode;
    Vec4f _color = Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
};

} // namespace vrn
