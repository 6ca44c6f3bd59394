#include <vrnSim/LightPointDrawable.h>

#include <vrn/GL.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include <cstdint>
#include <cstring>

namespace vrnSim
{

static_assert(vrn::StateAttribute::POINT == 11, "the point attribute is type 11");

LightPointDrawable::ByteOrder LightPointDrawable::hostByteOrder()
{
    const unsigned char bytes[2] = {0, 1};
    std::uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof(value));
    return value == 1 ? BIG_ENDIAN_BYTE_ORDER : LITTLE_ENDIAN_BYTE_ORDER;
}

LightPointDrawable::LightPointDrawable()
    : _byteOrder(hostByteOrder()), _simulationTime(0.0), _simulationTimeInterval(0.0),
      _depthOff(new vrn::Depth(vrn::Depth::LESS, 0.0, 1.0, false)),
      _depthOn(new vrn::Depth(vrn::Depth::LESS, 0.0, 1.0, true)),
      _blendAdditive(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE)),
      _blendTransparent(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA))
{
    setSupportsDisplayList(false);
}

LightPointDrawable::LightPointDrawable(const LightPointDrawable& drawable, const vrn::CopyOp& copyop)
    : vrn::Drawable(drawable, copyop), _byteOrder(hostByteOrder()), _simulationTime(drawable._simulationTime),
      _simulationTimeInterval(drawable._simulationTimeInterval), _sizedOpaqueList(drawable._sizedOpaqueList),
      _sizedAdditiveList(drawable._sizedAdditiveList), _sizedBlendedList(drawable._sizedBlendedList),
      _depthOff(drawable._depthOff), _depthOn(drawable._depthOn), _blendAdditive(drawable._blendAdditive),
      _blendTransparent(drawable._blendTransparent)
{
}

LightPointDrawable::~LightPointDrawable() = default;

LightPointDrawable& LightPointDrawable::operator=(const LightPointDrawable& rhs)
{
    if (&rhs == this) return *this;
    _byteOrder = rhs._byteOrder;
    _simulationTime = rhs._simulationTime;
    _simulationTimeInterval = rhs._simulationTimeInterval;
    _sizedOpaqueList = rhs._sizedOpaqueList;
    _sizedAdditiveList = rhs._sizedAdditiveList;
    _sizedBlendedList = rhs._sizedBlendedList;
    _depthOff = rhs._depthOff;
    _depthOn = rhs._depthOn;
    _blendAdditive = rhs._blendAdditive;
    _blendTransparent = rhs._blendTransparent;
    return *this;
}

void LightPointDrawable::reset()
{
    for (LightPointList& bin : _sizedOpaqueList)
        bin.clear();
    for (LightPointList& bin : _sizedAdditiveList)
        bin.clear();
    for (LightPointList& bin : _sizedBlendedList)
        bin.clear();
}

vrn::BoundingBox LightPointDrawable::computeBound() const
{
    vrn::BoundingBox bbox;
    for (const SizedLightPointList* list : {&_sizedOpaqueList, &_sizedAdditiveList, &_sizedBlendedList})
    {
        for (const LightPointList& bin : *list)
        {
            for (const ColorPosition& cp : bin)
                bbox.expandBy(cp.second);
        }
    }
    return bbox;
}

void LightPointDrawable::drawBins(vrn::State& state, const SizedLightPointList& list)
{
    vrn::GLFunctions& gl = vrn::gl();
    for (size_t k = 0; k < list.size(); ++k)
    {
        const LightPointList& bin = list[k];
        if (bin.empty()) continue;
        gl.PointSize(static_cast<GLfloat>(k + 1));
        state.setInterleavedArrays(GL_C4UB_V3F, 0, bin.data());
        gl.DrawArrays(GL_POINTS, 0, static_cast<GLsizei>(bin.size()));
    }
}

void LightPointDrawable::drawGroups(vrn::State& state) const
{
    vrn::GLFunctions& gl = vrn::gl();

    state.applyAttribute(_depthOn.get());
    state.applyAttribute(_blendTransparent.get());
    state.applyMode(GL_POINT_SMOOTH, true);
    drawBins(state, _sizedOpaqueList);

    state.applyMode(GL_BLEND, true);
    state.applyAttribute(_depthOff.get());
    state.applyAttribute(_blendTransparent.get());
    drawBins(state, _sizedBlendedList);

    // Depth stays off from the blended group: additive lights must not hide one another.
    state.applyAttribute(_blendAdditive.get());
    drawBins(state, _sizedAdditiveList);

    gl.PointSize(1.0f);
    gl.Hint(GL_POINT_SMOOTH_HINT, GL_FASTEST);

    // The point size was set behind the state's back; its next apply() must send the stacked one.
    state.haveAppliedAttribute(vrn::StateAttribute::POINT, 0);

    state.dirtyAllVertexArrays();
    state.disableAllVertexArrays();
    state.apply();
}

void LightPointDrawable::drawImplementation(vrn::RenderInfo& renderInfo) const
{
    vrn::State* state = renderInfo.getState();
    if (!state)
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::LightPointDrawable::drawImplementation(): no state to draw with"
                << std::endl;
        return;
    }

    state->applyMode(GL_POINT_SMOOTH, true);
    state->applyMode(GL_BLEND, true);
    state->applyMode(GL_LIGHTING, false);
    state->applyTextureMode(0, GL_TEXTURE_1D, false);
    state->applyTextureMode(0, GL_TEXTURE_2D, false);

    vrn::gl().Hint(GL_POINT_SMOOTH_HINT, GL_NICEST);

    drawGroups(*state);
}

} // namespace vrnSim
