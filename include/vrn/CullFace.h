/*
 * Pairs a choice of polygon face with the GL mode that makes it matter: the face is stored here,
 * while getModeUsage() names the switch to turn on with it.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// Which faces are culled when GL_CULL_FACE is on (setAttributeAndModes switches it on).
class VRN_EXPORT CullFace : public StateAttribute
{
public:
    enum Mode
    {
        // The values are the GL constants themselves, so no translation table is needed.
        // FRONT_AND_BACK drops every polygon, yet points and lines still draw.
        FRONT = GL_FRONT,
        BACK = GL_BACK,
        FRONT_AND_BACK = GL_FRONT_AND_BACK
    };

    CullFace(Mode mode = BACK) : _mode(mode) {}
    CullFace(const CullFace& cf, const CopyOp& copyop = CopyOp())
        : StateAttribute(cf, copyop), _mode(cf._mode)
    {
    }

    VRN_STATEATTRIBUTE(vrn, CullFace, CULLFACE)

    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_CULL_FACE);
        return true;
    }

    void setMode(Mode mode) { _mode = mode; }
    Mode getMode() const { return _mode; }

    void apply(State& state) const override;

protected:
    ~CullFace() override = default;

    Mode _mode;
};

} // namespace vrn
