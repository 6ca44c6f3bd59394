/*
 * Holds a bundle of rendering state: modes, attributes and uniforms, stored with values whose
 * flags tell how they combine with other sets, plus a render bin choice. Texture modes and
 * attributes live in lists indexed by texture unit, and a setter called through the wrong entry
 * point is redirected to the list that fits. An absent entry stands for INHERIT, so setting
 * INHERIT erases. An attribute can bring its modes along: it is asked which ones it uses, and
 * those are written or erased with it. compare() orders two sets, and merge() lays one over
 * another.
 */
#include <vrn/Notify.h>
#include <vrn/StateSet.h>

#include <algorithm>

namespace vrn
{

namespace
{

/// Collects the modes an attribute uses, for setAttributeAndModes().
struct ModeCollector : public StateAttribute::ModeUsage
{
    std::vector<StateAttribute::GLMode> modes;
    std::vector<StateAttribute::GLMode> textureModes;
    void usesMode(StateAttribute::GLMode mode) override { modes.push_back(mode); }
    void usesTextureMode(StateAttribute::GLMode mode) override { textureModes.push_back(mode); }
};

// Built from operator< alone, so T needs neither == nor subtraction: 3 against 5 gives -1, 5
// against 3 gives 1, and two values of which neither is less give 0.
template <class T> int compareValue(const T& a, const T& b)
{
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

// Walks both lists in step and returns at the first difference, judging key, then attribute, then
// flags. Pairing by position relies on both lists iterating in the same key order.
int compareAttributeLists(const StateSet::AttributeList& lhs, const StateSet::AttributeList& rhs,
                          bool compareContents)
{
    auto li = lhs.begin();
    auto ri = rhs.begin();
    for (; li != lhs.end() && ri != rhs.end(); ++li, ++ri)
    {
        if (int c = compareValue(li->first, ri->first)) return c;
        const StateAttribute* la = li->second.first.get();
        const StateAttribute* ra = ri->second.first.get();
        // Comparing contents lets two separate but equal attributes match. Comparing pointers is
        // cheaper but treats them as different, in an order that follows their addresses and so
        // can change between runs.
        if (compareContents)
        {
            if (int c = la->compare(*ra)) return c;
        }
        else if (int c = compareValue(la, ra))
            return c;
        if (int c = compareValue(li->second.second, ri->second.second)) return c;
    }
    // Reached when the shared positions are all equal, so the longer list is the greater: two
    // entries against three leave ri short of its end and give -1.
    if (li != lhs.end()) return 1;
    if (ri != rhs.end()) return -1;
    return 0;
}

/// Entry of rhs over entry of lhs, as merge() decides: lhs keeps PROTECTED entries, and OVERRIDE
/// entries unless rhs's entry overrides too.
bool rhsWins(unsigned int lhsValue, unsigned int rhsValue)
{
    if (lhsValue & StateAttribute::PROTECTED) return false;
    if ((lhsValue & StateAttribute::OVERRIDE) && !(rhsValue & StateAttribute::OVERRIDE)) return false;
    return true;
}

// Adds what lhs lacks and settles clashes through rhsWins(). Over an lhs entry of ON | OVERRIDE,
// an rhs entry of OFF is dropped, while OFF | OVERRIDE replaces it, flags included.
void mergeModes(StateSet::ModeList& lhs, const StateSet::ModeList& rhs)
{
    for (const auto& entry : rhs)
    {
        auto found = lhs.find(entry.first);
        if (found == lhs.end())
            lhs.insert(entry);
        else if (rhsWins(found->second, entry.second))
            found->second = entry.second;
    }
}

// Same rule as mergeModes(), keyed by type and member. The pair is copied as a whole, so lhs
// shares the attribute object with rhs and does not get a clone.
void mergeAttributes(StateSet::AttributeList& lhs, const StateSet::AttributeList& rhs)
{
    for (const auto& entry : rhs)
    {
        auto found = lhs.find(entry.first);
        if (found == lhs.end())
            lhs.insert(entry);
        else if (rhsWins(found->second.second, entry.second.second))
            found->second = entry.second;
    }
}

} // namespace
StateSet::StateSet() = default;

// Modes and bin settings are copied by value. Attributes and uniforms go through copyop, which
// decides what object the new set refers to; their flags are carried over unchanged.
StateSet::StateSet(const StateSet& rhs, const CopyOp& copyop)
    : Object(rhs, copyop), _modeList(rhs._modeList), _textureModeList(rhs._textureModeList),
      _renderingHint(rhs._renderingHint), _binMode(rhs._binMode), _binNum(rhs._binNum), _binName(rhs._binName)
{
    // CopyOp's StateAttribute overload sends textures to its Texture overload, so
    // DEEP_COPY_TEXTURES is honoured there.
    for (const auto& entry : rhs._attributeList)
    {
        // The ref_ptr takes hold of whatever copyop returns, so a new clone has an owner at once.
        // A null result drops the entry, so no empty one is stored.
        ref_ptr<StateAttribute> attr = copyop(entry.second.first.get());
        if (attr.valid()) _attributeList[entry.first] = RefAttributePair(attr, entry.second.second);
    }
    _textureAttributeList.resize(rhs._textureAttributeList.size());
    for (size_t unit = 0; unit < rhs._textureAttributeList.size(); ++unit)
    {
        for (const auto& entry : rhs._textureAttributeList[unit])
        {
            ref_ptr<StateAttribute> attr = copyop(entry.second.first.get());
            if (attr.valid())
                _textureAttributeList[unit][entry.first] = RefAttributePair(attr, entry.second.second);
        }
    }
    for (const auto& entry : rhs._uniformList)
    {
        ref_ptr<Uniform> uniform = copyop(entry.second.first.get());
        if (uniform.valid()) _uniformList[entry.first] = RefUniformPair(uniform, entry.second.second);
    }
}

StateSet::~StateSet() = default;

// Returns the first nonzero result in a fixed sequence, so a later part counts only when
// everything before it is equal. compareAttributeContents governs the uniforms as well as the
// attributes.
int StateSet::compare(const StateSet& rhs, bool compareAttributeContents) const
{
    if (this == &rhs) return 0;

    if (int c = compareAttributeLists(_attributeList, rhs._attributeList, compareAttributeContents)) return c;

    // Units missing from the shorter list are read as empty, so a set with two units equals one
    // with three whose third is empty.
    size_t units = std::max(_textureAttributeList.size(), rhs._textureAttributeList.size());
    static const AttributeList s_emptyAttributes;
    for (size_t unit = 0; unit < units; ++unit)
    {
        const AttributeList& l =
            unit < _textureAttributeList.size() ? _textureAttributeList[unit] : s_emptyAttributes;
        const AttributeList& r =
            unit < rhs._textureAttributeList.size() ? rhs._textureAttributeList[unit] : s_emptyAttributes;
        if (int c = compareAttributeLists(l, r, compareAttributeContents)) return c;
    }

    if (int c = compareValue(_modeList, rhs._modeList)) return c;

    units = std::max(_textureModeList.size(), rhs._textureModeList.size());
    static const ModeList s_emptyModes;
    for (size_t unit = 0; unit < units; ++unit)
    {
        const ModeList& l = unit < _textureModeList.size() ? _textureModeList[unit] : s_emptyModes;
        const ModeList& r = unit < rhs._textureModeList.size() ? rhs._textureModeList[unit] : s_emptyModes;
        if (int c = compareValue(l, r)) return c;
    }

    if (int c = compareValue(_binMode, rhs._binMode)) return c;
    // With inherited bin details the number and name carry no meaning, so leftovers in them must
    // not make two sets differ. The modes are already known to be equal here, so testing one side
    // is enough.
    if (_binMode != INHERIT_RENDERBIN_DETAILS)
    {
        if (int c = compareValue(_binNum, rhs._binNum)) return c;
        if (int c = compareValue(_binName, rhs._binName)) return c;
    }
    if (int c = compareValue(_renderingHint, rhs._renderingHint)) return c;

    auto li = _uniformList.begin();
    auto ri = rhs._uniformList.begin();
    for (; li != _uniformList.end() && ri != rhs._uniformList.end(); ++li, ++ri)
    {
        if (int c = compareValue(li->first, ri->first)) return c;
        const Uniform* lu = li->second.first.get();
        const Uniform* ru = ri->second.first.get();
        if (compareAttributeContents)
        {
            if (int c = lu->compare(*ru)) return c;
        }
        else if (int c = compareValue(lu, ru))
            return c;
        if (int c = compareValue(li->second.second, ri->second.second)) return c;
    }
    if (li != _uniformList.end()) return 1;
    if (ri != rhs._uniformList.end()) return -1;
    return 0;
}

void StateSet::clear()
{
    _modeList.clear();
    _attributeList.clear();
    _textureModeList.clear();
    _textureAttributeList.clear();
    _uniformList.clear();
    _renderingHint = DEFAULT_BIN;
    _binMode = INHERIT_RENDERBIN_DETAILS;
    _binNum = 0;
    _binName.clear();
}

bool StateSet::empty() const
{
    if (!_modeList.empty() || !_attributeList.empty() || !_uniformList.empty()) return false;
    // The vector may hold units whose lists are empty: setting and then removing a mode on unit 2
    // of a new set leaves three empty lists. Its size therefore proves nothing, and the units are
    // looked at one by one.
    for (const ModeList& ml : _textureModeList)
        if (!ml.empty()) return false;
    for (const AttributeList& al : _textureAttributeList)
        if (!al.empty()) return false;
    // The bin number and name are left out, as they count only when _binMode is not
    // INHERIT_RENDERBIN_DETAILS.
    return _renderingHint == DEFAULT_BIN && _binMode == INHERIT_RENDERBIN_DETAILS;
}

// Lays rhs over this set. Entries clash when they share a mode, a type and member, or a uniform
// name, within the same unit for texture state. Units this set has beyond those of rhs stay
// untouched.
void StateSet::merge(const StateSet& rhs)
{
    if (this == &rhs) return;

    mergeModes(_modeList, rhs._modeList);
    mergeAttributes(_attributeList, rhs._attributeList);

    if (_textureModeList.size() < rhs._textureModeList.size())
        _textureModeList.resize(rhs._textureModeList.size());
    for (size_t unit = 0; unit < rhs._textureModeList.size(); ++unit)
        mergeModes(_textureModeList[unit], rhs._textureModeList[unit]);

    if (_textureAttributeList.size() < rhs._textureAttributeList.size())
        _textureAttributeList.resize(rhs._textureAttributeList.size());
    for (size_t unit = 0; unit < rhs._textureAttributeList.size(); ++unit)
        mergeAttributes(_textureAttributeList[unit], rhs._textureAttributeList[unit]);

    for (const auto& entry : rhs._uniformList)
    {
        auto found = _uniformList.find(entry.first);
        if (found == _uniformList.end())
            _uniformList.insert(entry);
        else if (rhsWins(found->second.second, entry.second.second))
            found->second = entry.second;
    }

    // The three bin fields are taken together, since a number from one set with a name from the
    // other would describe a bin neither asked for. No override flags apply here: details in rhs
    // replace those present.
    if (rhs._binMode != INHERIT_RENDERBIN_DETAILS)
    {
        _binMode = rhs._binMode;
        _binNum = rhs._binNum;
        _binName = rhs._binName;
    }
    if (rhs._renderingHint != DEFAULT_BIN) _renderingHint = rhs._renderingHint;
}

// Decides which modes are stored per texture unit. setMode(), getMode(), removeMode() and their
// texture counterparts all ask it, so a mode set through one family is found through the other, on
// unit 0.
bool StateSet::isTextureMode(GLMode mode)
{
    switch (mode)
    {
    case GL_TEXTURE_1D:
    case GL_TEXTURE_2D:
    case GL_TEXTURE_3D:
    case GL_TEXTURE_CUBE_MAP:
    case GL_TEXTURE_RECTANGLE:
    case GL_TEXTURE_GEN_S:
    case GL_TEXTURE_GEN_T:
    case GL_TEXTURE_GEN_R:
    case GL_TEXTURE_GEN_Q:
        return true;
    default:
        return false;
    }
}

// INHERIT is expressed by absence, so no entry is stored for it. The test is on the bit, so a
// value that combines INHERIT with other flags erases as well.
void StateSet::setModeValue(ModeList& modes, GLMode mode, GLModeValue value)
{
    if (value & StateAttribute::INHERIT)
        modes.erase(mode);
    else
        modes[mode] = value;
}

// Mirror of setModeValue(): a missing mode reads back as INHERIT, so a caller cannot tell a mode
// that was erased from one that was never set.
StateSet::GLModeValue StateSet::getModeValue(const ModeList& modes, GLMode mode)
{
    auto found = modes.find(mode);
    return found != modes.end() ? found->second : GLModeValue(StateAttribute::INHERIT);
}

void StateSet::setMode(GLMode mode, GLModeValue value)
{
    // setTextureMode() makes the opposite check and writes straight to _modeList, so the two
    // redirects cannot call each other endlessly.
    if (isTextureMode(mode))
    {
        if (isNotifyEnabled(NOTICE))
            notify(NOTICE) << "Notice: vrn::StateSet::setMode(0x" << std::hex << mode << std::dec
                           << ") is a texture mode; it is set on texture unit 0." << std::endl;
        setTextureMode(0, mode, value);
        return;
    }
    setModeValue(_modeList, mode, value);
}

void StateSet::removeMode(GLMode mode)
{
    if (isTextureMode(mode))
    {
        removeTextureMode(0, mode);
        return;
    }
    _modeList.erase(mode);
}

StateSet::GLModeValue StateSet::getMode(GLMode mode) const
{
    if (isTextureMode(mode)) return getTextureMode(0, mode);
    return getModeValue(_modeList, mode);
}

// Stores one attribute per type and member pair, so a second one with the same pair replaces the
// first. The attribute must not be null, and the caller keeps it alive, since erasing an entry may
// drop the last reference.
void StateSet::setAttributeInList(AttributeList& list, StateAttribute* attribute, OverrideValue value)
{
    if (value & StateAttribute::INHERIT)
    {
        // Erases by key, not by identity: whatever attribute of that type and member is present
        // goes, even if it is not the one passed.
        list.erase(attribute->getTypeMemberPair());
        return;
    }
    // Only the flags mean anything for an attribute; its on/off lives in its modes.
    RefAttributePair& entry = list[attribute->getTypeMemberPair()];
    if (entry.first != attribute) entry.first = attribute;
    entry.second = value & (StateAttribute::OVERRIDE | StateAttribute::PROTECTED);
}

// Lets the attribute report its modes into a collector, then writes value to them. INHERIT erases
// them, which is how removeAttribute() undoes this. The lists keep no record of who set a mode, so
// one set through setMode() is overwritten or erased too.
void StateSet::setAssociatedModes(const StateAttribute* attribute, GLModeValue value)
{
    ModeCollector collector;
    if (!attribute->getModeUsage(collector)) return;
    for (GLMode mode : collector.modes)
        setModeValue(_modeList, mode, value);
    for (GLMode mode : collector.textureModes)
        setModeValue(getOrCreateTextureModeList(0), mode, value);
}

void StateSet::setAssociatedTextureModes(unsigned int unit, const StateAttribute* attribute,
                                         GLModeValue value)
{
    ModeCollector collector;
    if (!attribute->getModeUsage(collector)) return;
    // Only the texture modes depend on the unit; plain modes go to the one list shared by all
    // units.
    for (GLMode mode : collector.modes)
        setModeValue(_modeList, mode, value);
    for (GLMode mode : collector.textureModes)
        setModeValue(getOrCreateTextureModeList(unit), mode, value);
}

void StateSet::setAttribute(StateAttribute* attribute, OverrideValue value)
{
    if (!attribute) return;
    // A fresh attribute set to INHERIT is released, not leaked.
    ref_ptr<StateAttribute> hold(attribute);
    if (attribute->isTextureAttribute())
    {
        if (isNotifyEnabled(NOTICE))
            notify(NOTICE) << "Notice: vrn::StateSet::setAttribute(" << attribute->className()
                           << ") is a texture attribute; it is set on texture unit 0." << std::endl;
        setTextureAttribute(0, attribute, value);
        return;
    }
    setAttributeInList(_attributeList, attribute, value);
}

// The value is used twice: the attribute keeps just its flags, while the modes take it whole. OFF
// | OVERRIDE leaves the attribute in place with OVERRIDE and stores OFF | OVERRIDE for its modes.
void StateSet::setAttributeAndModes(StateAttribute* attribute, GLModeValue value)
{
    if (!attribute) return;
    if (attribute->isTextureAttribute())
    {
        setTextureAttributeAndModes(0, attribute, value);
        return;
    }
    // Keep the attribute alive while its own entry may be the last reference being replaced.
    ref_ptr<StateAttribute> hold(attribute);
    setAttributeInList(_attributeList, attribute, value);
    setAssociatedModes(attribute, value);
}

void StateSet::removeAttribute(StateAttribute::Type type, unsigned int member)
{
    auto found = _attributeList.find(StateAttribute::TypeMemberPair(type, member));
    if (found == _attributeList.end()) return;
    // Taken before the erase, since the list may hold the last reference and the attribute is
    // still needed to name its modes.
    ref_ptr<StateAttribute> attr = found->second.first;
    _attributeList.erase(found);
    // Its modes go with it: they were set for it and would be left switched on with no attribute.
    if (attr.valid()) setAssociatedModes(attr.get(), StateAttribute::INHERIT);
}

void StateSet::removeAttribute(StateAttribute* attribute)
{
    if (!attribute) return;
    if (attribute->isTextureAttribute())
    {
        removeTextureAttribute(0, attribute);
        return;
    }
    auto found = _attributeList.find(attribute->getTypeMemberPair());
    // Acts only when this very object is stored; another attribute under the same type and member
    // is left in place with its modes.
    if (found == _attributeList.end() || found->second.first != attribute) return;
    removeAttribute(attribute->getType(), attribute->getMember());
}

// Returns a borrowed pointer, null when nothing is set. A caller that needs the attribute beyond
// the life of its entry must hold its own ref_ptr.
StateAttribute* StateSet::getAttribute(StateAttribute::Type type, unsigned int member)
{
    auto found = _attributeList.find(StateAttribute::TypeMemberPair(type, member));
    return found != _attributeList.end() ? found->second.first.get() : nullptr;
}

const StateAttribute* StateSet::getAttribute(StateAttribute::Type type, unsigned int member) const
{
    auto found = _attributeList.find(StateAttribute::TypeMemberPair(type, member));
    return found != _attributeList.end() ? found->second.first.get() : nullptr;
}

// Gives attribute and flags together. The pointer leads into the list itself, so it must not be
// used after the entry is erased.
const StateSet::RefAttributePair* StateSet::getAttributePair(StateAttribute::Type type,
                                                             unsigned int member) const
{
    auto found = _attributeList.find(StateAttribute::TypeMemberPair(type, member));
    return found != _attributeList.end() ? &found->second : nullptr;
}

// Units index the vector directly, so asking for unit 3 with one list present grows it to four and
// leaves 1 and 2 empty. Growing can move the lists, so do not keep a returned reference across
// another call.
StateSet::ModeList& StateSet::getOrCreateTextureModeList(unsigned int unit)
{
    if (unit >= _textureModeList.size()) _textureModeList.resize(unit + 1);
    return _textureModeList[unit];
}

StateSet::AttributeList& StateSet::getOrCreateTextureAttributeList(unsigned int unit)
{
    if (unit >= _textureAttributeList.size()) _textureAttributeList.resize(unit + 1);
    return _textureAttributeList[unit];
}

void StateSet::setTextureMode(unsigned int unit, GLMode mode, GLModeValue value)
{
    if (!isTextureMode(mode))
    {
        if (isNotifyEnabled(NOTICE))
            notify(NOTICE) << "Notice: vrn::StateSet::setTextureMode(" << unit << ", 0x" << std::hex << mode
                           << std::dec << ") is not a texture mode; it is set as a mode." << std::endl;
        setModeValue(_modeList, mode, value);
        return;
    }
    // Erasing on a unit that has no list changes nothing, so return before the vector would be
    // grown just to erase from it.
    if ((value & StateAttribute::INHERIT) && unit >= _textureModeList.size()) return;
    setModeValue(getOrCreateTextureModeList(unit), mode, value);
}

void StateSet::removeTextureMode(unsigned int unit, GLMode mode)
{
    if (!isTextureMode(mode))
    {
        _modeList.erase(mode);
        return;
    }
    if (unit < _textureModeList.size()) _textureModeList[unit].erase(mode);
}

StateSet::GLModeValue StateSet::getTextureMode(unsigned int unit, GLMode mode) const
{
    if (!isTextureMode(mode)) return getModeValue(_modeList, mode);
    // A unit past the end reads as INHERIT, just as an unset mode does, and reading never adds a
    // list.
    if (unit >= _textureModeList.size()) return StateAttribute::INHERIT;
    return getModeValue(_textureModeList[unit], mode);
}

void StateSet::setTextureAttribute(unsigned int unit, StateAttribute* attribute, OverrideValue value)
{
    if (!attribute) return;
    ref_ptr<StateAttribute> hold(attribute);
    if (!attribute->isTextureAttribute())
    {
        if (isNotifyEnabled(NOTICE))
            notify(NOTICE) << "Notice: vrn::StateSet::setTextureAttribute(" << unit << ", "
                           << attribute->className()
                           << ") is not a texture attribute; it is set as an attribute." << std::endl;
        setAttributeInList(_attributeList, attribute, value);
        return;
    }
    // As in setTextureMode(), an INHERIT for a unit without a list must not create that list.
    if ((value & StateAttribute::INHERIT) && unit >= _textureAttributeList.size()) return;
    setAttributeInList(getOrCreateTextureAttributeList(unit), attribute, value);
}

void StateSet::setTextureAttributeAndModes(unsigned int unit, StateAttribute* attribute, GLModeValue value)
{
    if (!attribute) return;
    if (!attribute->isTextureAttribute())
    {
        setTextureAttribute(unit, attribute, value);
        setAssociatedModes(attribute, value);
        return;
    }
    // With INHERIT the list lets go of its reference, yet the attribute is still asked for its
    // modes afterwards, so it has to survive both steps.
    ref_ptr<StateAttribute> hold(attribute);
    setAttributeInList(getOrCreateTextureAttributeList(unit), attribute, value);
    setAssociatedTextureModes(unit, attribute, value);
}

void StateSet::removeTextureAttribute(unsigned int unit, StateAttribute::Type type)
{
    if (unit >= _textureAttributeList.size()) return;
    AttributeList& list = _textureAttributeList[unit];
    // Texture attributes are looked up under member 0, so the type alone identifies one within a
    // unit.
    auto found = list.find(StateAttribute::TypeMemberPair(type, 0));
    if (found == list.end()) return;
    ref_ptr<StateAttribute> attr = found->second.first;
    list.erase(found);
    if (attr.valid()) setAssociatedTextureModes(unit, attr.get(), StateAttribute::INHERIT);
}

void StateSet::removeTextureAttribute(unsigned int unit, StateAttribute* attribute)
{
    if (!attribute || unit >= _textureAttributeList.size()) return;
    AttributeList& list = _textureAttributeList[unit];
    auto found = list.find(attribute->getTypeMemberPair());
    // Requires the identical object, as removeAttribute() does; a different attribute of that type
    // on the unit stays, along with its modes.
    if (found == list.end() || found->second.first != attribute) return;
    list.erase(found);
    setAssociatedTextureModes(unit, attribute, StateAttribute::INHERIT);
}

StateAttribute* StateSet::getTextureAttribute(unsigned int unit, StateAttribute::Type type)
{
    // Checked first because indexing past the end of the vector is undefined, and a lookup should
    // not grow it.
    if (unit >= _textureAttributeList.size()) return nullptr;
    auto found = _textureAttributeList[unit].find(StateAttribute::TypeMemberPair(type, 0));
    return found != _textureAttributeList[unit].end() ? found->second.first.get() : nullptr;
}

const StateAttribute* StateSet::getTextureAttribute(unsigned int unit, StateAttribute::Type type) const
{
    const RefAttributePair* pair = getTextureAttributePair(unit, type);
    return pair ? pair->first.get() : nullptr;
}

const StateSet::RefAttributePair* StateSet::getTextureAttributePair(unsigned int unit,
                                                                    StateAttribute::Type type) const
{
    if (unit >= _textureAttributeList.size()) return nullptr;
    auto found = _textureAttributeList[unit].find(StateAttribute::TypeMemberPair(type, 0));
    return found != _textureAttributeList[unit].end() ? &found->second : nullptr;
}

// Uniforms are keyed by name, so adding a second one of the same name replaces the first. INHERIT
// removes whatever uniform holds that name, even if it is another object.
void StateSet::addUniform(Uniform* uniform, OverrideValue value)
{
    if (!uniform) return;
    // A uniform handed over fresh and then refused is released, not leaked.
    ref_ptr<Uniform> hold(uniform);
    if (uniform->getName().empty())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN)
                << "Warning: vrn::StateSet::addUniform(): a uniform without a name cannot be found by "
                   "a program; ignored."
                << std::endl;
        return;
    }
    if (value & StateAttribute::INHERIT)
    {
        removeUniform(uniform->getName());
        return;
    }
    // The key is the name at this moment; if the uniform were renamed later, its entry would stay
    // under the old name.
    RefUniformPair& entry = _uniformList[uniform->getName()];
    if (entry.first != uniform) entry.first = uniform;
    entry.second = value;
}

void StateSet::removeUniform(const std::string& name)
{
    _uniformList.erase(name);
}

void StateSet::removeUniform(Uniform* uniform)
{
    if (!uniform) return;
    auto found = _uniformList.find(uniform->getName());
    if (found != _uniformList.end() && found->second.first == uniform) _uniformList.erase(found);
}

Uniform* StateSet::getUniform(const std::string& name)
{
    auto found = _uniformList.find(name);
    return found != _uniformList.end() ? found->second.first.get() : nullptr;
}

const Uniform* StateSet::getUniform(const std::string& name) const
{
    auto found = _uniformList.find(name);
    return found != _uniformList.end() ? found->second.first.get() : nullptr;
}

const StateSet::RefUniformPair* StateSet::getUniformPair(const std::string& name) const
{
    auto found = _uniformList.find(name);
    return found != _uniformList.end() ? &found->second : nullptr;
}

// Returns an existing uniform only if both type and element count match. On a mismatch it warns
// and returns null, leaving the stored one in place, so callers must check the result: asking for
// 4 elements where 1 is stored gives null.
Uniform* StateSet::getOrCreateUniform(const std::string& name, Uniform::Type type, unsigned int numElements)
{
    auto found = _uniformList.find(name);
    if (found != _uniformList.end() && found->second.first.valid())
    {
        Uniform* existing = found->second.first.get();
        if (existing->getType() == type && existing->getNumElements() == numElements) return existing;
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::StateSet::getOrCreateUniform(\"" << name
                         << "\"): a uniform of that name exists with type "
                         << Uniform::getTypename(existing->getType()) << "[" << existing->getNumElements()
                         << "], not " << Uniform::getTypename(type) << "[" << numElements << "]."
                         << std::endl;
        return nullptr;
    }
    ref_ptr<Uniform> uniform = new Uniform(type, name, numElements);
    addUniform(uniform.get());
    return uniform.get();
}

// Sets the hint and also the bin that goes with it. Bin details set earlier are overwritten, so a
// caller who wants its own bin must call setRenderBinDetails() after this.
void StateSet::setRenderingHint(int hint)
{
    _renderingHint = hint;
    switch (hint)
    {
    case TRANSPARENT_BIN:
        setRenderBinDetails(10, "DepthSortedBin");
        break;
    case OPAQUE_BIN:
        setRenderBinDetails(0, "RenderBin");
        break;
    // Any other value is kept as the hint but brings no bin of its own, so details left by an
    // earlier transparent or opaque hint are cleared.
    default:
        _binMode = INHERIT_RENDERBIN_DETAILS;
        _binNum = 0;
        _binName.clear();
        break;
    }
}

void StateSet::setRenderBinDetails(int binNum, const std::string& binName, RenderBinMode mode)
{
    _binMode = mode;
    _binNum = binNum;
    _binName = binName;
}

void StateSet::setRenderBinToInherit()
{
    _renderingHint = DEFAULT_BIN;
    _binMode = INHERIT_RENDERBIN_DETAILS;
    _binNum = 0;
    _binName.clear();
}

// Uniforms are not visited here, nor in the resize and release methods: only attributes are asked
// to handle GL objects.
void StateSet::compileGLObjects(State& state) const
{
    for (const auto& entry : _attributeList)
        if (entry.second.first.valid()) entry.second.first->compileGLObjects(state);
    for (const AttributeList& list : _textureAttributeList)
        for (const auto& entry : list)
            if (entry.second.first.valid()) entry.second.first->compileGLObjects(state);
}

void StateSet::resizeGLObjectBuffers(unsigned int maxSize)
{
    for (auto& entry : _attributeList)
        if (entry.second.first.valid()) entry.second.first->resizeGLObjectBuffers(maxSize);
    for (AttributeList& list : _textureAttributeList)
        for (auto& entry : list)
            if (entry.second.first.valid()) entry.second.first->resizeGLObjectBuffers(maxSize);
}

// The state pointer is handed on as received, null included, so its meaning is up to the
// attributes.
void StateSet::releaseGLObjects(State* state) const
{
    for (const auto& entry : _attributeList)
        if (entry.second.first.valid()) entry.second.first->releaseGLObjects(state);
    for (const AttributeList& list : _textureAttributeList)
        for (const auto& entry : list)
            if (entry.second.first.valid()) entry.second.first->releaseGLObjects(state);
}

// Covers uniforms too, as they are reference counted like attributes. It reaches what the set
// holds now; an attribute added later is not switched by this call.
void StateSet::setThreadSafeRefUnref(bool threadSafe)
{
    Object::setThreadSafeRefUnref(threadSafe);
    for (auto& entry : _attributeList)
        if (entry.second.first.valid()) entry.second.first->setThreadSafeRefUnref(threadSafe);
    for (AttributeList& list : _textureAttributeList)
        for (auto& entry : list)
            if (entry.second.first.valid()) entry.second.first->setThreadSafeRefUnref(threadSafe);
    for (auto& entry : _uniformList)
        if (entry.second.first.valid()) entry.second.first->setThreadSafeRefUnref(threadSafe);
}

} // namespace vrn
