#pragma once

#include <vrn/Export.h>
#include <vrn/Shader.h>
#include <vrn/StateAttribute.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vrn
{

/// A GLSL program made of Shaders, as a state attribute: put it into a StateSet with
/// setAttributeAndModes(program) and its shaders are compiled and linked in each graphics context
/// on first apply(), and linked again after a shader's source or the shader list changes.
///
/// A program that fails to compile or link is never used: its compile or link log goes to the
/// notification stream at WARN once per failure, apply() selects fixed function (program 0)
/// instead, isLinked() says false, and it is not tried again until something changes. A program
/// with no shaders selects fixed function too, so it can stand as the default.
///
/// Uniforms: State hands each uniform in force to applyUniform() after this program became the
/// one in force; the program finds the location by name (cached per link) and lets the uniform
/// send itself. Uniforms the program does not use (location -1) are skipped. After a relink the
/// program asks State to send every uniform again (State::dirtyAllUniforms()), since a new link
/// forgets their values.
class VRN_EXPORT Program : public StateAttribute
{
public:
    typedef std::map<std::string, GLuint> AttribBindingList;

    Program();
    Program(const Program& program, const CopyOp& copyop = CopyOp());

    VRN_STATEATTRIBUTE(vrn, Program, PROGRAM)

    int compare(const StateAttribute& sa) const override;

    /// False (and nothing changes) for null or a shader already held.
    bool addShader(Shader* shader);
    bool removeShader(Shader* shader);
    unsigned int getNumShaders() const { return unsigned(_shaderList.size()); }
    Shader* getShader(unsigned int i) { return i < _shaderList.size() ? _shaderList[i].get() : nullptr; }
    const Shader* getShader(unsigned int i) const
    {
        return i < _shaderList.size() ? _shaderList[i].get() : nullptr;
    }

    /// Vertex attribute locations fixed before linking.
    void addBindAttribLocation(const std::string& name, GLuint index);
    void removeBindAttribLocation(const std::string& name);
    const AttribBindingList& getAttribBindingList() const { return _attribBindingList; }

    /// Links again in every context on next use.
    void dirtyProgram() { ++_modifiedCount; }

    void apply(State& state) const override;
    void compileGLObjects(State& state) const override;
    void applyUniform(State& state, const Uniform& uniform) const override;

    /// What the program is in one context.
    class PerContextProgram
    {
    public:
        GLuint getHandle() const { return _handle; }
        /// True only after a successful link of the present shaders.
        bool isLinked() const { return _linked; }
        /// The log of the last compile or link, empty when GL said nothing.
        const std::string& getInfoLog() const { return _log; }
        /// -1 when the program has no active uniform of that name (or is not linked).
        GLint getUniformLocation(const std::string& name);
        GLint getAttribLocation(const std::string& name) const;

    private:
        friend class Program;
        GLuint _handle = 0;
        unsigned int _generation = 0;
        unsigned int _linkedCount = 0;
        bool _tried = false;
        bool _linked = false;
        std::string _log;
        std::vector<GLuint> _attached;
        std::vector<std::pair<const Shader*, unsigned int>> _shaderCounts;
        std::map<std::string, GLint> _uniformLocations;
    };

    /// The record for a context, made on demand (without GL calls); never null.
    PerContextProgram* getPCP(unsigned int contextID) const;
    /// Whether the program is linked and usable in that context (false before its first apply()).
    bool isLinked(unsigned int contextID) const;
    /// The last compile or link log of that context; false when there is none.
    bool getGlProgramInfoLog(unsigned int contextID, std::string& log) const;

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~Program() override;

    bool needsLink(const PerContextProgram& pcp) const;
    void link(PerContextProgram& pcp, unsigned int contextID) const;

    std::vector<ref_ptr<Shader>> _shaderList;
    AttribBindingList _attribBindingList;
    unsigned int _modifiedCount = 1;

    mutable std::mutex _mutex;
    mutable std::vector<std::unique_ptr<PerContextProgram>> _pcpList;
};

} // namespace vrn
