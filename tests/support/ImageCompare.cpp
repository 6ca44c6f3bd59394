/*
 * Measures rendered images for tests and compares them to expected PNGs. The measuring functions
 * cut the requested rectangle down with clip() and loop over what is left. Both comparisons start
 * with readExpected(), which yields an expected image of matching size or a ready-made failure,
 * and then apply their own tolerance to all four channels. When a comparison fails, writeActual()
 * stores the actual image and its text ends the message; a passing one writes nothing.
 */
#include "ImageCompare.h"

#include "NotifyCapture.h"
#include <vrn/ImageIO.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace vrnTest
{

namespace ImageCompareUtils
{

// Half-open pixel rectangle: x0 and y0 are inside, x1 and y1 are not, so x1 == x0 or y1 == y0
// means empty.
struct Region
{
    int x0, y0, x1, y1;
};

Region clip(const vrn::Image& image, int x, int y, int width, int height)
{
    // A negative size reaches to the image's far edge, measured from the unclipped x or y: x = -5
    // in a 64 wide image gives width 69, which still ends at column 64.
    if (width < 0) width = image.s() - x;
    if (height < 0) height = image.t() - y;
    Region r{std::max(x, 0), std::max(y, 0), std::min(x + width, image.s()), std::min(y + height, image.t())};
    // A rectangle wholly outside comes out inverted: x = 70, width = 10 on 64 columns gives x0 =
    // 70, x1 = 64. Raising x1 to x0 makes it empty.
    if (r.x1 < r.x0) r.x1 = r.x0;
    if (r.y1 < r.y0) r.y1 = r.y0;
    return r;
}

float brightest(const vrn::Vec4f& c)
{
    return std::max(c.r(), std::max(c.g(), c.b()));
}

} // namespace ImageCompareUtils

using namespace ImageCompareUtils;

// The half step keeps float rounding from counting a pixel equal to the threshold: with threshold
// 10, a value of 10 stays below 10.5 and 11 is counted.
unsigned int countPixelsBrighter(const vrn::Image& image, unsigned int threshold, int x, int y, int width,
                                 int height)
{
    Region r = clip(image, x, y, width, height);
    unsigned int count = 0;
    for (int j = r.y0; j < r.y1; ++j)
        for (int i = r.x0; i < r.x1; ++i)
            if (brightest(image.getColor(i, j)) * 255.0f > float(threshold) + 0.5f) ++count;
    return count;
}

double sumBrightness(const vrn::Image& image, int x, int y, int width, int height)
{
    Region r = clip(image, x, y, width, height);
    double sum = 0.0;
    for (int j = r.y0; j < r.y1; ++j)
        for (int i = r.x0; i < r.x1; ++i)
            sum += brightest(image.getColor(i, j));
    return sum;
}

vrn::Vec4f meanColor(const vrn::Image& image, int x, int y, int width, int height)
{
    Region r = clip(image, x, y, width, height);
    double sum[4] = {0, 0, 0, 0};
    // The area is taken in double, where an int product could overflow; zero means an empty region
    // and must return before the divisions.
    double n = double(r.x1 - r.x0) * double(r.y1 - r.y0);
    if (n <= 0) return vrn::Vec4f(0, 0, 0, 0);
    for (int j = r.y0; j < r.y1; ++j)
        for (int i = r.x0; i < r.x1; ++i)
        {
            vrn::Vec4f c = image.getColor(i, j);
            for (int k = 0; k < 4; ++k)
                sum[k] += c[k];
        }
    return vrn::Vec4f(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n), float(sum[3] / n));
}

std::string expectedImagePath(const std::string& expectedName)
{
    return std::string(VRN_TEST_DATA_DIR) + "/" + expectedName;
}

std::string actualImagePath(const std::string& expectedName)
{
    return std::string(VRN_TEST_OUTPUT_DIR) + "/" + expectedName;
}

namespace ImageCompareUtils
{

std::string writeActual(const vrn::Image& actual, const std::string& expectedName)
{
    std::string path = actualImagePath(expectedName);
    std::error_code ec;
    // A failure here goes into ec instead of throwing; if the folder is missing, writePNG() fails
    // next and the returned text says so.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!vrn::writePNG(actual, path)) return "the actual image could not be written to " + path;
    return "actual image written to " + path + " (scripts/accept-images.sh accepts it)";
}

} // namespace ImageCompareUtils

namespace
{

// The expected image of the same size as actual, or null with failure saying why (and the actual
// image written for accepting).
vrn::ref_ptr<vrn::Image> readExpected(const vrn::Image& actual, const std::string& expectedName,
                                      ::testing::AssertionResult& failure)
{
    vrn::ref_ptr<vrn::Image> expected;
    {
        // A missing expected image is reported by the caller; the reader's own warning would only repeat it.
        NotifyCapture quiet(vrn::FATAL);
        // The capture ends with this block, so messages from writeActual() below reach the
        // previous handler again.
        expected = vrn::readPNG(expectedImagePath(expectedName));
    }
    if (!expected)
    {
        failure = ::testing::AssertionFailure()
                  << "no readable expected image " << expectedImagePath(expectedName) << "; "
                  << writeActual(actual, expectedName);
        return nullptr;
    }
    if (expected->s() != actual.s() || expected->t() != actual.t())
    {
        failure = ::testing::AssertionFailure()
                  << "size " << actual.s() << "x" << actual.t() << " differs from the expected "
                  << expected->s() << "x" << expected->t() << "; " << writeActual(actual, expectedName);
        return nullptr;
    }
    return expected;
}

} // namespace

::testing::AssertionResult compareToExpected(const vrn::Image& actual, const std::string& expectedName,
                                             unsigned int maxChannelDelta, double maxDifferentFraction)
{
    ::testing::AssertionResult failure = ::testing::AssertionSuccess();
    vrn::ref_ptr<vrn::Image> expected = readExpected(actual, expectedName, failure);
    if (!expected) return failure;
    size_t different = 0;
    int worst = 0;
    for (int y = 0; y < actual.t(); ++y)
        for (int x = 0; x < actual.s(); ++x)
        {
            vrn::Vec4f a = actual.getColor(x, y), e = expected->getColor(x, y);
            // The pixel's largest channel difference, rounded to whole 8-bit steps: float error
            // can turn 3 steps into 2.9999, which plain truncation would make 2.
            int delta = 0;
            for (int k = 0; k < 4; ++k)
                delta = std::max(delta, int(std::abs(a[k] - e[k]) * 255.0f + 0.5f));
            worst = std::max(worst, delta);
            if (delta > int(maxChannelDelta)) ++different;
        }
    double fraction = double(different) / (double(actual.s()) * double(actual.t()));
    // Equality passes: with 0.01 allowed on 64x64, 40 of 4096 pixels (0.0098) pass and 41
    // (0.01001) fail.
    if (fraction > maxDifferentFraction)
        return ::testing::AssertionFailure()
               << different << " pixels (" << fraction * 100.0 << "%) differ by more than " << maxChannelDelta
               << " (worst " << worst << ") from " << expectedName << "; "
               << writeActual(actual, expectedName);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult compareToExpectedImage(const vrn::Image& actual, const std::string& expectedName,
                                                  const ImageThresholds& thresholds)
{
    ::testing::AssertionResult failure = ::testing::AssertionSuccess();
    vrn::ref_ptr<vrn::Image> expected = readExpected(actual, expectedName, failure);
    if (!expected) return failure;
    double worst = 0.0;
    double sum = 0.0;
    for (int y = 0; y < actual.t(); ++y)
        for (int x = 0; x < actual.s(); ++x)
        {
            const vrn::Vec4f a = actual.getColor(x, y), e = expected->getColor(x, y);
            for (int k = 0; k < 4; ++k)
            {
                const double delta = std::abs(double(a[k]) - double(e[k])) * 255.0;
                worst = std::max(worst, delta);
                sum += delta;
            }
        }
    const double mean = sum / (4.0 * double(actual.s()) * double(actual.t()));
    // The deltas are not rounded here, so the half step absorbs float error: maxDelta 2 accepts a
    // difference of 2 and rejects 3. The mean gets no such slack. One channel off by 200 in a
    // 64x64 image adds only 200 / 16384 = 0.012 to it, so a lone outlier is caught by maxDelta.
    if (worst > thresholds.maxDelta + 0.5 || mean > thresholds.meanDelta)
        return ::testing::AssertionFailure()
               << "channels differ from " << expectedName << " by up to " << worst << " (allowed "
               << thresholds.maxDelta << "), " << mean << " on average (allowed " << thresholds.meanDelta
               << "); " << writeActual(actual, expectedName);
    return ::testing::AssertionSuccess();
}

} // namespace vrnTest
