#include <vrn/DisplaySettings.h>
#include <vrn/FrameStamp.h>
#include <vrn/Notify.h>
#include <vrn/RefMatrix.h>
#include <vrn/State.h>

namespace vrn
{

namespace StateUtils
{

/// The value a pushed entry takes: the parent's when the parent overrides and the child does not
/// protect itself, else the child's own.
template <class Vec, class Value> void pushValue(Vec& stack, const Value& value, unsigned int flags)
{
    if (!stack.empty() && (stack.back().second & StateAttribute::OVERRIDE) &&
        !(flags & StateAttribute::PROTECTED))
        stack.push_back(stack.back());
    else
        stack.push_back(value);
}

StateAttribute* makeDefault(const StateAttribute* attribute)
{
    Object* obj = attribute->cloneType();
    StateAttribute* sa = dynamic_cast<StateAttribute*>(obj);
    if (!sa && obj)
    {
        obj->ref();
        obj->unref();
    }
    return sa;
}

/// Which arrays glInterleavedArrays switches on for a format: texture coordinates, colour, normal.
/// The vertex array is always on. False for a format GL does not define here.
bool interleavedArrays(GLenum format, bool& tex, bool& color, bool& normal)
{
    tex = color = normal = false;
    switch (format)
    {
    case GL_V2F:
    case GL_V3F:
        return true;
    case GL_C4UB_V2F:
    case GL_C4UB_V3F:
    case GL_C3F_V3F:
        color = true;
        return true;
    case GL_N3F_V3F:
        normal = true;
        return true;
    case GL_C4F_N3F_V3F:
        color = normal = true;
        return true;
    case GL_T2F_V3F:
    case GL_T4F_V4F:
        tex = true;
        return true;
    case GL_T2F_C4UB_V3F:
    case GL_T2F_C3F_V3F:
        tex = color = true;
        return true;
    case GL_T2F_N3F_V3F:
        tex = normal = true;
        return true;
    case GL_T2F_C4F_N3F_V3F:
    case GL_T4F_C4F_N3F_V4F:
        tex = color = normal = true;
        return true;
    default:
        return false;
    }
}

} // namespace StateUtils

using namespace StateUtils;

State::State() : _glBeginEndAdapter(this)
{
    _identity = new RefMatrix;
    _projection = _identity;
    _modelView = _identity;
    _initialViewMatrix = _identity;
    _initialInverseViewMatrix = new RefMatrix;
}

State::~State() = default;

// ---------------------------------------------------------------------------------------------
// The state set stack.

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
            ms.valueVec.push_back(value);
        }
        else if (!ms.valueVec.empty() && (ms.valueVec.back() & StateAttribute::OVERRIDE) &&
                 !(value & StateAttribute::PROTECTED))
            ms.valueVec.push_back(ms.valueVec.back());
        else
            ms.valueVec.push_back(value);
        ms.changed = true;
    }
}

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
        if (!attr) continue;
        AttributeStack& as = attributeMap[entry.first];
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
    const StateSet* dstate = _stateSetStack.back();
    if (dstate)
    {
        popModeList(_modeMap, dstate->getModeList());
        popAttributeList(_attributeMap, dstate->getAttributeList());

        const StateSet::TextureModeList& tml = dstate->getTextureModeList();
        for (unsigned int unit = 0; unit < tml.size() && unit < _textureModeMapList.size(); ++unit)
            popModeList(_textureModeMapList[unit], tml[unit]);

        const StateSet::TextureAttributeList& tal = dstate->getTextureAttributeList();
        for (unsigned int unit = 0; unit < tal.size() && unit < _textureAttributeMapList.size(); ++unit)
            popAttributeList(_textureAttributeMapList[unit], tal[unit]);

        popUniformList(dstate->getUniformList());
    }
    _stateSetStack.pop_back();
}

void State::popAllStateSets()
{
    while (!_stateSetStack.empty())
        popStateSet();
}

void State::popStateSetStackToSize(unsigned int size)
{
    while (_stateSetStack.size() > size)
        popStateSet();
}

// ---------------------------------------------------------------------------------------------
// Applying.

bool State::applyModeValue(GLMode mode, bool enabled, ModeStack& ms)
{
    if (!ms.valid) return false;
    if (ms.lastAppliedKnown && ms.lastAppliedValue == enabled) return false;
    if (enabled)
        gl().Enable(mode);
    else
        gl().Disable(mode);
    ms.lastAppliedKnown = true;
    ms.lastAppliedValue = enabled;
    return true;
}

bool State::applyAttributeValue(const StateAttribute* attribute, AttributeStack& as, State& state)
{
    if (as.lastAppliedKnown && as.lastAppliedAttribute == attribute) return false;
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
        as.changed = false;
        const StateAttribute* target =
            as.attributeVec.empty() ? as.globalDefaultAttribute.get() : as.attributeVec.back().first;
        if (target) applied |= applyAttributeValue(target, as, *this);
    }
    return applied;
}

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

    applyUniforms();
}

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
    if (!ms.valid || (ms.lastAppliedKnown && ms.lastAppliedValue == enabled)) return false;
    setActiveTextureUnit(unit);
    return applyModeValue(mode, enabled, ms);
}

bool State::applyAttribute(const StateAttribute* attribute)
{
    if (!attribute) return false;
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
    if (as.lastAppliedKnown && as.lastAppliedAttribute == attribute) return false;
    setActiveTextureUnit(unit);
    return applyAttributeValue(attribute, as, *this);
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping.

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
    for (auto& entry : _uniformMap)
        entry.second.uniformVec.clear();
}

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
        entry.second.lastAppliedUniform = nullptr;
        entry.second.lastAppliedProgram = nullptr;
    }
}

void State::setGlobalDefaultModeValue(GLMode mode, bool enabled)
{
    ModeStack& ms = _modeMap[mode];
    ms.globalDefaultValue = enabled;
    ms.changed = true;
}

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
    if (unit >= _textureAttributeMapList.size()) return nullptr;
    const AttributeMap& map = _textureAttributeMapList[unit];
    auto found = map.find(StateAttribute::TypeMemberPair(type, member));
    return found != map.end() ? found->second.globalDefaultAttribute.get() : nullptr;
}

void State::haveAppliedMode(GLMode mode, GLModeValue value)
{
    ModeStack& ms = _modeMap[mode];
    ms.lastAppliedKnown = true;
    ms.lastAppliedValue = (value & StateAttribute::ON) != 0;
    ms.changed = true;
}

void State::haveAppliedMode(GLMode mode)
{
    ModeStack& ms = _modeMap[mode];
    ms.lastAppliedKnown = false;
    ms.changed = true;
}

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

void State::haveAppliedAttribute(const StateAttribute* attribute)
{
    if (!attribute) return;
    if (attribute->isTextureAttribute())
    {
        haveAppliedTextureAttribute(0, attribute);
        return;
    }
    AttributeStack& as = _attributeMap[attribute->getTypeMemberPair()];
    if (!as.globalDefaultAttribute) as.globalDefaultAttribute = makeDefault(attribute);
    as.lastAppliedAttribute = attribute;
    as.lastAppliedKnown = true;
    as.changed = true;
}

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
    auto found = _textureAttributeMapList[unit].find(StateAttribute::TypeMemberPair(type, member));
    if (found == _textureAttributeMapList[unit].end() || !found->second.lastAppliedKnown) return nullptr;
    return found->second.lastAppliedAttribute.get();
}

void State::setModeValidity(GLMode mode, bool valid)
{
    _modeMap[mode].valid = valid;
}

bool State::getModeValidity(GLMode mode) const
{
    auto found = _modeMap.find(mode);
    return found == _modeMap.end() || found->second.valid;
}

State::ModeMap& State::getOrCreateTextureModeMap(unsigned int unit)
{
    if (unit >= _textureModeMapList.size()) _textureModeMapList.resize(unit + 1);
    return _textureModeMapList[unit];
}

State::AttributeMap& State::getOrCreateTextureAttributeMap(unsigned int unit)
{
    if (unit >= _textureAttributeMapList.size()) _textureAttributeMapList.resize(unit + 1);
    return _textureAttributeMapList[unit];
}

// ---------------------------------------------------------------------------------------------
// Vertex arrays and texture units.

void State::setClientArray(GLenum array, ArrayState& as, bool enable)
{
    int wanted = enable ? 1 : 0;
    if (as.enabled == wanted) return;
    if (enable)
        gl().EnableClientState(array);
    else
        gl().DisableClientState(array);
    as.enabled = wanted;
}

bool State::pointerIsCurrent(const ArrayState& as, GLint size, GLenum type, GLsizei stride,
                             const GLvoid* pointer) const
{
    return as.pointerKnown && as.buffer == _arrayBuffer && as.pointer == pointer && as.size == size &&
           as.type == type && as.stride == stride;
}

void State::recordPointer(ArrayState& as, GLint size, GLenum type, GLsizei stride,
                          const GLvoid* pointer) const
{
    as.pointerKnown = true;
    as.buffer = _arrayBuffer;
    as.pointer = pointer;
    as.size = size;
    as.type = type;
    as.stride = stride;
}

void State::bindVertexBufferObject(GLuint buffer)
{
    if (_arrayBuffer == buffer) return;
    gl().BindBuffer(GL_ARRAY_BUFFER, buffer);
    _arrayBuffer = buffer;
}

State::ArrayState& State::getTexCoordArrayState(unsigned int unit)
{
    if (unit >= _texCoordArrayList.size()) _texCoordArrayList.resize(unit + 1);
    return _texCoordArrayList[unit];
}

void State::setInterleavedArrays(GLenum format, GLsizei stride, const GLvoid* pointer)
{
    // GL takes texture coordinates of the format on the client-active unit.
    setClientActiveTextureUnit(0);
    gl().InterleavedArrays(format, stride, pointer);

    bool tex = false, color = false, normal = false;
    ArrayState& texCoord0 = getTexCoordArrayState(0);
    if (interleavedArrays(format, tex, color, normal))
    {
        _vertexArray.enabled = 1;
        _colorArray.enabled = color ? 1 : 0;
        _normalArray.enabled = normal ? 1 : 0;
        texCoord0.enabled = tex ? 1 : 0;
    }
    else
    {
        _vertexArray.enabled = _colorArray.enabled = _normalArray.enabled = texCoord0.enabled = -1;
    }
    // The pointers now point into the interleaved block.
    _vertexArray.pointerKnown = _colorArray.pointerKnown = _normalArray.pointerKnown = false;
    texCoord0.pointerKnown = false;
}

void State::setVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer)
{
    setClientArray(GL_VERTEX_ARRAY, _vertexArray, true);
    if (pointerIsCurrent(_vertexArray, size, type, stride, pointer)) return;
    gl().VertexPointer(size, type, stride, pointer);
    recordPointer(_vertexArray, size, type, stride, pointer);
}

void State::disableVertexPointer()
{
    setClientArray(GL_VERTEX_ARRAY, _vertexArray, false);
}

void State::setNormalPointer(GLenum type, GLsizei stride, const GLvoid* pointer)
{
    setClientArray(GL_NORMAL_ARRAY, _normalArray, true);
    if (pointerIsCurrent(_normalArray, 3, type, stride, pointer)) return;
    gl().NormalPointer(type, stride, pointer);
    recordPointer(_normalArray, 3, type, stride, pointer);
}

void State::disableNormalPointer()
{
    setClientArray(GL_NORMAL_ARRAY, _normalArray, false);
}

void State::setColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer)
{
    setClientArray(GL_COLOR_ARRAY, _colorArray, true);
    if (pointerIsCurrent(_colorArray, size, type, stride, pointer)) return;
    gl().ColorPointer(size, type, stride, pointer);
    recordPointer(_colorArray, size, type, stride, pointer);
}

void State::disableColorPointer()
{
    setClientArray(GL_COLOR_ARRAY, _colorArray, false);
}

void State::setTexCoordPointer(unsigned int unit, GLint size, GLenum type, GLsizei stride,
                               const GLvoid* pointer)
{
    ArrayState& as = getTexCoordArrayState(unit);
    bool enable = as.enabled != 1;
    bool point = !pointerIsCurrent(as, size, type, stride, pointer);
    if (!enable && !point) return;
    setClientActiveTextureUnit(unit);
    setClientArray(GL_TEXTURE_COORD_ARRAY, as, true);
    if (point)
    {
        gl().TexCoordPointer(size, type, stride, pointer);
        recordPointer(as, size, type, stride, pointer);
    }
}

void State::disableTexCoordPointer(unsigned int unit)
{
    ArrayState& as = getTexCoordArrayState(unit);
    if (as.enabled == 0) return;
    setClientActiveTextureUnit(unit);
    setClientArray(GL_TEXTURE_COORD_ARRAY, as, false);
}

void State::disableTexCoordPointersAboveAndIncluding(unsigned int unit)
{
    for (unsigned int u = unit; u < _texCoordArrayList.size(); ++u)
        disableTexCoordPointer(u);
}

void State::disableAllVertexArrays()
{
    disableVertexPointer();
    disableNormalPointer();
    disableColorPointer();
    disableTexCoordPointersAboveAndIncluding(0);
}

void State::dirtyAllVertexArrays()
{
    auto dirty = [](ArrayState& as)
    {
        as.enabled = -1;
        as.pointerKnown = false;
    };
    dirty(_vertexArray);
    dirty(_normalArray);
    dirty(_colorArray);
    // Unit 0 is always looked after, since interleaved arrays and other code use it unannounced.
    getTexCoordArrayState(0);
    for (ArrayState& as : _texCoordArrayList)
        dirty(as);
}

bool State::setActiveTextureUnit(unsigned int unit)
{
    if (unit == _activeTextureUnit) return false;
    gl().ActiveTexture(GL_TEXTURE0 + unit);
    _activeTextureUnit = unit;
    return true;
}

bool State::setClientActiveTextureUnit(unsigned int unit)
{
    if (unit == _clientActiveTextureUnit) return false;
    gl().ClientActiveTexture(GL_TEXTURE0 + unit);
    _clientActiveTextureUnit = unit;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Matrices and the rest.

void State::applyProjectionMatrix(const RefMatrix* matrix)
{
    const RefMatrix* target = matrix ? matrix : _identity.get();
    if (target == _projection.get()) return;
    _projection = target;
    gl().MatrixMode(GL_PROJECTION);
    gl().LoadMatrixd(target->ptr());
    gl().MatrixMode(GL_MODELVIEW);
}

const Matrixd& State::getProjectionMatrix() const
{
    return *_projection;
}

void State::applyModelViewMatrix(const RefMatrix* matrix)
{
    const RefMatrix* target = matrix ? matrix : _identity.get();
    if (target == _modelView.get()) return;
    _modelView = target;
    gl().MatrixMode(GL_MODELVIEW);
    gl().LoadMatrixd(target->ptr());
}

const Matrixd& State::getModelViewMatrix() const
{
    return *_modelView;
}

void State::setInitialViewMatrix(const RefMatrix* matrix)
{
    _initialViewMatrix = matrix ? matrix : _identity.get();
    _initialInverseViewMatrix = new RefMatrix(Matrixd::inverse(*_initialViewMatrix));
}

const Matrixd& State::getInitialViewMatrix() const
{
    return *_initialViewMatrix;
}

const Matrixd& State::getInitialInverseViewMatrix() const
{
    return *_initialInverseViewMatrix;
}

void State::setFrameStamp(FrameStamp* frameStamp)
{
    _frameStamp = frameStamp;
}

void State::setDisplaySettings(DisplaySettings* displaySettings)
{
    _displaySettings = displaySettings;
}

} // namespace vrn
