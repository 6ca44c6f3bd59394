/*
 * Links a list of shaders into one GL program object per graphics context and makes it current.
 * Changes to shaders or attribute bindings only mark the program as dirty; the work happens when
 * apply() or compileGLObjects() runs in a context and needsLink() finds that the record of the
 * last link no longer matches. These records sit in _pcpList, indexed by context ID, and _mutex
 * guards the list. A failed link is recorded too, so it is not repeated until something changes,
 * and apply() selects program 0 meanwhile.
 */
#include <vrn/DisplaySettings.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Notify.h>
#include <vrn/Program.h>
#include <vrn/State.h>
#include <vrn/Uniform.h>

#include <algorithm>
#include <tuple>

namespace vrn
{

Program::Program()
{
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

// The copy shares the Shader objects but not the GL programs: its per-context records start empty,
// so it links for itself.
Program::Program(const Program& program, const CopyOp& copyop)
    : StateAttribute(program, copyop), _shaderList(program._shaderList),
      _attribBindingList(program._attribBindingList)
{
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Program::~Program()
{
    releaseGLObjects(nullptr);
}

int Program::compare(const StateAttribute& sa) const
{
    // Fewer shaders order first; lists of one length order by their shaders' addresses.
    return compareFields<Program>(sa,
                                  [](const Program& p) {
                                      // std::cref keeps the two containers from being copied into
                                      // the tuple at each comparison.
                                      return std::make_tuple(p._shaderList.size(), std::cref(p._shaderList),
                                                             std::cref(p._attribBindingList));
                                  });
}

bool Program::addShader(Shader* shader)
{
    if (!shader) return false;
    // A shader may be in the list once only, since GL rejects attaching the same shader object
    // twice.
    for (const ref_ptr<Shader>& s : _shaderList)
        if (s == shader) return false;
    _shaderList.push_back(shader);
    dirtyProgram();
    return true;
}

bool Program::removeShader(Shader* shader)
{
    auto it = std::find(_shaderList.begin(), _shaderList.end(), shader);
    if (!shader || it == _shaderList.end()) return false;
    _shaderList.erase(it);
    dirtyProgram();
    return true;
}

void Program::addBindAttribLocation(const std::string& name, GLuint index)
{
    _attribBindingList[name] = index;
    dirtyProgram();
}

void Program::removeBindAttribLocation(const std::string& name)
{
    // Removing an unknown name changes nothing and so causes no new link.
    if (_attribBindingList.erase(name)) dirtyProgram();
}

void Program::resizeGLObjectBuffers(unsigned int maxSize)
{
    std::lock_guard<std::mutex> lock(_mutex);
    while (_pcpList.size() < maxSize)
        _pcpList.emplace_back(new PerContextProgram());
}

// A null state releases the programs of all contexts, otherwise only that of the state's context.
// Handles go to GraphicsContext with their generation, as the owning context need not be current
// here. The record is then reset, so a later apply() links again.
void Program::releaseGLObjects(State* state) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _pcpList.size(); ++i)
    {
        if (state && state->getContextID() != i) continue;
        PerContextProgram& pcp = *_pcpList[i];
        if (pcp._handle != 0)
            GraphicsContext::releaseGLObject(unsigned(i), pcp._generation, GraphicsContext::PROGRAM_OBJECT,
                                             pcp._handle);
        pcp = PerContextProgram();
    }
}

// Returns the record of a context and creates it if needed. The list holds pointers to separately
// allocated records, so the result stays valid when the list grows.
Program::PerContextProgram* Program::getPCP(unsigned int contextID) const
{
    unsigned int generation = GraphicsContext::getContextGeneration(contextID);
    std::lock_guard<std::mutex> lock(_mutex);
    while (_pcpList.size() <= contextID)
        _pcpList.emplace_back(new PerContextProgram());
    PerContextProgram& pcp = *_pcpList[contextID];
    // A handle from an older generation is forgotten, not deleted, because the same number may
    // name another object in the new context.
    if (pcp._handle != 0 && pcp._generation != generation) pcp = PerContextProgram(); // context is gone
    pcp._generation = generation;
    return &pcp;
}

bool Program::isLinked(unsigned int contextID) const
{
    if (_shaderList.empty()) return false;
    const PerContextProgram* pcp = getPCP(contextID);
    // A change made after the last link gives false, even though the old program object still
    // exists.
    return pcp->_linked && !needsLink(*pcp);
}

bool Program::getGlProgramInfoLog(unsigned int contextID, std::string& log) const
{
    const PerContextProgram* pcp = getPCP(contextID);
    log = pcp->_log;
    return !log.empty();
}

// Compares against the snapshot taken by link(): the program's own count, and the address and
// modified count of each shader in list order. A change inside a shader is thus noticed without
// the program being told.
bool Program::needsLink(const PerContextProgram& pcp) const
{
    if (!pcp._tried || pcp._linkedCount != _modifiedCount) return true;
    if (pcp._shaderCounts.size() != _shaderList.size()) return true;
    for (size_t i = 0; i < _shaderList.size(); ++i)
    {
        if (pcp._shaderCounts[i].first != _shaderList[i].get() ||
            pcp._shaderCounts[i].second != _shaderList[i]->getModifiedCount())
            return true;
    }
    return false;
}

void Program::link(PerContextProgram& pcp, unsigned int contextID) const
{
    GLFunctions& f = gl();
    // The snapshot is taken before any step that can fail; otherwise a broken shader would be
    // compiled again on each apply().
    pcp._tried = true;
    pcp._linked = false;
    pcp._linkedCount = _modifiedCount;
    pcp._log.clear();
    // Uniform locations hold for one link only, so the cache goes with it.
    pcp._uniformLocations.clear();
    pcp._shaderCounts.clear();
    for (const ref_ptr<Shader>& s : _shaderList)
        pcp._shaderCounts.emplace_back(s.get(), s->getModifiedCount());

    if (pcp._handle == 0) pcp._handle = f.CreateProgram();
    if (pcp._handle == 0)
    {
        pcp._log = "GL could not create a program object";
    }
    // The handle is reused across links, so the shaders of the last link must come off first, or a
    // removed shader would remain part of the program.
    for (GLuint attached : pcp._attached)
        if (pcp._handle) f.DetachShader(pcp._handle, attached);
    pcp._attached.clear();

    // Without a program object the loop ends at once and the method returns with _linked still
    // false.
    bool compiled = pcp._handle != 0;
    for (const ref_ptr<Shader>& s : _shaderList)
    {
        if (!compiled) break;
        bool ok = false;
        std::string log;
        GLuint id = s->compileShader(contextID, ok, log);
        if (!ok)
        {
            compiled = false;
            pcp._log = log;
            if (isNotifyEnabled(WARN))
                notify(WARN) << "Warning: vrn::Program::apply(): the " << s->getTypename() << " shader"
                             << (s->getName().empty() ? "" : " \"" + s->getName() + "\"") << " of program \""
                             << getName() << "\" failed to compile; the program is not used. Compile log:\n"
                             << log << std::endl;
            break;
        }
        f.AttachShader(pcp._handle, id);
        pcp._attached.push_back(id);
    }
    if (!compiled) return;

    // GL takes attribute bindings into account only at link time, so they are set before
    // LinkProgram.
    for (const auto& binding : _attribBindingList)
        f.BindAttribLocation(pcp._handle, binding.second, binding.first.c_str());
    f.LinkProgram(pcp._handle);
    GLint status = GL_FALSE;
    f.GetProgramiv(pcp._handle, GL_LINK_STATUS, &status);
    GLint logLength = 0;
    f.GetProgramiv(pcp._handle, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length includes the terminating null, so a length of 1 means an empty log.
    if (logLength > 1)
    {
        std::vector<GLchar> buffer(size_t(logLength) + 1, '\0');
        GLsizei written = 0;
        f.GetProgramInfoLog(pcp._handle, logLength, &written, buffer.data());
        // Keeps the count within the buffer for the assign() that follows.
        if (written < 0 || written > logLength) written = logLength;
        pcp._log.assign(buffer.data(), size_t(written));
    }
    pcp._linked = status == GL_TRUE;
    if (!pcp._linked && isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Program::apply(): program \"" << getName()
                     << "\" failed to link; the program is not used. Link log:\n"
                     << pcp._log << std::endl;
}

void Program::compileGLObjects(State& state) const
{
    // With no shaders there is nothing to link, and no per-context record is created.
    if (_shaderList.empty()) return;
    PerContextProgram* pcp = getPCP(state.getContextID());
    if (needsLink(*pcp))
    {
        link(*pcp, state.getContextID());
        state.dirtyAllUniforms();
    }
}

void Program::apply(State& state) const
{
    GLFunctions& f = gl();
    // No shaders means program 0, which hands rendering back to the fixed-function pipeline.
    if (_shaderList.empty())
    {
        f.UseProgram(0);
        return;
    }
    PerContextProgram* pcp = getPCP(state.getContextID());
    if (needsLink(*pcp))
    {
        link(*pcp, state.getContextID());
        // A new link starts with every uniform at zero.
        state.dirtyAllUniforms();
    }
    f.UseProgram(pcp->_linked ? pcp->_handle : 0);
}

// Expects apply() to have run first in this context: nothing is linked here, and a program that is
// not linked is skipped. A negative location means that the program has no active uniform of that
// name, which is not an error.
void Program::applyUniform(State& state, const Uniform& uniform) const
{
    if (_shaderList.empty()) return;
    PerContextProgram* pcp = getPCP(state.getContextID());
    if (!pcp->_linked) return;
    GLint location = pcp->getUniformLocation(uniform.getName());
    if (location >= 0) uniform.apply(location);
}

GLint Program::PerContextProgram::getUniformLocation(const std::string& name)
{
    if (!_linked || _handle == 0) return -1;
    auto it = _uniformLocations.find(name);
    if (it != _uniformLocations.end()) return it->second;
    GLint location = gl().GetUniformLocation(_handle, name.c_str());
    // A result of -1 is cached as well, so an unknown name costs one GL query per link.
    _uniformLocations[name] = location;
    return location;
}

GLint Program::PerContextProgram::getAttribLocation(const std::string& name) const
{
    if (!_linked || _handle == 0) return -1;
    return gl().GetAttribLocation(_handle, name.c_str());
}

} // namespace vrn
