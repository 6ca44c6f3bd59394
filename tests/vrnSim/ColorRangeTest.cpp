/*
 * Checks two mappings from a scalar to a colour: a grey ramp over a range, and a list of colours
 * spaced evenly over a range and blended between neighbours. The cases go through the ends, the
 * values outside, NaN and ranges without width, where a careless index would leave the list. Later
 * tests cover what can be set on top: colours for NaN and out-of-range values, a logarithmic scale
 * and ready-made colour maps. Copies are changed or compared after the source to show that each
 * owns its list and settings, but not the source's reference count.
 */
#include <vrnSim/ColorRange.h>

#include <vrn/ref_ptr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using vrn::Vec4f;

const Vec4f kRed(1, 0, 0, 1);
const Vec4f kYellow(1, 1, 0, 1);
const Vec4f kGreen(0, 1, 0, 1);
const Vec4f kCyan(0, 1, 1, 1);
const Vec4f kBlue(0, 0, 1, 1);
const Vec4f kTransparentBlack(0, 0, 0, 0);
const Vec4f kWhite(1, 1, 1, 1);

// Expected comes first. The comparison allows a few units of float rounding, and a NaN component
// fails it.
void expectColor(const Vec4f& expected, const Vec4f& actual)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(expected[c], actual[c]) << "component " << c;
}

// A colour made of the list's own components: nothing NaN, nothing outside 0..1.
void expectInUnitRange(const Vec4f& color)
{
    // Comparisons with NaN are false, so a NaN component fails both checks without a test of its
    // own.
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_GE(color[c], 0.0f) << "component " << c;
        EXPECT_LE(color[c], 1.0f) << "component " << c;
    }
}

TEST(ScalarsToColorsTest, GreyRampInsideAndTransparentOutside)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float scalarMin, scalarMax, value;
        Vec4f expected;
    };
    // Both ends belong to the range. In [10, 20] the value 15 gives (15 - 10) / 10 = 0.5 on all
    // three colour channels; alpha is 1 inside and 0 outside.
    const Case cases[] = {
        {0, 10, 0, Vec4f(0, 0, 0, 1)},
        {0, 10, 5, Vec4f(0.5f, 0.5f, 0.5f, 1)},
        {0, 10, 10, Vec4f(1, 1, 1, 1)},
        {0, 10, -1, kTransparentBlack},
        {0, 10, 11, kTransparentBlack},
        {10, 20, 15, Vec4f(0.5f, 0.5f, 0.5f, 1)},
        // Not a value at all: nothing to show.
        {0, 10, nan, kTransparentBlack},
        // A range without width keeps its one value at the dark end instead of dividing by zero.
        {3, 3, 3, Vec4f(0, 0, 0, 1)},
        {3, 3, 4, kTransparentBlack},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "[" << c.scalarMin << ", " << c.scalarMax << "] at " << c.value);
        vrn::ref_ptr<vrnSim::ScalarsToColors> stc = new vrnSim::ScalarsToColors(c.scalarMin, c.scalarMax);
        expectColor(c.expected, stc->getColor(c.value));
    }
}

TEST(ScalarsToColorsTest, CopyAndAssignmentTakeTheRangeButNotTheCount)
{
    vrn::ref_ptr<vrnSim::ScalarsToColors> source = new vrnSim::ScalarsToColors(2, 8);
    vrn::ref_ptr<vrnSim::ScalarsToColors> target = new vrnSim::ScalarsToColors(0, 1);
    // A second holder raises the target's count to 2, so an assignment that copied the source's
    // count of 1 would show.
    vrn::ref_ptr<vrnSim::ScalarsToColors> extraHolder = target;

    *target = *source;
    EXPECT_EQ(2.0f, target->getMin());
    EXPECT_EQ(8.0f, target->getMax());
    EXPECT_EQ(2, target->referenceCount());
    EXPECT_EQ(1, source->referenceCount());

    vrn::ref_ptr<vrnSim::ScalarsToColors> copy = new vrnSim::ScalarsToColors(*source);
    EXPECT_EQ(1, copy->referenceCount());
    // 5 lies midway in [2, 8], so the copy must have taken both ends to give the same grey.
    expectColor(source->getColor(5), copy->getColor(5));
}

TEST(ColorRangeTest, DefaultColoursSpreadOverTheRangeAndBlend)
{
    struct Case
    {
        float value;
        Vec4f expected;
    };
    // Five colours over [0, 4] lie one unit apart. 3.25 is a quarter of the way from cyan to blue,
    // so green drops to 0.75 while blue stays 1.
    const Case cases[] = {
        {0, kRed},
        {1, kYellow},
        {2, kGreen},
        {3, kCyan},
        {4, kBlue},
        {0.5f, Vec4f(1, 0.5f, 0, 1)},
        {3.25f, Vec4f(0, 0.75f, 1, 1)},
        // Beyond the ends the end colours hold.
        {-3, kRed},
        {9, kBlue},
    };
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(0, 4);
    ASSERT_EQ(5u, range->getColors().size());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "value " << c.value);
        expectColor(c.expected, range->getColor(c.value));
    }
}

TEST(ColorRangeTest, GivenListIsBlendedAlphaIncludedAndUsedExactlyAtItsSteps)
{
    // Three colours over [10, 30]: steps at 10, 20, 30; alpha blends like the other components.
    const std::vector<Vec4f> colors = {Vec4f(0, 0, 0, 0), Vec4f(0.2f, 0.4f, 0.6f, 1), Vec4f(1, 1, 1, 0.5f)};
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(10, 30, colors);

    // 15 is midway between the first two steps and 25 between the last two, where alpha goes from
    // 1 to 0.5 and gives 0.75.
    expectColor(Vec4f(0.1f, 0.2f, 0.3f, 0.5f), range->getColor(15));
    expectColor(Vec4f(0.6f, 0.7f, 0.8f, 0.75f), range->getColor(25));
    // On a step the colour is the list's own, bit for bit.
    EXPECT_EQ(colors[1], range->getColor(20));
    // The last step has no next colour to blend with, so the top of the range must not read one
    // past the end.
    EXPECT_EQ(colors[2], range->getColor(30));
}

TEST(ColorRangeTest, ShortListsAndDegenerateInputsStayInsideTheColours)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(0, 4);
    // With no colours at all, white is the answer for every value tried, NaN included.
    range->setColors({});
    for (float value : {-1.0f, 0.0f, 2.0f, 9.0f, nan})
        expectColor(kWhite, range->getColor(value));

    // A single colour has no neighbour to blend with and holds everywhere.
    range->setColors({kCyan});
    for (float value : {-1.0f, 0.0f, 2.0f, 9.0f, nan})
        expectColor(kCyan, range->getColor(value));

    // No width, NaN values and an infinite range: the index could not be computed, so
    // the first colour stands in; no case may read past the list.
    struct Case
    {
        const char* name;
        float scalarMin, scalarMax, value;
        Vec4f expected;
    };
    // The position is undefined in all three: 0 / 0 without width, NaN from a NaN value, and
    // infinity / infinity for the infinite range.
    const Case cases[] = {
        {"no width", 2, 2, 2, kRed},
        {"NaN", 0, 4, nan, kRed},
        {"infinite range", -inf, inf, 0, kRed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrnSim::ColorRange> degenerate = new vrnSim::ColorRange(c.scalarMin, c.scalarMax);
        Vec4f color = degenerate->getColor(c.value);
        expectInUnitRange(color);
        expectColor(c.expected, color);
    }
}

TEST(ColorRangeTest, CopiesOwnTheirList)
{
    std::vector<Vec4f> colors = {kRed, kBlue};
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(0, 1, colors);
    // Changing the caller's vector afterwards must not reach the range, which keeps its own copy.
    colors[0] = kGreen;
    expectColor(kRed, range->getColor(0));

    vrn::ref_ptr<vrnSim::ColorRange> copy = new vrnSim::ColorRange(*range);
    vrn::ref_ptr<vrnSim::ColorRange> assigned = new vrnSim::ColorRange(5, 6);
    *assigned = *range;
    // Changed only after both copies exist: a shared list would turn them yellow. They still blend
    // red and blue, and the assigned one has given up its 5 to 6 range.
    range->setColors({kYellow});
    for (vrnSim::ColorRange* other : {copy.get(), assigned.get()})
    {
        EXPECT_EQ(0.0f, other->getMin());
        EXPECT_EQ(1.0f, other->getMax());
        ASSERT_EQ(2u, other->getColors().size());
        expectColor(Vec4f(0.5f, 0, 0.5f, 1), other->getColor(0.5f));
    }
}

// The extras for real data are off by default and each one only changes the values it names.
TEST(ColorRangeTest, OutOfRangeAndNanColoursApplyOnlyOnceSet)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(0.0f, 4.0f);
    expectColor(kRed, range->getColor(nan));
    expectColor(kRed, range->getColor(-1.0f));
    expectColor(kBlue, range->getColor(5.0f));

    const Vec4f grey(0.5f, 0.5f, 0.5f, 1), black(0, 0, 0, 1), white(1, 1, 1, 1);
    // These two apply strictly outside the range: 0 and 4 themselves keep the list's end colours,
    // as the cases below check.
    range->setNanColor(grey);
    range->setBelowRangeColor(black);
    range->setAboveRangeColor(white);
    struct Case
    {
        float value;
        Vec4f expected;
    } cases[] = {{nan, grey}, {-1.0f, black}, {5.0f, white}, {0.0f, kRed}, {4.0f, kBlue}, {1.0f, kYellow}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        expectColor(c.expected, range->getColor(c.value));
    }

    vrn::ref_ptr<vrnSim::ColorRange> copy = new vrnSim::ColorRange(*range);
    expectColor(grey, copy->getColor(nan));
    // Clearing brings back the first colour for low values here, while the copy made before keeps
    // its black.
    range->clearBelowRangeColor();
    expectColor(kRed, range->getColor(-1.0f));
    expectColor(black, copy->getColor(-1.0f));
}

TEST(ColorRangeTest, LogarithmicScaleSpreadsColoursOverDecades)
{
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(1.0f, 10000.0f);
    // The position now comes from logarithms: 10 is one of the four decades between 1 and 10000,
    // so it sits at 1/4, the second of five colours.
    range->setScale(vrnSim::ColorRange::LOGARITHMIC);
    ASSERT_EQ(range->getScale(), vrnSim::ColorRange::LOGARITHMIC);
    // Five colours over four decades: one colour per decade.
    struct Case
    {
        float value;
        Vec4f expected;
    } cases[] = {{1.0f, kRed}, {10.0f, kYellow}, {100.0f, kGreen}, {1000.0f, kCyan}, {10000.0f, kBlue}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        const Vec4f color = range->getColor(c.value);
        // Logarithms round, so this allows more than the usual float comparison.
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(c.expected[k], color[k], 1e-5f);
    }
    // Halfway on this scale is the geometric mean of the ends, sqrt(1 * 10000) = 100, not the
    // arithmetic 5000.5.
    EXPECT_NEAR(range->getValueAt(0.5f), 100.0f, 1e-3f);
    expectColor(kRed, range->getColor(0.0f)); // below the range, like any value under min

    // Zero or negative ends have no logarithm: the scale stays linear, with a warning.
    vrn::ref_ptr<vrnSim::ColorRange> signedRange = new vrnSim::ColorRange(-1.0f, 1.0f);
    signedRange->setScale(vrnSim::ColorRange::LOGARITHMIC);
    EXPECT_EQ(signedRange->getScale(), vrnSim::ColorRange::LINEAR);
}

TEST(ColorRangeTest, PerceptualMapsRunFromTheirDarkToTheirBrightEnd)
{
    using CR = vrnSim::ColorRange;
    for (CR::ColorMap map : {CR::VIRIDIS, CR::CIVIDIS, CR::MAGMA, CR::TURBO})
    {
        SCOPED_TRACE(map);
        const std::vector<Vec4f> colors = CR::getColorMap(map);
        ASSERT_EQ(colors.size(), 33u);
        for (const Vec4f& c : colors)
            expectInUnitRange(c);
        // With the range 0 to 1, the two ends must return the map's first and last entries
        // unblended.
        vrn::ref_ptr<CR> range = CR::create(map, 0.0f, 1.0f);
        expectColor(colors.front(), range->getColor(0.0f));
        expectColor(colors.back(), range->getColor(1.0f));
    }
    // Viridis and magma are monotonic in lightness: the last colour is the brightest.
    for (CR::ColorMap map : {CR::VIRIDIS, CR::MAGMA, CR::CIVIDIS})
    {
        const std::vector<Vec4f> colors = CR::getColorMap(map);
        // Weights for red, green and blue that sum to 1, applied to the stored components as they
        // are.
        auto luminance = [](const Vec4f& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; };
        // Starts at 1 because each colour is compared with the one before; equal neighbours fail
        // too.
        for (size_t i = 1; i < colors.size(); ++i)
            EXPECT_GT(luminance(colors[i]), luminance(colors[i - 1])) << i;
    }
}

} // namespace
