#pragma once

#include <vrn/Image.h>
#include <vrn/Vec4f.h>

#include <gtest/gtest.h>

#include <string>

namespace vrnTest
{

/// Pixels of an 8-bit image (RGBA read back from a context, or any 8-bit format Image::getColor
/// knows) whose brightest colour channel is above threshold (0..255), within the region
/// [x, x+width) × [y, y+height) (the whole image by default; clipped to it). Alpha is ignored.
unsigned int countPixelsBrighter(const vrn::Image& image, unsigned int threshold, int x = 0, int y = 0,
                                 int width = -1, int height = -1);

/// The sum over a region of each pixel's brightest channel, in 0..1 per pixel: the lit area
/// counting partly covered pixels by their coverage (for antialiased shapes drawn white on black).
double sumBrightness(const vrn::Image& image, int x = 0, int y = 0, int width = -1, int height = -1);

/// Mean colour (0..1 per channel) over a region, clipped to the image; zero for an empty region.
vrn::Vec4f meanColor(const vrn::Image& image, int x = 0, int y = 0, int width = -1, int height = -1);

/// Compares an image to the expected PNG tests/data/<expectedName> (a relative path such as
/// "vrn/triangle.png"). A pixel differs when any channel differs by more than maxChannelDelta;
/// the comparison fails when the sizes differ or more than maxDifferentFraction of the pixels
/// differ. On failure (a missing expected file included) the actual image is written to
/// <build>/tests/output/<expectedName>, and the message says where; scripts/accept-images.sh
/// copies such images over the expected ones once they are judged right.
::testing::AssertionResult compareToExpected(const vrn::Image& actual, const std::string& expectedName,
                                             unsigned int maxChannelDelta, double maxDifferentFraction);

/// How far a rendered image may stray from its expected picture, in 0..255 per channel: the
/// largest difference of any channel of any pixel, and the mean difference over every channel of
/// every pixel (alpha included).
struct ImageThresholds
{
    float maxDelta;
    float meanDelta;
};

/// As compareToExpected(), judged by the largest and the mean absolute channel difference: fails
/// when the sizes differ, or either exceeds its threshold, and then writes the actual image to
/// <build>/tests/output/<expectedName>.
::testing::AssertionResult compareToExpectedImage(const vrn::Image& actual, const std::string& expectedName,
                                                  const ImageThresholds& thresholds);

/// Where compareToExpected() looks and writes.
std::string expectedImagePath(const std::string& expectedName);
std::string actualImagePath(const std::string& expectedName);

} // namespace vrnTest
