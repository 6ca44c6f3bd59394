/*
 * Replaces distant LOD subgraphs with flat textured quads, so that the children need not be drawn
 * again for each frame. During a cull, traverse picks the stored sprite taken from the nearest eye
 * point, and keeps it while its pixel error is tolerable. Otherwise createImpostorSprite takes one
 * from a pool kept on the cull visitor and culls the children through the sprite's own camera into
 * its texture. Wherever a sprite is unsuitable or cannot be made, the ordinary LOD traversal runs
 * instead. Sprites are listed per graphics context and point back to their owner, so a change of
 * owner, or its destruction, must update both sides.
 */
#include <vrnSim/Impostor.h>

#include <vrnUtil/CullVisitor.h>
#include <vrnUtil/RenderStage.h>

#include <vrn/DisplaySettings.h>
#include <vrn/NodeCallback.h>
#include <vrn/Notify.h>
#include <vrn/State.h>
#include <vrn/Viewport.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

namespace
{

/// The cull callback of a sprite's camera: culls the impostor's children as an LOD under the
/// camera's view, so they are rendered into the sprite's texture.
class ImpostorTraverseNodeCallback : public vrn::NodeCallback
{
public:
    explicit ImpostorTraverseNodeCallback(vrnSim::Impostor* impostor) : _impostor(impostor) {}

    // The call is qualified on purpose: a virtual call would land in Impostor::traverse, which
    // would try to place a sprite instead of culling the children that the sprite is to show.
    void operator()(vrn::Node*, vrn::NodeVisitor* nv) override
    {
        if (_impostor && nv) _impostor->vrn::LOD::traverse(*nv);
    }

    vrnSim::Impostor* getImpostor() const { return _impostor; }
    void detach() { _impostor = nullptr; }

protected:
    ~ImpostorTraverseNodeCallback() override = default;

    // A plain pointer that does not keep the impostor alive, so the impostor's destructor clears
    // it through detach. After that the callback culls nothing.
    vrnSim::Impostor* _impostor;
};

// A visitor without a state counts as context 0.
unsigned int contextIDOf(const vrnUtil::CullVisitor& cv)
{
    const vrn::State* state = cv.getState();
    return state ? state->getContextID() : 0u;
}

/// A power of two for a projected extent in pixels: the next one up once the extent reaches about
/// 1.23 times the one below.
int textureSizeFor(float extent)
{
    // Adding 0.7 before rounding down moves the switch to the next power below the midpoint. An
    // extent of 100 gives 6.64 + 0.7, so 7 and a size of 128, while 70 gives 6.13 + 0.7, so 6 and
    // a size of 64. A zero extent gives minus infinity, which the negated test below catches along
    // with NaN.
    const float exponent = std::floor(std::log(extent) / std::log(2.0f) + 0.7f);
    // At least one texel, so there is always something to render into; at most 2^30, which any
    // viewport halves down to its own size.
    if (!(exponent > 0.0f)) return 1;
    return 1 << static_cast<int>(std::min(exponent, 30.0f));
}

/// What a render now may hand out: sprites idle since that frame, never one used in this frame,
/// which is drawn or rendered into already.
int reuseFrameLimit(unsigned int traversalNumber, int framesToKeep)
{
    // Computed in 64 bits so that the subtraction cannot overflow before it is clamped. In frame
    // 100, keeping 0 or 1 frames gives a limit of 99, and keeping 10 gives 90.
    const long long limit = static_cast<long long>(static_cast<int>(traversalNumber)) -
                            static_cast<long long>(std::max(framesToKeep, 1));
    return static_cast<int>(std::max<long long>(limit, INT_MIN));
}

} // namespace

namespace vrnSim
{

Impostor::Impostor()
    : _impostorSpriteListBuffer(vrn::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts()),
      _impostorThreshold(-1.0f)
{
}

// The copy starts with empty sprite lists, because a sprite has a single parent and remains with
// the original.
Impostor::Impostor(const Impostor& es, const vrn::CopyOp& copyop)
    : vrn::LOD(es, copyop),
      _impostorSpriteListBuffer(vrn::DisplaySettings::instance()->getMaxNumberOfGraphicsContexts()),
      _impostorThreshold(es._impostorThreshold)
{
}

Impostor::~Impostor()
{
    for (ImpostorSpriteList& list : _impostorSpriteListBuffer)
    {
        for (vrn::ref_ptr<ImpostorSprite>& is : list)
        {
            // An entry that now names another impostor as its parent is skipped, so the new
            // owner's link stays intact.
            if (!is.valid() || is->getParent() != this) continue;
            // A sprite kept alive elsewhere (a render leaf, another pool user) must not lead back
            // here, neither through its parent nor through its camera's callback.
            is->setParent(nullptr);
            vrn::Camera* camera = is->getCamera();
            ImpostorTraverseNodeCallback* callback =
                camera ? dynamic_cast<ImpostorTraverseNodeCallback*>(camera->getCullCallback()) : nullptr;
            if (callback && callback->getImpostor() == this) callback->detach();
        }
    }
}

vrn::BoundingSphere Impostor::computeBound() const
{
    return vrn::LOD::computeBound();
}

void Impostor::setImpostorThresholdToBound(float ratio)
{
    // With a bounding radius of 10 and a ratio of 5 the threshold is 50. It is computed once, so
    // later changes of the bound do not move it.
    _impostorThreshold = getBound().radius() * ratio;
}

Impostor::ImpostorSpriteList& Impostor::getImpostorSpriteList(unsigned int contextID)
{
    if (_impostorSpriteListBuffer.size() <= contextID) _impostorSpriteListBuffer.resize(contextID + 1);
    return _impostorSpriteListBuffer[contextID];
}

const Impostor::ImpostorSpriteList& Impostor::getImpostorSpriteList(unsigned int contextID) const
{
    // The const overload grows the buffer as well, so a context asked about for the first time
    // yields an empty list instead of an index out of range.
    if (_impostorSpriteListBuffer.size() <= contextID) _impostorSpriteListBuffer.resize(contextID + 1);
    return _impostorSpriteListBuffer[contextID];
}

// Returns null for an empty list. The comparison is strict, so the earlier of two equally near
// sprites wins. Nearness alone does not make a sprite good enough; traverse still checks its pixel
// error.
ImpostorSprite* Impostor::findBestImpostorSprite(unsigned int contextID,
                                                 const vrn::Vec3f& currLocalEyePoint) const
{
    const ImpostorSpriteList& list = getImpostorSpriteList(contextID);
    float bestDistance2 = FLT_MAX;
    ImpostorSprite* best = nullptr;
    for (const vrn::ref_ptr<ImpostorSprite>& is : list)
    {
        const float distance2 = (currLocalEyePoint - is->getStoredLocalEyePoint()).length2();
        if (distance2 < bestDistance2)
        {
            bestDistance2 = distance2;
            best = is.get();
        }
    }
    return best;
}

void Impostor::addImpostorSprite(unsigned int contextID, ImpostorSprite* is)
{
    // A sprite already owned by this impostor is left where it is, which keeps it from being
    // listed twice. Refusing null here lets findBestImpostorSprite dereference its entries
    // unchecked.
    if (!is || is->getParent() == this) return;

    // Held while it changes hands, so that leaving the old list cannot destroy it.
    vrn::ref_ptr<ImpostorSprite> keep = is;
    getImpostorSpriteList(contextID).push_back(is);

    Impostor* previousOwner = is->getParent();
    if (previousOwner)
    {
        // Only the previous owner's list for the same context is searched. Once removed, the
        // sprite can no longer be picked there, where its picture would show the wrong children.
        ImpostorSpriteList& list = previousOwner->getImpostorSpriteList(contextID);
        ImpostorSpriteList::iterator it = std::find(list.begin(), list.end(), keep);
        if (it != list.end()) list.erase(it);
    }
    is->setParent(this);
}

void Impostor::traverse(vrn::NodeVisitor& nv)
{
    if (nv.getVisitorType() != vrn::NodeVisitor::CULL_VISITOR)
    {
        vrn::LOD::traverse(nv);
        return;
    }
    vrnUtil::CullVisitor* cv = dynamic_cast<vrnUtil::CullVisitor*>(&nv);
    if (!cv)
    {
        vrn::LOD::traverse(nv);
        return;
    }

    const vrn::Vec3f eyeLocal = nv.getEyePoint();
    const vrn::BoundingSphere bs = getBound();
    const unsigned int contextID = contextIDOf(*cv);

    if (!cv->getImpostorsActive())
    {
        vrn::LOD::traverse(nv);
        return;
    }

    // Distances are compared squared, which saves a square root. With a threshold of 50 and an LOD
    // scale of 1, an eye 40 away gives 2500 > 1600, so the children themselves are drawn.
    const float distance2 = (eyeLocal - bs.center()).length2();
    const float lodScale = cv->getLODScale();
    if (_impostorThreshold * _impostorThreshold > lodScale * lodScale * distance2)
    {
        vrn::LOD::traverse(nv);
        return;
    }

    // Too near for a flat picture to stand in: the parallax would show at once.
    if (distance2 < 2.0f * bs.radius() * bs.radius())
    {
        vrn::LOD::traverse(nv);
        return;
    }

    vrn::RefMatrix* matrix = cv->getModelViewMatrix();
    if (!matrix)
    {
        vrn::LOD::traverse(nv);
        return;
    }

    vrn::ref_ptr<ImpostorSprite> impostorSprite = findBestImpostorSprite(contextID, eyeLocal);
    if (impostorSprite.valid())
    {
        // The error is measured under the current view, so a sprite made for another eye point
        // serves until its error exceeds the visitor's threshold.
        const float error = impostorSprite->calcPixelError(*cv->getMVPW());
        if (error > cv->getImpostorPixelErrorThreshold()) impostorSprite = nullptr;
    }

    if (!impostorSprite.valid()) impostorSprite = createImpostorSprite(cv);
    if (!impostorSprite.valid())
    {
        vrn::LOD::traverse(nv);
        return;
    }

    // Marking the sprite as used in this frame puts it beyond reuseFrameLimit, so no other
    // impostor can be given it while this frame still draws it.
    impostorSprite->setLastFrameUsed(static_cast<int>(cv->getTraversalNumber()));

    if (cv->getComputeNearFarMode() != vrnUtil::CullVisitor::DO_NOT_COMPUTE_NEAR_FAR)
        cv->updateCalculatedNearFar(*matrix, *impostorSprite, false);

    // The push must be matched by the pop after the drawable is added, or the sprite's state would
    // leak onto whatever is culled next.
    const vrn::StateSet* stateset = impostorSprite->getStateSet();
    if (stateset) cv->pushStateSet(stateset);

    const vrn::Vec3f center = getCenter();
    const vrn::Matrixd& m = *matrix;
    // The negated eye-space z of the centre, using the matrix's third column because points
    // multiply from the left. A centre 30 units ahead has z = -30 and so a depth of 30.
    const double depth = -(center.x() * m(0, 2) + center.y() * m(1, 2) + center.z() * m(2, 2) + m(3, 2));
    cv->addDrawableAndDepth(impostorSprite.get(), matrix, static_cast<float>(depth));

    if (stateset) cv->popStateSet();
}

ImpostorSprite* Impostor::createImpostorSprite(vrnUtil::CullVisitor* cv)
{
    if (!cv) return nullptr;

    const unsigned int contextID = contextIDOf(*cv);

    // The pool travels as the visitor's user data, so impostors culled by the same visitor share
    // it. User data of any other type is replaced.
    ImpostorSpriteManager* impostorSpriteManager = dynamic_cast<ImpostorSpriteManager*>(cv->getUserData());
    if (!impostorSpriteManager)
    {
        impostorSpriteManager = new ImpostorSpriteManager;
        cv->setUserData(impostorSpriteManager);
    }

    vrn::RefMatrix* modelView = cv->getModelViewMatrix();
    vrn::Viewport* viewport = cv->getViewport();
    if (!modelView || !viewport || !viewport->valid())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::Impostor::createImpostorSprite(): the cull visitor has no "
                   "model-view matrix or viewport, no impostor sprite made."
                << std::endl;
        return nullptr;
    }
    const vrn::Matrixd MV = *modelView;

    const vrn::BoundingSphere bs = getBound();
    const vrn::Vec3f eye_local = cv->getEyeLocal();

    // Written as a negation so that a NaN radius is refused along with a negative one.
    if (!(bs.radius() >= 0.0f))
    {
        if (vrn::isNotifyEnabled(vrn::WARN)) vrn::notify(vrn::WARN) << "bb invalid" << std::endl;
        return nullptr;
    }

    const vrn::Vec3f& center = bs.center();
    const float radius = bs.radius();
    const vrn::Vec3f up_local = cv->getUpLocal();

    const float length = (center - eye_local).length();
    // From inside the sphere no cone of sight lines encloses it, so no quad can stand in for it.
    if (!(length * length - radius * radius > 0.0f))
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnSim::Impostor::createImpostorSprite(): the eye is inside the "
                   "bounding sphere, no impostor sprite made."
                << std::endl;
        return nullptr;
    }

    // lv points from the eye to the centre, sv to the right and tv up, so the quad faces the eye
    // rather than the view direction.
    const vrn::Vec3f lv = (center - eye_local) / length;
    vrn::Vec3f sv = lv ^ up_local;
    if (sv.length() > 0.0f) sv.normalize();
    const vrn::Vec3f tv = sv ^ lv;

    // The sight lines touching the sphere form a cone, and this is its radius at the centre's
    // distance, slightly more than the sphere's own. A radius of 3 seen from 5 away gives 3 * 5 /
    // 4 = 3.75. A quad of the plain radius would cut off the silhouette.
    const float coneRadius = radius * length / std::sqrt(length * length - radius * radius);
    const vrn::Vec3f sv_scaled = sv * coneRadius;
    const vrn::Vec3f tv_scaled = tv * coneRadius;

    const vrn::Vec3f topLeft = center - sv_scaled + tv_scaled;
    const vrn::Vec3f bottomLeft = center - sv_scaled - tv_scaled;
    const vrn::Vec3f bottomRight = center + sv_scaled - tv_scaled;
    const vrn::Vec3f topRight = center + sv_scaled + tv_scaled;

    const vrn::Matrixd& MVPW = *cv->getMVPW();
    // Two opposite corners in window coordinates give the quad's extent in pixels, which sets the
    // texture size.
    const vrn::Vec3f c00 = MVPW.preMult(bottomLeft);
    const vrn::Vec3f c11 = MVPW.preMult(topRight);
    const float dx = std::fabs(c00.x() - c11.x());
    const float dy = std::fabs(c00.y() - c11.y());

    int new_s = textureSizeFor(dx);
    int new_t = textureSizeFor(dy);
    // Halving keeps the size a power of two: 1024 in a viewport 1000 wide becomes 512. A viewport
    // narrower than one pixel would end at 0, hence the lower bound afterwards.
    while (new_s > viewport->width())
        new_s /= 2;
    while (new_t > viewport->height())
        new_t /= 2;
    new_s = std::max(new_s, 1);
    new_t = std::max(new_t, 1);

    const int frameNumber = static_cast<int>(cv->getTraversalNumber());
    // Held here: the render below may reach other impostors that share the pool.
    vrn::ref_ptr<ImpostorSprite> impostorSprite = impostorSpriteManager->createOrReuseImpostorSprite(
        new_s, new_t, reuseFrameLimit(cv->getTraversalNumber(), cv->getNumberOfFrameToKeepImpostorSprites()));
    if (!impostorSprite.valid())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: unable to create required impostor sprite." << std::endl;
        return nullptr;
    }

    // Must come before the camera is culled below: nested impostors may ask the same pool for a
    // sprite, and this stamp keeps them from getting this one.
    impostorSprite->setLastFrameUsed(frameNumber);
    addImpostorSprite(contextID, impostorSprite.get());

    vrn::StateSet* stateset = impostorSprite->getStateSet();
    if (cv->getDepthSortImpostorSprites() && stateset)
        stateset->setRenderBinDetails(10, "DepthSortedBin", vrn::StateSet::USE_RENDERBIN_DETAILS);

    vrn::Texture2D* texture = impostorSprite->getTexture();
    if (texture)
    {
        texture->setTextureSize(new_s, new_t);
        texture->setInternalFormat(GL_RGBA);
        texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::LINEAR);
        texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::LINEAR);
    }

    // The corners run anticlockwise from the top left, and the texture coordinates follow the same
    // order, so the image stands upright on the quad.
    vrn::Vec3f* coords = impostorSprite->getCoords();
    vrn::Vec2f* texcoords = impostorSprite->getTexCoords();
    coords[0] = topLeft;
    texcoords[0].set(0.0f, 1.0f);
    coords[1] = bottomLeft;
    texcoords[1].set(0.0f, 0.0f);
    coords[2] = bottomRight;
    texcoords[2].set(1.0f, 0.0f);
    coords[3] = topRight;
    texcoords[3].set(1.0f, 1.0f);
    // The corners were written through a plain pointer, so the bound has to be marked stale by
    // hand.
    impostorSprite->dirtyBound();

    // Each control point lies on the line from a corner to the eye, moved towards the eye by this
    // fraction. With 3.75 / 5 it is three quarters of the way. From the stored eye point it
    // coincides with its corner on screen, and as the eye moves sideways the two drift apart.
    const float ratio = coneRadius / length;
    vrn::Vec3f* controlcoords = impostorSprite->getControlCoords();
    for (int i = 0; i < 4; ++i)
        controlcoords[i] = coords[i] * (1.0f - ratio) + eye_local * ratio;
    impostorSprite->setStoredLocalEyePoint(eye_local);

    const vrn::Vec3f center_local = MV.preMult(center);

    vrn::Camera* camera = impostorSprite->getCamera();
    if (!camera)
    {
        camera = new vrn::Camera;
        impostorSprite->setCamera(camera);
    }

    // A sprite rendered again for the same impostor keeps its camera's callback.
    ImpostorTraverseNodeCallback* callback =
        dynamic_cast<ImpostorTraverseNodeCallback*>(camera->getCullCallback());
    // A reused sprite may still carry the callback of its former impostor, which would render that
    // one's children into this picture.
    if (!callback || callback->getImpostor() != this)
        camera->setCullCallback(new ImpostorTraverseNodeCallback(this));

    vrnUtil::RenderStage* previous_stage = cv->getRenderStage();
    if (previous_stage)
    {
        vrn::Vec4f clear_color = previous_stage->getClearColor();
        // Zero alpha leaves the texels that no child covers transparent, so the scene behind shows
        // around the silhouette.
        clear_color[3] = 0.0f;
        camera->setClearColor(clear_color);
        camera->setClearMask(previous_stage->getClearMask());
    }

    // The depth range encloses the sphere with a tenth to spare at either end. For radius 3 at
    // distance 5, in an unscaled view, near is 0.9 * 1.25 = 1.125 and far is 1.1 * 8.75 = 9.625.
    const float znear = 0.9f * MV.preMult(center - lv * coneRadius).length();
    const float zfar = 1.1f * MV.preMult(center + lv * coneRadius).length();
    const float nearRatio = znear / center_local.length();
    // The quad's half extents, measured at the centre's distance, are scaled back to the near
    // plane by similar triangles: 3.75 * 1.125 / 5 is about 0.84. The frustum's edges thus pass
    // through the quad's edges, and the picture fills the texture exactly.
    const float width = (MV.preMult(center + sv_scaled) - center_local).length() * nearRatio;
    const float height = (MV.preMult(center + tv_scaled) - center_local).length() * nearRatio;
    camera->setProjectionMatrixAsFrustum(-width, width, -height, height, znear, zfar);

    // Rotating about the eye turns the direction of the centre onto the line of sight, so the
    // picture is taken looking straight at the centre.
    const vrn::Vec3f rotate_from = center - eye_local;
    const vrn::Vec3f rotate_to = cv->getLookVectorLocal();
    const vrn::Matrixd rotation = vrn::Matrixd::translate(-eye_local) *
                                  vrn::Matrixd::rotate(rotate_from, rotate_to) *
                                  vrn::Matrixd::translate(eye_local);
    // The view matrix set next already contains the whole model-view matrix, so a relative frame
    // would apply it twice.
    camera->setReferenceFrame(vrn::Transform::ABSOLUTE_RF);
    camera->setViewMatrix(rotation * MV);

    camera->setViewport(0, 0, new_s, new_t);
    camera->setRenderTargetImplementation(vrn::Camera::FRAME_BUFFER_OBJECT, vrn::Camera::FRAME_BUFFER);
    // Rendered ahead of the main stage, so the texture is filled before the quad that samples it
    // is drawn.
    camera->setRenderOrder(vrn::Camera::PRE_RENDER, 0);
    camera->attach(vrn::Camera::COLOR_BUFFER, texture, 0, 0, false, 0, 0);

    // Culling the camera runs its callback, which sends this visitor through the impostor's
    // children. The matrices, viewport and attachment must all be set by now.
    camera->accept(*cv);

    // The pictures of one frame share a scratch framebuffer and are copied into their textures:
    // one target switch per frame instead of one per picture, and sprite textures that are cheap
    // to sample afterwards.
    if (previous_stage)
    {
        vrnUtil::RenderStage::RenderStageList& passes = previous_stage->getPreRenderList();
        for (vrnUtil::RenderStage::RenderStageList::reverse_iterator it = passes.rbegin();
             it != passes.rend(); ++it)
            if (it->second->getCamera() == camera)
            {
                it->second->setBatchable(true);
                break;
            }
    }

    // The plain pointer stays valid after the local reference goes, because this impostor's sprite
    // list holds the sprite.
    return impostorSprite.get();
}

} // namespace vrnSim
