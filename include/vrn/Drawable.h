#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Export.h>
#include <vrn/GL.h>
#include <vrn/Object.h>
#include <vrn/PrimitiveFunctor.h>
#include <vrn/StateSet.h>
#include <vrn/Vec2d.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4d.h>
#include <vrn/Vec4f.h>
#include <vrn/Vec4ub.h>

#include <vector>

namespace vrn
{

class Geometry;
class Node;
class NodeVisitor;
class RenderInfo;
class State;

/// Something a Geode draws: a leaf of the scene that issues OpenGL itself. A subclass overrides
/// computeBound() (object-space box of what it draws) and drawImplementation() (the GL calls, made
/// through vrn::gl() with the drawable's state already applied), and the functor entries when
/// intersection or statistics code should see its triangles.
///
/// The box is cached: call dirtyBound() after changing what it is computed from; that also
/// dirties the bounds of the parent nodes. draw() either calls drawImplementation() directly or,
/// with setUseDisplayList(true) (off by default) and getSupportsDisplayList(), replays a display
/// list compiled on first draw in each graphics context; call dirtyDisplayList() after changing
/// anything drawn, so the lists are rebuilt.
///
/// Parents are back links kept by the containers (a Geode calls addParent/removeParent).
class VRN_EXPORT Drawable : public Object
{
public:
    using ParentList = std::vector<Node*>;

    Drawable();
    /// Shares the state set and callbacks unless copyop deep-copies state sets / callbacks.
    /// Display lists are never shared: the copy compiles its own.
    Drawable(const Drawable& drawable, const CopyOp& copyop = CopyOp());

    bool isSameKindAs(const Object* obj) const override
    {
        return dynamic_cast<const Drawable*>(obj) != nullptr;
    }
    const char* libraryName() const override { return "vrn"; }
    const char* className() const override { return "Drawable"; }

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    /// With a state: deletes that context's display list now (its context must be current).
    /// Without: every list is dropped and deleted at the next draw in its context.
    void releaseGLObjects(State* state = nullptr) const override;

    virtual Geometry* asGeometry() { return nullptr; }
    virtual const Geometry* asGeometry() const { return nullptr; }

    /// Derived data the intersection code keeps with the drawable (an acceleration structure over
    /// its triangles). dirtyBound() drops it; whoever sets it from several threads guards that.
    void setIntersectionCache(Referenced* cache) const { _intersectionCache = cache; }
    Referenced* getIntersectionCache() const { return _intersectionCache.get(); }

    // Parents.
    const ParentList& getParents() const { return _parents; }
    unsigned int getNumParents() const { return static_cast<unsigned int>(_parents.size()); }
    /// Null when i is out of range.
    Node* getParent(unsigned int i) { return i < _parents.size() ? _parents[i] : nullptr; }
    const Node* getParent(unsigned int i) const { return i < _parents.size() ? _parents[i] : nullptr; }
    void addParent(Node* node);
    /// Removes one occurrence; nothing when the node is not a parent.
    void removeParent(Node* node);

    // State.
    void setStateSet(StateSet* stateset);
    StateSet* getStateSet() { return _stateSet.get(); }
    const StateSet* getStateSet() const { return _stateSet.get(); }
    StateSet* getOrCreateStateSet();

    // Bound.
    /// Added to the computed box, so a drawable can reserve room for what it will draw later.
    void setInitialBound(const BoundingBox& bbox)
    {
        _initialBound = bbox;
        dirtyBound();
    }
    const BoundingBox& getInitialBound() const { return _initialBound; }
    /// Forgets the cached box and dirties the parents' bounds.
    void dirtyBound();
    const BoundingBox& getBound() const { return getBoundingBox(); }
    const BoundingBox& getBoundingBox() const;
    /// The object-space box of what the drawable draws; the base draws nothing (an invalid box).
    virtual BoundingBox computeBound() const;

    /// Replaces computeBound() when set.
    struct ComputeBoundingBoxCallback : public Object
    {
        ComputeBoundingBoxCallback() = default;
        ComputeBoundingBoxCallback(const ComputeBoundingBoxCallback& cb, const CopyOp& copyop)
            : Object(cb, copyop)
        {
        }
        VRN_OBJECT(vrn, ComputeBoundingBoxCallback)
        virtual BoundingBox computeBound(const Drawable&) const { return BoundingBox(); }
    };
    void setComputeBoundingBoxCallback(ComputeBoundingBoxCallback* callback);
    ComputeBoundingBoxCallback* getComputeBoundingBoxCallback() { return _computeBoundCallback.get(); }
    const ComputeBoundingBoxCallback* getComputeBoundingBoxCallback() const
    {
        return _computeBoundCallback.get();
    }

    // Display lists and buffer objects.
    /// A subclass whose drawing changes every frame says false; that also drops compiled lists.
    void setSupportsDisplayList(bool flag);
    bool getSupportsDisplayList() const { return _supportsDisplayList; }
    void setUseDisplayList(bool flag);
    bool getUseDisplayList() const { return _useDisplayList; }
    /// Recorded only: arrays are always drawn from client memory.
    virtual void setUseVertexBufferObjects(bool flag) { _useVertexBufferObjects = flag; }
    bool getUseVertexBufferObjects() const { return _useVertexBufferObjects; }
    /// Drops every compiled list; each is deleted and rebuilt at the next draw in its context.
    virtual void dirtyDisplayList();
    /// Estimated bytes of GL objects the drawable would compile (0 when unknown).
    virtual unsigned int getGLObjectSizeHint() const { return 0; }
    /// Builds the display list of the render info's context ahead of the first draw, when lists
    /// are in use. The context must be current.
    virtual void compileGLObjects(RenderInfo& renderInfo) const;

    // Callbacks.
    struct UpdateCallback : public Object
    {
        UpdateCallback() = default;
        UpdateCallback(const UpdateCallback& cb, const CopyOp& copyop) : Object(cb, copyop) {}
        VRN_OBJECT(vrn, UpdateCallback)
        virtual void update(NodeVisitor*, Drawable*) {}
    };
    virtual void setUpdateCallback(UpdateCallback* callback);
    UpdateCallback* getUpdateCallback() { return _updateCallback.get(); }
    const UpdateCallback* getUpdateCallback() const { return _updateCallback.get(); }

    struct EventCallback : public Object
    {
        EventCallback() = default;
        EventCallback(const EventCallback& cb, const CopyOp& copyop) : Object(cb, copyop) {}
        VRN_OBJECT(vrn, EventCallback)
        virtual void event(NodeVisitor*, Drawable*) {}
    };
    virtual void setEventCallback(EventCallback* callback);
    EventCallback* getEventCallback() { return _eventCallback.get(); }
    const EventCallback* getEventCallback() const { return _eventCallback.get(); }

    /// Lets the application cull a drawable itself: return true to leave it out of the frame.
    struct CullCallback : public Object
    {
        CullCallback() = default;
        CullCallback(const CullCallback& cb, const CopyOp& copyop) : Object(cb, copyop) {}
        VRN_OBJECT(vrn, CullCallback)
        virtual bool cull(NodeVisitor*, Drawable*, RenderInfo*) const { return false; }
    };
    virtual void setCullCallback(CullCallback* callback);
    CullCallback* getCullCallback() { return _cullCallback.get(); }
    const CullCallback* getCullCallback() const { return _cullCallback.get(); }

    /// Replaces the drawable's own drawImplementation in draw() (also while compiling a list); the
    /// default forwards to it, so a subclass can wrap the drawing.
    struct DrawCallback : public Object
    {
        DrawCallback() = default;
        DrawCallback(const DrawCallback& cb, const CopyOp& copyop) : Object(cb, copyop) {}
        VRN_OBJECT(vrn, DrawCallback)
        virtual void drawImplementation(RenderInfo& renderInfo, const Drawable* drawable) const;
    };
    virtual void setDrawCallback(DrawCallback* callback);
    DrawCallback* getDrawCallback() { return _drawCallback.get(); }
    const DrawCallback* getDrawCallback() const { return _drawCallback.get(); }

    /// Draws through the display list of the context when lists are in use, otherwise directly.
    virtual void draw(RenderInfo& renderInfo) const;
    /// The drawable's GL calls. State is already applied; leave GL state as found except for the
    /// current colour, normal and the client arrays (State tracks those).
    virtual void drawImplementation(RenderInfo& renderInfo) const = 0;

    // Functors.
    using AttributeType = unsigned int;
    enum AttributeTypes
    {
        VERTICES = 0,
        WEIGHTS = 1,
        NORMALS = 2,
        COLORS = 3,
        SECONDARY_COLORS = 4,
        FOG_COORDS = 5,
        ATTRIBUTE_6 = 6,
        ATTRIBUTE_7 = 7,
        TEXTURE_COORDS = 8,
        TEXTURE_COORDS_0 = TEXTURE_COORDS,
        TEXTURE_COORDS_1 = TEXTURE_COORDS_0 + 1,
        TEXTURE_COORDS_2 = TEXTURE_COORDS_0 + 2,
        TEXTURE_COORDS_3 = TEXTURE_COORDS_0 + 3,
        TEXTURE_COORDS_4 = TEXTURE_COORDS_0 + 4,
        TEXTURE_COORDS_5 = TEXTURE_COORDS_0 + 5,
        TEXTURE_COORDS_6 = TEXTURE_COORDS_0 + 6,
        TEXTURE_COORDS_7 = TEXTURE_COORDS_0 + 7
    };

    /// Visits a drawable's attribute arrays for editing in place (one apply per array, by type).
    class AttributeFunctor
    {
    public:
        virtual ~AttributeFunctor();
        virtual void apply(AttributeType, unsigned int, GLbyte*) {}
        virtual void apply(AttributeType, unsigned int, GLshort*) {}
        virtual void apply(AttributeType, unsigned int, GLint*) {}
        virtual void apply(AttributeType, unsigned int, GLubyte*) {}
        virtual void apply(AttributeType, unsigned int, GLushort*) {}
        virtual void apply(AttributeType, unsigned int, GLuint*) {}
        virtual void apply(AttributeType, unsigned int, float*) {}
        virtual void apply(AttributeType, unsigned int, double*) {}
        virtual void apply(AttributeType, unsigned int, Vec2f*) {}
        virtual void apply(AttributeType, unsigned int, Vec3f*) {}
        virtual void apply(AttributeType, unsigned int, Vec4f*) {}
        virtual void apply(AttributeType, unsigned int, Vec2d*) {}
        virtual void apply(AttributeType, unsigned int, Vec3d*) {}
        virtual void apply(AttributeType, unsigned int, Vec4d*) {}
        virtual void apply(AttributeType, unsigned int, Vec4ub*) {}
    };

    /// Read-only form of AttributeFunctor.
    class ConstAttributeFunctor
    {
    public:
        virtual ~ConstAttributeFunctor();
        virtual void apply(AttributeType, unsigned int, const GLbyte*) {}
        virtual void apply(AttributeType, unsigned int, const GLshort*) {}
        virtual void apply(AttributeType, unsigned int, const GLint*) {}
        virtual void apply(AttributeType, unsigned int, const GLubyte*) {}
        virtual void apply(AttributeType, unsigned int, const GLushort*) {}
        virtual void apply(AttributeType, unsigned int, const GLuint*) {}
        virtual void apply(AttributeType, unsigned int, const float*) {}
        virtual void apply(AttributeType, unsigned int, const double*) {}
        virtual void apply(AttributeType, unsigned int, const Vec2f*) {}
        virtual void apply(AttributeType, unsigned int, const Vec3f*) {}
        virtual void apply(AttributeType, unsigned int, const Vec4f*) {}
        virtual void apply(AttributeType, unsigned int, const Vec2d*) {}
        virtual void apply(AttributeType, unsigned int, const Vec3d*) {}
        virtual void apply(AttributeType, unsigned int, const Vec4d*) {}
        virtual void apply(AttributeType, unsigned int, const Vec4ub*) {}
    };

    virtual bool supports(const AttributeFunctor&) const { return false; }
    virtual void accept(AttributeFunctor&) {}
    virtual bool supports(const ConstAttributeFunctor&) const { return false; }
    virtual void accept(ConstAttributeFunctor&) const {}
    virtual bool supports(const PrimitiveFunctor&) const { return false; }
    virtual void accept(PrimitiveFunctor&) const {}
    virtual bool supports(const PrimitiveIndexFunctor&) const { return false; }
    virtual void accept(PrimitiveIndexFunctor&) const {}

protected:
    ~Drawable() override;

    /// Changes whenever the data computeBound() reads changes in place; a cached box taken at
    /// another value is recomputed. The base has no such data.
    virtual unsigned int getBoundStamp() const { return 0; }

    ParentList _parents;
    ref_ptr<StateSet> _stateSet;

    BoundingBox _initialBound;
    ref_ptr<ComputeBoundingBoxCallback> _computeBoundCallback;
    mutable BoundingBox _boundingBox;
    mutable bool _boundingBoxComputed = false;
    mutable unsigned int _boundStamp = 0;
    mutable ref_ptr<Referenced> _intersectionCache;

    bool _supportsDisplayList = true;
    bool _useDisplayList = false;
    bool _useVertexBufferObjects = false;

    struct ContextList
    {
        GLuint list = 0;
        bool stale = false;
    };
    mutable std::vector<ContextList> _contextLists;

    ref_ptr<UpdateCallback> _updateCallback;
    ref_ptr<EventCallback> _eventCallback;
    ref_ptr<CullCallback> _cullCallback;
    ref_ptr<DrawCallback> _drawCallback;

private:
    void drawInner(RenderInfo& renderInfo) const;
    /// The list slot of a context, grown when the context id is beyond the presized table.
    ContextList& contextList(unsigned int contextID) const;
    bool compileList(RenderInfo& renderInfo, ContextList& slot) const;
};

} // namespace vrn
