#pragma once

#include <vrnSim/Export.h>

#include <Loomwork/Mutex.h>

#include <vrn/Camera.h>
#include <vrn/Geode.h>
#include <vrn/Group.h>
#include <vrn/NodeVisitor.h>
#include <vrn/Polytope.h>
#include <vrn/Program.h>
#include <vrn/StateSet.h>
#include <vrn/TexGenNode.h>
#include <vrn/Texture2D.h>
#include <vrn/Uniform.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <map>
#include <vector>

namespace vrnUtil
{
class CullVisitor;
}

namespace vrnSim
{

/// Drapes a picture over its children: the overlay subgraph (map symbols, a painted route, a
/// sensor footprint) is rendered into a texture by a pre-render camera, and the texture is
/// projected onto the children with eye-linear texture generation, so it lies on whatever ground
/// is under it.
///
///   vrn::ref_ptr<vrnSim::OverlayNode> overlay = new vrnSim::OverlayNode;
///   overlay->addChild(terrain);                // what the picture is draped over
///   overlay->setOverlaySubgraph(symbols);      // what is drawn, seen from above
///   overlay->dirtyOverlayTexture();            // after changing the symbols
///
/// Techniques:
/// - OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY: one texture for every view, fitted to the overlay
///   subgraph's bound in the update traversal, so run an update traversal before the first cull.
///   It is fitted again after dirtyOverlayTexture() or setOverlaySubgraph(), or every update with
///   setContinuousUpdate(true). Under a CoordinateSystemNode with an ellipsoid the texture is
///   projected from the planet's centre, else straight down the z axis.
/// - VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY: one texture per view, refitted every cull to the
///   part of the overlay volume (the subgraph's box extruded down to setOverlayBaseHeight) that
///   the view sees.
/// - VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY: as the previous, with the texture warped by GLSL
///   shaders so that texels gather near the viewer. The main subgraph's base texture must be on
///   unit 0 and the overlay on unit 1 (the shaders' "texture_0" and "texture_1"); the shaders can
///   be replaced by "shaders/overlay_perspective_rtt.vert" and "shaders/overlay_perspective_main.frag"
///   on the data path.
///
/// Per-view state lives in OverlayData records, one per cull visitor (under the null key for the
/// object-dependent technique); several views may be culled on several threads at once. Change
/// the node itself only between frames. The bound is the children's; the overlay subgraph is no
/// child and is reached only through the cameras.
class VRNSIM_EXPORT OverlayNode : public vrn::Group
{
public:
    enum OverlayTechnique
    {
        OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY = 0,
        VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY = 1,
        VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY = 2
    };

    explicit OverlayNode(OverlayTechnique technique = OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY);
    /// Takes the settings and shares the overlay subgraph; the copy makes its own cameras and
    /// textures, and fits its object-dependent projection on its first update traversal.
    OverlayNode(const OverlayNode& copy, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, OverlayNode)

    void traverse(vrn::NodeVisitor& nv) override;

    void setOverlayTechnique(OverlayTechnique technique);
    OverlayTechnique getOverlayTechnique() const { return _overlayTechnique; }

    /// Hands the subgraph to every camera and marks every texture for rendering again; may be null.
    void setOverlaySubgraph(vrn::Node* node);
    vrn::Node* getOverlaySubgraph() { return _overlaySubgraph.get(); }
    const vrn::Node* getOverlaySubgraph() const { return _overlaySubgraph.get(); }

    /// Renders the overlay again in every context and refits the object-dependent projection.
    void dirtyOverlayTexture();

    /// Renders (and, object-dependent, refits) every frame: for overlays that move.
    void setContinuousUpdate(bool update) { _continuousUpdate = update; }
    bool getContinuousUpdate() const { return _continuousUpdate; }

    /// The height the view-dependent overlay volume reaches down to, above the ellipsoid or the
    /// z = 0 plane.
    void setOverlayBaseHeight(double height) { _overlayBaseHeight = height; }
    double getOverlayBaseHeight() const { return _overlayBaseHeight; }

    /// Cleared to where nothing is drawn; the alpha of 0 lets the children show through.
    void setOverlayClearColor(const vrn::Vec4f& color) { _overlayClearColor = color; }
    const vrn::Vec4f& getOverlayClearColor() const { return _overlayClearColor; }

    /// How the overlay texel combines with the children's colour: GL_DECAL, GL_MODULATE,
    /// GL_BLEND, GL_REPLACE or GL_ADD; 0 leaves the unit's environment alone.
    void setTexEnvMode(unsigned int mode);
    unsigned int getTexEnvMode() const { return _texEnvMode; }

    /// The unit the overlay texture and its coordinate generation use; keep it free of the
    /// children's own textures.
    void setOverlayTextureUnit(unsigned int unit);
    unsigned int getOverlayTextureUnit() const { return _textureUnit; }

    /// Width and height of the overlay textures in texels.
    void setOverlayTextureSizeHint(unsigned int size);
    unsigned int getOverlayTextureSizeHint() const { return _textureSizeHint; }

    void setRenderTargetImplementation(vrn::Camera::RenderTargetImplementation impl);

    void setThreadSafeRefUnref(bool threadSafe) override;
    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(vrn::State* state = nullptr) const override;

protected:
    ~OverlayNode() override;

    /// What one view (or, object-dependent, every view) renders the overlay with.
    struct OverlayData : public vrn::Referenced
    {
        void setThreadSafeRefUnref(bool threadSafe) override;

        vrn::ref_ptr<vrn::Camera> _rttCamera;
        /// Pushed while the camera is culled under the perspective technique: the warp.
        vrn::ref_ptr<vrn::StateSet> _rttStateSet;
        /// Pushed while the children are culled: the overlay texture and its generation.
        vrn::ref_ptr<vrn::StateSet> _mainStateSet;
        vrn::ref_ptr<vrn::TexGenNode> _texGenNode;
        vrn::ref_ptr<vrn::Texture2D> _overlayTexture;
        /// The camera's volume in the node's local coordinates.
        vrn::Polytope _overlayVolume;
        /// When set by a caller, receives outlines of the view-dependent volumes each frame.
        vrn::ref_ptr<vrn::Geode> _debugGeode;
        vrn::ref_ptr<vrn::Program> _mainProgram;
        vrn::ref_ptr<vrn::Uniform> _y0Uniform;
        vrn::ref_ptr<vrn::Uniform> _lightingUniform;

    protected:
        ~OverlayData() override;
    };

    using PerViewData = std::map<vrnUtil::CullVisitor*, vrn::ref_ptr<OverlayData>>;

    void init();
    void init_OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY();
    void init_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY();
    void init_VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY();

    /// The record of a cull visitor (null: the shared one), made and completed on demand.
    OverlayData* getOverlayData(vrnUtil::CullVisitor* cv);

    void updateMainSubgraphStateSet();
    void fillMainSubgraphStateSet(OverlayData& data) const;

    void traverse_OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(vrn::NodeVisitor& nv);
    void traverse_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(vrn::NodeVisitor& nv);
    void traverse_VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY(vrn::NodeVisitor& nv);

    /// Marks the context's texture as rendered, growing the table when needed.
    void setTextureValid(unsigned int contextID);

    std::vector<int> _textureValidPerContext;
    OverlayTechnique _overlayTechnique;
    vrn::ref_ptr<vrn::Node> _overlaySubgraph;
    unsigned int _texEnvMode = GL_DECAL;
    unsigned int _textureUnit = 1;
    unsigned int _textureSizeHint = 1024;
    vrn::Vec4f _overlayClearColor = vrn::Vec4f(0.0f, 0.0f, 0.0f, 0.0f);
    bool _continuousUpdate = false;
    double _overlayBaseHeight = -100.0;
    bool _overlayDirty = false;
    vrn::Camera::RenderTargetImplementation _renderTargetImplementation = vrn::Camera::FRAME_BUFFER_OBJECT;
    Loomwork::Mutex _perViewDataMutex;
    PerViewData _perViewData;
};

} // namespace vrnSim
