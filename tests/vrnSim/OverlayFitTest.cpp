// The overlay node's view-dependent fit on plain numbers: the texture plane's axes, the outline
// in it, and the windows of the orthographic and perspective techniques.

#include "Implementation/OverlayFit.h"

#include <vrn/Math.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace vrnSim::OverlayFit;
using vrn::Vec3d;

const Vec3d DOWN(0.0, 0.0, -1.0);

void expectNear(const Vec3d& actual, const Vec3d& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-12);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-12);
    EXPECT_NEAR(actual.z(), expected.z(), 1e-12);
}

TEST(OverlayFitTest, AxesRunAcrossTheViewAndAwayFromTheViewer)
{
    // Looking north and a little down: t runs north whatever the tilt, side east-west, and w,
    // which the texture's camera looks along, down.
    const Axes level = textureAxes(DOWN, Vec3d(0.0, 1.0, -0.3), Vec3d(0.0, 0.3, 1.0));
    expectNear(level.t, Vec3d(0.0, 1.0, 0.0));
    EXPECT_NEAR(std::fabs(level.side.x()), 1.0, 1e-12);
    expectNear(level.w, DOWN);

    // Looking straight down, the look direction says nothing about the ground: up decides.
    const Axes overhead = textureAxes(DOWN, DOWN, Vec3d(1.0, 0.0, 0.0));
    expectNear(overhead.t, Vec3d(1.0, 0.0, 0.0));
    EXPECT_NEAR(overhead.side * overhead.t, 0.0, 1e-12);
    EXPECT_NEAR(overhead.w.length(), 1.0, 1e-12);
}

TEST(OverlayFitTest, TheOutlineIsMeasuredFromTheCentreAndTheEye)
{
    const Axes axes = textureAxes(DOWN, Vec3d(0.0, 1.0, 0.0), Vec3d(0.0, 0.0, 1.0));
    const Vec3d centre(10.0, 20.0, 0.0);
    const Vec3d eye(10.0, 0.0, 0.0);
    const Outline outline = projectSilhouette(
        {{8.0, 25.0, 0.0}, {12.0, 25.0, 0.0}, {12.0, 40.0, 0.0}, {8.0, 40.0, 0.0}}, centre, eye, axes);
    ASSERT_EQ(outline.st.size(), 4u);
    EXPECT_DOUBLE_EQ(outline.maxS - outline.minS, 4.0);
    EXPECT_DOUBLE_EQ(outline.minT, 5.0);
    EXPECT_DOUBLE_EQ(outline.maxT, 20.0);
    EXPECT_DOUBLE_EQ(outline.minDist, std::sqrt(4.0 + 625.0));
    EXPECT_DOUBLE_EQ(outline.maxDist, std::sqrt(4.0 + 1600.0));
    EXPECT_TRUE(outline.hasArea());

    const Window w = orthographicWindow(outline);
    EXPECT_EQ(w.left, outline.minS);
    EXPECT_EQ(w.right, outline.maxS);
    EXPECT_EQ(w.bottom, outline.minT);
    EXPECT_EQ(w.top, outline.maxT);

    // Nothing in view, or a line seen edge on: nothing a projection could cover.
    EXPECT_FALSE(projectSilhouette({}, centre, eye, axes).hasArea());
    EXPECT_FALSE(projectSilhouette({{8.0, 25.0, 0.0}, {8.0, 40.0, 0.0}}, centre, eye, axes).hasArea());
}

TEST(OverlayFitTest, TheLowerEdgeAngleIsTheFrustumsOpening)
{
    vrn::Matrixd projection;
    projection.makePerspective(60.0, 1.0, 1.0, 100.0);
    const vrn::Matrixd inverse = vrn::Matrixd::inverse(projection);
    // The lower edges of a square frustum of 60° open by 2 atan(tan 30° / cos(atan(tan 30°))).
    const double halfHeight = std::tan(vrn::PI / 6.0);
    const double expected =
        2.0 * std::atan(halfHeight / std::sqrt(1.0 + halfHeight * halfHeight)) * 180.0 / vrn::PI;
    EXPECT_NEAR(lowerEdgeAngle(inverse), expected, 1e-9);
}

// Every outline point lies inside the wedge the window and warp describe: between the lines from
// the apex through the window's top corners.
void expectInsideWedge(const Outline& outline, const PerspectiveFit& fit)
{
    const double ratio = (fit.y0 - 1.0) / (fit.y0 + 1.0);
    const double apex = fit.window.bottom - (fit.window.top - fit.window.bottom) * ratio / (1.0 - ratio);
    const double mid = (fit.window.left + fit.window.right) * 0.5;
    const double slope = (fit.window.right - mid) / (fit.window.top - apex);
    for (const auto& p : outline.st)
        EXPECT_LE(std::fabs(p.first - mid), (p.second - apex) * slope * (1.0 + 1e-5) + 1e-9)
            << p.first << ", " << p.second;
}

TEST(OverlayFitTest, ThePerspectiveWedgeHoldsTheOutline)
{
    const Axes axes = textureAxes(DOWN, Vec3d(0.0, 1.0, 0.0), Vec3d(0.0, 0.0, 1.0));
    const Vec3d centre(0.0, 50.0, 0.0);
    struct Case
    {
        const char* name;
        Vec3d eye;
        std::vector<Vec3d> silhouette;
        double viewAngle;
        float y0;        // 0: not checked
        int wideOpening; // +1: the wedge opens wider than 60°, -1: at most 60°, 0: not checked
    };
    const std::vector<Vec3d> trapezoid = {{-5, 10, 0}, {5, 10, 0}, {40, 90, 0}, {-40, 90, 0}};
    const std::vector<Vec3d> fan = {{-5, 10, 0}, {5, 10, 0}, {120, 90, 0}, {-120, 90, 0}};
    const std::vector<Case> cases = {
        // A trapezoid widening away from the viewer, as a ground frustum is.
        {"trapezoid", {0.0, 0.0, 10.0}, trapezoid, 90.0, 0.0f, 0},
        // Every point at one distance: the ratio is held at 0.99.
        {"one distance",
         {0.0, 50.0, 0.0},
         {{-10, 40, 0}, {10, 40, 0}, {10, 60, 0}, {-10, 60, 0}},
         90.0,
         float((1.0 + 0.99) / 0.01),
         0},
        // The eye on the outline: the ratio is held at 0.02.
        {"eye at the edge",
         {0.0, 10.0, 0.0},
         {{0, 10, 0}, {5, 10, 0}, {5, 90, 0}, {0, 90, 0}},
         179.0,
         float(1.02 / 0.98),
         0},
        // An outline that fans out fast needs a wide wedge; a view narrower than that wedge falls
        // back to a 60° opening, which still holds every point.
        {"fan in a wide view", {0.0, 0.0, 10.0}, fan, 170.0, 0.0f, +1},
        {"fan in a narrow view", {0.0, 0.0, 10.0}, fan, 50.0, 0.0f, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outline outline = projectSilhouette(c.silhouette, centre, c.eye, axes);
        ASSERT_TRUE(outline.hasArea());
        const PerspectiveFit fit = perspectiveFit(outline, c.viewAngle);
        EXPECT_EQ(fit.window.bottom, outline.minT);
        EXPECT_EQ(fit.window.top, outline.maxT);
        EXPECT_GT(fit.y0, 1.0f);
        if (c.y0 != 0.0f)
        {
            EXPECT_FLOAT_EQ(fit.y0, c.y0);
        }
        expectInsideWedge(outline, fit);
        const double ratio = (fit.y0 - 1.0) / (fit.y0 + 1.0);
        const double apex = outline.minT - (outline.maxT - outline.minT) * ratio / (1.0 - ratio);
        const double opening = 2.0 *
                               std::atan((fit.window.right - fit.window.left) * 0.5 / (outline.maxT - apex)) *
                               180.0 / vrn::PI;
        // y0 is a float, so the wedge read back from it is good to a few millionths of a degree.
        if (c.wideOpening < 0)
        {
            EXPECT_LE(opening, 60.0 + 1e-4);
        }
        if (c.wideOpening > 0)
        {
            EXPECT_GT(opening, 60.0);
        }
    }
}

} // namespace
