#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrnUtil/Export.h>

#include <string>

namespace vrn
{
class Drawable;
class Node;
} // namespace vrn

namespace vrnUtil
{

class IntersectionVisitor;

/// What an IntersectionVisitor asks of a query shape (a segment, a plane, a group of them).
///
/// The visitor calls enter() on every node it reaches: return false and the node's subgraph is
/// skipped (test the node's bound, in the intersector's frame). Each enter() that returned true is
/// matched by one leave() once the subgraph is done. intersect() is called for every drawable of an
/// entered Geode; test the drawable's box first, then its triangles, and record results.
///
/// Below a Transform the visitor works with clone(iv): a copy of the query carried into the
/// transform's local frame (iv.getModelMatrix() is the local-to-root matrix). A clone records its
/// results into the intersector it was cloned from, so the caller reads everything from the
/// intersector it handed to the visitor.
///
/// The coordinate frame says where the query is given: MODEL, in the frame of the node the
/// traversal starts at; WORLD, in world coordinates, so a traversal started at a node below
/// transforms first carries the query down through that node's parents (its first parental path).
///
/// The disabled count lets a group switch members off for a subgraph: a disabled intersector sees no
/// enter(), leave() or intersect() calls until it is enabled again.
///
/// When the visitor wants a paged child at its finest level and cannot load it, it tells the
/// intersectors that entered the paged node through reportMissingData(), so that a query can tell
/// "nothing there" from "nothing known there".
class VRNUTIL_EXPORT Intersector : public vrn::Referenced
{
public:
    enum CoordinateFrame
    {
        MODEL,
        WORLD
    };

    explicit Intersector(CoordinateFrame cf = MODEL) : _coordinateFrame(cf) {}

    void setCoordinateFrame(CoordinateFrame cf) { _coordinateFrame = cf; }
    CoordinateFrame getCoordinateFrame() const { return _coordinateFrame; }

    /// A copy of the query in the local frame of the transform being entered, writing its results
    /// into this intersector's.
    virtual Intersector* clone(IntersectionVisitor& iv) = 0;
    virtual bool enter(const vrn::Node& node) = 0;
    virtual void leave() = 0;
    virtual void intersect(IntersectionVisitor& iv, vrn::Drawable* drawable) = 0;
    /// A part of the scene below node (a paged child the query needed) could not be loaded;
    /// reason says why (the file and the loader's message). Ignored unless a query keeps it.
    virtual void reportMissingData(IntersectionVisitor& /*iv*/, const vrn::Node& /*node*/,
                                   const std::string& /*reason*/)
    {
    }
    /// A box in this intersector's frame outside which it wants nothing (the box of a segment), so
    /// that a group of many can find the few members a node concerns without asking each; false
    /// when there is none.
    virtual bool getQueryBound(vrn::BoundingBoxd& /*box*/) const { return false; }
    /// For a query that is a segment: its ends, in this intersector's frame; a group tests them
    /// against a node's box before it asks the member. False for other queries.
    virtual bool getQuerySegment(vrn::Vec3d& /*start*/, vrn::Vec3d& /*end*/) const { return false; }
    /// Forgets the results and enables the intersector again, ready for another traversal.
    virtual void reset() { _disabledCount = 0; }
    virtual bool containsIntersections() = 0;

    bool disabled() const { return _disabledCount != 0; }
    void incrementDisabledCount() { ++_disabledCount; }
    void decrementDisabledCount()
    {
        if (_disabledCount > 0) --_disabledCount;
    }

protected:
    ~Intersector() override = default;

    CoordinateFrame _coordinateFrame;
    unsigned int _disabledCount = 0;
};

} // namespace vrnUtil
