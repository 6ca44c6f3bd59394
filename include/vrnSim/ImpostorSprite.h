#pragma once

#include <vrnSim/Export.h>

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/Camera.h>
#include <vrn/Drawable.h>
#include <vrn/Matrixd.h>
#include <vrn/StateSet.h>
#include <vrn/TexEnv.h>
#include <vrn/Texture2D.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <map>
#include <utility>
#include <vector>

namespace vrnSim
{

class Impostor;
class ImpostorSpriteManager;

/// One cached picture of an impostor's subgraph: a textured quad in the impostor's local
/// coordinates, the texture holding the picture, the render-to-texture camera that fills it, and
/// the eye point the picture was taken from.
///
/// Sprites are made and recycled by an ImpostorSpriteManager and owned by the sprite list of one
/// Impostor (per graphics context); the impostor fills the corners, control points and camera when
/// it renders. calcPixelError() says how far, in window pixels, the flat picture has drifted from
/// what the real geometry would show from the current eye: the impostor renders again once that
/// passes the cull visitor's threshold.
///
/// The quad is issued anew at every draw (no display list), so corner changes show at once.
/// Texturing, blending and the alpha test come from the state set the manager gave the sprite.
/// Copies and clones are fresh, empty sprites: a picture belongs to one view and context.
class VRNSIM_EXPORT ImpostorSprite : public vrn::Drawable
{
public:
    ImpostorSprite();

    vrn::Object* cloneType() const override { return new ImpostorSprite(); }
    vrn::Object* clone(const vrn::CopyOp&) const override { return new ImpostorSprite(); }
    bool isSameKindAs(const vrn::Object* obj) const override
    {
        return dynamic_cast<const ImpostorSprite*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "vrnSim"; }
    const char* className() const override { return "ImpostorSprite"; }

    /// The impostor whose sprite list holds this sprite (a back link).
    void setParent(Impostor* parent) { _parent = parent; }
    Impostor* getParent() { return _parent; }
    const Impostor* getParent() const { return _parent; }

    /// The camera that renders the picture into the texture.
    void setCamera(vrn::Camera* camera);
    vrn::Camera* getCamera() { return _camera.get(); }
    const vrn::Camera* getCamera() const { return _camera.get(); }

    /// The eye point, in the impostor's local coordinates, the picture was rendered from.
    void setStoredLocalEyePoint(const vrn::Vec3f& v) { _storedLocalEyePoint = v; }
    const vrn::Vec3f& getStoredLocalEyePoint() const { return _storedLocalEyePoint; }

    /// Traversal number of the last cull that drew or rendered the sprite; the manager hands out
    /// only sprites idle long enough.
    void setLastFrameUsed(int frameNumber);
    int getLastFrameUsed() const { return _lastFrameUsed; }

    /// Corners in the order top-left, bottom-left, bottom-right, top-right as seen from the
    /// stored eye point. Call dirtyBound() after changing them.
    vrn::Vec3f* getCoords() { return _coords; }
    const vrn::Vec3f* getCoords() const { return _coords; }
    vrn::Vec2f* getTexCoords() { return _texCoords; }
    const vrn::Vec2f* getTexCoords() const { return _texCoords; }
    /// Per corner, a point between the corner and the stored eye point on the same line of sight;
    /// the on-screen gap between a corner and its control point is the parallax error.
    vrn::Vec3f* getControlCoords() { return _controlCoords; }
    const vrn::Vec3f* getControlCoords() const { return _controlCoords; }

    /// Records the texture and its size; the state set holds the texture's reference.
    void setTexture(vrn::Texture2D* tex, int s, int t);
    vrn::Texture2D* getTexture() { return _texture; }
    const vrn::Texture2D* getTexture() const { return _texture; }
    int s() const { return _s; }
    int t() const { return _t; }

    /// The largest on-screen distance, in pixels, between a corner and its control point under
    /// the local-to-window matrix given (model-view × projection × window). A corner that cannot
    /// be projected (on the eye plane) counts as an infinite error.
    float calcPixelError(const vrn::Matrixd& MVPW) const;

    vrn::BoundingBox computeBound() const override;
    void drawImplementation(vrn::RenderInfo& renderInfo) const override;

    bool supports(const AttributeFunctor&) const override { return true; }
    void accept(AttributeFunctor& af) override;
    bool supports(const ConstAttributeFunctor&) const override { return true; }
    void accept(ConstAttributeFunctor& af) const override;
    bool supports(const vrn::PrimitiveFunctor&) const override { return true; }
    void accept(vrn::PrimitiveFunctor& pf) const override;

protected:
    /// Gives an empty sprite (drawn transparent black): pictures are never copied.
    ImpostorSprite(const ImpostorSprite&);
    ImpostorSprite& operator=(const ImpostorSprite&) { return *this; }
    /// Leaves the manager's list, so the manager never sees a dead sprite.
    ~ImpostorSprite() override;

    friend class ImpostorSpriteManager;

    vrn::Vec4f _color;
    Impostor* _parent = nullptr;
    vrn::ref_ptr<vrn::Camera> _camera;

    ImpostorSpriteManager* _ism = nullptr;
    ImpostorSprite* _previous = nullptr;
    ImpostorSprite* _next = nullptr;
    /// Neighbours among the pool's sprites of the same texture size, in the pool's list order.
    ImpostorSprite* _previousOfSize = nullptr;
    ImpostorSprite* _nextOfSize = nullptr;

    int _lastFrameUsed = 0;
    vrn::Vec3f _storedLocalEyePoint;
    vrn::Vec3f _coords[4];
    vrn::Vec2f _texCoords[4];
    vrn::Vec3f _controlCoords[4];

    vrn::Texture2D* _texture = nullptr;
    int _s = 0;
    int _t = 0;
};

/// The pool of impostor sprites of one cull visitor (kept as the visitor's user data by the
/// impostors). It makes each sprite with its own state set (lighting and face culling off, blending on
/// by source alpha, transparent bin, alpha test > 0, the texture replacing the fragment colour) and a
/// linear-filtered texture, and keeps every sprite it made in one list ordered by hand-out, oldest
/// first.
///
/// createOrReuseImpostorSprite() returns the oldest sprite of the asked texture size that has not
/// been used since the given frame, or a new one; either way the sprite moves to the back of the
/// list. The pool holds no reference on its sprites: the impostors' sprite lists own them, and a
/// dying sprite unlinks itself. Use a pool from the thread of its cull visitor only.
class VRNSIM_EXPORT ImpostorSpriteManager : public vrn::Referenced
{
public:
    ImpostorSpriteManager();

    bool empty() const { return _first == nullptr; }
    ImpostorSprite* first() { return _first; }
    ImpostorSprite* last() { return _last; }

    /// Moves the sprite to the back of this list (taking it out of another pool's list first).
    void push_back(ImpostorSprite* is);
    /// Takes the sprite out of this list and clears its links; a sprite of another pool is left
    /// alone.
    void remove(ImpostorSprite* is);

    /// An idle sprite of s × t texels last used at or before frameNumber, or a new one.
    ImpostorSprite* createOrReuseImpostorSprite(int s, int t, int frameNumber);

    /// State sets handed out in turn from a reusable pool; reset() starts again from the first.
    vrn::StateSet* createOrReuseStateSet();
    void reset() { _reuseStateSetIndex = 0; }

protected:
    ~ImpostorSpriteManager() override;

    friend class ImpostorSprite;

    /// The sprites of one texture size in list order, and how far a hand-out may skip: every
    /// sprite up to and including skipThrough was last used after skipLimit when last looked at.
    /// Last-used frames only grow in use, so within a frame the hand-outs of a size do not walk
    /// again past the sprites already found busy.
    struct SizeList
    {
        ImpostorSprite* first = nullptr;
        ImpostorSprite* last = nullptr;
        ImpostorSprite* skipThrough = nullptr;
        int skipLimit = 0;
    };

    void unlink(ImpostorSprite* is);
    SizeList& sizeListOf(const ImpostorSprite* is) { return _sizeLists[{is->_s, is->_t}]; }
    static void unlinkFromSizeList(SizeList& list, ImpostorSprite* is);
    /// Puts a listed sprite into its size's list at the place its position in the pool's list gives
    /// (a walk back to the nearest sprite of that size: sizes change only by hand).
    void linkIntoSizeList(ImpostorSprite* is);
    /// A sprite's last-used frame went down: what was skipped may qualify again.
    void lastFrameUsedLowered(ImpostorSprite* is) { sizeListOf(is).skipThrough = nullptr; }
    /// A listed sprite's size changed from (oldS, oldT) to its current one.
    void sizeChanged(ImpostorSprite* is, int oldS, int oldT);

    vrn::ref_ptr<vrn::TexEnv> _texenv;
    vrn::ref_ptr<vrn::AlphaFunc> _alphafunc;
    vrn::ref_ptr<vrn::BlendFunc> _blendfunc;

    ImpostorSprite* _first = nullptr;
    ImpostorSprite* _last = nullptr;
    std::map<std::pair<int, int>, SizeList> _sizeLists;

    std::vector<vrn::ref_ptr<vrn::StateSet>> _stateSetList;
    unsigned int _reuseStateSetIndex = 0;
};

} // namespace vrnSim
