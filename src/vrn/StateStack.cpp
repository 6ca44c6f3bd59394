// The state set stack: pushing merges each mode, attribute and uniform onto its own stack by the
// override and protection rules; popping restores what was there.

#include <vrn/State.h>

#include "Implementation/StateDefaults.h"

#include <vrn/Notify.h>

namespace vrn
{

using StateUtils::makeDefault;

namespace
{

/// The value a pushed entry takes: the parent's when the parent overrides and the child does not
/// protect itself, else the child's own.
template <class Vec, class Value> void pushValue(Vec& stack, const Value& value, unsigned int flags)
{
    // Copying the parent's entry copies its OVERRIDE flag too, so the override reaches deeper
    // levels until a protected entry stops it. One entry is pushed in either case, so popping need
    // not know who won.
    if (!stack.empty() && (stack.back().second & StateAttribute::OVERRIDE) &&
        !(flags & StateAttribute::PROTECTED))
        stack.push_back(stack.back());
    else
        stack.push_back(value);
}

} // namespace

// Over a stack topped by ON | OVERRIDE, pushing OFF repeats ON | OVERRIDE, while OFF | PROTECTED
// goes on as given.
void State::pushModeList(ModeMap& modeMap, const StateSet::ModeList& modeList)
{
    for (const auto& entry : modeList)
    {
        ModeStack& ms = modeMap[entry.first];
        GLModeValue value = entry.second;
        if (value & StateAttribute::INHERIT)
        {
            // An entry that asks for its parent's value: take what is in force.
            if (ms.valueVec.empty())
                value = ms.globalDefaultValue ? GLModeValue(StateAttribute::ON)
                                              : GLModeValue(StateAttribute::OFF);
            else
                value = ms.valueVec.back();
            // The inherited value is pushed and not skipped, so that popModeList() finds one entry
            // to remove. Any OVERRIDE flag comes with it.
            ms.valueVec.push_back(value);
        }
        else if (!ms.valueVec.empty() && (ms.valueVec.back() & StateAttribute::OVERRIDE) &&
                 !(value & StateAttribute::PROTECTED))
            ms.valueVec.push_back(ms.valueVec.back());
        else
            ms.valueVec.push_back(value);
        // Marked even when the value on top is the same as before; no comparison is made here.
        ms.changed = true;
    }
}

// Pops one value per listed mode, whatever it is, so the list must hold the same modes as when it
// was pushed.
void State::popModeList(ModeMap& modeMap, const StateSet::ModeList& modeList)
{
    for (const auto& entry : modeList)
    {
        ModeStack& ms = modeMap[entry.first];
        if (!ms.valueVec.empty()) ms.valueVec.pop_back();
        ms.changed = true;
    }
}

void State::pushAttributeList(AttributeMap& attributeMap, const StateSet::AttributeList& attributeList)
{
    for (const auto& entry : attributeList)
    {
        const StateAttribute* attr = entry.second.first.get();
        // popAttributeList() skips null attributes too; the two tests must agree, or the stacks
        // would drift apart.
        if (!attr) continue;
        AttributeStack& as = attributeMap[entry.first];
        // Made the first time this type and member is seen, and kept after the attribute itself is
        // popped.
        if (!as.globalDefaultAttribute) as.globalDefaultAttribute = makeDefault(attr);
        pushValue(as.attributeVec, std::make_pair(attr, entry.second.second), entry.second.second);
        as.changed = true;
    }
}

void State::popAttributeList(AttributeMap& attributeMap, const StateSet::AttributeList& attributeList)
{
    for (const auto& entry : attributeList)
    {
        if (!entry.second.first) continue;
        AttributeStack& as = attributeMap[entry.first];
        if (!as.attributeVec.empty()) as.attributeVec.pop_back();
        as.changed = true;
    }
}

// Follows the same override rule as pushAttributeList(), but sets up no default and marks nothing
// as changed.
void State::pushUniformList(const StateSet::UniformList& uniformList)
{
    for (const auto& entry : uniformList)
    {
        const Uniform* uniform = entry.second.first.get();
        if (!uniform) continue;
        UniformStack& us = _uniformMap[entry.first];
        pushValue(us.uniformVec, std::make_pair(uniform, entry.second.second), entry.second.second);
    }
}

void State::popUniformList(const StateSet::UniformList& uniformList)
{
    for (const auto& entry : uniformList)
    {
        if (!entry.second.first) continue;
        UniformStack& us = _uniformMap[entry.first];
        if (!us.uniformVec.empty()) us.uniformVec.pop_back();
    }
}

void State::pushStateSet(const StateSet* dstate)
{
    // Null is recorded too, so a push of null still needs its own popStateSet().
    _stateSetStack.push_back(dstate);
    if (!dstate) return;

    pushModeList(_modeMap, dstate->getModeList());
    pushAttributeList(_attributeMap, dstate->getAttributeList());

    const StateSet::TextureModeList& tml = dstate->getTextureModeList();
    for (unsigned int unit = 0; unit < tml.size(); ++unit)
        if (!tml[unit].empty()) pushModeList(getOrCreateTextureModeMap(unit), tml[unit]);

    const StateSet::TextureAttributeList& tal = dstate->getTextureAttributeList();
    for (unsigned int unit = 0; unit < tal.size(); ++unit)
        if (!tal[unit].empty()) pushAttributeList(getOrCreateTextureAttributeMap(unit), tal[unit]);

    pushUniformList(dstate->getUniformList());
}

void State::popStateSet()
{
    if (_stateSetStack.empty())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::State::popStateSet(): the stack is empty; nothing popped."
                         << std::endl;
        return;
    }
    // The set is read again to find what to pop, so it must still exist and hold the same entries
    // as when it was pushed.
    const StateSet* dstate = _stateSetStack.back();
    if (dstate)
    {
        popModeList(_modeMap, dstate->getModeList());
        popAttributeList(_attributeMap, dstate->getAttributeList());

        const StateSet::TextureModeList& tml = dstate->getTextureModeList();
        // Units that were empty at push time may have no map, so the loop stops at the shorter of
        // the two lists.
        for (unsigned int unit = 0; unit < tml.size() && unit < _textureModeMapList.size(); ++unit)
            popModeList(_textureModeMapList[unit], tml[unit]);

        const StateSet::TextureAttributeList& tal = dstate->getTextureAttributeList();
        for (unsigned int unit = 0; unit < tal.size() && unit < _textureAttributeMapList.size(); ++unit)
            popAttributeList(_textureAttributeMapList[unit], tal[unit]);

        popUniformList(dstate->getUniformList());
    }
    _stateSetStack.pop_back();
}

// Goes through popStateSet() because clearing the stack directly would leave entries behind on the
// mode, attribute and uniform stacks.
void State::popAllStateSets()
{
    while (!_stateSetStack.empty())
        popStateSet();
}

// Unwinds to a depth noted earlier: with five sets stacked and a size of 3, two are popped. A size
// at or above the current depth does nothing.
void State::popStateSetStackToSize(unsigned int size)
{
    while (_stateSetStack.size() > size)
        popStateSet();
}

} // namespace vrn
