#include <vrnSim/ScalarBar.h>

#include "HeadlessTest.h"
#include "ImageCompare.h"

#include <vrnUtil/SceneView.h>

#include <vrn/Image.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using vrnSim::ScalarBar;

// 160 × 160 pixels over [-0.1, 1.1] × [-0.1, 1.1] of the XY plane: 1/120 of a bar unit per
// pixel after the margin of 12 pixels.
class ScalarBarGLTest : public vrnTest::HeadlessTest
{
public:
    ScalarBarGLTest() : HeadlessTest(160, 160) {}

protected:
    static int toPixel(float u) { return static_cast<int>(std::floor((u + 0.1f) / 1.2f * 160.0f)); }

    vrn::ref_ptr<vrn::Image> render(ScalarBar* bar)
    {
        vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context());
        view->setSceneData(bar);
        view->getCamera()->setViewport(0, 0, width(), height());
        view->getCamera()->setClearColor(vrn::Vec4f(0, 0, 0, 1));
        view->getCamera()->setViewMatrix(vrn::Matrixd());
        view->getCamera()->setProjectionMatrixAsOrtho(-0.1, 1.1, -0.1, 1.1, -1.0, 1.0);
        view->frame(0.0);
        return view->readImage();
    }

    // A bar a fifth as high as it is long, with texts a tenth of its length high, in white: the
    // strip covers y 0..0.2, the labels' base line sits at 0.23 and the title's at 0.33.
    static vrn::ref_ptr<ScalarBar> makeBar(int numLabels, const std::string& title)
    {
        vrn::ref_ptr<ScalarBar> bar =
            new ScalarBar(64, numLabels, new vrnSim::ColorRange(0, 1), title, ScalarBar::HORIZONTAL, 0.2f,
                          new ScalarBar::ScalarPrinter);
        ScalarBar::TextProperties tp;
        tp.characterSize = 0.1f;
        bar->setTextProperties(tp);
        return bar;
    }
};

TEST_F(ScalarBarGLTest, CellsShowTheMappingsColoursInOrder)
{
    vrn::ref_ptr<ScalarBar> bar = makeBar(0, "");
    vrn::ref_ptr<vrn::Image> image = render(bar.get());
    ASSERT_TRUE(image.valid());

    // Sample a 3 × 8 block around a few places along the strip, away from its edges, and compare
    // with the mapping at the value there. A pixel column spans less than one of the 64 cells, so
    // the block sees at most two neighbouring cells: the colour moves by about 4 × 1/64 per cell
    // where the ramp is steepest, and 8-bit read-back adds under 0.004; 0.1 covers both.
    vrn::ref_ptr<vrnSim::ColorRange> reference = new vrnSim::ColorRange(0, 1);
    for (float u : {0.05f, 0.25f, 0.5f, 0.75f, 0.95f})
    {
        SCOPED_TRACE(testing::Message() << "at " << u);
        vrn::Vec4f expected = reference->getColor(u);
        vrn::Vec4f actual = vrnTest::meanColor(*image, toPixel(u) - 1, toPixel(0.1f) - 4, 3, 8);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(expected[c], actual[c], 0.1f) << "channel " << c;
    }
    // Nothing but the strip is drawn: above it the picture stays black.
    EXPECT_EQ(
        0u, vrnTest::countPixelsBrighter(*image, 64, 0, toPixel(0.21f), width(), height() - toPixel(0.21f)));
}

TEST_F(ScalarBarGLTest, LabelsAndTitleAppearAboveTheStrip)
{
    struct Case
    {
        const char* name;
        int numLabels;
        const char* title;
        bool labelsLit;
        bool titleLit;
    };
    const Case cases[] = {
        {"labels and title", 3, "Legend", true, true},
        {"labels only", 3, "", true, false},
        {"title only", 0, "Legend", true, false}, // without labels the title takes their line
    };
    // The label band holds glyphs on the base line at 0.23 up to the cap height (about 0.07 of
    // the 0.1 character size); the title band the same from 0.33. A band is searched from a pixel
    // above its base line (descenders are not in these texts) to just under the next one.
    const int labelBottom = toPixel(0.232f), labelTop = toPixel(0.325f);
    const int titleBottom = toPixel(0.332f), titleTop = toPixel(0.45f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<ScalarBar> bar = makeBar(c.numLabels, c.title);
        vrn::ref_ptr<vrn::Image> image = render(bar.get());
        ASSERT_TRUE(image.valid());

        // Text is white, the strip is not above its top; 128 leaves out the soft glyph edges. A
        // few dozen pixels is well under one glyph at this size (about 8 × 8 pixels of ink) times
        // the shortest text.
        unsigned int labelPixels =
            vrnTest::countPixelsBrighter(*image, 128, 0, labelBottom, width(), labelTop - labelBottom);
        unsigned int titlePixels =
            vrnTest::countPixelsBrighter(*image, 128, 0, titleBottom, width(), titleTop - titleBottom);
        if (c.labelsLit)
            EXPECT_GT(labelPixels, 20u);
        else
            EXPECT_EQ(0u, labelPixels);
        if (c.titleLit)
            EXPECT_GT(titlePixels, 20u);
        else
            EXPECT_EQ(0u, titlePixels);
    }
}

} // namespace
