/*
 * Checks the viewshed on small grids built in memory, with no files involved. Level ground, a
 * straight ridge and a strongly curved earth have answers that can be worked out by hand; a noisy
 * surface is checked against line of sight over the same heights turned into triangles. Results
 * are flat vectors indexed r * cols + c with row 0 in the north, the same order as the grid's
 * heights. The remaining tests compare the cumulative count with a sum of single viewsheds and
 * check what refused input leaves behind.
 */
#include "NotifyCapture.h"

#include <vrnSim/LineOfSight.h>
#include <vrnSim/Viewshed.h>

#include <Loomwork/Executor.h>
#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{

/// A north-up grid of step 10 with its north-west sample at (0, 10 * (rows - 1)).
vrnSim::HeightGrid makeGrid(unsigned int cols, unsigned int rows,
                            const std::function<double(double, double)>& height)
{
    vrnSim::HeightGrid grid;
    grid.cols = cols;
    grid.rows = rows;
    grid.originX = 0.0;
    // Row 0 is the northernmost and the last row lies at y = 0. With 21 rows the origin is at y =
    // 200, and row 10 is at y = 100, where several observers stand.
    grid.originY = 10.0 * (rows - 1);
    grid.stepX = 10.0;
    grid.stepY = -10.0;
    for (unsigned int r = 0; r < rows; ++r)
        for (unsigned int c = 0; c < cols; ++c)
            grid.heights.push_back(
                float(height(grid.originX + c * grid.stepX, grid.originY + r * grid.stepY)));
    return grid;
}

double sampleX(const vrnSim::HeightGrid& g, unsigned int c)
{
    return g.originX + c * g.stepX;
}
double sampleY(const vrnSim::HeightGrid& g, unsigned int r)
{
    return g.originY + r * g.stepY;
}

/// A ridge along x = 200, 50 high and one cell wide on each side, on level ground.
double ridge(double x, double)
{
    // Falls to 0 at x = 190 and x = 210, so on a step of 10 only the column at 200 is raised, and
    // interpolating between the samples gives this same profile.
    return std::max(0.0, 50.0 - 5.0 * std::fabs(x - 200.0));
}

/// The grid as the terrain tiles triangulate it: the south-west to north-east diagonal.
vrn::ref_ptr<vrn::Geode> toGeode(const vrnSim::HeightGrid& g)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    // Vertices go in the order of the grid's heights, so the triangles below can address a sample
    // as r * cols + c.
    for (unsigned int r = 0; r < g.rows; ++r)
        for (unsigned int c = 0; c < g.cols; ++c)
            vertices->push_back(vrn::Vec3f(float(sampleX(g, c)), float(sampleY(g, r)), g.at(c, r)));
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    // Written as r + 1 < rows because the counts are unsigned: rows - 1 would wrap round for an
    // empty grid.
    for (unsigned int r = 0; r + 1 < g.rows; ++r)
        for (unsigned int c = 0; c + 1 < g.cols; ++c)
        {
            const unsigned int nw = r * g.cols + c, ne = nw + 1, sw = nw + g.cols, se = sw + 1;
            // Both triangles run counter-clockwise seen from above and share the edge from sw to
            // ne. The diagonal decides the height inside a cell, so the other one would give a
            // different surface and different answers between the samples.
            for (unsigned int v : {sw, se, ne, sw, ne, nw})
                triangles->push_back(v);
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

TEST(ViewshedTest, ShadowBehindARidgeIsExact)
{
    const vrnSim::HeightGrid grid = makeGrid(61, 21, ridge);
    vrnSim::Viewshed viewshed;
    viewshed.setCurvatureCoefficient(0.0);

    // From 100 up at x = 55 the ridge top hides the ground for x in (210, 345].
    viewshed.setObserverHeight(100.0);
    std::vector<std::uint8_t> visible;
    ASSERT_TRUE(viewshed.computeVisibility(grid, 55.0, 100.0, visible));
    ASSERT_EQ(visible.size(), grid.heights.size());
    for (unsigned int r = 0; r < grid.rows; ++r)
        for (unsigned int c = 0; c < grid.cols; ++c)
        {
            const double x = sampleX(grid, c);
            // The sight line falls from 100 to 50 over the 145 from x = 55 to the ridge, and so
            // reaches 0 after another 145, at 345. The samples at 340 and 350 lie well to either
            // side, so rounding cannot tip them. The ridge runs parallel to y, which makes x alone
            // decide in every row.
            const bool expected = x <= 200.0 || x > 345.0;
            EXPECT_EQ(visible[r * grid.cols + c],
                      expected ? vrnSim::Viewshed::VISIBLE : vrnSim::Viewshed::NOT_VISIBLE)
                << "x " << x << " y " << sampleY(grid, r);
        }

    // From 10 up, a target behind the ridge is seen once it clears the line over the ridge top.
    viewshed.setObserverHeight(10.0);
    std::vector<float> minimum;
    ASSERT_TRUE(viewshed.computeMinimumHeight(grid, 55.0, 100.0, minimum));
    for (unsigned int r = 0; r < grid.rows; ++r)
        for (unsigned int c = 0; c < grid.cols; ++c)
        {
            const double x = sampleX(grid, c);
            // The line climbs 40 over the 145 to the ridge top and goes on at that slope; what the
            // ground already provides is taken off. At x = 490, three times as far out as the
            // ridge, a target needs 10 + 120 = 130.
            const double expected = x <= 200.0 ? 0.0 : 10.0 + 40.0 * (x - 55.0) / 145.0 - ridge(x, 0.0);
            EXPECT_NEAR(minimum[r * grid.cols + c], expected, 1e-3) << "x " << x << " y " << sampleY(grid, r);
        }
}

TEST(ViewshedTest, AgreesWithALineOfSightPerCell)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-4.0, 4.0);
    const vrnSim::HeightGrid grid = makeGrid(
        33, 29,
        [&](double x, double y) { return 40.0 * std::sin(x / 70.0) * std::cos(y / 55.0) + noise(rng); });
    // Built from the finished grid, so both methods see the same noise. Calling the height
    // function again would draw new values.
    vrn::ref_ptr<vrn::Geode> terrain = toGeode(grid);

    // Declared before the viewshed that uses it, so it is destroyed after it.
    Loomwork::ThreadPool pool(3);
    vrnSim::Viewshed viewshed;
    viewshed.setExecutor(&pool);
    viewshed.setObserverHeight(5.0);
    viewshed.setTargetHeight(1.5);
    viewshed.setCurvatureCoefficient(0.0);
    // Off the samples on purpose: the eye's ground height has to be interpolated within a cell.
    const double ox = 103.0, oy = 141.0;
    std::vector<std::uint8_t> visible;
    ASSERT_TRUE(viewshed.computeVisibility(grid, ox, oy, visible));

    const vrn::Vec3d eye(ox, oy, grid.heightAt(ox, oy) + 5.0);
    unsigned int seen = 0;
    for (unsigned int r = 0; r < grid.rows; ++r)
        for (unsigned int c = 0; c < grid.cols; ++c)
        {
            const vrn::Vec3d target(sampleX(grid, c), sampleY(grid, r), grid.at(c, r) + 1.5);
            bool blocked = false;
            for (const vrn::Vec3d& hit :
                 vrnSim::LineOfSight::computeIntersections(terrain.get(), eye, target))
            {
                const double dx = hit.x() - target.x(), dy = hit.y() - target.y();
                // Hits within 5 of the target, half a cell, belong to the ground the target stands
                // on and do not count as blocking.
                if (std::sqrt(dx * dx + dy * dy) > 5.0) blocked = true;
            }
            EXPECT_EQ(visible[r * grid.cols + c] == vrnSim::Viewshed::VISIBLE, !blocked)
                << "cell " << c << ", " << r;
            // The query for a single cell has to give the same answer as the whole grid.
            EXPECT_EQ(viewshed.isVisible(grid, ox, oy, c, r), !blocked);
            seen += blocked ? 0 : 1;
        }
    // Both kinds of answer occur, so the comparison means something.
    EXPECT_GT(seen, 100u);
    // Of the 957 cells, more than 100 must be visible and more than 100 hidden.
    EXPECT_LT(seen, grid.cols * grid.rows - 100u);
}

TEST(ViewshedTest, CurvatureLowersDistantGround)
{
    // Level ground with an earth of radius 1000 and no refraction: the horizon of an eye 2 up
    // lies at sqrt(2 · 2R) = 63.2, and a target d beyond it needs (d - 63.2)² / 2R to be seen.
    vrnSim::HeightGrid grid = makeGrid(201, 2, [](double, double) { return 0.0; });
    // Changed after the grid is filled, which is harmless only because every height is 0. The
    // columns now reach d = 200, well past the horizon.
    grid.stepX = 1.0;
    vrnSim::Viewshed viewshed;
    viewshed.setCurvatureCoefficient(1.0);
    viewshed.setEarthRadius(1000.0);
    std::vector<float> minimum;
    ASSERT_TRUE(viewshed.computeMinimumHeight(grid, 0.0, 0.0, minimum));
    const double horizon = std::sqrt(4000.0);
    for (unsigned int c = 0; c < grid.cols; c += 7)
    {
        const double d = c;
        // The observer height is not set, so this relies on a default of 2. At d = 196 the formula
        // gives 132.75² / 2000 = 8.81.
        const double expected = d > horizon ? (d - horizon) * (d - horizon) / 2000.0 : 0.0;
        // The observer at y = 0 stands in the southern of the two rows, so the index starts at
        // cols.
        EXPECT_NEAR(minimum[grid.cols + c], expected, 2e-3) << "d " << d;
    }
}

TEST(ViewshedTest, CumulativeCountsObserversAndMaxDistanceCuts)
{
    const vrnSim::HeightGrid grid = makeGrid(61, 21, ridge);
    vrnSim::Viewshed viewshed;
    viewshed.setObserverHeight(10.0);
    viewshed.setMaxDistance(250.0);
    // Two observers face each other across the ridge, each 145 from it, and the third stands on
    // the east side in another row.
    const std::vector<vrnSim::Viewshed::Observer> observers = {{55.0, 100.0}, {345.0, 100.0}, {300.0, 20.0}};

    std::vector<std::uint16_t> counts;
    ASSERT_TRUE(viewshed.computeCumulative(grid, observers, counts));
    // The expected counts are the sum of one viewshed per observer, so the cumulative run must
    // apply the height, the distance and the ridge just as single runs do.
    std::vector<std::uint16_t> expected(grid.heights.size(), 0);
    for (const auto& o : observers)
    {
        std::vector<std::uint8_t> visible;
        ASSERT_TRUE(viewshed.computeVisibility(grid, o.x, o.y, visible));
        for (std::size_t i = 0; i < visible.size(); ++i)
        {
            const double dx = sampleX(grid, unsigned(i % grid.cols)) - o.x;
            const double dy = sampleY(grid, unsigned(i / grid.cols)) - o.y;
            if (std::sqrt(dx * dx + dy * dy) > 250.0)
            {
                EXPECT_EQ(visible[i], 0);
            }
            expected[i] += visible[i] == vrnSim::Viewshed::VISIBLE;
        }
    }
    EXPECT_EQ(counts, expected);
    // The ridge top sees all three; the foot behind it from the west sees only the east side's observer.
    EXPECT_EQ(counts[10 * grid.cols + 20], 3);
    // At x = 220 the line from the western observer over the ridge passes at about 55.5, far above
    // the ground.
    EXPECT_LT(counts[10 * grid.cols + 22], 3);
}

TEST(ViewshedTest, RefusesBadInput)
{
    vrnSim::HeightGrid grid = makeGrid(10, 10, [](double, double) { return 0.0; });
    // Column 5 and row 5 lie at (50, 40), where the second case puts its observer.
    grid.heights[5 * 10 + 5] = NAN;
    vrnSim::HeightGrid broken = grid;
    // One height short of cols x rows, while the counts still claim 100.
    broken.heights.pop_back();

    struct Case
    {
        const char* name;
        const vrnSim::HeightGrid* grid;
        double x, y, maxDistance;
    } cases[] = {
        {"observer outside", &grid, -20.0, 40.0, 1e9},
        {"observer over a hole", &grid, 50.0, 40.0, 1e9},
        {"zero distance", &grid, 20.0, 20.0, 0.0},
        {"negative distance", &grid, 20.0, 20.0, -5.0},
        {"grid of the wrong size", &broken, 20.0, 20.0, 1e9},
    };
    for (const Case& c : cases)
    {
        vrnTest::NotifyCapture capture;
        vrnSim::Viewshed viewshed;
        viewshed.setMaxDistance(c.maxDistance);
        // Filled beforehand, so finding them empty shows that a refused call clears its output and
        // leaves no stale result.
        std::vector<std::uint8_t> visible(3, 1);
        std::vector<float> minimum(3, 1.0f);
        EXPECT_FALSE(viewshed.computeVisibility(*c.grid, c.x, c.y, visible)) << c.name;
        EXPECT_FALSE(viewshed.computeMinimumHeight(*c.grid, c.x, c.y, minimum)) << c.name;
        EXPECT_TRUE(visible.empty() && minimum.empty()) << c.name;
        EXPECT_FALSE(capture.messages().empty()) << c.name;
    }

    // Cells without data are not visible and have no minimum height.
    vrnSim::Viewshed viewshed;
    std::vector<float> minimum;
    ASSERT_TRUE(viewshed.computeMinimumHeight(grid, 20.0, 20.0, minimum));
    EXPECT_TRUE(std::isnan(minimum[5 * 10 + 5]));
    // The line from (20, 20) to (60, 40) crosses x = 50 at y = 35, beside the hole. Missing data
    // must neither block the view nor spread to the next cell.
    EXPECT_EQ(minimum[5 * 10 + 6], 0.0f);
}

} // namespace
