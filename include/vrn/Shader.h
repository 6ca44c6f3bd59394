#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrn
{

/// GLSL source of one pipeline stage, compiled on demand in each graphics context by the
/// Programs that hold it. A shader can be shared by several programs; it compiles once per
/// context and again after its source changes.
///
///   ref_ptr<Shader> fs = new Shader(Shader::FRAGMENT, "void main() { gl_FragColor = vec4(1.0); }");
///   ref_ptr<Shader> vs = Shader::readShaderFile(Shader::VERTEX, path); // null when unreadable
///
/// A failed compile is reported, with GL's log, at WARN by the program that needed it, and the
/// program is then not used.
class VRN_EXPORT Shader : public Object
{
public:
    enum Type
    {
        VERTEX = GL_VERTEX_SHADER,
        FRAGMENT = GL_FRAGMENT_SHADER,
        GEOMETRY = GL_GEOMETRY_SHADER,
        UNDEFINED = -1
    };

    explicit Shader(Type type = UNDEFINED);
    Shader(Type type, const std::string& source);
    Shader(const Shader& shader, const CopyOp& copyop = CopyOp());

    VRN_OBJECT(vrn, Shader)

    /// The type can be set once, on a shader made UNDEFINED; later changes are refused (false).
    bool setType(Type type);
    Type getType() const { return _type; }
    /// "VERTEX", "FRAGMENT", "GEOMETRY" or "UNDEFINED".
    const char* getTypename() const;
    static const char* getTypename(Type type);

    void setShaderSource(const std::string& source);
    const std::string& getShaderSource() const { return _source; }

    /// Replaces the source with the file's text; false, leaving the source, when it cannot be read.
    bool loadShaderSourceFromFile(const std::string& fileName);
    /// A new shader with the file's text, or null (with a message at WARN) when it cannot be read.
    static ref_ptr<Shader> readShaderFile(Type type, const std::string& fileName);

    void setFileName(const std::string& fileName) { _fileName = fileName; }
    const std::string& getFileName() const { return _fileName; }

    /// Grows with every change of source, so programs know to relink.
    unsigned int getModifiedCount() const { return _modifiedCount; }
    void dirtyShader() { ++_modifiedCount; }

    int compare(const Shader& rhs) const;

    /// Compiles for the context when needed (first use, or source changed) and returns the GL
    /// name, 0 when there is none. ok tells whether the compile succeeded; log holds GL's text.
    /// The context must be current.
    GLuint compileShader(unsigned int contextID, bool& ok, std::string& log) const;

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~Shader() override;

    struct ShaderObject
    {
        GLuint id = 0;
        unsigned int generation = 0;
        unsigned int compiledCount = 0;
        bool compiled = false;
        bool ok = false;
        std::string log;
    };

    Type _type;
    std::string _source;
    std::string _fileName;
    unsigned int _modifiedCount = 1;

    mutable std::mutex _mutex;
    mutable std::vector<std::unique_ptr<ShaderObject>> _shaderObjects;
};

} // namespace vrn
