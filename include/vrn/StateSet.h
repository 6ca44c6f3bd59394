#pragma once

#include <vrn/Export.h>
#include <vrn/StateAttribute.h>
#include <vrn/Uniform.h>

#include <map>
#include <string>
#include <vector>

namespace vrn
{

/// The GL state a node or drawable asks for: glEnable switches (modes), attributes, per-unit texture
/// modes and attributes, uniforms, and where in the render order it is drawn (bin details, hint).
///
/// Each entry carries StateAttribute::Values flags: a mode is ON or OFF, and mode or attribute may add
/// OVERRIDE (wins over what children set) and PROTECTED (stands against a parent's OVERRIDE). What a
/// StateSet does not name is inherited from above; setting a value to INHERIT removes the entry, and
/// getMode() of an absent mode answers INHERIT. State merges the sets of a path at draw time.
///
/// Texture modes (GL_TEXTURE_2D, GL_TEXTURE_GEN_S, ...) and texture attributes given to the non-texture
/// setters are moved to unit 0, with a notice, since that is what GL would have done with them.
class VRN_EXPORT StateSet : public Object
{
public:
    typedef StateAttribute::GLMode GLMode;
    typedef StateAttribute::GLModeValue GLModeValue;
    typedef StateAttribute::OverrideValue OverrideValue;

    typedef std::map<GLMode, GLModeValue> ModeList;
    typedef std::pair<ref_ptr<StateAttribute>, OverrideValue> RefAttributePair;
    typedef std::map<StateAttribute::TypeMemberPair, RefAttributePair> AttributeList;
    typedef std::vector<ModeList> TextureModeList;
    typedef std::vector<AttributeList> TextureAttributeList;
    typedef std::pair<ref_ptr<Uniform>, OverrideValue> RefUniformPair;
    typedef std::map<std::string, RefUniformPair> UniformList;

    /// A hint that picks the usual bin: OPAQUE_BIN draws in bin 0 "RenderBin", TRANSPARENT_BIN in bin 10
    /// "DepthSortedBin" (back to front, after the opaque bins); DEFAULT_BIN inherits the bin.
    enum RenderingHint
    {
        DEFAULT_BIN = 0,
        OPAQUE_BIN = 1,
        TRANSPARENT_BIN = 2
    };

    enum RenderBinMode
    {
        INHERIT_RENDERBIN_DETAILS = 0,
        USE_RENDERBIN_DETAILS = 1,
        OVERRIDE_RENDERBIN_DETAILS = 2
    };

    StateSet();
    /// Shares attributes and uniforms unless copyop asks for DEEP_COPY_STATEATTRIBUTES (textures also
    /// follow DEEP_COPY_TEXTURES) or DEEP_COPY_UNIFORMS.
    StateSet(const StateSet& rhs, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, StateSet)

    /// Orders by modes, attributes (by pointer, or by contents when asked), bin details and uniforms.
    int compare(const StateSet& rhs, bool compareAttributeContents = false) const;
    bool operator<(const StateSet& rhs) const { return compare(rhs) < 0; }
    bool operator==(const StateSet& rhs) const { return compare(rhs) == 0; }
    bool operator!=(const StateSet& rhs) const { return compare(rhs) != 0; }

    /// Empties everything: modes, attributes, texture state, uniforms, bin details and hint.
    void clear();
    bool empty() const;

    /// Copies the entries of rhs over these, except where this set's entry is PROTECTED, or where
    /// this entry has OVERRIDE and rhs's does not. The bin details are taken when rhs uses them.
    void merge(const StateSet& rhs);

    // Modes.
    void setMode(GLMode mode, GLModeValue value);
    void removeMode(GLMode mode);
    GLModeValue getMode(GLMode mode) const;
    void setModeList(const ModeList& ml) { _modeList = ml; }
    ModeList& getModeList() { return _modeList; }
    const ModeList& getModeList() const { return _modeList; }

    // Attributes, keyed by type and member: one of each in a set. A null attribute is ignored.
    void setAttribute(StateAttribute* attribute, OverrideValue value = StateAttribute::OFF);
    /// Sets the attribute and every mode it uses (getModeUsage) to value; INHERIT removes them all.
    void setAttributeAndModes(StateAttribute* attribute, GLModeValue value = StateAttribute::ON);
    void removeAttribute(StateAttribute::Type type, unsigned int member = 0);
    /// Removes the attribute only when it is the one held.
    void removeAttribute(StateAttribute* attribute);
    StateAttribute* getAttribute(StateAttribute::Type type, unsigned int member = 0);
    const StateAttribute* getAttribute(StateAttribute::Type type, unsigned int member = 0) const;
    const RefAttributePair* getAttributePair(StateAttribute::Type type, unsigned int member = 0) const;
    void setAttributeList(const AttributeList& al) { _attributeList = al; }
    AttributeList& getAttributeList() { return _attributeList; }
    const AttributeList& getAttributeList() const { return _attributeList; }

    // Texture modes and attributes, per unit. The lists grow to the highest unit used.
    void setTextureMode(unsigned int unit, GLMode mode, GLModeValue value);
    void removeTextureMode(unsigned int unit, GLMode mode);
    GLModeValue getTextureMode(unsigned int unit, GLMode mode) const;
    void setTextureAttribute(unsigned int unit, StateAttribute* attribute,
                             OverrideValue value = StateAttribute::OFF);
    void setTextureAttributeAndModes(unsigned int unit, StateAttribute* attribute,
                                     GLModeValue value = StateAttribute::ON);
    void removeTextureAttribute(unsigned int unit, StateAttribute::Type type);
    void removeTextureAttribute(unsigned int unit, StateAttribute* attribute);
    StateAttribute* getTextureAttribute(unsigned int unit, StateAttribute::Type type);
    const StateAttribute* getTextureAttribute(unsigned int unit, StateAttribute::Type type) const;
    const RefAttributePair* getTextureAttributePair(unsigned int unit, StateAttribute::Type type) const;
    TextureModeList& getTextureModeList() { return _textureModeList; }
    const TextureModeList& getTextureModeList() const { return _textureModeList; }
    TextureAttributeList& getTextureAttributeList() { return _textureAttributeList; }
    const TextureAttributeList& getTextureAttributeList() const { return _textureAttributeList; }

    // Uniforms, keyed by name. A null or unnamed uniform is ignored.
    void addUniform(Uniform* uniform, OverrideValue value = StateAttribute::ON);
    void removeUniform(const std::string& name);
    void removeUniform(Uniform* uniform);
    Uniform* getUniform(const std::string& name);
    const Uniform* getUniform(const std::string& name) const;
    const RefUniformPair* getUniformPair(const std::string& name) const;
    /// The uniform of that name; a new one of the given type when there is none. Null, with a warning,
    /// when one of that name exists with another type.
    Uniform* getOrCreateUniform(const std::string& name, Uniform::Type type, unsigned int numElements = 1);
    void setUniformList(const UniformList& ul) { _uniformList = ul; }
    UniformList& getUniformList() { return _uniformList; }
    const UniformList& getUniformList() const { return _uniformList; }

    // Render order.
    void setRenderingHint(int hint);
    int getRenderingHint() const { return _renderingHint; }
    void setRenderBinDetails(int binNum, const std::string& binName,
                             RenderBinMode mode = USE_RENDERBIN_DETAILS);
    /// Bin number 0, no name, INHERIT_RENDERBIN_DETAILS; the hint becomes DEFAULT_BIN.
    void setRenderBinToInherit();
    bool useRenderBinDetails() const { return _binMode != INHERIT_RENDERBIN_DETAILS; }
    void setRenderBinMode(RenderBinMode mode) { _binMode = mode; }
    RenderBinMode getRenderBinMode() const { return _binMode; }
    void setBinNumber(int num) { _binNum = num; }
    int getBinNumber() const { return _binNum; }
    void setBinName(const std::string& name) { _binName = name; }
    const std::string& getBinName() const { return _binName; }

    /// Creates the GL objects of every attribute (textures, programs) for state's context.
    void compileGLObjects(State& state) const;
    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;
    void setThreadSafeRefUnref(bool threadSafe) override;

    /// True for the modes GL keeps per texture unit.
    static bool isTextureMode(GLMode mode);

protected:
    ~StateSet() override;

    static void setModeValue(ModeList& modes, GLMode mode, GLModeValue value);
    static GLModeValue getModeValue(const ModeList& modes, GLMode mode);
    void setAttributeInList(AttributeList& list, StateAttribute* attribute, OverrideValue value);
    void setAssociatedModes(const StateAttribute* attribute, GLModeValue value);
    void setAssociatedTextureModes(unsigned int unit, const StateAttribute* attribute, GLModeValue value);
    ModeList& getOrCreateTextureModeList(unsigned int unit);
    AttributeList& getOrCreateTextureAttributeList(unsigned int unit);

    ModeList _modeList;
    AttributeList _attributeList;
    TextureModeList _textureModeList;
    TextureAttributeList _textureAttributeList;
    UniformList _uniformList;

    int _renderingHint = DEFAULT_BIN;
    RenderBinMode _binMode = INHERIT_RENDERBIN_DETAILS;
    int _binNum = 0;
    std::string _binName;
};

} // namespace vrn
