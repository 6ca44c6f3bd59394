#pragma once

#include <vrn/Export.h>
#include <vrn/GLBeginEndAdapter.h>
#include <vrn/StateSet.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vrn
{

class DisplaySettings;
class FrameStamp;
class GraphicsContext;
class Matrixd;
class RefMatrixd;
using RefMatrix = RefMatrixd;

/// The draw-time GL state machine of one graphics context. The draw traversal pushes the state sets
/// of a path (pushStateSet/popStateSet) and calls apply(), which brings GL to exactly the merged state:
/// a child's entry replaces its parent's, a parent's OVERRIDE beats the child unless the child's entry
/// is PROTECTED, and what no set on the stack names returns to its global default (modes: off).
///
/// State remembers what it last sent, so GL hears only changes: a mode already at its value and an
/// attribute object already applied cost nothing. Code that calls GL directly must say so:
/// haveAppliedMode()/haveAppliedAttribute() make the next apply() send the stacked value again.
/// applyMode()/applyAttribute() set GL now and leave the stack alone; the next apply() restores it.
///
/// It also owns the client vertex-array switches (set*Pointer, disableAllVertexArrays), the active
/// texture units, the projection and model-view matrices (loaded only when the pointer changes) and
/// the immediate-mode adapter. Uniforms in force go to the program attribute in force after each
/// apply(), through StateAttribute::applyUniform(), when their value or the program has changed.
class VRN_EXPORT State : public Referenced
{
public:
    typedef StateAttribute::GLMode GLMode;
    typedef StateAttribute::GLModeValue GLModeValue;
    typedef StateAttribute::OverrideValue OverrideValue;

    State();

    void setContextID(unsigned int contextID) { _contextID = contextID; }
    unsigned int getContextID() const { return _contextID; }

    /// Back link to the context this state belongs to; the context outlives its state.
    void setGraphicsContext(GraphicsContext* gc) { _graphicsContext = gc; }
    GraphicsContext* getGraphicsContext() { return _graphicsContext; }
    const GraphicsContext* getGraphicsContext() const { return _graphicsContext; }

    // The stack of state sets. A null set is pushed as an empty entry, so pushes and pops pair up.
    void pushStateSet(const StateSet* dstate);
    void popStateSet();
    void popAllStateSets();
    unsigned int getStateSetStackSize() const { return static_cast<unsigned int>(_stateSetStack.size()); }
    void popStateSetStackToSize(unsigned int size);
    const std::vector<const StateSet*>& getStateSetStack() const { return _stateSetStack; }

    /// Brings GL to the stacked state merged with dstate on top (dstate is not kept on the stack).
    void apply(const StateSet* dstate);
    /// Brings GL to the stacked state.
    void apply();

    /// Fills stateSet with the merged values on the stack.
    void captureCurrentState(StateSet& stateSet) const;
    /// Empties the stack; the next apply() returns everything to its global default.
    void reset();
    /// Forgets what GL holds, so the next apply() sends every stacked mode or attribute again.
    void dirtyAllModes();
    void dirtyAllAttributes();
    /// Makes the next apply() send every uniform in force again (after a program relinks, for one).
    void dirtyAllUniforms();

    // Global defaults: what GL returns to when no set on the stack names the entry.
    void setGlobalDefaultModeValue(GLMode mode, bool enabled);
    bool getGlobalDefaultModeValue(GLMode mode);
    void setGlobalDefaultTextureModeValue(unsigned int unit, GLMode mode, bool enabled);
    /// Without one, the default of an attribute type is a default-constructed instance of the first
    /// attribute of that type the state meets.
    void setGlobalDefaultAttribute(const StateAttribute* attribute);
    const StateAttribute* getGlobalDefaultAttribute(StateAttribute::Type type, unsigned int member = 0);
    void setGlobalDefaultTextureAttribute(unsigned int unit, const StateAttribute* attribute);
    const StateAttribute* getGlobalDefaultTextureAttribute(unsigned int unit, StateAttribute::Type type,
                                                           unsigned int member = 0);

    // Direct application, for drawables. Each returns whether a GL call was made.
    bool applyMode(GLMode mode, bool enabled);
    bool applyTextureMode(unsigned int unit, GLMode mode, bool enabled);
    bool applyAttribute(const StateAttribute* attribute);
    bool applyTextureAttribute(unsigned int unit, const StateAttribute* attribute);

    // Notes about GL calls made outside the state.
    void haveAppliedMode(GLMode mode, GLModeValue value);
    void haveAppliedMode(GLMode mode);
    void haveAppliedTextureMode(unsigned int unit, GLMode mode, GLModeValue value);
    void haveAppliedTextureMode(unsigned int unit, GLMode mode);
    void haveAppliedAttribute(const StateAttribute* attribute);
    void haveAppliedAttribute(StateAttribute::Type type, unsigned int member = 0);
    void haveAppliedTextureAttribute(unsigned int unit, const StateAttribute* attribute);
    void haveAppliedTextureAttribute(unsigned int unit, StateAttribute::Type type, unsigned int member = 0);

    bool getLastAppliedMode(GLMode mode) const;
    bool getLastAppliedTextureMode(unsigned int unit, GLMode mode) const;
    const StateAttribute* getLastAppliedAttribute(StateAttribute::Type type, unsigned int member = 0) const;
    const StateAttribute* getLastAppliedTextureAttribute(unsigned int unit, StateAttribute::Type type,
                                                         unsigned int member = 0) const;
    /// The program attribute last sent to GL, or null.
    const StateAttribute* getLastAppliedProgram() const;

    /// An invalid mode is never sent to GL (a context without it); all modes are valid by default.
    void setModeValidity(GLMode mode, bool valid);
    bool getModeValidity(GLMode mode) const;

    // Client vertex arrays. Each call skips the client-state switch and the pointer call when GL
    // already has them. A pointer is an offset when a buffer object is bound: bind array buffers
    // through bindVertexBufferObject() (or call dirtyAllVertexArrays() after binding one directly), so
    // equal offsets into different buffers are not taken for the same array.
    void bindVertexBufferObject(GLuint buffer);
    void unbindVertexBufferObject() { bindVertexBufferObject(0); }
    GLuint getVertexBufferObjectBinding() const { return _arrayBuffer; }
    /// Sets GL's interleaved arrays on client unit 0. GL switches the arrays itself, so the state
    /// forgets what it knew about them.
    void setInterleavedArrays(GLenum format, GLsizei stride, const GLvoid* pointer);
    void setVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer);
    void disableVertexPointer();
    void setNormalPointer(GLenum type, GLsizei stride, const GLvoid* pointer);
    void disableNormalPointer();
    void setColorPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* pointer);
    void disableColorPointer();
    void setTexCoordPointer(unsigned int unit, GLint size, GLenum type, GLsizei stride,
                            const GLvoid* pointer);
    void disableTexCoordPointer(unsigned int unit);
    void disableTexCoordPointersAboveAndIncluding(unsigned int unit);
    void disableAllVertexArrays();
    /// Forgets the array switches and pointers, so the next call of each is sent.
    void dirtyAllVertexArrays();

    /// Selects the server-side unit (glActiveTexture); false when it was already active.
    bool setActiveTextureUnit(unsigned int unit);
    unsigned int getActiveTextureUnit() const { return _activeTextureUnit; }
    /// Selects the client-side unit for texture coordinate arrays (glClientActiveTexture).
    bool setClientActiveTextureUnit(unsigned int unit);
    unsigned int getClientActiveTextureUnit() const { return _clientActiveTextureUnit; }

    // Matrices. Null means identity. A matrix is loaded only when the pointer differs from the last.
    void applyProjectionMatrix(const RefMatrix* matrix);
    const Matrixd& getProjectionMatrix() const;
    void applyModelViewMatrix(const RefMatrix* matrix);
    const Matrixd& getModelViewMatrix() const;
    /// Fixes attribute in the frame of matrix (null: the identity), for state whose GL meaning
    /// depends on the model-view it is sent under, such as eye-linear texture generation placed by
    /// a node: whenever the state sends the attribute, by apply() or directly, it loads that frame
    /// for the call and puts the model-view in force back after. Setting it again moves it to the
    /// new frame; removeAttributeFrame() forgets it. The render stage fixes its positioned
    /// attributes for the pass it draws.
    void setAttributeFrame(const StateAttribute* attribute, const RefMatrix* matrix);
    void removeAttributeFrame(const StateAttribute* attribute);
    /// Whether attribute has a frame; frame, when given, receives it.
    bool getAttributeFrame(const StateAttribute* attribute, const RefMatrix** frame = nullptr) const;
    /// The view matrix of the camera being drawn, for attributes positioned in eye space.
    void setInitialViewMatrix(const RefMatrix* matrix);
    const Matrixd& getInitialViewMatrix() const;
    const Matrixd& getInitialInverseViewMatrix() const;

    void setFrameStamp(FrameStamp* frameStamp);
    FrameStamp* getFrameStamp() { return _frameStamp.get(); }
    const FrameStamp* getFrameStamp() const { return _frameStamp.get(); }

    void setDisplaySettings(DisplaySettings* displaySettings);
    const DisplaySettings* getDisplaySettings() const { return _displaySettings.get(); }

    GLBeginEndAdapter& getGLBeginEndAdapter() { return _glBeginEndAdapter; }

protected:
    ~State() override;

    struct ModeStack
    {
        bool valid = true;
        bool changed = false;
        /// False until the state knows GL's value (GL's own defaults are not assumed).
        bool lastAppliedKnown = false;
        bool lastAppliedValue = false;
        bool globalDefaultValue = false;
        std::vector<GLModeValue> valueVec;
    };

    struct AttributeStack
    {
        bool changed = false;
        /// False after GL was changed behind the state's back.
        bool lastAppliedKnown = true;
        /// Held, so a freed attribute's address reused by a new one is never taken for it.
        ref_ptr<const StateAttribute> lastAppliedAttribute;
        ref_ptr<const StateAttribute> globalDefaultAttribute;
        std::vector<std::pair<const StateAttribute*, OverrideValue>> attributeVec;
    };

    struct UniformStack
    {
        ref_ptr<const Uniform> lastAppliedUniform;
        ref_ptr<const StateAttribute> lastAppliedProgram;
        unsigned int lastModifiedCount = 0;
        std::vector<std::pair<const Uniform*, OverrideValue>> uniformVec;
    };

    struct ArrayState
    {
        /// -1 unknown, 0 disabled (GL's default), 1 enabled.
        int enabled = 0;
        bool pointerKnown = false;
        GLint size = 0;
        GLenum type = 0;
        GLsizei stride = 0;
        const GLvoid* pointer = nullptr;
        GLuint buffer = 0;
    };

    typedef std::map<GLMode, ModeStack> ModeMap;
    typedef std::map<StateAttribute::TypeMemberPair, AttributeStack> AttributeMap;
    typedef std::map<std::string, UniformStack> UniformMap;

    static bool applyModeValue(GLMode mode, bool enabled, ModeStack& ms);
    static bool applyAttributeValue(const StateAttribute* attribute, AttributeStack& as, State& state);
    static void pushModeList(ModeMap& modeMap, const StateSet::ModeList& modeList);
    static void popModeList(ModeMap& modeMap, const StateSet::ModeList& modeList);
    void pushAttributeList(AttributeMap& attributeMap, const StateSet::AttributeList& attributeList);
    static void popAttributeList(AttributeMap& attributeMap, const StateSet::AttributeList& attributeList);
    void pushUniformList(const StateSet::UniformList& uniformList);
    void popUniformList(const StateSet::UniformList& uniformList);
    static bool applyModeMap(ModeMap& modeMap);
    bool applyAttributeMap(AttributeMap& attributeMap);
    void applyUniforms();
    ModeMap& getOrCreateTextureModeMap(unsigned int unit);
    AttributeMap& getOrCreateTextureAttributeMap(unsigned int unit);
    ArrayState& getTexCoordArrayState(unsigned int unit);
    static void setClientArray(GLenum array, ArrayState& as, bool enable);
    bool pointerIsCurrent(const ArrayState& as, GLint size, GLenum type, GLsizei stride,
                          const GLvoid* pointer) const;
    void recordPointer(ArrayState& as, GLint size, GLenum type, GLsizei stride, const GLvoid* pointer) const;

    unsigned int _contextID = 0;
    GraphicsContext* _graphicsContext = nullptr;

    std::vector<const StateSet*> _stateSetStack;
    ModeMap _modeMap;
    AttributeMap _attributeMap;
    std::vector<ModeMap> _textureModeMapList;
    std::vector<AttributeMap> _textureAttributeMapList;
    UniformMap _uniformMap;

    ArrayState _vertexArray;
    ArrayState _normalArray;
    ArrayState _colorArray;
    std::vector<ArrayState> _texCoordArrayList;
    GLuint _arrayBuffer = 0;

    /// ~0u until the first selection, so the first one is always sent.
    unsigned int _activeTextureUnit = ~0u;
    unsigned int _clientActiveTextureUnit = ~0u;

    /// Whether GL's matrix mode is known to be GL_MODELVIEW (not assumed before the first switch).
    bool _modelViewModeCurrent = false;
    ref_ptr<const RefMatrix> _identity;
    ref_ptr<const RefMatrix> _projection;
    ref_ptr<const RefMatrix> _modelView;
    ref_ptr<const RefMatrix> _initialViewMatrix;
    /// Few at a time (one per positioned attribute of the pass), so a list; its capacity stays.
    std::vector<std::pair<ref_ptr<const StateAttribute>, ref_ptr<const RefMatrix>>> _attributeFrames;
    ref_ptr<RefMatrix> _initialInverseViewMatrix;

    ref_ptr<FrameStamp> _frameStamp;
    ref_ptr<DisplaySettings> _displaySettings;
    GLBeginEndAdapter _glBeginEndAdapter;
};

} // namespace vrn
