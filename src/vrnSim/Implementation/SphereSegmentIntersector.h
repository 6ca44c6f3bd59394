#pragma once

#include <vrnSim/Export.h>

#include <vrn/Array.h>
#include <vrn/BoundingBox.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Math.h>
#include <vrn/Matrixd.h>
#include <vrn/Node.h>
#include <vrn/NodeVisitor.h>
#include <vrn/Notify.h>
#include <vrn/Plane.h>
#include <vrn/Polytope.h>
#include <vrn/Referenced.h>
#include <vrn/Transform.h>
#include <vrn/ref_ptr.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

// The machinery behind SphereSegment::computeIntersection: a visitor that picks the drawables whose
// boxes may touch the segment's box, the preparation of one drawable's triangles into a welded mesh
// with shared edges, the walk of the edges crossed by each bounding surface into polylines, and
// the trimming and joining of those polylines. Private to the library: the header is not installed.
//
// Positions handed to the boundaries are relative to the segment's centre; lines hold positions in
// the segment's local coordinates (centre added back).
namespace SphereSegmentIntersector
{

using Line = vrn::Vec3Array;
using LineList = std::vector<vrn::ref_ptr<Line>>;

/// Finds the drawables whose bounding boxes may touch a polytope given in the coordinates of the
/// segment, keeping for each the transform from its own coordinates into the segment's.
class PolytopeVisitor : public vrn::NodeVisitor
{
public:
    struct Hit
    {
        Hit(const vrn::Matrixd& matrix, const vrn::NodePath& nodePath, vrn::Drawable* drawable)
            : _matrix(matrix), _nodePath(nodePath), _drawable(drawable)
        {
        }

        vrn::Matrixd _matrix;
        vrn::NodePath _nodePath;
        vrn::ref_ptr<vrn::Drawable> _drawable;
    };
    using HitList = std::vector<Hit>;

    /// matrix carries the root's coordinates into the segment's; polytope is in the segment's.
    PolytopeVisitor(const vrn::Matrixd& matrix, const vrn::Polytope& polytope);

    const char* libraryName() const override { return "\"vrnSim\""; }
    const char* className() const override { return "\"PolytopeVisitor\""; }

    void apply(vrn::Node& node) override;
    void apply(vrn::Transform& transform) override;
    void apply(vrn::Geode& geode) override;

    HitList& getHits() { return _hits; }

private:
    using MatrixPolytope = std::pair<vrn::Matrixd, vrn::Polytope>;

    void pushEntry(const vrn::Matrixd& matrix);

    vrn::Polytope _segmentPolytope;
    std::vector<MatrixPolytope> _polytopeStack;
    HitList _hits;
};

/// Per-vertex classification: -1 inside a bound, 0 exactly on it, +1 outside it.
struct Region
{
    int _sphere = 0;
    int _azimuthRange = 0;
    int _azMinPlane = 0;
    int _azMaxPlane = 0;
    int _elevMin = 0;
    int _elevMax = 0;
};

class SphereBoundary;
class ElevationBoundary;
class AzimuthBoundary;

/// Reduces one drawable's triangles to those that may cross a bound of the segment, welds them
/// into a mesh, and walks the edges a bounding surface crosses into lines. Used as the base of a
/// vrn::TriangleIndexFunctor so the drawable's primitives arrive as index triples. Set the centre
/// and bounds, call classifyVertices, let the geometry accept the functor, then the three
/// preparation steps in order, then intersectEdges once per surface.
class TriangleIntersectOperator
{
public:
    enum IntersectionType
    {
        NO_INTERSECTION = 0,
        POINT_1 = 1,
        POINT_2 = 2,
        MID_POINT = 3,
        BOTH_ENDS = 4
    };

    struct Edge;

    /// Vertex indices in ascending order; the edge pointers stay null unless the triangle crosses a
    /// bound and edges were built.
    struct Triangle : public vrn::Referenced
    {
        Triangle(unsigned int p1, unsigned int p2, unsigned int p3) : _p1(p1), _p2(p2), _p3(p3) { sort(); }

        void sort();
        bool operator<(const Triangle& rhs) const;
        bool operator==(const Triangle& rhs) const
        {
            return _p1 == rhs._p1 && _p2 == rhs._p2 && _p3 == rhs._p3;
        }
        bool hasEdge(const Edge* edge) const { return _e1 == edge || _e2 == edge || _e3 == edge; }
        /// Counts e1, e2 and e3 crossed by the last surface tested (an edge met twice counts twice).
        unsigned int numIntersectingEdges() const;

        unsigned int _p1, _p2, _p3;
        Edge* _e1 = nullptr;
        Edge* _e2 = nullptr;
        Edge* _e3 = nullptr;

    protected:
        ~Triangle() override = default;
    };

    struct Edge : public vrn::Referenced
    {
        Edge(unsigned int p1, unsigned int p2) : _p1(p1), _p2(p2) {}

        void addTriangle(Triangle* tri);
        /// Drops the first occurrence, if any.
        void removeFromToTraverse(Triangle* tri);

        unsigned int _p1, _p2;
        std::vector<Triangle*> _edgeTriangles;
        int _intersectionType = NO_INTERSECTION;
        vrn::Vec3f _intersectionVertex;
        std::vector<Triangle*> _toTraverse;

    protected:
        ~Edge() override = default;
    };

    /// Orders edges by (p1, p2) and lets the set be searched by that key alone.
    struct EdgeLess
    {
        using is_transparent = void;
        using Key = std::pair<unsigned int, unsigned int>;
        bool operator()(const vrn::ref_ptr<Edge>& a, const vrn::ref_ptr<Edge>& b) const
        {
            return Key(a->_p1, a->_p2) < Key(b->_p1, b->_p2);
        }
        bool operator()(const vrn::ref_ptr<Edge>& a, const Key& b) const { return Key(a->_p1, a->_p2) < b; }
        bool operator()(const Key& a, const vrn::ref_ptr<Edge>& b) const { return a < Key(b->_p1, b->_p2); }
    };
    using EdgeSet = std::set<vrn::ref_ptr<Edge>, EdgeLess>;
    using TriangleList = std::vector<vrn::ref_ptr<Triangle>>;

    TriangleIntersectOperator() = default;

    /// Carries every vertex into segment space (p × matrix), relative to the centre, and classifies it.
    void classifyVertices(const vrn::Matrixd& matrix, const vrn::Vec3Array& array);
    /// The triangle test: counts the triangle as outside, inside or intersecting, keeping the last.
    void operator()(unsigned int p1, unsigned int p2, unsigned int p3);

    void removeDuplicateVertices();
    void removeDuplicateTriangles();
    void buildEdges();

    LineList intersectEdges(const SphereBoundary& boundary);
    LineList intersectEdges(const ElevationBoundary& boundary);
    LineList intersectEdges(const AzimuthBoundary& boundary);

    /// Fuses or joins the open lines of _generatedLines, nearest ends first, while the nearest pair
    /// lies within fuseDistance. doFuse welds the two ends into their midpoint instead of keeping
    /// both; allowJoinToSelf lets a line close on itself.
    void mergeLineEnds(float fuseDistance, bool doFuse, bool allowJoinToSelf);

    std::vector<vrn::Vec3f> _vertices;
    std::vector<Region> _regions;
    std::vector<bool> _vertexInIntersectionSet;
    std::vector<unsigned int> _candidateVertexIndices;
    std::vector<unsigned int> _remapIndices;
    TriangleList _triangles;
    EdgeSet _edges;

    vrn::Vec3f _centre;
    double _radius = -1.0;
    double _azMin = 0.0;
    double _azMax = 0.0;
    double _elevMin = 0.0;
    double _elevMax = 0.0;

    unsigned int _numOutside = 0;
    unsigned int _numInside = 0;
    unsigned int _numIntersecting = 0;

    LineList _generatedLines;

private:
    void classify(const vrn::Vec3f& p, Region& region) const;
    Edge* edge(unsigned int a, unsigned int b, Triangle* tri);
    template <class Boundary> LineList walkEdges(const Boundary& boundary);
};

/// The sphere of the operator's radius. Inside values are positive inside the sphere.
class SphereBoundary
{
public:
    explicit SphereBoundary(TriangleIntersectOperator* tio) : _tio(tio) {}

    bool testEdge(TriangleIntersectOperator::Edge& edge) const;
    double insideValue(const vrn::Vec3f& v) const;
    vrn::Vec3f cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const;
    const vrn::Vec3f& getCentre() const { return _tio->_centre; }

private:
    TriangleIntersectOperator* _tio;
};

/// The cone of points at one elevation. lowerOutside: points below the cone are outside.
class ElevationBoundary
{
public:
    ElevationBoundary(TriangleIntersectOperator* tio, double elevation, bool lowerOutside)
        : _tio(tio), _elevation(elevation), _lowerOutside(lowerOutside)
    {
    }

    bool testEdge(TriangleIntersectOperator::Edge& edge) const;
    double insideValue(const vrn::Vec3f& v) const;
    vrn::Vec3f cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const;
    const vrn::Vec3f& getCentre() const { return _tio->_centre; }

private:
    TriangleIntersectOperator* _tio;
    double _elevation;
    bool _lowerOutside;
};

/// The vertical plane through the centre at one azimuth; its signed distance grows towards larger
/// azimuths. lowerOutside: points at smaller azimuths are outside.
class AzimuthBoundary
{
public:
    AzimuthBoundary(TriangleIntersectOperator* tio, double azimuth, bool lowerOutside);

    bool testEdge(TriangleIntersectOperator::Edge& edge) const;
    double insideValue(const vrn::Vec3f& v) const;
    vrn::Vec3f cutPoint(const vrn::Vec3f& v1, const vrn::Vec3f& v2) const;
    const vrn::Vec3f& getCentre() const { return _tio->_centre; }
    const vrn::Plane& getPlane() const { return _plane; }

private:
    TriangleIntersectOperator* _tio;
    vrn::Plane _plane;
    bool _lowerOutside;
};

/// Replace the lines by their pieces inside the boundary. A line wholly inside is kept as the same
/// object; every other piece is a new line that starts and ends on the boundary.
void trimLines(LineList& lines, const SphereBoundary& boundary);
void trimLines(LineList& lines, const ElevationBoundary& boundary);
void trimLines(LineList& lines, const AzimuthBoundary& boundary);
/// As trimLines, keeping what lies inside either plane (an azimuth range wider than a half turn).
void trimLinesToAzimuthUnion(LineList& lines, const AzimuthBoundary& first, const AzimuthBoundary& second);

/// The nearest ends of one line and the candidates fed to it. Ties go to the earlier candidate and
/// the earlier pairing of ends; null or empty candidates are ignored.
struct LinePair
{
    explicit LinePair(Line* line) : _line1(line) {}

    void consider(Line* line);

    vrn::ref_ptr<Line> _line1;
    unsigned int _index1 = 0;
    vrn::ref_ptr<Line> _line2;
    unsigned int _index2 = 0;
    float _distance = 0.0f;

private:
    bool take(unsigned int i1, Line* line, unsigned int i2, bool always);
};

/// Tracing of the intersection steps goes to the INFO level.
inline bool tracing()
{
    return vrn::isNotifyEnabled(vrn::INFO);
}

inline std::ostream& trace()
{
    return vrn::notify(vrn::INFO);
}

/// Elevation as the classification measures it: the horizontal length in float, the angle in double.
inline double elevationOf(const vrn::Vec3f& v)
{
    return std::atan2(static_cast<double>(v.z()), static_cast<double>(sqrtf(v.x() * v.x() + v.y() * v.y())));
}

/// NaN coordinates sort after every number and beside each other, so sorting stays a strict weak
/// order whatever the mesh holds.
inline bool lessNaNLast(float a, float b)
{
    if (a < b) return true;
    if (b < a) return false;
    return !vrn::isNaN(a) && vrn::isNaN(b);
}

} // namespace SphereSegmentIntersector
