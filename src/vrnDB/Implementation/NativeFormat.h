#pragma once

// Constants of the native scene format shared by the stream layer and the serializers. The byte
// layout is documented in docs/native-format.md; change both together. The serializers describe
// their classes with the field lists of NativeFields.h.

#include <vrnDB/Registry.h>
#include <vrnDB/Serializer.h>

#include <vrn/Object.h>

#include <cstdint>
#include <string>

namespace vrnDB
{

namespace NativeFormat
{

constexpr std::uint8_t MAGIC[8] = {0x89, 'V', 'R', 'N', 'S', '\r', '\n', 0x1A};
constexpr std::uint32_t VERSION = 1;
constexpr std::size_t HEADER_SIZE = 12;
constexpr std::size_t CHUNK_HEADER_SIZE = 8;
/// Deep enough for any real scene, shallow enough that the recursive reader stays far from the
/// end of a thread's stack even under AddressSanitizer.
constexpr unsigned int MAX_DEPTH = 256;

constexpr std::uint32_t makeTag(char a, char b, char c, char d)
{
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

constexpr std::uint32_t TAG_OBJECT = makeTag('O', 'B', 'J', ' ');
constexpr std::uint32_t TAG_REFERENCE = makeTag('R', 'E', 'F', ' ');
constexpr std::uint32_t TAG_NULL = makeTag('N', 'U', 'L', 'L');
constexpr std::uint32_t TAG_PLACEHOLDER = makeTag('U', 'N', 'K', 'N');

/// "OBJ " for printable tags, "0x01020304" otherwise.
std::string tagName(std::uint32_t tag);

bool hostIsLittleEndian();

/// The serializers of the core classes, by family; the registry calls these once at start-up.
void registerNodeSerializers(Registry& registry);
void registerDrawableSerializers(Registry& registry);
void registerStateSerializers(Registry& registry);

/// The state family's units, which registerStateSerializers() calls in turn.
void registerStateSetSerializers(Registry& registry);
void registerAttributeSerializers(Registry& registry);
void registerTextureSerializers(Registry& registry);
void registerProgramSerializers(Registry& registry);
void registerUniformSerializers(Registry& registry);

} // namespace NativeFormat
} // namespace vrnDB
