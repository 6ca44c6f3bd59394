/*
 * Holds a shader's type and source and compiles them on demand, keeping one GL shader object per
 * graphics context. compileShader() caches id, result and log for each context and reuses them
 * while the modification count and the context generation stay the same. Changes to type or source
 * go through dirtyShader(), so a later compile picks them up. The per-context list is guarded by
 * _mutex, and ids are given back through GraphicsContext.
 */
#include <vrn/DisplaySettings.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Notify.h>
#include <vrn/Shader.h>
#include <vrn/State.h>

#include <fstream>
#include <sstream>

namespace vrn
{

Shader::Shader(Type type) : _type(type)
{
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Shader::Shader(Type type, const std::string& source) : _type(type), _source(source)
{
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

// Copies type, source and file name but none of the GL objects, so the copy compiles its own.
Shader::Shader(const Shader& shader, const CopyOp& copyop)
    : Object(shader, copyop), _type(shader._type), _source(shader._source), _fileName(shader._fileName)
{
    resizeGLObjectBuffers(DisplaySettings::instance()->getMaxNumberOfGraphicsContexts());
}

Shader::~Shader()
{
    // A null state means every context.
    releaseGLObjects(nullptr);
}

// The type can be set once, from UNDEFINED; setting the same type again succeeds without dirtying
// anything. The GL object is created for a given type, so it could not follow a later change.
bool Shader::setType(Type type)
{
    if (_type == type) return true;
    if (_type != UNDEFINED)
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Shader::setType(): the type of a " << getTypename()
                         << " shader cannot be changed to " << getTypename(type) << "." << std::endl;
        return false;
    }
    _type = type;
    dirtyShader();
    return true;
}

const char* Shader::getTypename() const
{
    return getTypename(_type);
}

const char* Shader::getTypename(Type type)
{
    switch (type)
    {
    case VERTEX:
        return "VERTEX";
    case FRAGMENT:
        return "FRAGMENT";
    case GEOMETRY:
        return "GEOMETRY";
    default:
        return "UNDEFINED";
    }
}

void Shader::setShaderSource(const std::string& source)
{
    // Equal text leaves the shader clean and so avoids a recompile in each context.
    if (_source == source) return;
    _source = source;
    dirtyShader();
}

bool Shader::loadShaderSourceFromFile(const std::string& fileName)
{
    // Binary mode keeps line endings and byte counts as they are in the file.
    std::ifstream file(fileName.c_str(), std::ios::in | std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    // Tested before anything is stored, so a failed load leaves the old source and file name in
    // place.
    if (!file || file.bad())
    {
        if (isNotifyEnabled(WARN))
            notify(WARN) << "Warning: vrn::Shader::loadShaderSourceFromFile(): cannot read \"" << fileName
                         << "\"." << std::endl;
        return false;
    }
    setShaderSource(text.str());
    setFileName(fileName);
    return true;
}

ref_ptr<Shader> Shader::readShaderFile(Type type, const std::string& fileName)
{
    ref_ptr<Shader> shader = new Shader(type);
    if (!shader->loadShaderSourceFromFile(fileName)) return nullptr;
    return shader;
}

// Orders by type, then by source text. The file name plays no part, so equal shaders from two
// files compare as 0.
int Shader::compare(const Shader& rhs) const
{
    if (this == &rhs) return 0;
    if (_type != rhs._type) return _type < rhs._type ? -1 : 1;
    int c = _source.compare(rhs._source);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void Shader::resizeGLObjectBuffers(unsigned int maxSize)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // The list grows but does not shrink, so ids held for higher contexts are not lost.
    while (_shaderObjects.size() < maxSize)
        _shaderObjects.emplace_back(new ShaderObject());
}

void Shader::releaseGLObjects(State* state) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _shaderObjects.size(); ++i)
    {
        // The index in the list is the context ID; with a state given, just that context's entry
        // is released.
        if (state && state->getContextID() != i) continue;
        ShaderObject& so = *_shaderObjects[i];
        if (so.id != 0)
            GraphicsContext::releaseGLObject(unsigned(i), so.generation, GraphicsContext::SHADER_OBJECT,
                                             so.id);
        // Clearing the entry prevents a second release of the same id and forces a fresh compile
        // later.
        so = ShaderObject();
    }
}

// Returns the shader id for the context, compiling if needed. Failures are cached as well: a
// repeated call returns the same log without calling GL until the shader is modified or the
// context is replaced. The context must be current, since GL is called directly.
GLuint Shader::compileShader(unsigned int contextID, bool& ok, std::string& log) const
{
    unsigned int generation = GraphicsContext::getContextGeneration(contextID);
    std::lock_guard<std::mutex> lock(_mutex);
    while (_shaderObjects.size() <= contextID)
        _shaderObjects.emplace_back(new ShaderObject());
    ShaderObject& so = *_shaderObjects[contextID];
    // The id belonged to a context that is gone, so it is forgotten and not released; in the new
    // context the same number could name another object.
    if (so.id != 0 && so.generation != generation) so = ShaderObject(); // left by a destroyed context
    so.generation = generation;

    if (so.compiled && so.compiledCount == _modifiedCount)
    {
        ok = so.ok;
        log = so.log;
        return so.id;
    }

    GLFunctions& f = gl();
    so.compiled = true;
    so.compiledCount = _modifiedCount;
    so.ok = false;
    so.log.clear();
    if (_type == UNDEFINED)
    {
        so.log = "the shader has no type";
    }
    else
    {
        // An existing id is kept on recompile, so programs that have it attached need not attach
        // it again.
        if (so.id == 0) so.id = f.CreateShader(GLenum(_type));
        if (so.id == 0)
        {
            so.log = "GL could not create a shader object";
        }
        else
        {
            const GLchar* text = _source.c_str();
            // With an explicit length GL does not look for a terminating null.
            GLint length = GLint(_source.size());
            f.ShaderSource(so.id, 1, &text, &length);
            f.CompileShader(so.id);
            GLint status = GL_FALSE;
            f.GetShaderiv(so.id, GL_COMPILE_STATUS, &status);
            GLint logLength = 0;
            f.GetShaderiv(so.id, GL_INFO_LOG_LENGTH, &logLength);
            // GL counts the terminating null in the length, so 1 means an empty log.
            if (logLength > 1)
            {
                std::vector<GLchar> buffer(size_t(logLength) + 1, '\0');
                GLsizei written = 0;
                f.GetShaderInfoLog(so.id, logLength, &written, buffer.data());
                // Keeps the assign below within the buffer, whatever count the driver reports.
                if (written < 0 || written > logLength) written = logLength;
                so.log.assign(buffer.data(), size_t(written));
            }
            so.ok = status == GL_TRUE;
        }
    }
    ok = so.ok;
    log = so.log;
    return so.id;
}

} // namespace vrn
