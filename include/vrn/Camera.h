#pragma once

#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Matrixd.h>
#include <vrn/Transform.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec4f.h>

#include <map>

namespace vrn
{

class GraphicsContext;
class Image;
class Texture;
class Viewport;

/// A view onto its subgraph: projection and view matrices, a viewport, what to clear, where to
/// draw, and the cull settings the cull visitor reads while under it.
///
/// As a Transform the camera places its children by its view matrix: with RELATIVE_RF the view
/// acts as a local transform (m = view × m, so the camera refines the view it is met in, and its
/// projection is meant to refine the inherited one); with ABSOLUTE_RF the view replaces what lies
/// above. The render order says where its drawing goes: NESTED_RENDER draws within the stage it
/// is met in; PRE_RENDER and POST_RENDER make a stage of their own, drawn before or after the main
/// one (by order number), into the camera's render target (render-to-texture through the
/// attachments). Only a relative, nested camera lies in its parent's frame: any other adds nothing
/// to its parents' bounds and is never culled by its bound.
///
/// Render-to-texture: setRenderTargetImplementation(FRAME_BUFFER_OBJECT, FRAME_BUFFER),
/// attach(COLOR_BUFFER, texture), setViewport(0, 0, w, h), setRenderOrder(PRE_RENDER).
class VRN_EXPORT Camera : public Transform
{
public:
    Camera();
    /// Copies every setting; attachments, viewport and graphics context are shared (the
    /// viewport is cloned under DEEP_COPY_STATEATTRIBUTES).
    Camera(const Camera& camera, const CopyOp& copyop = CopyOp());

    VRN_NODE(vrn, Camera)

    // Cull settings, read by the cull visitor while it culls this camera's subgraph.
    enum ComputeNearFarMode
    {
        DO_NOT_COMPUTE_NEAR_FAR = 0,
        COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES,
        COMPUTE_NEAR_FAR_USING_PRIMITIVES
    };
    enum CullingModeValues
    {
        NO_CULLING = 0x0,
        VIEW_FRUSTUM_SIDES_CULLING = 0x1,
        NEAR_PLANE_CULLING = 0x2,
        FAR_PLANE_CULLING = 0x4,
        VIEW_FRUSTUM_CULLING = VIEW_FRUSTUM_SIDES_CULLING | NEAR_PLANE_CULLING | FAR_PLANE_CULLING,
        SMALL_FEATURE_CULLING = 0x8,
        DEFAULT_CULLING = VIEW_FRUSTUM_SIDES_CULLING | SMALL_FEATURE_CULLING,
        ENABLE_ALL_CULLING = VIEW_FRUSTUM_CULLING | SMALL_FEATURE_CULLING
    };
    using CullingMode = unsigned int;

    void setComputeNearFarMode(ComputeNearFarMode mode) { _computeNearFarMode = mode; }
    ComputeNearFarMode getComputeNearFarMode() const { return _computeNearFarMode; }
    void setCullingMode(CullingMode mode) { _cullingMode = mode; }
    CullingMode getCullingMode() const { return _cullingMode; }
    /// Multiplies the distances level-of-detail nodes see: above 1 coarser, below 1 finer.
    void setLODScale(float scale) { _lodScale = scale; }
    float getLODScale() const { return _lodScale; }
    /// The cull's traversal mask.
    void setCullMask(Node::NodeMask mask) { _cullMask = mask; }
    Node::NodeMask getCullMask() const { return _cullMask; }
    /// Smallest near / far ratio the near-far computation may produce.
    void setNearFarRatio(double ratio) { _nearFarRatio = ratio; }
    double getNearFarRatio() const { return _nearFarRatio; }
    /// Pixels below which small-feature culling drops a subgraph.
    void setSmallFeatureCullingPixelSize(float size) { _smallFeatureCullingPixelSize = size; }
    float getSmallFeatureCullingPixelSize() const { return _smallFeatureCullingPixelSize; }

    // Clearing, done when the camera's stage starts.
    void setClearColor(const Vec4f& color) { _clearColor = color; }
    const Vec4f& getClearColor() const { return _clearColor; }
    /// GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT by default; 0 clears nothing.
    void setClearMask(GLbitfield mask) { _clearMask = mask; }
    GLbitfield getClearMask() const { return _clearMask; }
    void setClearDepth(double depth) { _clearDepth = depth; }
    double getClearDepth() const { return _clearDepth; }
    void setClearStencil(int stencil) { _clearStencil = stencil; }
    int getClearStencil() const { return _clearStencil; }

    // Viewport.
    void setViewport(Viewport* viewport);
    /// Sets the held viewport's rectangle, or makes a viewport when there is none.
    void setViewport(int x, int y, int width, int height);
    Viewport* getViewport() { return _viewport.get(); }
    const Viewport* getViewport() const { return _viewport.get(); }

    // Projection.
    void setProjectionMatrix(const Matrixd& matrix) { _projectionMatrix = matrix; }
    const Matrixd& getProjectionMatrix() const { return _projectionMatrix; }
    void setProjectionMatrixAsOrtho(double left, double right, double bottom, double top, double zNear,
                                    double zFar);
    void setProjectionMatrixAsOrtho2D(double left, double right, double bottom, double top);
    void setProjectionMatrixAsFrustum(double left, double right, double bottom, double top, double zNear,
                                      double zFar);
    /// fovy in degrees.
    void setProjectionMatrixAsPerspective(double fovy, double aspectRatio, double zNear, double zFar);
    /// False when the projection is not of that kind.
    bool getProjectionMatrixAsOrtho(double& left, double& right, double& bottom, double& top, double& zNear,
                                    double& zFar) const;
    bool getProjectionMatrixAsFrustum(double& left, double& right, double& bottom, double& top, double& zNear,
                                      double& zFar) const;
    bool getProjectionMatrixAsPerspective(double& fovy, double& aspectRatio, double& zNear,
                                          double& zFar) const;

    // View.
    void setViewMatrix(const Matrixd& matrix);
    const Matrixd& getViewMatrix() const { return _viewMatrix; }
    void setViewMatrixAsLookAt(const Vec3d& eye, const Vec3d& center, const Vec3d& up);
    void getViewMatrixAsLookAt(Vec3d& eye, Vec3d& center, Vec3d& up, double lookDistance = 1.0) const;
    /// The inverse of the view matrix (the identity when it is singular).
    Matrixd getInverseViewMatrix() const;

    // Where the drawing goes.
    enum RenderOrder
    {
        PRE_RENDER,
        NESTED_RENDER,
        POST_RENDER
    };
    /// orderNum sorts cameras of the same order: lower first.
    void setRenderOrder(RenderOrder order, int orderNum = 0);
    RenderOrder getRenderOrder() const { return _renderOrder; }
    int getRenderOrderNum() const { return _renderOrderNum; }
    /// True when buffers are attached: the camera draws into textures or images.
    bool isRenderToTextureCamera() const { return !_bufferAttachmentMap.empty(); }

    enum RenderTargetImplementation
    {
        FRAME_BUFFER_OBJECT,
        PIXEL_BUFFER_RTT,
        PIXEL_BUFFER,
        FRAME_BUFFER,
        SEPARATE_WINDOW
    };
    /// The fallback becomes FRAME_BUFFER, which every context can draw to.
    void setRenderTargetImplementation(RenderTargetImplementation impl);
    /// The fallback is used where the implementation is not available.
    void setRenderTargetImplementation(RenderTargetImplementation impl, RenderTargetImplementation fallback);
    RenderTargetImplementation getRenderTargetImplementation() const { return _renderTargetImplementation; }
    RenderTargetImplementation getRenderTargetFallback() const { return _renderTargetFallback; }

    /// The colour buffers drawn to and read from (GL_NONE: the context's default).
    void setDrawBuffer(GLenum buffer) { _drawBuffer = buffer; }
    GLenum getDrawBuffer() const { return _drawBuffer; }
    void setReadBuffer(GLenum buffer) { _readBuffer = buffer; }
    GLenum getReadBuffer() const { return _readBuffer; }

    enum BufferComponent
    {
        DEPTH_BUFFER,
        STENCIL_BUFFER,
        PACKED_DEPTH_STENCIL_BUFFER,
        COLOR_BUFFER,
        COLOR_BUFFER0,
        COLOR_BUFFER1 = COLOR_BUFFER0 + 1,
        COLOR_BUFFER2 = COLOR_BUFFER0 + 2,
        COLOR_BUFFER3 = COLOR_BUFFER0 + 3,
        COLOR_BUFFER4 = COLOR_BUFFER0 + 4,
        COLOR_BUFFER5 = COLOR_BUFFER0 + 5,
        COLOR_BUFFER6 = COLOR_BUFFER0 + 6,
        COLOR_BUFFER7 = COLOR_BUFFER0 + 7
    };

    /// What one buffer is rendered into: a texture (level, face), an image read back after
    /// drawing, or a render buffer of an internal format.
    struct Attachment
    {
        GLenum _internalFormat = GL_NONE;
        ref_ptr<Image> _image;
        ref_ptr<Texture> _texture;
        unsigned int _level = 0;
        unsigned int _face = 0;
        bool _mipMapGeneration = false;
        unsigned int _multisampleSamples = 0;
        unsigned int _multisampleColorSamples = 0;
    };
    using BufferAttachmentMap = std::map<BufferComponent, Attachment>;

    /// A render buffer of the given internal format.
    void attach(BufferComponent buffer, GLenum internalFormat);
    /// Level and face of the texture (face: the cube-map face or the 3D slice).
    void attach(BufferComponent buffer, Texture* texture, unsigned int level = 0, unsigned int face = 0,
                bool mipMapGeneration = false, unsigned int multisampleSamples = 0,
                unsigned int multisampleColorSamples = 0);
    /// An image the drawing is read back into.
    void attach(BufferComponent buffer, Image* image, unsigned int multisampleSamples = 0,
                unsigned int multisampleColorSamples = 0);
    void detach(BufferComponent buffer);
    const BufferAttachmentMap& getBufferAttachmentMap() const { return _bufferAttachmentMap; }
    BufferAttachmentMap& getBufferAttachmentMap() { return _bufferAttachmentMap; }

    /// The context the camera draws in (held by reference).
    void setGraphicsContext(GraphicsContext* context);
    GraphicsContext* getGraphicsContext() { return _graphicsContext.get(); }
    const GraphicsContext* getGraphicsContext() const { return _graphicsContext.get(); }

    bool isBoundInParentFrame() const override
    {
        return _referenceFrame == RELATIVE_RF && _renderOrder == NESTED_RENDER;
    }

    bool computeLocalToWorldMatrix(Matrixd& matrix, NodeVisitor* nv) const override;
    bool computeWorldToLocalMatrix(Matrixd& matrix, NodeVisitor* nv) const override;

    /// The children's bound through the view when the camera lies in its parent's frame, else none.
    BoundingSphere computeBound() const override;

    void setThreadSafeRefUnref(bool threadSafe) override;
    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(State* state = nullptr) const override;

protected:
    ~Camera() override;

    ComputeNearFarMode _computeNearFarMode = COMPUTE_NEAR_FAR_USING_BOUNDING_VOLUMES;
    CullingMode _cullingMode = DEFAULT_CULLING;
    float _lodScale = 1.0f;
    Node::NodeMask _cullMask = 0xffffffff;
    double _nearFarRatio = 0.0005;
    float _smallFeatureCullingPixelSize = 2.0f;

    Vec4f _clearColor = Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
    GLbitfield _clearMask = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    double _clearDepth = 1.0;
    int _clearStencil = 0;

    ref_ptr<Viewport> _viewport;
    Matrixd _projectionMatrix;
    Matrixd _viewMatrix;

    RenderOrder _renderOrder = NESTED_RENDER;
    int _renderOrderNum = 0;
    RenderTargetImplementation _renderTargetImplementation = FRAME_BUFFER;
    RenderTargetImplementation _renderTargetFallback = FRAME_BUFFER;
    GLenum _drawBuffer = GL_NONE;
    GLenum _readBuffer = GL_NONE;
    BufferAttachmentMap _bufferAttachmentMap;

    ref_ptr<GraphicsContext> _graphicsContext;
};

} // namespace vrn
