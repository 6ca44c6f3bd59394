/*
 * Fits the window of an overlay camera to the outline of what is in view. textureAxes() gives a
 * frame in the texture plane, projectSilhouette() measures the outline in it relative to a centre,
 * and orthographicWindow() or perspectiveFit() turns that outline into a window. The perspective
 * fit also returns the y0 that drives the warp, and it needs an outline whose T range is not
 * empty.
 */
#include "Implementation/OverlayFit.h"

#include <vrn/Math.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vrnSim
{
namespace OverlayFit
{

Axes textureAxes(const vrn::Vec3d& down, const vrn::Vec3d& look, const vrn::Vec3d& up)
{
    // Looking straight down makes down ^ look vanish, so the longer of the two products is used.
    // With down (0,0,-1) and look (0,1,0), side is (1,0,0), t is (0,1,0) and w equals down.
    const vrn::Vec3d acrossLook = down ^ look;
    const vrn::Vec3d acrossUp = down ^ up;
    Axes axes;
    axes.side = normalizedOrZero(acrossLook.length() > acrossUp.length() ? acrossLook : acrossUp);
    axes.t = normalizedOrZero(axes.side ^ down);
    axes.w = normalizedOrZero(axes.t ^ axes.side);
    return axes;
}

Outline projectSilhouette(const std::vector<vrn::Vec3d>& silhouette, const vrn::Vec3d& centre,
                          const vrn::Vec3d& eye, const Axes& axes)
{
    Outline outline;
    // The limits start inverted so that the first point sets them; an empty silhouette leaves min
    // above max.
    outline.minS = DBL_MAX;
    outline.maxS = -DBL_MAX;
    outline.minT = DBL_MAX;
    outline.maxT = -DBL_MAX;
    outline.minDist = DBL_MAX;
    outline.maxDist = -DBL_MAX;
    outline.st.reserve(silhouette.size());
    for (const vrn::Vec3d& p : silhouette)
    {
        double dist = (p - eye).length();
        outline.minDist = std::min(outline.minDist, dist);
        outline.maxDist = std::max(outline.maxDist, dist);
        double s = (p - centre) * axes.side;
        double t = (p - centre) * axes.t;
        outline.st.emplace_back(s, t);
        outline.minS = std::min(outline.minS, s);
        outline.maxS = std::max(outline.maxS, s);
        outline.minT = std::min(outline.minT, t);
        outline.maxT = std::max(outline.maxT, t);
    }
    return outline;
}

Window orthographicWindow(const Outline& outline)
{
    return {outline.minS, outline.maxS, outline.minT, outline.maxT};
}

double lowerEdgeAngle(const vrn::Matrixd& inverseMVP)
{
    const vrn::Vec3d k1 = vrn::Vec3d(-1.0, -1.0, -1.0) * inverseMVP;
    const vrn::Vec3d k2 = vrn::Vec3d(-1.0, -1.0, 1.0) * inverseMVP;
    const vrn::Vec3d k3 = vrn::Vec3d(1.0, -1.0, -1.0) * inverseMVP;
    const vrn::Vec3d k4 = vrn::Vec3d(1.0, -1.0, 1.0) * inverseMVP;
    const vrn::Vec3d e1 = normalizedOrZero(k2 - k1);
    const vrn::Vec3d e2 = normalizedOrZero(k4 - k3);
    // Rounding can push the dot product just past 1, where acos gives NaN. The parallel edges of
    // an orthographic view give 0.
    const double cosine = std::max(-1.0, std::min(1.0, e1 * e2));
    return vrn::RadiansToDegrees(std::acos(cosine));
}

PerspectiveFit perspectiveFit(const Outline& outline, double viewAngle)
{
    const double minT = outline.minT;
    const double maxT = outline.maxT;
    double ratio = outline.minDist / outline.maxDist;
    // The floor bounds how strong the warp can get. A 0/0 ratio passes through std::max as NaN and
    // is caught by the negated test below.
    ratio = std::max(ratio, 0.02);
    // Every point at one distance (or at the eye) puts the apex at infinity: hold it far below
    // instead, which makes the warp all but the identity.
    if (!(ratio < 1.0)) ratio = 0.99;
    const double mid = (outline.minS + outline.maxS) * 0.5;
    // Puts the apex where (minT - apex) / (maxT - apex) equals ratio: T from -1 to 1 with ratio
    // 0.5 gives -3, and 2 / 4 is 0.5.
    double apex = minT - (maxT - minT) * ratio / (1.0 - ratio);

    double slope = 0.0;
    for (const auto& p : outline.st)
        slope = std::max(slope, std::fabs(p.first - mid) / (p.second - apex));

    if (vrn::RadiansToDegrees(2.0 * std::atan(slope)) > viewAngle)
    {
        // A wedge wider than the view angle gets a fixed slope instead, and the apex drops from
        // minT until each point fits inside. The ratio may only rise here, which raises y0 and
        // weakens the warp.
        slope = std::tan(0.5235987755982988);
        apex = minT;
        for (const auto& p : outline.st)
            apex = std::min(apex, p.second - std::fabs(p.first - mid) / slope);
        ratio = std::max(ratio, (minT - apex) / (maxT - apex));
    }

    // This is the wedge's half width at maxT, its widest row. A ratio of 0.5 gives y0 = 1.5 / 0.5
    // = 3, and the warp then widens the row at minT by (1 + 3) / (3 - 1) = 2.
    const double half = (maxT - apex) * slope;
    return {{mid - half, mid + half, minT, maxT}, float((1.0 + ratio) / (1.0 - ratio))};
}

} // namespace OverlayFit
} // namespace vrnSim
