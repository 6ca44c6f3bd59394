// Serializers of the core node classes. Field order is the file layout: see docs/native-format.md.

#include "NativeFormat.h"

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

void writeObjectFields(OutputStream& os, const vrn::Object& obj)
{
    os.writeString(obj.getName());
    os.writeUInt32(static_cast<std::uint32_t>(obj.getDataVariance()));
}

bool readObjectFields(InputStream& is, vrn::Object& obj)
{
    obj.setName(is.readString());
    std::uint32_t variance = 0;
    if (!is.readEnum(variance, {vrn::Object::DYNAMIC, vrn::Object::STATIC, vrn::Object::UNSPECIFIED},
                     "data variance"))
        return false;
    obj.setDataVariance(static_cast<vrn::Object::DataVariance>(variance));
    return is.ok();
}

namespace
{

using NodeList = std::vector<vrn::ref_ptr<vrn::Node>>;

// ---- Node

bool writeNode(OutputStream& os, const vrn::Node& node)
{
    writeObjectFields(os, node);
    os.writeUInt32(node.getNodeMask());
    os.writeBool(node.getCullingActive());
    os.writeVec3f(node.getInitialBound()._center);
    os.writeFloat(node.getInitialBound()._radius);
    return os.writeObject(node.getStateSet());
}

bool readNode(InputStream& is, vrn::Node& node)
{
    if (!readObjectFields(is, node)) return false;
    node.setNodeMask(is.readUInt32());
    node.setCullingActive(is.readBool());
    vrn::Vec3f center = is.readVec3f();
    float radius = is.readFloat();
    if (is.ok() && radius >= 0.0f) node.setInitialBound(vrn::BoundingSphere(center, radius));
    vrn::ref_ptr<vrn::StateSet> stateset = is.readObjectOfType<vrn::StateSet>("a StateSet");
    if (stateset) node.setStateSet(stateset.get());
    return is.ok();
}

// ---- children, shared by every group kind

bool writeChildren(OutputStream& os, const vrn::Group& group, unsigned int count)
{
    os.writeUInt32(count);
    for (unsigned int i = 0; i < count && os.ok(); ++i)
        os.writeObject(group.getChild(i));
    return os.ok();
}

// Keeps the slots of skipped children (null), so the kinds with per-child data can drop theirs.
bool readChildren(InputStream& is, NodeList& children)
{
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE, "children");
    children.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
        children.push_back(is.readObjectOfType<vrn::Node>("a node"));
    return is.ok();
}

template <class T> void eraseSkipped(const NodeList& children, std::vector<T>& perChild)
{
    for (std::size_t i = children.size(); i-- > 0;)
    {
        if (!children[i] && i < perChild.size())
            perChild.erase(perChild.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void addChildren(InputStream& is, vrn::Group& group, const NodeList& children)
{
    for (const auto& child : children)
    {
        if (child && !group.addChild(child.get()))
            is.warn("a child of group '" + group.getName() + "' was refused and dropped");
    }
}

// ---- Group

bool writeGroup(OutputStream& os, const vrn::Group& group)
{
    return writeNode(os, group) && writeChildren(os, group, group.getNumChildren());
}

bool readGroup(InputStream& is, vrn::Group& group)
{
    NodeList children;
    if (!readNode(is, group) || !readChildren(is, children)) return false;
    addChildren(is, group, children);
    return is.ok();
}

// ---- Transform, MatrixTransform

const std::initializer_list<std::uint32_t> REFERENCE_FRAMES = {
    vrn::Transform::RELATIVE_RF, vrn::Transform::ABSOLUTE_RF, vrn::Transform::ABSOLUTE_RF_INHERIT_VIEWPOINT};

bool writeTransform(OutputStream& os, const vrn::Transform& transform)
{
    if (!writeGroup(os, transform)) return false;
    os.writeUInt32(transform.getReferenceFrame());
    return os.ok();
}

bool readTransform(InputStream& is, vrn::Transform& transform)
{
    if (!readGroup(is, transform)) return false;
    std::uint32_t frame = 0;
    if (!is.readEnum(frame, REFERENCE_FRAMES, "reference frame")) return false;
    transform.setReferenceFrame(static_cast<vrn::Transform::ReferenceFrame>(frame));
    return true;
}

bool writeMatrixTransform(OutputStream& os, const vrn::MatrixTransform& transform)
{
    if (!writeTransform(os, transform)) return false;
    os.writeMatrixd(transform.getMatrix());
    return os.ok();
}

bool readMatrixTransform(InputStream& is, vrn::MatrixTransform& transform)
{
    if (!readTransform(is, transform)) return false;
    vrn::Matrixd matrix = is.readMatrixd();
    if (is.ok()) transform.setMatrix(matrix);
    return is.ok();
}

// ---- Switch

bool writeSwitch(OutputStream& os, const vrn::Switch& sw)
{
    if (!writeNode(os, sw)) return false;
    os.writeBool(sw.getNewChildDefaultValue());
    if (!writeChildren(os, sw, sw.getNumChildren())) return false;
    const vrn::Switch::ValueList& values = sw.getValueList();
    os.writeUInt32(static_cast<std::uint32_t>(values.size()));
    for (bool value : values)
        os.writeBool(value);
    return os.ok();
}

bool readSwitch(InputStream& is, vrn::Switch& sw)
{
    if (!readNode(is, sw)) return false;
    sw.setNewChildDefaultValue(is.readBool());
    NodeList children;
    if (!readChildren(is, children)) return false;
    std::uint32_t count = is.readCount(1, "switch values");
    std::vector<bool> values;
    values.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
        values.push_back(is.readBool());
    if (!is.ok()) return false;
    eraseSkipped(children, values);
    addChildren(is, sw, children);
    sw.setValueList(values);
    return is.ok();
}

// ---- LOD, PagedLOD

const std::initializer_list<std::uint32_t> CENTER_MODES = {
    vrn::LOD::USE_BOUNDING_SPHERE_CENTER, vrn::LOD::USER_DEFINED_CENTER,
    vrn::LOD::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED};
const std::initializer_list<std::uint32_t> RANGE_MODES = {vrn::LOD::DISTANCE_FROM_EYE_POINT,
                                                          vrn::LOD::PIXEL_SIZE_ON_SCREEN};

void writeLODSettings(OutputStream& os, const vrn::LOD& lod)
{
    os.writeUInt32(lod.getCenterMode());
    os.writeVec3f(lod.getUserDefinedCenter());
    os.writeFloat(lod.getRadius());
    os.writeUInt32(lod.getRangeMode());
    const vrn::LOD::RangeList& ranges = lod.getRangeList();
    os.writeUInt32(static_cast<std::uint32_t>(ranges.size()));
    for (const auto& range : ranges)
    {
        os.writeFloat(range.first);
        os.writeFloat(range.second);
    }
}

// The ranges are returned, not set: they can only be set once the skipped children are known.
bool readLODSettings(InputStream& is, vrn::LOD& lod, vrn::LOD::RangeList& ranges)
{
    std::uint32_t centerMode = 0;
    std::uint32_t rangeMode = 0;
    if (!is.readEnum(centerMode, CENTER_MODES, "level-of-detail centre mode")) return false;
    vrn::Vec3f center = is.readVec3f();
    float radius = is.readFloat();
    if (!is.readEnum(rangeMode, RANGE_MODES, "level-of-detail range mode")) return false;
    std::uint32_t count = is.readCount(8, "level-of-detail ranges");
    ranges.reserve(count);
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        float minRange = is.readFloat();
        float maxRange = is.readFloat();
        ranges.emplace_back(minRange, maxRange);
    }
    if (!is.ok()) return false;
    // setCenter() switches the mode, so the mode goes last.
    lod.setCenter(center);
    lod.setCenterMode(static_cast<vrn::LOD::CenterMode>(centerMode));
    lod.setRadius(radius);
    lod.setRangeMode(static_cast<vrn::LOD::RangeMode>(rangeMode));
    return true;
}

bool writeLOD(OutputStream& os, const vrn::LOD& lod)
{
    if (!writeNode(os, lod)) return false;
    writeLODSettings(os, lod);
    return writeChildren(os, lod, lod.getNumChildren());
}

bool readLOD(InputStream& is, vrn::LOD& lod)
{
    vrn::LOD::RangeList ranges;
    NodeList children;
    if (!readNode(is, lod) || !readLODSettings(is, lod, ranges) || !readChildren(is, children)) return false;
    eraseSkipped(children, ranges);
    lod.setRangeList(ranges);
    addChildren(is, lod, children);
    return is.ok();
}

// Children that come from files are not stored: only the leading children without a file name
// are, and the rest are loaded again on demand from their names.
bool writePagedLOD(OutputStream& os, const vrn::PagedLOD& plod)
{
    if (!writeNode(os, plod)) return false;
    writeLODSettings(os, plod);
    const vrn::PagedLOD::PerRangeDataList& perRange = plod.getPerRangeDataList();
    os.writeUInt32(static_cast<std::uint32_t>(perRange.size()));
    for (const auto& data : perRange)
    {
        os.writeString(data._filename);
        os.writeFloat(data._priorityOffset);
        os.writeFloat(data._priorityScale);
    }
    os.writeUInt32(plod.getNumChildrenThatCannotBeExpired());
    unsigned int embedded = 0;
    while (embedded < plod.getNumChildren() && plod.getFileName(embedded).empty())
        ++embedded;
    return writeChildren(os, plod, embedded);
}

bool readPagedLOD(InputStream& is, vrn::PagedLOD& plod)
{
    vrn::LOD::RangeList ranges;
    if (!readNode(is, plod) || !readLODSettings(is, plod, ranges)) return false;
    std::uint32_t count = is.readCount(12, "paged ranges");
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
    eraseSkipped(children, ranges);
    eraseSkipped(children, perRange);
    plod.setRangeList(ranges);
    for (std::size_t i = 0; i < perRange.size(); ++i)
    {
        const auto index = static_cast<unsigned int>(i);
        plod.setFileName(index, perRange[i]._filename);
        plod.setPriorityOffset(index, perRange[i]._priorityOffset);
        plod.setPriorityScale(index, perRange[i]._priorityScale);
    }
    addChildren(is, plod, children);
    plod.setDatabasePath(is.getDatabasePath());
    return is.ok();
}

// ---- CoordinateSystemNode, EllipsoidModel

bool writeEllipsoidModel(OutputStream& os, const vrn::EllipsoidModel& em)
{
    writeObjectFields(os, em);
    os.writeDouble(em.getRadiusEquator());
    os.writeDouble(em.getRadiusPolar());
    return os.ok();
}

bool readEllipsoidModel(InputStream& is, vrn::EllipsoidModel& em)
{
    if (!readObjectFields(is, em)) return false;
    double equator = is.readDouble();
    double polar = is.readDouble();
    if (!is.ok()) return false;
    em.setRadiusEquator(equator);
    em.setRadiusPolar(polar);
    return true;
}

bool writeCoordinateSystemNode(OutputStream& os, const vrn::CoordinateSystemNode& csn)
{
    if (!writeGroup(os, csn)) return false;
    os.writeString(csn.getFormat());
    os.writeString(csn.getCoordinateSystem());
    return os.writeObject(csn.getEllipsoidModel());
}

bool readCoordinateSystemNode(InputStream& is, vrn::CoordinateSystemNode& csn)
{
    if (!readGroup(is, csn)) return false;
    csn.setFormat(is.readString());
    csn.setCoordinateSystem(is.readString());
    vrn::ref_ptr<vrn::EllipsoidModel> em = is.readObjectOfType<vrn::EllipsoidModel>("an EllipsoidModel");
    if (!is.ok()) return false;
    csn.setEllipsoidModel(em.get());
    return true;
}

// ---- Geode

bool writeGeode(OutputStream& os, const vrn::Geode& geode)
{
    if (!writeNode(os, geode)) return false;
    os.writeUInt32(geode.getNumDrawables());
    for (unsigned int i = 0; i < geode.getNumDrawables() && os.ok(); ++i)
        os.writeObject(geode.getDrawable(i));
    return os.ok();
}

bool readGeode(InputStream& is, vrn::Geode& geode)
{
    if (!readNode(is, geode)) return false;
    std::uint32_t count = is.readCount(CHUNK_HEADER_SIZE, "drawables");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        vrn::ref_ptr<vrn::Drawable> drawable = is.readObjectOfType<vrn::Drawable>("a drawable");
        if (drawable) geode.addDrawable(drawable.get());
    }
    return is.ok();
}

// ---- TexGenNode

bool writeTexGenNode(OutputStream& os, const vrn::TexGenNode& node)
{
    if (!writeGroup(os, node)) return false;
    os.writeUInt32(node.getReferenceFrame());
    os.writeUInt32(node.getTextureUnit());
    return os.writeObject(node.getTexGen());
}

bool readTexGenNode(InputStream& is, vrn::TexGenNode& node)
{
    std::uint32_t frame = 0;
    if (!readGroup(is, node) ||
        !is.readEnum(frame, {vrn::TexGenNode::RELATIVE_RF, vrn::TexGenNode::ABSOLUTE_RF}, "reference frame"))
        return false;
    node.setReferenceFrame(static_cast<vrn::TexGenNode::ReferenceFrame>(frame));
    node.setTextureUnit(is.readUInt32());
    vrn::ref_ptr<vrn::TexGen> texgen = is.readObjectOfType<vrn::TexGen>("a TexGen");
    if (!is.ok()) return false;
    node.setTexGen(texgen.get());
    return true;
}

// ---- Camera

const std::initializer_list<std::uint32_t> RENDER_TARGETS = {
    vrn::Camera::FRAME_BUFFER_OBJECT, vrn::Camera::PIXEL_BUFFER_RTT, vrn::Camera::PIXEL_BUFFER,
    vrn::Camera::FRAME_BUFFER, vrn::Camera::SEPARATE_WINDOW};

bool writeCamera(OutputStream& os, const vrn::Camera& camera)
{
    if (!writeTransform(os, camera)) return false;
    os.writeVec4f(camera.getClearColor());
    os.writeUInt32(camera.getClearMask());
    os.writeDouble(camera.getClearDepth());
    os.writeInt32(camera.getClearStencil());
    os.writeObject(camera.getViewport());
    os.writeMatrixd(camera.getProjectionMatrix());
    os.writeMatrixd(camera.getViewMatrix());
    os.writeUInt32(camera.getRenderOrder());
    os.writeInt32(camera.getRenderOrderNum());
    os.writeUInt32(camera.getRenderTargetImplementation());
    os.writeUInt32(camera.getRenderTargetFallback());
    os.writeUInt32(camera.getDrawBuffer());
    os.writeUInt32(camera.getReadBuffer());
    os.writeUInt32(camera.getComputeNearFarMode());
    os.writeUInt32(camera.getCullingMode());
    os.writeFloat(camera.getLODScale());
    os.writeUInt32(camera.getCullMask());
    os.writeDouble(camera.getNearFarRatio());
    os.writeFloat(camera.getSmallFeatureCullingPixelSize());
    const vrn::Camera::BufferAttachmentMap& attachments = camera.getBufferAttachmentMap();
    os.writeUInt32(static_cast<std::uint32_t>(attachments.size()));
    for (const auto& entry : attachments)
    {
        const vrn::Camera::Attachment& a = entry.second;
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

bool readCamera(InputStream& is, vrn::Camera& camera)
{
    if (!readTransform(is, camera)) return false;
    camera.setClearColor(is.readVec4f());
    camera.setClearMask(is.readUInt32());
    camera.setClearDepth(is.readDouble());
    camera.setClearStencil(is.readInt32());
    vrn::ref_ptr<vrn::Viewport> viewport = is.readObjectOfType<vrn::Viewport>("a Viewport");
    if (!is.ok()) return false;
    camera.setViewport(viewport.get());
    camera.setProjectionMatrix(is.readMatrixd());
    vrn::Matrixd view = is.readMatrixd();
    if (!is.ok()) return false;
    camera.setViewMatrix(view);

    std::uint32_t order = 0;
    if (!is.readEnum(order, {vrn::Camera::PRE_RENDER, vrn::Camera::NESTED_RENDER, vrn::Camera::POST_RENDER},
                     "render order"))
        return false;
    camera.setRenderOrder(static_cast<vrn::Camera::RenderOrder>(order), is.readInt32());
    std::uint32_t target = 0;
    std::uint32_t fallback = 0;
    if (!is.readEnum(target, RENDER_TARGETS, "render target") ||
        !is.readEnum(fallback, RENDER_TARGETS, "render target"))
        return false;
    camera.setRenderTargetImplementation(static_cast<vrn::Camera::RenderTargetImplementation>(target),
                                         static_cast<vrn::Camera::RenderTargetImplementation>(fallback));
    camera.setDrawBuffer(is.readUInt32());
    camera.setReadBuffer(is.readUInt32());
    std::uint32_t nearFar = 0;
    if (!is.readEnum(nearFar,
                     {vrn::Camera::DO_NOT_COMPUTE_NEAR_FAR,
                      vrn::Camera::COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES,
                      vrn::Camera::COMPUTE_NEAR_FAR_USING_PRIMITIVES},
                     "near/far mode"))
        return false;
    camera.setComputeNearFarMode(static_cast<vrn::Camera::ComputeNearFarMode>(nearFar));
    camera.setCullingMode(is.readUInt32());
    camera.setLODScale(is.readFloat());
    camera.setCullMask(is.readUInt32());
    camera.setNearFarRatio(is.readDouble());
    camera.setSmallFeatureCullingPixelSize(is.readFloat());

    std::uint32_t count = is.readCount(8 + 2 * CHUNK_HEADER_SIZE, "camera attachments");
    for (std::uint32_t i = 0; i < count && is.ok(); ++i)
    {
        std::uint32_t component = is.readUInt32();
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
        if (is.ok())
            camera.getBufferAttachmentMap()[static_cast<vrn::Camera::BufferComponent>(component)] = a;
    }
    return is.ok();
}

} // namespace

void registerNodeSerializers(Registry& registry)
{
    addSerializer<vrn::Node, writeNode, readNode>(registry, "vrn::Node");
    addSerializer<vrn::Group, writeGroup, readGroup>(registry, "vrn::Group");
    addSerializer<vrn::Transform, writeTransform, readTransform>(registry, "vrn::Transform");
    addSerializer<vrn::MatrixTransform, writeMatrixTransform, readMatrixTransform>(registry,
                                                                                   "vrn::MatrixTransform");
    addSerializer<vrn::Switch, writeSwitch, readSwitch>(registry, "vrn::Switch");
    addSerializer<vrn::LOD, writeLOD, readLOD>(registry, "vrn::LOD");
    addSerializer<vrn::PagedLOD, writePagedLOD, readPagedLOD>(registry, "vrn::PagedLOD");
    addSerializer<vrn::Geode, writeGeode, readGeode>(registry, "vrn::Geode");
    addSerializer<vrn::Camera, writeCamera, readCamera>(registry, "vrn::Camera");
    addSerializer<vrn::TexGenNode, writeTexGenNode, readTexGenNode>(registry, "vrn::TexGenNode");
    addSerializer<vrn::EllipsoidModel, writeEllipsoidModel, readEllipsoidModel>(registry,
                                                                                "vrn::EllipsoidModel");
    addSerializer<vrn::CoordinateSystemNode, writeCoordinateSystemNode, readCoordinateSystemNode>(
        registry, "vrn::CoordinateSystemNode");
}

} // namespace NativeFormat
} // namespace vrnDB
