// Field lists of the core node classes. The order of each list is the file layout: see
// docs/native-format.md.

#include "Implementation/NativeFields.h"

#include <vrn/Camera.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/Image.h>
#include <vrn/LOD.h>
#include <vrn/MatrixTransform.h>
#include <vrn/Node.h>
#include <vrn/PagedLOD.h>
#include <vrn/StateSet.h>
#include <vrn/Switch.h>
#include <vrn/TexGen.h>
#include <vrn/TexGenNode.h>
#include <vrn/Texture.h>
#include <vrn/Transform.h>
#include <vrn/Viewport.h>

#include <vector>

namespace vrnDB
{
namespace NativeFormat
{

// Describes how scene graph nodes are saved and restored, starting with the name and data variance
// that the other object lists build on. A list takes its parent's list and adds fields of its own,
// and one list drives both writing and reading. Plain groups store their children through shared
// helpers. Kinds with data per child build on the node's list instead and store the children
// themselves, so that both can be trimmed together when a child is skipped. A reader must consume
// exactly what its writer wrote, in the same order. registerNodeSerializers() hands the list
// functions to the registry.
const FieldList<vrn::Object>& objectFields()
{
    using O = vrn::Object;
    // The root of the chain, and the only list here without a parent. The name's setter is a
    // lambda so that its argument is fixed as a std::string.
    static const FieldList<O> fields({
        value<O>(&O::getName, [](O& o, const std::string& name) { o.setName(name); }),
        enumeration<O>(&O::getDataVariance, &O::setDataVariance, {O::DYNAMIC, O::STATIC, O::UNSPECIFIED},
                       "data variance"),
    });
    return fields;
}

namespace
{

using NodeList = std::vector<vrn::ref_ptr<vrn::Node>>;

// ---- Node

// A radius below zero stands for no initial bound, so the centre and radius read back together.
bool writeInitialBound(OutputStream& os, const vrn::Node& node)
{
    // Written in full even if there is no initial bound, so the block has the same length in both
    // cases.
    os.writeVec3f(node.getInitialBound()._center);
    os.writeFloat(node.getInitialBound()._radius);
    return os.ok();
}

// Centre and radius are both consumed before the radius is judged, so the next field starts at the
// right place either way.
bool readInitialBound(InputStream& is, vrn::Node& node)
{
    vrn::Vec3f center = is.readVec3f();
    float radius = is.readFloat();
    // A radius of 0 is set as a bound, while -1 is not, and NaN fails the comparison as well. The
    // node then keeps the bound it had, and this is not an error.
    if (is.ok() && radius >= 0.0f) node.setInitialBound(vrn::BoundingSphere(center, radius));
    return is.ok();
}

// The lists of all node kinds below start with this one, directly or through groupFields(), so a
// change here alters the layout of each of them.
const FieldList<vrn::Node>& nodeFields()
{
    using N = vrn::Node;
    static const FieldList<N> fields(
        objectFields(),
        {
            value<N>(&N::getNodeMask, &N::setNodeMask),
            value<N>(&N::getCullingActive, &N::setCullingActive),
            composite<N>(writeInitialBound, readInitialBound),
            object<N>([](const N& n) { return n.getStateSet(); },
                      [](N& n, vrn::StateSet* s) { n.setStateSet(s); }, "a StateSet"),
        });
    return fields;
}

// ---- children, shared by every group kind

bool writeChildren(OutputStream& os, const vrn::Group& group, unsigned int count)
{
    // The count comes from the caller because a paged level of detail stores only some of its
    // children. It must not exceed getNumChildren(), and it has to match the number of objects
    // that follow.
    os.writeUInt32(count);
    for (unsigned int i = 0; i < count && os.ok(); ++i)
        os.writeObject(group.getChild(i));
    return os.ok();
}

// Keeps the slots of skipped children (null), so the kinds with per-child data can drop theirs.
bool readChildren(InputStream& is, NodeList& children)
{
    // A stored child takes at least a chunk header, so that is the size passed with the count.
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE, "children");
    children.reserve(count);
    // The loop ends at the first stream error, so the list may then be shorter than the count.
    // Callers give up on a false return and do not use it.
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
        children.push_back(is.readObjectOfType<vrn::Node>("a node"));
    return is.ok();
}

// Removes the entries of perChild that belong to null children, so that the rest line up with the
// children that remain. With children A, null, B, null and values 10, 20, 30, 40, it erases index
// 3, then index 1, and leaves 10, 30 for A and B.
template <class T> void eraseSkipped(const NodeList& children, std::vector<T>& perChild)
{
    // Runs from the back so that an erased entry does not shift the ones still to be visited.
    // Testing before decrementing lets the unsigned index reach 0 and stop, and an empty list is
    // skipped.
    for (std::size_t i = children.size(); i-- > 0;)
    {
        // The data may be shorter than the list of children, hence the size test. Entries past the
        // last child are kept, which matters for paged ranges whose children are not in the file.
        if (!children[i] && i < perChild.size())
            perChild.erase(perChild.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Passes over the null slots left by readChildren(). A child that the group refuses costs a
// warning and not the whole read.
void addChildren(InputStream& is, vrn::Group& group, const NodeList& children)
{
    for (const auto& child : children)
    {
        if (child && !group.addChild(child.get()))
            is.warn("a child of group '" + group.getName() + "' was refused and dropped");
    }
}

// ---- Group

bool writeGroupChildren(OutputStream& os, const vrn::Group& group)
{
    // An ordinary group stores all its children.
    return writeChildren(os, group, group.getNumChildren());
}

// Children are added only once the whole list has been read, so a broken list leaves the group
// without any of them. A plain group has no data per child, so there is nothing to erase for null
// slots.
bool readGroupChildren(InputStream& is, vrn::Group& group)
{
    NodeList children;
    if (!readChildren(is, children)) return false;
    addChildren(is, group, children);
    return is.ok();
}

// The children are a field of the group itself. Lists that extend this one therefore store their
// own fields after the entire subtree.
const FieldList<vrn::Group>& groupFields()
{
    static const FieldList<vrn::Group> fields(nodeFields(),
                                              {composite<vrn::Group>(writeGroupChildren, readGroupChildren)});
    return fields;
}

// ---- Transform, MatrixTransform

const FieldList<vrn::Transform>& transformFields()
{
    using T = vrn::Transform;
    // The list starts with groupFields(), so the reference frame is read when the children are
    // already attached.
    static const FieldList<T> fields(
        groupFields(), {
                           enumeration<T>(&T::getReferenceFrame, &T::setReferenceFrame,
                                          {T::RELATIVE_RF, T::ABSOLUTE_RF, T::ABSOLUTE_RF_INHERIT_VIEWPOINT},
                                          "reference frame"),
                       });
    return fields;
}

// Completes the order node fields, children, reference frame, matrix.
const FieldList<vrn::MatrixTransform>& matrixTransformFields()
{
    using M = vrn::MatrixTransform;
    static const FieldList<M> fields(transformFields(), {value<M>(&M::getMatrix, &M::setMatrix)});
    return fields;
}

// ---- Switch: the values follow the children, and go with the children that are skipped

bool writeSwitchChildren(OutputStream& os, const vrn::Switch& sw)
{
    if (!writeChildren(os, sw, sw.getNumChildren())) return false;
    const vrn::Switch::ValueList& values = sw.getValueList();
    // The values have a count of their own, so the layout does not assume one value for each
    // child.
    os.writeUInt32(static_cast<std::uint32_t>(values.size()));
    for (bool value : values)
        os.writeBool(value);
    return os.ok();
}

// Reads the children and the values completely before it touches the switch, because a value can
// only be matched to its child when both lists are known.
bool readSwitchChildren(InputStream& is, vrn::Switch& sw)
{
    NodeList children;
    if (!readChildren(is, children)) return false;
    // Each value is one stored boolean, counted as one byte.
    std::uint32_t count = is.readCount(1, "switch values");
    std::vector<bool> values;
    values.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
        values.push_back(is.readBool());
    if (!is.ok()) return false;
    // Has to happen while the null slots are still in place. Children A, null, B with the values
    // false, true, true leave false for A and true for B.
    eraseSkipped(children, values);
    addChildren(is, sw, children);
    // Comes after the children so that the stored values are the ones that stand, whatever adding
    // a child did to the list.
    sw.setValueList(values);
    return is.ok();
}

// Builds on nodeFields() and not on groupFields(): the composite stores the children itself, and
// the group's list would store them a second time.
const FieldList<vrn::Switch>& switchFields()
{
    using S = vrn::Switch;
    static const FieldList<S> fields(nodeFields(),
                                     {
                                         value<S>(&S::getNewChildDefaultValue, &S::setNewChildDefaultValue),
                                         composite<S>(writeSwitchChildren, readSwitchChildren),
                                     });
    return fields;
}

// ---- LOD, PagedLOD

// setCenter() switches the centre mode, so the centre is set keeping the mode read before it.
void setCenterKeepingMode(vrn::LOD& lod, const vrn::Vec3f& center)
{
    // Must be fetched before setCenter() overwrites it.
    const vrn::LOD::CenterMode mode = lod.getCenterMode();
    lod.setCenter(center);
    lod.setCenterMode(mode);
}

// The settings both level-of-detail kinds store after the node's fields, up to the ranges.
template <class L> std::vector<Field<L>> lodSettings()
{
    // The template gives each class fields of its own type, while setCenterKeepingMode() takes the
    // common base and serves both. The centre is stored in every mode: a node using its bounding
    // sphere centre still gets its user-defined centre back and stays in that mode.
    return {
        enumeration<L>(&L::getCenterMode, &L::setCenterMode,
                       {L::USE_BOUNDING_SPHERE_CENTER, L::USER_DEFINED_CENTER,
                        L::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED},
                       "level-of-detail centre mode"),
        value<L>(&L::getUserDefinedCenter, setCenterKeepingMode),
        value<L>(&L::getRadius, &L::setRadius),
        enumeration<L>(&L::getRangeMode, &L::setRangeMode,
                       {L::DISTANCE_FROM_EYE_POINT, L::PIXEL_SIZE_ON_SCREEN}, "level-of-detail range mode"),
    };
}

// Returns nothing because both callers go on to writeChildren(), whose result reports on the same
// stream.
void writeRanges(OutputStream& os, const vrn::LOD& lod)
{
    const vrn::LOD::RangeList& ranges = lod.getRangeList();
    os.writeUInt32(static_cast<std::uint32_t>(ranges.size()));
    for (const auto& range : ranges)
    {
        os.writeFloat(range.first);
        os.writeFloat(range.second);
    }
}

// The ranges are returned, not set: they can only be set once the skipped children are known.
bool readRanges(InputStream& is, vrn::LOD::RangeList& ranges)
{
    // One range is two 4-byte floats, hence 8.
    std::uint32_t count = is.readCount(8, "level-of-detail ranges");
    ranges.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        float minRange = is.readFloat();
        float maxRange = is.readFloat();
        ranges.emplace_back(minRange, maxRange);
    }
    return is.ok();
}

// The ranges go before the children here, whereas a switch stores its values after them.
// readLODChildren() depends on this order.
bool writeLODChildren(OutputStream& os, const vrn::LOD& lod)
{
    writeRanges(os, lod);
    return writeChildren(os, lod, lod.getNumChildren());
}

// Collects ranges and children first and changes the node only when both were read.
bool readLODChildren(InputStream& is, vrn::LOD& lod)
{
    vrn::LOD::RangeList ranges;
    NodeList children;
    // The ranges come first in the file, and if they fail the children are not tried.
    if (!readRanges(is, ranges) || !readChildren(is, children)) return false;
    // Without this, a skipped child would leave its range behind and the children after it would
    // each take the wrong one. Ranges 0-10, 10-50 and 50-200 with the middle child skipped become
    // 0-10 and 50-200.
    eraseSkipped(children, ranges);
    lod.setRangeList(ranges);
    addChildren(is, lod, children);
    return is.ok();
}

// Extends nodeFields() for the same reason as a switch: the ranges and the children are stored
// together by its own composite.
const FieldList<vrn::LOD>& lodFields()
{
    static const FieldList<vrn::LOD> fields = []
    {
        std::vector<Field<vrn::LOD>> own = lodSettings<vrn::LOD>();
        own.push_back(composite<vrn::LOD>(writeLODChildren, readLODChildren));
        return FieldList<vrn::LOD>(nodeFields(), own);
    }();
    return fields;
}

// Children that come from files are not stored: only the leading children without a file name
// are, and the rest are loaded again on demand from their names.
bool writePagedChildren(OutputStream& os, const vrn::PagedLOD& plod)
{
    writeRanges(os, plod);
    // The data is written for each range, including those whose child is left out of the file,
    // since the file name is needed to load that child later.
    const vrn::PagedLOD::PerRangeDataList& perRange = plod.getPerRangeDataList();
    os.writeUInt32(static_cast<std::uint32_t>(perRange.size()));
    for (const auto& data : perRange)
    {
        os.writeString(data._filename);
        os.writeFloat(data._priorityOffset);
        os.writeFloat(data._priorityScale);
    }
    os.writeUInt32(plod.getNumChildrenThatCannotBeExpired());
    // Counts up to the first child that has a file name: with the names "", "" and "a" the result
    // is 2, and only those two children are written.
    unsigned int embedded = 0;
    while (embedded < plod.getNumChildren() && plod.getFileName(embedded).empty())
        ++embedded;
    return writeChildren(os, plod, embedded);
}

// Reads in the order of writePagedChildren(): ranges, file names with priorities, the number of
// children that cannot expire, then the embedded children. Ranges and names are held back until
// the children show which slots were skipped.
bool readPagedChildren(InputStream& is, vrn::PagedLOD& plod)
{
    vrn::LOD::RangeList ranges;
    if (!readRanges(is, ranges)) return false;
    // The two priorities take 8 of the 12 bytes, which leaves 4 for the file name even when it is
    // empty.
    std::uint32_t count = is.readCount(12, "paged ranges");
    // Created at full size so that the loop can fill each entry in place.
    std::vector<vrn::PagedLOD::PerRangeData> perRange(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        perRange[i]._filename = is.readString();
        perRange[i]._priorityOffset = is.readFloat();
        perRange[i]._priorityScale = is.readFloat();
    }
    plod.setNumChildrenThatCannotBeExpired(is.readUInt32());
    NodeList children;
    if (!readChildren(is, children)) return false;
    // Ranges and per-range data use the same slots, so both must lose the same entries or names
    // would end up with foreign ranges. With three ranges and one embedded child that was skipped,
    // both lists drop entry 0 and keep the other two.
    eraseSkipped(children, ranges);
    eraseSkipped(children, perRange);
    plod.setRangeList(ranges);
    // File names and priorities are set one index at a time, using positions after the skipped
    // entries have been removed.
    for (std::size_t i = 0; i < perRange.size(); ++i)
    {
        const auto index = static_cast<unsigned int>(i);
        plod.setFileName(index, perRange[i]._filename);
        plod.setPriorityOffset(index, perRange[i]._priorityOffset);
        plod.setPriorityScale(index, perRange[i]._priorityScale);
    }
    addChildren(is, plod, children);
    // The path is not part of the stored data; it is taken from the stream that is being read.
    plod.setDatabasePath(is.getDatabasePath());
    return is.ok();
}

// Shares the settings with LOD but has its own composite, because the file names and the embedded
// children need a different layout. It extends nodeFields(), so neither the group's children nor
// LOD's ranges are stored twice.
const FieldList<vrn::PagedLOD>& pagedLODFields()
{
    using P = vrn::PagedLOD;
    static const FieldList<P> fields = []
    {
        std::vector<Field<P>> own = lodSettings<P>();
        own.push_back(composite<P>(writePagedChildren, readPagedChildren));
        return FieldList<P>(nodeFields(), own);
    }();
    return fields;
}

// ---- CoordinateSystemNode, EllipsoidModel

const FieldList<vrn::EllipsoidModel>& ellipsoidModelFields()
{
    using E = vrn::EllipsoidModel;
    // An ellipsoid is not a node, so its list starts from the object fields and has no mask, bound
    // or children. The equatorial radius comes before the polar one.
    static const FieldList<E> fields(objectFields(), {
                                                         value<E>(&E::getRadiusEquator, &E::setRadiusEquator),
                                                         value<E>(&E::getRadiusPolar, &E::setRadiusPolar),
                                                     });
    return fields;
}

// As a group, it stores its children before these fields. The ellipsoid comes last and is an
// object of its own, with the fields listed in ellipsoidModelFields().
const FieldList<vrn::CoordinateSystemNode>& coordinateSystemNodeFields()
{
    using C = vrn::CoordinateSystemNode;
    static const FieldList<C> fields(
        groupFields(),
        {
            value<C>(&C::getFormat, &C::setFormat),
            value<C>(&C::getCoordinateSystem, &C::setCoordinateSystem),
            object<C>([](const C& c) { return c.getEllipsoidModel(); },
                      [](C& c, vrn::EllipsoidModel* em) { c.setEllipsoidModel(em); }, "an EllipsoidModel"),
        });
    return fields;
}

// ---- Geode

const FieldList<vrn::Geode>& geodeFields()
{
    using G = vrn::Geode;
    // A geode extends the node's list and stores drawables where a group stores child nodes. The
    // setter ignores the index because addDrawable() appends, which keeps the file order.
    static const FieldList<G> fields(
        nodeFields(),
        {
            objectList<G, vrn::Drawable>(
                &G::getNumDrawables, [](const G& g, unsigned int i) { return g.getDrawable(i); },
                [](G& g, unsigned int, vrn::Drawable* d) { g.addDrawable(d); }, "drawables", "a drawable"),
        });
    return fields;
}

// ---- TexGenNode

const FieldList<vrn::TexGenNode>& texGenNodeFields()
{
    using T = vrn::TexGenNode;
    // Only two reference frames are accepted here, where a Transform accepts three. The TexGen is
    // stored as an object after the unit it applies to.
    static const FieldList<T> fields(groupFields(),
                                     {
                                         enumeration<T>(&T::getReferenceFrame, &T::setReferenceFrame,
                                                        {T::RELATIVE_RF, T::ABSOLUTE_RF}, "reference frame"),
                                         value<T>(&T::getTextureUnit, &T::setTextureUnit),
                                         object<T>([](const T& t) { return t.getTexGen(); },
                                                   [](T& t, vrn::TexGen* g) { t.setTexGen(g); }, "a TexGen"),
                                     });
    return fields;
}

// ---- Camera

bool writeAttachments(OutputStream& os, const vrn::Camera& camera)
{
    const vrn::Camera::BufferAttachmentMap& attachments = camera.getBufferAttachmentMap();
    os.writeUInt32(static_cast<std::uint32_t>(attachments.size()));
    for (const auto& entry : attachments)
    {
        const vrn::Camera::Attachment& a = entry.second;
        // The buffer goes first so that the reader can reject an invalid one before it reads the
        // rest of the entry.
        os.writeUInt32(entry.first);
        os.writeUInt32(a._internalFormat);
        os.writeObject(a._image.get());
        os.writeObject(a._texture.get());
        os.writeUInt32(a._level);
        os.writeUInt32(a._face);
        os.writeBool(a._mipMapGeneration);
        os.writeUInt32(a._multisampleSamples);
        os.writeUInt32(a._multisampleColorSamples);
    }
    return os.ok();
}

// Attachments are put into the camera one by one, so those read before an error remain. If a
// buffer occurs twice, the later entry replaces the earlier one.
bool readAttachments(InputStream& is, vrn::Camera& camera)
{
    // The size is a lower limit for one entry: two 4-byte numbers and the headers of the image and
    // texture chunks.
    std::uint32_t count = is.readCount(8 + 2 * CHUNK_HEADER_SIZE, "camera attachments");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        std::uint32_t component = is.readUInt32();
        // The number is unsigned, so an upper limit is enough. It is tested before the cast to the
        // enum below, and only on a good stream, so that a read error is not reported as an
        // invalid buffer.
        if (is.ok() && component > vrn::Camera::COLOR_BUFFER7)
        {
            is.fail("invalid camera buffer " + std::to_string(component));
            return false;
        }
        vrn::Camera::Attachment a;
        a._internalFormat = is.readUInt32();
        a._image = is.readObjectOfType<vrn::Image>("an image");
        a._texture = is.readObjectOfType<vrn::Texture>("a texture");
        a._level = is.readUInt32();
        a._face = is.readUInt32();
        a._mipMapGeneration = is.readBool();
        a._multisampleSamples = is.readUInt32();
        a._multisampleColorSamples = is.readUInt32();
        // An entry that was cut short is dropped and does not reach the map half filled.
        if (is.ok())
            camera.getBufferAttachmentMap()[static_cast<vrn::Camera::BufferComponent>(component)] = a;
    }
    return is.ok();
}

// The fields come after those of the transform, and so after the camera's children and reference
// frame. The viewport is an object and may have its own fields; the attachments come last as one
// composite, since their number varies.
const FieldList<vrn::Camera>& cameraFields()
{
    using C = vrn::Camera;
    // Shared by the render target and its fallback, which take the same set of values.
    const std::initializer_list<std::uint32_t> targets = {
        C::FRAME_BUFFER_OBJECT, C::PIXEL_BUFFER_RTT, C::PIXEL_BUFFER, C::FRAME_BUFFER, C::SEPARATE_WINDOW};
    // Render order and its number are set by one call, and so are the render target and its
    // fallback. Each of these setters passes the current value of the other half along. Reading
    // POST_RENDER and then 3 first sets POST_RENDER with the old number, then POST_RENDER with 3.
    static const FieldList<C> fields(
        transformFields(),
        {
            value<C>(&C::getClearColor, &C::setClearColor),
            value<C>(&C::getClearMask, &C::setClearMask),
            value<C>(&C::getClearDepth, &C::setClearDepth),
            value<C>(&C::getClearStencil, &C::setClearStencil),
            object<C>([](const C& c) { return c.getViewport(); },
                      [](C& c, vrn::Viewport* v) { c.setViewport(v); }, "a Viewport"),
            value<C>(&C::getProjectionMatrix, [](C& c, const vrn::Matrixd& m) { c.setProjectionMatrix(m); }),
            value<C>(&C::getViewMatrix, [](C& c, const vrn::Matrixd& m) { c.setViewMatrix(m); }),
            enumeration<C>(
                &C::getRenderOrder,
                [](C& c, C::RenderOrder order) { c.setRenderOrder(order, c.getRenderOrderNum()); },
                {C::PRE_RENDER, C::NESTED_RENDER, C::POST_RENDER}, "render order"),
            value<C>(&C::getRenderOrderNum, [](C& c, int num) { c.setRenderOrder(c.getRenderOrder(), num); }),
            enumeration<C>(
                &C::getRenderTargetImplementation,
                [](C& c, C::RenderTargetImplementation target)
                { c.setRenderTargetImplementation(target, c.getRenderTargetFallback()); },
                targets, "render target"),
            enumeration<C>(
                &C::getRenderTargetFallback,
                [](C& c, C::RenderTargetImplementation fallback)
                { c.setRenderTargetImplementation(c.getRenderTargetImplementation(), fallback); },
                targets, "render target"),
            value<C>(&C::getDrawBuffer, &C::setDrawBuffer),
            value<C>(&C::getReadBuffer, &C::setReadBuffer),
            enumeration<C>(&C::getComputeNearFarMode, &C::setComputeNearFarMode,
                           {C::DO_NOT_COMPUTE_NEAR_FAR, C::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES,
                            C::COMPUTE_NEAR_FAR_USING_PRIMITIVES},
                           "near/far mode"),
            value<C>(&C::getCullingMode, &C::setCullingMode),
            value<C>(&C::getLODScale, &C::setLODScale),
            value<C>(&C::getCullMask, &C::setCullMask),
            value<C>(&C::getNearFarRatio, &C::setNearFarRatio),
            value<C>(&C::getSmallFeatureCullingPixelSize, &C::setSmallFeatureCullingPixelSize),
            composite<C>(writeAttachments, readAttachments),
        });
    return fields;
}

} // namespace

// A new node class needs a list function above and a line here, with class, function and name
// matching. All of these go through addSerializer(), including the classes whose lists serve as
// parents for others, such as Node and Group.
void registerNodeSerializers(Registry& registry)
{
    addSerializer<vrn::Node, nodeFields>(registry, "vrn::Node");
    addSerializer<vrn::Group, groupFields>(registry, "vrn::Group");
    addSerializer<vrn::Transform, transformFields>(registry, "vrn::Transform");
    addSerializer<vrn::MatrixTransform, matrixTransformFields>(registry, "vrn::MatrixTransform");
    addSerializer<vrn::Switch, switchFields>(registry, "vrn::Switch");
    addSerializer<vrn::LOD, lodFields>(registry, "vrn::LOD");
    addSerializer<vrn::PagedLOD, pagedLODFields>(registry, "vrn::PagedLOD");
    addSerializer<vrn::Geode, geodeFields>(registry, "vrn::Geode");
    addSerializer<vrn::Camera, cameraFields>(registry, "vrn::Camera");
    addSerializer<vrn::TexGenNode, texGenNodeFields>(registry, "vrn::TexGenNode");
    addSerializer<vrn::EllipsoidModel, ellipsoidModelFields>(registry, "vrn::EllipsoidModel");
    addSerializer<vrn::CoordinateSystemNode, coordinateSystemNodeFields>(registry,
                                                                         "vrn::CoordinateSystemNode");
}

} // namespace NativeFormat
} // namespace vrnDB
