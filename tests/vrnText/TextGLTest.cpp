#include <vrnText/Text.h>

#include <vrn/Image.h>
#include <vrn/Math.h>
#include <vrn/Matrixd.h>
#include <vrn/RefMatrix.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include "HeadlessTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace
{

using vrnText::Text;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool haveDejaVu()
{
    struct stat info;
    return ::stat(kDejaVu, &info) == 0;
}

/// Where the lit pixels of a frame are. A pixel is lit when its red channel passes half: text is
/// drawn white (or orange) on black, and half keeps the soft glyph edges out of the extent.
struct Coverage
{
    int count = 0;
    int xMin = 1 << 30, xMax = -1, yMin = 1 << 30, yMax = -1;
};

Coverage coverage(const vrn::Image& image, int threshold = 128)
{
    Coverage c;
    for (int y = 0; y < image.t(); ++y)
        for (int x = 0; x < image.s(); ++x)
            if (image.data(x, y)[0] >= threshold)
            {
                ++c.count;
                c.xMin = std::min(c.xMin, x);
                c.xMax = std::max(c.xMax, x);
                c.yMin = std::min(c.yMin, y);
                c.yMax = std::max(c.yMax, y);
            }
    return c;
}

class TextGLTest : public vrnTest::HeadlessTest
{
public:
    TextGLTest() : HeadlessTest(128, 64) {}

protected:
    /// Draws the text under a pixel projection (object units are pixels) and the given model-view.
    vrn::ref_ptr<vrn::Image> render(Text& text, const vrn::Matrixd& modelView = vrn::Matrixd())
    {
        _projection = new vrn::RefMatrix(vrn::Matrixd::ortho(0, width(), 0, height(), -100, 100));
        _modelView = new vrn::RefMatrix(modelView);
        state()->applyProjectionMatrix(_projection.get());
        state()->applyModelViewMatrix(_modelView.get());
        state()->apply(text.getStateSet());
        vrn::RenderInfo renderInfo(state());
        text.draw(renderInfo);
        state()->apply(nullptr);
        return readImage();
    }

    static vrn::ref_ptr<Text> makeText(vrnText::Font* font, const std::string& s, float size,
                                       Text::AlignmentType alignment, const vrn::Vec3f& position,
                                       Text::AxisAlignment axis = Text::XY_PLANE)
    {
        vrn::ref_ptr<Text> text = new Text;
        text->setFont(font);
        text->setFontResolution(32, 32);
        text->setCharacterSize(size);
        text->setAlignment(alignment);
        text->setAxisAlignment(axis);
        text->setPosition(position);
        text->setText(s);
        return text;
    }

    vrn::ref_ptr<vrn::RefMatrix> _projection;
    vrn::ref_ptr<vrn::RefMatrix> _modelView;
};

} // namespace

TEST_F(TextGLTest, GlyphsLightUpInsideTheirBound)
{
    std::vector<vrnText::Font*> fonts{vrnText::getDefaultFont(false)};
    if (haveDejaVu()) fonts.push_back(vrnText::getDefaultFont(true));
    for (vrnText::Font* font : fonts)
    {
        SCOPED_TRACE(font->getFamilyName());
        vrn::ref_ptr<Text> text = makeText(font, "HI", 24.0f, Text::LEFT_BASE_LINE, vrn::Vec3f(16, 20, 0));
        text->setColor(vrn::Vec4f(1.0f, 0.5f, 0.0f, 1.0f));
        vrn::ref_ptr<vrn::Image> image = render(*text);
        ASSERT_TRUE(image.valid());

        const vrn::BoundingBox bound = text->getBound();
        const Coverage lit = coverage(*image);
        ASSERT_GT(lit.count, 0);
        // Lit pixel centres lie in the bound; one pixel of slack for rasterisation rules.
        EXPECT_GE(lit.xMin + 0.5f, bound.xMin() - 1.0f);
        EXPECT_LE(lit.xMax + 0.5f, bound.xMax() + 1.0f);
        EXPECT_GE(lit.yMin + 0.5f, bound.yMin() - 1.0f);
        EXPECT_LE(lit.yMax + 0.5f, bound.yMax() + 1.0f);
        // ...and fill it out: the bound is tight around the ink.
        EXPECT_LE(lit.xMin + 0.5f, bound.xMin() + 2.0f);
        EXPECT_GE(lit.xMax + 0.5f, bound.xMax() - 2.0f);
        EXPECT_LE(lit.yMin + 0.5f, bound.yMin() + 2.0f);
        EXPECT_GE(lit.yMax + 0.5f, bound.yMax() - 2.0f);
        // Capitals of a 24-unit em are about 17 pixels tall.
        EXPECT_NEAR(lit.yMax - lit.yMin + 1, 0.72f * 24.0f, 2.5f);
        // "HI" is strokes with gaps: well under a full box, well over a hairline outline. Both faces
        // come out near 0.4.
        const float boxArea = (bound.xMax() - bound.xMin()) * (bound.yMax() - bound.yMin());
        EXPECT_GT(lit.count / boxArea, 0.2f);
        EXPECT_LT(lit.count / boxArea, 0.8f);

        // The colour is the text's: fully covered pixels carry it unchanged.
        int solid = 0;
        for (int y = 0; y < image->t(); ++y)
            for (int x = 0; x < image->s(); ++x)
            {
                const unsigned char* p = image->data(x, y);
                if (p[0] < 250) continue;
                ++solid;
                EXPECT_NEAR(p[1], 128, 10);
                EXPECT_LE(p[2], 5);
            }
        EXPECT_GT(solid, 20);

        // Start the next face on a black frame.
        vrn::gl().ClearColor(0, 0, 0, 0);
        vrn::gl().Clear(GL_COLOR_BUFFER_BIT);
    }
}

TEST_F(TextGLTest, GlyphsAreUpright)
{
    // An L tells both flips apart: its foot is the widest row, at the bottom, reaching right.
    std::vector<vrnText::Font*> fonts{vrnText::getDefaultFont(false)};
    if (haveDejaVu()) fonts.push_back(vrnText::getDefaultFont(true));
    for (vrnText::Font* font : fonts)
    {
        SCOPED_TRACE(font->getFamilyName());
        vrn::gl().Clear(GL_COLOR_BUFFER_BIT);
        vrn::ref_ptr<Text> text = makeText(font, "L", 24.0f, Text::LEFT_BASE_LINE, vrn::Vec3f(16, 20, 0));
        vrn::ref_ptr<vrn::Image> image = render(*text);
        const Coverage lit = coverage(*image);
        ASSERT_GT(lit.count, 0);
        auto row = [&](int y, int& count, float& meanX)
        {
            count = 0;
            meanX = 0.0f;
            for (int x = 0; x < image->s(); ++x)
                if (image->data(x, y)[0] >= 128)
                {
                    ++count;
                    meanX += static_cast<float>(x);
                }
            if (count) meanX /= static_cast<float>(count);
        };
        int topCount = 0, bottomCount = 0;
        float topX = 0.0f, bottomX = 0.0f;
        row(lit.yMax, topCount, topX);
        row(lit.yMin, bottomCount, bottomX);
        EXPECT_GT(bottomCount, 2 * topCount);
        EXPECT_GT(bottomX, topX + 2.0f);
    }
}

TEST_F(TextGLTest, CentreBaseLineSitsOnThePosition)
{
    if (!haveDejaVu()) GTEST_SKIP() << "needs a face with descenders (DejaVu Sans)";
    vrnText::Font* font = vrnText::getDefaultFont(true);
    const float size = 32.0f;
    const vrn::Vec3f pos(64, 24, 0);

    // Capitals only: everything above the base line, centred across the position.
    vrn::ref_ptr<Text> caps = makeText(font, "HI", size, Text::CENTER_BASE_LINE, pos);
    const Coverage upper = coverage(*render(*caps));
    ASSERT_GT(upper.count, 0);
    EXPECT_GE(upper.yMin, pos.y() - 1);
    EXPECT_NEAR(0.5f * (upper.xMin + upper.xMax + 1), pos.x(), 3.0f);

    vrn::gl().Clear(GL_COLOR_BUFFER_BIT);
    // A descender reaches below: in DejaVu Sans the p drops about 0.21 em, the H rises 0.73 em.
    vrn::ref_ptr<Text> hp = makeText(font, "Hp", size, Text::CENTER_BASE_LINE, pos);
    const Coverage both = coverage(*render(*hp));
    const float above = both.yMax + 1 - pos.y();
    const float below = pos.y() - both.yMin;
    EXPECT_NEAR(above, 0.73f * size, 2.0f);
    EXPECT_NEAR(below, 0.21f * size, 2.0f);
    EXPECT_GT(below / above, 0.18f);
    EXPECT_LT(below / above, 0.45f);
}

TEST_F(TextGLTest, ScreenAlignedTextFacesTheViewer)
{
    // Turned 90 degrees about x, text in its own XY plane is seen edge on; SCREEN turns it back.
    const vrn::Matrixd modelView =
        vrn::Matrixd::rotate(vrn::PI_2, 1.0, 0.0, 0.0) * vrn::Matrixd::translate(40.0, 20.0, 0.0);
    vrnText::Font* font = vrnText::getDefaultFont();

    vrn::ref_ptr<Text> flat = makeText(font, "HI", 24.0f, Text::LEFT_BASE_LINE, vrn::Vec3f());
    const Coverage edgeOn = coverage(*render(*flat, modelView));
    EXPECT_LT(edgeOn.count, 20);

    vrn::gl().Clear(GL_COLOR_BUFFER_BIT);
    vrn::ref_ptr<Text> facing = makeText(font, "HI", 24.0f, Text::LEFT_BASE_LINE, vrn::Vec3f(), Text::SCREEN);
    const Coverage faced = coverage(*render(*facing, modelView));
    ASSERT_GT(faced.count, 60);
    // Upright on screen: the base line at the position's pixel row, capitals rising from it.
    EXPECT_NEAR(faced.yMin, 20, 1);
    EXPECT_NEAR(faced.yMax - faced.yMin + 1, 0.72f * 24.0f, 2.5f);
    EXPECT_NEAR(faced.xMin, 40, 3);
}

TEST_F(TextGLTest, TextSpreadOverSeveralPagesDrawsEveryGlyph)
{
    vrn::ref_ptr<vrnText::Font> onePage = haveDejaVu() ? vrnText::Font::createFromFile(kDejaVu)
                                                       : vrn::ref_ptr<vrnText::Font>(new vrnText::Font);
    vrn::ref_ptr<vrnText::Font> smallPages = vrn::clone(onePage.get());
    smallPages->setTexturePageSize(32, 32);

    const std::string s = "ABCDEFGH";
    vrn::ref_ptr<Text> reference =
        makeText(onePage.get(), s, 14.0f, Text::LEFT_BASE_LINE, vrn::Vec3f(4, 24, 0));
    const Coverage expected = coverage(*render(*reference));

    vrn::gl().Clear(GL_COLOR_BUFFER_BIT);
    vrn::ref_ptr<Text> paged =
        makeText(smallPages.get(), s, 14.0f, Text::LEFT_BASE_LINE, vrn::Vec3f(4, 24, 0));
    ASSERT_GT(smallPages->getNumTexturePages(), 1u);
    const Coverage actual = coverage(*render(*paged));

    ASSERT_GT(expected.count, 100);
    // Same glyph images, only packed differently: the same pixels light up.
    EXPECT_NEAR(actual.count, expected.count, expected.count / 50 + 2);
    EXPECT_EQ(actual.xMin, expected.xMin);
    EXPECT_EQ(actual.xMax, expected.xMax);
}
