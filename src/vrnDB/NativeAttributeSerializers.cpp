// Field lists of the fixed-function state attributes. The order of each list is the file layout:
// see docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/ColorMask.h>
#include <vrn/CullFace.h>
#include <vrn/Depth.h>
#include <vrn/Light.h>
#include <vrn/LightModel.h>
#include <vrn/LineWidth.h>
#include <vrn/Material.h>
#include <vrn/Point.h>
#include <vrn/PointSprite.h>
#include <vrn/PolygonMode.h>
#include <vrn/PolygonOffset.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/Viewport.h>

namespace vrnDB
{
namespace NativeFormat
{

// Describes which values of each fixed-function state attribute are saved and restored, and in
// what order, and hands the descriptions to a registry. A description is a field list: the
// parent's list, then fields pairing a getter for writing with a setter for reading, so one list
// drives both directions. Each list is a function-local static, built on the first call and shared
// afterwards; building it calls the parent's function, so the parent's list is ready in time.
// registerAttributeSerializers() passes the list functions on together with the class names.
// Moving, adding or removing a field changes the file layout.
const FieldList<vrn::StateAttribute>& stateAttributeFields()
{
    // The empty braces mean that a state attribute stores nothing beyond the object fields.
    // objectFields() is defined in another source file, and calling it from a local static avoids
    // depending on the order in which namespace-scope objects of different files are initialised.
    static const FieldList<vrn::StateAttribute> fields(objectFields(), {});
    return fields;
}

namespace
{

// Every GL enumeration below is checked against the values its class declares: a value outside
// them would reach the driver as an invalid enum, or load an enum variable with a value it cannot
// hold.
const std::initializer_list<std::uint32_t> COMPARISONS = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                                                          GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
// One list serves source and destination factors, for RGB and alpha alike. A factor that
// vrn::BlendFunc gains later has to be added here too, or a file using it will not pass the check.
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
// Shared by the front and back fields of polygonModeFields(), so both faces accept the same three
// modes.
const std::initializer_list<std::uint32_t> POLYGON_MODES = {GL_POINT, GL_LINE, GL_FILL};

// The function is a GL enumeration and is checked against COMPARISONS, while the reference value
// is a plain number with no list to check against.
const FieldList<vrn::AlphaFunc>& alphaFuncFields()
{
    using A = vrn::AlphaFunc;
    // The setter lambda takes the class's own enum type, so the stored number has to become an
    // A::ComparisonFunction before setFunction() sees it.
    static const FieldList<A> fields(
        stateAttributeFields(),
        {
            enumeration<A>(
                &A::getFunction, [](A& a, A::ComparisonFunction f) { a.setFunction(f); }, COMPARISONS,
                "comparison function"),
            value<A>(&A::getReferenceValue, &A::setReferenceValue),
        });
    return fields;
}

// Colour and alpha have separate factors, and all four are stored even when the pairs agree:
// blending both with GL_SRC_ALPHA and GL_ONE_MINUS_SRC_ALPHA writes that pair twice.
const FieldList<vrn::BlendFunc>& blendFuncFields()
{
    using B = vrn::BlendFunc;
    static const FieldList<B> fields(
        stateAttributeFields(),
        {
            enumeration<B>(&B::getSourceRGB, &B::setSourceRGB, BLEND_FACTORS, "blend factor"),
            enumeration<B>(&B::getDestinationRGB, &B::setDestinationRGB, BLEND_FACTORS, "blend factor"),
            enumeration<B>(&B::getSourceAlpha, &B::setSourceAlpha, BLEND_FACTORS, "blend factor"),
            enumeration<B>(&B::getDestinationAlpha, &B::setDestinationAlpha, BLEND_FACTORS, "blend factor"),
        });
    return fields;
}

// Position is all that tells the four flags apart in the file. Swapping two of these fields would
// still read without an error, but old files would then mask the wrong channels.
const FieldList<vrn::ColorMask>& colorMaskFields()
{
    using C = vrn::ColorMask;
    static const FieldList<C> fields(stateAttributeFields(), {
                                                                 value<C>(&C::getRedMask, &C::setRedMask),
                                                                 value<C>(&C::getGreenMask, &C::setGreenMask),
                                                                 value<C>(&C::getBlueMask, &C::setBlueMask),
                                                                 value<C>(&C::getAlphaMask, &C::setAlphaMask),
                                                             });
    return fields;
}

// GL uses the same eight comparisons for the depth and alpha tests, hence the shared COMPARISONS
// list. Near comes before far, and only that order distinguishes them.
const FieldList<vrn::Depth>& depthFields()
{
    using D = vrn::Depth;
    static const FieldList<D> fields(
        stateAttributeFields(),
        {
            enumeration<D>(&D::getFunction, &D::setFunction, COMPARISONS, "depth function"),
            value<D>(&D::getZNear, &D::setZNear),
            value<D>(&D::getZFar, &D::setZFar),
            value<D>(&D::getWriteMask, &D::setWriteMask),
        });
    return fields;
}

// GL_FRONT_AND_BACK is a separate value in GL, not the other two combined as bits, so the mode is
// checked against a list and not against a mask.
const FieldList<vrn::CullFace>& cullFaceFields()
{
    using C = vrn::CullFace;
    static const FieldList<C> fields(
        stateAttributeFields(),
        {
            enumeration<C>(&C::getMode, &C::setMode, {GL_FRONT, GL_BACK, GL_FRONT_AND_BACK}, "cull face"),
        });
    return fields;
}

// Only the origin of the sprite coordinates is stored; upper left and lower left are the two
// values GL accepts for it.
const FieldList<vrn::PointSprite>& pointSpriteFields()
{
    using P = vrn::PointSprite;
    static const FieldList<P> fields(stateAttributeFields(),
                                     {
                                         enumeration<P>(&P::getCoordOriginMode, &P::setCoordOriginMode,
                                                        {GL_UPPER_LEFT, GL_LOWER_LEFT}, "sprite origin"),
                                     });
    return fields;
}

// The values are set one at a time in this order, so during reading a point can briefly hold the
// minimum size from the file beside its earlier maximum.
const FieldList<vrn::Point>& pointFields()
{
    using P = vrn::Point;
    static const FieldList<P> fields(stateAttributeFields(),
                                     {
                                         value<P>(&P::getSize, &P::setSize),
                                         value<P>(&P::getFadeThresholdSize, &P::setFadeThresholdSize),
                                         value<P>(&P::getDistanceAttenuation, &P::setDistanceAttenuation),
                                         value<P>(&P::getMinSize, &P::setMinSize),
                                         value<P>(&P::getMaxSize, &P::setMaxSize),
                                     });
    return fields;
}

// The colour is stored whatever the mode, although of these five modes GL uses it only for
// GL_BLEND. The layout therefore does not depend on the mode.
const FieldList<vrn::TexEnv>& texEnvFields()
{
    using T = vrn::TexEnv;
    static const FieldList<T> fields(
        stateAttributeFields(),
        {
            enumeration<T>(&T::getMode, &T::setMode, {GL_DECAL, GL_MODULATE, GL_BLEND, GL_REPLACE, GL_ADD},
                           "texture environment mode"),
            value<T>(&T::getColor, &T::setColor),
        });
    return fields;
}

// Makes the field for the plane of one texture coordinate. getPlane() and setPlane() need the
// coordinate as an argument, so two lambdas carry it instead of plain member pointers.
Field<vrn::TexGen> texGenPlane(vrn::TexGen::Coord coord)
{
    using T = vrn::TexGen;
    // The coordinate is captured by value because the field lives on in a static list after this
    // call returns; a captured reference would dangle. The plane travels as a four-component
    // vector and is rebuilt from it on reading.
    return value<T>([coord](const T& t) { return t.getPlane(coord).asVec4(); },
                    [coord](T& t, const vrn::Vec4d& plane) { t.setPlane(coord, vrn::Plane(plane)); });
}

// The mode is followed by the planes for S, T, R and Q. All four are stored for each mode, so the
// layout stays the same, though GL uses the planes only in its object-linear and eye-linear modes.
const FieldList<vrn::TexGen>& texGenFields()
{
    using T = vrn::TexGen;
    static const FieldList<T> fields(
        stateAttributeFields(),
        {
            enumeration<T>(&T::getMode, &T::setMode,
                           {GL_OBJECT_LINEAR, GL_EYE_LINEAR, GL_SPHERE_MAP, GL_NORMAL_MAP, GL_REFLECTION_MAP},
                           "texture coordinate generation mode"),
            texGenPlane(T::S),
            texGenPlane(T::T),
            texGenPlane(T::R),
            texGenPlane(T::Q),
        });
    return fields;
}

// Ambient, diffuse, specular, emission and shininess of one face.
std::vector<Field<vrn::Material>> materialFace(vrn::Material::Face face)
{
    using M = vrn::Material;
    // Each lambda keeps its own copy of the face, so the same five definitions serve the front in
    // one call and the back in another.
    return {
        value<M>([face](const M& m) { return m.getAmbient(face); },
                 [face](M& m, const vrn::Vec4f& c) { m.setAmbient(face, c); }),
        value<M>([face](const M& m) { return m.getDiffuse(face); },
                 [face](M& m, const vrn::Vec4f& c) { m.setDiffuse(face, c); }),
        value<M>([face](const M& m) { return m.getSpecular(face); },
                 [face](M& m, const vrn::Vec4f& c) { m.setSpecular(face, c); }),
        value<M>([face](const M& m) { return m.getEmission(face); },
                 [face](M& m, const vrn::Vec4f& c) { m.setEmission(face, c); }),
        value<M>([face](const M& m) { return m.getShininess(face); },
                 [face](M& m, float s) { m.setShininess(face, s); }),
    };
}

// Stores the colour mode, then the whole front face, then the whole back face: 1 + 2 * 5 = 11
// fields after those of the state attribute.
const FieldList<vrn::Material>& materialFields()
{
    using M = vrn::Material;
    // Appending the faces in a loop takes statements, so a lambda called on the spot builds the
    // list. As the initialiser of a static it still runs only once.
    static const FieldList<M> fields = []
    {
        std::vector<Field<M>> own = {
            enumeration<M>(&M::getColorMode, &M::setColorMode,
                           {M::AMBIENT, M::DIFFUSE, M::SPECULAR, M::EMISSION, M::AMBIENT_AND_DIFFUSE, M::OFF},
                           "material colour mode"),
        };
        // Front has to stay before back. Both blocks have the same shape, so a swap would go
        // unnoticed on reading and exchange the two faces.
        for (M::Face face : {M::FRONT, M::BACK})
        {
            // Kept in a named vector so that begin() and end() belong to the same object; calling
            // materialFace() once for each would give iterators into two different vectors.
            const std::vector<Field<M>> faceFields = materialFace(face);
            own.insert(own.end(), faceFields.begin(), faceFields.end());
        }
        return FieldList<M>(stateAttributeFields(), own);
    }();
    return fields;
}

// GL guarantees eight lights; larger numbers would address modes past GL_LIGHT7.
bool writeLightNum(OutputStream& os, const vrn::Light& l)
{
    os.writeUInt32(l.getLightNum());
    return os.ok();
}

// Accepts 0 to 7. A stored 7 is set as it is, while a stored 8 records an error and the light gets
// number 0 instead.
bool readLightNum(InputStream& is, vrn::Light& l)
{
    std::uint32_t lightNum = is.readUInt32();
    // The stream is asked first so that a failed read keeps its own error and is not reported as
    // an invalid number.
    if (is.ok() && lightNum >= 8) is.fail("invalid light number " + std::to_string(lightNum));
    // Runs after a failure too, so the light ends up with a legal number whatever was read. The
    // caller learns of the failure from the return value.
    l.setLightNum(lightNum < 8 ? lightNum : 0);
    return is.ok();
}

// The light number needs a limit on reading, so it goes through composite() with its own pair of
// functions. The other ten values are handed straight from getter to setter.
const FieldList<vrn::Light>& lightFields()
{
    using L = vrn::Light;
    static const FieldList<L> fields(stateAttributeFields(),
                                     {
                                         composite<L>(writeLightNum, readLightNum),
                                         value<L>(&L::getAmbient, &L::setAmbient),
                                         value<L>(&L::getDiffuse, &L::setDiffuse),
                                         value<L>(&L::getSpecular, &L::setSpecular),
                                         value<L>(&L::getPosition, &L::setPosition),
                                         value<L>(&L::getDirection, &L::setDirection),
                                         value<L>(&L::getConstantAttenuation, &L::setConstantAttenuation),
                                         value<L>(&L::getLinearAttenuation, &L::setLinearAttenuation),
                                         value<L>(&L::getQuadraticAttenuation, &L::setQuadraticAttenuation),
                                         value<L>(&L::getSpotExponent, &L::setSpotExponent),
                                         value<L>(&L::getSpotCutoff, &L::setSpotCutoff),
                                     });
    return fields;
}

// The colour control is the one field here with a fixed set of values. The two flags lie side by
// side, local viewer before two-sided, and only their position tells them apart.
const FieldList<vrn::LightModel>& lightModelFields()
{
    using L = vrn::LightModel;
    static const FieldList<L> fields(
        stateAttributeFields(),
        {
            value<L>(&L::getAmbientIntensity, &L::setAmbientIntensity),
            enumeration<L>(&L::getColorControl, &L::setColorControl,
                           {GL_SEPARATE_SPECULAR_COLOR, GL_SINGLE_COLOR}, "light model colour control"),
            value<L>(&L::getLocalViewer, &L::setLocalViewer),
            value<L>(&L::getTwoSided, &L::setTwoSided),
        });
    return fields;
}

const FieldList<vrn::LineWidth>& lineWidthFields()
{
    using L = vrn::LineWidth;
    static const FieldList<L> fields(stateAttributeFields(), {value<L>(&L::getWidth, &L::setWidth)});
    return fields;
}

// getMode() and setMode() take the face as an argument, so each face has a field whose lambdas
// name it. The faces may differ: filled in front with lines behind is stored as GL_FILL, then
// GL_LINE.
const FieldList<vrn::PolygonMode>& polygonModeFields()
{
    using P = vrn::PolygonMode;
    static const FieldList<P> fields(
        stateAttributeFields(),
        {
            enumeration<P>([](const P& p) { return p.getMode(P::FRONT); },
                           [](P& p, P::Mode m) { p.setMode(P::FRONT, m); }, POLYGON_MODES, "polygon mode"),
            enumeration<P>([](const P& p) { return p.getMode(P::BACK); },
                           [](P& p, P::Mode m) { p.setMode(P::BACK, m); }, POLYGON_MODES, "polygon mode"),
        });
    return fields;
}

// GL scales the factor by the polygon's depth slope and the units by its smallest depth step, so
// exchanging these two fields would change the offset without making the read fail.
const FieldList<vrn::PolygonOffset>& polygonOffsetFields()
{
    using P = vrn::PolygonOffset;
    static const FieldList<P> fields(stateAttributeFields(), {
                                                                 value<P>(&P::getFactor, &P::setFactor),
                                                                 value<P>(&P::getUnits, &P::setUnits),
                                                             });
    return fields;
}

// One call sets all four values, so each setter replaces its own and passes the other three back
// as they stand. Reading 10, 20, 640, 480 over a viewport of 0, 0, 1, 1 gives 10, 0, 1, 1, then
// 10, 20, 1, 1, then 10, 20, 640, 1, and finally all four.
const FieldList<vrn::Viewport>& viewportFields()
{
    using V = vrn::Viewport;
    static const FieldList<V> fields(
        stateAttributeFields(),
        {
            value<V>([](const V& v) { return v.x(); },
                     [](V& v, double x) { v.setViewport(x, v.y(), v.width(), v.height()); }),
            value<V>([](const V& v) { return v.y(); },
                     [](V& v, double y) { v.setViewport(v.x(), y, v.width(), v.height()); }),
            value<V>([](const V& v) { return v.width(); },
                     [](V& v, double width) { v.setViewport(v.x(), v.y(), width, v.height()); }),
            value<V>([](const V& v) { return v.height(); },
                     [](V& v, double height) { v.setViewport(v.x(), v.y(), v.width(), height); }),
        });
    return fields;
}

} // namespace

// A new attribute needs both a list function above and a line here. The class and its list
// function are template arguments that must belong together; the text is the name it is registered
// under.
void registerAttributeSerializers(Registry& registry)
{
    // This list is the parent of all those registered below, and is the one that goes through
    // addBaseSerializer().
    addBaseSerializer<vrn::StateAttribute, stateAttributeFields>(registry, "vrn::StateAttribute");
    addSerializer<vrn::AlphaFunc, alphaFuncFields>(registry, "vrn::AlphaFunc");
    addSerializer<vrn::BlendFunc, blendFuncFields>(registry, "vrn::BlendFunc");
    addSerializer<vrn::ColorMask, colorMaskFields>(registry, "vrn::ColorMask");
    addSerializer<vrn::Depth, depthFields>(registry, "vrn::Depth");
    addSerializer<vrn::CullFace, cullFaceFields>(registry, "vrn::CullFace");
    addSerializer<vrn::PointSprite, pointSpriteFields>(registry, "vrn::PointSprite");
    addSerializer<vrn::Point, pointFields>(registry, "vrn::Point");
    addSerializer<vrn::TexEnv, texEnvFields>(registry, "vrn::TexEnv");
    addSerializer<vrn::TexGen, texGenFields>(registry, "vrn::TexGen");
    addSerializer<vrn::Material, materialFields>(registry, "vrn::Material");
    addSerializer<vrn::Light, lightFields>(registry, "vrn::Light");
    addSerializer<vrn::LightModel, lightModelFields>(registry, "vrn::LightModel");
    addSerializer<vrn::LineWidth, lineWidthFields>(registry, "vrn::LineWidth");
    addSerializer<vrn::PolygonMode, polygonModeFields>(registry, "vrn::PolygonMode");
    addSerializer<vrn::PolygonOffset, polygonOffsetFields>(registry, "vrn::PolygonOffset");
    addSerializer<vrn::Viewport, viewportFields>(registry, "vrn::Viewport");
}

} // namespace NativeFormat
} // namespace vrnDB
