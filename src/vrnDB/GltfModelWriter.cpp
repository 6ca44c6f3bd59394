/*
 * Turns a scene graph into an in-memory glTF 2.0 model. makeModel starts a writer that walks the
 * nodes from the root down, writes meshes with their materials and textures, and appends vertex
 * and index bytes to one buffer. The parts refer to each other by their index in the model's
 * arrays, with -1 for nothing stored. Meshes, materials and textures are cached by the address of
 * their source, so shared ones can be reused. Lighting follows the walk in one member, set on the
 * way down and restored on the way back.
 */
#include "Implementation/Gltf.h"

#include <vrn/AlphaFunc.h>
#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/Material.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>
#include <vrn/Transform.h>
#include <vrn/UserValueList.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace vrnDB
{

namespace
{

// Compares exactly, without a tolerance, so it holds just for a matrix with the very numbers of
// Gltf::yUpToZUp(). A root turned by almost the same angle counts as an ordinary transform and is
// kept.
bool isTurn(const vrn::Matrixd& m)
{
    const vrn::Matrixd turn = Gltf::yUpToZUp();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m(r, c) != turn(r, c)) return false;
    return true;
}

bool isIdentity(const vrn::Matrixd& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m(r, c) != (r == c ? 1.0 : 0.0)) return false;
    return true;
}

/// Any vertex-like array as floats, `n` per element (missing components 0, w of positions dropped).
bool toFloats(const vrn::Array* array, unsigned n, std::vector<float>& out)
{
    out.clear();
    if (!array) return false;
    const unsigned size = array->getDataSize();
    const unsigned count = array->getNumElements();
    const GLenum type = array->getDataType();
    const unsigned char* data = static_cast<const unsigned char*>(array->getDataPointer());
    if (!data || size == 0) return false;
    // Starts from zeros, so components the source lacks need no write of their own. An array
    // without elements leaves this empty and still counts as success, so callers check the size.
    out.assign(std::size_t(count) * n, 0.0f);
    for (unsigned i = 0; i < count; ++i)
    {
        for (unsigned c = 0; c < n && c < size; ++c)
        {
            const std::size_t at = std::size_t(i) * size + c;
            float v = 0.0f;
            switch (type)
            {
            case GL_FLOAT:
                v = reinterpret_cast<const float*>(data)[at];
                break;
            case GL_DOUBLE:
                v = float(reinterpret_cast<const double*>(data)[at]);
                break;
            case GL_UNSIGNED_BYTE:
                v = data[at] / 255.0f;
                break;
            default:
                return false;
            }
            out[std::size_t(i) * n + c] = v;
        }
        // The fourth component is opacity in the colours this is used for, so a missing one
        // becomes 1, not 0.
        if (n == 4 && size < 4) out[std::size_t(i) * 4 + 3] = 1.0f;
    }
    return true;
}

// Holds one primitive set while it is converted. The indices are filled in even when sequential is
// set, because the empty and range checks read them; the flag just keeps them out of the buffer.
struct Primitive
{
    int mode = TINYGLTF_MODE_TRIANGLES;
    std::vector<std::uint32_t> indices;
    bool sequential = false; ///< 0..count-1 over every vertex: no index accessor needed
};

/// Splits strips, fans and loops of a run into lists, for primitive sets that hold several runs.
void appendAsList(GLenum mode, const std::vector<std::uint32_t>& run, std::vector<std::uint32_t>& out,
                  int& listMode)
{
    const std::size_t n = run.size();
    switch (mode)
    {
    case GL_POINTS:
        listMode = TINYGLTF_MODE_POINTS;
        out.insert(out.end(), run.begin(), run.end());
        break;
    case GL_LINES:
        listMode = TINYGLTF_MODE_LINE;
        out.insert(out.end(), run.begin(), run.begin() + std::ptrdiff_t(n - n % 2));
        break;
    case GL_LINE_STRIP:
    case GL_LINE_LOOP:
        listMode = TINYGLTF_MODE_LINE;
        for (std::size_t i = 0; i + 1 < n; ++i)
            out.insert(out.end(), {run[i], run[i + 1]});
        if (mode == GL_LINE_LOOP && n > 2) out.insert(out.end(), {run[n - 1], run[0]});
        break;
    case GL_TRIANGLES:
        listMode = TINYGLTF_MODE_TRIANGLES;
        out.insert(out.end(), run.begin(), run.begin() + std::ptrdiff_t(n - n % 3));
        break;
    case GL_TRIANGLE_STRIP:
    case GL_QUAD_STRIP:
        listMode = TINYGLTF_MODE_TRIANGLES;
        // Each vertex after the second adds a triangle to a triangle strip. Odd ones swap their
        // first two vertices to keep the winding: 0 1 2 3 gives (0, 1, 2) and (2, 1, 3).
        for (std::size_t i = 0; i + 2 < n; ++i)
        {
            // A quad strip gains a quad with every two vertices, so odd starts are skipped. Its
            // vertices come in parallel pairs, so 0 1 2 3 outlines the quad 0 1 3 2 and becomes
            // the triangles (0, 1, 3) and (0, 3, 2).
            if (mode == GL_QUAD_STRIP && i % 2) continue;
            if (mode == GL_QUAD_STRIP)
                out.insert(out.end(), {run[i], run[i + 1], run[i + 3 < n ? i + 3 : i + 2], run[i],
                                       run[i + 3 < n ? i + 3 : i + 2], run[i + 2]});
            else if (i % 2)
                out.insert(out.end(), {run[i + 1], run[i], run[i + 2]});
            else
                out.insert(out.end(), {run[i], run[i + 1], run[i + 2]});
        }
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        listMode = TINYGLTF_MODE_TRIANGLES;
        for (std::size_t i = 1; i + 1 < n; ++i)
            out.insert(out.end(), {run[0], run[i], run[i + 1]});
        break;
    case GL_QUADS:
        listMode = TINYGLTF_MODE_TRIANGLES;
        for (std::size_t i = 0; i + 3 < n; i += 4)
            out.insert(out.end(), {run[i], run[i + 1], run[i + 2], run[i], run[i + 2], run[i + 3]});
        break;
    default:
        break;
    }
}

bool keepsMode(GLenum mode)
{
    return mode <= GL_TRIANGLE_FAN; // glTF's modes are GL's first seven
}

/// Lighting where a state set applies: its own setting, else what it inherits.
bool lightingUnder(const vrn::StateSet* state, bool inherited)
{
    if (!state) return inherited;
    const vrn::StateAttribute::GLModeValue mode = state->getMode(GL_LIGHTING);
    // INHERIT is tested first, so it wins over an ON bit in the same value.
    return mode & vrn::StateAttribute::INHERIT ? inherited : (mode & vrn::StateAttribute::ON) != 0;
}

// Builds one model in one run. The buffer and default scene it uses are fixed at index 0, so the
// model must start out empty and writeScene be called once. The caches hold bare pointers, so the
// scene must stay alive and unchanged meanwhile.
class ModelWriter
{
public:
    ModelWriter(tinygltf::Model& model, std::vector<std::string>& warnings)
        : _model(model), _warnings(warnings)
    {
        _model.asset.version = "2.0";
        _model.asset.generator = "vrnDB";
        // The buffer must exist before the first addView, which writes to index 0; writeScene
        // removes it again if nothing was added.
        _model.buffers.emplace_back();
    }

    void writeScene(const vrn::Node& root, bool keepYUp);

private:
    int addView(const void* data, std::size_t bytes, int target);
    int addAccessor(const void* data, std::size_t count, int componentType, int type, int target,
                    bool normalized = false);
    int writeNode(const vrn::Node& node);
    bool writeChild(const vrn::Node& child, int parent, bool& meshTaken, bool& lightTaken);
    int writeMesh(const vrn::Geode& geode);
    int writeMaterial(const vrn::StateSet* state, bool& lit);
    int writeTexture(const vrn::Texture2D& texture);
    int writeLight(const vrn::UserValueList& values);
    void warnOnce(const std::string& what)
    {
        if (_warned.insert(what).second) _warnings.push_back(what);
    }

    tinygltf::Model& _model;
    std::vector<std::string>& _warnings;
    std::set<std::string> _warned;
    std::map<const vrn::Geode*, int> _meshes;
    // The key includes the lighting because glTF keeps "unlit" in the material: one state set used
    // both ways needs two materials.
    std::map<std::pair<const vrn::StateSet*, bool>, int> _materials;
    std::map<const vrn::Texture2D*, int> _textures;
    // Stands in for a missing state set, so geometry without one shares cached materials too.
    vrn::ref_ptr<vrn::StateSet> _emptyState = new vrn::StateSet();
    bool _lighting = false; ///< whether lighting is on where the walk is
};

int ModelWriter::addView(const void* data, std::size_t bytes, int target)
{
    std::vector<unsigned char>& buffer = _model.buffers[0].data;
    // Pads before the offset is taken, since glTF wants data aligned to its component size and 4
    // covers the types used here. Three 16-bit indices take 6 bytes, so the next view starts at 8.
    while (buffer.size() % 4)
        buffer.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buffer.size();
    view.byteLength = bytes;
    view.target = target;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    buffer.insert(buffer.end(), p, p + bytes);
    _model.bufferViews.push_back(view);
    return int(_model.bufferViews.size() - 1);
}

int ModelWriter::addAccessor(const void* data, std::size_t count, int componentType, int type, int target,
                             bool normalized)
{
    // The library's vector type constants equal their component counts; the scalar constant does
    // not, so it is handled apart.
    const std::size_t components = type == TINYGLTF_TYPE_SCALAR ? 1 : std::size_t(type);
    const std::size_t size = componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2 : 4;
    tinygltf::Accessor accessor;
    accessor.bufferView = addView(data, count * components * size, target);
    accessor.byteOffset = 0;
    accessor.componentType = componentType;
    accessor.count = count;
    accessor.type = type;
    accessor.normalized = normalized;
    if (componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && type == TINYGLTF_TYPE_VEC3 &&
        target == TINYGLTF_TARGET_ARRAY_BUFFER)
    {
        // Positions must carry their bounds.
        const float* f = static_cast<const float*>(data);
        accessor.minValues.assign(3, std::numeric_limits<double>::max());
        accessor.maxValues.assign(3, -std::numeric_limits<double>::max());
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t c = 0; c < 3; ++c)
            {
                accessor.minValues[c] = std::min(accessor.minValues[c], double(f[i * 3 + c]));
                accessor.maxValues[c] = std::max(accessor.maxValues[c], double(f[i * 3 + c]));
            }
        if (count == 0) accessor.minValues.assign(3, 0.0), accessor.maxValues.assign(3, 0.0);
    }
    _model.accessors.push_back(accessor);
    return int(_model.accessors.size() - 1);
}

// Pushes image and sampler before the texture, which needs the indices of both. An image that is
// missing or of another format gives -1, which is also the library's value for no texture.
int ModelWriter::writeTexture(const vrn::Texture2D& texture)
{
    auto found = _textures.find(&texture);
    if (found != _textures.end()) return found->second;
    int index = -1;
    const vrn::Image* image = texture.getImage();
    if (image && image->data() && image->getDataType() == GL_UNSIGNED_BYTE &&
        (image->getPixelFormat() == GL_RGBA || image->getPixelFormat() == GL_RGB))
    {
        tinygltf::Image out;
        out.width = image->s();
        out.height = image->t();
        out.component = image->getPixelFormat() == GL_RGBA ? 4 : 3;
        out.bits = 8;
        out.pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
        out.mimeType = "image/png";
        out.name = image->getFileName();
        // Files hold the top row first; images here keep the bottom row first.
        const std::size_t row = std::size_t(out.width) * std::size_t(out.component);
        out.image.resize(row * std::size_t(out.height));
        // With a height of 3, source row 0 lands in row 2. writeMesh turns the texture coordinates
        // to match.
        for (int y = 0; y < out.height; ++y)
            std::memcpy(out.image.data() + std::size_t(out.height - 1 - y) * row,
                        image->data() + std::size_t(y) * row, row);
        _model.images.push_back(out);

        tinygltf::Sampler sampler;
        auto wrap = [](vrn::Texture::WrapMode mode)
        {
            switch (mode)
            {
            case vrn::Texture::REPEAT:
                return TINYGLTF_TEXTURE_WRAP_REPEAT;
            case vrn::Texture::MIRROR:
                return TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT;
            default:
                return TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
            }
        };
        sampler.wrapS = wrap(texture.getWrap(vrn::Texture::WRAP_S));
        sampler.wrapT = wrap(texture.getWrap(vrn::Texture::WRAP_T));
        // Passes the enum numbers through, which relies on them being GL's own filter constants,
        // the ones glTF uses.
        sampler.minFilter = int(texture.getFilter(vrn::Texture::MIN_FILTER));
        sampler.magFilter = int(texture.getFilter(vrn::Texture::MAG_FILTER));
        _model.samplers.push_back(sampler);

        tinygltf::Texture out2;
        out2.name = texture.getName();
        out2.source = int(_model.images.size() - 1);
        out2.sampler = int(_model.samplers.size() - 1);
        _model.textures.push_back(out2);
        index = int(_model.textures.size() - 1);
    }
    else
        warnOnce("a texture whose image is not 8-bit RGB or RGBA is not stored");
    _textures[&texture] = index;
    return index;
}

// Takes the factors from one of three sources: a value list named Gltf::kMaterialListName, which
// wins because it holds glTF's own factors; the fixed-function material, which is converted; or
// plain defaults. Texture, blending and culling are then read from the same state set. lit is set
// before the cache is asked, so the caller gets it on a hit too.
int ModelWriter::writeMaterial(const vrn::StateSet* state, bool& lit)
{
    // This library's scenes draw unlit unless some state set on the way turns lighting on.
    if (!state) state = _emptyState.get();
    lit = lightingUnder(state, _lighting);
    auto found = _materials.find(std::make_pair(state, lit));
    if (found != _materials.end()) return found->second;

    tinygltf::Material material;
    material.name = state->getName();
    tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
    const vrn::UserValueList* values = dynamic_cast<const vrn::UserValueList*>(state->getUserData());
    const vrn::Material* fixed =
        dynamic_cast<const vrn::Material*>(state->getAttribute(vrn::StateAttribute::MATERIAL));
    if (values && values->getName() == Gltf::kMaterialListName)
    {
        pbr.metallicFactor = values->getNumber("metallicFactor", 1.0);
        pbr.roughnessFactor = values->getNumber("roughnessFactor", 1.0);
        for (int i = 0; i < 4; ++i)
            pbr.baseColorFactor[std::size_t(i)] =
                values->getNumber("baseColorFactor." + std::to_string(i), 1.0);
        // Unlike the base colour, this vector starts out empty, so it is sized before it is
        // indexed.
        material.emissiveFactor.resize(3);
        for (int i = 0; i < 3; ++i)
            material.emissiveFactor[std::size_t(i)] =
                values->getNumber("emissiveFactor." + std::to_string(i), 0.0);
        const double strength = values->getNumber("emissiveStrength", 1.0);
        if (strength != 1.0)
        {
            tinygltf::Value::Object extension;
            extension["emissiveStrength"] = tinygltf::Value(strength);
            material.extensions["KHR_materials_emissive_strength"] = tinygltf::Value(extension);
        }
        if (material.emissiveFactor == std::vector<double>(3, 0.0)) material.emissiveFactor.clear();
    }
    else if (fixed)
    {
        const vrn::Vec4f& diffuse = fixed->getDiffuse(vrn::Material::FRONT);
        for (int i = 0; i < 4; ++i)
            pbr.baseColorFactor[std::size_t(i)] = diffuse[i];
        // glTF's default is 1, full metal, so a material that is not metallic must state 0.
        pbr.metallicFactor = 0.0;
        // Higher shininess means less roughness, over GL's range of 0 to 128: 32 gives 0.25, its
        // root is 0.5, and the roughness 0.5. The clamp keeps the result between 0 and 1.
        pbr.roughnessFactor =
            1.0 -
            std::sqrt(std::min(1.0f, std::max(0.0f, fixed->getShininess(vrn::Material::FRONT) / 128.0f)));
        const vrn::Vec4f& emission = fixed->getEmission(vrn::Material::FRONT);
        if (emission.r() > 0 || emission.g() > 0 || emission.b() > 0)
            material.emissiveFactor = {emission.r(), emission.g(), emission.b()};
    }
    else
        pbr.metallicFactor = 0.0;

    if (const vrn::Texture2D* texture =
            dynamic_cast<const vrn::Texture2D*>(state->getTextureAttribute(0, vrn::StateAttribute::TEXTURE)))
        pbr.baseColorTexture.index = writeTexture(*texture);

    // Blending is tested before the alpha test, because a glTF material has a single alpha mode:
    // with both on, BLEND wins and the cutoff is not stored.
    const bool blended = (state->getMode(GL_BLEND) & vrn::StateAttribute::ON) ||
                         state->getRenderingHint() == vrn::StateSet::TRANSPARENT_BIN;
    const vrn::AlphaFunc* alpha =
        dynamic_cast<const vrn::AlphaFunc*>(state->getAttribute(vrn::StateAttribute::ALPHAFUNC));
    if (blended)
        material.alphaMode = "BLEND";
    else if (alpha && (state->getMode(GL_ALPHA_TEST) & vrn::StateAttribute::ON))
    {
        material.alphaMode = "MASK";
        material.alphaCutoff = alpha->getReferenceValue();
    }
    // GL draws both faces unless culling is on, while glTF shows front faces alone unless told
    // otherwise.
    material.doubleSided = !(state->getMode(GL_CULL_FACE) & vrn::StateAttribute::ON);
    if (!lit)
    {
        // The empty object is the whole extension: its presence marks the material as unlit. The
        // name must also be listed once for the model, hence the search.
        material.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
        if (std::find(_model.extensionsUsed.begin(), _model.extensionsUsed.end(), "KHR_materials_unlit") ==
            _model.extensionsUsed.end())
            _model.extensionsUsed.push_back("KHR_materials_unlit");
    }
    _model.materials.push_back(material);
    const int index = int(_model.materials.size() - 1);
    _materials[std::make_pair(state, lit)] = index;
    return index;
}

// The drawables of a geode share one mesh. Each storable primitive set becomes a glTF primitive,
// and those of one geometry share its vertex accessors and material, so vertices are written once
// however many sets use them.
int ModelWriter::writeMesh(const vrn::Geode& geode)
{
    auto found = _meshes.find(&geode);
    if (found != _meshes.end()) return found->second;
    const bool outerLighting = _lighting;
    // Applied here because writeChild calls this without going through writeNode for the geode.
    // Where writeNode has applied it already, a second time changes nothing.
    _lighting = lightingUnder(geode.getStateSet(), _lighting);
    tinygltf::Mesh mesh;
    mesh.name = geode.getName();
    for (unsigned d = 0; d < geode.getNumDrawables(); ++d)
    {
        const vrn::Geometry* geometry = dynamic_cast<const vrn::Geometry*>(geode.getDrawable(d));
        if (!geometry)
        {
            warnOnce(std::string("drawables of class ") + geode.getDrawable(d)->getCompoundClassName() +
                     " are not stored (bake them into geometry first)");
            continue;
        }
        std::vector<float> positions;
        if (!toFloats(geometry->getVertexArray(), 3, positions) || positions.empty()) continue;
        const std::size_t vertexCount = positions.size() / 3;

        std::map<std::string, int> attributes;
        attributes["POSITION"] = addAccessor(positions.data(), vertexCount, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                             TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
        std::vector<float> values;
        if (geometry->getNormalBinding() == vrn::Geometry::BIND_PER_VERTEX &&
            toFloats(geometry->getNormalArray(), 3, values) && values.size() == positions.size())
        {
            for (std::size_t i = 0; i < vertexCount; ++i)
            {
                vrn::Vec3f n(values[i * 3], values[i * 3 + 1], values[i * 3 + 2]);
                // glTF demands unit normals. A zero one cannot be scaled, so it gets a fixed
                // direction.
                if (n.length() > 0.0f)
                    n.normalize();
                else
                    n.set(0, 0, 1);
                for (int c = 0; c < 3; ++c)
                    values[i * 3 + std::size_t(c)] = n[c];
            }
            attributes["NORMAL"] = addAccessor(values.data(), vertexCount, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                               TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER);
        }
        if (toFloats(geometry->getColorArray(), 4, values))
        {
            // glTF has no overall colour attribute, so the one colour is repeated: for 3 vertices
            // its 4 floats become 12.
            if (geometry->getColorBinding() == vrn::Geometry::BIND_OVERALL && values.size() >= 4)
            {
                std::vector<float> expanded;
                for (std::size_t i = 0; i < vertexCount; ++i)
                    expanded.insert(expanded.end(), values.begin(), values.begin() + 4);
                values.swap(expanded);
            }
            if (values.size() == vertexCount * 4 &&
                (geometry->getColorBinding() == vrn::Geometry::BIND_PER_VERTEX ||
                 geometry->getColorBinding() == vrn::Geometry::BIND_OVERALL))
                attributes["COLOR_0"] = addAccessor(values.data(), vertexCount, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                    TINYGLTF_TYPE_VEC4, TINYGLTF_TARGET_ARRAY_BUFFER);
            else
                warnOnce("colours bound per primitive or per primitive set are not stored");
        }
        if (toFloats(geometry->getTexCoordArray(0), 2, values) && values.size() == vertexCount * 2)
        {
            // Matches the row flip in writeTexture, as glTF counts v from the top: 0.25 becomes
            // 0.75. The two must change together.
            for (std::size_t i = 1; i < values.size(); i += 2)
                values[i] = 1.0f - values[i];
            attributes["TEXCOORD_0"] = addAccessor(values.data(), vertexCount, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                   TINYGLTF_TYPE_VEC2, TINYGLTF_TARGET_ARRAY_BUFFER);
        }

        bool lit = true;
        const vrn::StateSet* state = geometry->getStateSet() ? geometry->getStateSet() : geode.getStateSet();
        const int material = writeMaterial(state, lit);

        for (unsigned p = 0; p < geometry->getNumPrimitiveSets(); ++p)
        {
            const vrn::PrimitiveSet* set = geometry->getPrimitiveSet(p);
            Primitive out;
            const GLenum mode = set->getMode();
            std::vector<std::uint32_t> run;
            // DrawArrays and DrawElements fill run, which is converted below; DrawArrayLengths
            // fills out.indices itself and leaves run empty. Another kind of set leaves both empty
            // and is dropped.
            if (const vrn::DrawArrays* arrays = dynamic_cast<const vrn::DrawArrays*>(set))
            {
                for (GLsizei i = 0; i < arrays->getCount(); ++i)
                    run.push_back(std::uint32_t(arrays->getFirst() + i));
                // Without indices glTF draws all vertices in order, so the set must start at 0 and
                // cover them all.
                out.sequential = arrays->getFirst() == 0 && std::size_t(arrays->getCount()) == vertexCount;
            }
            else if (const vrn::DrawArrayLengths* lengths = dynamic_cast<const vrn::DrawArrayLengths*>(set))
            {
                GLint first = lengths->getFirst();
                for (GLsizei length : *lengths)
                {
                    // Each length is a run of its own, but a glTF primitive holds a single strip
                    // or fan, so the runs become lists. Triangle strips of lengths 4 and 3 from
                    // vertex 0 cover 0..3 and 4..6 and give 2 + 1 triangles, 9 indices.
                    std::vector<std::uint32_t> segment;
                    for (GLsizei i = 0; i < length; ++i)
                        segment.push_back(std::uint32_t(first + i));
                    first += length;
                    appendAsList(mode, segment, out.indices, out.mode);
                }
            }
            else if (const vrn::DrawElements* elements = dynamic_cast<const vrn::DrawElements*>(set))
            {
                for (unsigned i = 0; i < elements->getNumIndices(); ++i)
                    run.push_back(elements->index(i));
            }
            if (!run.empty())
            {
                if (keepsMode(mode))
                {
                    out.mode = int(mode);
                    out.indices.swap(run);
                }
                else
                {
                    // Splitting changes the index sequence, so the set needs its indices even if
                    // it covers all vertices: a quad of 4 vertices gives 6.
                    out.sequential = false;
                    appendAsList(mode, run, out.indices, out.mode);
                }
            }
            // Checked before the index accessor is written, as one index past the end would make
            // the model invalid. An empty list, say from a quad set with 3 vertices, is skipped
            // without a warning.
            bool inRange = true;
            for (std::uint32_t i : out.indices)
                inRange = inRange && i < vertexCount;
            if (out.indices.empty() || !inRange)
            {
                if (!inRange) warnOnce("primitive sets with indices past their vertices are not stored");
                continue;
            }
            tinygltf::Primitive primitive;
            primitive.attributes = attributes;
            primitive.mode = out.mode;
            primitive.material = material;
            if (!out.sequential)
            {
                // Up to 65535 vertices the highest index is 65534, which fits 16 bits and stays
                // off 65535, glTF's reserved restart value. With 65536 vertices that value would
                // be a real index, so 32 bits are used.
                if (vertexCount <= 65535)
                {
                    std::vector<std::uint16_t> shorts(out.indices.begin(), out.indices.end());
                    primitive.indices =
                        addAccessor(shorts.data(), shorts.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                    TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
                }
                else
                    primitive.indices = addAccessor(
                        out.indices.data(), out.indices.size(), TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                        TINYGLTF_TYPE_SCALAR, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
            }
            mesh.primitives.push_back(primitive);
        }
    }
    // glTF allows no mesh without primitives, so -1 is returned instead and the node stays without
    // a mesh. It is cached too, so such a geode is not converted again.
    int index = -1;
    if (!mesh.primitives.empty())
    {
        _model.meshes.push_back(mesh);
        index = int(_model.meshes.size() - 1);
    }
    _meshes[&geode] = index;
    _lighting = outerLighting;
    return index;
}

// Values that are missing from the list, or of another type, take the defaults given here. Lights
// are not cached: each call adds one.
int ModelWriter::writeLight(const vrn::UserValueList& values)
{
    tinygltf::Light light;
    light.type = values.getString("type", "point");
    light.color = {values.getNumber("color.r", 1), values.getNumber("color.g", 1),
                   values.getNumber("color.b", 1)};
    light.intensity = values.getNumber("intensity", 1);
    light.range = values.getNumber("range", 0);
    if (light.type == "spot")
    {
        light.spot.innerConeAngle = values.getNumber("spot.innerConeAngle", 0);
        light.spot.outerConeAngle = values.getNumber("spot.outerConeAngle", 0.7853981634);
    }
    _model.lights.push_back(light);
    if (std::find(_model.extensionsUsed.begin(), _model.extensionsUsed.end(), "KHR_lights_punctual") ==
        _model.extensionsUsed.end())
        _model.extensionsUsed.push_back("KHR_lights_punctual");
    return int(_model.lights.size() - 1);
}

// Keeps the three value types apart, so a reader gets a number, boolean or string back. The object
// is ordered by name, so the list's own order is not kept.
tinygltf::Value extrasOf(const vrn::UserValueList& values)
{
    tinygltf::Value::Object object;
    for (const vrn::UserValueList::Value& value : values.getValues())
    {
        if (value.type == vrn::UserValueList::NUMBER)
            object[value.name] = tinygltf::Value(value.number);
        else if (value.type == vrn::UserValueList::BOOLEAN)
            object[value.name] = tinygltf::Value(value.boolean);
        else
            object[value.name] = tinygltf::Value(value.text);
    }
    return tinygltf::Value(object);
}

/// Writes one child of the glTF node `parent`: its first mesh and its light go on the parent
/// itself, where the reader found them.
bool ModelWriter::writeChild(const vrn::Node& child, int parent, bool& meshTaken, bool& lightTaken)
{
    const vrn::UserValueList* values = dynamic_cast<const vrn::UserValueList*>(child.getUserData());
    if (const vrn::Geode* geode = child.asGeode())
    {
        // A glTF node has room for one mesh, so a second geode falls through to writeNode and gets
        // a child node of its own. The flag is set even if the first mesh turns out empty.
        if (!meshTaken)
        {
            meshTaken = true;
            _model.nodes[std::size_t(parent)].mesh = writeMesh(*geode);
            return true;
        }
    }
    else if (!child.asGroup() && values && values->getName() == Gltf::kLightListName && !lightTaken)
    {
        lightTaken = true;
        tinygltf::Value::Object extension;
        extension["light"] = tinygltf::Value(writeLight(*values));
        _model.nodes[std::size_t(parent)].extensions["KHR_lights_punctual"] = tinygltf::Value(extension);
        return true;
    }
    // writeNode may grow the node array and move its elements, so the parent is looked up by index
    // after the call; a reference kept across it would dangle.
    const int index = writeNode(child);
    if (index >= 0) _model.nodes[std::size_t(parent)].children.push_back(index);
    return index >= 0;
}

// Returns the new node's index, or -1 for a node that cannot be stored. That is decided before a
// node is added, so no empty one is left behind.
int ModelWriter::writeNode(const vrn::Node& node)
{
    const vrn::UserValueList* values = dynamic_cast<const vrn::UserValueList*>(node.getUserData());
    const vrn::Group* group = node.asGroup();
    // Compares the names exactly, so a class with a name of its own does not pass as a plain node
    // and its loss is reported. A plain node without a light is dropped without a warning.
    const bool plainNode =
        std::string(node.libraryName()) == "vrn" && std::string(node.className()) == "Node";
    if (!group && !node.asGeode() && !(plainNode && values && values->getName() == Gltf::kLightListName))
    {
        if (!plainNode)
            warnOnce(std::string("nodes of class ") + node.getCompoundClassName() +
                     " are not stored (bake them into geometry first)");
        return -1;
    }

    const bool outerLighting = _lighting;
    _lighting = lightingUnder(node.getStateSet(), _lighting);
    _model.nodes.emplace_back();
    const int index = int(_model.nodes.size() - 1);
    _model.nodes[std::size_t(index)].name = node.getName();
    if (values && values->getName() == Gltf::kExtrasListName)
        _model.nodes[std::size_t(index)].extras = extrasOf(*values);
    if (const vrn::Transform* transform = node.asTransform())
    {
        vrn::Matrixd matrix;
        transform->computeLocalToWorldMatrix(matrix, nullptr);
        if (!isIdentity(matrix))
        {
            std::vector<double>& m = _model.nodes[std::size_t(index)].matrix;
            // Row by row here is column by column in glTF, so no transpose is made: matrix(3, 0)
            // becomes element 12, glTF's x translation. An identity is left out, being glTF's
            // default.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    m.push_back(matrix(r, c));
        }
    }
    bool meshTaken = false;
    bool lightTaken = false;
    if (const vrn::Geode* geode = node.asGeode())
    {
        _model.nodes[std::size_t(index)].mesh = writeMesh(*geode);
        _model.nodes[std::size_t(index)].name = node.getName();
    }
    else if (!group)
    {
        lightTaken = true;
        tinygltf::Value::Object extension;
        // values cannot be null here: the test at the top lets a node that is neither group nor
        // geode through just when it has a light list.
        extension["light"] = tinygltf::Value(writeLight(*values));
        _model.nodes[std::size_t(index)].extensions["KHR_lights_punctual"] = tinygltf::Value(extension);
    }
    else
    {
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            writeChild(*group->getChild(i), index, meshTaken, lightTaken);
    }
    _lighting = outerLighting;
    return index;
}

void ModelWriter::writeScene(const vrn::Node& root, bool keepYUp)
{
    tinygltf::Scene scene;
    const vrn::MatrixTransform* transform = dynamic_cast<const vrn::MatrixTransform*>(&root);
    if (!keepYUp && transform && isTurn(transform->getMatrix()))
    {
        // The reader's own turn to Z-up: undone by leaving it out.
        scene.name = root.getName();
        for (unsigned i = 0; i < transform->getNumChildren(); ++i)
        {
            const int index = writeNode(*transform->getChild(i));
            if (index >= 0) scene.nodes.push_back(index);
        }
    }
    else if (!keepYUp)
    {
        // A Z-up scene of our own: one node turns it back to glTF's Y-up.
        _model.nodes.emplace_back();
        // Kept as an index, since writeNode adds further nodes. This top node is listed in the
        // scene even if the root itself could not be stored.
        const int top = int(_model.nodes.size() - 1);
        const vrn::Matrixd back = vrn::Matrixd::inverse(Gltf::yUpToZUp());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                _model.nodes[std::size_t(top)].matrix.push_back(back(r, c));
        const int index = writeNode(root);
        if (index >= 0) _model.nodes[std::size_t(top)].children.push_back(index);
        scene.nodes.push_back(top);
    }
    else
    {
        const int index = writeNode(root);
        if (index >= 0) scene.nodes.push_back(index);
    }
    _model.scenes.push_back(scene);
    _model.defaultScene = 0;
    // glTF allows no buffer of zero length, so an unused one is removed. Otherwise the end is
    // padded to a multiple of 4, the alignment a binary glTF chunk needs.
    if (_model.buffers[0].data.empty())
        _model.buffers.clear();
    else
        while (_model.buffers[0].data.size() % 4)
            _model.buffers[0].data.push_back(0);
}

} // namespace

namespace Gltf
{

// Warnings are appended, so the list keeps what it held before. The writer and its caches live for
// this call alone, so their pointers into the scene do not outlast it.
void makeModel(const vrn::Node& node, const WriteSettings& settings, tinygltf::Model& model,
               std::vector<std::string>& warnings)
{
    ModelWriter writer(model, warnings);
    writer.writeScene(node, settings.keepYUp);
}

} // namespace Gltf

} // namespace vrnDB
