#include "HeadlessTest.h"
#include "TerrainTiles.h"

#include <vrnSim/TerrainPlot.h>

#include <vrn/Image.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class TerrainPlotGLTest : public vrnTest::TerrainTilesTest
{
protected:
    vrn::ref_ptr<vrn::Image> plot(const vrnSim::TerrainProfile& profile, std::string& error)
    {
        return vrnSim::TerrainPlot::plotProfile(profile, 400, 240, &error);
    }
};

/// Pixels of the colour, each channel within `tolerance`, in a rectangle [x0, x1) x [y0, y1) of the
/// image, rows counted from the bottom.
int countIn(const vrn::Image& image, const vrn::Vec4f& colour, int x0, int x1, int y0, int y1, int tolerance)
{
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(image.t(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.s(), x1); ++x)
        {
            const unsigned char* p = image.data(x, y);
            bool same = true;
            for (int k = 0; k < 3; ++k)
                same = same && std::abs(int(p[k]) - int(std::lround(colour[k] * 255.0f))) <= tolerance;
            count += same;
        }
    return count;
}

/// The same over whole columns [x0, x1).
int countColour(const vrn::Image& image, const vrn::Vec4f& colour, int x0 = 0, int x1 = 1 << 30,
                int tolerance = 40)
{
    return countIn(image, colour, x0, x1, 0, image.t(), tolerance);
}

TEST_F(TerrainPlotGLTest, ProfileShowsAxesTerrainAndTheBlockedPart)
{
    // Antennas 10 up over level ground at 10 with the ridge rising to 30 in the middle.
    vrnSim::TerrainProfile profile;
    profile.setObserverHeight(10.0);
    profile.setTargetHeight(10.0);
    profile.setFrequency(1000.0);
    ASSERT_TRUE(profile.compute(_scene.get(), vrn::Vec3d(0, 50, 100), vrn::Vec3d(200, 50, 100)));

    std::string error;
    vrn::ref_ptr<vrn::Image> image = plot(profile, error);
    if (!image) VRN_GL_UNAVAILABLE(error);
    ASSERT_EQ(image->s(), 400);

    // The axes: a dark column at the plot's left edge, a dark row along its bottom.
    const vrn::Vec4f& black = vrnSim::TerrainPlot::AXIS_COLOR;
    int leftAxis = 0, bottomAxis = 0;
    for (int y = 0; y < 240; ++y)
        leftAxis += countColour(*image, black, 71, 74) > 0 && image->data(72, y)[0] < 80;
    for (int x = 72; x < 384; ++x)
        bottomAxis += image->data(x, 48)[0] < 80 || image->data(x, 47)[0] < 80;
    EXPECT_GT(leftAxis, 150);
    EXPECT_GT(bottomAxis, 280);
    // Tick labels: dark pixels left of the axis and below it.
    EXPECT_GT(countColour(*image, black, 0, 64, 90), 30);

    // The ground, the clear line near both ends and the blocked line across the ridge.
    EXPECT_GT(countColour(*image, vrnSim::TerrainPlot::TERRAIN_COLOR), 5000);
    const int red = countColour(*image, vrnSim::TerrainPlot::BLOCKED_COLOR, 150, 320);
    const int green = countColour(*image, vrnSim::TerrainPlot::CLEAR_COLOR, 72, 140);
    EXPECT_GT(red, 60);
    EXPECT_GT(green, 60);
    EXPECT_EQ(countColour(*image, vrnSim::TerrainPlot::BLOCKED_COLOR, 72, 120), 0);
    EXPECT_GT(countColour(*image, vrnSim::TerrainPlot::FRESNEL_COLOR), 100);

    // Over the ridge the line is clear all along: nothing red.
    profile.setObserverHeight(25.0);
    profile.setTargetHeight(25.0);
    ASSERT_TRUE(profile.compute(_scene.get(), vrn::Vec3d(0, 50, 100), vrn::Vec3d(200, 50, 100)));
    image = plot(profile, error);
    ASSERT_TRUE(image);
    EXPECT_EQ(countColour(*image, vrnSim::TerrainPlot::BLOCKED_COLOR), 0);
    EXPECT_GT(countColour(*image, vrnSim::TerrainPlot::CLEAR_COLOR), 200);
}

TEST_F(TerrainPlotGLTest, ProfileGroundColouredByHeightWithUnseenGroundInTheLegendsNoDataColour)
{
    // Ground rising from 0 to 100 m over 1 km, unseen from 400 m to 600 m.
    std::vector<std::pair<double, double>> distanceHeights;
    std::vector<vrn::Vec3d> positions;
    for (int i = 0; i <= 100; ++i)
    {
        if (i > 40 && i < 60) continue;
        distanceHeights.emplace_back(10.0 * i, double(i));
        positions.emplace_back(10.0 * i, 0.0, double(i));
    }
    vrnSim::TerrainProfile profile;
    profile.setObserverHeight(200.0);
    profile.setTargetHeight(200.0);
    ASSERT_TRUE(profile.compute(distanceHeights, positions, {{400.0, 600.0}}, "no tile"));

    const vrn::Vec4f low(0.1f, 0.2f, 0.8f, 1.0f), high(0.9f, 0.8f, 0.1f, 1.0f), none(0.8f, 0.1f, 0.8f, 1.0f);
    vrnSim::TerrainPlot::ProfileStyle style;
    style.groundColors = new vrnSim::ColorRange(0.0f, 100.0f, {low, high});
    style.groundColors->setNanColor(none);
    std::string error;
    vrn::ref_ptr<vrn::Image> image = vrnSim::TerrainPlot::plotProfile(profile, style, 400, 320, &error);
    if (!image) VRN_GL_UNAVAILABLE(error);

    // The plot stands above the legend's band; low ground is bluish on the left, high ground
    // yellowish on the right, the unseen middle in the no-data colour and nowhere else.
    const int plotBottom = 48 + 70;
    EXPECT_GT(countIn(*image, low, 72, 110, plotBottom, 320, 50), 200);
    EXPECT_EQ(countIn(*image, low, 300, 384, plotBottom, 320, 50), 0);
    EXPECT_GT(countIn(*image, high, 340, 384, plotBottom, 320, 50), 200);
    EXPECT_GT(countIn(*image, none, 200, 250, plotBottom, 320, 20), 200);
    EXPECT_EQ(countIn(*image, none, 72, 180, plotBottom, 320, 20), 0);
    // The legend: the ramp's ends and the no-data box below the axis.
    EXPECT_GT(countIn(*image, low, 0, 400, 0, plotBottom - 40, 50), 20);
    EXPECT_GT(countIn(*image, high, 0, 400, 0, plotBottom - 40, 50), 20);
    EXPECT_GT(countIn(*image, none, 0, 400, 0, plotBottom - 40, 20), 20);
    // Without colours the ground keeps its plain colour and the plot its old place.
    image = vrnSim::TerrainPlot::plotProfile(profile, 400, 320, &error);
    ASSERT_TRUE(image);
    EXPECT_EQ(countIn(*image, none, 0, 400, 0, 320, 20), 0);
    EXPECT_GT(countIn(*image, vrnSim::TerrainPlot::TERRAIN_COLOR, 72, 384, 48, 100, 40), 3000);
}

TEST_F(TerrainPlotGLTest, ViewshedLegendShowsClassesAndNoDataAsAsked)
{
    // Flat ground, 9 x 9 cells of 10 m: hidden in the west third, visible in the middle, no data east.
    vrnSim::HeightGrid grid;
    grid.cols = grid.rows = 9;
    grid.stepX = 10.0;
    grid.stepY = -10.0;
    grid.heights.assign(81, 0.0f);
    std::vector<float> values(81);
    for (unsigned int i = 0; i < 81; ++i)
        values[i] = i % 9 < 3 ? 0.0f : i % 9 < 6 ? 1.0f : float(NAN);

    // Two cells, each holding its class's colour unblended, and a no-data colour of its own.
    const vrn::Vec4f hidden(0.7f, 0.7f, 0.7f, 1.0f), seen(0.15f, 0.8f, 0.2f, 1.0f),
        none(0.2f, 0.25f, 0.55f, 1.0f);
    vrn::ref_ptr<vrnSim::ColorRange> classes =
        new vrnSim::ColorRange(-0.5f, 1.5f, {hidden, hidden, seen, seen});
    classes->setNanColor(none);
    vrnSim::TerrainPlot::ViewshedLegend twoClasses;
    twoClasses.numColors = 2;
    std::string error;
    vrn::ref_ptr<vrn::Image> image =
        vrnSim::TerrainPlot::plotViewshed(grid, values, classes.get(), "seen", twoClasses, 400, 300, &error);
    if (!image) VRN_GL_UNAVAILABLE(error);
    // The strip runs over x 80..320, y 12..26; its halves are checked clear of their edges.
    EXPECT_EQ(countIn(*image, hidden, 85, 195, 15, 22, 6), 110 * 7);
    EXPECT_EQ(countIn(*image, seen, 205, 315, 15, 22, 6), 110 * 7);
    EXPECT_GT(countIn(*image, none, 322, 360, 12, 26, 6), 100);
    // In the map the east third takes the no-data colour (dimmed a little by the shading).
    EXPECT_GT(countIn(*image, none, 250, 310, 100, 280, 40), 1000);

    // A count legend without a no-data colour: no box beside the strip, holes still grey in the map.
    vrn::ref_ptr<vrnSim::ColorRange> counts =
        vrnSim::ColorRange::create(vrnSim::ColorRange::VIRIDIS, 0.0f, 2.0f);
    vrnSim::TerrainPlot::ViewshedLegend whole;
    whole.numLabels = 3;
    image =
        vrnSim::TerrainPlot::plotViewshed(grid, values, counts.get(), "observers", whole, 400, 300, &error);
    ASSERT_TRUE(image);
    const vrn::Vec4f white(1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(countIn(*image, white, 330, 400, 5, 40, 4), 70 * 35);
    EXPECT_GT(countIn(*image, vrn::Vec4f(0.6f, 0.6f, 0.6f, 1.0f), 250, 310, 100, 280, 40), 1000);
}

TEST_F(TerrainPlotGLTest, NothingToPlotGivesNull)
{
    vrnSim::TerrainProfile empty;
    std::string error;
    EXPECT_FALSE(plot(empty, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
