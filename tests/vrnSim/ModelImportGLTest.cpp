#include "../vrn/JpegSample.h"
#include "../vrnDB/GltfAssets.h"
#include "HeadlessTest.h"
#include "ImageCompare.h"

#include <vrnSim/ModelImportVisitor.h>

#include <vrnDB/ReadFile.h>
#include <vrnUtil/SceneView.h>

#include <vrn/Camera.h>
#include <vrn/Group.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace gltfTest;

namespace
{

// Colours read back as bytes; llvmpipe blends in 8 bits, so allow two steps.
const float kTolerance = 2.0f / 255.0f;

class ModelImportGLTest : public vrnTest::HeadlessTest
{
protected:
    /// Writes the model, reads it in glTF's own Y-up frame, converts it for the kit and draws it
    /// seen from +z (glTF's front), the square [-1, 1]² filling the 64 × 64 window.
    vrn::ref_ptr<vrn::Image> render(const std::string& name, const std::string& json)
    {
        const std::string dir = std::string(VRN_TEST_OUTPUT_DIR) + "/gltf";
        ::mkdir(VRN_TEST_OUTPUT_DIR, 0755);
        ::mkdir(dir.c_str(), 0755);
        writeFile(dir + "/" + name, json);
        vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("keepYUp");
        vrn::ref_ptr<vrn::Node> model = vrnDB::readNodeFile(dir + "/" + name, options.get());
        if (!model) return nullptr;
        vrnSim::ModelImportVisitor().convert(*model);
        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->getCamera()->setViewMatrixAsLookAt(vrn::Vec3d(0, 0, 5), vrn::Vec3d(0, 0, 0),
                                                 vrn::Vec3d(0, 1, 0));
        view->getCamera()->setProjectionMatrixAsOrtho(-1, 1, -1, 1, 1, 10);
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->setSceneData(model.get());
        view->frame(0.0);
        return view->readImage();
    }
};

/// A square at depth z (glTF's frame) with its own material, drawn as two triangles.
std::string square(Asset& asset, float z, float half, int material)
{
    const int p = asset.positions({-half, -half, z, half, -half, z, half, half, z, -half, half, z});
    const int i = asset.data(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}, USHORT, "SCALAR", 1);
    return "{\"attributes\":{\"POSITION\":" + std::to_string(p) + "},\"indices\":" + std::to_string(i) +
           ",\"material\":" + std::to_string(material) + "}";
}

} // namespace

TEST_F(ModelImportGLTest, AlphaModesInPixels)
{
    // A half-transparent red square over an opaque green one that fills the window.
    struct Case
    {
        const char* name;
        std::string material;
        vrn::Vec4f centre;
    };
    const Case cases[] = {
        {"opaque ignores alpha", "\"alphaMode\":\"OPAQUE\"", vrn::Vec4f(1, 0, 0, 1)},
        {"mask below the cutoff is cut", "\"alphaMode\":\"MASK\",\"alphaCutoff\":0.6",
         vrn::Vec4f(0, 1, 0, 1)},
        {"mask above the cutoff is kept", "\"alphaMode\":\"MASK\",\"alphaCutoff\":0.4",
         vrn::Vec4f(1, 0, 0, 1)},
        {"blend mixes by alpha", "\"alphaMode\":\"BLEND\"", vrn::Vec4f(0.5f, 0.5f, 0, 1)},
    };
    for (const Case& c : cases)
    {
        Asset asset;
        const std::string back = square(asset, -1, 1, 0);
        const std::string front = square(asset, 0, 0.5f, 1);
        const std::string rest =
            "\"meshes\":[{\"primitives\":[" + back + "," + front +
            "]}],\"nodes\":[{\"mesh\":0}],"
            "\"scenes\":[{\"nodes\":[0]}],\"materials\":["
            "{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,1,0,1],\"metallicFactor\":0}},"
            "{" +
            c.material + ",\"pbrMetallicRoughness\":{\"baseColorFactor\":[1,0,0,0.5],\"metallicFactor\":0}}]";
        vrn::ref_ptr<vrn::Image> image = render("alpha.gltf", asset.json(rest));
        ASSERT_TRUE(image.valid()) << c.name;
        const vrn::Vec4f centre = vrnTest::meanColor(*image, 28, 28, 8, 8);
        const vrn::Vec4f edge = vrnTest::meanColor(*image, 2, 2, 8, 8);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(centre[i], c.centre[i], kTolerance) << c.name << " channel " << i;
            EXPECT_NEAR(edge[i], i == 1 ? 1.0f : 0.0f, kTolerance) << c.name << " channel " << i;
        }
    }
}

TEST_F(ModelImportGLTest, TexturedQuadShowsTheImageUpright)
{
    // The JPEG's first rows (the image's top) are red and its last blue; glTF's v = 0 is the top.
    Asset asset;
    const int p = asset.positions({-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0});
    const int uv = asset.data(std::vector<float>{0, 1, 1, 1, 1, 0, 0, 0}, FLOAT, "VEC2", 2);
    const int i = asset.data(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}, USHORT, "SCALAR", 1);
    const int image = asset.view(jpegSample());
    const std::string rest =
        "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
        ",\"TEXCOORD_0\":" + std::to_string(uv) + "},\"indices\":" + std::to_string(i) +
        ",\"material\":0}]}],"
        "\"nodes\":[{\"mesh\":0}],\"scenes\":[{\"nodes\":[0]}],"
        "\"images\":[{\"bufferView\":" +
        std::to_string(image) +
        ",\"mimeType\":\"image/jpeg\"}],"
        "\"samplers\":[{\"magFilter\":9728,\"minFilter\":9728}],\"textures\":[{\"source\":0,\"sampler\":0}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},\"metallicFactor\":0}}"
        "]";
    vrn::ref_ptr<vrn::Image> frame = render("textured.gltf", asset.json(rest));
    ASSERT_TRUE(frame.valid());
    // JPEG blurs the colours a little at the seam, so the quarters away from it are compared.
    const vrn::Vec4f top = vrnTest::meanColor(*frame, 8, 40, 48, 16);
    const vrn::Vec4f bottom = vrnTest::meanColor(*frame, 8, 8, 48, 16);
    EXPECT_GT(top.r(), 0.9f);
    EXPECT_LT(top.b(), 0.1f);
    EXPECT_GT(bottom.b(), 0.9f);
    EXPECT_LT(bottom.r(), 0.1f);
}

TEST_F(ModelImportGLTest, LightsShineAsLightPoints)
{
    // A light at the origin; a spot shines along its node's -z, so a half turn about y faces it to
    // the eye at +z.
    struct Case
    {
        const char* name;
        std::string light;
        std::string rotation;
        bool lit;
    };
    const std::string spot = "\"type\":\"spot\",\"spot\":{\"innerConeAngle\":0.2,\"outerConeAngle\":0.4}";
    const Case cases[] = {
        {"point light", "\"type\":\"point\"", "", true},
        {"spot towards the eye", spot, ",\"rotation\":[0,1,0,0]", true},
        {"spot away from the eye", spot, "", false},
        {"directional light", "\"type\":\"directional\"", "", false},
    };
    for (const Case& c : cases)
    {
        const std::string rest = "\"extensionsUsed\":[\"KHR_lights_punctual\"],"
                                 "\"extensions\":{\"KHR_lights_punctual\":{\"lights\":[{" +
                                 c.light +
                                 ",\"color\":[1,0,0],\"intensity\":100}]}},"
                                 "\"nodes\":[{\"extensions\":{\"KHR_lights_punctual\":{\"light\":0}}" +
                                 c.rotation + "}],\"scenes\":[{\"nodes\":[0]}]";
        vrn::ref_ptr<vrn::Image> image = render("light.gltf", Asset().json(rest));
        ASSERT_TRUE(image.valid()) << c.name;
        const vrn::Vec4f centre = vrnTest::meanColor(*image, 30, 30, 4, 4);
        if (c.lit)
        {
            EXPECT_GT(centre.r(), 0.5f) << c.name;
            EXPECT_LT(centre.g(), kTolerance) << c.name;
        }
        else
            EXPECT_EQ(vrnTest::countPixelsBrighter(*image, 8), 0u) << c.name;
    }
}
