/*
 * Builds and reshapes a solid bounded by flat faces, each a named plane with a loop of vertices,
 * the plane's positive side being the inside. A box or unit frustum replaces the face list,
 * clipping cuts the solid down, and the two extrusions swap the faces toward a base for walls that
 * reach it. These steps all change the shared _faces, so their order matters, while the silhouette
 * and outline calls just read it. Faces hold no links to their neighbours: they are matched by
 * edges whose end points are exactly equal.
 */
#include "Implementation/FacePolytope.h"

#include <vrn/Array.h>
#include <vrn/Math.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateAttribute.h>
#include <vrn/StateSet.h>
#include <vrn/Vec3f.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace vrnSim
{

namespace
{

// Orders points by x, then y, then z, with no tolerance: coordinates that differ in the last bit
// are separate keys. Works for float and double vectors alike.
struct PointLess
{
    template <class V> bool operator()(const V& lhs, const V& rhs) const
    {
        if (lhs.x() != rhs.x()) return lhs.x() < rhs.x();
        if (lhs.y() != rhs.y()) return lhs.y() < rhs.y();
        return lhs.z() < rhs.z();
    }
};

using Edge = std::pair<vrn::Vec3d, vrn::Vec3d>;

struct EdgeLess
{
    // Compares the first ends, then the second ends. It relies on makeEdge having sorted the two
    // ends, otherwise one edge could appear under two keys.
    bool operator()(const Edge& lhs, const Edge& rhs) const
    {
        PointLess less;
        if (less(lhs.first, rhs.first)) return true;
        if (less(rhs.first, lhs.first)) return false;
        return less(lhs.second, rhs.second);
    }
};

// Edges are keyed without direction, so the two faces sharing one meet under the same key.
Edge makeEdge(const vrn::Vec3d& a, const vrn::Vec3d& b)
{
    // The smaller point goes first: (1,0,0)-(0,0,0) and (0,0,0)-(1,0,0) both become
    // (0,0,0)-(1,0,0).
    return PointLess()(b, a) ? Edge(b, a) : Edge(a, b);
}

using PointSet = std::set<vrn::Vec3f, PointLess>;

// Leaves a zero vector as it is, since it has no direction to scale to unit length.
template <class V> void normalizeIfNonZero(V& v)
{
    if (v.length() > 0) v.normalize();
}

// Points around centre seen along axis, by increasing angle; points at the same angle collapse
// into one, which is what merges the crossing points that two neighbouring faces both produce.
template <class Iterator>
std::vector<vrn::Vec3d> orderAngularly(Iterator begin, Iterator end, const vrn::Vec3d& centre,
                                       const vrn::Vec3d& axis)
{
    // The helper is the x or y axis, whichever the view axis leans on less, so the cross product
    // vanishes only for a zero axis. With axis (0,0,1) it is (0,1,0), which gives side (-1,0,0)
    // and up (0,1,0).
    vrn::Vec3d a =
        std::fabs(axis.y()) > std::fabs(axis.x()) ? vrn::Vec3d(1.0, 0.0, 0.0) : vrn::Vec3d(0.0, 1.0, 0.0);
    vrn::Vec3f side(axis ^ a);
    normalizeIfNonZero(side);
    vrn::Vec3f up(vrn::Vec3d(side) ^ axis);
    normalizeIfNonZero(up);

    std::map<double, vrn::Vec3d> byAngle;
    for (Iterator it = begin; it != end; ++it)
    {
        vrn::Vec3d p(*it);
        vrn::Vec3d delta = p - centre;
        // Side and up are both perpendicular to axis, so offsets along the axis do not affect the
        // angle and the points need not lie in one plane.
        double angle = std::atan2(vrn::Vec3d(up) * delta, vrn::Vec3d(side) * delta);
        // atan2 answers between -pi and pi; the shift makes the map start at side and run once
        // round, so -pi/2 is stored as 3pi/2.
        if (angle < 0.0) angle += vrn::TWO_PI;
        // A later point at an equal angle replaces the earlier one, even if their distances from
        // centre differ.
        byAngle[angle] = p;
    }
    std::vector<vrn::Vec3d> result;
    result.reserve(byAngle.size());
    for (const auto& entry : byAngle)
        result.push_back(entry.second);
    return result;
}

// The removed faces of an extrusion, their boundary edges (used by exactly one of them) and the
// mean of their vertices. False when there is nothing to extrude.
bool collectBoundary(const FacePolytope::Faces& removed, std::vector<Edge>& boundary, vrn::Vec3d& mean)
{
    if (removed.empty()) return false;
    std::map<Edge, unsigned int, EdgeLess> edgeCounts;
    vrn::Vec3d sum;
    std::size_t count = 0;
    for (const FacePolytope::Face& face : removed)
    {
        const std::vector<vrn::Vec3d>& v = face.vertices;
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            // The modulo closes the loop from the last vertex to the first. Two quads sharing an
            // edge give seven keys: the shared one counts 2, the other six count 1 and form the
            // boundary.
            ++edgeCounts[makeEdge(v[i], v[(i + 1) % v.size()])];
            // A vertex is added once per removed face that uses it, so the mean leans toward
            // shared corners. It serves as an interior reference point, not as an exact centroid.
            sum += v[i];
            ++count;
        }
    }
    if (count == 0) return false;
    mean = sum / double(count);
    for (const auto& entry : edgeCounts)
    {
        // Edges come out in key order, not in order around the rim, so callers must sort the
        // points themselves if they need a loop.
        if (entry.second == 1) boundary.push_back(entry.first);
    }
    return true;
}

// A wall's plane faces the inside, where the mean of the removed faces lies.
vrn::Plane facingPoint(const vrn::Vec3d& a, const vrn::Vec3d& b, const vrn::Vec3d& c,
                       const vrn::Vec3d& inside)
{
    vrn::Plane plane(a, b, c);
    // The order of the three points therefore does not matter to callers; the sign of the distance
    // to inside settles the direction.
    if (plane.distance(inside) < 0.0) plane.flip();
    return plane;
}

} // namespace
namespace
{

// Corners indexed as bit 0: x max (R), bit 1: y max (T), bit 2: z max (F).
enum Corner
{
    LBN = 0,
    RBN = 1,
    LTN = 2,
    RTN = 3,
    LBF = 4,
    RBF = 5,
    LTF = 6,
    RTF = 7
};

void appendFace(FacePolytope::Faces& faces, const char* name, const vrn::Plane& plane,
                const vrn::Vec3d* corners, Corner a, Corner b, Corner c, Corner d)
{
    // A box flat along an axis has no sides across it: such a face would repeat the edges of its
    // neighbours, and the edge counts of extrusion and silhouette would no longer find the rim.
    std::set<vrn::Vec3d, PointLess> distinct = {corners[a], corners[b], corners[c], corners[d]};
    // With zMin equal to zMax, the four side faces have two distinct corners each and are dropped.
    // The zMin and zMax faces remain and share the same four edges, so each edge still has two
    // faces.
    if (distinct.size() < 3) return;
    FacePolytope::Face face;
    face.name = name;
    face.plane = plane;
    face.vertices = {corners[a], corners[b], corners[c], corners[d]};
    faces.push_back(face);
}

// The caller provides room for eight corners. The bits of i match the Corner values: i = 5 has
// bits 0 and 2 set, giving (x1, y0, z1), which is RBF.
void cornersOf(double x0, double x1, double y0, double y1, double z0, double z1, vrn::Vec3d* corners)
{
    for (unsigned int i = 0; i < 8; ++i)
        corners[i].set((i & 1) ? x1 : x0, (i & 2) ? y1 : y0, (i & 4) ? z1 : z0);
}

} // namespace

// Produces the cube from -1 to 1 on each axis, with near at z = -1. Leaving out near or far leaves
// that end open, so its rim edges belong to a single face.
void FacePolytope::setToUnitFrustum(bool withNear, bool withFar)
{
    _faces.clear();
    vrn::Vec3d c[8];
    cornersOf(-1.0, 1.0, -1.0, 1.0, -1.0, 1.0, c);
    appendFace(_faces, "left", vrn::Plane(1.0, 0.0, 0.0, 1.0), c, LBN, LBF, LTF, LTN);
    appendFace(_faces, "right", vrn::Plane(-1.0, 0.0, 0.0, 1.0), c, RBN, RTN, RTF, RBF);
    appendFace(_faces, "bottom", vrn::Plane(0.0, 1.0, 0.0, 1.0), c, LBN, RBN, RBF, LBF);
    appendFace(_faces, "top", vrn::Plane(0.0, -1.0, 0.0, 1.0), c, RTF, LTF, LTN, RTN);
    if (withNear) appendFace(_faces, "near", vrn::Plane(0.0, 0.0, 1.0, 1.0), c, LBN, LTN, RTN, RBN);
    if (withFar) appendFace(_faces, "far", vrn::Plane(0.0, 0.0, -1.0, 1.0), c, LBF, RBF, RTF, LTF);
}

// The offsets make both planes of a pair positive inside: with xMin = 2 and xMax = 5, the point x
// = 3 is at distance 1 from the first and 2 from the second.
void FacePolytope::setToBox(const vrn::BoundingBox& bb)
{
    _faces.clear();
    double xMin = bb.xMin(), xMax = bb.xMax();
    double yMin = bb.yMin(), yMax = bb.yMax();
    double zMin = bb.zMin(), zMax = bb.zMax();
    vrn::Vec3d c[8];
    cornersOf(xMin, xMax, yMin, yMax, zMin, zMax, c);
    appendFace(_faces, "xMin", vrn::Plane(1.0, 0.0, 0.0, -xMin), c, LBN, LBF, LTF, LTN);
    appendFace(_faces, "xMax", vrn::Plane(-1.0, 0.0, 0.0, xMax), c, RBN, RTN, RTF, RBF);
    appendFace(_faces, "yMin", vrn::Plane(0.0, 1.0, 0.0, -yMin), c, LBN, RBN, RBF, LBF);
    appendFace(_faces, "yMax", vrn::Plane(0.0, -1.0, 0.0, yMax), c, RTF, LTF, LTN, RTN);
    appendFace(_faces, "zMin", vrn::Plane(0.0, 0.0, 1.0, -zMin), c, LBN, LTN, RTN, RBN);
    appendFace(_faces, "zMax", vrn::Plane(0.0, 0.0, -1.0, zMax), c, LBF, RBF, RTF, LTF);
}

// Keeps the part on the plane's positive side and closes the hole with a new face of the given
// name, which reuses the clipping plane.
void FacePolytope::clipByPlane(const vrn::Plane& plane, const std::string& name)
{
    Face cut;
    cut.name = name;
    cut.plane = plane;

    for (Faces::iterator it = _faces.begin(); it != _faces.end();)
    {
        int side = plane.intersect(it->vertices);
        if (side > 0)
        {
            ++it;
            continue;
        }
        if (side < 0)
        {
            it = _faces.erase(it);
            continue;
        }

        const std::vector<vrn::Vec3d>& v = it->vertices;
        std::vector<double> d(v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            d[i] = plane.distance(v[i]);

        std::vector<vrn::Vec3d> kept;
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            std::size_t j = (i + 1) % v.size();
            if (d[i] >= 0.0) kept.push_back(v[i]);
            // A vertex exactly on the plane belongs both to the trimmed face and to the new one.
            if (d[i] == 0.0) cut.vertices.push_back(v[i]);
            // The strict test skips edges with an end on the plane, which was already recorded
            // above, and keeps the divisor below from being zero.
            if (d[i] * d[j] < 0.0)
            {
                // Distances 3 and -1 give (3 * v[j] + v[i]) / 4, three quarters of the way to
                // v[j]. Swapping i and j negates both numerator and divisor, so the neighbouring
                // face, walking the edge the other way, gets the same point.
                vrn::Vec3d crossing = (v[j] * d[i] - v[i] * d[j]) / (d[i] - d[j]);
                kept.push_back(crossing);
                cut.vertices.push_back(crossing);
            }
        }
        it->vertices.swap(kept);
        ++it;
    }

    // No face was cut, so there is no hole to close.
    if (cut.vertices.empty()) return;
    vrn::Vec3d mean;
    for (const vrn::Vec3d& p : cut.vertices)
        mean += p;
    mean /= double(cut.vertices.size());
    // The crossings were gathered face by face, in no useful order; sorting them round their mean
    // turns them into a loop and merges the repeats.
    cut.vertices = orderAngularly(cut.vertices.begin(), cut.vertices.end(), mean, plane.getNormal());
    _faces.push_back(cut);
}

// Extends the solid to the plane through basePoint. baseNormal must have unit length, because the
// projection below multiplies by it twice without dividing, and it points from the base into the
// solid.
void FacePolytope::extrudeToBasePlane(const vrn::Vec3d& basePoint, const vrn::Vec3d& baseNormal)
{
    Faces removed;
    for (Faces::iterator it = _faces.begin(); it != _faces.end();)
    {
        // Faces parallel to baseNormal go too. For a box from z = 2 to 5 over a base at z = 0, the
        // bottom and four sides are removed, and new walls run from the top's edges down to 0.
        if (it->plane.getNormal() * baseNormal >= 0.0)
        {
            removed.push_back(*it);
            it = _faces.erase(it);
        }
        else
        {
            ++it;
        }
    }

    std::vector<Edge> boundary;
    vrn::Vec3d mean;
    if (!collectBoundary(removed, boundary, mean)) return;

    PointSet basePoints;
    for (const Edge& edge : boundary)
    {
        const vrn::Vec3d& v1 = edge.first;
        const vrn::Vec3d& v2 = edge.second;
        // Drops the point straight onto the base: with the base at the origin and normal (0,0,1),
        // (3,4,5) becomes (3,4,0).
        vrn::Vec3d p1 = v1 - baseNormal * (baseNormal * (v1 - basePoint));
        vrn::Vec3d p2 = v2 - baseNormal * (baseNormal * (v2 - basePoint));
        Face wall;
        wall.name = "baseSide";
        wall.vertices = {p1, p2, v2, v1};
        wall.plane = facingPoint(p1, v1, v2, mean);
        _faces.push_back(wall);
        // Neighbouring walls share a base corner; the set keeps it once.
        basePoints.insert(vrn::Vec3f(p1));
        basePoints.insert(vrn::Vec3f(p2));
    }

    Face base;
    base.name = "basePlane";
    base.plane = vrn::Plane(baseNormal, basePoint);
    base.vertices =
        orderAngularly(basePoints.begin(), basePoints.end(), vrn::Vec3d(vrn::Vec3f(mean)), baseNormal);
    _faces.push_back(base);
}

// Extends the solid toward centre with triangular walls that meet there, then cuts off the tip
// near baseHeight. Nothing happens if centre is on the inner side of every face.
void FacePolytope::extrudeToEllipsoid(const vrn::Vec3d& centre, const vrn::EllipsoidModel* ellipsoid,
                                      double baseHeight)
{
    Faces removed;
    for (Faces::iterator it = _faces.begin(); it != _faces.end();)
    {
        if (it->plane.distance(centre) < 0.0)
        {
            removed.push_back(*it);
            it = _faces.erase(it);
        }
        else
        {
            ++it;
        }
    }

    std::vector<Edge> boundary;
    vrn::Vec3d mean;
    if (!collectBoundary(removed, boundary, mean)) return;

    PointSet rim;
    for (const Edge& edge : boundary)
    {
        Face wall;
        wall.name = "baseSide";
        wall.vertices = {centre, edge.first, edge.second};
        wall.plane = facingPoint(centre, edge.first, edge.second, mean);
        _faces.push_back(wall);
        rim.insert(vrn::Vec3f(edge.first));
        rim.insert(vrn::Vec3f(edge.second));
    }

    std::vector<vrn::Vec3d> q;
    q.reserve(rim.size());
    for (const vrn::Vec3f& point : rim)
    {
        vrn::Vec3d p(point);
        double length = p.length();
        // The ellipsoid's own conversion stays exact on the polar axis, where a one-step geodetic
        // formula divides by a zero cosine. A point at the origin has no direction to move along.
        if (ellipsoid && length > 0.0)
        {
            double latitude, longitude, height;
            ellipsoid->convertXYZToLatLongHeight(p.x(), p.y(), p.z(), latitude, longitude, height);
            // Moves the point toward the origin by its excess height: at height 1000 with
            // baseHeight 200 it moves 800. A point whose height is not finite stays where it is,
            // as do all of them without an ellipsoid.
            if (std::isfinite(height)) p -= (p / length) * (height - baseHeight);
        }
        q.push_back(p);
    }

    // Fewer than three points, or points all in a line, give no base to cut along: the walls
    // then meet at the centre.
    if (q.size() < 3) return;
    vrn::Vec3d weighted;
    double totalArea = 0.0;
    for (std::size_t i = 0; i + 1 < q.size(); ++i)
    {
        const vrn::Vec3d& a = q[i];
        const vrn::Vec3d& b = q[i + 1];
        // Averages triangles of consecutive points, weighted by area, wrapping to the first point
        // at the end. Three points give the same triangle twice, which leaves the average
        // unchanged.
        const vrn::Vec3d& c = q[(i + 2) % q.size()];
        double area = 0.5 * ((a - b) ^ (b - c)).length();
        weighted += (a + b + c) * (area / 3.0);
        totalArea += area;
    }
    // Written as a negation so that a NaN area also stops here.
    if (!(totalArea > 0.0)) return;
    vrn::Vec3d g = weighted / totalArea;
    vrn::Vec3d normal = g;
    if (!(normal.length() > 0.0)) return;
    normal.normalize();
    // The normal points away from the origin, so the clip keeps the outer part. The walls must
    // already be in _faces, since they are what it cuts.
    clipByPlane(vrn::Plane(normal, g), "basePlane");
}

// Appends the outline seen along direction to points, leaving existing entries in place. The
// stored face pointers stay valid because _faces does not change here.
void FacePolytope::collectSilhouette(const vrn::Vec3d& direction, std::vector<vrn::Vec3d>& points) const
{
    std::map<Edge, std::vector<const Face*>, EdgeLess> edgeFaces;
    for (const Face& face : _faces)
    {
        const std::vector<vrn::Vec3d>& v = face.vertices;
        for (std::size_t i = 0; i < v.size(); ++i)
            edgeFaces[makeEdge(v[i], v[(i + 1) % v.size()])].push_back(&face);
    }

    PointSet outline;
    for (const auto& entry : edgeFaces)
    {
        // An edge at an open end has one face and cannot separate front from back.
        if (entry.second.size() != 2) continue;
        double d1 = entry.second[0]->plane.getNormal() * direction;
        double d2 = entry.second[1]->plane.getNormal() * direction;
        // Opposite signs mean one face looks toward the direction and the other away. A cube seen
        // along (1,1,1) has six such edges, whose ends give six outline points.
        if (d1 * d2 < 0.0)
        {
            outline.insert(vrn::Vec3f(entry.first.first));
            outline.insert(vrn::Vec3f(entry.first.second));
        }
    }
    if (outline.empty()) return;

    vrn::Vec3f sum;
    for (const vrn::Vec3f& p : outline)
        sum += p;
    vrn::Vec3f mean = sum / float(outline.size());
    std::vector<vrn::Vec3d> ordered =
        orderAngularly(outline.begin(), outline.end(), vrn::Vec3d(mean), direction);
    points.insert(points.end(), ordered.begin(), ordered.end());
}

vrn::ref_ptr<vrn::Geometry> FacePolytope::makeOutlineGeometry(const vrn::Vec4f& color) const
{
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    for (const Face& face : _faces)
    {
        // Taken before the face's vertices are appended, so that it indexes the first of them: two
        // quads start at 0 and 4. Shared corners are stored again for each face.
        GLint first = GLint(vertices->size());
        for (const vrn::Vec3d& v : face.vertices)
            vertices->push_back(vrn::Vec3f(v));
        geometry->addPrimitiveSet(new vrn::DrawArrays(GL_LINE_LOOP, first, GLsizei(face.vertices.size())));
    }
    geometry->setVertexArray(vertices.get());

    vrn::ref_ptr<vrn::Vec4Array> colors = new vrn::Vec4Array;
    colors->push_back(color);
    geometry->setColorArray(colors.get(), vrn::Geometry::BIND_OVERALL);

    vrn::StateSet* stateset = geometry->getOrCreateStateSet();
    // Lighting and the first two texture units are switched off so that the lines show the given
    // colour.
    stateset->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    stateset->setTextureMode(0, GL_TEXTURE_2D, vrn::StateAttribute::OFF);
    stateset->setTextureMode(1, GL_TEXTURE_2D, vrn::StateAttribute::OFF);
    return geometry;
}

} // namespace vrnSim
