#pragma once

#include <vrnSim/Export.h>

#include <vrn/Array.h>
#include <vrn/BoundingBox.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Matrixd.h>
#include <vrn/NodeVisitor.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <vector>

namespace vrn
{
class State;
}

namespace vrnSim
{

/// A volume shown as a piece of a sphere: everything around `centre` within `radius` whose
/// azimuth lies in [azMin, azMax] and whose elevation lies in [elevMin, elevMax] (radians;
/// azimuth 0 along +Y growing towards +X, elevation up from the XY plane towards +Z). Typical use
/// is a sensor or radar coverage volume:
///
///   vrn::ref_ptr<vrnSim::SphereSegment> coverage =
///       new vrnSim::SphereSegment(vrn::Vec3f(0, 0, 0), 5000.0f, vrn::Vec3f(0, 1, 0), 1.0f, 0.5f, 20);
///   coverage->setAllColors(vrn::Vec4f(1, 1, 0, 0.3f)); // transparent: blended, back faces culled
///   coverage->setDrawMask(vrnSim::SphereSegment::SURFACE | vrnSim::SphereSegment::EDGELINE);
///
/// The segment builds its own ten drawables (surface patch, the four edge lines, four sides, four
/// spokes from the centre to the patch corners) and each of them draws straight from the
/// segment's fields in immediate mode, so changing a field rebuilds nothing: the setters only
/// mark display lists and bounds dirty. The drawables are private; reach them through the geode
/// interface only to look at them, and expect them to draw nothing once taken from a segment
/// that has been destroyed.
///
/// Angles are stored exactly as given: azMin above azMax or ranges wider than 2π are accepted. A
/// density below 1 leaves the surface, edge lines and sides empty (nothing drawn, empty bounds);
/// the spokes do not depend on it. setDensity() leaves the cached bounds at the old sampling.
///
/// A colour whose alpha is not 1 puts its drawables into the transparent bin with blending and
/// back-face culling; going back to alpha 1 returns them to the opaque bin but leaves blending and
/// culling on. Lighting is off for edge lines and spokes; surface and sides carry normals for it.
/// Copies take the geometry, density and draw mask, not the colours.
class VRNSIM_EXPORT SphereSegment : public vrn::Geode
{
public:
    enum DrawMask
    {
        SURFACE = 0x1,
        SPOKES = 0x2,
        EDGELINE = 0x8,
        SIDES = 0x10,
        ALL = 0x7fffffff
    };

    enum SideOrientation
    {
        AZIM = 0, ///< at a fixed azimuth, spanning the elevations (flat)
        ELEV = 1  ///< at a fixed elevation, spanning the azimuths (a piece of a cone)
    };

    enum BoundaryAngle
    {
        MIN = 0,
        MAX = 1
    };

    /// The lines where the volume meets other geometry; closed when first and last points match.
    using LineList = std::vector<vrn::ref_ptr<vrn::Vec3Array>>;

    /// A quarter of the upper hemisphere of radius 1 at the origin, density 10.
    SphereSegment();
    SphereSegment(const vrn::Vec3f& centre, float radius, float azMin, float azMax, float elevMin,
                  float elevMax, int density);
    /// The area centred on a direction (need not be unit length), azRange wide and elevRange high.
    SphereSegment(const vrn::Vec3f& centre, float radius, const vrn::Vec3f& vec, float azRange,
                  float elevRange, int density);
    /// Copies geometry, density and draw mask; colours start transparent black. Drawables of the
    /// source that belong to a segment are replaced by the copy's own ten; others are kept.
    SphereSegment(const SphereSegment& rhs, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, SphereSegment)

    ~SphereSegment() override;

    void setCentre(const vrn::Vec3f& c);
    const vrn::Vec3f& getCentre() const { return _centre; }

    void setRadius(float r);
    float getRadius() const { return _radius; }

    void setArea(float azMin, float azMax, float elevMin, float elevMax);
    void getArea(float& azMin, float& azMax, float& elevMin, float& elevMax) const;

    /// Centres the area on vec: the angles become its azimuth and elevation ± half the ranges.
    /// A zero vector counts as azimuth 0, elevation 0.
    void setArea(const vrn::Vec3f& vec, float azRange, float elevRange);
    /// The unit direction of the middle of the area, and the widths of both ranges.
    void getArea(vrn::Vec3f& vec, float& azRange, float& elevRange) const;

    /// Subdivisions of each angle range. Dirties display lists only, not bounds.
    void setDensity(int d);
    int getDensity() const { return _density; }

    /// Bits of DrawMask; bits of no part (0x4) draw nothing.
    void setDrawMask(int dm);
    int getDrawMask() const { return _drawMask; }

    void setSurfaceColor(const vrn::Vec4f& c);
    const vrn::Vec4f& getSurfaceColor() const { return _surfaceColor; }

    void setSpokeColor(const vrn::Vec4f& c);
    const vrn::Vec4f& getSpokeColor() const { return _spokeColor; }

    void setEdgeLineColor(const vrn::Vec4f& c);
    const vrn::Vec4f& getEdgeLineColor() const { return _edgeLineColor; }

    void setSideColor(const vrn::Vec4f& c);
    const vrn::Vec4f& getSideColor() const { return _sideColor; }

    /// Surface, spoke, edge line and side colour, in this order.
    void setAllColors(const vrn::Vec4f& c);

    /// The lines where the volume meets the drawables of subgraph, or one drawable; matrix takes
    /// their coordinates into the segment's.
    LineList computeIntersection(const vrn::Matrixd& matrix, vrn::Node* subgraph);
    LineList computeIntersection(const vrn::Matrixd& matrix, vrn::Drawable* drawable);
    /// The same lines as a group of geodes (null when nothing is near), or one geode of line strips.
    vrn::Node* computeIntersectionSubgraph(const vrn::Matrixd& matrix, vrn::Node* subgraph);
    vrn::Node* computeIntersectionSubgraph(const vrn::Matrixd& matrix, vrn::Drawable* drawable);

    /// The outline of the volume on a whole subgraph, such as terrain split into tiles: the pieces
    /// that each drawable gives are welded where their ends meet, within the same distance of 1
    /// that joins the pieces of one drawable, so an outline crossing tile seams comes out as one
    /// line, closed where it closes. Unlike the lines of one drawable, no chord bridges a gap: an
    /// outline that runs off the edge of the geometry, or into a hole, stays open there. Only nodes
    /// whose mask meets traversalMask are searched, so a terrain database's skirts (hidden from
    /// queries by their node mask) can be left out.
    ///
    ///   SphereSegment::LineList outline = coverage->computeIntersectionOutline(
    ///       vrn::Matrixd::inverse(coverageToWorld), terrain, vrnDB::TERRAIN_QUERY_MASK);
    LineList computeIntersectionOutline(const vrn::Matrixd& matrix, vrn::Node* subgraph,
                                        unsigned int traversalMask = 0xffffffffu);
    /// The same outline as one geode of line strips with lighting off; null when no drawable of
    /// the subgraph is near the segment.
    vrn::Node* computeIntersectionOutlineSubgraph(const vrn::Matrixd& matrix, vrn::Node* subgraph,
                                                  unsigned int traversalMask = 0xffffffffu);

private:
    class Surface;
    class EdgeLine;
    class Side;
    class Spoke;

    void init();

    void dirtyAllDrawableDisplayLists();
    void dirtyAllDrawableBounds();
    void dirtyGeometry();

    /// Applies a colour's transparency to every drawable of exactly that kind.
    template <class Part> void applyColor(const vrn::Vec4f& c);

    void Surface_drawImplementation(vrn::State& state) const;
    bool Surface_computeBound(vrn::BoundingBox& bbox) const;

    void EdgeLine_drawImplementation(vrn::State& state) const;
    bool EdgeLine_computeBound(vrn::BoundingBox& bbox) const;

    void Side_drawImplementation(vrn::State& state, SideOrientation orientation,
                                 BoundaryAngle boundary) const;
    bool Side_computeBound(vrn::BoundingBox& bbox, SideOrientation orientation, BoundaryAngle boundary) const;

    void Spoke_drawImplementation(vrn::State& state, BoundaryAngle azAngle, BoundaryAngle elevAngle) const;
    bool Spoke_computeBound(vrn::BoundingBox& bbox, BoundaryAngle azAngle, BoundaryAngle elevAngle) const;

    vrn::Vec3f _centre;
    float _radius;
    float _azMin;
    float _azMax;
    float _elevMin;
    float _elevMax;
    int _density;
    int _drawMask;
    vrn::Vec4f _surfaceColor;
    vrn::Vec4f _spokeColor;
    vrn::Vec4f _edgeLineColor;
    vrn::Vec4f _sideColor;

    // The ten drawables init() built, held here too so that the destructor can unbind each of them
    // even after a caller has moved it out of the geode list into another node.
    std::vector<vrn::ref_ptr<vrn::Drawable>> _ownDrawables;
};

} // namespace vrnSim
