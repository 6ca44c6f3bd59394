#pragma once

#include <vrn/BoundingBox.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geometry.h>
#include <vrn/Plane.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <string>
#include <vector>

namespace vrnSim
{

/// A convex polytope that keeps its boundary: a list of named faces, each with its inward plane
/// and its vertex loop. The overlay node clips it by view frustums, extrudes it down to a ground
/// plane or a height above an ellipsoid, and reads its silhouette as seen from above, none of which
/// a planes-only vrn::Polytope can do.
///
/// Faces keep their insertion order and every operation walks them in that order; edges shared by
/// faces are matched by their exact end points, so transform the planes and vertices of every face
/// alike (getFaces()) to keep the shape closed. Nothing here reports or fails: degenerate input
/// gives an empty or unchanged polytope.
///
/// Private to the library: the header is not installed.
class FacePolytope
{
public:
    struct Face
    {
        std::string name;
        /// Inside is where distance() >= 0; getNormal() points inwards.
        vrn::Plane plane;
        /// A closed loop: the last vertex joins the first.
        std::vector<vrn::Vec3d> vertices;
    };
    using Faces = std::vector<Face>;

    /// The clip-space cube [-1, 1]^3, with or without its near (z = -1) and far (z = 1) faces.
    void setToUnitFrustum(bool withNear = true, bool withFar = true);
    /// The box's faces; a box flat along an axis (a ground map at one height) gets no faces
    /// across that axis, so it stays closed as a two-sided sheet.
    void setToBox(const vrn::BoundingBox& bb);

    /// Keeps the part inside the plane; the cut becomes a face of the given name, appended last.
    void clipByPlane(const vrn::Plane& plane, const std::string& name);

    /// Replaces the faces looking down or sideways (normal · baseNormal >= 0) by walls down to the
    /// base plane and the base plane itself. baseNormal has unit length and points up.
    void extrudeToBasePlane(const vrn::Vec3d& basePoint, const vrn::Vec3d& baseNormal);

    /// Replaces the faces turned towards centre by walls down to centre, then cuts them off at
    /// baseHeight above the ellipsoid (with no ellipsoid, at the removed faces' own boundary).
    void extrudeToEllipsoid(const vrn::Vec3d& centre, const vrn::EllipsoidModel* ellipsoid,
                            double baseHeight);

    /// Appends the outline seen along direction, in angular order: the end points of every edge
    /// between a face facing along direction and one facing against it.
    void collectSilhouette(const vrn::Vec3d& direction, std::vector<vrn::Vec3d>& points) const;

    /// Every face's loop as a line loop, in one colour, unlit and untextured: for debugging views.
    vrn::ref_ptr<vrn::Geometry> makeOutlineGeometry(const vrn::Vec4f& color) const;

    bool empty() const { return _faces.empty(); }
    Faces& getFaces() { return _faces; }
    const Faces& getFaces() const { return _faces; }

protected:
    Faces _faces;
};

} // namespace vrnSim
