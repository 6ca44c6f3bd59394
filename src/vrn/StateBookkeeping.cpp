// Bookkeeping: what was last applied, the global defaults, mode validity, and capturing or
// forgetting all of it.

#include <vrn/State.h>

#include "Implementation/StateDefaults.h"

namespace vrn
{

using StateUtils::makeDefault;

// Fills stateSet with the top of each stack, including override bits. Empty stacks are left out,
// so neither global defaults nor values applied directly appear. The attributes and uniforms
// passed on are the stacked objects themselves, not clones.
void State::captureCurrentState(StateSet& stateSet) const
{
    stateSet.clear();
    for (const auto& entry : _modeMap)
        if (!entry.second.valueVec.empty()) stateSet.setMode(entry.first, entry.second.valueVec.back());
    for (const auto& entry : _attributeMap)
        if (!entry.second.attributeVec.empty())
            stateSet.setAttribute(const_cast<StateAttribute*>(entry.second.attributeVec.back().first),
                                  entry.second.attributeVec.back().second);
    for (unsigned int unit = 0; unit < _textureModeMapList.size(); ++unit)
        for (const auto& entry : _textureModeMapList[unit])
            if (!entry.second.valueVec.empty())
                stateSet.setTextureMode(unit, entry.first, entry.second.valueVec.back());
    for (unsigned int unit = 0; unit < _textureAttributeMapList.size(); ++unit)
        for (const auto& entry : _textureAttributeMapList[unit])
            if (!entry.second.attributeVec.empty())
                stateSet.setTextureAttribute(
                    unit, const_cast<StateAttribute*>(entry.second.attributeVec.back().first),
                    entry.second.attributeVec.back().second);
    for (const auto& entry : _uniformMap)
        if (!entry.second.uniformVec.empty())
            stateSet.addUniform(const_cast<Uniform*>(entry.second.uniformVec.back().first),
                                entry.second.uniformVec.back().second);
}

// Empties the stacks without touching GL. The last-applied records stay, because GL still has
// those values; the next apply() compares them with the global defaults and sends just the
// differences.
void State::reset()
{
    _stateSetStack.clear();
    auto resetModes = [](ModeMap& modeMap)
    {
        for (auto& entry : modeMap)
        {
            entry.second.valueVec.clear();
            entry.second.changed = true;
        }
    };
    auto resetAttributes = [](AttributeMap& attributeMap)
    {
        for (auto& entry : attributeMap)
        {
            entry.second.attributeVec.clear();
            entry.second.changed = true;
        }
    };
    resetModes(_modeMap);
    resetAttributes(_attributeMap);
    for (ModeMap& modeMap : _textureModeMapList)
        resetModes(modeMap);
    for (AttributeMap& attributeMap : _textureAttributeMapList)
        resetAttributes(attributeMap);
    // Uniform stacks carry no changed flag, since applyUniforms() walks them all and skips the
    // empty ones.
    for (auto& entry : _uniformMap)
        entry.second.uniformVec.clear();
}

// For use when GL modes may have been changed elsewhere. Stacks and defaults are kept; forgetting
// the last value makes the next apply() send each valid mode again.
void State::dirtyAllModes()
{
    auto dirty = [](ModeMap& modeMap)
    {
        for (auto& entry : modeMap)
        {
            entry.second.lastAppliedKnown = false;
            entry.second.changed = true;
        }
    };
    dirty(_modeMap);
    for (ModeMap& modeMap : _textureModeMapList)
        dirty(modeMap);
}

void State::dirtyAllAttributes()
{
    auto dirty = [](AttributeMap& attributeMap)
    {
        for (auto& entry : attributeMap)
        {
            // Both this and the changed flag are needed: the flag gets the entry examined, and the
            // unknown state stops it being skipped as already applied.
            entry.second.lastAppliedKnown = false;
            entry.second.lastAppliedAttribute = nullptr;
            entry.second.changed = true;
        }
    };
    dirty(_attributeMap);
    for (AttributeMap& attributeMap : _textureAttributeMapList)
        dirty(attributeMap);
    // A re-applied program may have been relinked; its uniforms go again too.
    dirtyAllUniforms();
}

void State::dirtyAllUniforms()
{
    for (auto& entry : _uniformMap)
    {
        // A null never equals a stacked uniform, so the next applyUniforms() sends it again;
        // lastModifiedCount needs no reset.
        entry.second.lastAppliedUniform = nullptr;
        entry.second.lastAppliedProgram = nullptr;
    }
}

// The default is used while no state set on the stack names the mode. Marking the entry lets the
// next apply() send it in that case.
void State::setGlobalDefaultModeValue(GLMode mode, bool enabled)
{
    ModeStack& ms = _modeMap[mode];
    ms.globalDefaultValue = enabled;
    ms.changed = true;
}

// A mode without an entry reads as false, and looking it up does not create one.
bool State::getGlobalDefaultModeValue(GLMode mode)
{
    auto found = _modeMap.find(mode);
    return found != _modeMap.end() && found->second.globalDefaultValue;
}

void State::setGlobalDefaultTextureModeValue(unsigned int unit, GLMode mode, bool enabled)
{
    ModeStack& ms = getOrCreateTextureModeMap(unit)[mode];
    ms.globalDefaultValue = enabled;
    ms.changed = true;
}

void State::setGlobalDefaultAttribute(const StateAttribute* attribute)
{
    if (!attribute) return;
    // Files the attribute by type and member in the map without units. A default for a texture
    // unit has to go through setGlobalDefaultTextureAttribute() instead.
    AttributeStack& as = _attributeMap[attribute->getTypeMemberPair()];
    as.globalDefaultAttribute = attribute;
    as.changed = true;
}

const StateAttribute* State::getGlobalDefaultAttribute(StateAttribute::Type type, unsigned int member)
{
    auto found = _attributeMap.find(StateAttribute::TypeMemberPair(type, member));
    return found != _attributeMap.end() ? found->second.globalDefaultAttribute.get() : nullptr;
}

void State::setGlobalDefaultTextureAttribute(unsigned int unit, const StateAttribute* attribute)
{
    if (!attribute) return;
    AttributeStack& as = getOrCreateTextureAttributeMap(unit)[attribute->getTypeMemberPair()];
    as.globalDefaultAttribute = attribute;
    as.changed = true;
}

const StateAttribute* State::getGlobalDefaultTextureAttribute(unsigned int unit, StateAttribute::Type type,
                                                              unsigned int member)
{
    // The list is sized by use, so a unit past its end has no default. Reading must not grow it.
    if (unit >= _textureAttributeMapList.size()) return nullptr;
    const AttributeMap& map = _textureAttributeMapList[unit];
    auto found = map.find(StateAttribute::TypeMemberPair(type, member));
    return found != map.end() ? found->second.globalDefaultAttribute.get() : nullptr;
}

// Records a mode that other code has set in GL directly. If the stack says off and outside code
// enables GL_BLEND and reports ON here, the next apply() compares off with on and calls Disable.
// Without the report it would take the mode as still off and skip it.
void State::haveAppliedMode(GLMode mode, GLModeValue value)
{
    ModeStack& ms = _modeMap[mode];
    ms.lastAppliedKnown = true;
    ms.lastAppliedValue = (value & StateAttribute::ON) != 0;
    ms.changed = true;
}

// For a mode left in an unknown state: the next apply() sends the stacked or default value
// unconditionally, provided the mode is valid.
void State::haveAppliedMode(GLMode mode)
{
    ModeStack& ms = _modeMap[mode];
    ms.lastAppliedKnown = false;
    ms.changed = true;
}

// The record is kept per unit, so unit must be the one that was active when the mode was set.
void State::haveAppliedTextureMode(unsigned int unit, GLMode mode, GLModeValue value)
{
    ModeStack& ms = getOrCreateTextureModeMap(unit)[mode];
    ms.lastAppliedKnown = true;
    ms.lastAppliedValue = (value & StateAttribute::ON) != 0;
    ms.changed = true;
}

void State::haveAppliedTextureMode(unsigned int unit, GLMode mode)
{
    ModeStack& ms = getOrCreateTextureModeMap(unit)[mode];
    ms.lastAppliedKnown = false;
    ms.changed = true;
}

// Records an attribute that other code has applied itself; texture attributes are taken to be on
// unit 0.
void State::haveAppliedAttribute(const StateAttribute* attribute)
{
    if (!attribute) return;
    if (attribute->isTextureAttribute())
    {
        haveAppliedTextureAttribute(0, attribute);
        return;
    }
    AttributeStack& as = _attributeMap[attribute->getTypeMemberPair()];
    // Without a default, an empty stack would give apply() no target, and the reported attribute
    // would stay in force.
    if (!as.globalDefaultAttribute) as.globalDefaultAttribute = makeDefault(attribute);
    as.lastAppliedAttribute = attribute;
    as.lastAppliedKnown = true;
    as.changed = true;
}

// Forgets what was applied for this type and member. No default is made here, as there is no
// attribute to derive one from.
void State::haveAppliedAttribute(StateAttribute::Type type, unsigned int member)
{
    AttributeStack& as = _attributeMap[StateAttribute::TypeMemberPair(type, member)];
    as.lastAppliedAttribute = nullptr;
    as.lastAppliedKnown = false;
    as.changed = true;
}

void State::haveAppliedTextureAttribute(unsigned int unit, const StateAttribute* attribute)
{
    if (!attribute) return;
    AttributeStack& as = getOrCreateTextureAttributeMap(unit)[attribute->getTypeMemberPair()];
    // An existing default is kept, so one set through setGlobalDefaultTextureAttribute() is not
    // replaced.
    if (!as.globalDefaultAttribute) as.globalDefaultAttribute = makeDefault(attribute);
    as.lastAppliedAttribute = attribute;
    as.lastAppliedKnown = true;
    as.changed = true;
}

void State::haveAppliedTextureAttribute(unsigned int unit, StateAttribute::Type type, unsigned int member)
{
    AttributeStack& as = getOrCreateTextureAttributeMap(unit)[StateAttribute::TypeMemberPair(type, member)];
    as.lastAppliedAttribute = nullptr;
    as.lastAppliedKnown = false;
    as.changed = true;
}

// False means off or unknown alike; the two cannot be told apart here.
bool State::getLastAppliedMode(GLMode mode) const
{
    auto found = _modeMap.find(mode);
    return found != _modeMap.end() && found->second.lastAppliedKnown && found->second.lastAppliedValue;
}

bool State::getLastAppliedTextureMode(unsigned int unit, GLMode mode) const
{
    if (unit >= _textureModeMapList.size()) return false;
    auto found = _textureModeMapList[unit].find(mode);
    return found != _textureModeMapList[unit].end() && found->second.lastAppliedKnown &&
           found->second.lastAppliedValue;
}

// Null if the type was never applied or has been marked unknown since. getLastAppliedProgram()
// reads the program through here.
const StateAttribute* State::getLastAppliedAttribute(StateAttribute::Type type, unsigned int member) const
{
    auto found = _attributeMap.find(StateAttribute::TypeMemberPair(type, member));
    if (found == _attributeMap.end() || !found->second.lastAppliedKnown) return nullptr;
    return found->second.lastAppliedAttribute.get();
}

const StateAttribute* State::getLastAppliedTextureAttribute(unsigned int unit, StateAttribute::Type type,
                                                            unsigned int member) const
{
    if (unit >= _textureAttributeMapList.size()) return nullptr;
    // The same rule as for the other attributes, applied to one unit's map.
    auto found = _textureAttributeMapList[unit].find(StateAttribute::TypeMemberPair(type, member));
    if (found == _textureAttributeMapList[unit].end() || !found->second.lastAppliedKnown) return nullptr;
    return found->second.lastAppliedAttribute.get();
}

// An invalid mode is held back from GL by applyModeValue(), whether it comes from a stack, a
// default or applyMode().
void State::setModeValidity(GLMode mode, bool valid)
{
    _modeMap[mode].valid = valid;
}

bool State::getModeValidity(GLMode mode) const
{
    auto found = _modeMap.find(mode);
    // A mode without an entry counts as valid; it has to be ruled out explicitly.
    return found == _modeMap.end() || found->second.valid;
}

// Asking for unit 3 when one map exists grows the list to four, leaving units 1 and 2 empty.
// Growth may move the maps, so a reference to another unit's map should not be held across this
// call.
State::ModeMap& State::getOrCreateTextureModeMap(unsigned int unit)
{
    if (unit >= _textureModeMapList.size()) _textureModeMapList.resize(unit + 1);
    return _textureModeMapList[unit];
}

// The attribute counterpart. The two lists grow independently, so a unit may exist in one and not
// in the other, and each needs its own bounds check.
State::AttributeMap& State::getOrCreateTextureAttributeMap(unsigned int unit)
{
    if (unit >= _textureAttributeMapList.size()) _textureAttributeMapList.resize(unit + 1);
    return _textureAttributeMapList[unit];
}

} // namespace vrn
