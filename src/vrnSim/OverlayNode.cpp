/*
 * Drapes a subgraph over the node's children by rendering it into a texture that the children
 * sample through generated coordinates. traverse() picks the path by technique: the
 * object-dependent one fits its camera during update and shares one set of data between views,
 * while the view-dependent ones fit and render during cull, with separate data for each cull
 * visitor. getOverlayData() builds that data on demand, and the setters edit what already exists.
 * The perspective variant warps the overlay as it renders and undoes the warp in the children's
 * fragment shader, both driven by one y0 uniform.
 */
#include <vrnSim/OverlayNode.h>

#include "Implementation/FacePolytope.h"
#include "Implementation/OverlayFit.h"

#include <vrnDB/FileUtils.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/StateGraph.h>

#include <vrn/ComputeBoundsVisitor.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/DisplaySettings.h>
#include <vrn/Notify.h>
#include <vrn/Shader.h>
#include <vrn/State.h>
#include <vrn/TexEnv.h>
#include <vrn/TexGen.h>
#include <vrn/Viewport.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vrnSim
{

namespace
{

// makeShader() looks for these on the data path first. A vertex shader found there has to honour
// y0 and lightingEnabled, and a fragment shader texture_0, texture_1 and y0, because those are the
// uniforms the state sets supply.
const char* const rttVertexShaderFile = "shaders/overlay_perspective_rtt.vert";
const char* const mainFragmentShaderFile = "shaders/overlay_perspective_main.frag";

// Warps the overlay as it renders into the texture so that rows near the viewer (y = -1) get more
// texels; y = -1 and y = 1 stay where they are. The overlay is lit here by light 0 alone, as a
// directional light, because the warp leaves fixed-function lighting out.
const char* const rttVertexShaderSource =
    "uniform float y0;\n"
    "uniform bool lightingEnabled;\n"
    "\n"
    "void main()\n"
    "{\n"
    "    vec4 p = ftransform();\n"
    "    gl_Position = vec4(p.x * (1.0 + y0), p.y * y0 + 1.0, (p.z * y0 + 1.0) * 0.01, p.w * (p.y + y0));\n"
    "    if (lightingEnabled)\n"
    "    {\n"
    "        vec3 n = normalize(gl_NormalMatrix * gl_Normal);\n"
    "        float nDotVP = max(0.0, dot(n, normalize(vec3(gl_LightSource[0].position))));\n"
    "        float nDotHV = max(0.0, dot(n, vec3(gl_LightSource[0].halfVector)));\n"
    "        float pf = nDotVP == 0.0 ? 0.0 : pow(nDotHV, gl_FrontMaterial.shininess);\n"
    "        gl_FrontColor = gl_FrontLightModelProduct.sceneColor +\n"
    "                        gl_LightSource[0].ambient * gl_FrontMaterial.ambient +\n"
    "                        gl_LightSource[0].diffuse * nDotVP * gl_FrontMaterial.diffuse +\n"
    "                        gl_LightSource[0].specular * pf * gl_FrontMaterial.specular;\n"
    "    }\n"
    "    else\n"
    "    {\n"
    "        gl_FrontColor = gl_Color;\n"
    "    }\n"
    "}\n";

// Undoes the warp when the children look the overlay up: base texture on unit 0, overlay with its
// generated coordinates on unit 1.
const char* const mainFragmentShaderSource =
    "uniform sampler2D texture_0;\n"
    "uniform sampler2D texture_1;\n"
    "uniform float y0;\n"
    "\n"
    "void main()\n"
    "{\n"
    "    vec2 u = gl_TexCoord[1].xy * 2.0 - 1.0;\n"
    "    float k = 1.0 / (u.y + y0);\n"
    "    vec2 w = vec2(u.x * (1.0 + y0) * k, (u.y * y0 + 1.0) * k);\n"
    "    w = (w + 1.0) * 0.5;\n"
    "    vec4 base = texture2D(texture_0, gl_TexCoord[0].xy);\n"
    "    vec4 overlay = texture2D(texture_1, w);\n"
    "    gl_FragColor = vec4(mix(base.rgb, overlay.rgb, overlay.a), base.a);\n"
    "}\n";

// A shader from the data path when there is one there that reads, else the built-in source: a
// missing warp on one side of the texture would garble the overlay rather than lose it.
vrn::ref_ptr<vrn::Shader> makeShader(vrn::Shader::Type type, const char* fileName, const char* builtIn)
{
    std::string path = vrnDB::findDataFile(fileName, vrnDB::CASE_SENSITIVE);
    if (!path.empty())
    {
        vrn::ref_ptr<vrn::Shader> shader = vrn::Shader::readShaderFile(type, path);
        if (shader.valid()) return shader;
    }
    return new vrn::Shader(type, builtIn);
}

bool isTexEnvMode(unsigned int mode)
{
    // These are the values fillMainSubgraphStateSet() may cast to vrn::TexEnv::Mode; it deals with
    // 0, for no mode chosen, before asking.
    switch (mode)
    {
    case GL_DECAL:
    case GL_MODULATE:
    case GL_BLEND:
    case GL_REPLACE:
    case GL_ADD:
        return true;
    default:
        return false;
    }
}

vrnUtil::CullVisitor* asCullVisitor(vrn::NodeVisitor& nv)
{
    // The type turns other visitors away early. The cast is still needed because a visitor of cull
    // type may be of another class, and callers then only traverse the children.
    if (nv.getVisitorType() != vrn::NodeVisitor::CULL_VISITOR) return nullptr;
    return dynamic_cast<vrnUtil::CullVisitor*>(&nv);
}

unsigned int contextIDOf(vrnUtil::CullVisitor& cv)
{
    // A visitor without a state counts as context 0.
    return cv.getState() ? cv.getState()->getContextID() : 0u;
}

const vrn::CoordinateSystemNode* findCoordinateSystemNode(const vrn::NodeVisitor& nv)
{
    const vrn::NodePath& path = nv.getNodePath();
    // Searched from the end of the path, so the innermost coordinate system wins.
    for (auto it = path.rbegin(); it != path.rend(); ++it)
    {
        if (const auto* csn = dynamic_cast<const vrn::CoordinateSystemNode*>(*it)) return csn;
    }
    return nullptr;
}

// Whether lighting is in force where the rtt state set has just been pushed, by the same rules
// the draw's state stack merges modes with; the warp shader replaces fixed-function lighting and
// must do it only where lighting would be on.
bool isLightingOn(vrnUtil::StateGraph* current)
{
    // Graphs are followed through their parents, so the sets are gathered leaf first and then
    // replayed from the root down, the order in which modes are inherited.
    std::vector<const vrn::StateSet*> chain;
    for (vrnUtil::StateGraph* graph = current; graph; graph = graph->getParent())
    {
        if (graph->getStateSet()) chain.push_back(graph->getStateSet());
    }
    // Lighting counts as on when no set mentions it.
    unsigned int value = vrn::StateAttribute::ON;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    {
        unsigned int mode = (*it)->getMode(GL_LIGHTING);
        // A set that leaves lighting alone answers INHERIT; an explicit OFF (no bits at all)
        // is a setting like any other.
        if (mode & vrn::StateAttribute::INHERIT) continue;
        // ON with OVERRIDE above beats a plain OFF below, but OFF with PROTECTED below still turns
        // lighting off.
        if ((mode & vrn::StateAttribute::PROTECTED) || !(value & vrn::StateAttribute::OVERRIDE)) value = mode;
    }
    return (value & vrn::StateAttribute::ON) != 0;
}

} // namespace

OverlayNode::OverlayData::~OverlayData() = default;

// The setting has to be passed on to the parts one by one; those not built yet are skipped.
void OverlayNode::OverlayData::setThreadSafeRefUnref(bool threadSafe)
{
    vrn::Referenced::setThreadSafeRefUnref(threadSafe);
    if (_rttCamera.valid()) _rttCamera->setThreadSafeRefUnref(threadSafe);
    if (_texGenNode.valid()) _texGenNode->setThreadSafeRefUnref(threadSafe);
    if (_rttStateSet.valid()) _rttStateSet->setThreadSafeRefUnref(threadSafe);
    if (_mainStateSet.valid()) _mainStateSet->setThreadSafeRefUnref(threadSafe);
    if (_overlayTexture.valid()) _overlayTexture->setThreadSafeRefUnref(threadSafe);
}

OverlayNode::OverlayNode(OverlayTechnique technique)
    : _textureValidPerContext(vrn::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts(), 0),
      _overlayTechnique(technique)
{
    // Asks for update traversal even when no child needs it, because the object-dependent camera
    // is fitted during update.
    setNumChildrenRequiringUpdateTraversal(1);
    init();
}

// The overlay subgraph is shared with the source whatever copyop says. Cameras and textures are
// not: the copy builds its own in getOverlayData().
OverlayNode::OverlayNode(const OverlayNode& copy, const vrn::CopyOp& copyop)
    : vrn::Group(copy, copyop),
      _textureValidPerContext(vrn::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts(), 0),
      _overlayTechnique(copy._overlayTechnique), _overlaySubgraph(copy._overlaySubgraph),
      _texEnvMode(copy._texEnvMode), _textureUnit(copy._textureUnit), _textureSizeHint(copy._textureSizeHint),
      _overlayClearColor(copy._overlayClearColor), _continuousUpdate(copy._continuousUpdate),
      _overlayBaseHeight(copy._overlayBaseHeight),
      // The copy's cameras start with no fit at all, so the first update gives them one.
      _overlayDirty(true), _renderTargetImplementation(copy._renderTargetImplementation)
{
    // Added to the count left by the group copy, so that children needing updates stay counted.
    setNumChildrenRequiringUpdateTraversal(getNumChildrenRequiringUpdateTraversal() + 1);
    init();
}

OverlayNode::~OverlayNode() = default;

// Runs from the constructors and again when the technique or the render target changes, so each
// step has to bear repeating.
void OverlayNode::init()
{
    switch (_overlayTechnique)
    {
    case OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY:
        init_OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY();
        break;
    case VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY:
        init_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY();
        break;
    case VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY:
        init_VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY();
        break;
    }
}

void OverlayNode::init_OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY()
{
    if (vrn::isNotifyEnabled(vrn::INFO))
        vrn::notify(vrn::INFO) << "OverlayNode::init() - OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY"
                               << std::endl;
    // Builds the data kept under the null key, which all views share, before the first traversal
    // asks for it.
    getOverlayData(nullptr);
}

// Nothing is built yet, because this data is keyed by cull visitor and comes into being when one
// first arrives. The same goes for the perspective variant.
void OverlayNode::init_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY()
{
    if (vrn::isNotifyEnabled(vrn::INFO))
        vrn::notify(vrn::INFO) << "OverlayNode::init() - VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY"
                               << std::endl;
}

void OverlayNode::init_VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY()
{
    if (vrn::isNotifyEnabled(vrn::INFO))
        vrn::notify(vrn::INFO) << "OverlayNode::init() - VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY"
                               << std::endl;
}

OverlayNode::OverlayData* OverlayNode::getOverlayData(vrnUtil::CullVisitor* cv)
{
    // The lookup can add an entry, so culls in several threads must take turns. The returned
    // pointer stays good after the lock is released because it points at the referenced object,
    // not at the map's slot.
    Loomwork::ScopedMutexLock lock(_perViewDataMutex);

    vrn::ref_ptr<OverlayData>& slot = _perViewData[cv];
    if (!slot.valid()) slot = new OverlayData;
    OverlayData& data = *slot;

    // Each part below is made only if absent, so repeated calls keep the fit and the state edits
    // made in between. The camera is the exception: it is replaced when its render target
    // implementation differs from the node's.
    const int size = int(_textureSizeHint);
    if (!data._overlayTexture.valid())
    {
        vrn::ref_ptr<vrn::Texture2D> texture = new vrn::Texture2D;
        texture->setTextureSize(size, size);
        texture->setInternalFormat(GL_RGBA);
        texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::LINEAR);
        texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::LINEAR);
        // A lookup outside the texture returns the border. In the clear colour it looks like empty
        // overlay, where clamping to the edge would smear the outermost texels over the ground.
        texture->setWrap(vrn::Texture::WRAP_S, vrn::Texture::CLAMP_TO_BORDER);
        texture->setWrap(vrn::Texture::WRAP_T, vrn::Texture::CLAMP_TO_BORDER);
        texture->setBorderColor(vrn::Vec4d(_overlayClearColor));
        data._overlayTexture = texture;
    }

    if (!data._rttCamera.valid() ||
        data._rttCamera->getRenderTargetImplementation() != _renderTargetImplementation)
    {
        vrn::ref_ptr<vrn::Camera> camera = new vrn::Camera;
        camera->setClearColor(_overlayClearColor);
        // The fitted view and projection are complete in themselves and must not be combined with
        // those of the main view.
        camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
        camera->setViewport(0, 0, size, size);
        // The traversals set near and far along with the rest of the fit, and recomputing them in
        // cull would override that.
        camera->setComputeNearFarMode(vrn::Camera::DO_NOT_COMPUTE_NEAR_FAR);
        // The texture has to be filled before the children that sample it are drawn.
        camera->setRenderOrder(vrn::Camera::PRE_RENDER, 0);
        camera->setRenderTargetImplementation(_renderTargetImplementation);
        camera->attach(vrn::Camera::COLOR_BUFFER, data._overlayTexture.get(), 0, 0, false, 0, 0);
        // The subgraph hangs under the camera and is not added to this group, so traversing the
        // children does not draw it directly.
        if (_overlaySubgraph.valid()) camera->addChild(_overlaySubgraph.get());
        data._rttCamera = camera;
    }

    if (!data._texGenNode.valid())
    {
        data._texGenNode = new vrn::TexGenNode;
        data._texGenNode->setTextureUnit(_textureUnit);
    }

    // One uniform object serves both state sets, since the lookup can undo the warp only with the
    // y0 used to render it.
    if (!data._y0Uniform.valid()) data._y0Uniform = new vrn::Uniform("y0", 0.0f);
    if (!data._lightingUniform.valid()) data._lightingUniform = new vrn::Uniform("lightingEnabled", true);

    if (!data._rttStateSet.valid())
    {
        data._rttStateSet = new vrn::StateSet;
        data._rttStateSet->addUniform(data._y0Uniform.get());
        data._rttStateSet->addUniform(data._lightingUniform.get());
        // The program gets a vertex shader alone, so the overlay's fragments still go through
        // fixed-function texturing.
        vrn::ref_ptr<vrn::Program> program = new vrn::Program;
        program->addShader(makeShader(vrn::Shader::VERTEX, rttVertexShaderFile, rttVertexShaderSource).get());
        data._rttStateSet->setAttribute(program.get());
    }

    // This program has a fragment shader alone, so the fixed-function vertex stage still generates
    // the coordinates it reads. The view-dependent traversal attaches it when the perspective
    // technique is chosen.
    if (!data._mainProgram.valid())
    {
        data._mainProgram = new vrn::Program;
        data._mainProgram->addShader(
            makeShader(vrn::Shader::FRAGMENT, mainFragmentShaderFile, mainFragmentShaderSource).get());
    }

    if (!data._mainStateSet.valid())
    {
        // Comes last because filling it needs the texture, the generation node and the y0 uniform
        // made above.
        data._mainStateSet = new vrn::StateSet;
        fillMainSubgraphStateSet(data);
    }

    return &data;
}

// Expects an empty state set: it is called for a new one, and after clear() from
// updateMainSubgraphStateSet().
void OverlayNode::fillMainSubgraphStateSet(OverlayData& data) const
{
    vrn::StateSet& stateset = *data._mainStateSet;
    stateset.addUniform(data._y0Uniform.get());
    stateset.addUniform(new vrn::Uniform("texture_0", 0));
    stateset.addUniform(new vrn::Uniform("texture_1", 1));
    stateset.setTextureAttributeAndModes(_textureUnit, data._overlayTexture.get(), vrn::StateAttribute::ON);
    // All four coordinates are generated because the object-dependent frustum needs Q for its
    // perspective divide.
    stateset.setTextureMode(_textureUnit, GL_TEXTURE_GEN_S, vrn::StateAttribute::ON);
    stateset.setTextureMode(_textureUnit, GL_TEXTURE_GEN_T, vrn::StateAttribute::ON);
    stateset.setTextureMode(_textureUnit, GL_TEXTURE_GEN_R, vrn::StateAttribute::ON);
    stateset.setTextureMode(_textureUnit, GL_TEXTURE_GEN_Q, vrn::StateAttribute::ON);
    // The generation planes are named here too, so that the draw switches to this overlay's own
    // planes wherever its state set is in force: another overlay on the same unit has planes of
    // its own. The texture generation node still positions them, and the draw sends them in the
    // frame where that node was culled.
    if (data._texGenNode.valid() && data._texGenNode->getTexGen())
        stateset.setTextureAttribute(_textureUnit, data._texGenNode->getTexGen());
    // Zero means that no mode was asked for, so the set says nothing about the unit's environment.
    if (_texEnvMode == 0) return;
    if (!isTexEnvMode(_texEnvMode))
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::OverlayNode: 0x" << std::hex << _texEnvMode << std::dec
                << " is not a texture environment mode; the unit's environment is left alone." << std::endl;
        return;
    }
    stateset.setTextureAttribute(_textureUnit, new vrn::TexEnv(vrn::TexEnv::Mode(_texEnvMode)));
}

void OverlayNode::updateMainSubgraphStateSet()
{
    if (vrn::isNotifyEnabled(vrn::INFO))
        vrn::notify(vrn::INFO) << "OverlayNode::updateMainSubgraphStateSet()" << std::endl;
    for (auto& entry : _perViewData)
    {
        OverlayData& data = *entry.second;
        // The generation node has to follow the unit, or the planes would be positioned on the
        // former one.
        if (data._texGenNode.valid()) data._texGenNode->setTextureUnit(_textureUnit);
        if (!data._mainStateSet.valid()) continue;
        // Clearing drops what was set on the former unit, which refilling alone would leave
        // behind. It drops the warp program too, and the next perspective fit attaches it again.
        data._mainStateSet->clear();
        fillMainSubgraphStateSet(data);
    }
}

void OverlayNode::setOverlayTechnique(OverlayTechnique technique)
{
    if (_overlayTechnique == technique) return;
    _overlayTechnique = technique;
    // Only the object-dependent technique has data to build here. Entries made for the former
    // technique stay in the map.
    init();
}

void OverlayNode::setOverlaySubgraph(vrn::Node* node)
{
    if (_overlaySubgraph == node) return;
    _overlaySubgraph = node;
    // Existing cameras need the swap here because getOverlayData() adds the subgraph only when it
    // creates a camera. A null node leaves them empty.
    for (auto& entry : _perViewData)
    {
        vrn::Camera* camera = entry.second->_rttCamera.get();
        if (!camera) continue;
        camera->removeChildren(0, camera->getNumChildren());
        if (node) camera->addChild(node);
    }
    dirtyOverlayTexture();
}

void OverlayNode::dirtyOverlayTexture()
{
    // Zero makes the object-dependent cull render again in each context, and the flag makes the
    // next update refit the camera. The view-dependent traversal reads neither, as it fits and
    // renders during cull.
    std::fill(_textureValidPerContext.begin(), _textureValidPerContext.end(), 0);
    _overlayDirty = true;
}

void OverlayNode::setTexEnvMode(unsigned int mode)
{
    // The value is stored unchecked; fillMainSubgraphStateSet() tests it and warns when it is no
    // known mode.
    _texEnvMode = mode;
    updateMainSubgraphStateSet();
}

void OverlayNode::setOverlayTextureUnit(unsigned int unit)
{
    _textureUnit = unit;
    updateMainSubgraphStateSet();
}

void OverlayNode::setOverlayTextureSizeHint(unsigned int size)
{
    if (_textureSizeHint == size) return;
    _textureSizeHint = size;
    // Texture and viewport change together so that the camera covers the whole texture. Data built
    // later reads the hint itself.
    for (auto& entry : _perViewData)
    {
        OverlayData& data = *entry.second;
        if (data._overlayTexture.valid()) data._overlayTexture->setTextureSize(int(size), int(size));
        if (data._rttCamera.valid()) data._rttCamera->setViewport(0, 0, int(size), int(size));
    }
}

void OverlayNode::setRenderTargetImplementation(vrn::Camera::RenderTargetImplementation impl)
{
    if (_renderTargetImplementation == impl) return;
    _renderTargetImplementation = impl;
    // The new value is stored first, so that under the object-dependent technique init() makes a
    // fresh camera with it. The loop then switches the remaining cameras in place, and
    // getOverlayData() will find them matching and keep them.
    init();
    for (auto& entry : _perViewData)
    {
        if (entry.second->_rttCamera.valid()) entry.second->_rttCamera->setRenderTargetImplementation(impl);
    }
}

void OverlayNode::setThreadSafeRefUnref(bool threadSafe)
{
    vrn::Group::setThreadSafeRefUnref(threadSafe);
    // The subgraph is not a child of this group, so the group's own call does not reach it. The
    // same holds in the next two methods.
    if (_overlaySubgraph.valid()) _overlaySubgraph->setThreadSafeRefUnref(threadSafe);
    for (auto& entry : _perViewData)
        entry.second->setThreadSafeRefUnref(threadSafe);
}

void OverlayNode::resizeGLObjectBuffers(unsigned int maxSize)
{
    vrn::Group::resizeGLObjectBuffers(maxSize);
    if (_overlaySubgraph.valid()) _overlaySubgraph->resizeGLObjectBuffers(maxSize);
    for (auto& entry : _perViewData)
    {
        OverlayData& data = *entry.second;
        if (data._rttCamera.valid()) data._rttCamera->resizeGLObjectBuffers(maxSize);
        if (data._texGenNode.valid()) data._texGenNode->resizeGLObjectBuffers(maxSize);
        if (data._rttStateSet.valid()) data._rttStateSet->resizeGLObjectBuffers(maxSize);
        if (data._mainStateSet.valid()) data._mainStateSet->resizeGLObjectBuffers(maxSize);
        if (data._overlayTexture.valid()) data._overlayTexture->resizeGLObjectBuffers(maxSize);
    }
}

void OverlayNode::releaseGLObjects(vrn::State* state) const
{
    vrn::Group::releaseGLObjects(state);
    if (_overlaySubgraph.valid()) _overlaySubgraph->releaseGLObjects(state);
    for (const auto& entry : _perViewData)
    {
        const OverlayData& data = *entry.second;
        if (data._rttCamera.valid()) data._rttCamera->releaseGLObjects(state);
        if (data._texGenNode.valid()) data._texGenNode->releaseGLObjects(state);
        if (data._rttStateSet.valid()) data._rttStateSet->releaseGLObjects(state);
        if (data._mainStateSet.valid()) data._mainStateSet->releaseGLObjects(state);
        if (data._overlayTexture.valid()) data._overlayTexture->releaseGLObjects(state);
    }
}

void OverlayNode::setTextureValid(unsigned int contextID)
{
    // A context ID can exceed the count known at construction. Slots added on the way stay 0,
    // meaning not rendered: with one slot, context 2 grows the list to three and slot 1 remains 0.
    if (_textureValidPerContext.size() <= contextID)
        _textureValidPerContext.resize(std::size_t(contextID) + 1, 0);
    _textureValidPerContext[contextID] = 1;
}

void OverlayNode::traverse(vrn::NodeVisitor& nv)
{
    // Both view-dependent techniques share one traversal, which checks the technique again where
    // their fits differ.
    switch (_overlayTechnique)
    {
    case OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY:
        traverse_OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(nv);
        break;
    case VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY:
    case VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY:
        traverse_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(nv);
        break;
    }
}

namespace
{

// Points the texture generation and the overlay volume at what the camera now sees.
void applyTextureProjection(vrn::Camera& camera, vrn::TexGenNode& texGenNode, vrn::Polytope& overlayVolume)
{
    // Vectors are rows here, so the view matrix comes first in the product.
    vrn::Matrixd mvp = camera.getViewMatrix() * camera.getProjectionMatrix();
    // Clip space [-1, 1] onto texture space [0, 1].
    vrn::Matrixd mvpt = mvp * vrn::Matrixd::translate(1.0, 1.0, 1.0) * vrn::Matrixd::scale(0.5, 0.5, 0.5);
    // An existing TexGen is edited, not replaced, because the main state set may point at the same
    // object.
    if (!texGenNode.getTexGen()) texGenNode.setTexGen(new vrn::TexGen);
    // Eye-linear planes are tied to the modelview in force where the generation node is culled, so
    // both traversals cull it under this node's own matrix.
    texGenNode.getTexGen()->setMode(vrn::TexGen::EYE_LINEAR);
    texGenNode.getTexGen()->setPlanesFromMatrix(mvpt);
    // Near and far are left out, so the volume is bounded at its sides only and takes in children
    // at any depth along the camera's view.
    overlayVolume.setToUnitFrustum(false, false);
    // Planes are carried from clip to local space by the forward matrix, so nothing has to be
    // inverted.
    overlayVolume.transformProvidingInverse(mvp);
}

} // namespace

void OverlayNode::traverse_OBJECT_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(vrn::NodeVisitor& nv)
{
    // The null key gives one texture for all views, since this fit depends on the overlay's bound
    // and not on the viewer.
    OverlayData& data = *getOverlayData(nullptr);
    vrn::Camera& camera = *data._rttCamera;

    if (nv.getVisitorType() == vrn::NodeVisitor::UPDATE_VISITOR)
    {
        vrn::Group::traverse(nv);
        // Without continuous update, the fit is made once and then again only after the overlay is
        // marked dirty.
        if (!_continuousUpdate && !_overlayDirty) return;

        vrn::BoundingSphere bs;
        for (unsigned int i = 0; i < camera.getNumChildren(); ++i)
            bs.expandBy(camera.getChild(i)->getBound());

        if (bs.valid())
        {
            const vrn::CoordinateSystemNode* csn = findCoordinateSystemNode(nv);
            vrn::Vec3d centre(bs.center());
            double r = bs.radius();
            double d = centre.length();
            // Seen from the planet's centre; a bound centred on the planet's centre has no
            // direction to look in, so it gets the view from above instead.
            if (csn && csn->getEllipsoidModel() && d > 0.0)
            {
                // The floor keeps the near plane in front of the eye when the sphere reaches the
                // planet's centre. For d = 100 and r = 5 the planes lie at 95 and 105.
                double znear = std::max(d - r, 0.001 * (d + r));
                double zfar = d + r;
                // By similar triangles, a half width of t at znear grows to r at distance d. In
                // the same example t is 0.05 * 95 = 4.75.
                double t = (r / d) * znear;
                camera.setProjectionMatrixAsFrustum(-t, t, -t, t, znear, zfar);
                camera.setViewMatrixAsLookAt(vrn::Vec3d(0.0, 0.0, 0.0), centre, vrn::Vec3d(0.0, 1.0, 0.0));
            }
            else
            {
                // The eye sits 2r above the centre, so depths from r to 3r span the sphere
                // exactly.
                camera.setProjectionMatrixAsOrtho(-r, r, -r, r, r, 3.0 * r);
                camera.setViewMatrixAsLookAt(centre + vrn::Vec3d(0.0, 0.0, 2.0 * r), centre,
                                             vrn::Vec3d(0.0, 1.0, 0.0));
            }
            applyTextureProjection(camera, *data._texGenNode, data._overlayVolume);
        }
        // Lowered for an empty bound as well, so content that appears later needs
        // dirtyOverlayTexture() or continuous update to be fitted.
        _overlayDirty = false;
        return;
    }

    vrnUtil::CullVisitor* cv = asCullVisitor(nv);
    if (!cv)
    {
        vrn::Group::traverse(nv);
        return;
    }

    unsigned int contextID = contextIDOf(*cv);
    if (_textureValidPerContext.size() <= contextID)
        _textureValidPerContext.resize(std::size_t(contextID) + 1, 0);
    // The texture's contents belong to a context, so each context renders it once and then reuses
    // it until it is marked dirty.
    if (_textureValidPerContext[contextID] == 0 || _continuousUpdate)
    {
        // Handed over before each render, so a colour changed since the camera was built takes
        // effect.
        camera.setClearColor(_overlayClearColor);
        camera.accept(*cv);
        setTextureValid(contextID);
    }

    // Culled even when the texture is reused, because the planes have to be positioned with the
    // present view.
    data._texGenNode->accept(*cv);

    vrn::Matrixd mv;
    if (cv->getModelViewMatrix()) mv = *cv->getModelViewMatrix();
    vrn::Polytope eyeVolume;
    // Takes the volume from local to eye space; the plane transform wants the inverse of the
    // matrix that does so.
    eyeVolume.setAndTransformProvidingInverse(data._overlayVolume, vrn::Matrixd::inverse(mv));

    vrnUtil::CullingSet& projectionSet = cv->getProjectionCullingStack().back();
    vrnUtil::CullingSet& modelViewSet = cv->getCurrentCullingSet();
    // Each culling set gets the volume in its own space, eye for the projection set and local for
    // the current one. Children that meet the volume pick up the overlay state, and the rest are
    // drawn as usual.
    projectionSet.addStateFrustum(data._mainStateSet.get(), eyeVolume);
    modelViewSet.addStateFrustum(data._mainStateSet.get(), data._overlayVolume);

    vrn::Group::traverse(nv);

    // Undoes the two additions above. Left in place, they would apply the overlay state to nodes
    // culled after this one.
    projectionSet.getStateFrustumList().pop_back();
    modelViewSet.getStateFrustumList().pop_back();
}

void OverlayNode::traverse_VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY(vrn::NodeVisitor& nv)
{
    traverse_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(nv);
}

void OverlayNode::traverse_VIEW_DEPENDENT_WITH_ORTHOGRAPHIC_OVERLAY(vrn::NodeVisitor& nv)
{
    vrnUtil::CullVisitor* cv = asCullVisitor(nv);
    if (!cv)
    {
        vrn::Group::traverse(nv);
        return;
    }

    // Each cull visitor has its own camera and texture because the fit follows its view.
    OverlayData& data = *getOverlayData(cv);
    vrn::Camera& camera = *data._rttCamera;

    // Without a subgraph there is no bound to fit, so the children go through without the overlay
    // state.
    if (!_overlaySubgraph.valid())
    {
        vrn::Group::traverse(nv);
        return;
    }

    const vrn::CoordinateSystemNode* csn = findCoordinateSystemNode(nv);
    const vrn::EllipsoidModel* ellipsoid = csn ? csn->getEllipsoidModel() : nullptr;

    const vrn::BoundingSphere& bs = _overlaySubgraph->getBound();
    const vrn::Vec3d m(bs.center());
    const double r = bs.radius();

    // The children are culled first because the depth range below comes from them. The state graph
    // refers to this set by pointer, so the program, y0 and planes changed further down still
    // apply to what is culled here.
    cv->pushStateSet(data._mainStateSet.get());
    vrn::Group::traverse(nv);
    cv->popStateSet();

    // The view, with its depth fitted to what was just culled so its far plane is finite.
    vrn::Matrixd projection;
    // Clamping works on a copy, so the visitor's own projection stays as it was.
    if (cv->getProjectionMatrix()) projection = *cv->getProjectionMatrix();
    // Has to run before the near value is read, as it settles which distance that is.
    cv->computeNearPlane();
    double znear = cv->getCalculatedNearPlane();
    double zfar = cv->getCalculatedFarPlane();
    cv->clampProjectionMatrix(projection, znear, zfar);
    vrn::Matrixd modelView;
    if (cv->getModelViewMatrix()) modelView = *cv->getModelViewMatrix();
    const vrn::Matrixd mvp = modelView * projection;
    const vrn::Matrixd inverseMVP = vrn::Matrixd::inverse(mvp);

    FacePolytope frustum;
    frustum.setToUnitFrustum(true, true);
    for (FacePolytope::Face& face : frustum.getFaces())
    {
        // Planes and vertices both go from clip to local space, but planes take the forward matrix
        // and vertices its inverse.
        face.plane.transformProvidingInverse(mvp);
        for (vrn::Vec3d& v : face.vertices)
            v = v * inverseMVP;
    }

    // Only active children are visited, so parts switched off do not widen the fit.
    vrn::ComputeBoundsVisitor cbv(vrn::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
    _overlaySubgraph->accept(cbv);
    const vrn::BoundingBox& bb = cbv.getBoundingBox();

    FacePolytope volume;
    // A subgraph with nothing to bound gives no volume, and so no silhouette below.
    if (bb.valid())
    {
        // The box is then extended to the base surface, either the ellipsoid or the plane at
        // _overlayBaseHeight, so that the ground below a raised overlay belongs to the volume too.
        volume.setToBox(bb);
        if (ellipsoid)
            volume.extrudeToEllipsoid(vrn::Vec3d(0.0, 0.0, 0.0), ellipsoid, _overlayBaseHeight);
        else
            volume.extrudeToBasePlane(vrn::Vec3d(0.0, 0.0, _overlayBaseHeight), vrn::Vec3d(0.0, 0.0, 1.0));
    }

    if (data._debugGeode.valid())
    {
        // One cull adds at most three outlines, so dropping three whenever the count passes 100
        // keeps it from growing further.
        if (data._debugGeode->getNumDrawables() > 100) data._debugGeode->removeDrawables(0, 3);
        data._debugGeode->addDrawable(volume.makeOutlineGeometry(vrn::Vec4f(1.0f, 1.0f, 0.0f, 1.0f)).get());
        data._debugGeode->addDrawable(frustum.makeOutlineGeometry(vrn::Vec4f(0.0f, 0.0f, 1.0f, 1.0f)).get());
    }

    // The texture plane: D down onto the ground, S across the view, T away from the viewer.
    vrn::Vec3d down(0.0, 0.0, -1.0);
    // The origin is the planet's centre, so down points from the bound towards it. A bound centred
    // on the origin gives a zero vector, hence zero axes and an outline without extent.
    if (ellipsoid) down = OverlayFit::normalizedOrZero(-m);
    const OverlayFit::Axes axes =
        OverlayFit::textureAxes(down, vrn::Vec3d(cv->getLookVectorLocal()), vrn::Vec3d(cv->getUpLocal()));

    // What remains is the part of the volume in view, so texels are not spent on ground off
    // screen.
    for (const FacePolytope::Face& face : frustum.getFaces())
        volume.clipByPlane(face.plane, face.name);

    std::vector<vrn::Vec3d> silhouette;
    volume.collectSilhouette(down, silhouette);
    // Measured from m, where the camera is placed below, so s and t serve directly as window
    // coordinates.
    const OverlayFit::Outline outline =
        OverlayFit::projectSilhouette(silhouette, m, vrn::Vec3d(cv->getEyeLocal()), axes);

    // Nothing of the volume in view, or an outline without area: the camera keeps its last fit.
    if (!outline.hasArea())
    {
        camera.setClearColor(_overlayClearColor);
        camera.accept(*cv);
        return;
    }

    if (data._debugGeode.valid())
        data._debugGeode->addDrawable(volume.makeOutlineGeometry(vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f)).get());

    const bool perspective = _overlayTechnique == VIEW_DEPENDENT_WITH_PERSPECTIVE_OVERLAY;
    if (!perspective)
    {
        // An earlier perspective fit may have left its program in the set, and it would unwarp a
        // texture that is not warped.
        data._mainStateSet->removeAttribute(vrn::StateAttribute::PROGRAM);
        const OverlayFit::Window w = OverlayFit::orthographicWindow(outline);
        // The eye is at the bounding sphere's centre, so depths from -r to r take in the whole
        // overlay.
        camera.setProjectionMatrixAsOrtho(w.left, w.right, w.bottom, w.top, -r, r);
    }
    else
    {
        // The angle between the view's two lower side edges decides when the fitted wedge counts
        // as too wide.
        const OverlayFit::PerspectiveFit fit =
            OverlayFit::perspectiveFit(outline, OverlayFit::lowerEdgeAngle(inverseMVP));
        // y0 and the window below come from the same fit and have to be set together.
        data._y0Uniform->set(fit.y0);
        data._mainStateSet->setAttribute(data._mainProgram.get());
        camera.setProjectionMatrixAsOrtho(fit.window.left, fit.window.right, fit.window.bottom,
                                          fit.window.top, -r, r);
    }

    // Looks along down with t as up, which puts the camera's x axis along side: down (0,0,-1) and
    // t (0,1,0) give (1,0,0). The window was measured along these same axes.
    if (ellipsoid)
        camera.setViewMatrixAsLookAt(m, vrn::Vec3d(0.0, 0.0, 0.0), axes.t);
    else
        camera.setViewMatrixAsLookAt(m, vrn::Vec3d(vrn::Vec3f(m) + vrn::Vec3f(axes.w)), axes.t);

    // The generated coordinates come from the camera's unwarped matrices; the fragment shader then
    // applies the warp to them itself before the lookup.
    applyTextureProjection(camera, *data._texGenNode, data._overlayVolume);

    const unsigned int contextID = contextIDOf(*cv);

    if (perspective)
    {
        // Pushed around the camera alone, so that only the overlay is warped. The lighting test
        // has to follow the push, because it starts from the state graph this makes current.
        cv->pushStateSet(data._rttStateSet.get());
        data._lightingUniform->set(isLightingOn(cv->getCurrentStateGraph()));
    }

    camera.setClearColor(_overlayClearColor);
    camera.accept(*cv);

    // Popped before the generation node and the debug outlines are culled, so the warp does not
    // reach them.
    if (perspective) cv->popStateSet();

    setTextureValid(contextID);

    // Needs the planes set above and this node's own modelview, which is current again once the
    // camera has been culled.
    data._texGenNode->accept(*cv);
    if (data._debugGeode.valid()) data._debugGeode->accept(*cv);
}

} // namespace vrnSim
