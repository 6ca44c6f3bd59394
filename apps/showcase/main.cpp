// vrnshowcase: renders the showcase scene (or a scene file) headless and writes a PNG.

#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/BlendFunc.h>
#include <vrn/Camera.h>
#include <vrn/Depth.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/ImageIO.h>
#include <vrn/MatrixTransform.h>
#include <vrn/NodeCallback.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/TexEnv.h>
#include <vrn/Texture2D.h>

#if defined(VRN_SHOWCASE_HAVE_VRNDB)
#include <vrnDB/ReadFile.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char* const usage =
    "Usage: vrnshowcase [--out FILE] [--size WxH] [--frames N] [--time SECONDS] [--scene FILE] [--help]\n"
    "\n"
    "Renders the showcase scene without a display and writes the last frame as a PNG:\n"
    "a ground plane, coloured boxes under transforms, a transparent box drawn back to front,\n"
    "and a screen showing a texture that a pre-render camera draws in the same frame.\n"
    "\n"
    "Options:\n"
    "  --out FILE       the PNG to write (default showcase.png)\n"
    "  --size WxH       picture size in pixels, each 1 to 8192 (default 800x600)\n"
    "  --frames N       frames to run, 1 to 100000 (default 3)\n"
    "  --time SECONDS   simulation time of the last frame, >= 0 (default 1); earlier frames\n"
    "                   are one sixtieth of a second apart\n"
    "  --scene FILE     render this scene file instead of the built-in scene\n"
    "  --help           print this text and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when rendering or writing fails, 2 for bad arguments.\n";

struct Arguments
{
    std::string out = "showcase.png";
    int width = 800;
    int height = 600;
    int frames = 3;
    double time = 1.0;
    std::string scene;
};

bool parseInt(const char* text, long minimum, long maximum, int& value)
{
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < minimum || v > maximum) return false;
    value = static_cast<int>(v);
    return true;
}

bool parseSize(const char* text, int& width, int& height)
{
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    std::string w(text, x);
    return parseInt(w.c_str(), 1, 8192, width) && parseInt(x + 1, 1, 8192, height);
}

bool parseTime(const char* text, double& value)
{
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v < 0.0) return false;
    value = v;
    return true;
}

/// 0: run; 1: --help shown; 2: bad arguments (message written).
int parseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h")
        {
            std::fputs(usage, stdout);
            return 1;
        }
        const bool takesValue =
            option == "--out" || option == "--size" || option == "--frames" || option == "--time" || option == "--scene";
        if (!takesValue)
        {
            std::fprintf(stderr, "vrnshowcase: unknown option '%s' (try --help)\n", option.c_str());
            return 2;
        }
        if (i + 1 >= argc)
        {
            std::fprintf(stderr, "vrnshowcase: %s needs a value (try --help)\n", option.c_str());
            return 2;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (option == "--out")
        {
            args.out = value;
            ok = !args.out.empty();
        }
        else if (option == "--size")
            ok = parseSize(value, args.width, args.height);
        else if (option == "--frames")
            ok = parseInt(value, 1, 100000, args.frames);
        else if (option == "--time")
            ok = parseTime(value, args.time);
        else
        {
            args.scene = value;
            ok = !args.scene.empty();
        }
        if (!ok)
        {
            std::fprintf(stderr, "vrnshowcase: bad value '%s' for %s (try --help)\n", value, option.c_str());
            return 2;
        }
    }
    return 0;
}

// --- Building blocks -------------------------------------------------------------------------

/// An axis-aligned box from -half to half, each face its colour dimmed by a fixed light from the
/// upper left, so the box reads as solid without lighting.
vrn::Geode* makeBox(const vrn::Vec3f& half, const vrn::Vec4f& colour)
{
    static const float faces[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     // top
        {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}, // bottom
        {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}, // front (-y)
        {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}},     // back (+y)
        {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}}, // left (-x)
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},     // right (+x)
    };
    static const float shade[6] = {1.0f, 0.35f, 0.8f, 0.5f, 0.6f, 0.7f};

    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array();
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array();
    for (int f = 0; f < 6; ++f)
    {
        for (int v = 0; v < 4; ++v)
        {
            vertices->push_back(vrn::Vec3f(faces[f][v][0] * half.x(), faces[f][v][1] * half.y(), faces[f][v][2] * half.z()));
            colours->push_back(vrn::Vec4f(colour.r() * shade[f], colour.g() * shade[f], colour.b() * shade[f], colour.a()));
        }
    }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), vrn::Geometry::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 24));
    vrn::Geode* geode = new vrn::Geode();
    geode->addDrawable(geometry.get());
    return geode;
}

/// A quad through the four corners, with texture coordinates (0,0) to (1,1) in corner order.
vrn::Geode* makeQuad(const vrn::Vec3f corners[4], const vrn::Vec4f& colour)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array(corners, corners + 4);
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array();
    colours->push_back(colour);
    vrn::ref_ptr<vrn::Vec2Array> texCoords = new vrn::Vec2Array();
    texCoords->push_back(vrn::Vec2f(0, 0));
    texCoords->push_back(vrn::Vec2f(1, 0));
    texCoords->push_back(vrn::Vec2f(1, 1));
    texCoords->push_back(vrn::Vec2f(0, 1));
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry();
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get(), vrn::Geometry::BIND_OVERALL);
    geometry->setTexCoordArray(0, texCoords.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    vrn::Geode* geode = new vrn::Geode();
    geode->addDrawable(geometry.get());
    return geode;
}

/// Spins its transform about z at a rate in radians per second of simulation time.
class SpinCallback : public vrn::NodeCallback
{
public:
    SpinCallback(const vrn::Matrixd& base, double rate) : _base(base), _rate(rate) {}
    void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
    {
        vrn::MatrixTransform* transform = dynamic_cast<vrn::MatrixTransform*>(node);
        if (transform && nv->getFrameStamp())
            transform->setMatrix(vrn::Matrixd::rotate(_rate * nv->getFrameStamp()->getSimulationTime(), 0, 0, 1) *
                                 _base);
        traverse(node, nv);
    }

private:
    vrn::Matrixd _base;
    double _rate;
};

vrn::MatrixTransform* placed(vrn::Node* child, const vrn::Matrixd& matrix)
{
    vrn::MatrixTransform* transform = new vrn::MatrixTransform(matrix);
    transform->addChild(child);
    return transform;
}

// --- The built-in scene; one function per part, so each node kit adds itself in one place ------

void addGround(vrn::Group* root)
{
    const vrn::Vec3f corners[4] = {vrn::Vec3f(-30, -30, 0), vrn::Vec3f(30, -30, 0), vrn::Vec3f(30, 30, 0),
                                   vrn::Vec3f(-30, 30, 0)};
    root->addChild(makeQuad(corners, vrn::Vec4f(0.32f, 0.42f, 0.30f, 1.0f)));
}

void addBoxes(vrn::Group* root)
{
    struct Placement
    {
        vrn::Vec3f position;
        float angle;
        vrn::Vec3f half;
        vrn::Vec4f colour;
    } boxes[] = {
        {vrn::Vec3f(-6, 2, 1.5f), 0.3f, vrn::Vec3f(1.5f, 1.5f, 1.5f), vrn::Vec4f(0.85f, 0.2f, 0.15f, 1)},
        {vrn::Vec3f(-1, 6, 2.5f), -0.5f, vrn::Vec3f(1.0f, 1.0f, 2.5f), vrn::Vec4f(0.95f, 0.75f, 0.2f, 1)},
        {vrn::Vec3f(6, 3, 1.0f), 0.8f, vrn::Vec3f(2.0f, 1.0f, 1.0f), vrn::Vec4f(0.25f, 0.45f, 0.9f, 1)},
    };
    for (const Placement& b : boxes)
        root->addChild(placed(makeBox(b.half, b.colour),
                              vrn::Matrixd::rotate(b.angle, 0, 0, 1) * vrn::Matrixd::translate(b.position)));

    // One box spins with the simulation time.
    vrn::Matrixd base = vrn::Matrixd::translate(2, -2, 0.75f);
    vrn::MatrixTransform* spinning = placed(makeBox(vrn::Vec3f(0.75f, 0.75f, 0.75f), vrn::Vec4f(0.7f, 0.3f, 0.8f, 1)), base);
    spinning->setUpdateCallback(new SpinCallback(base, 1.0));
    root->addChild(spinning);
}

void addTransparentBox(vrn::Group* root)
{
    vrn::Geode* glass = makeBox(vrn::Vec3f(1.5f, 1.5f, 1.5f), vrn::Vec4f(0.4f, 0.9f, 1.0f, 0.45f));
    vrn::StateSet* ss = glass->getOrCreateStateSet();
    ss->setAttributeAndModes(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    ss->setAttribute(new vrn::Depth(vrn::Depth::LESS, 0.0, 1.0, false));
    ss->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
    root->addChild(placed(glass, vrn::Matrixd::translate(-2.5f, -3, 1.5f)));
}

void addRenderToTextureScreen(vrn::Group* root)
{
    const int size = 256;
    vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D();
    texture->setTextureSize(size, size);
    texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::LINEAR);
    texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::LINEAR);

    // The pre-render camera looks at its own small scene: a spinning box on a dark floor.
    vrn::Camera* camera = new vrn::Camera();
    camera->setRenderOrder(vrn::Camera::PRE_RENDER);
    camera->setRenderTargetImplementation(vrn::Camera::FRAME_BUFFER_OBJECT, vrn::Camera::FRAME_BUFFER);
    camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    camera->setViewport(0, 0, size, size);
    camera->setClearColor(vrn::Vec4f(0.1f, 0.12f, 0.25f, 1.0f));
    camera->setProjectionMatrixAsPerspective(40.0, 1.0, 1.0, 50.0);
    camera->setViewMatrixAsLookAt(vrn::Vec3d(0, -7, 4), vrn::Vec3d(0, 0, 0.5), vrn::Vec3d(0, 0, 1));
    camera->attach(vrn::Camera::COLOR_BUFFER, texture.get());
    const vrn::Vec3f floor[4] = {vrn::Vec3f(-3, -3, 0), vrn::Vec3f(3, -3, 0), vrn::Vec3f(3, 3, 0), vrn::Vec3f(-3, 3, 0)};
    camera->addChild(makeQuad(floor, vrn::Vec4f(0.2f, 0.2f, 0.22f, 1)));
    vrn::Matrixd base = vrn::Matrixd::translate(0, 0, 1);
    vrn::MatrixTransform* spinner = placed(makeBox(vrn::Vec3f(1, 1, 1), vrn::Vec4f(1.0f, 0.55f, 0.1f, 1)), base);
    spinner->setUpdateCallback(new SpinCallback(base, 0.7));
    camera->addChild(spinner);
    root->addChild(camera);

    // The main pass shows the texture on an upright screen at the back.
    const vrn::Vec3f corners[4] = {vrn::Vec3f(-4, 12, 0.5f), vrn::Vec3f(4, 12, 0.5f), vrn::Vec3f(4, 12, 8.5f),
                                   vrn::Vec3f(-4, 12, 8.5f)};
    vrn::Geode* screen = makeQuad(corners, vrn::Vec4f(1, 1, 1, 1));
    screen->getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get());
    screen->getOrCreateStateSet()->setTextureAttribute(0, new vrn::TexEnv(vrn::TexEnv::REPLACE));
    root->addChild(screen);
}

void addLightPoints(vrn::Group* root)
{
    // The light point kit adds a runway of light points here.
    (void)root;
}

void addArticulation(vrn::Group* root)
{
    // The articulation kit adds a DOF transform and a multi-switch here.
    (void)root;
}

vrn::ref_ptr<vrn::Group> buildShowcase()
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    addGround(root.get());
    addBoxes(root.get());
    addTransparentBox(root.get());
    addRenderToTextureScreen(root.get());
    addLightPoints(root.get());
    addArticulation(root.get());
    return root;
}

vrn::ref_ptr<vrn::Node> loadScene(const std::string& fileName)
{
#if defined(VRN_SHOWCASE_HAVE_VRNDB)
    return vrnDB::readNodeFile(fileName);
#else
    (void)fileName;
    std::fprintf(stderr, "vrnshowcase: this build has no scene loader, --scene is unavailable\n");
    return nullptr;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    Arguments args;
    int parsed = parseArguments(argc, argv, args);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;

    vrn::ref_ptr<vrn::Node> scene;
    if (!args.scene.empty())
    {
        scene = loadScene(args.scene);
        if (!scene)
        {
            std::fprintf(stderr, "vrnshowcase: cannot load the scene file '%s'\n", args.scene.c_str());
            return 1;
        }
    }
    else
    {
        scene = buildShowcase();
    }

    std::string error;
    vrn::ref_ptr<vrn::GraphicsContext> context = vrn::GraphicsContext::createHeadless(args.width, args.height, &error);
    if (!context || !context->valid())
    {
        std::fprintf(stderr, "vrnshowcase: cannot create a headless GL context: %s\n", error.c_str());
        return 1;
    }

    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context.get());
    view->setSceneData(scene.get());
    view->setComputeNearFarMode(vrnUtil::CullVisitor::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES);
    vrn::Camera* camera = view->getCamera();
    camera->setClearColor(vrn::Vec4f(0.55f, 0.7f, 0.9f, 1.0f));
    camera->setProjectionMatrixAsPerspective(40.0, double(args.width) / double(args.height), 1.0, 1000.0);
    if (args.scene.empty())
    {
        camera->setViewMatrixAsLookAt(vrn::Vec3d(3, -22, 9), vrn::Vec3d(0, 2, 2), vrn::Vec3d(0, 0, 1));
    }
    else
    {
        // Frame the loaded scene from the front, a little above.
        const vrn::BoundingSphere& bs = scene->getBound();
        vrn::Vec3d centre = bs.valid() ? vrn::Vec3d(bs.center()) : vrn::Vec3d();
        double distance = bs.valid() && bs.radius() > 0.0f ? bs.radius() * 3.0 : 10.0;
        camera->setViewMatrixAsLookAt(centre + vrn::Vec3d(0, -distance, distance * 0.4), centre, vrn::Vec3d(0, 0, 1));
    }

    for (int i = 0; i < args.frames; ++i)
    {
        double t = args.time - double(args.frames - 1 - i) / 60.0;
        view->frame(t > 0.0 ? t : 0.0);
    }

    vrn::ref_ptr<vrn::Image> image = view->readImage();
    if (!image || !image->valid())
    {
        std::fprintf(stderr, "vrnshowcase: reading the picture back failed\n");
        return 1;
    }
    if (!vrn::writePNG(*image, args.out))
    {
        std::fprintf(stderr, "vrnshowcase: cannot write '%s'\n", args.out.c_str());
        return 1;
    }
    std::printf("vrnshowcase: wrote %s (%dx%d, %d frames, last at t=%g s)\n", args.out.c_str(), args.width,
                args.height, args.frames, args.time);
    return 0;
}
