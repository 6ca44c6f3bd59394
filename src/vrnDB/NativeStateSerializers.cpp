// Serializers of state sets, attributes, textures, images, programs and uniforms. Field order is
// the file layout: see docs/native-format.md.

#include "NativeFormat.h"

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/ColorMask.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/Image.h>
#include <vrn/Light.h>
#include <vrn/LightModel.h>
#include <vrn/LineWidth.h>
#include <vrn/Material.h>
#include <vrn/Matrixd.h>
#include <vrn/Point.h>
#include <vrn/PointSprite.h>
#include <vrn/PolygonMode.h>
#include <vrn/PolygonOffset.h>
#include <vrn/Program.h>
#include <vrn/Shader.h>
#include <vrn/StateSet.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/Texture2D.h>
#include <vrn/Uniform.h>
#include <vrn/Viewport.h>

#include <vector>

namespace vrnDB
{
namespace NativeFormat
{
namespace
{

// Every GL enumeration below is checked against the values its class declares: a value outside
// them would reach the driver as an invalid enum, or load an enum variable with a value it cannot
// hold.
const std::initializer_list<std::uint32_t> COMPARISONS = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                                          GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// One list serves all four factors of a blend function, for colour and for alpha.
const std::initializer_list<std::uint32_t> BLEND_FACTORS = {GL_DST_ALPHA,
                                                            GL_DST_COLOR,
                                                            GL_ONE,
                                                            GL_ONE_MINUS_DST_ALPHA,
                                                            GL_ONE_MINUS_DST_COLOR,
                                                            GL_ONE_MINUS_SRC_ALPHA,
                                                            GL_ONE_MINUS_SRC_COLOR,
                                                            GL_SRC_ALPHA,
                                                            GL_SRC_ALPHA_SATURATE,
                                                            GL_SRC_COLOR,
                                                            GL_CONSTANT_COLOR,
                                                            GL_ONE_MINUS_CONSTANT_COLOR,
                                                            GL_CONSTANT_ALPHA,
                                                            GL_ONE_MINUS_CONSTANT_ALPHA,
                                                            GL_ZERO};
const std::initializer_list<std::uint32_t> FACES = {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};

// The union of the flags a stored state value may carry. Its complement in readModeValue picks out
// the bits that make a value invalid.
constexpr std::uint32_t MODE_VALUE_BITS = vrn::StateAttribute::ON | vrn::StateAttribute::OVERRIDE |
                                          vrn::StateAttribute::PROTECTED | vrn::StateAttribute::INHERIT;

// Reads the flags stored beside a mode, an attribute or a uniform. A value with a foreign bit
// marks the stream as failed but is still returned, so callers have to look at is.ok() before they
// rely on it.
std::uint32_t readModeValue(InputStream& is)
{
    std::uint32_t value = is.readUInt32();
    // The ok() test comes first so that an earlier read error is not followed by a second,
    // misleading one about the value.
    if (is.ok() && (value & ~MODE_VALUE_BITS) != 0) is.fail("invalid state value " + std::to_string(value));
    return value;
}

// ---- StateSet

void writeModes(OutputStream& os, const vrn::StateSet::ModeList& modes)
{
    // The count lets readModes know where the list ends; an empty list is stored as a lone zero.
    os.writeUInt32(static_cast<std::uint32_t>(modes.size()));
    for (const auto& mode : modes)
    {
        os.writeUInt32(mode.first);
        os.writeUInt32(mode.second);
    }
}

// Stores each attribute object with its flags. The map key is left out, because setAttribute and
// setTextureAttribute are given only the attribute and the flags when the list is loaded.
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

// Collects the entries in a plain list and leaves the state set alone, so the same function serves
// the global modes and those of each texture unit. It appends, so a reused list must be cleared
// first.
bool readModes(InputStream& is, ModeEntries& modes)
{
    // 8 is the stored size of one entry: a 32-bit mode and a 32-bit value.
    std::uint32_t count = is.readCount(8, "modes");
    modes.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        GLenum mode = is.readUInt32();
        std::uint32_t value = readModeValue(is);
        // An entry whose value was rejected is still appended, but the function then returns false
        // and readStateSet drops the list.
        modes.emplace_back(mode, value);
    }
    return is.ok();
}

// Counterpart of writeAttributes. The ref_ptr in each entry keeps the loaded attribute alive until
// readStateSet has handed it to the state set.
bool readAttributes(InputStream& is, AttributeEntries& attributes)
{
    // The 4 bytes are the flags that follow each attribute object.
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE + 4, "attributes");
    attributes.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::StateAttribute> attribute =
            is.readObjectOfType<vrn::StateAttribute>("a state attribute");
        // Read even if no attribute came back, since the flags are in the file either way and the
        // next entry starts after them.
        std::uint32_t value = readModeValue(is);
        if (attribute) attributes.emplace_back(attribute, value);
    }
    return is.ok();
}

const std::initializer_list<std::uint32_t> BIN_MODES = {vrn::StateSet::INHERIT_RENDERBIN_DETAILS,
                                                        vrn::StateSet::USE_RENDERBIN_DETAILS,
                                                        vrn::StateSet::OVERRIDE_RENDERBIN_DETAILS};

// Writes the object fields, global modes and attributes, modes and attributes per texture unit,
// uniforms and finally the render bin details. Nothing in the data labels these parts, so
// readStateSet depends on exactly this order.
bool writeStateSet(OutputStream& os, const vrn::StateSet& ss)
{
    writeObjectFields(os, ss);
    writeModes(os, ss.getModeList());
    writeAttributes(os, ss.getAttributeList());
    const vrn::StateSet::TextureModeList& textureModes = ss.getTextureModeList();
    // Units are not numbered in the file; a unit is known by its position, so empty ones must be
    // written too. If only unit 2 has modes, a list of three units is stored as the count 3, two
    // zero counts and then the modes of unit 2.
    os.writeUInt32(static_cast<std::uint32_t>(textureModes.size()));
    for (const auto& modes : textureModes)
        writeModes(os, modes);
    const vrn::StateSet::TextureAttributeList& textureAttributes = ss.getTextureAttributeList();
    // This list has its own unit count, because it may be longer or shorter than the list of
    // texture modes.
    os.writeUInt32(static_cast<std::uint32_t>(textureAttributes.size()));
    for (const auto& attributes : textureAttributes)
        writeAttributes(os, attributes);
    const vrn::StateSet::UniformList& uniforms = ss.getUniformList();
    os.writeUInt32(static_cast<std::uint32_t>(uniforms.size()));
    for (const auto& entry : uniforms)
    {
        // As with attributes, the map key is not stored; addUniform gets the uniform itself.
        os.writeObject(entry.second.first.get());
        os.writeUInt32(entry.second.second);
    }
    os.writeInt32(ss.getRenderingHint());
    os.writeUInt32(ss.getRenderBinMode());
    os.writeInt32(ss.getBinNumber());
    os.writeString(ss.getBinName());
    return os.ok();
}

// Reads the parts in the order of writeStateSet and applies each one once it has been read in
// full. After a failure the state set may therefore hold the earlier parts, and the false result
// is what tells the caller not to use it.
bool readStateSet(InputStream& is, vrn::StateSet& ss)
{
    if (!readObjectFields(is, ss)) return false;

    ModeEntries modes;
    AttributeEntries attributes;
    // Both lists are complete before either is applied, so an error in the attributes leaves the
    // modes unset as well.
    if (!readModes(is, modes) || !readAttributes(is, attributes)) return false;
    for (const auto& mode : modes)
        ss.setMode(mode.first, mode.second);
    for (const auto& attribute : attributes)
        ss.setAttribute(attribute.first.get(), attribute.second);

    // A unit takes at least 4 bytes, the count of an empty list.
    std::uint32_t units = is.readCount(4, "texture mode units");
    for (std::uint32_t unit = 0; unit < units && is.ok(); ++unit)
    {
        // readModes appends, so without this the modes of unit 0 would be set again on unit 1 and
        // on those after it.
        modes.clear();
        if (!readModes(is, modes)) return false;
        for (const auto& mode : modes)
            ss.setTextureMode(unit, mode.first, mode.second);
    }
    units = is.readCount(4, "texture attribute units");
    for (std::uint32_t unit = 0; unit < units && is.ok(); ++unit)
    {
        // Needed for the same reason as with the modes; it also lets go of the references held for
        // the previous unit.
        attributes.clear();
        if (!readAttributes(is, attributes)) return false;
        for (const auto& attribute : attributes)
            ss.setTextureAttribute(unit, attribute.first.get(), attribute.second);
    }

    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE + 4, "uniforms");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::Uniform> uniform = is.readObjectOfType<vrn::Uniform>("a uniform");
        // Read before the uniform is tested, to keep the stream in step with the file.
        std::uint32_t value = readModeValue(is);
        // The ok() test keeps out a uniform whose flags were just rejected or could not be read.
        if (uniform && is.ok()) ss.addUniform(uniform.get(), value);
    }

    // The hint and the three bin details are read completely before any of them is set, so a
    // damaged tail leaves the render bin settings as they were.
    std::int32_t hint = is.readInt32();
    std::uint32_t binMode = 0;
    if (!is.readEnum(binMode, BIN_MODES, "render bin mode")) return false;
    std::int32_t binNumber = is.readInt32();
    std::string binName = is.readString();
    if (!is.ok()) return false;
    // The hint sets bin details of its own; the stored details are what the writer had after it.
    ss.setRenderingHint(hint);
    ss.setRenderBinMode(static_cast<vrn::StateSet::RenderBinMode>(binMode));
    ss.setBinNumber(binNumber);
    ss.setBinName(binName);
    return true;
}

// ---- attribute base

bool writeStateAttribute(OutputStream& os, const vrn::StateAttribute& attribute)
{
    writeObjectFields(os, attribute);
    return os.ok();
}

// The attribute readers in this file call this first, directly or through readTexture, just as the
// writers begin with writeStateAttribute. A field added to one of the two must be added to the
// other, and it shifts the layout of all these attributes.
bool readStateAttribute(InputStream& is, vrn::StateAttribute& attribute)
{
    return readObjectFields(is, attribute);
}

// ---- fixed-function attributes

bool writeAlphaFunc(OutputStream& os, const vrn::AlphaFunc& a)
{
    writeStateAttribute(os, a);
    os.writeUInt32(a.getFunction());
    os.writeFloat(a.getReferenceValue());
    return os.ok();
}

// The function is checked before the cast, so the enum receives only values from COMPARISONS. If
// the reference value cannot be read, it is is.ok() at the end that reports it.
bool readAlphaFunc(InputStream& is, vrn::AlphaFunc& a)
{
    std::uint32_t func = 0;
    if (!readStateAttribute(is, a) || !is.readEnum(func, COMPARISONS, "comparison function")) return false;
    a.setFunction(static_cast<vrn::AlphaFunc::ComparisonFunction>(func), is.readFloat());
    return is.ok();
}

bool writeBlendFunc(OutputStream& os, const vrn::BlendFunc& b)
{
    writeStateAttribute(os, b);
    os.writeUInt32(b.getSourceRGB());
    os.writeUInt32(b.getDestinationRGB());
    os.writeUInt32(b.getSourceAlpha());
    os.writeUInt32(b.getDestinationAlpha());
    return os.ok();
}

// The factors come in the order source RGB, destination RGB, source alpha, destination alpha,
// which is also the parameter order of setFunction.
bool readBlendFunc(InputStream& is, vrn::BlendFunc& b)
{
    std::uint32_t factors[4] = {0, 0, 0, 0};
    if (!readStateAttribute(is, b)) return false;
    for (std::uint32_t& factor : factors)
    {
        if (!is.readEnum(factor, BLEND_FACTORS, "blend factor")) return false;
    }
    // Reached only when all four factors are valid; a bad third factor, say, leaves the blend
    // function without the first two being applied.
    b.setFunction(factors[0], factors[1], factors[2], factors[3]);
    return true;
}

bool writeColorMask(OutputStream& os, const vrn::ColorMask& c)
{
    writeStateAttribute(os, c);
    os.writeBool(c.getRedMask());
    os.writeBool(c.getGreenMask());
    os.writeBool(c.getBlueMask());
    os.writeBool(c.getAlphaMask());
    return os.ok();
}

bool readColorMask(InputStream& is, vrn::ColorMask& c)
{
    if (!readStateAttribute(is, c)) return false;
    // The reads go into locals because C++ does not fix the order in which arguments are
    // evaluated. Calling readBool four times inside setMask could swap the channels.
    bool red = is.readBool();
    bool green = is.readBool();
    bool blue = is.readBool();
    bool alpha = is.readBool();
    c.setMask(red, green, blue, alpha);
    return is.ok();
}

bool writeDepth(OutputStream& os, const vrn::Depth& d)
{
    writeStateAttribute(os, d);
    os.writeUInt32(d.getFunction());
    // The range is stored in double precision, and readDepth reads it back with the same width.
    os.writeDouble(d.getZNear());
    os.writeDouble(d.getZFar());
    os.writeBool(d.getWriteMask());
    return os.ok();
}

bool readDepth(InputStream& is, vrn::Depth& d)
{
    std::uint32_t func = 0;
    if (!readStateAttribute(is, d) || !is.readEnum(func, COMPARISONS, "depth function")) return false;
    d.setFunction(static_cast<vrn::Depth::Function>(func));
    // Separate statements again, so that near is read before far.
    double zNear = is.readDouble();
    double zFar = is.readDouble();
    d.setRange(zNear, zFar);
    d.setWriteMask(is.readBool());
    return is.ok();
}

bool writeCullFace(OutputStream& os, const vrn::CullFace& c)
{
    writeStateAttribute(os, c);
    os.writeUInt32(c.getMode());
    return os.ok();
}

// Returns true without another is.ok(), since the checked readEnum was the last read.
bool readCullFace(InputStream& is, vrn::CullFace& c)
{
    std::uint32_t mode = 0;
    if (!readStateAttribute(is, c) || !is.readEnum(mode, FACES, "cull face")) return false;
    c.setMode(static_cast<vrn::CullFace::Mode>(mode));
    return true;
}

bool writePointSprite(OutputStream& os, const vrn::PointSprite& p)
{
    writeStateAttribute(os, p);
    os.writeUInt32(p.getCoordOriginMode());
    return os.ok();
}

bool readPointSprite(InputStream& is, vrn::PointSprite& p)
{
    std::uint32_t mode = 0;
    // Only the two corners are accepted as origin, and they are checked before the cast to the
    // enum.
    if (!readStateAttribute(is, p) || !is.readEnum(mode, {GL_UPPER_LEFT, GL_LOWER_LEFT}, "sprite origin"))
        return false;
    p.setCoordOriginMode(static_cast<vrn::PointSprite::CoordOriginMode>(mode));
    return true;
}

bool writePoint(OutputStream& os, const vrn::Point& p)
{
    writeStateAttribute(os, p);
    os.writeFloat(p.getSize());
    os.writeFloat(p.getFadeThresholdSize());
    os.writeVec3f(p.getDistanceAttenuation());
    os.writeFloat(p.getMinSize());
    os.writeFloat(p.getMaxSize());
    return os.ok();
}

// Each setter makes one read in a statement of its own, which fixes the order to that of
// writePoint. Errors are not tested in between; a short input shows in the final is.ok().
bool readPoint(InputStream& is, vrn::Point& p)
{
    if (!readStateAttribute(is, p)) return false;
    p.setSize(is.readFloat());
    p.setFadeThresholdSize(is.readFloat());
    p.setDistanceAttenuation(is.readVec3f());
    p.setMinSize(is.readFloat());
    p.setMaxSize(is.readFloat());
    return is.ok();
}

bool writeTexEnv(OutputStream& os, const vrn::TexEnv& t)
{
    writeStateAttribute(os, t);
    os.writeUInt32(t.getMode());
    os.writeVec4f(t.getColor());
    return os.ok();
}

bool readTexEnv(InputStream& is, vrn::TexEnv& t)
{
    std::uint32_t mode = 0;
    // The mode is tested before anything is set, so an unknown one leaves both mode and colour as
    // they were.
    if (!readStateAttribute(is, t) ||
        !is.readEnum(mode, {GL_DECAL, GL_MODULATE, GL_BLEND, GL_REPLACE, GL_ADD}, "texture environment mode"))
        return false;
    t.setMode(static_cast<vrn::TexEnv::Mode>(mode));
    t.setColor(is.readVec4f());
    return is.ok();
}

// Stores the planes of all four coordinates whatever the mode is, so the record has the same
// fields for each mode.
bool writeTexGen(OutputStream& os, const vrn::TexGen& t)
{
    writeStateAttribute(os, t);
    os.writeUInt32(t.getMode());
    for (vrn::TexGen::Coord coord : {vrn::TexGen::S, vrn::TexGen::T, vrn::TexGen::R, vrn::TexGen::Q})
        os.writeVec4d(t.getPlane(coord).asVec4());
    return os.ok();
}

bool readTexGen(InputStream& is, vrn::TexGen& t)
{
    std::uint32_t mode = 0;
    if (!readStateAttribute(is, t) ||
        !is.readEnum(mode, {GL_OBJECT_LINEAR, GL_EYE_LINEAR, GL_SPHERE_MAP, GL_NORMAL_MAP, GL_REFLECTION_MAP},
                     "texture coordinate generation mode"))
        return false;
    t.setMode(static_cast<vrn::TexGen::Mode>(mode));
    // The list of coordinates must match the one in writeTexGen, because the planes carry no label
    // in the file.
    for (vrn::TexGen::Coord coord : {vrn::TexGen::S, vrn::TexGen::T, vrn::TexGen::R, vrn::TexGen::Q})
    {
        vrn::Vec4d plane = is.readVec4d();
        // A plane is built only from four values that were really read; after a failure the
        // remaining coordinates keep their planes.
        if (is.ok()) t.setPlane(coord, vrn::Plane(plane));
    }
    return is.ok();
}

// The two faces are stored one after the other, each with four colours and a shininess. They are
// written in full even when both are alike, so the reader needs no flag to tell the cases apart.
bool writeMaterial(OutputStream& os, const vrn::Material& m)
{
    writeStateAttribute(os, m);
    os.writeUInt32(m.getColorMode());
    for (vrn::Material::Face face : {vrn::Material::FRONT, vrn::Material::BACK})
    {
        os.writeVec4f(m.getAmbient(face));
        os.writeVec4f(m.getDiffuse(face));
        os.writeVec4f(m.getSpecular(face));
        os.writeVec4f(m.getEmission(face));
        os.writeFloat(m.getShininess(face));
    }
    return os.ok();
}

bool readMaterial(InputStream& is, vrn::Material& m)
{
    std::uint32_t mode = 0;
    // The accepted modes are taken from the enum of the class, so the cast below cannot produce a
    // value outside it.
    if (!readStateAttribute(is, m) ||
        !is.readEnum(mode,
                     {vrn::Material::AMBIENT, vrn::Material::DIFFUSE, vrn::Material::SPECULAR,
                      vrn::Material::EMISSION, vrn::Material::AMBIENT_AND_DIFFUSE, vrn::Material::OFF},
                     "material colour mode"))
        return false;
    m.setColorMode(static_cast<vrn::Material::ColorMode>(mode));
    // Front first, then back, as in writeMaterial; reversing the list here would exchange the two
    // materials.
    for (vrn::Material::Face face : {vrn::Material::FRONT, vrn::Material::BACK})
    {
        m.setAmbient(face, is.readVec4f());
        m.setDiffuse(face, is.readVec4f());
        m.setSpecular(face, is.readVec4f());
        m.setEmission(face, is.readVec4f());
        m.setShininess(face, is.readFloat());
    }
    return is.ok();
}

// The attenuation factors and spot values are written for each light, even one that does not use
// them, which keeps the record free of optional fields.
bool writeLight(OutputStream& os, const vrn::Light& l)
{
    writeStateAttribute(os, l);
    os.writeUInt32(l.getLightNum());
    os.writeVec4f(l.getAmbient());
    os.writeVec4f(l.getDiffuse());
    os.writeVec4f(l.getSpecular());
    os.writeVec4f(l.getPosition());
    os.writeVec3f(l.getDirection());
    os.writeFloat(l.getConstantAttenuation());
    os.writeFloat(l.getLinearAttenuation());
    os.writeFloat(l.getQuadraticAttenuation());
    os.writeFloat(l.getSpotExponent());
    os.writeFloat(l.getSpotCutoff());
    return os.ok();
}

bool readLight(InputStream& is, vrn::Light& l)
{
    if (!readStateAttribute(is, l)) return false;
    std::uint32_t lightNum = is.readUInt32();
    // GL guarantees eight lights; larger numbers would address modes past GL_LIGHT7.
    if (is.ok() && lightNum >= 8) is.fail("invalid light number " + std::to_string(lightNum));
    // Execution goes on after a bad number, so 0 stands in and setLightNum never sees a value
    // above 7. With 9 in the file, the light becomes number 0, but the function still returns
    // false.
    l.setLightNum(lightNum < 8 ? lightNum : 0);
    l.setAmbient(is.readVec4f());
    l.setDiffuse(is.readVec4f());
    l.setSpecular(is.readVec4f());
    l.setPosition(is.readVec4f());
    l.setDirection(is.readVec3f());
    l.setConstantAttenuation(is.readFloat());
    l.setLinearAttenuation(is.readFloat());
    l.setQuadraticAttenuation(is.readFloat());
    l.setSpotExponent(is.readFloat());
    l.setSpotCutoff(is.readFloat());
    return is.ok();
}

bool writeLightModel(OutputStream& os, const vrn::LightModel& l)
{
    writeStateAttribute(os, l);
    os.writeVec4f(l.getAmbientIntensity());
    os.writeUInt32(l.getColorControl());
    os.writeBool(l.getLocalViewer());
    os.writeBool(l.getTwoSided());
    return os.ok();
}

// The ambient colour lies before the colour control in the file, so it has already been set when
// an unknown control value makes the function return false.
bool readLightModel(InputStream& is, vrn::LightModel& l)
{
    if (!readStateAttribute(is, l)) return false;
    l.setAmbientIntensity(is.readVec4f());
    std::uint32_t control = 0;
    if (!is.readEnum(control, {GL_SEPARATE_SPECULAR_COLOR, GL_SINGLE_COLOR}, "light model colour control"))
        return false;
    l.setColorControl(static_cast<vrn::LightModel::ColorControl>(control));
    l.setLocalViewer(is.readBool());
    l.setTwoSided(is.readBool());
    return is.ok();
}

bool writeLineWidth(OutputStream& os, const vrn::LineWidth& l)
{
    writeStateAttribute(os, l);
    os.writeFloat(l.getWidth());
    return os.ok();
}

bool readLineWidth(InputStream& is, vrn::LineWidth& l)
{
    if (!readStateAttribute(is, l)) return false;
    l.setWidth(is.readFloat());
    return is.ok();
}

// Front and back are stored separately, and equal modes are simply written twice.
bool writePolygonMode(OutputStream& os, const vrn::PolygonMode& p)
{
    writeStateAttribute(os, p);
    os.writeUInt32(p.getMode(vrn::PolygonMode::FRONT));
    os.writeUInt32(p.getMode(vrn::PolygonMode::BACK));
    return os.ok();
}

bool readPolygonMode(InputStream& is, vrn::PolygonMode& p)
{
    std::uint32_t front = 0;
    std::uint32_t back = 0;
    // The || chain reads the front mode before the back one and stops at the first failure, so
    // neither face is changed unless both modes are valid.
    if (!readStateAttribute(is, p) || !is.readEnum(front, {GL_POINT, GL_LINE, GL_FILL}, "polygon mode") ||
        !is.readEnum(back, {GL_POINT, GL_LINE, GL_FILL}, "polygon mode"))
        return false;
    p.setMode(vrn::PolygonMode::FRONT, static_cast<vrn::PolygonMode::Mode>(front));
    p.setMode(vrn::PolygonMode::BACK, static_cast<vrn::PolygonMode::Mode>(back));
    return true;
}

bool writePolygonOffset(OutputStream& os, const vrn::PolygonOffset& p)
{
    writeStateAttribute(os, p);
    os.writeFloat(p.getFactor());
    os.writeFloat(p.getUnits());
    return os.ok();
}

// Factor and units are both floats, so mixing up their order would not be noticed as a read error;
// it has to follow writePolygonOffset.
bool readPolygonOffset(InputStream& is, vrn::PolygonOffset& p)
{
    if (!readStateAttribute(is, p)) return false;
    p.setFactor(is.readFloat());
    p.setUnits(is.readFloat());
    return is.ok();
}

bool writeViewport(OutputStream& os, const vrn::Viewport& v)
{
    writeStateAttribute(os, v);
    os.writeDouble(v.x());
    os.writeDouble(v.y());
    os.writeDouble(v.width());
    os.writeDouble(v.height());
    return os.ok();
}

bool readViewport(InputStream& is, vrn::Viewport& v)
{
    if (!readStateAttribute(is, v)) return false;
    // Four locals keep the reads in file order, which the arguments of one setViewport call would
    // not guarantee.
    double x = is.readDouble();
    double y = is.readDouble();
    double width = is.readDouble();
    double height = is.readDouble();
    v.setViewport(x, y, width, height);
    return is.ok();
}

// ---- Image, Texture, Texture2D

bool writeImage(OutputStream& os, const vrn::Image& image)
{
    writeObjectFields(os, image);
    os.writeString(image.getFileName());
    // An image that is not valid is stored with the size 0x0x0 and no bytes but keeps its file
    // name; readImage recognises this form and accepts it.
    const bool valid = image.valid();
    os.writeInt32(valid ? image.s() : 0);
    os.writeInt32(valid ? image.t() : 0);
    os.writeInt32(valid ? image.r() : 0);
    os.writeInt32(image.getInternalTextureFormat());
    os.writeUInt32(image.getPixelFormat());
    os.writeUInt32(image.getDataType());
    os.writeInt32(image.getPacking());
    const std::size_t size = valid ? image.getTotalSizeInBytes() : 0;
    // The byte count is stored in 32 bits. A size of 4294967296 would be cut to 0 by the cast
    // below, so anything above 4294967295 is refused.
    if (size > 0xffffffffu)
    {
        os.fail("image '" + image.getName() + "' is larger than 4 GiB");
        return false;
    }
    os.writeUInt32(static_cast<std::uint32_t>(size));
    os.writeBytes(image.data(), size);
    return os.ok();
}

// Reads the header, tests it in steps from cheap to exact, and only then allocates and reads the
// pixels. Each test relies on the ones before it: the positive sizes make the divisions possible,
// and the rough limit keeps the exact product small.
bool readImage(InputStream& is, vrn::Image& image)
{
    if (!readObjectFields(is, image)) return false;
    image.setFileName(is.readString());
    std::int32_t s = is.readInt32();
    std::int32_t t = is.readInt32();
    std::int32_t r = is.readInt32();
    std::int32_t internalFormat = is.readInt32();
    GLenum pixelFormat = is.readUInt32();
    GLenum dataType = is.readUInt32();
    std::int32_t packing = is.readInt32();
    // The unit is a single byte, so the count is the size of the pixel data itself.
    std::uint32_t size = is.readCount(1, "image bytes");
    if (!is.ok()) return false;
    // All four must be zero. A header with a size but no bytes, or bytes but no size, goes on to
    // the tests below and is refused there.
    if (size == 0 && s == 0 && t == 0 && r == 0) return true; // an empty image

    // Check the stored bytes against the size before the image allocates anything, so a hostile
    // header cannot make it reserve more than the file holds.
    const unsigned int bits = vrn::Image::computePixelSizeInBits(pixelFormat, dataType);
    // With s and bits at least 1, minRow below is at least 1 and can be used as a divisor. The
    // four packings are the row alignments OpenGL allows.
    if (s < 1 || t < 1 || r < 1 || bits == 0 ||
        (packing != 1 && packing != 2 && packing != 4 && packing != 8))
    {
        is.fail("invalid image size " + std::to_string(s) + "x" + std::to_string(t) + "x" +
                std::to_string(r) + " or format");
        return false;
    }
    // Bytes of one row without padding, rounded up: 3 pixels of 24 bits are 72 bits, and (72 + 7)
    // / 8 gives 9. The product is formed in 64 bits because it may exceed 32.
    const std::uint64_t minRow = (static_cast<std::uint64_t>(s) * bits + 7) / 8;
    const std::uint64_t rows = static_cast<std::uint64_t>(t) * static_cast<std::uint64_t>(r);
    // Dividing avoids a product that could overflow. With rows of 9 bytes and a size of 36, 36 / 9
    // allows 4 rows, and a fifth is refused.
    if (minRow > size || rows > size / minRow)
    {
        is.fail("image of " + std::to_string(s) + "x" + std::to_string(t) + "x" + std::to_string(r) +
                " pixels does not fit its " + std::to_string(size) + " bytes");
        return false;
    }
    const std::uint64_t rowSize = vrn::Image::computeRowWidthInBytes(s, pixelFormat, dataType, packing);
    // Now the padding counts as well. For 4 rows of 9 bytes, packing 1 needs 36 bytes, while
    // packing 4 pads each row to 12 and needs 48; a size that differs in either direction is an
    // error.
    if (rowSize * rows != size)
    {
        is.fail("image data of " + std::to_string(size) + " bytes does not match " + std::to_string(s) + "x" +
                std::to_string(t) + "x" + std::to_string(r) + " pixels");
        return false;
    }
    // Allocated only here, when the size has been shown to agree with the dimensions.
    std::vector<unsigned char> pixels(size);
    if (!is.readBytes(pixels.data(), size)) return false;
    image.setImage(s, t, r, internalFormat, pixelFormat, dataType, pixels.data(), packing);
    // Compares the image's own idea of its size with the file, so an image that did not take over
    // the pixels as described is reported as a failure.
    if (image.getTotalSizeInBytes() != size) is.fail("the image could not be set up");
    return is.ok();
}

const std::initializer_list<std::uint32_t> FILTERS = {
    GL_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_NEAREST,
    GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST_MIPMAP_NEAREST};
const std::initializer_list<std::uint32_t> WRAPS = {GL_CLAMP, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_REPEAT,
                                                    GL_MIRRORED_REPEAT};

// The fields common to textures, which writeTexture2D puts in front of its own. The three wrap
// modes are stored even though a 2D texture has no third coordinate.
bool writeTexture(OutputStream& os, const vrn::Texture& t)
{
    writeStateAttribute(os, t);
    os.writeUInt32(t.getFilter(vrn::Texture::MIN_FILTER));
    os.writeUInt32(t.getFilter(vrn::Texture::MAG_FILTER));
    os.writeUInt32(t.getWrap(vrn::Texture::WRAP_S));
    os.writeUInt32(t.getWrap(vrn::Texture::WRAP_T));
    os.writeUInt32(t.getWrap(vrn::Texture::WRAP_R));
    os.writeVec4d(t.getBorderColor());
    os.writeInt32(t.getInternalFormat());
    os.writeUInt32(t.getSourceFormat());
    os.writeUInt32(t.getSourceType());
    return os.ok();
}

// All five enums are checked before the first setter runs, so an invalid filter or wrap leaves the
// texture's own settings unchanged.
bool readTexture(InputStream& is, vrn::Texture& t)
{
    if (!readStateAttribute(is, t)) return false;
    std::uint32_t minFilter = 0;
    std::uint32_t magFilter = 0;
    std::uint32_t wraps[3] = {0, 0, 0};
    if (!is.readEnum(minFilter, FILTERS, "texture filter") ||
        !is.readEnum(magFilter, FILTERS, "texture filter"))
        return false;
    // Filled in the order S, T, R, which the indices 0 to 2 below rely on.
    for (std::uint32_t& wrap : wraps)
    {
        if (!is.readEnum(wrap, WRAPS, "texture wrap")) return false;
    }
    t.setFilter(vrn::Texture::MIN_FILTER, static_cast<vrn::Texture::FilterMode>(minFilter));
    t.setFilter(vrn::Texture::MAG_FILTER, static_cast<vrn::Texture::FilterMode>(magFilter));
    t.setWrap(vrn::Texture::WRAP_S, static_cast<vrn::Texture::WrapMode>(wraps[0]));
    t.setWrap(vrn::Texture::WRAP_T, static_cast<vrn::Texture::WrapMode>(wraps[1]));
    t.setWrap(vrn::Texture::WRAP_R, static_cast<vrn::Texture::WrapMode>(wraps[2]));
    t.setBorderColor(is.readVec4d());
    // The internal format is signed while source format and type are unsigned, the same as in
    // writeTexture. These three are not checked against a list.
    t.setInternalFormat(is.readInt32());
    t.setSourceFormat(is.readUInt32());
    t.setSourceType(is.readUInt32());
    return is.ok();
}

bool writeTexture2D(OutputStream& os, const vrn::Texture2D& t)
{
    if (!writeTexture(os, t)) return false;
    os.writeInt32(t.getTextureWidth());
    os.writeInt32(t.getTextureHeight());
    // The image comes last, and the result of writing it is the result for the whole texture.
    return os.writeObject(t.getImage());
}

bool readTexture2D(InputStream& is, vrn::Texture2D& t)
{
    if (!readTexture(is, t)) return false;
    std::int32_t width = is.readInt32();
    std::int32_t height = is.readInt32();
    // No image is not an error in itself: a null pointer with an intact stream goes on to
    // setImage. An object of the wrong type has to be told apart by the state of the stream.
    vrn::ref_ptr<vrn::Image> image = is.readObjectOfType<vrn::Image>("an image");
    if (!is.ok()) return false;
    t.setTextureSize(width, height);
    t.setImage(image.get());
    return true;
}

// ---- Program, Shader

const std::initializer_list<std::uint32_t> SHADER_TYPES = {
    vrn::Shader::VERTEX, vrn::Shader::FRAGMENT, vrn::Shader::GEOMETRY,
    static_cast<std::uint32_t>(static_cast<std::int32_t>(vrn::Shader::UNDEFINED))};

// The type goes through a signed 32-bit integer so that a negative enumerator has one fixed form
// in the file: -1 becomes 4294967295. SHADER_TYPES applies the same conversion to UNDEFINED, and
// readShader reverses it.
bool writeShader(OutputStream& os, const vrn::Shader& s)
{
    writeObjectFields(os, s);
    os.writeUInt32(static_cast<std::uint32_t>(static_cast<std::int32_t>(s.getType())));
    os.writeString(s.getShaderSource());
    os.writeString(s.getFileName());
    return os.ok();
}

bool readShader(InputStream& is, vrn::Shader& s)
{
    std::uint32_t type = 0;
    if (!readObjectFields(is, s) || !is.readEnum(type, SHADER_TYPES, "shader type")) return false;
    s.setType(static_cast<vrn::Shader::Type>(static_cast<std::int32_t>(type)));
    s.setShaderSource(is.readString());
    s.setFileName(is.readString());
    return is.ok();
}

// Stores the shaders as complete objects, followed by the attribute bindings as pairs of name and
// index.
bool writeProgram(OutputStream& os, const vrn::Program& p)
{
    writeStateAttribute(os, p);
    os.writeUInt32(p.getNumShaders());
    for (unsigned int i = 0; i < p.getNumShaders(); ++i)
        os.writeObject(p.getShader(i));
    const vrn::Program::AttribBindingList& bindings = p.getAttribBindingList();
    os.writeUInt32(static_cast<std::uint32_t>(bindings.size()));
    for (const auto& binding : bindings)
    {
        os.writeString(binding.first);
        os.writeUInt32(binding.second);
    }
    return os.ok();
}

bool readProgram(InputStream& is, vrn::Program& p)
{
    if (!readStateAttribute(is, p)) return false;
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE, "shaders");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::Shader> shader = is.readObjectOfType<vrn::Shader>("a shader");
        // A shader that could not be loaded is left out; if this was an error, the stream's state
        // ends the loop.
        if (shader) p.addShader(shader.get());
    }
    // The variable is used again for the second list, which starts directly after the last shader.
    // The 8 bytes of a binding include 4 for the index.
    count = is.readCount(8, "attribute bindings");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        std::string name = is.readString();
        GLuint index = is.readUInt32();
        // The index is read after the name, so this one test covers both and keeps a half-read
        // binding out of the program.
        if (is.ok()) p.addBindAttribLocation(name, index);
    }
    return is.ok();
}

// ---- Uniform: the type, the array size, then the values of every element

enum class UniformValues
{
    // Marks types whose values are not stored; writeUniform and readUniform handle them before or
    // without touching an element.
    NONE,
    FLOAT,
    VEC2,
    VEC3,
    VEC4,
    // Held as a Matrixd on both sides, so the file has doubles although the uniform type is a
    // float matrix.
    MAT4,
    INT,
    BOOL
};

// Reduces the uniform types to the few ways in which values are stored. Writing and reading both
// choose their branch through this function, so they cannot disagree about a type.
UniformValues uniformValues(vrn::Uniform::Type type)
{
    switch (type)
    {
    case vrn::Uniform::FLOAT:
        return UniformValues::FLOAT;
    case vrn::Uniform::FLOAT_VEC2:
        return UniformValues::VEC2;
    case vrn::Uniform::FLOAT_VEC3:
        return UniformValues::VEC3;
    case vrn::Uniform::FLOAT_VEC4:
        return UniformValues::VEC4;
    case vrn::Uniform::FLOAT_MAT4:
        return UniformValues::MAT4;
    case vrn::Uniform::INT:
    // A sampler's value is the number of a texture unit, so it is stored like a plain integer.
    case vrn::Uniform::SAMPLER_1D:
    case vrn::Uniform::SAMPLER_2D:
    case vrn::Uniform::SAMPLER_3D:
    case vrn::Uniform::SAMPLER_CUBE:
        return UniformValues::INT;
    case vrn::Uniform::BOOL:
        return UniformValues::BOOL;
    // Takes in UNDEFINED and types such as INT_VEC2 or FLOAT_MAT3, which UNIFORM_TYPES accepts but
    // whose values are not in the file.
    default:
        return UniformValues::NONE;
    }
}

// Size of one element in the file, not in memory. It must agree with what writeUniform writes for
// the same kind, since readUniform passes it to readCount to judge the element count.
std::size_t uniformElementBytes(UniformValues values)
{
    switch (values)
    {
    case UniformValues::FLOAT:
        return 4;
    case UniformValues::VEC2:
        return 8;
    case UniformValues::VEC3:
        return 12;
    case UniformValues::VEC4:
        return 16;
    case UniformValues::MAT4:
        // Sixteen doubles of 8 bytes each.
        return 128;
    case UniformValues::INT:
        return 4;
    case UniformValues::BOOL:
        return 1;
    case UniformValues::NONE:
        break;
    }
    return 0;
}

// Wider than the set of types with stored values, so that a uniform written without its values can
// still be loaded with its type. A type added to uniformValues must also be listed here, or the
// reader will refuse it.
const std::initializer_list<std::uint32_t> UNIFORM_TYPES = {
    vrn::Uniform::FLOAT,      vrn::Uniform::FLOAT_VEC2, vrn::Uniform::FLOAT_VEC3, vrn::Uniform::FLOAT_VEC4,
    vrn::Uniform::INT,        vrn::Uniform::INT_VEC2,   vrn::Uniform::INT_VEC3,   vrn::Uniform::INT_VEC4,
    vrn::Uniform::BOOL,       vrn::Uniform::FLOAT_MAT2, vrn::Uniform::FLOAT_MAT3, vrn::Uniform::FLOAT_MAT4,
    vrn::Uniform::SAMPLER_1D, vrn::Uniform::SAMPLER_2D, vrn::Uniform::SAMPLER_3D, vrn::Uniform::SAMPLER_CUBE,
    vrn::Uniform::UNDEFINED};

// Writes the type, the number of elements and the elements. For a type without an accessor, the
// type alone survives; a warning says so unless the type is UNDEFINED, which has no values to
// lose.
bool writeUniform(OutputStream& os, const vrn::Uniform& u)
{
    writeObjectFields(os, u);
    const UniformValues values = uniformValues(u.getType());
    os.writeUInt32(u.getType());
    if (values == UniformValues::NONE)
    {
        // The uniform's interface has no accessor for these types' values.
        if (u.getType() != vrn::Uniform::UNDEFINED)
            os.warn("uniform '" + u.getName() + "' of type " + vrn::Uniform::getTypename(u.getType()) +
                    ": its values cannot be stored");
        // readUniform accepts no other count than 1 for these types, and no values follow it.
        os.writeUInt32(1);
        return os.ok();
    }
    os.writeUInt32(u.getNumElements());
    // Testing os.ok() here ends a long array at the first write error.
    for (unsigned int i = 0; i < u.getNumElements() && os.ok(); ++i)
    {
        switch (values)
        {
        case UniformValues::FLOAT:
        {
            // getElement fills the variable through its second parameter, whose type selects the
            // overload. The starting value makes sure something defined is written.
            float f = 0.0f;
            u.getElement(i, f);
            os.writeFloat(f);
            break;
        }
        case UniformValues::VEC2:
        {
            vrn::Vec2f v;
            u.getElement(i, v);
            os.writeVec2f(v);
            break;
        }
        case UniformValues::VEC3:
        {
            vrn::Vec3f v;
            u.getElement(i, v);
            os.writeVec3f(v);
            break;
        }
        case UniformValues::VEC4:
        {
            vrn::Vec4f v;
            u.getElement(i, v);
            os.writeVec4f(v);
            break;
        }
        case UniformValues::MAT4:
        {
            vrn::Matrixd m;
            u.getElement(i, m);
            os.writeMatrixd(m);
            break;
        }
        case UniformValues::INT:
        {
            int value = 0;
            u.getElement(i, value);
            os.writeInt32(value);
            break;
        }
        case UniformValues::BOOL:
        {
            bool b = false;
            u.getElement(i, b);
            os.writeBool(b);
            break;
        }
        // Such types have returned above; the label only completes the switch.
        case UniformValues::NONE:
            break;
        }
    }
    return os.ok();
}

// Reads what writeUniform stored. The type decides the element size, the size is used to judge the
// count, and only a plausible count leads to setting up the array.
bool readUniform(InputStream& is, vrn::Uniform& u)
{
    std::uint32_t type = 0;
    if (!readObjectFields(is, u) || !is.readEnum(type, UNIFORM_TYPES, "uniform type")) return false;
    const UniformValues values = uniformValues(static_cast<vrn::Uniform::Type>(type));
    const std::size_t elementBytes = uniformElementBytes(values);
    std::uint32_t count = is.readCount(elementBytes, "uniform elements");
    if (!is.ok()) return false;
    // For stored values any count from 1 up passes, so three floats mean 12 more bytes. For types
    // without values 3 would be refused, because nothing in the file could back it.
    if (count == 0 || (values == UniformValues::NONE && count != 1))
    {
        is.fail("invalid uniform array size " + std::to_string(count));
        return false;
    }
    // Element count and type have to be in place before the first setElement, which needs a
    // prepared array of the right kind.
    u.setNumElements(count);
    // For UNDEFINED the uniform keeps the type it was created with.
    if (type != vrn::Uniform::UNDEFINED) u.setType(static_cast<vrn::Uniform::Type>(type));
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        switch (values)
        {
        case UniformValues::FLOAT:
            u.setElement(i, is.readFloat());
            break;
        case UniformValues::VEC2:
            u.setElement(i, is.readVec2f());
            break;
        case UniformValues::VEC3:
            u.setElement(i, is.readVec3f());
            break;
        case UniformValues::VEC4:
            u.setElement(i, is.readVec4f());
            break;
        case UniformValues::MAT4:
            u.setElement(i, is.readMatrixd());
            break;
        case UniformValues::INT:
            // The cast picks the int overload of setElement whatever type std::int32_t stands for
            // on the platform.
            u.setElement(i, static_cast<int>(is.readInt32()));
            break;
        case UniformValues::BOOL:
            u.setElement(i, is.readBool());
            break;
        // The count is 1 here, so the loop passes through once without reading anything.
        case UniformValues::NONE:
            break;
        }
    }
    return is.ok();
}

} // namespace

// Ties each class name to its pair of functions. The functions are template arguments, so a pair
// is fixed at compile time, and a class with no entry here is not covered by this function even if
// its read and write functions exist.
void registerStateSerializers(Registry& registry)
{
    addSerializer<vrn::StateSet, writeStateSet, readStateSet>(registry, "vrn::StateSet");
    // StateAttribute, like Texture below, is registered as a base: its functions supply the
    // leading fields of the derived attributes.
    addBaseSerializer<vrn::StateAttribute, writeStateAttribute, readStateAttribute>(registry,
                                                                                    "vrn::StateAttribute");
    addSerializer<vrn::AlphaFunc, writeAlphaFunc, readAlphaFunc>(registry, "vrn::AlphaFunc");
    addSerializer<vrn::BlendFunc, writeBlendFunc, readBlendFunc>(registry, "vrn::BlendFunc");
    addSerializer<vrn::ColorMask, writeColorMask, readColorMask>(registry, "vrn::ColorMask");
    addSerializer<vrn::Depth, writeDepth, readDepth>(registry, "vrn::Depth");
    addSerializer<vrn::CullFace, writeCullFace, readCullFace>(registry, "vrn::CullFace");
    addSerializer<vrn::PointSprite, writePointSprite, readPointSprite>(registry, "vrn::PointSprite");
    addSerializer<vrn::Point, writePoint, readPoint>(registry, "vrn::Point");
    addSerializer<vrn::TexEnv, writeTexEnv, readTexEnv>(registry, "vrn::TexEnv");
    addSerializer<vrn::TexGen, writeTexGen, readTexGen>(registry, "vrn::TexGen");
    addSerializer<vrn::Material, writeMaterial, readMaterial>(registry, "vrn::Material");
    addSerializer<vrn::Light, writeLight, readLight>(registry, "vrn::Light");
    addSerializer<vrn::LightModel, writeLightModel, readLightModel>(registry, "vrn::LightModel");
    addSerializer<vrn::LineWidth, writeLineWidth, readLineWidth>(registry, "vrn::LineWidth");
    addSerializer<vrn::PolygonMode, writePolygonMode, readPolygonMode>(registry, "vrn::PolygonMode");
    addSerializer<vrn::PolygonOffset, writePolygonOffset, readPolygonOffset>(registry, "vrn::PolygonOffset");
    addSerializer<vrn::Viewport, writeViewport, readViewport>(registry, "vrn::Viewport");
    addSerializer<vrn::Image, writeImage, readImage>(registry, "vrn::Image");
    // Texture2D has an entry of its own, whose functions call those of Texture directly.
    addBaseSerializer<vrn::Texture, writeTexture, readTexture>(registry, "vrn::Texture");
    addSerializer<vrn::Texture2D, writeTexture2D, readTexture2D>(registry, "vrn::Texture2D");
    addSerializer<vrn::Shader, writeShader, readShader>(registry, "vrn::Shader");
    addSerializer<vrn::Program, writeProgram, readProgram>(registry, "vrn::Program");
    addSerializer<vrn::Uniform, writeUniform, readUniform>(registry, "vrn::Uniform");
}

} // namespace NativeFormat
} // namespace vrnDB
