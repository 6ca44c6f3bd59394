/*
 * Builds small glTF models as JSON text or binary containers, puts them in a test folder, reads
 * them through vrnDB and checks the scene graph that comes back. The usual path is an Asset that
 * collects typed data and hands out accessor numbers, a JSON string that refers to those numbers,
 * then load(), then firstGeometry() or findNamed() to reach the part under test. The writer tests
 * add a second lap: a graph is written, read again and compared. Tests share only the folder on
 * disk, so each model has its own file name and side files must exist before the model that names
 * them is read. The search helpers return plain pointers, so the loaded root has to be held while
 * they are used.
 */
#include "GltfAssets.h"
#include "NotifyCapture.h"

#include <vrnDB/ReadFile.h>
#include <vrnDB/WriteFile.h>

#include <vrn/AlphaFunc.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Material.h>
#include <vrn/MatrixTransform.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>
#include <vrn/UserValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace gltfTest;

namespace
{

// Makes both levels on each call, the outer one first because mkdir creates a single level. The
// results are ignored, so a folder that already exists is no obstacle; if one truly can't be made,
// it shows later when a model fails to load.
std::string outputDir()
{
    const std::string dir = std::string(VRN_TEST_OUTPUT_DIR) + "/gltf";
    ::mkdir(VRN_TEST_OUTPUT_DIR, 0755);
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

// Writes the text to the output folder and reads it back from there, so relative buffer URIs are
// resolved against a real file. The file stays on disk and a later load with the same name
// overwrites it. The caller must keep the returned reference for as long as it uses pointers into
// the graph.
vrn::ref_ptr<vrn::Node> load(const std::string& name, const std::string& json,
                             const vrnDB::Options* options = nullptr)
{
    const std::string path = outputDir() + "/" + name;
    writeFile(path, json);
    return vrnDB::readNodeFile(path, options);
}

/// The first geometry below a node, depth first.
const vrn::Geometry* firstGeometry(const vrn::Node* node)
{
    if (!node) return nullptr;
    if (const vrn::Geode* geode = node->asGeode())
    {
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            if (auto g = dynamic_cast<const vrn::Geometry*>(geode->getDrawable(i))) return g;
    }
    if (const vrn::Group* group = node->asGroup())
    {
        // A geode without a Geometry doesn't end the search: that call returns null and this loop
        // moves on to the next sibling.
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (const vrn::Geometry* g = firstGeometry(group->getChild(i))) return g;
    }
    return nullptr;
}

// Tests the node itself before its children, so with duplicate names the one nearest the root on
// the first matching branch wins. Null goes in and comes out as null, which lets callers assert on
// the result alone.
const vrn::Node* findNamed(const vrn::Node* node, const std::string& name)
{
    if (!node) return nullptr;
    if (node->getName() == name) return node;
    if (const vrn::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            if (const vrn::Node* found = findNamed(group->getChild(i), name)) return found;
    return nullptr;
}

// The cast is unchecked: the vertex array must be a Vec3Array with more than i entries. The result
// is in the geometry's own coordinates, without any transform above it, which is why tests of
// placement multiply by a world matrix as well.
vrn::Vec3f vertex(const vrn::Geometry* geometry, unsigned i)
{
    return (*static_cast<const vrn::Vec3Array*>(geometry->getVertexArray()))[i];
}

/// A unit right triangle in glTF's XY plane: four vertices, the fourth unused by the triangle.
std::vector<float> square()
{
    return {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
}

} // namespace

// Runs 7 modes against 4 index choices, 28 models in all, each written over the last under one
// file name. Every check carries the label, since the line number alone wouldn't tell which
// combination failed.
TEST(GltfReaderTest, EveryPrimitiveModeAndIndexType)
{
    struct Index
    {
        const char* name;
        int type; // 0: no indices
    };
    const Index indexTypes[] = {{"none", 0}, {"ubyte", UBYTE}, {"ushort", USHORT}, {"uint", UINT}};
    for (int mode = 0; mode <= 6; ++mode)
    {
        for (const Index& index : indexTypes)
        {
            Asset asset;
            const int position = asset.positions(square());
            // The primitive's closing brace is left off here so that an indices member can still
            // be added; it is supplied where the model is loaded.
            std::string primitive = "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                                    "},\"mode\":" + std::to_string(mode);
            // Two triangles that cover the square, 0-1-2 and 0-2-3. The list is kept as unsigned
            // and narrowed to the type under test by the iterator-pair constructors below, so that
            // each index type carries the same six values.
            const std::vector<unsigned> order = {0, 1, 2, 0, 2, 3};
            if (index.type == UBYTE)
                primitive += ",\"indices\":" +
                             std::to_string(asset.data(std::vector<std::uint8_t>(order.begin(), order.end()),
                                                       UBYTE, "SCALAR", 1));
            else if (index.type == USHORT)
                primitive += ",\"indices\":" +
                             std::to_string(asset.data(std::vector<std::uint16_t>(order.begin(), order.end()),
                                                       USHORT, "SCALAR", 1));
            else if (index.type == UINT)
                primitive += ",\"indices\":" +
                             std::to_string(asset.data(std::vector<std::uint32_t>(order.begin(), order.end()),
                                                       UINT, "SCALAR", 1));
            vrn::ref_ptr<vrn::Node> node = load("modes.gltf", asset.json(oneMesh(primitive + "}")));
            const std::string label = "mode " + std::to_string(mode) + ", indices " + index.name;
            const vrn::Geometry* geometry = firstGeometry(node.get());
            ASSERT_NE(geometry, nullptr) << label;
            ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u) << label;
            const vrn::PrimitiveSet* set = geometry->getPrimitiveSet(0);
            EXPECT_EQ(set->getMode(), GLenum(mode)) << label; // glTF's modes are GL's numbers
            // With indices the count is the length of the list, 6; without them the four vertices
            // are drawn in order, whatever the mode.
            EXPECT_EQ(set->getNumIndices(), index.type ? 6u : 4u) << label;
            if (index.type)
            {
                // The last entry of the list is 3. Reading it back through index() shows that the
                // element width was respected: a wrong width would pick up other bytes.
                EXPECT_EQ(set->index(5), 3u) << label;
            }
            // Triangles get normals made for them: the flat square faces its own +z (the index list
            // only makes that square for the triangle mode).
            if (mode >= 4)
            {
                // Modes 4, 5 and 6 are the triangle modes. The array has to be asserted before the
                // cast below dereferences it.
                ASSERT_NE(geometry->getNormalArray(), nullptr) << label;
                const vrn::Vec3f n = (*static_cast<const vrn::Vec3Array*>(geometry->getNormalArray()))[0];
                // Only vertex 0 is looked at. Without indices, a strip or fan begins with (0,0),
                // (1,0), (1,1), which runs counter-clockwise and so faces +z. With the six-entry
                // list a strip also produces triangles of the opposite winding at that vertex, so
                // its direction isn't checked.
                if (mode == 4 || !index.type)
                {
                    EXPECT_NEAR(n.z(), 1.0f, 1e-5f) << label;
                }
            }
            else
                EXPECT_EQ(geometry->getNormalArray(), nullptr) << label;
        }
    }
}

// Feeds integer attributes to the reader and expects floats back. Positions are not normalised and
// keep their numeric value (100 stays 100), while normals, texture coordinates and colours are
// divided by the largest value of their type.
TEST(GltfReaderTest, QuantizedNormalisedAndInterleavedAttributes)
{
    Asset asset;
    // Interleaved: position as 3 shorts (+ pad), normal as 3 normalised bytes (+ pad): 12 bytes.
    std::vector<std::uint8_t> interleaved;
    // Appends the low byte first, as glTF buffers are little-endian. This keeps the bytes right
    // whatever the byte order of the machine that runs the test.
    auto push16 = [&](std::int16_t v)
    {
        interleaved.push_back(std::uint8_t(v & 0xff));
        interleaved.push_back(std::uint8_t((v >> 8) & 0xff));
    };
    const std::int16_t xyz[3][3] = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}};
    for (const auto& p : xyz)
    {
        // Four shorts make 8 bytes, the last one padding, so the normal starts at offset 8. Three
        // signed bytes and one of padding follow, which brings each vertex to 12 bytes and the
        // whole view to 36.
        push16(p[0]), push16(p[1]), push16(p[2]), push16(0);
        interleaved.insert(interleaved.end(), {0, 0, 127, 0});
    }
    // The stride of 12 belongs to the view, and both accessors below share it. They differ only in
    // where they start: positions at 0, normals at byteOffset 8. Either number must change
    // together with the layout above.
    const int view = asset.view(interleaved, 12);
    const int position = asset.accessor(view, SHORT, 3, "VEC3", false, "\"min\":[0,0,0],\"max\":[100,100,0]");
    const int normal = asset.accessor(view, BYTE, 3, "VEC3", true, "\"byteOffset\":8");
    // Three pairs: (0,0), (65535,0) and (0,65535). Divided by 65535 the second becomes (1,0), the
    // one checked further down.
    const int uv = asset.data(std::vector<std::uint16_t>{0, 0, 65535, 0, 0, 65535}, USHORT, "VEC2", 2, true);
    const int colour = asset.data(std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0},
                                  UBYTE, "VEC4", 4, true);
    const std::string primitive = "{\"attributes\":{\"POSITION\":" + std::to_string(position) +
                                  ",\"NORMAL\":" + std::to_string(normal) +
                                  ",\"TEXCOORD_0\":" + std::to_string(uv) +
                                  ",\"COLOR_0\":" + std::to_string(colour) + "}}";
    vrn::ref_ptr<vrn::Node> node = load(
        "quantized.gltf",
        asset.json(oneMesh(primitive, "\"extensionsUsed\":[\"KHR_mesh_quantization\"],"
                                      "\"extensionsRequired\":[\"KHR_mesh_quantization\"],"
                                      "\"materials\":[{\"pbrMetallicRoughness\":{\"roughnessFactor\":1}}]")));
    const vrn::Geometry* geometry = firstGeometry(node.get());
    ASSERT_NE(geometry, nullptr);
    // The vertex array is read as Vec3f although the file holds shorts, so these checks also
    // depend on the reader having converted them.
    EXPECT_EQ(vertex(geometry, 1), vrn::Vec3f(100, 0, 0));
    EXPECT_EQ(vertex(geometry, 2), vrn::Vec3f(0, 100, 0));
    const vrn::Vec3f n = (*static_cast<const vrn::Vec3Array*>(geometry->getNormalArray()))[0];
    EXPECT_NEAR(n.z(), 1.0f, 1e-6f);
    // v is counted from the image's top row in the file and from the bottom here.
    const vrn::Vec2f t = (*static_cast<const vrn::Vec2Array*>(geometry->getTexCoordArray(0)))[1];
    // The file's second pair is (1,0). Flipping v gives 1 - 0 = 1, so both components are expected
    // to be 1.
    EXPECT_NEAR(t.x(), 1.0f, 1e-6f);
    EXPECT_NEAR(t.y(), 1.0f, 1e-6f);
    // The second colour is the bytes 0, 255, 0, 128, which become green 1 and alpha 128/255, about
    // 0.502.
    const vrn::Vec4f c = (*static_cast<const vrn::Vec4Array*>(geometry->getColorArray()))[1];
    EXPECT_NEAR(c.g(), 1.0f, 1e-6f);
    EXPECT_NEAR(c.a(), 128.0f / 255.0f, 1e-6f);
    EXPECT_EQ(geometry->getColorBinding(), vrn::Geometry::BIND_PER_VERTEX);
}

// Loads one two-level hierarchy twice, with and without the turn to Z up, and follows a single
// point through all its transforms. That one point catches a wrong order of scale, rotation and
// translation, a transposed matrix and a turn applied the wrong way.
TEST(GltfReaderTest, TrsHierarchyNamesAndTheTurnToZUp)
{
    Asset asset;
    const int position = asset.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string rest =
        "\"meshes\":[{\"name\":\"tri\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
        std::to_string(position) +
        "}}]}],\"nodes\":["
        // Parent: scale 2, a quarter turn about glTF's +y, then a move along +x.
        "{\"name\":\"parent\",\"children\":[1],\"translation\":[10,0,0],\"rotation\":[0,0.7071067811865476,0,"
        "0.7071067811865476],\"scale\":[2,2,2]},"
        // Child: a column-major matrix moving 1 along glTF's +y.
        "{\"name\":\"child\",\"mesh\":0,\"matrix\":[1,0,0,0, 0,1,0,0, 0,0,1,0, 0,1,0,1]}],"
        "\"scenes\":[{\"name\":\"world\",\"nodes\":[0]}]";
    // The JSON is the same in both passes; only the options differ, so any change in the result
    // comes from them.
    for (bool keepYUp : {false, true})
    {
        vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options(keepYUp ? "keepYUp" : "");
        vrn::ref_ptr<vrn::Node> root = load("trs.gltf", asset.json(rest), options.get());
        ASSERT_TRUE(root.valid());
        EXPECT_EQ(root->getName(), "world");
        const vrn::Node* child = findNamed(root.get(), "child");
        ASSERT_NE(child, nullptr);
        ASSERT_NE(findNamed(root.get(), "tri"), nullptr);
        // The parent's separate translation, rotation and scale must end up combined in one
        // MatrixTransform.
        ASSERT_TRUE(dynamic_cast<const vrn::MatrixTransform*>(findNamed(root.get(), "parent")));
        // glTF's local +x of the child: scaled to 2, turned onto -z, moved by (10, 2, 0).
        const vrn::Matrixd world = child->getWorldMatrices()[0];
        // Step by step in glTF axes: (1,0,0) is moved by the child to (1,1,0), scaled to (2,2,0),
        // turned about +y to (0,2,-2) and moved to (10,2,-2). The turn to Z up maps (x,y,z) to
        // (x,-z,y), which gives (10,2,2).
        const vrn::Vec3d p = world.preMult(vrn::Vec3d(1, 0, 0));
        const vrn::Vec3d expected = keepYUp ? vrn::Vec3d(10, 2, -2) : vrn::Vec3d(10, 2, 2); // (x, -z, y)
        EXPECT_NEAR((p - expected).length(), 0.0, 1e-9)
            << (keepYUp ? "Y up" : "Z up") << " " << p.x() << " " << p.y() << " " << p.z();
    }
}

// One mesh has three primitives that share their vertex data but name three different materials,
// so each difference between the drawables' state sets comes from the materials.
TEST(GltfReaderTest, MaterialsTexturesAndSharedState)
{
    Asset asset;
    const int position = asset.positions(square());
    const int uv = asset.data(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, FLOAT, "VEC2", 2);
    // A 1 x 1 opaque white PNG.
    const std::vector<unsigned char> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
        0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x0f, 0x04, 0x00, 0x09, 0xfb, 0x03,
        0xfd, 0xfb, 0x5e, 0x6b, 0x2b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The image sits in the same buffer as the vertex data and is reached through a view alone. It
    // needs no accessor, because its bytes are a file and not typed elements.
    const int image = asset.view(png);
    const std::string attributes = "\"attributes\":{\"POSITION\":" + std::to_string(position) +
                                   ",\"TEXCOORD_0\":" + std::to_string(uv) + "}";
    const std::string rest =
        "\"meshes\":[{\"primitives\":[{" + attributes + ",\"material\":0},{" + attributes +
        ",\"material\":1},{" + attributes +
        ",\"material\":2}]}],"
        "\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],"
        "\"images\":[{\"bufferView\":" +
        std::to_string(image) +
        ",\"mimeType\":\"image/png\"}],"
        "\"samplers\":[{\"wrapS\":33071,\"wrapT\":33648,\"magFilter\":9728}],"
        "\"textures\":[{\"source\":0,\"sampler\":0}],"
        "\"materials\":["
        "{\"name\":\"mask\",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.25,\"pbrMetallicRoughness\":{"
        "\"baseColorTexture\":{\"index\":0},\"baseColorFactor\":[1,0.5,0,1],\"metallicFactor\":0}},"
        "{\"name\":\"blend\",\"alphaMode\":\"BLEND\",\"doubleSided\":true,\"emissiveFactor\":[0.5,0,0],"
        "\"extensions\":{\"KHR_materials_emissive_strength\":{\"emissiveStrength\":2}},"
        "\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}},"
        "{\"name\":\"opaque\"}]";
    vrn::ref_ptr<vrn::Node> root = load("materials.gltf", asset.json(rest));
    ASSERT_TRUE(root.valid());
    const vrn::Geode* geode = dynamic_cast<const vrn::Geode*>(firstGeometry(root.get())->getParent(0));
    // The three primitives become three drawables of one geode, in file order. The lookups below
    // rely on that order to tell the materials apart.
    ASSERT_EQ(geode->getNumDrawables(), 3u);
    const vrn::StateSet* mask = geode->getDrawable(0)->getStateSet();
    const vrn::StateSet* blend = geode->getDrawable(1)->getStateSet();
    const vrn::StateSet* opaque = geode->getDrawable(2)->getStateSet();
    EXPECT_EQ(mask->getName(), "mask");

    auto alpha = dynamic_cast<const vrn::AlphaFunc*>(mask->getAttribute(vrn::StateAttribute::ALPHAFUNC));
    ASSERT_NE(alpha, nullptr);
    // GEQUAL matches glTF's rule for MASK: a fragment whose alpha equals the cutoff is kept.
    EXPECT_EQ(alpha->getFunction(), vrn::AlphaFunc::GEQUAL);
    EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.25f);
    // This material isn't marked doubleSided, so back faces are culled. The blend material is, and
    // its culling must be explicitly OFF.
    EXPECT_TRUE(mask->getMode(GL_CULL_FACE) & vrn::StateAttribute::ON);
    auto material = dynamic_cast<const vrn::Material*>(mask->getAttribute(vrn::StateAttribute::MATERIAL));
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->getDiffuse(vrn::Material::FRONT), vrn::Vec4f(1, 0.5f, 0, 1));

    EXPECT_EQ(blend->getRenderingHint(), vrn::StateSet::TRANSPARENT_BIN);
    EXPECT_TRUE(blend->getMode(GL_BLEND) & vrn::StateAttribute::ON);
    EXPECT_EQ(blend->getMode(GL_CULL_FACE), vrn::StateAttribute::OFF);
    material = dynamic_cast<const vrn::Material*>(blend->getAttribute(vrn::StateAttribute::MATERIAL));
    // The emissive factor 0.5 is multiplied by the extension's strength of 2, which gives 1.0 for
    // red.
    EXPECT_FLOAT_EQ(material->getEmission(vrn::Material::FRONT).r(), 1.0f);

    EXPECT_EQ(opaque->getRenderingHint(), vrn::StateSet::DEFAULT_BIN);
    EXPECT_EQ(opaque->getAttribute(vrn::StateAttribute::ALPHAFUNC), nullptr);

    // One texture object serves both materials that name it, with the sampler's modes.
    auto maskTexture =
        dynamic_cast<const vrn::Texture2D*>(mask->getTextureAttribute(0, vrn::StateAttribute::TEXTURE));
    ASSERT_NE(maskTexture, nullptr);
    // Compares addresses, not contents: two equal but separate textures would fail here.
    EXPECT_EQ(maskTexture, blend->getTextureAttribute(0, vrn::StateAttribute::TEXTURE));
    // The sampler's numbers are GL enum values. 33071 comes back as CLAMP_TO_EDGE, 33648 as MIRROR
    // and 9728 as NEAREST.
    EXPECT_EQ(maskTexture->getWrap(vrn::Texture::WRAP_S), vrn::Texture::CLAMP_TO_EDGE);
    EXPECT_EQ(maskTexture->getWrap(vrn::Texture::WRAP_T), vrn::Texture::MIRROR);
    EXPECT_EQ(maskTexture->getFilter(vrn::Texture::MAG_FILTER), vrn::Texture::NEAREST);
    EXPECT_EQ(maskTexture->getImage()->s(), 1);
}

// Neither the light nor the extras need a special node type: both are found as a UserValueList in
// a node's user data, told apart by the list's name. EXT_unknown is listed as used but not as
// required, so it must not stop the load.
TEST(GltfReaderTest, LightsAndExtrasStayPlainValuesOnTheirNodes)
{
    Asset asset;
    const std::string rest =
        "\"extensionsUsed\":[\"KHR_lights_punctual\",\"EXT_unknown\"],"
        "\"extensions\":{\"KHR_lights_punctual\":{\"lights\":["
        "{\"name\":\"nav\",\"type\":\"spot\",\"color\":[1,0,0],\"intensity\":50,\"range\":20,\"spot\":{"
        "\"innerConeAngle\":0.1,\"outerConeAngle\":0.5}}]}},"
        "\"nodes\":[{\"name\":\"wingtip\",\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}},"
        "\"extras\":{\"mass\":12.5,\"label\":\"left\",\"lit\":true,\"part\":{\"id\":7,\"tags\":[\"a\",\"b\"]}"
        "}}],"
        "\"scenes\":[{\"nodes\":[0]}]";
    vrn::ref_ptr<vrn::Node> root = load("lights.gltf", asset.json(rest));
    ASSERT_TRUE(root.valid());
    const vrn::Group* wingtip = dynamic_cast<const vrn::Group*>(findNamed(root.get(), "wingtip"));
    ASSERT_NE(wingtip, nullptr);

    auto extras = dynamic_cast<const vrn::UserValueList*>(wingtip->getUserData());
    ASSERT_NE(extras, nullptr);
    EXPECT_EQ(extras->getName(), "extras");
    EXPECT_DOUBLE_EQ(extras->getNumber("mass"), 12.5);
    EXPECT_EQ(extras->getString("label"), "left");
    ASSERT_NE(extras->find("lit"), nullptr);
    EXPECT_TRUE(extras->find("lit")->boolean);
    // Nested JSON is flattened to dotted names. Object members add their key and array entries
    // their position from 0, so the second tag, "b", is part.tags.1.
    EXPECT_DOUBLE_EQ(extras->getNumber("part.id"), 7);
    EXPECT_EQ(extras->getString("part.tags.1"), "b");

    // The light hangs below the node that refers to it as a child of its own, named after the
    // light. The node's user data stays free for the extras.
    ASSERT_EQ(wingtip->getNumChildren(), 1u);
    const vrn::Node* light = wingtip->getChild(0);
    EXPECT_EQ(light->getName(), "nav");
    auto values = dynamic_cast<const vrn::UserValueList*>(light->getUserData());
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values->getName(), "KHR_lights_punctual");
    EXPECT_EQ(values->getString("type"), "spot");
    EXPECT_DOUBLE_EQ(values->getNumber("intensity"), 50);
    EXPECT_DOUBLE_EQ(values->getNumber("range"), 20);
    EXPECT_DOUBLE_EQ(values->getNumber("spot.outerConeAngle"), 0.5);
    // The colour is an array in the file, yet its second entry is asked for by the letter g and
    // not by position.
    EXPECT_DOUBLE_EQ(values->getNumber("color.g", -1), 0);
}

// Puts the same triangle through the other two ways of storing a buffer: a file beside the model
// and the binary chunk of a container.
TEST(GltfReaderTest, ExternalBuffersAndBinaryContainers)
{
    Asset asset;
    const int position = asset.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const std::string rest = oneMesh("{\"attributes\":{\"POSITION\":" + std::to_string(position) + "}}");
    writeFile(outputDir() + "/external.bin", asset.bin());
    // The loaded node is a temporary that lives only to the end of this statement. The pointer may
    // be compared with null here, but must not be kept.
    EXPECT_NE(firstGeometry(load("external.gltf", asset.json(rest, "external.bin")).get()), nullptr);

    const std::string glbPath = outputDir() + "/binary.glb";
    writeFile(glbPath, asset.glb(rest));
    // The node is held while its geometry is looked at.
    const vrn::ref_ptr<vrn::Node> binary = vrnDB::readNodeFile(glbPath);
    const vrn::Geometry* geometry = firstGeometry(binary.get());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(vertex(geometry, 1), vrn::Vec3f(1, 0, 0));
}

// Empty is not an error. A scene without nodes still yields a group, and a primitive whose
// accessor has a count of 0 still yields a valid node.
TEST(GltfReaderTest, EmptySceneAndEmptyPrimitiveLoad)
{
    vrn::ref_ptr<vrn::Node> root = load("empty.gltf", Asset().json("\"scenes\":[{\"nodes\":[]}]"));
    ASSERT_TRUE(root.valid());
    ASSERT_NE(root->asGroup(), nullptr);
    EXPECT_EQ(root->asGroup()->getNumChildren(), 0u);

    // No vertices at all.
    Asset asset;
    // A view of -1 leaves the bufferView member out. With a count of 0 there is nothing to back,
    // so this loads; the refusal test below uses the same form with a huge count and expects an
    // error.
    const int none = asset.accessor(-1, FLOAT, 0, "VEC3");
    EXPECT_TRUE(load("nothing.gltf",
                     asset.json(oneMesh("{\"attributes\":{\"POSITION\":" + std::to_string(none) + "}}")))
                    .valid());
}

// A bad primitive costs only itself: the model still loads, the good primitive beside it survives
// and a warning is given.
TEST(GltfReaderTest, NonFiniteVerticesDropThePrimitiveWithAWarning)
{
    Asset asset;
    const int good = asset.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Goes through data() and not positions(), so the accessor carries no min or max and the NaN
    // appears only in the buffer.
    const int bad = asset.data(std::vector<float>{0, 0, 0, NAN, 0, 0, 0, 1, 0}, FLOAT, "VEC3", 3);
    vrnTest::NotifyCapture capture(vrn::WARN);
    // The text passed to oneMesh() closes the first primitive and opens a second, so one mesh gets
    // two of them.
    vrn::ref_ptr<vrn::Node> root =
        load("nonfinite.gltf",
             asset.json(oneMesh("{\"attributes\":{\"POSITION\":" + std::to_string(good) +
                                "}},{\"attributes\":{\"POSITION\":" + std::to_string(bad) + "}}")));
    ASSERT_TRUE(root.valid());
    const vrn::Geometry* geometry = firstGeometry(root.get());
    ASSERT_NE(geometry, nullptr);
    EXPECT_EQ(geometry->getParent(0)->asGeode()->getNumDrawables(), 1u);
    EXPECT_TRUE(capture.contains("not finite")) << capture.text();
}

// Collects damaged models in a table, then writes and reads each one. A case passes when no node
// comes back and the captured messages contain both the file's name and a fragment that describes
// the problem.
TEST(GltfReaderTest, BadInputIsRefusedWithOneMessageNamingFileAndProblem)
{
    const std::string dir = outputDir();
    auto triangle = [](Asset& asset) { return asset.positions({0, 0, 0, 1, 0, 0, 0, 1, 0}); };
    // The extra text goes inside the primitive's braces and must start with its own comma. The
    // second argument of oneMesh() is different: it adds top-level members.
    auto mesh = [](int position, const std::string& more = "")
    { return oneMesh("{\"attributes\":{\"POSITION\":" + std::to_string(position) + "}" + more + "}"); };
    // Lands one level above the model folder. Its 36 bytes match the three vertices the model
    // declares, so size is no reason to refuse it and the last check of this test can load it.
    writeFile(dir + "/../secret.bin", std::vector<unsigned char>(36, 0));

    struct Case
    {
        const char* name;
        std::string file;
        std::vector<unsigned char> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    // Turns text into bytes, so that JSON models and binary containers share one table and one
    // write path. Containers are pushed directly.
    auto add = [&](const char* name, const std::string& file, const std::string& text, const char* message) {
        cases.push_back({name, file, std::vector<unsigned char>(text.begin(), text.end()), message});
    };
    {
        add("malformed JSON", "malformed.gltf", "{\"asset\":{\"version\":\"2.0\"", "malformed.gltf");
    }
    {
        Asset asset;
        const int p = triangle(asset);
        std::vector<unsigned char> glb = asset.glb(mesh(p));
        // Byte 0 belongs to the four-byte magic at the start of the container.
        glb[0] = 'x';
        cases.push_back({"wrong magic", "magic.glb", glb, "magic"});
        // The container is built afresh so that its magic is right again and only the length is
        // wrong.
        glb = asset.glb(mesh(p));
        // Bytes 8 to 11 hold the total length, low byte first. Changing the low byte makes it
        // disagree with the real size, even if the addition wraps.
        glb[8] += 4;
        cases.push_back({"wrong length", "length.glb", glb, "length"});
    }
    {
        Asset asset;
        const int p = triangle(asset);
        // The file nowhere.bin is not written by this test, so the message must name the buffer
        // that couldn't be found.
        add("missing buffer", "missing.gltf", asset.json(mesh(p), "nowhere.bin"), "nowhere.bin");
        // The model declares all 36 bytes of the triangle, but the file beside it gets only the
        // first 8.
        writeFile(dir + "/short.bin",
                  std::vector<unsigned char>(asset.bin().begin(), asset.bin().begin() + 8));
        add("short buffer", "short.gltf", asset.json(mesh(p), "short.bin"), "short.bin");
        add("file outside the folder", "outside.gltf", asset.json(mesh(p), "../secret.bin"),
            "outside the model's folder");
    }
    {
        Asset asset;
        const int v = asset.view(std::vector<float>(9, 0.0f));
        // Nine floats are 36 bytes, enough for three VEC3 elements. Four would need 48.
        const int p = asset.accessor(v, FLOAT, 4, "VEC3");
        add("accessor past its view", "accessor.gltf", asset.json(mesh(p)), "past the end of buffer view");
        // 2^40 elements of 12 bytes come to about 13 terabytes. The count has to be checked
        // against the view before any memory is reserved for it.
        const int huge = asset.accessor(v, FLOAT, std::size_t(1) << 40, "VEC3");
        add("huge declared count", "huge.gltf", asset.json(mesh(huge)), "past the end of buffer view");
        // Here there is no view to measure the count against, so it must be refused for a
        // different reason, and with a different message.
        const int unbacked = asset.accessor(-1, FLOAT, std::size_t(1) << 40, "VEC3");
        add("huge count without data", "unbacked.gltf", asset.json(mesh(unbacked)), "no buffer holds them");
    }
    {
        Asset asset;
        const int p = triangle(asset);
        std::string json = asset.json(mesh(p));
        // The search starts at bufferViews, past the buffer's own byteLength of 36. Only the view
        // is raised to 40, so it reaches 4 bytes beyond its buffer while the buffer stays
        // consistent.
        const std::string from = "\"byteLength\":36}";
        json.replace(json.find(from, json.find("bufferViews")), from.size(), "\"byteLength\":40}");
        add("view past its buffer", "view.gltf", json, "past the end of buffer 0");
    }
    {
        Asset asset;
        const int p = triangle(asset);
        // Three vertices allow indices 0 to 2, so 3 is the first value out of range.
        const int indices = asset.data(std::vector<std::uint16_t>{0, 1, 3}, USHORT, "SCALAR", 1);
        add("index past the vertices", "indices.gltf",
            asset.json(mesh(p, ",\"indices\":" + std::to_string(indices))), "index 3 past its 3 vertices");
    }
    {
        // Node 0 has node 1 as its child and node 1 has node 0, so a plain recursive walk from the
        // scene would not end.
        add("node cycle", "cycle.gltf",
            Asset().json("\"nodes\":[{\"children\":[1]},{\"children\":[0]}],\"scenes\":[{\"nodes\":[0]}]"),
            "cycle");
        // The scene is empty and nothing uses the extension. Being listed as required is enough
        // for the refusal.
        add("required extension", "required.gltf",
            Asset().json("\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],\"extensionsRequired\":[\"KHR_"
                         "draco_mesh_compression\"],\"scenes\":[{\"nodes\":[]}]"),
            "KHR_draco_mesh_compression");
    }

    for (const Case& c : cases)
    {
        const std::string path = dir + "/" + c.file;
        writeFile(path, c.bytes);
        // A new capture for each case keeps one case's message from satisfying the next one's
        // checks.
        vrnTest::NotifyCapture capture(vrn::WARN);
        EXPECT_FALSE(vrnDB::readNodeFile(path).valid()) << c.name;
        EXPECT_TRUE(capture.contains(c.file)) << c.name << ": " << capture.text();
        EXPECT_TRUE(capture.contains(c.message)) << c.name << ": " << capture.text();
    }

    // The same outside file is read when the options allow it.
    vrn::ref_ptr<vrnDB::Options> allow = new vrnDB::Options("allowOutsideFiles");
    // Relies on the loop above having written outside.gltf and refused it without the option. With
    // the same two files on disk, only the option can make the difference.
    EXPECT_TRUE(vrnDB::readNodeFile(dir + "/outside.gltf", allow.get()).valid());
}

// A bad image must not cost the model: the node and its geometry load, and only the texture is
// left out.
TEST(GltfReaderTest, HugeDeclaredImageLeavesTheModelUntextured)
{
    Asset asset;
    const int position = asset.positions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // A PNG header claiming 100000 x 100000 pixels, and an empty data chunk after it.
    const std::vector<unsigned char> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0, 0x08, 0x06, 0x00, 0x00, 0x00, 0xa8,
        0x52, 0x0b, 0xc8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x44, 0x41, 0x54, 0x35, 0xaf, 0x06, 0x1e};
    // At even one byte a pixel, the declared size would need 10 gigabytes, while the view holds
    // only a few dozen bytes.
    const int image = asset.view(png);
    const std::string rest =
        oneMesh("{\"attributes\":{\"POSITION\":" + std::to_string(position) + "},\"material\":0}",
                "\"images\":[{\"bufferView\":" + std::to_string(image) +
                    ",\"mimeType\":\"image/png\"}],"
                    "\"textures\":[{\"source\":0}],\"materials\":[{\"pbrMetallicRoughness\":{"
                    "\"baseColorTexture\":{\"index\":0}}}]");
    vrnTest::NotifyCapture capture(vrn::WARN);
    vrn::ref_ptr<vrn::Node> root = load("hugeimage.gltf", asset.json(rest));
    ASSERT_TRUE(root.valid());
    // The material still produces a state set, which is dereferenced here; only its texture slot
    // is empty.
    EXPECT_EQ(firstGeometry(root.get())->getStateSet()->getTextureAttribute(0, vrn::StateAttribute::TEXTURE),
              nullptr);
    EXPECT_TRUE(capture.contains("100000 x 100000")) << capture.text();
}

// Reads a model, writes the graph as text and as a container, reads each back and compares it with
// the graph first loaded. Comparing two loaded graphs leaves the reader's own conversions in both,
// so a difference points to the round trip.
TEST(GltfWriterTest, RoundTripKeepsGeometryTransformsMaterialsAndNames)
{
    Asset asset;
    const int position = asset.positions(square());
    const int uv = asset.data(std::vector<float>{0, 0, 1, 0, 1, 1, 0, 1}, FLOAT, "VEC2", 2);
    const int indices = asset.data(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}, USHORT, "SCALAR", 1);
    const std::string rest =
        "\"meshes\":[{\"name\":\"panel\",\"primitives\":[{\"attributes\":{\"POSITION\":" +
        std::to_string(position) + ",\"TEXCOORD_0\":" + std::to_string(uv) +
        "},\"indices\":" + std::to_string(indices) +
        ",\"material\":0},{\"attributes\":{\"POSITION\":" + std::to_string(position) +
        "},\"mode\":5}]}],"
        "\"materials\":[{\"name\":\"paint\",\"alphaMode\":\"MASK\",\"alphaCutoff\":0.3,\"doubleSided\":true,"
        "\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.2,0.4,0.6,1],\"metallicFactor\":0.5,"
        "\"roughnessFactor\":0.25}}],"
        "\"nodes\":[{\"name\":\"body\",\"children\":[1],\"translation\":[1,2,3]},{\"name\":\"door\",\"mesh\":"
        "0,"
        "\"rotation\":[0,0,0.7071067811865476,0.7071067811865476],\"extras\":{\"id\":4}}],"
        "\"scenes\":[{\"name\":\"plane\",\"nodes\":[0]}]";
    vrn::ref_ptr<vrn::Node> original = load("roundtrip-source.gltf", asset.json(rest));
    ASSERT_TRUE(original.valid());

    for (const char* extension : {"gltf", "glb"})
    {
        // Only the file name's extension differs between the two passes.
        const std::string path = outputDir() + "/roundtrip." + extension;
        ASSERT_TRUE(vrnDB::writeNodeFile(*original, path)) << extension;
        vrn::ref_ptr<vrn::Node> copy = vrnDB::readNodeFile(path);
        ASSERT_TRUE(copy.valid()) << extension;
        EXPECT_EQ(copy->getName(), "plane");

        // The same levels: the turn, body, door, the mesh; no transform added on the way.
        const vrn::MatrixTransform* body =
            dynamic_cast<const vrn::MatrixTransform*>(copy->asGroup()->getChild(0));
        ASSERT_NE(body, nullptr) << extension;
        // The root is the turn to Z up and must have body directly below it. If the writer stored
        // that turn as an ordinary node, each round trip would add a level and these lookups would
        // fail.
        EXPECT_EQ(copy->asGroup()->getNumChildren(), 1u);
        EXPECT_EQ(body->getName(), "body");
        const vrn::MatrixTransform* door = dynamic_cast<const vrn::MatrixTransform*>(body->getChild(0));
        ASSERT_NE(door, nullptr);
        EXPECT_EQ(door->getName(), "door");
        const vrn::Node* original_door = findNamed(original.get(), "door");
        // World matrices are compared and not local ones, so an error in any level above the door
        // shows here too.
        const vrn::Matrixd a = original_door->getWorldMatrices()[0];
        const vrn::Matrixd b = door->getWorldMatrices()[0];
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(a(r, c), b(r, c), 1e-6) << extension;
        auto extras = dynamic_cast<const vrn::UserValueList*>(door->getUserData());
        ASSERT_NE(extras, nullptr);
        EXPECT_DOUBLE_EQ(extras->getNumber("id"), 4);

        const vrn::Geode* geode = door->getChild(0)->asGeode();
        ASSERT_NE(geode, nullptr);
        EXPECT_EQ(geode->getName(), "panel");
        ASSERT_EQ(geode->getNumDrawables(), 2u);
        auto g = dynamic_cast<const vrn::Geometry*>(geode->getDrawable(0));
        auto o = firstGeometry(original_door);
        ASSERT_EQ(g->getVertexArray()->getNumElements(), 4u);
        for (unsigned i = 0; i < 4; ++i)
        {
            // Positions must come back exactly. Texture coordinates get a small tolerance, as v is
            // flipped on the way.
            EXPECT_EQ(vertex(g, i), vertex(o, i));
            const vrn::Vec2f ta = (*static_cast<const vrn::Vec2Array*>(o->getTexCoordArray(0)))[i];
            const vrn::Vec2f tb = (*static_cast<const vrn::Vec2Array*>(g->getTexCoordArray(0)))[i];
            EXPECT_NEAR((ta - tb).length(), 0.0f, 1e-6f);
        }
        EXPECT_EQ(g->getPrimitiveSet(0)->getNumIndices(), 6u);
        // The second primitive was given mode 5, which is GL's triangle strip, and must not be
        // turned into separate triangles.
        EXPECT_EQ(geode->getDrawable(1)->asGeometry()->getPrimitiveSet(0)->getMode(),
                  GLenum(GL_TRIANGLE_STRIP));

        const vrn::StateSet* state = g->getStateSet();
        EXPECT_EQ(state->getName(), "paint");
        auto alpha = dynamic_cast<const vrn::AlphaFunc*>(state->getAttribute(vrn::StateAttribute::ALPHAFUNC));
        ASSERT_NE(alpha, nullptr);
        EXPECT_FLOAT_EQ(alpha->getReferenceValue(), 0.3f);
        EXPECT_EQ(state->getMode(GL_CULL_FACE), vrn::StateAttribute::OFF);
        // The metallic and roughness factors are kept as named numbers in the state set's user
        // data and have to survive the writer. The name baseColorFactor.2 is the third component,
        // counted from 0.
        auto values = dynamic_cast<const vrn::UserValueList*>(state->getUserData());
        ASSERT_NE(values, nullptr);
        EXPECT_NEAR(values->getNumber("metallicFactor"), 0.5, 1e-6);
        EXPECT_NEAR(values->getNumber("roughnessFactor"), 0.25, 1e-6);
        EXPECT_NEAR(values->getNumber("baseColorFactor.2"), 0.6, 1e-6);
    }
}

// Covers a graph built in code, which has no turn from the reader for the writer to undo. The
// writer has to map (x,y,z) to (x,z,-y) itself, so (0,0,5) becomes (0,5,0).
TEST(GltfWriterTest, SceneOfOurOwnIsTurnedBackToYUp)
{
    // A point at Z-up height 5 must lie at glTF height (y) 5 in the file, and read back at z 5.
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array();
    vertices->push_back(vrn::Vec3f(0, 0, 5));
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_POINTS, 0, 1));
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode();
    geode->addDrawable(geometry.get());

    const std::string path = outputDir() + "/zup.gltf";
    ASSERT_TRUE(vrnDB::writeNodeFile(*geode, path));
    vrn::ref_ptr<vrnDB::Options> yUp = new vrnDB::Options("keepYUp");
    // The keepYUp pass shows what the file really says. The pass without it shows that the
    // reader's turn cancels the writer's; on its own it would also pass if both left the turn out.
    for (bool keep : {true, false})
    {
        vrn::ref_ptr<vrn::Node> copy = vrnDB::readNodeFile(path, keep ? yUp.get() : nullptr);
        const vrn::Geometry* g = firstGeometry(copy.get());
        ASSERT_NE(g, nullptr);
        // The point is taken to world coordinates, so the check holds whether the turn sits in the
        // vertices or in a transform above them.
        const vrn::Vec3d p = g->getParent(0)->getWorldMatrices()[0].preMult(vrn::Vec3d(vertex(g, 0)));
        EXPECT_NEAR((p - (keep ? vrn::Vec3d(0, 5, 0) : vrn::Vec3d(0, 0, 5))).length(), 0.0, 1e-9);
    }
}
