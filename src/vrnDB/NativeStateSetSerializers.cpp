// The state set's field list: modes, attributes, their per-unit texture kinds, uniforms, then the
// render bin details. The order is the file layout: see docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/StateSet.h>
#include <vrn/Uniform.h>

#include <vector>

namespace vrnDB
{
namespace NativeFormat
{
namespace
{

// Mask of the bits a stored value may carry. Zero passes too, since it sets no bit outside the
// mask.
constexpr std::uint32_t MODE_VALUE_BITS = vrn::StateAttribute::ON | vrn::StateAttribute::OVERRIDE |
                                          vrn::StateAttribute::PROTECTED | vrn::StateAttribute::INHERIT;

// Shared by the mode, attribute and uniform readers. A bad value marks the stream as failed but is
// still returned, so callers must test is.ok() before they use it.
std::uint32_t readModeValue(InputStream& is)
{
    std::uint32_t value = is.readUInt32();
    // Testing is.ok() first keeps a failed read from being reported as an invalid state value.
    if (is.ok() && (value & ~MODE_VALUE_BITS) != 0) is.fail("invalid state value " + std::to_string(value));
    return value;
}

// Used for the plain mode list and again for each texture unit. Three modes take 28 bytes: a
// 4-byte count, then three pairs of 8.
void writeModes(OutputStream& os, const vrn::StateSet::ModeList& modes)
{
    os.writeUInt32(static_cast<std::uint32_t>(modes.size()));
    for (const auto& mode : modes)
    {
        os.writeUInt32(mode.first);
        os.writeUInt32(mode.second);
    }
}

// The map key is not stored. The readers pass only the object and its value to the state set.
void writeAttributes(OutputStream& os, const vrn::StateSet::AttributeList& attributes)
{
    os.writeUInt32(static_cast<std::uint32_t>(attributes.size()));
    for (const auto& entry : attributes)
    {
        os.writeObject(entry.second.first.get());
        os.writeUInt32(entry.second.second);
    }
}

using ModeEntries = std::vector<std::pair<GLenum, std::uint32_t>>;
using AttributeEntries = std::vector<std::pair<vrn::ref_ptr<vrn::StateAttribute>, std::uint32_t>>;

// Appends to a plain vector instead of the state set, so the caller can drop a partly read list.
// The vector must come in empty.
bool readModes(InputStream& is, ModeEntries& modes)
{
    // 8 is the size of one entry: a 4-byte mode and a 4-byte value.
    std::uint32_t count = is.readCount(8, "modes");
    modes.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        GLenum mode = is.readUInt32();
        std::uint32_t value = readModeValue(is);
        modes.emplace_back(mode, value);
    }
    return is.ok();
}

bool readAttributes(InputStream& is, AttributeEntries& attributes)
{
    // Attributes vary in length, so the entry size given here counts just a chunk header and the
    // 4-byte value.
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE + 4, "attributes");
    attributes.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::StateAttribute> attribute =
            is.readObjectOfType<vrn::StateAttribute>("a state attribute");
        // Read even when the attribute is null, or the next entry would start at the wrong place.
        std::uint32_t value = readModeValue(is);
        // A null attribute is dropped along with its value, so the vector can end up shorter than
        // the stored count.
        if (attribute) attributes.emplace_back(attribute, value);
    }
    return is.ok();
}

bool writeModeList(OutputStream& os, const vrn::StateSet& ss)
{
    writeModes(os, ss.getModeList());
    return os.ok();
}

// Modes are applied after the whole list has been read, so a failure leaves the state set's modes
// as they were.
bool readModeList(InputStream& is, vrn::StateSet& ss)
{
    ModeEntries modes;
    if (!readModes(is, modes)) return false;
    for (const auto& mode : modes)
        ss.setMode(mode.first, mode.second);
    return true;
}

bool writeAttributeList(OutputStream& os, const vrn::StateSet& ss)
{
    writeAttributes(os, ss.getAttributeList());
    return os.ok();
}

bool readAttributeList(InputStream& is, vrn::StateSet& ss)
{
    // The ref_ptr entries keep the new attributes alive until their raw pointers are handed to the
    // state set.
    AttributeEntries attributes;
    if (!readAttributes(is, attributes)) return false;
    for (const auto& attribute : attributes)
        ss.setAttribute(attribute.first.get(), attribute.second);
    return true;
}

// A unit's number is its position, so units without modes must still be written. With modes on
// unit 2 alone, the output is 3, 0, 0, then that unit's list.
bool writeTextureModeLists(OutputStream& os, const vrn::StateSet& ss)
{
    const vrn::StateSet::TextureModeList& textureModes = ss.getTextureModeList();
    os.writeUInt32(static_cast<std::uint32_t>(textureModes.size()));
    for (const auto& modes : textureModes)
        writeModes(os, modes);
    return os.ok();
}

bool readTextureModeLists(InputStream& is, vrn::StateSet& ss)
{
    // A unit takes at least 4 bytes, the count of an empty list.
    std::uint32_t units = is.readCount(4, "texture mode units");
    ModeEntries modes;
    for (std::uint32_t unit = 0; unit < units && is.ok(); ++unit)
    {
        // readModes appends, so without this unit 1 would also receive the modes of unit 0.
        modes.clear();
        // Units are applied one by one: if unit 2 fails, units 0 and 1 stay set.
        if (!readModes(is, modes)) return false;
        for (const auto& mode : modes)
            ss.setTextureMode(unit, mode.first, mode.second);
    }
    return is.ok();
}

// Has its own unit count, as this list and the texture mode list can differ in length.
bool writeTextureAttributeLists(OutputStream& os, const vrn::StateSet& ss)
{
    const vrn::StateSet::TextureAttributeList& textureAttributes = ss.getTextureAttributeList();
    os.writeUInt32(static_cast<std::uint32_t>(textureAttributes.size()));
    for (const auto& attributes : textureAttributes)
        writeAttributes(os, attributes);
    return os.ok();
}

bool readTextureAttributeLists(InputStream& is, vrn::StateSet& ss)
{
    std::uint32_t units = is.readCount(4, "texture attribute units");
    AttributeEntries attributes;
    for (std::uint32_t unit = 0; unit < units && is.ok(); ++unit)
    {
        // Drops the previous unit's attributes, which would otherwise be set on this unit as well.
        attributes.clear();
        if (!readAttributes(is, attributes)) return false;
        for (const auto& attribute : attributes)
            ss.setTextureAttribute(unit, attribute.first.get(), attribute.second);
    }
    return is.ok();
}

bool writeUniformList(OutputStream& os, const vrn::StateSet& ss)
{
    const vrn::StateSet::UniformList& uniforms = ss.getUniformList();
    os.writeUInt32(static_cast<std::uint32_t>(uniforms.size()));
    for (const auto& entry : uniforms)
    {
        os.writeObject(entry.second.first.get());
        os.writeUInt32(entry.second.second);
    }
    return os.ok();
}

// Uniforms are added as they are read, with no vector between, so those ahead of a failure remain
// in the state set.
bool readUniformList(InputStream& is, vrn::StateSet& ss)
{
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE + 4, "uniforms");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::Uniform> uniform = is.readObjectOfType<vrn::Uniform>("a uniform");
        std::uint32_t value = readModeValue(is);
        // The second test matters because readModeValue returns a rejected value after marking the
        // failure.
        if (uniform && is.ok()) ss.addUniform(uniform.get(), value);
    }
    return is.ok();
}

// The hint sets bin details of its own; the stored details, which follow it, are what the writer
// had after it.
const FieldList<vrn::StateSet>& stateSetFields()
{
    using S = vrn::StateSet;
    // Built on the first call and reused afterwards. Each composite pairs a writer with a reader
    // that must consume exactly what was written, so change both together.
    static const FieldList<S> fields(
        objectFields(), {
                            composite<S>(writeModeList, readModeList),
                            composite<S>(writeAttributeList, readAttributeList),
                            composite<S>(writeTextureModeLists, readTextureModeLists),
                            composite<S>(writeTextureAttributeLists, readTextureAttributeLists),
                            composite<S>(writeUniformList, readUniformList),
                            value<S>(&S::getRenderingHint, &S::setRenderingHint),
                            enumeration<S>(&S::getRenderBinMode, &S::setRenderBinMode,
                                           {S::INHERIT_RENDERBIN_DETAILS, S::USE_RENDERBIN_DETAILS,
                                            S::OVERRIDE_RENDERBIN_DETAILS},
                                           "render bin mode"),
                            value<S>(&S::getBinNumber, &S::setBinNumber),
                            value<S>(&S::getBinName, &S::setBinName),
                        });
    return fields;
}

} // namespace

void registerStateSetSerializers(Registry& registry)
{
    addSerializer<vrn::StateSet, stateSetFields>(registry, "vrn::StateSet");
}

// Calls the registration function of each state group in turn; a new group needs its own call here
// to be registered along with them.
void registerStateSerializers(Registry& registry)
{
    registerStateSetSerializers(registry);
    registerAttributeSerializers(registry);
    registerTextureSerializers(registry);
    registerProgramSerializers(registry);
    registerUniformSerializers(registry);
}

} // namespace NativeFormat
} // namespace vrnDB
