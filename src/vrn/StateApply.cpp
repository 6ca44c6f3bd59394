// Applying: the top of every stack goes to GL, skipping whatever was last applied already.

#include <vrn/State.h>

#include <vrn/RefMatrix.h>

#include "Implementation/StateDefaults.h"

namespace vrn
{

using StateUtils::makeDefault;

// Returns true if GL was called. A mode marked invalid is neither sent nor recorded.
bool State::applyModeValue(GLMode mode, bool enabled, ModeStack& ms)
{
    if (!ms.valid) return false;
    // The known flag is needed because lastAppliedValue alone cannot say whether GL really has
    // that value.
    if (ms.lastAppliedKnown && ms.lastAppliedValue == enabled) return false;
    if (enabled)
        gl().Enable(mode);
    else
        gl().Disable(mode);
    ms.lastAppliedKnown = true;
    ms.lastAppliedValue = enabled;
    return true;
}

// Applies the attribute unless it is the very object applied last; equality is by pointer. If the
// attribute has a frame, that matrix is loaded around its apply() and the former model-view matrix
// put back.
bool State::applyAttributeValue(const StateAttribute* attribute, AttributeStack& as, State& state)
{
    if (as.lastAppliedKnown && as.lastAppliedAttribute == attribute) return false;
    const RefMatrix* frame = nullptr;
    if (!state._attributeFrames.empty() && state.getAttributeFrame(attribute, &frame))
    {
        // A counted reference, since applyModelViewMatrix() replaces _modelView and might
        // otherwise drop the last one to this matrix.
        ref_ptr<const RefMatrix> current = state._modelView;
        state.applyModelViewMatrix(frame);
        attribute->apply(state);
        state.applyModelViewMatrix(current.get());
    }
    else
        attribute->apply(state);
    as.lastAppliedAttribute = attribute;
    as.lastAppliedKnown = true;
    return true;
}

bool State::applyModeMap(ModeMap& modeMap)
{
    bool applied = false;
    for (auto& entry : modeMap)
    {
        ModeStack& ms = entry.second;
        if (!ms.changed) continue;
        ms.changed = false;
        // The top of the stack decides, and an empty stack falls back to the global default.
        // Masking with ON ignores other bits, so ON combined with OVERRIDE still enables.
        bool enabled =
            ms.valueVec.empty() ? ms.globalDefaultValue : (ms.valueVec.back() & StateAttribute::ON) != 0;
        applied |= applyModeValue(entry.first, enabled, ms);
    }
    return applied;
}

bool State::applyAttributeMap(AttributeMap& attributeMap)
{
    bool applied = false;
    for (auto& entry : attributeMap)
    {
        AttributeStack& as = entry.second;
        if (!as.changed) continue;
        // Cleared before the attribute runs, so if its apply() marks this entry again, the mark is
        // kept.
        as.changed = false;
        const StateAttribute* target =
            as.attributeVec.empty() ? as.globalDefaultAttribute.get() : as.attributeVec.back().first;
        // With neither a stacked attribute nor a default there is nothing to send, and GL keeps
        // what it has.
        if (target) applied |= applyAttributeValue(target, as, *this);
    }
    return applied;
}

// Brings GL in line with the stacks. Just the entries flagged as changed are examined, so code
// that alters a stack or a last-applied record must set the flag.
void State::apply()
{
    applyAttributeMap(_attributeMap);
    applyModeMap(_modeMap);

    for (unsigned int unit = 0; unit < _textureAttributeMapList.size(); ++unit)
    {
        for (auto& entry : _textureAttributeMapList[unit])
        {
            AttributeStack& as = entry.second;
            if (!as.changed) continue;
            as.changed = false;
            const StateAttribute* target =
                as.attributeVec.empty() ? as.globalDefaultAttribute.get() : as.attributeVec.back().first;
            // Repeats the test in applyAttributeValue() so that the active texture unit is not
            // switched for an entry that needs no GL call.
            if (!target || (as.lastAppliedKnown && as.lastAppliedAttribute == target)) continue;
            setActiveTextureUnit(unit);
            applyAttributeValue(target, as, *this);
        }
    }
    for (unsigned int unit = 0; unit < _textureModeMapList.size(); ++unit)
    {
        for (auto& entry : _textureModeMapList[unit])
        {
            ModeStack& ms = entry.second;
            if (!ms.changed) continue;
            ms.changed = false;
            bool enabled =
                ms.valueVec.empty() ? ms.globalDefaultValue : (ms.valueVec.back() & StateAttribute::ON) != 0;
            if (!ms.valid || (ms.lastAppliedKnown && ms.lastAppliedValue == enabled)) continue;
            setActiveTextureUnit(unit);
            applyModeValue(entry.first, enabled, ms);
        }
    }

    // Must follow the attributes, because uniforms go to the program that applyAttributeMap() has
    // just made current.
    applyUniforms();
}

// Applies dstate on top of the present stacks and leaves the stacks as they were. GL keeps
// dstate's values until the next apply().
void State::apply(const StateSet* dstate)
{
    if (!dstate)
    {
        apply();
        return;
    }
    // The pop marks dstate's entries changed, so the next apply() looks at them again.
    pushStateSet(dstate);
    apply();
    popStateSet();
}

// Sends the top uniform of each stack to the last applied program, and does nothing while no
// program is known.
void State::applyUniforms()
{
    auto found = _attributeMap.find(StateAttribute::TypeMemberPair(StateAttribute::PROGRAM, 0));
    if (found == _attributeMap.end() || !found->second.lastAppliedKnown) return;
    const StateAttribute* program = found->second.lastAppliedAttribute.get();
    if (!program) return;

    for (auto& entry : _uniformMap)
    {
        UniformStack& us = entry.second;
        if (us.uniformVec.empty()) continue;
        const Uniform* uniform = us.uniformVec.back().first;
        // All three must match to skip. Switching from program A to B sends the uniform again even
        // if its value is unchanged, and so does a new modification count under the same program.
        if (us.lastAppliedUniform == uniform && us.lastAppliedProgram == program &&
            us.lastModifiedCount == uniform->getModifiedCount())
            continue;
        program->applyUniform(*this, *uniform);
        us.lastAppliedUniform = uniform;
        us.lastAppliedProgram = program;
        us.lastModifiedCount = uniform->getModifiedCount();
    }
}

const StateAttribute* State::getLastAppliedProgram() const
{
    return getLastAppliedAttribute(StateAttribute::PROGRAM, 0);
}

// Sets a mode at once, bypassing the stack, and returns whether GL was called.
bool State::applyMode(GLMode mode, bool enabled)
{
    ModeStack& ms = _modeMap[mode];
    // The next apply() puts the stacked value back.
    ms.changed = true;
    return applyModeValue(mode, enabled, ms);
}

bool State::applyTextureMode(unsigned int unit, GLMode mode, bool enabled)
{
    ModeStack& ms = getOrCreateTextureModeMap(unit)[mode];
    ms.changed = true;
    // Checked ahead of the unit switch, as in apply().
    if (!ms.valid || (ms.lastAppliedKnown && ms.lastAppliedValue == enabled)) return false;
    setActiveTextureUnit(unit);
    return applyModeValue(mode, enabled, ms);
}

bool State::applyAttribute(const StateAttribute* attribute)
{
    if (!attribute) return false;
    // A texture attribute without a unit goes to unit 0.
    if (attribute->isTextureAttribute()) return applyTextureAttribute(0, attribute);
    AttributeStack& as = _attributeMap[attribute->getTypeMemberPair()];
    // With a default at hand the next apply() can undo this even when no state set names the type.
    if (!as.globalDefaultAttribute) as.globalDefaultAttribute = makeDefault(attribute);
    as.changed = true;
    return applyAttributeValue(attribute, as, *this);
}

bool State::applyTextureAttribute(unsigned int unit, const StateAttribute* attribute)
{
    if (!attribute) return false;
    AttributeStack& as = getOrCreateTextureAttributeMap(unit)[attribute->getTypeMemberPair()];
    if (!as.globalDefaultAttribute) as.globalDefaultAttribute = makeDefault(attribute);
    as.changed = true;
    // The entry stays marked as changed even on this early return, so the next apply() still
    // compares it with the stack.
    if (as.lastAppliedKnown && as.lastAppliedAttribute == attribute) return false;
    setActiveTextureUnit(unit);
    return applyAttributeValue(attribute, as, *this);
}

} // namespace vrn
