/*
 * Builds by hand a scene graph with known values, plus a node class that the core library does not
 * have. makeFullScene is the top of the chain: it takes the root's state from makeStateSet, which
 * gets its texture image from makeImage, and the one drawable from makeGeometry, whose arrays come
 * from makeArray. The calls share no state, so two calls give separate graphs with equal contents.
 * Beacon stays outside that graph, and its write and read functions must keep the same field
 * order.
 */
#pragma once

// Scenes for the native format's tests: one that holds every core class the format stores, and a
// node class of a library above the core.

#include <vrnDB/Serializer.h>

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/Camera.h>
#include <vrn/ColorMask.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Image.h>
#include <vrn/LOD.h>
#include <vrn/Light.h>
#include <vrn/LightModel.h>
#include <vrn/LineWidth.h>
#include <vrn/Material.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PagedLOD.h>
#include <vrn/Point.h>
#include <vrn/PointSprite.h>
#include <vrn/PolygonMode.h>
#include <vrn/PolygonOffset.h>
#include <vrn/Program.h>
#include <vrn/Shader.h>
#include <vrn/StateSet.h>
#include <vrn/Switch.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/TexGenNode.h>
#include <vrn/Texture2D.h>
#include <vrn/Uniform.h>
#include <vrn/Viewport.h>

#include <initializer_list>

namespace vrnTest
{

using vrn::ref_ptr;

// A cannot be deduced from the braces, so callers name it, and its ElementDataType turns nested
// lists such as {{0, 0, 0}, {1, 0, 0}} into elements. Callers pass get() on the returned
// temporary, which dies at the end of that statement, so the geometry has to take its own
// reference during the call.
template <class A>
inline ref_ptr<A> makeArray(const char* name, std::initializer_list<typename A::ElementDataType> values)
{
    ref_ptr<A> array = new A(values.begin(), values.end());
    array->setName(name);
    return array;
}

inline ref_ptr<vrn::Image> makeImage()
{
    ref_ptr<vrn::Image> image = new vrn::Image;
    image->setName("checker");
    image->setFileName("checker.png");
    image->allocateImage(3, 2, 1, GL_RGB, GL_UNSIGNED_BYTE, 4);
    // The loop runs to the buffer's total size, row padding included, so no byte is left
    // undefined. Byte i holds 7 * i modulo 256, for example 161 at i = 23, and nearby bytes
    // differ, so a shifted one shows.
    for (std::size_t i = 0; i < image->getTotalSizeInBytes(); ++i)
        image->data()[i] = static_cast<unsigned char>(i * 7);
    return image;
}

inline ref_ptr<vrn::StateSet> makeStateSet()
{
    ref_ptr<vrn::StateSet> ss = new vrn::StateSet;
    ss->setName("everything");
    ss->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    // Two flags in one value, so the mode has to be kept as a bit mask and not as on or off.
    ss->setMode(GL_BLEND, vrn::StateAttribute::ON | vrn::StateAttribute::OVERRIDE);
    ss->setAttributeAndModes(new vrn::AlphaFunc(vrn::AlphaFunc::GREATER, 0.25f));
    ss->setAttribute(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ZERO),
                     vrn::StateAttribute::PROTECTED);
    ss->setAttribute(new vrn::ColorMask(true, false, true, false));
    ss->setAttribute(new vrn::Depth(vrn::Depth::LEQUAL, 0.125, 0.75, false));
    ss->setAttributeAndModes(new vrn::CullFace(vrn::CullFace::FRONT));
    ref_ptr<vrn::Point> point = new vrn::Point;
    point->setSize(6.0f);
    point->setMinSize(2.0f);
    point->setMaxSize(12.0f);
    point->setDistanceAttenuation(vrn::Vec3f(1.0f, 0.5f, 0.25f));
    ss->setAttribute(point.get());
    ref_ptr<vrn::Material> material = new vrn::Material;
    material->setDiffuse(vrn::Material::FRONT, vrn::Vec4f(1, 0, 0, 1));
    material->setSpecular(vrn::Material::BACK, vrn::Vec4f(0, 0, 1, 0.5f));
    material->setShininess(vrn::Material::FRONT_AND_BACK, 32.0f);
    ss->setAttribute(material.get());
    ref_ptr<vrn::Light> light = new vrn::Light;
    light->setLightNum(2);
    light->setPosition(vrn::Vec4f(1, 2, 3, 0));
    light->setSpotCutoff(45.0f);
    ss->setAttribute(light.get());
    ref_ptr<vrn::LightModel> lightModel = new vrn::LightModel;
    lightModel->setTwoSided(true);
    ss->setAttribute(lightModel.get());
    ss->setAttribute(new vrn::LineWidth(3.0f));
    ss->setAttribute(new vrn::PolygonMode(vrn::PolygonMode::BACK, vrn::PolygonMode::LINE));
    ref_ptr<vrn::PolygonOffset> offset = new vrn::PolygonOffset;
    offset->setFactor(1.5f);
    ss->setAttribute(offset.get());
    ss->setAttribute(new vrn::Viewport(1, 2, 300, 200));

    ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D;
    texture->setName("diffuse");
    // makeImage's result is a temporary, released at the end of this statement; from then on the
    // texture's reference keeps the image alive.
    texture->setImage(makeImage().get());
    texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::NEAREST);
    texture->setWrap(vrn::Texture::WRAP_T, vrn::Texture::REPEAT);
    texture->setBorderColor(vrn::Vec4d(0.5, 0.25, 0.0, 1.0));
    ss->setTextureAttributeAndModes(0, texture.get());
    // Unit 1 carries two attributes of different types and a mode set apart from them, while unit
    // 0 has a texture set together with its modes.
    ss->setTextureAttribute(1, new vrn::TexEnv(vrn::TexEnv::DECAL));
    ref_ptr<vrn::TexGen> texgen = new vrn::TexGen;
    texgen->setMode(vrn::TexGen::EYE_LINEAR);
    texgen->setPlane(vrn::TexGen::S, vrn::Plane(1, 0, 0, 2));
    ss->setTextureAttribute(1, texgen.get());
    ss->setTextureMode(1, GL_TEXTURE_GEN_S, vrn::StateAttribute::ON);
    ref_ptr<vrn::PointSprite> sprite = new vrn::PointSprite;
    sprite->setCoordOriginMode(vrn::PointSprite::LOWER_LEFT);
    ss->setTextureAttribute(2, sprite.get());

    ref_ptr<vrn::Program> program = new vrn::Program;
    program->setName("shading");
    program->addShader(new vrn::Shader(vrn::Shader::VERTEX, "void main() { gl_Position = ftransform(); }"));
    program->addShader(new vrn::Shader(vrn::Shader::FRAGMENT, "void main() { gl_FragColor = vec4(1.0); }"));
    program->addBindAttribLocation("height", 6);
    ss->setAttributeAndModes(program.get());

    // The C++ type of the second argument picks the uniform's type: 2.5f is a float, 7 an int,
    // true a bool.
    ss->addUniform(new vrn::Uniform("scale", 2.5f));
    ss->addUniform(new vrn::Uniform("offset", vrn::Vec3f(1, 2, 3)));
    ss->addUniform(new vrn::Uniform("count", 7), vrn::StateAttribute::ON | vrn::StateAttribute::OVERRIDE);
    ss->addUniform(new vrn::Uniform("enabled", true));
    ss->addUniform(new vrn::Uniform("transform", vrn::Matrixd::translate(1, 2, 3)));
    // An array of three with a value set in its last element, index 2; the first two keep their
    // initial contents, so the element count matters as well as the value.
    ref_ptr<vrn::Uniform> weights = new vrn::Uniform(vrn::Uniform::FLOAT_VEC2, "weights", 3);
    weights->setElement(2, vrn::Vec2f(0.5f, 0.75f));
    ss->addUniform(weights.get());

    ss->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
    ss->setRenderBinDetails(7, "MyBin", vrn::StateSet::OVERRIDE_RENDERBIN_DETAILS);
    return ss;
}

inline ref_ptr<vrn::Geometry> makeGeometry()
{
    ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setName("triangle");
    geom->setVertexArray(makeArray<vrn::Vec3Array>("vertices", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).get());
    geom->setNormalArray(makeArray<vrn::Vec3Array>("normals", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}).get(),
                         vrn::Geometry::BIND_PER_VERTEX);
    geom->setColorArray(makeArray<vrn::Vec4Array>("colours", {{1, 0, 0, 1}}).get(),
                        vrn::Geometry::BIND_OVERALL);
    geom->setSecondaryColorArray(makeArray<vrn::Vec4ubArray>("secondary", {{1, 2, 3, 4}, {5, 6, 7, 8}}).get(),
                                 vrn::Geometry::BIND_PER_PRIMITIVE_SET);
    geom->setFogCoordArray(makeArray<vrn::FloatArray>("fog", {0.5f, 1.5f, 2.5f}).get(),
                           vrn::Geometry::BIND_PER_VERTEX);
    // One array of every kind, so each element layout goes through the file.
    unsigned int unit = 0;
    // unit counts up as arrays are added, from uv in unit 0 to v4d in unit 16, so inserting a line
    // moves those after it.
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2Array>("uv", {{0, 0}, {1, 0}, {0, 1}}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::ByteArray>("b", {-1, 2, -3}).get());
    // Several values would not survive a narrower or differently signed type: -300 is out of range
    // for a byte, -70000 for a short, 4000000000 for a signed 32-bit integer and 1e300 for a
    // float.
    geom->setTexCoordArray(unit++, makeArray<vrn::ShortArray>("s", {-300, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::IntArray>("i", {-70000, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::UByteArray>("ub", {255, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::UShortArray>("us", {65535, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::UIntArray>("ui", {4000000000u, 2, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::DoubleArray>("d", {1e300, -2.5, 3}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2bArray>("v2b", {{-1, 2}, {3, -4}, {5, 6}}).get());
    geom->setTexCoordArray(unit++,
                           makeArray<vrn::Vec3bArray>("v3b", {{1, -2, 3}, {4, 5, 6}, {7, 8, -128}}).get());
    geom->setTexCoordArray(
        unit++, makeArray<vrn::Vec4bArray>("v4b", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 127}}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2sArray>("v2s", {{-300, 2}, {3, 4}, {5, 6}}).get());
    geom->setTexCoordArray(unit++,
                           makeArray<vrn::Vec3sArray>("v3s", {{1, 2, -32768}, {4, 5, 6}, {7, 8, 9}}).get());
    geom->setTexCoordArray(
        unit++, makeArray<vrn::Vec4sArray>("v4s", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 32767}}).get());
    geom->setTexCoordArray(unit++, makeArray<vrn::Vec2dArray>("v2d", {{1, 2}, {3, 4}, {5, 6}}).get());
    geom->setTexCoordArray(unit++,
                           makeArray<vrn::Vec3dArray>("v3d", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}).get());
    geom->setTexCoordArray(
        unit++, makeArray<vrn::Vec4dArray>("v4d", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 2}}).get());
    // After seventeen arrays unit is 17, so this one goes into unit 18 and unit 17 stays empty.
    // The hole must not close up, or the array would change its unit.
    geom->setTexCoordArray(
        unit + 1, makeArray<vrn::Vec4Array>("gap", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 0, 1, 2}}).get());

    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
    // The strips start at vertex 1: the first takes vertices 1 and 2, the second has length zero
    // and draws nothing, yet still counts as an entry.
    ref_ptr<vrn::DrawArrayLengths> lengths = new vrn::DrawArrayLengths(GL_LINE_STRIP, 1);
    lengths->push_back(2);
    lengths->push_back(0);
    geom->addPrimitiveSet(lengths.get());
    const GLubyte ub[] = {0, 2};
    const GLushort us[] = {2, 1, 0};
    const GLuint ui[] = {1, 2};
    geom->addPrimitiveSet(new vrn::DrawElementsUByte(GL_POINTS, 2, ub));
    geom->addPrimitiveSet(new vrn::DrawElementsUShort(GL_TRIANGLES, 3, us));
    geom->addPrimitiveSet(new vrn::DrawElementsUInt(GL_LINES, 2, ui));
    geom->setUseDisplayList(true);
    geom->getOrCreateStateSet()->setMode(GL_CULL_FACE, vrn::StateAttribute::ON);
    return geom;
}

// The root gets eight direct children; the geode hangs below the matrix transform and the plain
// node below the last transform. After the return the parents' references keep the graph alive.
inline ref_ptr<vrn::Group> makeFullScene()
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->setName("root");
    root->setNodeMask(0x0f);
    root->setStateSet(makeStateSet().get());
    root->setDataVariance(vrn::Object::STATIC);

    ref_ptr<vrn::MatrixTransform> mt = new vrn::MatrixTransform;
    mt->setName("moved");
    // Points are multiplied from the left, as row vectors, so the rotation acts first and the
    // translation is not turned: the origin ends at (10, -20, 30.125).
    mt->setMatrix(vrn::Matrixd::rotate(0.5, vrn::Vec3d(0, 0, 1)) * vrn::Matrixd::translate(10, -20, 30.125));
    mt->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    root->addChild(mt.get());

    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->setName("shape");
    geode->addDrawable(makeGeometry().get());
    mt->addChild(geode.get());

    ref_ptr<vrn::Switch> sw = new vrn::Switch;
    sw->setName("switch");
    sw->setNewChildDefaultValue(false);
    sw->addChild(new vrn::Node, true);
    sw->addChild(new vrn::Group, false);
    root->addChild(sw.get());

    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    lod->setName("lod");
    lod->addChild(new vrn::Node, 0.0f, 100.0f);
    lod->addChild(new vrn::Node, 100.0f, 1e6f);
    lod->setCenter(vrn::Vec3f(1, 2, 3));
    lod->setRadius(50.0f);
    lod->setRangeMode(vrn::LOD::PIXEL_SIZE_ON_SCREEN);
    root->addChild(lod.get());

    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setName("paged");
    // One child is in memory while two ranges exist: slot 1 has a range, a file name and
    // priorities but no node. The child count therefore cannot stand in for the length of the
    // per-slot lists.
    plod->addChild(new vrn::Node, 0.0f, 500.0f);
    plod->setRange(1, 500.0f, 1000.0f);
    plod->setFileName(1, "tile_1.vrns");
    plod->setPriorityOffset(1, 0.5f);
    plod->setPriorityScale(1, 2.0f);
    root->addChild(plod.get());

    ref_ptr<vrn::Camera> camera = new vrn::Camera;
    camera->setName("rtt");
    camera->setClearColor(vrn::Vec4f(0.1f, 0.2f, 0.3f, 0.4f));
    camera->setClearMask(GL_COLOR_BUFFER_BIT);
    camera->setViewport(0, 0, 256, 128);
    camera->setProjectionMatrixAsPerspective(30.0, 2.0, 1.0, 1000.0);
    camera->setViewMatrixAsLookAt(vrn::Vec3d(0, -10, 0), vrn::Vec3d(0, 0, 0), vrn::Vec3d(0, 0, 1));
    camera->setRenderOrder(vrn::Camera::PRE_RENDER, 3);
    camera->setRenderTargetImplementation(vrn::Camera::FRAME_BUFFER_OBJECT);
    camera->setComputeNearFarMode(vrn::Camera::DO_NOT_COMPUTE_NEAR_FAR);
    // 0xf0 shares no bit with the root's node mask of 0x0f, so mixing up the two masks would show.
    camera->setCullMask(0xf0);
    camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    ref_ptr<vrn::Texture2D> target = new vrn::Texture2D;
    target->setTextureSize(256, 128);
    camera->attach(vrn::Camera::COLOR_BUFFER, target.get(), 1);
    // Colour goes to a texture and depth to a buffer given by format alone, so an attachment comes
    // in two forms.
    camera->attach(vrn::Camera::DEPTH_BUFFER, GL_DEPTH_COMPONENT24);
    camera->addChild(new vrn::Node);
    root->addChild(camera.get());

    ref_ptr<vrn::TexGenNode> tgn = new vrn::TexGenNode;
    tgn->setName("projector");
    tgn->setTextureUnit(3);
    tgn->setReferenceFrame(vrn::TexGenNode::ABSOLUTE_RF);
    ref_ptr<vrn::TexGen> texgen = new vrn::TexGen;
    texgen->setPlanesFromMatrix(vrn::Matrixd::scale(2, 3, 4));
    tgn->setTexGen(texgen.get());
    root->addChild(tgn.get());

    ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode("WKT", "EPSG:4326");
    csn->setName("earth");
    // These radii are not those of WGS 84, whose equatorial radius is 6378137 metres, so falling
    // back on that ellipsoid would show.
    csn->setEllipsoidModel(new vrn::EllipsoidModel(6000000.0, 5900000.0));
    root->addChild(csn.get());

    ref_ptr<vrn::Node> plain = new vrn::Node;
    plain->setName("plain");
    plain->setNodeMask(0);
    plain->setCullingActive(false);
    plain->setInitialBound(vrn::BoundingSphere(vrn::Vec3f(1, 1, 1), 5.0f));
    ref_ptr<vrn::Transform> transform = new vrn::Transform;
    transform->setName("transform");
    transform->addChild(plain.get());
    root->addChild(transform.get());
    return root;
}

// A node class of a library above the core: the format knows nothing of it unless told.
class Beacon : public vrn::Group
{
public:
    Beacon() = default;
    // A field added to the class has to be copied here, and also written and read in the two
    // functions below, in matching order.
    Beacon(const Beacon& b, const vrn::CopyOp& copyop = vrn::CopyOp()) : vrn::Group(b, copyop), _rate(b._rate)
    {
    }
    VRN_NODE(vrnTest, Beacon)
    float _rate = 0.0f;

protected:
    ~Beacon() override = default;
};

// obj has to be a Beacon, since the cast is not checked. The base fields go first, under the base
// class's name, and _rate follows.
inline bool writeBeacon(vrnDB::OutputStream& os, const vrn::Object& obj)
{
    if (!os.writeFieldsAs("vrn::Group", obj)) return false;
    os.writeFloat(static_cast<const Beacon&>(obj)._rate);
    return os.ok();
}

// Mirrors writeBeacon step by step; another order would take one field's data for another's. _rate
// is assigned before the stream is checked, so after a false result its value means nothing.
inline bool readBeacon(vrnDB::InputStream& is, vrn::Object& obj)
{
    if (!is.readFieldsAs("vrn::Group", obj)) return false;
    static_cast<Beacon&>(obj)._rate = is.readFloat();
    return is.ok();
}

// Returns a new object that nothing references yet; the caller has to put it in a ref_ptr, since
// the protected destructor rules out a plain delete.
inline vrn::Object* createBeacon()
{
    return new Beacon;
}

} // namespace vrnTest
