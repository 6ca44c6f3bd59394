/*
 * Keeps an alpha comparison and its reference value together as one state attribute. The setters
 * only store these two fields and make no GL call, while getModeUsage() reports the GL mode that
 * goes with them. Copying carries both fields over.
 */
#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>

namespace vrn
{

/// The alpha test: a fragment survives when its alpha compares true against the reference value.
/// Goes with GL_ALPHA_TEST (setAttributeAndModes switches it on). Default: ALWAYS, 1.0.
class VRN_EXPORT AlphaFunc : public StateAttribute
{
public:
    enum ComparisonFunction
    {
        // Each enumerator equals its GL constant, so conversion needs no lookup table.
        NEVER = GL_NEVER,
        LESS = GL_LESS,
        EQUAL = GL_EQUAL,
        LEQUAL = GL_LEQUAL,
        GREATER = GL_GREATER,
        NOTEQUAL = GL_NOTEQUAL,
        GEQUAL = GL_GEQUAL,
        ALWAYS = GL_ALWAYS
    };

    AlphaFunc() = default;
    AlphaFunc(ComparisonFunction func, float ref) : _comparisonFunc(func), _referenceValue(ref) {}
    AlphaFunc(const AlphaFunc& af, const CopyOp& copyop = CopyOp())
        : StateAttribute(af, copyop), _comparisonFunc(af._comparisonFunc), _referenceValue(af._referenceValue)
    {
    }

    VRN_STATEATTRIBUTE(vrn, AlphaFunc, ALPHAFUNC)

    int compare(const StateAttribute& sa) const override;
    bool getModeUsage(ModeUsage& usage) const override
    {
        usage.usesMode(GL_ALPHA_TEST);
        return true;
    }

    void setFunction(ComparisonFunction func, float ref)
    {
        _comparisonFunc = func;
        _referenceValue = ref;
    }
    // Keeps the reference value: after setFunction(GREATER, 0.5f), setFunction(LESS) tests for
    // alpha below 0.5.
    void setFunction(ComparisonFunction func) { _comparisonFunc = func; }
    ComparisonFunction getFunction() const { return _comparisonFunc; }
    // Stored as given, without clamping to [0, 1].
    void setReferenceValue(float value) { _referenceValue = value; }
    float getReferenceValue() const { return _referenceValue; }

    void apply(State& state) const override;

protected:
    // Protected, so outside code can neither delete an instance directly nor create one on the
    // stack.
    ~AlphaFunc() override = default;

    ComparisonFunction _comparisonFunc = ALWAYS;
    // Has no effect under ALWAYS; switching only the function to GEQUAL then passes just alpha
    // 1.0.
    float _referenceValue = 1.0f;
};

} // namespace vrn
