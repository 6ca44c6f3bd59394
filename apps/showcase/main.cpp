// vrnshowcase: renders the showcase scene (or a scene file) headless and writes a PNG.

#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/SceneView.h>

#include <vrn/Array.h>
#include <vrn/BlendFunc.h>
#include <vrn/Camera.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Depth.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/ImageIO.h>
#include <vrn/LOD.h>
#include <vrn/LineWidth.h>
#include <vrn/MatrixTransform.h>
#include <vrn/NodeCallback.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/Switch.h>
#include <vrn/TexEnv.h>
#include <vrn/Texture2D.h>
#include <vrn/Transform.h>
#include <vrn/UserValueList.h>

#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>
#include <vrnDB/WriteFile.h>

#include <vrnSim/BakeToGeometryVisitor.h>
#include <vrnSim/BlinkSequence.h>
#include <vrnSim/ColorRange.h>
#include <vrnSim/DOFTransform.h>
#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/Impostor.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/ModelImportVisitor.h>
#include <vrnSim/MultiSwitch.h>
#include <vrnSim/OverlayNode.h>
#include <vrnSim/ScalarBar.h>
#include <vrnSim/Sector.h>
#include <vrnSim/SphereSegment.h>
#include <vrnSim/VisibilityGroup.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* const usage =
    "Usage: vrnshowcase [--out FILE] [--size WxH] [--frames N] [--time SECONDS] [--scene FILE]\n"
    "                   [--settle] [--eye X,Y,Z] [--center X,Y,Z] [--export FILE] [--terrain DEM]\n"
    "                   [--help]\n"
    "\n"
    "Renders the showcase scene without a display and writes the last frame as a PNG:\n"
    "a ground plane, coloured boxes under transforms, a transparent box drawn back to front,\n"
    "a screen showing a texture that a pre-render camera draws in the same frame, a runway\n"
    "with directional approach lights, a blinking beacon, a field of city lights fading with\n"
    "distance, a radar mast turning on a degree-of-freedom transform, a signal switching\n"
    "between lamp sets, a beacon that shows only from inside its visibility volume, the\n"
    "radar's coverage as a translucent sphere segment, a colour legend, a distant town drawn\n"
    "as an impostor, a landing pad whose marking is an overlay draped over it, and a small\n"
    "aircraft with navigation lights that comes in through the glTF writer and reader.\n"
    "\n"
    "Options:\n"
    "  --out FILE       the PNG to write (default showcase.png)\n"
    "  --size WxH       picture size in pixels, each 1 to 8192 (default 800x600)\n"
    "  --frames N       frames to run, 1 to 100000 (default 3)\n"
    "  --time SECONDS   simulation time of the last frame, >= 0 (default 1); earlier frames\n"
    "                   are one sixtieth of a second apart\n"
    "  --scene FILE     render this scene file (native .vrns, a terrain database, a glTF .gltf\n"
    "                   or .glb model, its lights as light points) instead of the built-in scene,\n"
    "                   framed from its bound: looking about 35 degrees down onto the whole, up\n"
    "                   being the local vertical over a geocentric world; paged databases are\n"
    "                   loaded as the view needs them, the coarser levels drawn until the finer\n"
    "                   ones arrive\n"
    "  --settle         with --scene, render until no tile is loading or waiting, at most --frames\n"
    "                   frames (then 1000 by default); all frames at --time\n"
    "  --eye X,Y,Z      with --scene, where the camera stands, and\n"
    "  --center X,Y,Z   the point it looks at: longitude, latitude (degrees) and height (metres)\n"
    "                   over a geocentric world, world coordinates otherwise\n"
    "  --export FILE    after rendering, also write the scene to FILE (.gltf, .glb or .vrns), the\n"
    "                   node kit's objects that draw themselves baked into plain geometry, so that\n"
    "                   other tools can open it\n"
    "  --terrain DEM    stand the built-in scene on this elevation raster (a projected or\n"
    "                   unreferenced DEM, at most 1024 x 1024 cells) in place of the flat ground,\n"
    "                   the middle of the raster under the scene's middle: the radar's coverage\n"
    "                   is cut against the hills and its outline drawn, a survey area is draped\n"
    "                   over them and the lights are set on the ground by height above terrain\n"
    "  --help           print this text and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when a scene file or DEM cannot be used or rendering or writing\n"
    "fails, 2 for bad arguments.\n";

struct Arguments
{
    std::string out = "showcase.png";
    int width = 800;
    int height = 600;
    int frames = 3;
    double time = 1.0;
    std::string scene;
    bool framesGiven = false;
    bool settle = false;
    std::string eye;
    std::string center;
    std::string exportFile;
    std::string terrain;
};

bool parseTriple(const char* text, vrn::Vec3d& value);
const vrn::EllipsoidModel* ellipsoidOf(vrn::Node& scene);
vrn::ref_ptr<vrn::Group> makeSurveyArea();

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
        if (option == "--settle")
        {
            args.settle = true;
            continue;
        }
        const bool takesValue = option == "--out" || option == "--size" || option == "--frames" ||
                                option == "--time" || option == "--scene" || option == "--eye" ||
                                option == "--center" || option == "--export" || option == "--terrain";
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
            ok = args.framesGiven = parseInt(value, 1, 100000, args.frames);
        else if (option == "--time")
            ok = parseTime(value, args.time);
        else if (option == "--export")
        {
            // Refused before rendering, so a file that could never be written costs no frames.
            args.exportFile = value;
            const std::string extension = vrnDB::getLowerCaseFileExtension(args.exportFile);
            ok = extension == "gltf" || extension == "glb" || extension == "vrns";
        }
        else if (option == "--terrain")
        {
            args.terrain = value;
            ok = !args.terrain.empty();
        }
        else if (option == "--eye" || option == "--center")
        {
            vrn::Vec3d ignored;
            ok = parseTriple(value, ignored);
            (option == "--eye" ? args.eye : args.center) = value;
        }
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
    if (args.scene.empty() && (args.settle || !args.eye.empty() || !args.center.empty()))
    {
        std::fprintf(stderr, "vrnshowcase: --settle, --eye and --center go with --scene (try --help)\n");
        return 2;
    }
    if (!args.scene.empty() && !args.terrain.empty())
    {
        std::fprintf(stderr, "vrnshowcase: --terrain stands the built-in scene on a DEM; it does not go with "
                             "--scene (try --help)\n");
        return 2;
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
            vertices->push_back(
                vrn::Vec3f(faces[f][v][0] * half.x(), faces[f][v][1] * half.y(), faces[f][v][2] * half.z()));
            colours->push_back(
                vrn::Vec4f(colour.r() * shade[f], colour.g() * shade[f], colour.b() * shade[f], colour.a()));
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
            transform->setMatrix(
                vrn::Matrixd::rotate(_rate * nv->getFrameStamp()->getSimulationTime(), 0, 0, 1) * _base);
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
    vrn::MatrixTransform* spinning =
        placed(makeBox(vrn::Vec3f(0.75f, 0.75f, 0.75f), vrn::Vec4f(0.7f, 0.3f, 0.8f, 1)), base);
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
    root->addChild(placed(glass, vrn::Matrixd::translate(-2.5f, -3, 1.55f)));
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
    const vrn::Vec3f floor[4] = {vrn::Vec3f(-3, -3, 0), vrn::Vec3f(3, -3, 0), vrn::Vec3f(3, 3, 0),
                                 vrn::Vec3f(-3, 3, 0)};
    camera->addChild(makeQuad(floor, vrn::Vec4f(0.2f, 0.2f, 0.22f, 1)));
    vrn::Matrixd base = vrn::Matrixd::translate(0, 0, 1);
    vrn::MatrixTransform* spinner =
        placed(makeBox(vrn::Vec3f(1, 1, 1), vrn::Vec4f(1.0f, 0.55f, 0.1f, 1)), base);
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

/// A light point at position, drawn additively (lights add to the ground beneath them).
vrnSim::LightPoint lightAt(const vrn::Vec3f& position, const vrn::Vec4f& colour, float radius,
                           vrnSim::Sector* sector = nullptr, vrnSim::BlinkSequence* blink = nullptr)
{
    return vrnSim::LightPoint(true, position, colour, 1.0f, radius, sector, blink,
                              vrnSim::LightPoint::ADDITIVE);
}

void addLightPoints(vrn::Group* root)
{
    // A runway beside the boxes, running away from the viewer along +y.
    const float left = 6.0f, right = 10.0f, threshold = 0.0f, end = 28.0f;
    vrn::ref_ptr<vrnSim::LightPointNode> runway = new vrnSim::LightPointNode;
    runway->setMinPixelSize(1.5f);
    runway->setMaxPixelSize(12.0f);
    const vrn::Vec4f edgeWhite(1.0f, 0.95f, 0.8f, 1.0f);
    for (float y = threshold; y <= end; y += 2.0f)
    {
        runway->addLightPoint(lightAt(vrn::Vec3f(left, y, 0.2f), edgeWhite, 0.15f));
        runway->addLightPoint(lightAt(vrn::Vec3f(right, y, 0.2f), edgeWhite, 0.15f));
    }

    // Approach lights before the threshold shine back down the approach, towards the viewer; the
    // red end lights shine the other way, so from here their sector hides them.
    const vrn::Vec3f towardsApproach(-0.25f, -0.87f, 0.44f);
    vrn::ref_ptr<vrnSim::Sector> approachLobe =
        new vrnSim::DirectionalSector(towardsApproach, 1.2f, 0.9f, 0.0f, 0.3f);
    vrn::ref_ptr<vrnSim::Sector> endLobe =
        new vrnSim::DirectionalSector(vrn::Vec3f(0, 1, 0.1f), 1.0f, 0.6f, 0.0f, 0.2f);
    for (float y = threshold - 2.0f; y >= threshold - 8.0f; y -= 2.0f)
        for (float x = left + 1.0f; x <= right - 1.0f; x += 1.0f)
            runway->addLightPoint(
                lightAt(vrn::Vec3f(x, y, 0.3f), vrn::Vec4f(1, 1, 1, 1), 0.3f, approachLobe.get()));
    for (float x = left; x <= right; x += 1.5f)
        runway->addLightPoint(
            lightAt(vrn::Vec3f(x, end + 1.0f, 0.2f), vrn::Vec4f(1, 0.1f, 0.1f, 1), 0.3f, endLobe.get()));
    root->addChild(runway.get());

    // The runway itself: asphalt between the edge lights, with dashes along its centre line.
    vrn::ref_ptr<vrn::Group> surface = new vrn::Group();
    const vrn::Vec3f asphalt[4] = {
        vrn::Vec3f(left - 0.6f, threshold - 0.6f, 0.02f), vrn::Vec3f(right + 0.6f, threshold - 0.6f, 0.02f),
        vrn::Vec3f(right + 0.6f, end + 1.6f, 0.02f), vrn::Vec3f(left - 0.6f, end + 1.6f, 0.02f)};
    surface->addChild(makeQuad(asphalt, vrn::Vec4f(0.2f, 0.2f, 0.22f, 1.0f)));
    const float centre = 0.5f * (left + right);
    for (float y = threshold + 1.0f; y + 1.2f <= end; y += 3.0f)
    {
        const vrn::Vec3f dash[4] = {
            vrn::Vec3f(centre - 0.04f, y, 0.04f), vrn::Vec3f(centre + 0.04f, y, 0.04f),
            vrn::Vec3f(centre + 0.04f, y + 1.2f, 0.04f), vrn::Vec3f(centre - 0.04f, y + 1.2f, 0.04f)};
        surface->addChild(makeQuad(dash, vrn::Vec4f(0.9f, 0.9f, 0.85f, 1.0f)));
    }
    root->addChild(surface.get());

    // A red beacon on the tall box, half a second on, half a second off.
    vrn::ref_ptr<vrnSim::BlinkSequence> blink = new vrnSim::BlinkSequence;
    blink->addPulse(0.5, vrn::Vec4f(1, 1, 1, 1));
    blink->addPulse(0.5, vrn::Vec4f(0, 0, 0, 0));
    vrn::ref_ptr<vrnSim::LightPointNode> beacon = new vrnSim::LightPointNode;
    beacon->setMinPixelSize(3.0f);
    beacon->addLightPoint(
        lightAt(vrn::Vec3f(-1.0f, 6.0f, 5.3f), vrn::Vec4f(1, 0.15f, 0.1f, 1), 0.4f, nullptr, blink.get()));
    root->addChild(beacon.get());

    // City lights in the far left corner, fading out with distance from the viewer.
    vrn::ref_ptr<vrnSim::LightPointNode> city = new vrnSim::LightPointNode;
    city->setMaxVisibleDistance2(55.0f * 55.0f);
    unsigned int seed = 12345u;
    auto next = [&seed]()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>((seed >> 8) & 0xffff) / 65535.0f;
    };
    for (int i = 0; i < 400; ++i)
    {
        const vrn::Vec3f position(-28.0f + 20.0f * next(), 14.0f + 14.0f * next(), 0.15f);
        const vrn::Vec4f warm(1.0f, 0.7f + 0.3f * next(), 0.35f + 0.4f * next(), 1.0f);
        city->addLightPoint(lightAt(position, warm, 0.12f));
    }
    root->addChild(city.get());
}

/// Shows one switch set per second of simulation time, round the sets in turn.
class CycleSwitchSetsCallback : public vrn::NodeCallback
{
public:
    explicit CycleSwitchSetsCallback(unsigned int numSets) : _numSets(numSets) {}
    void operator()(vrn::Node* node, vrn::NodeVisitor* nv) override
    {
        vrnSim::MultiSwitch* multiSwitch = dynamic_cast<vrnSim::MultiSwitch*>(node);
        if (multiSwitch && nv->getFrameStamp() && _numSets > 0)
        {
            double t = nv->getFrameStamp()->getSimulationTime();
            multiSwitch->setActiveSwitchSet(static_cast<unsigned int>(t > 0.0 ? t : 0.0) % _numSets);
        }
        traverse(node, nv);
    }

private:
    unsigned int _numSets;
};

void addArticulation(vrn::Group* root)
{
    // A radar mast on the right: the antenna turns on a DOF transform whose put frame sits at the
    // top of the mast, so it spins about its own hinge rather than the mast's foot.
    const vrn::Vec3f hinge(0, 0, 4.2f);
    vrn::ref_ptr<vrn::Group> mast = new vrn::Group();
    mast->addChild(placed(makeBox(vrn::Vec3f(0.25f, 0.25f, 2.0f), vrn::Vec4f(0.6f, 0.6f, 0.65f, 1)),
                          vrn::Matrixd::translate(0, 0, 2.0f)));
    vrn::ref_ptr<vrnSim::DOFTransform> antenna = new vrnSim::DOFTransform();
    antenna->setPutMatrix(vrn::Matrixd::translate(-hinge));
    antenna->setInversePutMatrix(vrn::Matrixd::translate(hinge));
    antenna->setCurrentScale(vrn::Vec3f(1, 1, 1));
    // Heading turns on without limit; the pitch nods between its limits. Radians per second.
    antenna->setLimitationFlags(vrnSim::DOFTransform::LIMIT_PITCH);
    antenna->setMinHPR(vrn::Vec3f(0, -0.3f, 0));
    antenna->setMaxHPR(vrn::Vec3f(0, 0.3f, 0));
    antenna->setIncrementHPR(vrn::Vec3f(1.5f, 0.4f, 0));
    antenna->addChild(placed(makeBox(vrn::Vec3f(1.6f, 0.15f, 0.5f), vrn::Vec4f(0.9f, 0.9f, 0.95f, 1)),
                             vrn::Matrixd::translate(hinge + vrn::Vec3f(0, 0, 0.5f))));
    antenna->setAnimationOn(true);
    mast->addChild(antenna.get());
    root->addChild(placed(mast.get(), vrn::Matrixd::translate(10, 2, 0)));

    // A signal on the left: three lamps, one switch set per aspect, cycling once a second.
    vrn::ref_ptr<vrnSim::MultiSwitch> signal = new vrnSim::MultiSwitch();
    const vrn::Vec4f lampColours[3] = {vrn::Vec4f(1, 0.1f, 0.1f, 1), vrn::Vec4f(1, 0.7f, 0.1f, 1),
                                       vrn::Vec4f(0.1f, 1, 0.2f, 1)};
    for (int i = 0; i < 3; ++i)
        signal->addChild(placed(makeBox(vrn::Vec3f(0.45f, 0.45f, 0.45f), lampColours[i]),
                                vrn::Matrixd::translate(0, 0, 4.5f - 1.1f * i)));
    for (unsigned int set = 0; set < 3; ++set)
        signal->setSingleChildOn(set, set);
    signal->setUpdateCallback(new CycleSwitchSetsCallback(3));
    vrn::ref_ptr<vrn::Group> post = new vrn::Group();
    post->addChild(placed(makeBox(vrn::Vec3f(0.6f, 0.3f, 1.8f), vrn::Vec4f(0.15f, 0.15f, 0.15f, 1)),
                          vrn::Matrixd::translate(0, 0.35f, 3.4f)));
    post->addChild(signal.get());
    root->addChild(placed(post.get(), vrn::Matrixd::translate(-10, 1, 0)));

    // A beacon seen only from inside the visitors' area: the volume (not drawn) encloses the
    // default viewpoint, so the beacon shows; a camera outside the area would not see it.
    vrn::ref_ptr<vrnSim::VisibilityGroup> beacon = new vrnSim::VisibilityGroup();
    beacon->setVisibilityVolume(
        placed(makeBox(vrn::Vec3f(40, 40, 20), vrn::Vec4f(1, 1, 1, 1)), vrn::Matrixd::translate(0, 0, 15)));
    beacon->setSegmentLength(200.0f); // reaches the far wall from anywhere inside
    beacon->addChild(placed(makeBox(vrn::Vec3f(0.4f, 0.4f, 0.4f), vrn::Vec4f(0.2f, 1, 1, 1)),
                            vrn::Matrixd::translate(-4, 6, 6.5f)));
    root->addChild(beacon.get());
}

void addSphereSegment(vrn::Group* root)
{
    // The radar's coverage: a translucent wedge reaching from the mast towards the viewer.
    vrn::ref_ptr<vrnSim::SphereSegment> coverage =
        new vrnSim::SphereSegment(vrn::Vec3f(10, 2, 4), 6.0f, vrn::Vec3f(-0.6f, -1.0f, 0.0f), 0.9f, 0.5f, 24);
    coverage->setAllColors(vrn::Vec4f(1.0f, 0.85f, 0.2f, 0.25f));
    coverage->setSpokeColor(vrn::Vec4f(1.0f, 0.9f, 0.3f, 0.8f));
    coverage->setEdgeLineColor(vrn::Vec4f(1.0f, 0.9f, 0.3f, 0.8f));
    root->addChild(coverage.get());
}

void addColourLegend(vrn::Group* root)
{
    // A legend standing at the back left, facing the viewer, for the coverage's signal strength;
    // dark labels a few pixels tall read against the sky.
    vrn::ref_ptr<vrnSim::ScalarBar> legend =
        new vrnSim::ScalarBar(64, 5, new vrnSim::ColorRange(0.0f, 100.0f), "Signal (%)",
                              vrnSim::ScalarBar::VERTICAL, 0.12f, new vrnSim::ScalarBar::ScalarPrinter);
    vrnSim::ScalarBar::TextProperties text;
    text.characterSize = 0.7f;
    text.colour = vrn::Vec4f(0.04f, 0.1f, 0.18f, 1.0f);
    legend->setTextProperties(text);
    legend->setWidth(7.0f);
    legend->setPosition(vrn::Vec3f(-12.0f, 4.0f, 6.5f));
    root->addChild(legend.get());
}

void addImpostors(vrn::Group* root)
{
    // A distant block of buildings: from this far it is drawn as one cached picture.
    vrn::ref_ptr<vrn::Group> town = new vrn::Group();
    const vrn::Vec4f stone(0.75f, 0.7f, 0.62f, 1.0f), roof(0.55f, 0.25f, 0.2f, 1.0f);
    for (int i = 0; i < 9; ++i)
    {
        const float x = float(i % 3) * 2.4f, y = float(i / 3) * 2.4f, h = 0.8f + float((i * 7) % 5) * 0.4f;
        town->addChild(placed(makeBox(vrn::Vec3f(0.9f, 0.9f, h), stone), vrn::Matrixd::translate(x, y, h)));
        town->addChild(
            placed(makeBox(vrn::Vec3f(1.0f, 1.0f, 0.15f), roof), vrn::Matrixd::translate(x, y, 2 * h)));
    }
    vrn::ref_ptr<vrnSim::Impostor> impostor = new vrnSim::Impostor();
    impostor->addChild(town.get(), 0.0f, 1e7f);
    impostor->setImpostorThreshold(15.0f);
    root->addChild(placed(impostor.get(), vrn::Matrixd::translate(-18, 22, 0)));
}

void addOverlay(vrn::Group* root, vrn::Node* terrain)
{
    // A landing pad whose yellow marking is an overlay draped over it, not geometry of its own.
    const vrn::Vec3f pad[4] = {vrn::Vec3f(-7, -11, 0.02f), vrn::Vec3f(-1, -11, 0.02f),
                               vrn::Vec3f(-1, -5, 0.02f), vrn::Vec3f(-7, -5, 0.02f)};
    vrn::ref_ptr<vrn::Group> marking = new vrn::Group();
    const vrn::Vec4f yellow(1.0f, 0.85f, 0.1f, 1.0f);
    const float bars[3][4] = {
        {-5.8f, -9.8f, -5.2f, -6.2f}, {-2.8f, -9.8f, -2.2f, -6.2f}, {-5.2f, -8.3f, -2.8f, -7.7f}};
    for (const auto& b : bars)
    {
        const vrn::Vec3f corners[4] = {vrn::Vec3f(b[0], b[1], 0.5f), vrn::Vec3f(b[2], b[1], 0.5f),
                                       vrn::Vec3f(b[2], b[3], 0.5f), vrn::Vec3f(b[0], b[3], 0.5f)};
        marking->addChild(makeQuad(corners, yellow));
    }
    vrn::ref_ptr<vrnSim::OverlayNode> overlay = new vrnSim::OverlayNode();
    overlay->addChild(makeQuad(pad, vrn::Vec4f(0.35f, 0.35f, 0.38f, 1.0f)));
    overlay->setOverlaySubgraph(marking.get());
    root->addChild(overlay.get());
    if (!terrain) return;

    // The survey area drapes the terrain in an overlay of its own, its texture fitted to the ring.
    vrn::ref_ptr<vrnSim::OverlayNode> survey = new vrnSim::OverlayNode();
    survey->addChild(terrain);
    survey->setOverlaySubgraph(makeSurveyArea().get());
    root->addChild(survey.get());
}

/// A small aircraft on the runway with red and green navigation lights, taken out through the glTF
/// writer and back in through the reader and the model import visitor, as a user's own model comes.
void addGltfModel(vrn::Group* root)
{
    vrn::ref_ptr<vrn::Group> aircraft = new vrn::Group();
    aircraft->setName("aircraft");
    const vrn::Vec4f paint(0.92f, 0.92f, 0.95f, 1.0f);
    aircraft->addChild(makeBox(vrn::Vec3f(0.3f, 1.8f, 0.3f), paint));
    aircraft->addChild(
        placed(makeBox(vrn::Vec3f(2.2f, 0.45f, 0.06f), paint), vrn::Matrixd::translate(0, 0.2f, 0)));
    aircraft->addChild(placed(makeBox(vrn::Vec3f(0.05f, 0.35f, 0.45f), vrn::Vec4f(0.85f, 0.2f, 0.15f, 1)),
                              vrn::Matrixd::translate(0, -1.5f, 0.6f)));
    const struct
    {
        const char* name;
        float x;
        vrn::Vec3f colour;
    } lights[] = {{"port", -2.2f, vrn::Vec3f(1, 0, 0)}, {"starboard", 2.2f, vrn::Vec3f(0, 1, 0)}};
    for (const auto& light : lights)
    {
        // The plain values a glTF light arrives as; the import visitor makes light points of them.
        vrn::ref_ptr<vrn::Node> holder = new vrn::Node();
        holder->setName(light.name);
        vrn::ref_ptr<vrn::UserValueList> values = new vrn::UserValueList("KHR_lights_punctual");
        values->setString("type", "point");
        values->setNumber("color.r", light.colour.x());
        values->setNumber("color.g", light.colour.y());
        values->setNumber("color.b", light.colour.z());
        values->setNumber("intensity", 150);
        holder->setUserData(values.get());
        aircraft->addChild(placed(holder.get(), vrn::Matrixd::translate(light.x, 0.2f, 0)));
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/vrnshowcase-aircraft-" +
                             std::to_string(::getpid()) + ".glb";
    if (!vrnDB::writeNodeFile(*aircraft, file)) return;
    vrn::ref_ptr<vrn::Node> model = vrnDB::readNodeFile(file);
    std::remove(file.c_str());
    if (!model) return;
    vrnSim::ModelImportVisitor().convert(*model);
    root->addChild(
        placed(model.get(), vrn::Matrixd::rotate(0.5, 0, 0, 1) * vrn::Matrixd::translate(3.5f, -9, 0.45f)));
}

// --- The built-in scene on a DEM ------------------------------------------------------------

// Enough tiles for a DEM of 1024 x 1024 cells at the tile size the showcase reads with.
const unsigned int maxTerrainTiles = 256;
const char* const terrainOptions = "tileSize=64";

/// Adds the finest tile of every branch under node to out, read through the loader: the scene is
/// small enough to hold all of them, so it draws and cuts them without a pager. False, after a
/// message, when a tile cannot be read or there are too many.
bool addFinestTiles(vrn::Node& node, vrn::Group& out, const std::string& dem)
{
    if (vrn::PagedLOD* plod = dynamic_cast<vrn::PagedLOD*>(&node))
    {
        // Child 1 is the subtree of finer tiles; a tile of the finest level has its geometry alone.
        const unsigned int file = plod->getNumFileNames() > 1 ? 1 : 0;
        if (plod->getNumFileNames() == 0) return true;
        vrn::ref_ptr<vrn::Node> child =
            vrnDB::readNodeFile(plod->getDatabasePath() + plod->getFileName(file));
        if (!child)
        {
            std::fprintf(stderr, "vrnshowcase: cannot read a tile of the DEM '%s'\n", dem.c_str());
            return false;
        }
        if (file == 1) return addFinestTiles(*child, out, dem);
        if (out.getNumChildren() >= maxTerrainTiles)
        {
            std::fprintf(
                stderr,
                "vrnshowcase: the DEM '%s' is too large for --terrain (at most %u tiles of 64 cells)\n",
                dem.c_str(), maxTerrainTiles);
            return false;
        }
        out.addChild(child.get());
        return true;
    }
    if (vrn::Group* group = node.asGroup())
        for (unsigned int i = 0; i < group->getNumChildren(); ++i)
            if (!addFinestTiles(*group->getChild(i), out, dem)) return false;
    return true;
}

/// Colours the terrain for this scene: grass on the low ground turning to dry grass and rock up to
/// 16 m over the scene's ground, shaded by a sun in the south-west, so the relief reads without
/// lighting. The skirts keep the reader's colours.
void colourTerrain(vrn::Node& terrain)
{
    const vrn::Vec3f sun = vrn::Vec3f(-0.5f, -0.6f, 0.62f) / vrn::Vec3f(-0.5f, -0.6f, 0.62f).length();
    class Painter : public vrn::NodeVisitor
    {
    public:
        explicit Painter(const vrn::Vec3f& sun) : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN), _sun(sun) {}
        void apply(vrn::Geode& geode) override
        {
            if ((geode.getNodeMask() & vrnDB::TERRAIN_QUERY_MASK) == 0) return;
            const vrn::Matrixd toWorld = vrn::computeLocalToWorld(getNodePath());
            for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
            {
                vrn::Geometry* geometry = dynamic_cast<vrn::Geometry*>(geode.getDrawable(i));
                const vrn::Vec3Array* vertices =
                    geometry ? dynamic_cast<const vrn::Vec3Array*>(geometry->getVertexArray()) : nullptr;
                const vrn::Vec3Array* normals =
                    geometry ? dynamic_cast<const vrn::Vec3Array*>(geometry->getNormalArray()) : nullptr;
                if (!vertices || !normals || normals->size() != vertices->size()) continue;
                vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array;
                colours->reserve(vertices->size());
                for (std::size_t k = 0; k < vertices->size(); ++k)
                {
                    const double height = (vrn::Vec3d((*vertices)[k]) * toWorld).z();
                    const float t = float(std::min(1.0, std::max(0.0, height / 16.0)));
                    const vrn::Vec3f grass(0.30f, 0.45f, 0.22f), dry(0.55f, 0.52f, 0.30f),
                        rock(0.62f, 0.58f, 0.52f);
                    const vrn::Vec3f base = t < 0.5f ? grass + (dry - grass) * (2.0f * t)
                                                     : dry + (rock - dry) * (2.0f * t - 1.0f);
                    vrn::Vec3f n = (*normals)[k];
                    if (n.length() > 0.0f) n /= n.length();
                    const float light = 0.55f + 0.6f * std::max(0.0f, n * _sun) - 0.3f * (1.0f - n.z());
                    const vrn::Vec3f c = base * std::max(0.3f, light);
                    colours->push_back(vrn::Vec4f(std::min(c.x(), 1.0f), std::min(c.y(), 1.0f),
                                                  std::min(c.z(), 1.0f), 1.0f));
                }
                geometry->setColorArray(colours.get(), vrn::Geometry::BIND_PER_VERTEX);
            }
        }

    private:
        vrn::Vec3f _sun;
    } painter(sun);
    terrain.accept(painter);
}

/// The DEM's finest tiles, moved so that the middle of the raster stands at the origin with the
/// ground there at height 0; null after a message when the DEM cannot be used. A DEM on the
/// ellipsoid is refused: the scene is a few hundred metres of flat world.
vrn::ref_ptr<vrn::Node> loadTerrain(const std::string& dem)
{
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options(terrainOptions);
    vrn::ref_ptr<vrn::Node> database = vrnDB::readNodeFile(dem, options.get());
    if (!database)
    {
        std::fprintf(stderr, "vrnshowcase: cannot read the DEM '%s'\n", dem.c_str());
        return nullptr;
    }
    if (ellipsoidOf(*database))
    {
        std::fprintf(
            stderr,
            "vrnshowcase: the DEM '%s' is in longitude and latitude; --terrain takes a projected one "
            "(gdalwarp -t_srs to a UTM zone)\n",
            dem.c_str());
        return nullptr;
    }
    vrn::ref_ptr<vrn::Group> tiles = new vrn::Group;
    if (!addFinestTiles(*database, *tiles, dem)) return nullptr;

    // The raster's footprint, from the tiles' vertices in world coordinates.
    vrn::BoundingBoxd footprint;
    for (unsigned int i = 0; i < tiles->getNumChildren(); ++i)
    {
        vrn::Node* tile = tiles->getChild(i);
        vrn::MatrixTransform* transform = dynamic_cast<vrn::MatrixTransform*>(tile);
        const vrn::Matrixd toWorld = transform ? transform->getMatrix() : vrn::Matrixd::identity();
        vrn::FunctorNodeVisitor<std::function<void(vrn::Node&)>> corners(
            [&](vrn::Node& node)
            {
                vrn::Geode* geode = node.asGeode();
                if (!geode || (node.getNodeMask() & vrnDB::TERRAIN_QUERY_MASK) == 0) return;
                const vrn::BoundingBox& bb = geode->getBoundingBox();
                if (!bb.valid()) return;
                for (unsigned int c = 0; c < 8; ++c)
                    footprint.expandBy(vrn::Vec3d(bb.corner(c)) * toWorld);
            });
        tile->accept(corners);
    }
    if (!footprint.valid())
    {
        std::fprintf(stderr, "vrnshowcase: the DEM '%s' holds no ground\n", dem.c_str());
        return nullptr;
    }
    const vrn::Vec3d middle = footprint.center();
    const vrn::Vec3d above(middle.x(), middle.y(), footprint.zMax() + 100.0);
    vrnSim::HeightAboveTerrain hat;
    hat.addPoint(above);
    hat.computeIntersections(tiles.get(), vrnDB::TERRAIN_QUERY_MASK);
    const double ground = hat.getStatus(0) == vrnSim::HeightAboveTerrain::KNOWN
                              ? above.z() - hat.getHeightAboveTerrain(0)
                              : footprint.zMin();
    vrn::ref_ptr<vrn::Node> terrain =
        placed(tiles.get(), vrn::Matrixd::translate(-middle.x(), -middle.y(), -ground));
    colourTerrain(*terrain);
    return terrain;
}

/// A survey area on the hills behind the town, as overlay marking: a ring and a cross-hatch drawn
/// from above, laid onto whatever the ground does beneath.
vrn::ref_ptr<vrn::Group> makeSurveyArea()
{
    vrn::ref_ptr<vrn::Group> survey = new vrn::Group();
    const vrn::Vec4f orange(1.0f, 0.45f, 0.05f, 1.0f);
    const vrn::Vec3f centre(-14.0f, 54.0f, 60.0f);
    const float inner = 8.0f, outer = 9.2f;
    const int steps = 72;
    for (int i = 0; i < steps; ++i)
    {
        const float a0 = 6.2831853f * float(i) / steps, a1 = 6.2831853f * float(i + 1) / steps;
        const vrn::Vec3f r0(std::sin(a0), std::cos(a0), 0.0f), r1(std::sin(a1), std::cos(a1), 0.0f);
        // Counter-clockwise seen from above, as the overlay's camera sees it.
        const vrn::Vec3f piece[4] = {centre + r0 * inner, centre + r1 * inner, centre + r1 * outer,
                                     centre + r0 * outer};
        survey->addChild(makeQuad(piece, orange));
    }
    for (float offset = -6.0f; offset <= 6.0f; offset += 3.0f)
    {
        const float half = std::sqrt(inner * inner - offset * offset) - 0.5f;
        const vrn::Vec3f bar[4] = {
            centre + vrn::Vec3f(-half, offset - 0.25f, 0), centre + vrn::Vec3f(half, offset - 0.25f, 0),
            centre + vrn::Vec3f(half, offset + 0.25f, 0), centre + vrn::Vec3f(-half, offset + 0.25f, 0)};
        survey->addChild(makeQuad(bar, orange));
    }
    return survey;
}

/// The radar's coverage reaching out to the hill behind the runway, and the line where it meets the
/// ground: one outline across the terrain's tiles, drawn just above the surface.
void addCoverageOnTerrain(vrn::Group* root, vrn::Node* terrain)
{
    vrn::ref_ptr<vrnSim::SphereSegment> coverage = new vrnSim::SphereSegment(
        vrn::Vec3f(10, 2, 4.7f), 24.0f, vrn::Vec3f(0.25f, 1.0f, -0.1f), 0.4f, 0.4f, 32);
    coverage->setAllColors(vrn::Vec4f(1.0f, 0.85f, 0.2f, 0.22f));
    coverage->setSpokeColor(vrn::Vec4f(1.0f, 0.9f, 0.3f, 0.8f));
    coverage->setEdgeLineColor(vrn::Vec4f(1.0f, 0.9f, 0.3f, 0.8f));
    root->addChild(coverage.get());

    // The terrain and the segment share the scene's coordinates.
    vrn::ref_ptr<vrn::Node> outline = coverage->computeIntersectionOutlineSubgraph(
        vrn::Matrixd::identity(), terrain, vrnDB::TERRAIN_QUERY_MASK);
    vrn::Geode* lines = outline.valid() ? outline->asGeode() : nullptr;
    if (!lines) return;
    vrn::ref_ptr<vrn::Vec4Array> red = new vrn::Vec4Array;
    red->push_back(vrn::Vec4f(1.0f, 0.15f, 0.05f, 1.0f));
    for (unsigned int i = 0; i < lines->getNumDrawables(); ++i)
        if (vrn::Geometry* line = dynamic_cast<vrn::Geometry*>(lines->getDrawable(i)))
            line->setColorArray(red.get(), vrn::Geometry::BIND_OVERALL);
    lines->getOrCreateStateSet()->setAttributeAndModes(new vrn::LineWidth(3.0f));
    root->addChild(placed(lines, vrn::Matrixd::translate(0, 0, 0.12f)));
}

/// Every light point of the scene (outside the terrain) keeps its height over the ground: the flat
/// scene put it that high above z = 0, and the terrain's height beneath, found by height above
/// terrain queries in one batch, is added to it.
void setLightsOnTerrain(vrn::Group& root, vrn::Node* terrain)
{
    struct Found
    {
        vrnSim::LightPointNode* node;
        vrn::Matrixd toWorld;
    };
    class Collector : public vrn::NodeVisitor
    {
    public:
        Collector(vrn::Node* skip) : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN), _skip(skip) {}
        void apply(vrn::Node& node) override
        {
            if (&node == _skip) return;
            if (vrnSim::LightPointNode* lights = dynamic_cast<vrnSim::LightPointNode*>(&node))
                found.push_back({lights, vrn::computeLocalToWorld(getNodePath())});
            traverse(node);
        }
        std::vector<Found> found;

    private:
        vrn::Node* _skip;
    } collector(terrain);
    root.accept(collector);

    vrnSim::HeightAboveTerrain hat;
    const double high = 1000.0;
    for (const Found& f : collector.found)
        for (const vrnSim::LightPoint& lp : f.node->getLightPointList())
        {
            const vrn::Vec3d world = vrn::Vec3d(lp._position) * f.toWorld;
            hat.addPoint(vrn::Vec3d(world.x(), world.y(), high));
        }
    hat.computeIntersections(terrain, vrnDB::TERRAIN_QUERY_MASK);

    unsigned int i = 0;
    for (const Found& f : collector.found)
    {
        const vrn::Matrixd toLocal = vrn::Matrixd::inverse(f.toWorld);
        for (vrnSim::LightPoint& lp : f.node->getLightPointList())
        {
            const unsigned int k = i++;
            if (hat.getStatus(k) != vrnSim::HeightAboveTerrain::KNOWN) continue;
            // The lift in world coordinates, carried back into the node's own.
            const vrn::Vec3d world = vrn::Vec3d(lp._position) * f.toWorld;
            const vrn::Vec3d lifted = world + vrn::Vec3d(0, 0, high - hat.getHeightAboveTerrain(k));
            lp._position = vrn::Vec3f(lifted * toLocal);
        }
        f.node->dirtyBound();
    }
}

/// The showcase scene, on the flat ground or on the given terrain.
vrn::ref_ptr<vrn::Group> buildShowcase(vrn::Node* terrain)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    // On a DEM the terrain is drawn under the survey area's overlay, which drapes it.
    if (!terrain) addGround(root.get());
    addBoxes(root.get());
    addTransparentBox(root.get());
    addRenderToTextureScreen(root.get());
    addLightPoints(root.get());
    addArticulation(root.get());
    if (terrain)
        addCoverageOnTerrain(root.get(), terrain);
    else
        addSphereSegment(root.get());
    addColourLegend(root.get());
    addImpostors(root.get());
    addOverlay(root.get(), terrain);
    addGltfModel(root.get());
    if (terrain) setLightsOnTerrain(*root, terrain);
    return root;
}

vrn::ref_ptr<vrn::Node> loadScene(const std::string& fileName)
{
    vrn::ref_ptr<vrn::Node> scene = vrnDB::readNodeFile(fileName);
    // Models bring lights and extras as plain values; the node kit makes its own objects of them.
    if (scene) vrnSim::ModelImportVisitor().convert(*scene);
    return scene;
}

/// Replaces the kit's grouping nodes by the core nodes that show the same thing in their current
/// state, so that a writer that stores only core classes keeps the subtrees under them: a degree of
/// freedom becomes its present matrix, a multi-switch a switch of its active set, an impostor its
/// level of detail, and a visibility group or an overlay the group of its children (the draped
/// overlay is drawn by the kit at cull time and has no stored form).
class CoreNodeVisitor : public vrn::NodeVisitor
{
public:
    CoreNodeVisitor() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(vrn::Node& node) override
    {
        if (dynamic_cast<vrnSim::DOFTransform*>(&node) || dynamic_cast<vrnSim::MultiSwitch*>(&node) ||
            dynamic_cast<vrnSim::VisibilityGroup*>(&node) || dynamic_cast<vrnSim::Impostor*>(&node) ||
            dynamic_cast<vrnSim::OverlayNode*>(&node))
            if (std::find(_found.begin(), _found.end(), &node) == _found.end()) _found.push_back(&node);
        traverse(node);
    }

    /// Deepest first, so each replacement takes children that are already core nodes.
    void convert(vrn::Group& root)
    {
        root.accept(*this);
        for (auto it = _found.rbegin(); it != _found.rend(); ++it)
        {
            vrn::ref_ptr<vrn::Node> node = *it;
            vrn::ref_ptr<vrn::Group> core = replacement(static_cast<vrn::Group&>(*node));
            core->setName(node->getName());
            core->setNodeMask(node->getNodeMask());
            core->setStateSet(node->getStateSet());
            const vrn::Group& group = static_cast<const vrn::Group&>(*node);
            for (unsigned int i = 0; i < group.getNumChildren(); ++i)
                core->addChild(const_cast<vrn::Node*>(group.getChild(i)));
            if (auto* multi = dynamic_cast<vrnSim::MultiSwitch*>(node.get()))
            {
                auto* sw = static_cast<vrn::Switch*>(core.get());
                const vrnSim::MultiSwitch::ValueList& values =
                    multi->getValueList(multi->getActiveSwitchSet());
                for (unsigned int i = 0; i < sw->getNumChildren(); ++i)
                    sw->setValue(i, i < values.size() && values[i]);
            }
            const vrn::Node::ParentList parents = node->getParents();
            for (vrn::Group* parent : parents)
                parent->replaceChild(node.get(), core.get());
        }
        _found.clear();
    }

private:
    static vrn::ref_ptr<vrn::Group> replacement(vrn::Group& node)
    {
        if (auto* dof = dynamic_cast<vrnSim::DOFTransform*>(&node))
        {
            vrn::ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform;
            vrn::Matrixd matrix;
            dof->computeLocalToWorldMatrix(matrix, nullptr);
            transform->setMatrix(matrix);
            transform->setReferenceFrame(dof->getReferenceFrame());
            return transform;
        }
        if (dynamic_cast<vrnSim::MultiSwitch*>(&node)) return new vrn::Switch;
        if (auto* impostor = dynamic_cast<vrnSim::Impostor*>(&node))
        {
            vrn::ref_ptr<vrn::LOD> lod = new vrn::LOD;
            lod->setCenter(impostor->getUserDefinedCenter());
            lod->setRadius(impostor->getRadius());
            lod->setCenterMode(impostor->getCenterMode());
            lod->setRangeMode(impostor->getRangeMode());
            lod->setRangeList(impostor->getRangeList());
            return lod;
        }
        return new vrn::Group;
    }

    std::vector<vrn::ref_ptr<vrn::Node>> _found;
};

/// Writes the scene for other tools: what the node kit draws itself becomes plain geometry first
/// (the scene is changed, so this runs after the last frame).
bool exportScene(vrn::Node& scene, const std::string& fileName)
{
    vrn::ref_ptr<vrn::Group> holder = new vrn::Group();
    holder->addChild(&scene);
    vrnSim::BakeToGeometryVisitor().convert(*holder);
    CoreNodeVisitor().convert(*holder);
    if (vrnDB::writeNodeFile(*holder->getChild(0), fileName)) return true;
    std::fprintf(stderr, "vrnshowcase: cannot export the scene to '%s'\n", fileName.c_str());
    return false;
}

bool isStandardOutput(const std::string& fileName)
{
    struct stat file, out;
    return ::stat(fileName.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           file.st_dev == out.st_dev && file.st_ino == out.st_ino;
}

// --- Scene files: paging and framing --------------------------------------------------------

/// Three finite numbers separated by commas.
bool parseTriple(const char* text, vrn::Vec3d& value)
{
    const char* p = text;
    for (int i = 0; i < 3; ++i)
    {
        errno = 0;
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p || errno != 0 || !std::isfinite(v)) return false;
        value[i] = v;
        if (i < 2 && *end != ',') return false;
        p = end + (i < 2 ? 1 : 0);
    }
    return *p == '\0';
}

/// The figure of a geocentric world: the scene's root is a coordinate system node with a usable
/// ellipsoid. Null for every other scene, whose coordinates are taken as they are.
const vrn::EllipsoidModel* ellipsoidOf(vrn::Node& scene)
{
    const vrn::CoordinateSystemNode* csn = dynamic_cast<const vrn::CoordinateSystemNode*>(&scene);
    const vrn::EllipsoidModel* em = csn ? csn->getEllipsoidModel() : nullptr;
    return em && em->valid() ? em : nullptr;
}

/// Local north and up at a point: the ellipsoid's frame there, or +Y and +Z (also near the
/// planet's centre, where the local vertical means nothing).
void localFrame(const vrn::EllipsoidModel* em, const vrn::Vec3d& point, vrn::Vec3d& north, vrn::Vec3d& up)
{
    north = vrn::Vec3d(0, 1, 0);
    up = vrn::Vec3d(0, 0, 1);
    if (!em || point.length() < 0.1 * em->getRadiusPolar()) return;
    double latitude = 0.0, longitude = 0.0, height = 0.0;
    em->convertXYZToLatLongHeight(point.x(), point.y(), point.z(), latitude, longitude, height);
    vrn::Matrixd frame;
    em->computeCoordinateFrame(latitude, longitude, frame);
    north = vrn::Vec3d(frame(1, 0), frame(1, 1), frame(1, 2));
    up = vrn::Vec3d(frame(2, 0), frame(2, 1), frame(2, 2));
}

/// A point given on the command line, in world coordinates: longitude, latitude and height over a
/// geocentric world. False for a latitude beyond the poles.
bool toWorld(const std::string& text, const vrn::EllipsoidModel* em, vrn::Vec3d& world)
{
    vrn::Vec3d value;
    if (!parseTriple(text.c_str(), value)) return false;
    if (!em)
    {
        world = value;
        return true;
    }
    if (std::fabs(value.y()) > 90.0) return false;
    const double degrees = 3.14159265358979323846 / 180.0;
    em->convertLatLongHeightToXYZ(value.y() * degrees, value.x() * degrees, value.z(), world.x(), world.y(),
                                  world.z());
    return true;
}

/// Points the camera at the scene: from the south, about 35 degrees down onto the whole bound, far
/// enough back for it to fit the narrower field of view; --eye and --center replace either end.
/// False, after a message, for a point that cannot be placed.
bool frameFromBound(vrn::Camera& camera, vrn::Node& scene, const Arguments& args, double fovy, double aspect)
{
    const vrn::EllipsoidModel* em = ellipsoidOf(scene);
    const vrn::BoundingSphere& bs = scene.getBound();
    const bool bounded = bs.valid() && bs.radius() > 0.0f;
    vrn::Vec3d centre = bounded ? vrn::Vec3d(bs.center()) : vrn::Vec3d();
    if (!args.center.empty() && !toWorld(args.center, em, centre))
    {
        std::fprintf(stderr, "vrnshowcase: bad value '%s' for --center: latitude beyond +-90 degrees\n",
                     args.center.c_str());
        return false;
    }

    vrn::Vec3d north, up;
    localFrame(em, centre, north, up);
    vrn::Vec3d eye;
    if (!args.eye.empty())
    {
        if (!toWorld(args.eye, em, eye))
        {
            std::fprintf(stderr, "vrnshowcase: bad value '%s' for --eye: latitude beyond +-90 degrees\n",
                         args.eye.c_str());
            return false;
        }
    }
    else
    {
        const double radians = 3.14159265358979323846 / 180.0;
        const double halfField =
            0.5 * std::min(fovy * radians, 2.0 * std::atan(std::tan(0.5 * fovy * radians) * aspect));
        const double radius = bounded ? bs.radius() : 1.0;
        const double distance = 1.05 * radius / std::sin(halfField);
        const double down = 35.0 * radians;
        eye = centre + (up * std::sin(down) - north * std::cos(down)) * distance;
    }

    // Looking straight along the vertical, north is up on the screen instead.
    vrn::Vec3d look = centre - eye;
    vrn::Vec3d screenUp = up;
    if (look.length() > 0.0 && (look ^ up).length() < 1e-6 * look.length()) screenUp = north;
    camera.setViewMatrixAsLookAt(eye, centre, screenUp);
    return true;
}

/// Runs the frames: --frames of them one sixtieth of a second apart, or with --settle until the
/// pager has nothing left to load (at most --frames). Says on stderr when tiles were still loading
/// at the end. The number of frames run.
int renderFrames(vrnUtil::SceneView& view, vrnUtil::DatabasePager* pager, const Arguments& args)
{
    const int frames = args.settle && !args.framesGiven ? 1000 : args.frames;
    int run = 0;
    while (run < frames)
    {
        const double t = args.settle ? args.time : args.time - double(frames - 1 - run) / 60.0;
        view.frame(t > 0.0 ? t : 0.0);
        ++run;
        if (!args.settle || !pager) continue;
        // Only this offline loop waits for loads; the frames themselves never do.
        pager->waitForLoads();
        if (pager->isIdle()) break;
    }
    if (pager && !pager->isIdle())
        std::fprintf(stderr,
                     "vrnshowcase: %u tiles were still loading after the last frame; --settle renders "
                     "until they arrive\n",
                     pager->getNumRequestsOutstanding());
    return run;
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
        vrn::ref_ptr<vrn::Node> terrain;
        if (!args.terrain.empty() && !(terrain = loadTerrain(args.terrain))) return 1;
        scene = buildShowcase(terrain.get());
    }

    std::string error;
    vrn::ref_ptr<vrn::GraphicsContext> context =
        vrn::GraphicsContext::createHeadless(args.width, args.height, &error);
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
        camera->setViewMatrixAsLookAt(vrn::Vec3d(4, -25, 10), vrn::Vec3d(1, 3, 2), vrn::Vec3d(0, 0, 1));
    }
    else if (!frameFromBound(*camera, *scene, args, 40.0, double(args.width) / double(args.height)))
    {
        return 2;
    }

    // A scene file may be a paged database: two threads read its tiles as the view needs them.
    vrn::ref_ptr<vrnUtil::DatabasePager> pager;
    if (!args.scene.empty())
    {
        vrn::ref_ptr<vrnSim::DatabaseCacheReadCallback> tiles = new vrnSim::DatabaseCacheReadCallback;
        pager = new vrnUtil::DatabasePager(tiles->createPagerLoader().get());
        pager->startThreads(2);
        view->setDatabasePager(pager.get());
    }
    const int framesRun = renderFrames(*view, pager.get(), args);
    if (pager) pager->stopThreads();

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
    if (!args.exportFile.empty() && !exportScene(*scene, args.exportFile)) return 1;
    // With --out /dev/stdout the picture is the output; a status line would corrupt it.
    if (!isStandardOutput(args.out))
        std::printf("vrnshowcase: wrote %s (%dx%d, %d frame%s, last at t=%g s)\n", args.out.c_str(),
                    args.width, args.height, framesRun, framesRun == 1 ? "" : "s", args.time);
    return 0;
}
