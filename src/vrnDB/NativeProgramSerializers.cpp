// Field lists of programs and shaders. The order of each list is the file layout: see
// docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/Program.h>
#include <vrn/Shader.h>

namespace vrnDB
{
namespace NativeFormat
{
namespace
{

// Fields of a shader in file order: the base object's fields, then type, source and file name.
// Each entry pairs a getter with its setter, so one list serves both writing and reading.
const FieldList<vrn::Shader>& shaderFields()
{
    using S = vrn::Shader;
    // A function-local static is built once, on the first call, so the returned reference stays
    // valid between calls.
    static const FieldList<S> fields(
        objectFields(),
        {
            enumeration<S>(&S::getType, &S::setType,
                           {S::VERTEX, S::FRAGMENT, S::GEOMETRY, enumToWire(S::UNDEFINED)}, "shader type"),
            value<S>(&S::getShaderSource, &S::setShaderSource),
            value<S>(&S::getFileName, &S::setFileName),
        });
    return fields;
}

// Stores the number of bindings, then a name and an index for each; readBindings must take them in
// the same order.
bool writeBindings(OutputStream& os, const vrn::Program& p)
{
    const vrn::Program::AttribBindingList& bindings = p.getAttribBindingList();
    os.writeUInt32(static_cast<std::uint32_t>(bindings.size()));
    for (const auto& binding : bindings)
    {
        os.writeString(binding.first);
        os.writeUInt32(binding.second);
    }
    return os.ok();
}

bool readBindings(InputStream& is, vrn::Program& p)
{
    std::uint32_t count = is.readCount(8, "attribute bindings");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        std::string name = is.readString();
        GLuint index = is.readUInt32();
        // Tested after both reads, so a binding cut off halfway is not added to the program.
        if (is.ok()) p.addBindAttribLocation(name, index);
    }
    return is.ok();
}

// The two binding functions enter the list as one composite entry, since a binding is a pair and
// not a single property with a getter and a setter.
const FieldList<vrn::Program>& programFields()
{
    using P = vrn::Program;
    static const FieldList<P> fields(
        stateAttributeFields(),
        {
            objectList<P, vrn::Shader>(
                &P::getNumShaders, [](const P& p, unsigned int i) { return p.getShader(i); },
                [](P& p, unsigned int, vrn::Shader* s) { p.addShader(s); }, "shaders", "a shader"),
            composite<P>(writeBindings, readBindings),
        });
    return fields;
}

} // namespace

void registerProgramSerializers(Registry& registry)
{
    addSerializer<vrn::Shader, shaderFields>(registry, "vrn::Shader");
    addSerializer<vrn::Program, programFields>(registry, "vrn::Program");
}

} // namespace NativeFormat
} // namespace vrnDB
