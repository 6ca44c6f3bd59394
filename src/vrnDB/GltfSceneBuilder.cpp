/*
 * Turns a parsed glTF model into a scene graph with fixed-function materials. buildScene creates a
 * SceneBuilder, whose build() picks the root nodes and descends through buildNode, buildMesh and
 * buildPrimitive, while locate checks accessor ranges against their buffers before they are read.
 * Nodes, meshes, states and textures are cached by index, so what the model shares stays shared in
 * the scene. Trouble comes in two kinds: fail() records an error that ends the build, and warn()
 * notes something dropped or replaced and lets it go on. Both can lead to a null result, so
 * buildMesh and buildNode look at _error to tell them apart.
 */
#include "Implementation/Gltf.h"

#include <vrn/AlphaFunc.h>
#include <vrn/Array.h>
#include <vrn/BlendFunc.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/LightModel.h>
#include <vrn/Material.h>
#include <vrn/MatrixTransform.h>
#include <vrn/Notify.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/Quat.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>
#include <vrn/UserValueList.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace vrnDB
{

namespace Gltf
{

// Names of the value lists attached as user data: light descriptions on the nodes made by
// addLight, extras on node transforms and material factors on state sets. Code that looks for this
// data has to use the same names.
const char* const kLightListName = "KHR_lights_punctual";
const char* const kExtrasListName = "extras";
const char* const kMaterialListName = "pbrMetallicRoughness";

// The point (1, 2, 3) becomes (1, -3, 2). This is a pure quarter turn with determinant 1, not a
// mirroring, so triangles keep their winding and back-face culling still works.
vrn::Matrixd yUpToZUp()
{
    // Rows are the images of the axes under p * M: x stays, y goes to z, z goes to -y.
    return vrn::Matrixd(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
}

} // namespace Gltf

namespace
{

// Ceiling on elements of an accessor that no buffer backs (all zeros, or sparse): without it a
// few bytes of JSON could ask for gigabytes.
const std::size_t kMaxUnbackedElements = std::size_t(1) << 26;
// Deeper hierarchies than this are refused rather than walked recursively.
const int kMaxNodeDepth = 512;

// An unknown type counts as zero components. That is below the minimum in each call of readFloats,
// which therefore refuses it.
int componentCount(int type)
{
    switch (type)
    {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
        return 4;
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

// Zero marks a type that is not read here, and callers must test for it: locate divides by the
// stride, which falls back to the element size when the view gives none.
int componentSize(int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Turns one stored component into a float. Normalized signed types have one more negative value
// than positive ones, so the result is clamped: -128 / 127 is about -1.008 and becomes -1, while
// 127 gives exactly 1. The 32-bit integers ignore the normalized flag. Wider values are copied
// with memcpy because an element may start at an address that does not suit their type.
float readComponent(const unsigned char* p, int componentType, bool normalized)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    {
        const float v = float(*reinterpret_cast<const std::int8_t*>(p));
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? float(*p) / 255.0f : float(*p);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    {
        std::int16_t s;
        std::memcpy(&s, p, 2);
        return normalized ? std::max(float(s) / 32767.0f, -1.0f) : float(s);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        std::uint16_t s;
        std::memcpy(&s, p, 2);
        return normalized ? float(s) / 65535.0f : float(s);
    }
    case TINYGLTF_COMPONENT_TYPE_INT:
    {
        std::int32_t s;
        std::memcpy(&s, p, 4);
        return float(s);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    {
        std::uint32_t s;
        std::memcpy(&s, p, 4);
        return float(s);
    }
    default:
    {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    }
}

// Widens an index to 32 bits without a detour through float, which could not hold each large value
// exactly.
std::uint32_t readIndex(const unsigned char* p, int componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return *p;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        std::uint16_t s;
        std::memcpy(&s, p, 2);
        return s;
    }
    default:
    {
        std::uint32_t s;
        std::memcpy(&s, p, 4);
        return s;
    }
    }
}

/// Where the elements of one accessor (or one part of a sparse accessor) lie, checked against
/// the buffer that holds them.
struct ElementRange
{
    // Points into a buffer of the model and owns nothing, so it is good only as long as the model
    // is. Null tells readFloats that no buffer view was read.
    const unsigned char* data = nullptr;
    // Bytes from the start of one element to the start of the next.
    std::size_t stride = 0;
};

// The constructor only stores references, so the model, images, settings and warnings must outlive
// the builder. Use a new builder for each build, since build() clears neither the mesh, state and
// texture caches nor the recorded error.
class SceneBuilder
{
public:
    SceneBuilder(const tinygltf::Model& model, const std::vector<vrn::ref_ptr<vrn::Image>>& images,
                 const Gltf::BuildSettings& settings, std::vector<std::string>& warnings)
        : _model(model), _images(images), _settings(settings), _warnings(warnings)
    {
    }

    // Returns null on failure, and error() then holds the reason.
    vrn::ref_ptr<vrn::Node> build();
    const std::string& error() const { return _error; }

private:
    // Keeps the first message, which lies nearest to the cause. It returns false so that a bool
    // check can end with "return fail(...)".
    bool fail(const std::string& what)
    {
        if (_error.empty()) _error = what;
        return false;
    }
    void warn(const std::string& what) { _warnings.push_back(what); }

    bool locate(int bufferViewIndex, std::size_t byteOffset, std::size_t count, std::size_t elementSize,
                const std::string& what, ElementRange& range);
    bool readFloats(int accessorIndex, int minComponents, int maxComponents, std::vector<float>& out,
                    int& components, const std::string& what);
    bool readIndices(int accessorIndex, std::vector<std::uint32_t>& out);

    vrn::Node* buildNode(int index, int depth);
    vrn::Geode* buildMesh(int meshIndex, const std::vector<double>& nodeWeights);
    bool addPrimitiveSet(vrn::Geometry& geometry, const tinygltf::Mesh& mesh, std::size_t primitiveIndex);
    vrn::Geometry* buildPrimitive(const tinygltf::Mesh& mesh, std::size_t primitiveIndex,
                                  const std::vector<double>& weights);
    vrn::StateSet* materialState(int materialIndex, bool lit, bool vertexColours);
    vrn::Texture2D* texture(int textureIndex);
    void addLight(vrn::Group* parent, const tinygltf::Node& node, const std::string& nodeName);

    const tinygltf::Model& _model;
    const std::vector<vrn::ref_ptr<vrn::Image>>& _images;
    const Gltf::BuildSettings& _settings;
    std::vector<std::string>& _warnings;
    std::string _error;

    // The finished transform of each glTF node. These references keep alive the raw pointers that
    // buildNode returns, and a node reached through two parents is one object in the scene.
    std::vector<vrn::ref_ptr<vrn::Node>> _nodes;
    // Marks the nodes on the path now being walked; meeting a marked one again means a cycle.
    std::vector<char> _visiting;
    // Holds only geodes built with the mesh's own morph weights. A node that overrides the weights
    // gets a geode of its own, which is not stored here.
    std::map<int, vrn::ref_ptr<vrn::Geode>> _meshes;
    // Keyed by material, lit and vertex colours, because one material needs different state for
    // lines than for triangles, and again when the colours come from the vertices.
    std::map<std::tuple<int, bool, bool>, vrn::ref_ptr<vrn::StateSet>> _states;
    // A null entry remembers a texture that could not be made, so its warning is given once.
    std::map<int, vrn::ref_ptr<vrn::Texture2D>> _textures;
    int _cameras = 0;
};

// Follows the chain from view to buffer to bytes, testing each index before it is used. On failure
// the range is left untouched. The element size must not be zero, since the stride may be taken
// from it and is divided by.
bool SceneBuilder::locate(int bufferViewIndex, std::size_t byteOffset, std::size_t count,
                          std::size_t elementSize, const std::string& what, ElementRange& range)
{
    if (bufferViewIndex < 0 || std::size_t(bufferViewIndex) >= _model.bufferViews.size())
        return fail(what + " names buffer view " + std::to_string(bufferViewIndex) +
                    ", which does not exist");
    const tinygltf::BufferView& view = _model.bufferViews[std::size_t(bufferViewIndex)];
    if (view.buffer < 0 || std::size_t(view.buffer) >= _model.buffers.size())
        return fail("buffer view " + std::to_string(bufferViewIndex) + " names buffer " +
                    std::to_string(view.buffer) + ", which does not exist");
    const std::vector<unsigned char>& data = _model.buffers[std::size_t(view.buffer)].data;
    // Comparing the offset first keeps the subtraction from wrapping. In a buffer of 100 bytes, a
    // view at offset 60 with length 50 is refused because only 40 bytes remain.
    if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset)
        return fail("buffer view " + std::to_string(bufferViewIndex) + " runs past the end of buffer " +
                    std::to_string(view.buffer) + " (" + std::to_string(data.size()) + " bytes)");
    const std::size_t stride = view.byteStride ? view.byteStride : elementSize;
    // A stride shorter than the element would make elements overlap, and 252 is the largest stride
    // that glTF allows. Zero means tightly packed and was replaced by the element size above.
    if (view.byteStride && (view.byteStride < elementSize || view.byteStride > 252))
        return fail("buffer view " + std::to_string(bufferViewIndex) + " has a byte stride of " +
                    std::to_string(view.byteStride) + " for elements of " + std::to_string(elementSize) +
                    " bytes");
    // (count - 1) * stride + elementSize must fit after the offset, without overflowing on the way.
    bool fits = byteOffset <= view.byteLength;
    if (fits && count > 0)
    {
        const std::size_t room = view.byteLength - byteOffset;
        // The last element needs only its own size, not a whole stride. With 96 bytes of room,
        // elements of 12 bytes and a stride of 16, (96 - 12) / 16 gives 5, so six elements fit:
        // the last starts at 80 and ends at 92. The first test keeps room - elementSize from
        // wrapping.
        fits = elementSize <= room && (count - 1) <= (room - elementSize) / stride;
    }
    if (!fits)
        return fail(what + " of " + std::to_string(count) + " elements runs past the end of buffer view " +
                    std::to_string(bufferViewIndex) + " (" + std::to_string(view.byteLength) + " bytes)");
    range.data = data.data() + view.byteOffset + byteOffset;
    range.stride = stride;
    return true;
}

// Delivers an accessor as tightly packed floats whatever its stored type, which is how quantized
// positions and byte colours reach the geometry. The values come from the buffer view, or are
// zeros without one, and sparse replacements are then laid over them. The width found is returned
// in components, so a caller that accepts a range can tell three from four.
bool SceneBuilder::readFloats(int accessorIndex, int minComponents, int maxComponents,
                              std::vector<float>& out, int& components, const std::string& what)
{
    if (accessorIndex < 0 || std::size_t(accessorIndex) >= _model.accessors.size())
        return fail(what + " names accessor " + std::to_string(accessorIndex) + ", which does not exist");
    const tinygltf::Accessor& accessor = _model.accessors[std::size_t(accessorIndex)];
    const std::string name = "accessor " + std::to_string(accessorIndex);
    components = componentCount(accessor.type);
    const int size = componentSize(accessor.componentType);
    if (components < minComponents || components > maxComponents || size == 0)
        return fail(name + " (" + what + ") has an unusable element type");
    const std::size_t elementSize = std::size_t(size) * std::size_t(components);
    const std::size_t count = accessor.count;

    ElementRange range;
    // With a buffer view, the bytes present bound the count. Without one only the constant does:
    // 67,108,864 elements, which for three components already means 805,306,368 bytes of floats.
    if (accessor.bufferView >= 0)
    {
        if (!locate(accessor.bufferView, accessor.byteOffset, count, elementSize, name, range)) return false;
    }
    else if (count > kMaxUnbackedElements)
        return fail(name + " declares " + std::to_string(count) + " elements and no buffer holds them");

    // The zeros are the real contents of an accessor without a view, and the base into which
    // sparse values are written. The product cannot overflow, because the count was bounded just
    // above.
    out.assign(count * std::size_t(components), 0.0f);
    if (range.data)
    {
        float* target = out.data();
        for (std::size_t i = 0; i < count; ++i)
        {
            const unsigned char* element = range.data + i * range.stride;
            for (int c = 0; c < components; ++c)
                *target++ = readComponent(element + std::size_t(c) * std::size_t(size),
                                          accessor.componentType, accessor.normalized);
        }
    }

    // This must follow the dense read, which would otherwise overwrite the replaced elements.
    if (accessor.sparse.isSparse)
    {
        const int sparseCount = accessor.sparse.count;
        if (sparseCount < 0 || std::size_t(sparseCount) > count)
            return fail(name + " replaces " + std::to_string(sparseCount) + " of its " +
                        std::to_string(count) + " elements");
        const int indexType = accessor.sparse.indices.componentType;
        const int indexSize = componentSize(indexType);
        if (indexSize == 0 || indexType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
            accessor.sparse.indices.byteOffset < 0 || accessor.sparse.values.byteOffset < 0)
            return fail(name + " has unusable sparse indices");
        ElementRange indices;
        ElementRange values;
        // Both ranges are checked for the full sparse count before either is read. Where a view
        // gives a stride, locate has made sure that it is no smaller than the element, so the
        // tight steps of the loop below stay within the checked range.
        if (!locate(accessor.sparse.indices.bufferView, std::size_t(accessor.sparse.indices.byteOffset),
                    std::size_t(sparseCount), std::size_t(indexSize), name + " (sparse indices)", indices) ||
            !locate(accessor.sparse.values.bufferView, std::size_t(accessor.sparse.values.byteOffset),
                    std::size_t(sparseCount), elementSize, name + " (sparse values)", values))
            return false;
        // Sparse data is tightly packed whatever the view's stride says.
        for (int i = 0; i < sparseCount; ++i)
        {
            const std::uint32_t at =
                readIndex(indices.data + std::size_t(i) * std::size_t(indexSize), indexType);
            // The position comes from the file and is about to index the output, so it is tested
            // for each replacement.
            if (at >= count) return fail(name + " replaces element " + std::to_string(at) + " past its end");
            const unsigned char* element = values.data + std::size_t(i) * elementSize;
            for (int c = 0; c < components; ++c)
                out[std::size_t(at) * std::size_t(components) + std::size_t(c)] =
                    readComponent(element + std::size_t(c) * std::size_t(size), accessor.componentType,
                                  accessor.normalized);
        }
    }
    return true;
}

// Yields the indices as 32-bit numbers but does not compare them with a vertex count. Both callers
// do that before using them.
bool SceneBuilder::readIndices(int accessorIndex, std::vector<std::uint32_t>& out)
{
    if (accessorIndex < 0 || std::size_t(accessorIndex) >= _model.accessors.size())
        return fail("indices name accessor " + std::to_string(accessorIndex) + ", which does not exist");
    const tinygltf::Accessor& accessor = _model.accessors[std::size_t(accessorIndex)];
    const std::string name = "accessor " + std::to_string(accessorIndex);
    const int type = accessor.componentType;
    if (accessor.type != TINYGLTF_TYPE_SCALAR ||
        (type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
         type != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
        return fail(name + " holds indices of an unusable type");
    if (accessor.sparse.isSparse || accessor.bufferView < 0)
    {
        // Rare enough for indices that the general path serves.
        std::vector<float> values;
        int components = 0;
        // This limit, 16,777,216, is lower than the one in readFloats and concerns only accessors
        // without a buffer view; with a view, the size of the buffer is the limit.
        if (accessor.count > (std::size_t(1) << 24) && accessor.bufferView < 0)
            return fail(name + " declares " + std::to_string(accessor.count) +
                        " indices and no buffer holds them");
        if (!readFloats(accessorIndex, 1, 1, values, components, "indices")) return false;
        out.assign(values.begin(), values.end());
        return true;
    }
    const std::size_t size = std::size_t(componentSize(type));
    ElementRange range;
    if (!locate(accessor.bufferView, accessor.byteOffset, accessor.count, size, name, range)) return false;
    out.resize(accessor.count);
    // Tightly packed 32-bit indices already have the layout of the result and are copied in one
    // block. Other widths and strides go through the loop below.
    if (range.stride == size && type == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT && !out.empty())
    {
        std::memcpy(out.data(), range.data, out.size() * 4);
        return true;
    }
    for (std::size_t i = 0; i < accessor.count; ++i)
        out[i] = readIndex(range.data + i * range.stride, type);
    return true;
}

// An empty list counts as finite, so attributes that the primitive lacks pass the test in
// buildPrimitive.
bool allFinite(const std::vector<float>& values)
{
    for (float v : values)
    {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

/// Calls f(a, b, c) for every triangle of a triangle mode, by vertex index.
template <class F>
void forEachTriangle(int mode, const std::vector<std::uint32_t>& indices, std::size_t count, F f)
{
    // Without indices the vertices are used in order, so the position in the sequence is the
    // vertex number. With indices, count must not exceed their number.
    auto at = [&](std::size_t i) { return indices.empty() ? std::uint32_t(i) : indices[i]; };
    if (mode == TINYGLTF_MODE_TRIANGLES)
    {
        // Written as i + 2 < count because count is unsigned and count - 2 would wrap for fewer
        // than two. Seven vertices give two triangles, and the last vertex is left over.
        for (std::size_t i = 0; i + 2 < count; i += 3)
            f(at(i), at(i + 1), at(i + 2));
    }
    else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP)
    {
        for (std::size_t i = 0; i + 2 < count; ++i)
        {
            // Each second triangle of a strip runs the other way round, so its first two corners
            // are swapped. Vertices 0 to 3 give (0, 1, 2) and (2, 1, 3); without the swap the
            // normals computed from neighbouring triangles would cancel out.
            if (i % 2)
                f(at(i + 1), at(i), at(i + 2));
            else
                f(at(i), at(i + 1), at(i + 2));
        }
    }
    else if (mode == TINYGLTF_MODE_TRIANGLE_FAN)
    {
        // Each triangle shares vertex 0: four vertices give (0, 1, 2) and (0, 2, 3).
        for (std::size_t i = 1; i + 1 < count; ++i)
            f(at(0), at(i), at(i + 1));
    }
}

// Changes the coordinates in place. An absent member, or an offset or scale without exactly two
// entries, keeps its neutral value. It must run before buildPrimitive flips v, since the rotation
// assumes that v runs downwards.
void applyTextureTransform(const tinygltf::Value& transform, std::vector<float>& uv)
{
    double offset[2] = {0, 0};
    double scale[2] = {1, 1};
    double rotation = 0;
    if (transform.Has("offset") && transform.Get("offset").ArrayLen() == 2)
        for (int i = 0; i < 2; ++i)
            offset[i] = transform.Get("offset").Get(i).GetNumberAsDouble();
    if (transform.Has("scale") && transform.Get("scale").ArrayLen() == 2)
        for (int i = 0; i < 2; ++i)
            scale[i] = transform.Get("scale").Get(i).GetNumberAsDouble();
    if (transform.Has("rotation") && transform.Get("rotation").IsNumber())
        rotation = transform.Get("rotation").GetNumberAsDouble();
    // Scale, then a turn counter-clockwise as the image is seen (v runs downwards), then offset.
    const double c = std::cos(rotation);
    // For a quarter turn c is 0 and s is 1. With scale 1 and offset (0, 1), the point (1, 0) turns
    // to (0, -1) and then moves to (0, 0).
    const double s = std::sin(rotation);
    for (std::size_t i = 0; i + 1 < uv.size(); i += 2)
    {
        // Both scaled values are taken before either is stored, because the second result needs
        // the old u as well.
        const double u = uv[i] * scale[0];
        const double v = uv[i + 1] * scale[1];
        uv[i] = float(c * u + s * v + offset[0]);
        uv[i + 1] = float(-s * u + c * v + offset[1]);
    }
}

// Gives nested data flat, dotted names: {"a": {"b": [5, 7]}} becomes "a.b.0" = 5 and "a.b.1" = 7.
// Numbers are stored as doubles, whole numbers included.
vrn::ref_ptr<vrn::UserValueList> flattenExtras(const tinygltf::Value& extras)
{
    vrn::ref_ptr<vrn::UserValueList> list = new vrn::UserValueList(Gltf::kExtrasListName);
    struct Item
    {
        std::string name;
        const tinygltf::Value* value;
    };
    // A stack of its own replaces recursion, so deeply nested data uses heap memory instead of the
    // call stack. The items point into the extras, which must stay unchanged meanwhile. The
    // outermost value has an empty name.
    std::vector<Item> pending{{"", &extras}};
    while (!pending.empty())
    {
        // Copied before the pop, which would leave a reference to the last item dangling.
        Item item = pending.back();
        pending.pop_back();
        const tinygltf::Value& v = *item.value;
        // A null value matches none of the branches and is left out. Empty objects and arrays
        // leave no trace either, so the list can end up empty.
        if (v.IsBool())
            list->setBoolean(item.name, v.Get<bool>());
        else if (v.IsNumber())
            list->setNumber(item.name, v.GetNumberAsDouble());
        else if (v.IsString())
            list->setString(item.name, v.Get<std::string>());
        else if (v.IsObject() || v.IsArray())
        {
            // Pushed in reverse so that the list keeps the file's order (objects come sorted by key).
            std::vector<Item> children;
            const std::string prefix = item.name.empty() ? std::string() : item.name + ".";
            if (v.IsObject())
            {
                for (const auto& member : v.Get<tinygltf::Value::Object>())
                    children.push_back({prefix + member.first, &member.second});
            }
            else
            {
                for (std::size_t i = 0; i < v.ArrayLen(); ++i)
                    children.push_back({prefix + std::to_string(i), &v.Get(int(i))});
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back(*it);
        }
    }
    return list;
}

// Repeat is glTF's default, and it also serves for values that are not known here.
vrn::Texture::WrapMode wrapMode(int mode)
{
    switch (mode)
    {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE:
        return vrn::Texture::CLAMP_TO_EDGE;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT:
        return vrn::Texture::MIRROR;
    default:
        return vrn::Texture::REPEAT;
    }
}

// The fallback serves when the sampler names no filter or one that is not known here.
vrn::Texture::FilterMode filterMode(int mode, vrn::Texture::FilterMode fallback)
{
    switch (mode)
    {
    case TINYGLTF_TEXTURE_FILTER_NEAREST:
        return vrn::Texture::NEAREST;
    case TINYGLTF_TEXTURE_FILTER_LINEAR:
        return vrn::Texture::LINEAR;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST:
        return vrn::Texture::NEAREST_MIPMAP_NEAREST;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST:
        return vrn::Texture::LINEAR_MIPMAP_NEAREST;
    case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR:
        return vrn::Texture::NEAREST_MIPMAP_LINEAR;
    case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR:
        return vrn::Texture::LINEAR_MIPMAP_LINEAR;
    default:
        return fallback;
    }
}

// The cache owns the texture and the caller gets a plain pointer. The map entry is made before the
// checks, so an early return leaves a null behind and the next request ends at the lookup without
// a second warning. A null result means that the material is drawn without the texture.
vrn::Texture2D* SceneBuilder::texture(int textureIndex)
{
    auto found = _textures.find(textureIndex);
    if (found != _textures.end()) return found->second.get();
    vrn::ref_ptr<vrn::Texture2D>& result = _textures[textureIndex];
    if (textureIndex < 0 || std::size_t(textureIndex) >= _model.textures.size())
    {
        warn("texture " + std::to_string(textureIndex) + " does not exist; drawn without it");
        return nullptr;
    }
    const tinygltf::Texture& source = _model.textures[std::size_t(textureIndex)];
    if (source.source < 0 || std::size_t(source.source) >= _images.size() ||
        !_images[std::size_t(source.source)])
    {
        warn("texture " + std::to_string(textureIndex) + " has no readable image; drawn without it");
        return nullptr;
    }
    result = new vrn::Texture2D(_images[std::size_t(source.source)].get());
    result->setName(source.name);
    // Set before the sampler is looked at, so that a texture without one, or with a bad sampler
    // index, still repeats as glTF expects.
    result->setWrap(vrn::Texture::WRAP_S, vrn::Texture::REPEAT);
    result->setWrap(vrn::Texture::WRAP_T, vrn::Texture::REPEAT);
    if (source.sampler >= 0 && std::size_t(source.sampler) < _model.samplers.size())
    {
        const tinygltf::Sampler& sampler = _model.samplers[std::size_t(source.sampler)];
        result->setWrap(vrn::Texture::WRAP_S, wrapMode(sampler.wrapS));
        result->setWrap(vrn::Texture::WRAP_T, wrapMode(sampler.wrapT));
        result->setFilter(vrn::Texture::MIN_FILTER,
                          filterMode(sampler.minFilter, vrn::Texture::LINEAR_MIPMAP_LINEAR));
        vrn::Texture::FilterMode mag = filterMode(sampler.magFilter, vrn::Texture::LINEAR);
        // Magnification uses no mipmaps, so a mipmap filter given here is reduced to plain linear.
        if (mag != vrn::Texture::NEAREST) mag = vrn::Texture::LINEAR;
        result->setFilter(vrn::Texture::MAG_FILTER, mag);
    }
    return result.get();
}

// Stands in for list entries that are missing as well as for those that are infinite or not a
// number, so short colour lists need no check by the caller.
double number(const std::vector<double>& values, std::size_t i, double fallback)
{
    return i < values.size() && std::isfinite(values[i]) ? values[i] : fallback;
}

/// How much of the base colour fixed-function lighting keeps as diffuse: smooth metals give half
/// of it to the specular term, rough surfaces keep all of it.
double diffuseShare(double metallic, double roughness)
{
    // A full metal keeps 0.5 at roughness 0, 0.75 at roughness 0.5 and 1 at roughness 1. With
    // metallic 0 the share is 1 whatever the roughness.
    return 1.0 - 0.5 * metallic * (1.0 - roughness);
}

// Builds the state on first use and returns the same object afterwards, so a later change to it
// would show on each geometry that shares it. The flag vertexColours says that the geometry has a
// colour array of its own, which then drives the lit colour.
vrn::StateSet* SceneBuilder::materialState(int materialIndex, bool lit, bool vertexColours)
{
    const auto key = std::make_tuple(materialIndex, lit, vertexColours);
    auto found = _states.find(key);
    if (found != _states.end()) return found->second.get();
    vrn::ref_ptr<vrn::StateSet>& state = _states[key];
    state = new vrn::StateSet();

    // Serves primitives without a material, with index -1, as well as those whose index is out of
    // range; only the latter are warned about.
    static const tinygltf::Material defaultMaterial;
    const bool known = materialIndex >= 0 && std::size_t(materialIndex) < _model.materials.size();
    if (materialIndex >= 0 && !known)
        warn("material " + std::to_string(materialIndex) + " does not exist; the default material is used");
    const tinygltf::Material& material =
        known ? _model.materials[std::size_t(materialIndex)] : defaultMaterial;
    const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
    state->setName(material.name);

    // Keeps the shares and the gloss computed below between 0 and 1. With the constant as its
    // first argument, std::max also turns a factor that is not a number into 0.
    const double metallic = std::min(1.0, std::max(0.0, pbr.metallicFactor));
    const double roughness = std::min(1.0, std::max(0.0, pbr.roughnessFactor));
    const vrn::Vec4f base(float(number(pbr.baseColorFactor, 0, 1)), float(number(pbr.baseColorFactor, 1, 1)),
                          float(number(pbr.baseColorFactor, 2, 1)), float(number(pbr.baseColorFactor, 3, 1)));
    double emissiveStrength = 1.0;
    auto strength = material.extensions.find("KHR_materials_emissive_strength");
    if (strength != material.extensions.end() && strength->second.Has("emissiveStrength"))
        emissiveStrength = strength->second.Get("emissiveStrength").GetNumberAsDouble();

    // The model's own values ride along, so that writing the model again gives them back.
    vrn::ref_ptr<vrn::UserValueList> values = new vrn::UserValueList(Gltf::kMaterialListName);
    // These are the clamped factors, so a value outside 0 to 1 is kept as the nearer limit.
    values->setNumber("metallicFactor", metallic);
    values->setNumber("roughnessFactor", roughness);
    for (int i = 0; i < 4; ++i)
        values->setNumber("baseColorFactor." + std::to_string(i), base[i]);
    for (int i = 0; i < 3; ++i)
        values->setNumber("emissiveFactor." + std::to_string(i),
                          number(material.emissiveFactor, std::size_t(i), 0));
    values->setNumber("emissiveStrength", emissiveStrength);
    state->setUserData(values.get());

    if (lit)
    {
        const float share = float(diffuseShare(metallic, roughness));
        vrn::ref_ptr<vrn::Material> fixed = new vrn::Material();
        const vrn::Vec4f diffuse(base.r() * share, base.g() * share, base.b() * share, base.a());
        const float gloss = float(1.0 - roughness);
        vrn::Vec4f specular;
        // Non-metals reflect a faint grey of 0.04, metals their base colour, and roughness dims
        // both. For a base of 0.8 with metallic 0.5 and roughness 0.5, 0.04 + 0.76 * 0.5 gives
        // 0.42, and the gloss of 0.5 makes it 0.21.
        for (int i = 0; i < 3; ++i)
            specular[i] = float((0.04 + (base[i] - 0.04) * metallic) * gloss);
        specular[3] = 1.0f;
        const vrn::Vec4f emission(float(number(material.emissiveFactor, 0, 0) * emissiveStrength),
                                  float(number(material.emissiveFactor, 1, 0) * emissiveStrength),
                                  float(number(material.emissiveFactor, 2, 0) * emissiveStrength), 1.0f);
        fixed->setAmbient(vrn::Material::FRONT_AND_BACK, diffuse);
        fixed->setDiffuse(vrn::Material::FRONT_AND_BACK, diffuse);
        fixed->setSpecular(vrn::Material::FRONT_AND_BACK, specular);
        fixed->setEmission(vrn::Material::FRONT_AND_BACK, emission);
        // Spans OpenGL's shininess range, whose upper limit is 128: gloss 1 gives 128, gloss 0.5
        // gives 32, and a fully rough surface stops at 1.
        fixed->setShininess(vrn::Material::FRONT_AND_BACK, std::max(1.0f, 128.0f * gloss * gloss));
        // The vertex colour now replaces both ambient and diffuse, which is why buildPrimitive
        // multiplies the base colour and the diffuse share into it.
        if (vertexColours) fixed->setColorMode(vrn::Material::AMBIENT_AND_DIFFUSE);
        state->setAttribute(fixed.get());
        state->setMode(GL_LIGHTING, vrn::StateAttribute::ON);
    }
    else
        state->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);

    if (pbr.baseColorTexture.index >= 0)
    {
        // Texture unit 0 is the one for which buildPrimitive sets the coordinates. If the texture
        // could not be made, the state simply goes without it.
        if (vrn::Texture2D* tex = texture(pbr.baseColorTexture.index))
            state->setTextureAttributeAndModes(0, tex, vrn::StateAttribute::ON);
    }

    if (material.alphaMode == "MASK")
        state->setAttributeAndModes(new vrn::AlphaFunc(vrn::AlphaFunc::GEQUAL, float(material.alphaCutoff)));
    else if (material.alphaMode == "BLEND")
    {
        state->setAttributeAndModes(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
        // The depth test stays on, so opaque surfaces still hide transparent ones, but depth
        // writing is off, so a transparent surface does not block what is drawn behind it later.
        state->setAttribute(new vrn::Depth(vrn::Depth::LESS, 0.0, 1.0, false));
        state->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
    }

    if (material.doubleSided)
    {
        state->setMode(GL_CULL_FACE, vrn::StateAttribute::OFF);
        if (lit)
        {
            // With culling off, back faces become visible; two-sided lighting turns their normals
            // round so that they are not lit as if seen from the front.
            vrn::ref_ptr<vrn::LightModel> model = new vrn::LightModel();
            model->setTwoSided(true);
            state->setAttribute(model.get());
        }
    }
    else
        state->setAttributeAndModes(new vrn::CullFace(vrn::CullFace::BACK));
    return state.get();
}

// Makes one geometry with its vertex arrays, first primitive set and state. Null means either a
// recorded error, which ends the build, or a warning, after which only this primitive is missing.
// The result is released from its ref_ptr, so the caller must take hold of it at once.
vrn::Geometry* SceneBuilder::buildPrimitive(const tinygltf::Mesh& mesh, std::size_t primitiveIndex,
                                            const std::vector<double>& weights)
{
    const tinygltf::Primitive& primitive = mesh.primitives[primitiveIndex];
    const std::string what = "mesh \"" + mesh.name + "\" primitive " + std::to_string(primitiveIndex);
    // A negative mode means that the file gave none, for which glTF prescribes triangles.
    const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
    if (mode > TINYGLTF_MODE_TRIANGLE_FAN)
    {
        warn(what + " has the unknown mode " + std::to_string(mode) + "; dropped");
        return nullptr;
    }
    // Gives the accessor index of the named attribute, or -1 when the primitive lacks it.
    auto attribute = [&](const char* name)
    {
        auto it = primitive.attributes.find(name);
        return it == primitive.attributes.end() ? -1 : it->second;
    };
    const int positionAccessor = attribute("POSITION");
    if (positionAccessor < 0)
    {
        warn(what + " has no positions; dropped");
        return nullptr;
    }
    std::vector<float> positions;
    int components = 0;
    if (!readFloats(positionAccessor, 3, 3, positions, components, "positions")) return nullptr;
    // This count is the measure for everything that follows: the indices must stay below it and
    // the other attributes must match it.
    const std::size_t vertexCount = positions.size() / 3;

    std::vector<float> normals;
    if (attribute("NORMAL") >= 0 && !readFloats(attribute("NORMAL"), 3, 3, normals, components, "normals"))
        return nullptr;

    // Morph targets at the weights of the node (or of the mesh).
    for (std::size_t t = 0; t < primitive.targets.size() && t < weights.size(); ++t)
    {
        const double w = weights[t];
        if (w == 0.0 || !std::isfinite(w)) continue;
        for (const char* name : {"POSITION", "NORMAL"})
        {
            auto it = primitive.targets[t].find(name);
            std::vector<float>& target = name[0] == 'P' ? positions : normals;
            // Differences for normals are skipped when the primitive has no normals of its own,
            // since computed ones already reflect the moved positions.
            if (it == primitive.targets[t].end() || target.empty()) continue;
            std::vector<float> delta;
            if (!readFloats(it->second, 3, 3, delta, components, "morph target")) return nullptr;
            if (delta.size() != target.size())
            {
                warn(what + " has a morph target of another size; ignored");
                continue;
            }
            for (std::size_t i = 0; i < target.size(); ++i)
                target[i] += float(w * delta[i]);
        }
    }

    // The base colour texture names its own coordinate set, which a transform may change again.
    static const tinygltf::Material defaultMaterial;
    const bool knownMaterial =
        primitive.material >= 0 && std::size_t(primitive.material) < _model.materials.size();
    const tinygltf::Material& material =
        knownMaterial ? _model.materials[std::size_t(primitive.material)] : defaultMaterial;
    const tinygltf::TextureInfo& baseTexture = material.pbrMetallicRoughness.baseColorTexture;
    // The extension's own texCoord, when present, takes precedence over that of the texture
    // reference. Only the chosen set is read, and it ends up on texture unit 0.
    int texCoordSet = baseTexture.texCoord;
    auto transform = baseTexture.extensions.find("KHR_texture_transform");
    if (transform != baseTexture.extensions.end() && transform->second.Has("texCoord"))
        texCoordSet = transform->second.Get("texCoord").GetNumberAsInt();
    std::vector<float> texCoords;
    const int texCoordAccessor = attribute(("TEXCOORD_" + std::to_string(std::max(0, texCoordSet))).c_str());
    if (texCoordAccessor >= 0 &&
        !readFloats(texCoordAccessor, 2, 2, texCoords, components, "texture coordinates"))
        return nullptr;
    if (!texCoords.empty() && transform != baseTexture.extensions.end())
        applyTextureTransform(transform->second, texCoords);

    std::vector<float> colours;
    int colourComponents = 0;
    if (attribute("COLOR_0") >= 0 &&
        !readFloats(attribute("COLOR_0"), 3, 4, colours, colourComponents, "vertex colours"))
        return nullptr;

    std::vector<std::uint32_t> indices;
    if (primitive.indices >= 0)
    {
        if (!readIndices(primitive.indices, indices)) return nullptr;
        // This has to precede the computing of normals, which uses the indices unchecked to reach
        // into the positions. A bad index fails the whole model rather than dropping the
        // primitive.
        for (std::uint32_t index : indices)
        {
            if (index >= vertexCount)
            {
                fail(what + " has the index " + std::to_string(index) + " past its " +
                     std::to_string(vertexCount) + " vertices");
                return nullptr;
            }
        }
    }

    if (!allFinite(positions) || !allFinite(normals) || !allFinite(texCoords) || !allFinite(colours))
    {
        warn(what + " has vertex values that are not finite numbers; dropped");
        return nullptr;
    }
    // Attributes that are absent pass. For the others the exact length matters, because the copies
    // below fill arrays of vertexCount elements from them.
    auto sameCount = [&](const std::vector<float>& values, std::size_t n)
    { return values.empty() || values.size() == vertexCount * n; };
    if (!sameCount(normals, 3) || !sameCount(texCoords, 2) ||
        !sameCount(colours, std::size_t(colourComponents)))
    {
        warn(what + " has attributes of different lengths; dropped");
        return nullptr;
    }

    // The modes are numbered with points and lines from 0 to 3 and the triangle modes from 4 to 6,
    // so one comparison separates them.
    const bool triangles = mode >= TINYGLTF_MODE_TRIANGLES;
    // Points and lines are drawn unlit, as they have no surface to take a normal from.
    const bool lit =
        triangles && material.extensions.find("KHR_materials_unlit") == material.extensions.end();
    const std::size_t elementCount = indices.empty() ? vertexCount : indices.size();
    if (lit && normals.empty())
    {
        // Smooth normals, each vertex the area-weighted sum of its triangles' normals.
        normals.assign(positions.size(), 0.0f);
        forEachTriangle(mode, indices, elementCount,
                        [&](std::uint32_t a, std::uint32_t b, std::uint32_t c)
                        {
                            const vrn::Vec3f pa(positions[a * 3], positions[a * 3 + 1], positions[a * 3 + 2]);
                            const vrn::Vec3f pb(positions[b * 3], positions[b * 3 + 1], positions[b * 3 + 2]);
                            const vrn::Vec3f pc(positions[c * 3], positions[c * 3 + 1], positions[c * 3 + 2]);
                            // The length of the cross product is twice the triangle's area, so
                            // adding it unnormalized gives large triangles more weight. Two edges
                            // at right angles of lengths 2 and 1 give a length of 2 for an area of
                            // 1.
                            const vrn::Vec3f n = (pb - pa) ^ (pc - pa);
                            for (std::uint32_t v : {a, b, c})
                                for (int i = 0; i < 3; ++i)
                                    normals[v * 3 + std::uint32_t(i)] += n[i];
                        });
        for (std::size_t v = 0; v < vertexCount; ++v)
        {
            vrn::Vec3f n(normals[v * 3], normals[v * 3 + 1], normals[v * 3 + 2]);
            // A vertex that belongs to no triangle, or only to degenerate ones, has a zero sum; it
            // keeps the zero normal rather than being divided by zero.
            if (n.length() > 0.0f) n.normalize();
            for (int i = 0; i < 3; ++i)
                normals[v * 3 + std::size_t(i)] = n[i];
        }
    }

    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
    vrn::ref_ptr<vrn::Vec3Array> vertexArray = new vrn::Vec3Array(vertexCount);
    if (vertexCount > 0)
        std::memcpy(static_cast<void*>(vertexArray->data()), positions.data(),
                    positions.size() * sizeof(float));
    geometry->setVertexArray(vertexArray.get());
    // Normals supplied for points or lines are dropped, since those are drawn without lighting.
    if (triangles && !normals.empty())
    {
        vrn::ref_ptr<vrn::Vec3Array> normalArray = new vrn::Vec3Array(vertexCount);
        std::memcpy(static_cast<void*>(normalArray->data()), normals.data(), normals.size() * sizeof(float));
        geometry->setNormalArray(normalArray.get(), vrn::Geometry::BIND_PER_VERTEX);
    }
    if (!texCoords.empty())
    {
        // glTF counts v from the image's top row; images here keep the bottom row first.
        vrn::ref_ptr<vrn::Vec2Array> texCoordArray = new vrn::Vec2Array(vertexCount);
        for (std::size_t v = 0; v < vertexCount; ++v)
            (*texCoordArray)[v].set(texCoords[v * 2], 1.0f - texCoords[v * 2 + 1]);
        geometry->setTexCoordArray(0, texCoordArray.get());
    }
    if (!colours.empty())
    {
        // Colours carry the material's base colour too, since they replace it as the lit colour.
        const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
        // Must use the same clamping and share as materialState, so that vertices coloured white
        // look like the same material without vertex colours.
        const double share = lit ? diffuseShare(std::min(1.0, std::max(0.0, pbr.metallicFactor)),
                                                std::min(1.0, std::max(0.0, pbr.roughnessFactor)))
                                 : 1.0;
        vrn::ref_ptr<vrn::Vec4Array> colourArray = new vrn::Vec4Array(vertexCount);
        for (std::size_t v = 0; v < vertexCount; ++v)
        {
            vrn::Vec4f& c = (*colourArray)[v];
            for (int i = 0; i < 4; ++i)
            {
                // Three-component colours get an alpha of 1. The share dims only red, green and
                // blue: a vertex value of 0.5 with a base of 0.8 and a share of 0.75 gives 0.3,
                // while alpha is just the product of both alphas.
                const float value =
                    i < colourComponents ? colours[v * std::size_t(colourComponents) + std::size_t(i)] : 1.0f;
                c[i] = float(value * number(pbr.baseColorFactor, std::size_t(i), 1) * (i < 3 ? share : 1.0));
            }
        }
        geometry->setColorArray(colourArray.get(), vrn::Geometry::BIND_PER_VERTEX);
    }
    else if (!lit)
    {
        // Unlit points, lines and surfaces show the base colour itself.
        const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
        // One colour for the whole geometry is enough here. A lit geometry without vertex colours
        // gets no array, because its colour comes from the fixed-function material.
        vrn::ref_ptr<vrn::Vec4Array> colourArray = new vrn::Vec4Array(1);
        for (int i = 0; i < 4; ++i)
            (*colourArray)[0][i] = float(number(pbr.baseColorFactor, std::size_t(i), 1));
        geometry->setColorArray(colourArray.get(), vrn::Geometry::BIND_OVERALL);
    }

    const GLenum glMode = GLenum(mode); // glTF's modes are GL's numbers
    // With at most 65,536 vertices the highest index is 65,535, which still fits in 16 bits and
    // halves the memory for indices.
    if (indices.empty())
        geometry->addPrimitiveSet(new vrn::DrawArrays(glMode, 0, GLsizei(vertexCount)));
    else if (vertexCount <= 65536)
        geometry->addPrimitiveSet(new vrn::DrawElementsUShort(glMode, indices.begin(), indices.end()));
    else
        geometry->addPrimitiveSet(new vrn::DrawElementsUInt(glMode, indices.begin(), indices.end()));
    geometry->setStateSet(materialState(primitive.material, lit, !colours.empty()));
    return geometry.release();
}

// Adds another primitive to a geometry that buildPrimitive made for the same attributes and
// material, so only its indices are read. They are checked against the vertex count of that
// geometry, and false means that an error was recorded.
bool SceneBuilder::addPrimitiveSet(vrn::Geometry& geometry, const tinygltf::Mesh& mesh,
                                   std::size_t primitiveIndex)
{
    const tinygltf::Primitive& primitive = mesh.primitives[primitiveIndex];
    const GLenum mode = GLenum(primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode);
    const std::size_t vertexCount = geometry.getVertexArray()->getNumElements();
    if (primitive.indices < 0)
    {
        geometry.addPrimitiveSet(new vrn::DrawArrays(mode, 0, GLsizei(vertexCount)));
        return true;
    }
    std::vector<std::uint32_t> indices;
    if (!readIndices(primitive.indices, indices)) return false;
    for (std::uint32_t index : indices)
    {
        if (index >= vertexCount)
            return fail("mesh \"" + mesh.name + "\" primitive " + std::to_string(primitiveIndex) +
                        " has the index " + std::to_string(index) + " past its " +
                        std::to_string(vertexCount) + " vertices");
    }
    if (vertexCount <= 65536)
        geometry.addPrimitiveSet(new vrn::DrawElementsUShort(mode, indices.begin(), indices.end()));
    else
        geometry.addPrimitiveSet(new vrn::DrawElementsUInt(mode, indices.begin(), indices.end()));
    return true;
}

// Returns a cached geode when the mesh's own weights apply, so that nodes naming the same mesh
// share it. A geode for a node's own weights comes back without an owner, and the caller must
// attach it at once. Null means that an error was recorded.
vrn::Geode* SceneBuilder::buildMesh(int meshIndex, const std::vector<double>& nodeWeights)
{
    if (meshIndex < 0 || std::size_t(meshIndex) >= _model.meshes.size())
    {
        fail("a node names mesh " + std::to_string(meshIndex) + ", which does not exist");
        return nullptr;
    }
    const tinygltf::Mesh& mesh = _model.meshes[std::size_t(meshIndex)];
    // A node that merely repeats the mesh's weights still counts as sharing the mesh.
    const bool ownWeights = !nodeWeights.empty() && nodeWeights != mesh.weights;
    if (!ownWeights)
    {
        auto found = _meshes.find(meshIndex);
        if (found != _meshes.end()) return found->second.get();
    }
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode();
    geode->setName(mesh.name);
    // Primitives over the same vertices and material become one geometry with several primitive
    // sets, as the writer stores a geometry (and as exporters split index ranges).
    struct Shared
    {
        // Both pointers are borrowed: the primitive belongs to the model and the geometry to the
        // geode being filled.
        const tinygltf::Primitive* primitive;
        bool triangles;
        vrn::Geometry* geometry;
    };
    std::vector<Shared> shared;
    for (std::size_t p = 0; p < mesh.primitives.size(); ++p)
    {
        const tinygltf::Primitive& primitive = mesh.primitives[p];
        const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
        const bool triangles = mode >= TINYGLTF_MODE_TRIANGLES;
        // Normals made for a lit primitive cover its own triangles only, so such primitives stay apart.
        const bool knownMaterial =
            primitive.material >= 0 && std::size_t(primitive.material) < _model.materials.size();
        const bool unlit =
            knownMaterial &&
            _model.materials[std::size_t(primitive.material)].extensions.count("KHR_materials_unlit");
        // Primitives with morph targets stay apart because the comparison below looks only at the
        // base attributes, and their targets might differ. Unknown modes are kept out so that
        // buildPrimitive gets to warn about them.
        const bool mergeable = primitive.targets.empty() && mode <= TINYGLTF_MODE_TRIANGLE_FAN &&
                               (!triangles || unlit || primitive.attributes.count("NORMAL"));
        const Shared* same = nullptr;
        for (const Shared& candidate : shared)
        {
            // Triangles and lines over the same vertices are not merged, since lines carry no
            // normals and need the unlit state.
            if (mergeable && candidate.triangles == triangles &&
                candidate.primitive->attributes == primitive.attributes &&
                candidate.primitive->material == primitive.material)
                same = &candidate;
        }
        if (same)
        {
            if (!addPrimitiveSet(*same->geometry, mesh, p)) return nullptr;
            continue;
        }
        vrn::ref_ptr<vrn::Geometry> geometry =
            buildPrimitive(mesh, p, ownWeights ? nodeWeights : mesh.weights);
        // Tells the two kinds of null apart: a recorded error stops the mesh, while a primitive
        // dropped with a warning is skipped on the next line.
        if (!_error.empty()) return nullptr;
        if (!geometry) continue;
        geode->addDrawable(geometry.get());
        if (mergeable) shared.push_back({&primitive, triangles, geometry.get()});
    }
    // Stored only once complete, so a failed mesh never enters the cache.
    if (!ownWeights) _meshes[meshIndex] = geode;
    return geode.release();
}

// Adds nothing when the node has no light, and a bad light index costs only a warning. The light
// is kept as data on a child node, so it moves with the parent's transform, but no light source is
// switched on here.
void SceneBuilder::addLight(vrn::Group* parent, const tinygltf::Node& node, const std::string& nodeName)
{
    auto extension = node.extensions.find("KHR_lights_punctual");
    if (extension == node.extensions.end() || !extension->second.Has("light")) return;
    const int index = extension->second.Get("light").GetNumberAsInt();
    if (index < 0 || std::size_t(index) >= _model.lights.size())
    {
        warn("node \"" + nodeName + "\" names light " + std::to_string(index) + ", which does not exist");
        return;
    }
    const tinygltf::Light& light = _model.lights[std::size_t(index)];
    // A plain node at the light's place (the origin, shining down its -z) carries the description.
    vrn::ref_ptr<vrn::Node> holder = new vrn::Node();
    holder->setName(light.name);
    vrn::ref_ptr<vrn::UserValueList> values = new vrn::UserValueList(Gltf::kLightListName);
    values->setString("type", light.type);
    values->setNumber("color.r", number(light.color, 0, 1));
    values->setNumber("color.g", number(light.color, 1, 1));
    values->setNumber("color.b", number(light.color, 2, 1));
    values->setNumber("intensity", std::isfinite(light.intensity) ? light.intensity : 1.0);
    // Left out unless positive and finite, so that a missing entry means a light without a range
    // limit.
    if (light.range > 0.0 && std::isfinite(light.range)) values->setNumber("range", light.range);
    if (light.type == "spot")
    {
        values->setNumber("spot.innerConeAngle", light.spot.innerConeAngle);
        values->setNumber("spot.outerConeAngle", light.spot.outerConeAngle);
    }
    holder->setUserData(values.get());
    parent->addChild(holder.get());
}

// Builds a node and everything below it, depth first. Null always means that an error was
// recorded, so callers pass it straight up. The node's marks and cache entry are not tidied on
// that path, as the whole build ends with it.
vrn::Node* SceneBuilder::buildNode(int index, int depth)
{
    if (index < 0 || std::size_t(index) >= _model.nodes.size())
    {
        fail("node " + std::to_string(index) + " does not exist");
        return nullptr;
    }
    // A finished node met again through another parent is sharing, not a cycle, and is returned as
    // it is.
    if (_nodes[std::size_t(index)].valid()) return _nodes[std::size_t(index)].get();
    if (_visiting[std::size_t(index)])
    {
        fail("node " + std::to_string(index) + " is its own ancestor (a node cycle)");
        return nullptr;
    }
    // Roots start at depth 1, so 512 levels are accepted and the next one is refused. This bounds
    // the recursion.
    if (depth > kMaxNodeDepth)
    {
        fail("the node hierarchy is deeper than " + std::to_string(kMaxNodeDepth) + " levels");
        return nullptr;
    }
    _visiting[std::size_t(index)] = 1;
    const tinygltf::Node& node = _model.nodes[std::size_t(index)];

    vrn::Matrixd matrix;
    // A full matrix takes precedence, and the separate scale, rotation and translation are then
    // not looked at.
    if (node.matrix.size() == 16)
    {
        // glTF's column-major array for column vectors is this library's row-vector matrix as is.
        double m[16];
        for (int i = 0; i < 16; ++i)
            m[i] = node.matrix[std::size_t(i)];
        matrix.set(m);
    }
    else
    {
        vrn::Matrixd scale;
        vrn::Matrixd rotate;
        vrn::Matrixd translate;
        if (node.scale.size() == 3) scale.makeScale(node.scale[0], node.scale[1], node.scale[2]);
        if (node.rotation.size() == 4)
            rotate.makeRotate(
                vrn::Quat(node.rotation[0], node.rotation[1], node.rotation[2], node.rotation[3]));
        if (node.translation.size() == 3)
            translate.makeTranslate(node.translation[0], node.translation[1], node.translation[2]);
        // With row vectors the leftmost factor acts first, giving scale, rotation, then
        // translation. The point (1, 0, 0) with a scale of 2 and a translation of (1, 0, 0) ends
        // at 3; the other order would give 4.
        matrix = scale * rotate * translate;
    }
    bool finite = true;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            finite = finite && std::isfinite(matrix(r, c));
    if (!finite)
    {
        warn("node " + std::to_string(index) + " has a transform that is not finite; the identity is used");
        matrix.makeIdentity();
    }

    vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(matrix);
    transform->setName(node.name);
    // Counted once per node, because a shared node is built only once. Cameras are not put into
    // the scene.
    if (node.camera >= 0) ++_cameras;
    if (node.mesh >= 0)
    {
        vrn::Geode* geode = buildMesh(node.mesh, node.weights);
        // Must be tested before going on, since a null geode alone does not show whether the build
        // has failed.
        if (!_error.empty()) return nullptr;
        if (geode) transform->addChild(geode);
    }
    addLight(transform.get(), node, node.name);
    for (int child : node.children)
    {
        vrn::Node* built = buildNode(child, depth + 1);
        if (!built) return nullptr;
        transform->addChild(built);
    }
    if (node.extras.IsObject() || node.extras.IsArray())
    {
        vrn::ref_ptr<vrn::UserValueList> extras = flattenExtras(node.extras);
        if (!extras->empty()) transform->setUserData(extras.get());
    }
    // Clearing the mark and storing the result come last, after all children, so that a child
    // naming this node again is caught as a cycle.
    _visiting[std::size_t(index)] = 0;
    _nodes[std::size_t(index)] = transform;
    return transform.get();
}

// The two lists are sized to the node count first, because buildNode indexes them directly after
// checking only against the model.
vrn::ref_ptr<vrn::Node> SceneBuilder::build()
{
    _nodes.assign(_model.nodes.size(), nullptr);
    _visiting.assign(_model.nodes.size(), 0);

    std::vector<int> roots;
    std::string sceneName;
    // Without a default scene the first one is taken. An index past the end is an error only if
    // the model has scenes at all; otherwise the parentless nodes are used.
    const int sceneIndex = _model.defaultScene >= 0 ? _model.defaultScene : 0;
    if (std::size_t(sceneIndex) < _model.scenes.size())
    {
        roots = _model.scenes[std::size_t(sceneIndex)].nodes;
        sceneName = _model.scenes[std::size_t(sceneIndex)].name;
    }
    else if (_model.scenes.empty())
    {
        // No scene at all: every node without a parent is shown.
        std::vector<char> isChild(_model.nodes.size(), 0);
        // Child indices out of range are passed over here; buildNode reports them if the walk
        // reaches them.
        for (const tinygltf::Node& node : _model.nodes)
            for (int child : node.children)
                if (child >= 0 && std::size_t(child) < isChild.size()) isChild[std::size_t(child)] = 1;
        for (std::size_t i = 0; i < _model.nodes.size(); ++i)
            if (!isChild[i]) roots.push_back(int(i));
        if (roots.empty() && !_model.nodes.empty()) roots.push_back(0); // all nodes in cycles
    }
    else
    {
        fail("the default scene " + std::to_string(sceneIndex) + " does not exist");
        return nullptr;
    }

    // The turn to z-up sits in the root alone, so node transforms and vertices keep the file's own
    // coordinates.
    vrn::ref_ptr<vrn::Group> root =
        _settings.keepYUp ? new vrn::Group() : new vrn::MatrixTransform(Gltf::yUpToZUp());
    root->setName(sceneName);
    for (int index : roots)
    {
        vrn::Node* node = buildNode(index, 1);
        if (!node) return nullptr;
        root->addChild(node);
    }
    // Fixed-function stand-ins for physically based shading: a light that follows the eye, and
    // normals kept unit length under scaled transforms.
    vrn::StateSet* state = root->getOrCreateStateSet();
    // Only the light source is enabled here. Whether lighting applies is decided for each state
    // set in materialState.
    state->setMode(GL_LIGHT0, vrn::StateAttribute::ON);
    state->setMode(GL_NORMALIZE, vrn::StateAttribute::ON);

    if (_cameras > 0 && vrn::isNotifyEnabled(vrn::INFO))
        vrn::notify(vrn::INFO) << "vrnDB::GltfReaderWriter::readNode(): \"" << _settings.name
                               << "\": " << _cameras << (_cameras == 1 ? " camera" : " cameras")
                               << " skipped." << std::endl;
    return root;
}

} // namespace

namespace Gltf
{

// The error is written only when the result is null, while warnings are appended in either case,
// after those already in the list.
vrn::ref_ptr<vrn::Node> buildScene(const tinygltf::Model& model,
                                   const std::vector<vrn::ref_ptr<vrn::Image>>& images,
                                   const BuildSettings& settings, std::string& error,
                                   std::vector<std::string>& warnings)
{
    SceneBuilder builder(model, images, settings, warnings);
    vrn::ref_ptr<vrn::Node> root = builder.build();
    if (!root) error = builder.error();
    return root;
}

} // namespace Gltf

} // namespace vrnDB
