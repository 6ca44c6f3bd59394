#include <vrnUtil/RenderStage.h>

#include <vrn/GL.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/Texture2D.h>

#include <algorithm>

namespace vrnUtil
{

namespace
{
void insertByOrder(RenderStage::RenderStageList& list, RenderStage* stage, int order)
{
    // After the stages of the same order already there: cameras of equal order draw as met.
    RenderStage::RenderStageList::iterator it = list.begin();
    while (it != list.end() && it->first <= order)
        ++it;
    list.insert(it, RenderStage::RenderStageOrderPair(order, stage));
}

// Scratch framebuffers are this wide at least, and at most this wide and high: room for a few
// hundred small pictures, well inside every GL's render buffer limit.
const int kScratchMinWidth = 1024;
const int kScratchMaxSide = 2048;
// Heights grow in steps, so a run a little taller than the last does not reallocate.
const int kScratchHeightStep = 256;
} // namespace

RenderStage::RenderStage() : RenderBin(SORT_BY_STATE)
{
    _stage = this;
}

RenderStage::RenderStage(SortMode mode) : RenderBin(mode)
{
    _stage = this;
}

RenderStage::RenderStage(const RenderStage& rhs, const vrn::CopyOp& copyop)
    : RenderBin(rhs, copyop), _viewport(rhs._viewport), _clearMask(rhs._clearMask),
      _clearColor(rhs._clearColor), _clearDepth(rhs._clearDepth), _clearStencil(rhs._clearStencil),
      _camera(rhs._camera)
{
    _stage = this;
}

RenderStage::~RenderStage() {}

void RenderStage::reset()
{
    RenderBin::reset();
    _preRenderList.clear();
    _postRenderList.clear();
    for (std::size_t i = 0; i < _numPositionalAttributes; ++i)
    {
        _positionalAttributes[i].matrix = nullptr;
        _positionalAttributes[i].attribute = nullptr;
        _positionalAttributes[i].previousDefault = nullptr;
    }
    _numPositionalAttributes = 0;
    _initialViewMatrix = nullptr;
}

void RenderStage::setCamera(vrn::Camera* camera)
{
    if (_camera == camera) return;
    _camera = camera;
}

void RenderStage::addPreRenderStage(RenderStage* stage, int order)
{
    if (stage && stage != this) insertByOrder(_preRenderList, stage, order);
}

void RenderStage::addPostRenderStage(RenderStage* stage, int order)
{
    if (stage && stage != this) insertByOrder(_postRenderList, stage, order);
}

void RenderStage::addPositionedTextureAttribute(unsigned int unit, vrn::RefMatrix* matrix,
                                                const vrn::StateAttribute* attribute)
{
    if (!attribute) return;
    if (_numPositionalAttributes == _positionalAttributes.size()) _positionalAttributes.emplace_back();
    PositionalAttribute& entry = _positionalAttributes[_numPositionalAttributes++];
    entry.unit = unit;
    entry.matrix = matrix;
    entry.attribute = attribute;
}

void RenderStage::sort()
{
    for (RenderStageOrderPair& pre : _preRenderList)
        pre.second->sort();
    RenderBin::sort();
    for (RenderStageOrderPair& post : _postRenderList)
        post.second->sort();
}

void RenderStage::draw(vrn::RenderInfo& renderInfo, RenderLeaf*& previous)
{
    drawStageList(_preRenderList, renderInfo);
    drawInner(renderInfo, previous);
    drawStageList(_postRenderList, renderInfo);
}

bool RenderStage::canDrawInBatch()
{
    if (!_batchable || !_camera.valid() || !_preRenderList.empty() || !_postRenderList.empty()) return false;
    if (_camera->getRenderTargetImplementation() != vrn::Camera::FRAME_BUFFER_OBJECT) return false;
    const GLbitfield needed = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    // The region holds what the last run left there: only a pass that clears it draws on its own.
    if ((_clearMask & needed) != needed) return false;
    if (!_viewport.valid() || !_viewport->valid() || _viewport->x() != 0.0 || _viewport->y() != 0.0)
        return false;
    const double width = _viewport->width();
    const double height = _viewport->height();
    if (width < 1.0 || height < 1.0 || width > kScratchMaxSide || height > kScratchMaxSide) return false;

    const vrn::Camera::BufferAttachmentMap& attachments = _camera->getBufferAttachmentMap();
    if (attachments.size() != 1) return false;
    const vrn::Camera::BufferAttachmentMap::value_type& entry = *attachments.begin();
    if (entry.first != vrn::Camera::COLOR_BUFFER && entry.first != vrn::Camera::COLOR_BUFFER0) return false;
    const vrn::Camera::Attachment& attachment = entry.second;
    if (attachment._level != 0 || attachment._face != 0 || attachment._mipMapGeneration ||
        attachment._multisampleSamples != 0)
        return false;
    const vrn::Texture2D* texture = dynamic_cast<const vrn::Texture2D*>(attachment._texture.get());
    return texture && !texture->getImage() && texture->getTextureWidth() > 0 &&
           texture->getTextureHeight() > 0;
}

void RenderStage::drawStageList(RenderStageList& list, vrn::RenderInfo& renderInfo)
{
    std::size_t i = 0;
    while (i < list.size())
    {
        if (!list[i].second->canDrawInBatch())
        {
            list[i].second->draw(renderInfo);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < list.size() && list[end].second->canDrawInBatch())
            ++end;
        drawBatch(list, i, end, renderInfo);
        i = end;
    }
}

void RenderStage::drawBatch(RenderStageList& list, std::size_t begin, std::size_t end,
                            vrn::RenderInfo& renderInfo)
{
    _batch.clear();
    int width = kScratchMinWidth;
    for (std::size_t i = begin; i < end; ++i)
    {
        BatchEntry entry;
        entry.stage = list[i].second.get();
        entry.width = static_cast<int>(entry.stage->_viewport->width());
        entry.height = static_cast<int>(entry.stage->_viewport->height());
        width = std::max(width, entry.width);
        _batch.push_back(entry);
    }
    // Shelves of equal heights pack pictures of power-of-two sizes without gaps.
    std::stable_sort(_batch.begin(), _batch.end(),
                     [](const BatchEntry& a, const BatchEntry& b)
                     { return a.height != b.height ? a.height > b.height : a.width > b.width; });

    std::size_t first = 0;
    while (first < _batch.size())
    {
        int x = 0;
        int y = 0;
        int shelfHeight = 0;
        std::size_t last = first;
        for (; last < _batch.size(); ++last)
        {
            BatchEntry& entry = _batch[last];
            if (x + entry.width > width)
            {
                y += shelfHeight;
                x = 0;
                shelfHeight = 0;
            }
            if (y + entry.height > kScratchMaxSide) break;
            entry.x = x;
            entry.y = y;
            x += entry.width;
            shelfHeight = std::max(shelfHeight, entry.height);
        }
        // Every pass fits an empty scratch framebuffer, so each round takes at least one.
        drawAndCopyBatch(first, last, width, y + shelfHeight, renderInfo);
        first = last;
    }
    _batch.clear();
}

void RenderStage::drawAndCopyBatch(std::size_t begin, std::size_t end, int width, int height,
                                   vrn::RenderInfo& renderInfo)
{
    vrn::State* state = renderInfo.getState();
    if (state)
    {
        const int scratchHeight = (height + kScratchHeightStep - 1) / kScratchHeightStep * kScratchHeightStep;
        if (!_scratchFbo)
        {
            _scratchFbo = new vrn::FrameBufferObject();
            _scratchColor = new vrn::RenderBuffer(width, scratchHeight, GL_RGBA8);
            _scratchDepth = new vrn::RenderBuffer(width, scratchHeight, GL_DEPTH_COMPONENT24);
            _scratchFbo->setAttachment(vrn::FrameBufferObject::COLOR_BUFFER0,
                                       vrn::FrameBufferAttachment(_scratchColor.get()));
            _scratchFbo->setAttachment(vrn::FrameBufferObject::DEPTH_BUFFER,
                                       vrn::FrameBufferAttachment(_scratchDepth.get()));
        }
        else if (_scratchColor->getWidth() < width || _scratchColor->getHeight() < scratchHeight)
        {
            const int w = std::max(width, _scratchColor->getWidth());
            const int h = std::max(scratchHeight, _scratchColor->getHeight());
            _scratchColor->setSize(w, h);
            _scratchDepth->setSize(w, h);
        }
    }
    if (!state || !_scratchFbo->apply(*state))
    {
        // No scratch framebuffer here: each pass renders into its own target.
        for (std::size_t i = begin; i < end; ++i)
            _batch[i].stage->draw(renderInfo);
        return;
    }

    // Passes that clear alike are cleared together, the rows they use at once: a software
    // renderer clears a region by drawing over it, at a cost per clear far above the few pixels.
    const RenderStage& lead = *_batch[begin].stage;
    bool clearAlike = true;
    for (std::size_t i = begin + 1; i < end && clearAlike; ++i)
    {
        const RenderStage& stage = *_batch[i].stage;
        clearAlike = stage._clearMask == lead._clearMask && stage._clearColor == lead._clearColor &&
                     stage._clearDepth == lead._clearDepth && stage._clearStencil == lead._clearStencil;
    }
    if (clearAlike)
    {
        const vrn::ref_ptr<vrn::Viewport> used = new vrn::Viewport(0, 0, width, height);
        lead.clear(used.get());
    }

    for (std::size_t i = begin; i < end; ++i)
    {
        const BatchEntry& entry = _batch[i];
        RenderStage& stage = *entry.stage;
        vrn::Viewport* region = stage._batchViewport.get();
        // A viewport the state may hold as applied is never changed in place: a new region is a
        // new object.
        if (!region || region->x() != entry.x || region->y() != entry.y || region->width() != entry.width ||
            region->height() != entry.height)
            stage._batchViewport = new vrn::Viewport(entry.x, entry.y, entry.width, entry.height);
        stage._drawingInBatch = true;
        stage._clearedByBatch = clearAlike;
        RenderLeaf* previous = nullptr;
        stage.drawInner(renderInfo, previous);
        stage._drawingInBatch = false;
        stage._clearedByBatch = false;
        stage._targetUsed = vrn::Camera::FRAME_BUFFER_OBJECT;
    }

    const vrn::GLFunctions& f = vrn::gl();
    for (std::size_t i = begin; i < end; ++i)
    {
        const BatchEntry& entry = _batch[i];
        vrn::Texture2D* texture = entry.stage->getColorTexture();
        // Binding through the state allocates the texture's storage on first use and keeps the
        // state's record of unit 0 true.
        state->applyTextureAttribute(0, texture);
        const int w = std::min(entry.width, texture->getTextureWidth());
        const int h = std::min(entry.height, texture->getTextureHeight());
        f.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, entry.x, entry.y, w, h);
    }
    // Sent off before the next pass starts: a software renderer that still holds the copies when
    // the pass draws with their textures pays for it at every bind.
    f.Flush();
    vrn::FrameBufferObject::unbind(*state);
}

vrn::Texture2D* RenderStage::getColorTexture()
{
    if (!_camera) return nullptr;
    const vrn::Camera::BufferAttachmentMap& attachments = _camera->getBufferAttachmentMap();
    for (vrn::Camera::BufferComponent component : {vrn::Camera::COLOR_BUFFER, vrn::Camera::COLOR_BUFFER0})
    {
        vrn::Camera::BufferAttachmentMap::const_iterator it = attachments.find(component);
        if (it != attachments.end() && it->second._texture.valid())
            return dynamic_cast<vrn::Texture2D*>(it->second._texture.get());
    }
    return nullptr;
}

bool RenderStage::bindRenderTarget(vrn::State& state)
{
    _targetUsed = vrn::Camera::FRAME_BUFFER;
    vrn::Texture2D* texture = getColorTexture();
    if (!texture) return false;

    // A render target needs a size: take the pass's viewport when the texture has none.
    if ((texture->getTextureWidth() <= 0 || texture->getTextureHeight() <= 0) && _viewport.valid() &&
        _viewport->valid())
        texture->setTextureSize(static_cast<int>(_viewport->width()), static_cast<int>(_viewport->height()));

    if (_camera->getRenderTargetImplementation() != vrn::Camera::FRAME_BUFFER_OBJECT) return false;

    int width = texture->getTextureWidth();
    int height = texture->getTextureHeight();
    if (width <= 0 || height <= 0) return false;

    if (!_fbo) _fbo = new vrn::FrameBufferObject();
    const vrn::Camera::BufferAttachmentMap& attachments = _camera->getBufferAttachmentMap();
    int level = 0;
    for (const vrn::Camera::BufferAttachmentMap::value_type& entry : attachments)
        if (entry.second._texture.get() == texture) level = static_cast<int>(entry.second._level);
    vrn::FrameBufferAttachment color(texture, level);
    const vrn::FrameBufferAttachment* held = _fbo->getAttachment(vrn::FrameBufferObject::COLOR_BUFFER0);
    if (!held || !(*held == color)) _fbo->setAttachment(vrn::FrameBufferObject::COLOR_BUFFER0, color);

    vrn::Camera::BufferAttachmentMap::const_iterator depthIt = attachments.find(vrn::Camera::DEPTH_BUFFER);
    vrn::Texture2D* depthTexture = depthIt != attachments.end()
                                       ? dynamic_cast<vrn::Texture2D*>(depthIt->second._texture.get())
                                       : nullptr;
    vrn::FrameBufferAttachment depth;
    if (depthTexture)
        depth = vrn::FrameBufferAttachment(depthTexture);
    else
    {
        if (!_depthBuffer) _depthBuffer = new vrn::RenderBuffer(width, height, GL_DEPTH_COMPONENT24);
        if (_depthBuffer->getWidth() != width || _depthBuffer->getHeight() != height)
            _depthBuffer->setSize(width, height);
        depth = vrn::FrameBufferAttachment(_depthBuffer.get());
    }
    held = _fbo->getAttachment(vrn::FrameBufferObject::DEPTH_BUFFER);
    if (!held || !(*held == depth)) _fbo->setAttachment(vrn::FrameBufferObject::DEPTH_BUFFER, depth);

    if (_fbo->apply(state))
    {
        _targetUsed = vrn::Camera::FRAME_BUFFER_OBJECT;
        return true;
    }
    if (vrn::isNotifyEnabled(vrn::WARN))
        vrn::notify(vrn::WARN) << "Warning: vrnUtil::RenderStage::draw(): framebuffer object unusable, "
                                  "drawing into the frame buffer and copying into the texture instead."
                               << std::endl;
    return false;
}

void RenderStage::copyToTexture(vrn::State& state)
{
    vrn::Texture2D* texture = getColorTexture();
    if (!texture || !_viewport.valid() || !_viewport->valid()) return;
    if (_camera->getRenderTargetFallback() != vrn::Camera::FRAME_BUFFER &&
        _camera->getRenderTargetImplementation() != vrn::Camera::FRAME_BUFFER)
        return;

    int width = std::min(static_cast<int>(_viewport->width()), texture->getTextureWidth());
    int height = std::min(static_cast<int>(_viewport->height()), texture->getTextureHeight());
    if (width <= 0 || height <= 0) return;

    // Binding through the state allocates the texture's storage on first use and keeps the state's
    // record of unit 0 true.
    state.applyTextureAttribute(0, texture);
    vrn::gl().CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLint>(_viewport->x()),
                                static_cast<GLint>(_viewport->y()), width, height);
}

void RenderStage::clear(const vrn::Viewport* viewport) const
{
    if (_clearMask == 0) return;
    const vrn::GLFunctions& f = vrn::gl();
    // Clears reach the whole buffer whatever the viewport; the scissor keeps them to the region.
    if (viewport)
    {
        f.Scissor(static_cast<GLint>(viewport->x()), static_cast<GLint>(viewport->y()),
                  static_cast<GLsizei>(viewport->width()), static_cast<GLsizei>(viewport->height()));
        f.Enable(GL_SCISSOR_TEST);
    }
    if (_clearMask & GL_COLOR_BUFFER_BIT)
        f.ClearColor(_clearColor.r(), _clearColor.g(), _clearColor.b(), _clearColor.a());
    if (_clearMask & GL_DEPTH_BUFFER_BIT) f.ClearDepth(_clearDepth);
    if (_clearMask & GL_STENCIL_BUFFER_BIT) f.ClearStencil(_clearStencil);
    f.Clear(_clearMask);
    if (viewport) f.Disable(GL_SCISSOR_TEST);
}

void RenderStage::drawInner(vrn::RenderInfo& renderInfo, RenderLeaf*& previous)
{
    vrn::State* state = renderInfo.getState();
    if (!state)
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnUtil::RenderStage::draw(): no State to draw with, nothing drawn."
                << std::endl;
        return;
    }
    if (_camera.valid()) renderInfo.pushCamera(_camera.get());

    const unsigned int baseStackSize = state->getStateSetStackSize();
    // In a run the scratch framebuffer is bound already and the pass draws into its region.
    const bool usingFbo = _drawingInBatch || bindRenderTarget(*state);
    vrn::Viewport* viewport = _drawingInBatch ? _batchViewport.get() : _viewport.get();

    if (viewport)
    {
        // As the default, so state sets without a viewport of their own return to the pass's.
        state->setGlobalDefaultAttribute(viewport);
        state->applyAttribute(viewport);
    }

    if (!_clearedByBatch) clear(viewport);

    if (_initialViewMatrix.valid()) state->setInitialViewMatrix(_initialViewMatrix.get());

    // Positioned attributes (eye-linear texture generation of a texture-generation node) keep the
    // frame of the node for the whole pass: a state set that names one (an overlay's, say, where
    // several overlays share a unit) has it sent in that frame whenever the draw switches to it,
    // not in the frame of the leaf being drawn. Each is sent once here, even when GL last had it
    // from another pass or the cull has changed it since, and stays the unit's default for the
    // pass, so leaves whose state sets name none keep it rather than the plain default.
    for (std::size_t i = 0; i < _numPositionalAttributes; ++i)
    {
        PositionalAttribute& entry = _positionalAttributes[i];
        const vrn::StateAttribute& attribute = *entry.attribute;
        state->setAttributeFrame(&attribute, entry.matrix.get());
        state->haveAppliedTextureAttribute(entry.unit, attribute.getType(), attribute.getMember());
        state->applyTextureAttribute(entry.unit, &attribute);
        entry.previousDefault = state->getGlobalDefaultTextureAttribute(
            entry.unit, entry.attribute->getType(), entry.attribute->getMember());
        state->setGlobalDefaultTextureAttribute(entry.unit, entry.attribute.get());
    }

    previous = nullptr;
    RenderBin::draw(renderInfo, previous);

    // Leave GL as the next pass expects it: nothing pushed, defaults applied, and no matrix of this
    // frame's pool still held by the state.
    if (previous) StateGraph::moveStateGraph(*state, previous->_parent, nullptr);
    state->popStateSetStackToSize(baseStackSize);
    for (std::size_t i = _numPositionalAttributes; i-- > 0;)
    {
        PositionalAttribute& entry = _positionalAttributes[i];
        state->setGlobalDefaultTextureAttribute(entry.unit, entry.previousDefault.get());
        entry.previousDefault = nullptr;
    }
    state->apply();
    for (std::size_t i = 0; i < _numPositionalAttributes; ++i)
        state->removeAttributeFrame(_positionalAttributes[i].attribute.get());
    state->applyProjectionMatrix(nullptr);
    state->applyModelViewMatrix(nullptr);
    previous = nullptr;

    if (_drawingInBatch)
    {
        // The run copies and unbinds once all its passes are drawn.
    }
    else if (usingFbo)
        vrn::FrameBufferObject::unbind(*state);
    else if (_camera.valid())
        copyToTexture(*state);

    if (_camera.valid()) renderInfo.popCamera();
}

} // namespace vrnUtil
