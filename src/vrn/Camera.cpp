/*
 * Implements a transform node whose matrix is the view matrix, and which also carries a
 * projection, a viewport, a render order and the buffers to render into. The view matrix and
 * render order affect the node's bound, so their setters pass changes on to the scene graph, while
 * the projection setters just store a matrix. Attachments are kept in a map with one entry per
 * buffer component, and the calls that manage threading and GL objects walk that map after the
 * Transform part.
 */
#include <vrn/Camera.h>
#include <vrn/GraphicsContext.h>
#include <vrn/Image.h>
#include <vrn/Texture.h>
#include <vrn/Viewport.h>

namespace vrn
{

Camera::Camera() = default;

// Attachments are copied entry by entry and still refer to the same textures and images, and the
// graphics context is shared too. Only the viewport goes through copyop, which decides whether it
// is cloned or shared.
Camera::Camera(const Camera& camera, const CopyOp& copyop)
    : Transform(camera, copyop), _computeNearFarMode(camera._computeNearFarMode),
      _cullingMode(camera._cullingMode), _lodScale(camera._lodScale), _cullMask(camera._cullMask),
      _nearFarRatio(camera._nearFarRatio),
      _smallFeatureCullingPixelSize(camera._smallFeatureCullingPixelSize), _clearColor(camera._clearColor),
      _clearMask(camera._clearMask), _clearDepth(camera._clearDepth), _clearStencil(camera._clearStencil),
      _projectionMatrix(camera._projectionMatrix), _viewMatrix(camera._viewMatrix),
      _renderOrder(camera._renderOrder), _renderOrderNum(camera._renderOrderNum),
      _renderTargetImplementation(camera._renderTargetImplementation),
      _renderTargetFallback(camera._renderTargetFallback), _drawBuffer(camera._drawBuffer),
      _readBuffer(camera._readBuffer), _bufferAttachmentMap(camera._bufferAttachmentMap),
      _graphicsContext(camera._graphicsContext)
{
    // The cast to StateAttribute selects copyop's overload for state attributes, and the result is
    // cast back because a copy of a viewport is a viewport.
    if (camera._viewport)
        _viewport =
            static_cast<Viewport*>(copyop(static_cast<const StateAttribute*>(camera._viewport.get())));
}

Camera::~Camera() = default;

void Camera::setViewport(Viewport* viewport)
{
    if (_viewport == viewport) return;
    _viewport = viewport;
}

void Camera::setViewport(int x, int y, int width, int height)
{
    // An existing viewport is changed in place, so anyone else holding that object sees the new
    // rectangle too.
    if (_viewport)
        _viewport->setViewport(x, y, width, height);
    else
        _viewport = new Viewport(x, y, width, height);
}

void Camera::setProjectionMatrixAsOrtho(double left, double right, double bottom, double top, double zNear,
                                        double zFar)
{
    _projectionMatrix.makeOrtho(left, right, bottom, top, zNear, zFar);
}

void Camera::setProjectionMatrixAsOrtho2D(double left, double right, double bottom, double top)
{
    _projectionMatrix.makeOrtho2D(left, right, bottom, top);
}

void Camera::setProjectionMatrixAsFrustum(double left, double right, double bottom, double top, double zNear,
                                          double zFar)
{
    _projectionMatrix.makeFrustum(left, right, bottom, top, zNear, zFar);
}

void Camera::setProjectionMatrixAsPerspective(double fovy, double aspectRatio, double zNear, double zFar)
{
    _projectionMatrix.makePerspective(fovy, aspectRatio, zNear, zFar);
}

// The result is the matrix's own answer on whether it could be read as this kind of projection;
// check it before using the outputs.
bool Camera::getProjectionMatrixAsOrtho(double& left, double& right, double& bottom, double& top,
                                        double& zNear, double& zFar) const
{
    return _projectionMatrix.getOrtho(left, right, bottom, top, zNear, zFar);
}

bool Camera::getProjectionMatrixAsFrustum(double& left, double& right, double& bottom, double& top,
                                          double& zNear, double& zFar) const
{
    return _projectionMatrix.getFrustum(left, right, bottom, top, zNear, zFar);
}

bool Camera::getProjectionMatrixAsPerspective(double& fovy, double& aspectRatio, double& zNear,
                                              double& zFar) const
{
    return _projectionMatrix.getPerspective(fovy, aspectRatio, zNear, zFar);
}

void Camera::setViewMatrix(const Matrixd& matrix)
{
    _viewMatrix = matrix;
    // computeLocalToWorldMatrix() uses the view matrix, so a bound computed with the old one is
    // stale.
    dirtyBound();
}

void Camera::setViewMatrixAsLookAt(const Vec3d& eye, const Vec3d& center, const Vec3d& up)
{
    Matrixd view;
    view.makeLookAt(eye, center, up);
    setViewMatrix(view);
}

void Camera::getViewMatrixAsLookAt(Vec3d& eye, Vec3d& center, Vec3d& up, double lookDistance) const
{
    _viewMatrix.getLookAt(eye, center, up, lookDistance);
}

Matrixd Camera::getInverseViewMatrix() const
{
    return Matrixd::inverse(_viewMatrix);
}

void Camera::setRenderOrder(RenderOrder order, int orderNum)
{
    // Stored before the early return, so a new number takes effect even when the order itself
    // stays the same.
    _renderOrderNum = orderNum;
    if (_renderOrder == order) return;
    // Sampled before the change, because the answer can depend on the render order; frameChanged()
    // is called only if it flips, which spares the parents needless work.
    bool wasInParentFrame = isBoundInParentFrame();
    _renderOrder = order;
    if (wasInParentFrame != isBoundInParentFrame()) frameChanged();
}

void Camera::setRenderTargetImplementation(RenderTargetImplementation impl)
{
    // Also resets the fallback to FRAME_BUFFER, whatever an earlier two-argument call chose.
    setRenderTargetImplementation(impl, FRAME_BUFFER);
}

void Camera::setRenderTargetImplementation(RenderTargetImplementation impl,
                                           RenderTargetImplementation fallback)
{
    _renderTargetImplementation = impl;
    _renderTargetFallback = fallback;
}

void Camera::attach(BufferComponent buffer, GLenum internalFormat)
{
    // Starting from a fresh Attachment replaces the whole entry, so a texture or image attached to
    // this buffer before is dropped rather than mixed with the new settings.
    Attachment attachment;
    attachment._internalFormat = internalFormat;
    _bufferAttachmentMap[buffer] = attachment;
}

void Camera::attach(BufferComponent buffer, Texture* texture, unsigned int level, unsigned int face,
                    bool mipMapGeneration, unsigned int multisampleSamples,
                    unsigned int multisampleColorSamples)
{
    Attachment attachment;
    attachment._texture = texture;
    attachment._level = level;
    attachment._face = face;
    attachment._mipMapGeneration = mipMapGeneration;
    attachment._multisampleSamples = multisampleSamples;
    attachment._multisampleColorSamples = multisampleColorSamples;
    _bufferAttachmentMap[buffer] = attachment;
}

void Camera::attach(BufferComponent buffer, Image* image, unsigned int multisampleSamples,
                    unsigned int multisampleColorSamples)
{
    Attachment attachment;
    attachment._image = image;
    attachment._multisampleSamples = multisampleSamples;
    attachment._multisampleColorSamples = multisampleColorSamples;
    _bufferAttachmentMap[buffer] = attachment;
}

void Camera::detach(BufferComponent buffer)
{
    _bufferAttachmentMap.erase(buffer);
}

void Camera::setGraphicsContext(GraphicsContext* context)
{
    if (_graphicsContext == context) return;
    _graphicsContext = context;
}

bool Camera::computeLocalToWorldMatrix(Matrixd& matrix, NodeVisitor*) const
{
    // A relative camera combines its view with the matrix accumulated so far; any other reference
    // frame discards what the parents contributed.
    if (_referenceFrame == RELATIVE_RF)
        matrix.preMult(_viewMatrix);
    else
        matrix = _viewMatrix;
    return true;
}

bool Camera::computeWorldToLocalMatrix(Matrixd& matrix, NodeVisitor*) const
{
    Matrixd inverse;
    // A view matrix that cannot be inverted leaves the caller's matrix untouched and returns
    // false.
    if (!inverse.invert(_viewMatrix)) return false;
    // Multiplies on the side opposite to computeLocalToWorldMatrix(), since inverting a product
    // reverses its order: V*M is undone by inverse(M)*inverse(V).
    if (_referenceFrame == RELATIVE_RF)
        matrix.postMult(inverse);
    else
        matrix = inverse;
    return true;
}

BoundingSphere Camera::computeBound() const
{
    // A camera not bound in its parent's frame reports a default sphere, so its subgraph does not
    // enlarge the bounds of the nodes above it.
    if (!isBoundInParentFrame()) return BoundingSphere();
    return Transform::computeBound();
}

void Camera::setThreadSafeRefUnref(bool threadSafe)
{
    Transform::setThreadSafeRefUnref(threadSafe);
    if (_viewport) _viewport->setThreadSafeRefUnref(threadSafe);
    for (auto& entry : _bufferAttachmentMap)
    {
        if (entry.second._texture) entry.second._texture->setThreadSafeRefUnref(threadSafe);
        if (entry.second._image) entry.second._image->setThreadSafeRefUnref(threadSafe);
    }
}

void Camera::resizeGLObjectBuffers(unsigned int maxSize)
{
    Transform::resizeGLObjectBuffers(maxSize);
    // Only textures are visited here and in releaseGLObjects(); attached images are passed over,
    // as are entries that hold just an internal format.
    for (auto& entry : _bufferAttachmentMap)
        if (entry.second._texture) entry.second._texture->resizeGLObjectBuffers(maxSize);
}

void Camera::releaseGLObjects(State* state) const
{
    Transform::releaseGLObjects(state);
    for (const auto& entry : _bufferAttachmentMap)
        if (entry.second._texture) entry.second._texture->releaseGLObjects(state);
}

} // namespace vrn
