#pragma once

// The view-dependent fit of the overlay node, as plain geometry: from the outline of the overlay
// volume that the view sees, seen from above, to the window the overlay texture is rendered over,
// and, for the perspective technique, to the warp that gives rows near the viewer more texels.
// Nothing here touches GL or the scene graph, so each step can be checked on its own numbers.

#include <vrn/Matrixd.h>
#include <vrn/Vec3d.h>

#include <utility>
#include <vector>

namespace vrnSim
{
namespace OverlayFit
{

template <class V> V normalizedOrZero(V v)
{
    if (v.length() > 0) v.normalize();
    return v;
}

/// The axes of the texture plane: side runs across the view, t away from the viewer along the
/// ground, w down onto it (the texture's camera looks along w, with t up in its image). Side is
/// across the look direction when that is the better defined, else across the up direction (a
/// view straight down).
struct Axes
{
    vrn::Vec3d side;
    vrn::Vec3d t;
    vrn::Vec3d w;
};
Axes textureAxes(const vrn::Vec3d& down, const vrn::Vec3d& look, const vrn::Vec3d& up);

/// The silhouette in the texture plane, relative to the overlay's centre, with the nearest and
/// farthest distance of its points from the eye.
struct Outline
{
    std::vector<std::pair<double, double>> st;
    double minS, maxS, minT, maxT;
    double minDist, maxDist;

    /// False for no points or an outline without area, which no projection can cover.
    bool hasArea() const { return !st.empty() && maxS > minS && maxT > minT; }
};
Outline projectSilhouette(const std::vector<vrn::Vec3d>& silhouette, const vrn::Vec3d& centre,
                          const vrn::Vec3d& eye, const Axes& axes);

/// The orthographic window the overlay texture covers, in texture-plane coordinates.
struct Window
{
    double left, right, bottom, top;
};

/// The orthographic technique: the outline's bounding box.
Window orthographicWindow(const Outline& outline);

/// The angle in degrees between the lower left and lower right edges of the view frustum, given
/// the inverse of the view's model-view-projection matrix.
double lowerEdgeAngle(const vrn::Matrixd& inverseMVP);

/// The perspective technique: a wedge with its apex behind the viewer's side of the outline that
/// holds every outline point, and the warp's y0 ((1 + ratio) / (1 - ratio), ratio the near over far
/// width of the wedge). A wedge wider than the view (viewAngle in degrees) falls back to a 60°
/// opening, which keeps the warp from squeezing the far rows to nothing.
struct PerspectiveFit
{
    Window window;
    float y0;
};
PerspectiveFit perspectiveFit(const Outline& outline, double viewAngle);

} // namespace OverlayFit
} // namespace vrnSim
