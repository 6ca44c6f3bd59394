/*
 * Checks text layout without drawing anything, through the bounding box, which includes the
 * position, and the glyph quads, which are relative to it. Most expectations come from comparing
 * one layout with another or with the font's own metrics, so they hold for whichever default face
 * is in use. Font metrics are in pixels at the chosen resolution and are scaled by character size
 * over resolution to reach object units.
 */
#include <vrnText/Text.h>

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/Matrixd.h>
#include <vrn/StateSet.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using vrnText::Text;

// Character height in object units. Tolerances are written as fractions of it, so 0.05 of it
// allows half a unit.
const float kSize = 10.0f;

// Sets no font, so the layout uses the default face. The 32 by 32 resolution must match the one
// the tests use when they ask the font for metrics.
vrn::ref_ptr<Text> makeText(const std::string& s, Text::AlignmentType alignment = Text::LEFT_BASE_LINE,
                            Text::AxisAlignment axis = Text::XY_PLANE,
                            const vrn::Vec3f& position = vrn::Vec3f())
{
    vrn::ref_ptr<Text> text = new Text;
    text->setCharacterSize(kSize);
    text->setFontResolution(32, 32);
    text->setAlignment(alignment);
    text->setAxisAlignment(axis);
    text->setPosition(position);
    text->setText(s);
    return text;
}

} // namespace

TEST(TextTest, DefaultsAndSetters)
{
    vrn::ref_ptr<Text> text = new Text;
    EXPECT_EQ(text->getText(), "");
    // Empty text has no quads to enclose, so its bound is invalid and not a point at the position.
    EXPECT_FALSE(text->getBound().valid());
    // getFont reports only a font that was set, while getActiveFont reports the one in use, so the
    // first may be null when the second is not.
    EXPECT_EQ(text->getFont(), nullptr);
    ASSERT_NE(text->getActiveFont(), nullptr);
    EXPECT_EQ(text->getActiveFont(), vrnText::getDefaultFont());

    text->setFontResolution(40, 20);
    EXPECT_EQ(text->getFontWidth(), 40u);
    EXPECT_EQ(text->getFontHeight(), 20u);
    text->setCharacterSize(0.5f, 2.0f);
    EXPECT_EQ(text->getCharacterHeight(), 0.5f);
    EXPECT_EQ(text->getCharacterAspectRatio(), 2.0f);
    text->setColor(vrn::Vec4f(1, 0, 0, 0.5f));
    EXPECT_EQ(text->getColor(), vrn::Vec4f(1, 0, 0, 0.5f));
    // A value outside the enumeration is not kept: 42 reads back as LEFT_BASE_LINE and, below, -3
    // as XY_PLANE.
    text->setAlignment(static_cast<Text::AlignmentType>(42));
    EXPECT_EQ(text->getAlignment(), Text::LEFT_BASE_LINE);
    text->setAxisAlignment(static_cast<Text::AxisAlignment>(-3));
    EXPECT_EQ(text->getAxisAlignment(), Text::XY_PLANE);

    // A font name that finds nothing leaves the default in use.
    text->setFont(std::string("fonts/not-installed-anywhere.ttf"));
    EXPECT_EQ(text->getFont(), nullptr);
    EXPECT_EQ(text->getActiveFont(), vrnText::getDefaultFont());

    // Blended, alpha-tested, and in the transparent bin.
    const vrn::StateSet* ss = text->getStateSet();
    ASSERT_NE(ss, nullptr);
    EXPECT_NE(ss->getAttribute(vrn::StateAttribute::BLENDFUNC), nullptr);
    EXPECT_NE(ss->getAttribute(vrn::StateAttribute::ALPHAFUNC), nullptr);
    // The mode is a set of flag bits, so it is masked to test ON alone, whatever other flags are
    // present.
    EXPECT_EQ(ss->getMode(GL_BLEND) & vrn::StateAttribute::ON, vrn::StateAttribute::ON);
    EXPECT_EQ(ss->getMode(GL_ALPHA_TEST) & vrn::StateAttribute::ON, vrn::StateAttribute::ON);
    EXPECT_EQ(ss->getRenderingHint(), vrn::StateSet::TRANSPARENT_BIN);
}

TEST(TextTest, AlignmentPutsTheChosenPointOnThePosition)
{
    const vrn::Vec3f pos(100.0f, 50.0f, 7.0f);
    // Width and line measures from the left-base-line layout, which every other is a shift of.
    vrn::ref_ptr<Text> reference = makeText("HI", Text::LEFT_BASE_LINE, Text::XY_PLANE, pos);
    const vrn::BoundingBox ref = reference->getBound();
    ASSERT_TRUE(ref.valid());
    EXPECT_NEAR(ref.yMin(), pos.y(), 0.05f * kSize); // capitals stand on the base line
    EXPECT_GT(ref.yMax() - ref.yMin(), 0.6f * kSize);
    EXPECT_LT(ref.yMax() - ref.yMin(), 0.8f * kSize);
    EXPECT_NEAR(ref.xMin(), pos.x(), 0.15f * kSize); // only the side bearing before the H
    // Exact comparison is right here: text in the XY plane has no depth, so both limits equal the
    // position's z.
    EXPECT_EQ(ref.zMin(), pos.z());
    EXPECT_EQ(ref.zMax(), pos.z());

    const vrnText::FontMetrics m = reference->getActiveFont()->getMetrics(vrnText::FontResolution(32, 32));
    // Converts font pixels to object units: an ascender of 24 pixels at resolution 32 becomes 7.5
    // units at size 10.
    const float ascender = m.ascender * kSize / 32.0f;
    const float descender = m.descender * kSize / 32.0f;
    // Expected shift of the block for each alignment, horizontally as a fraction of the line's
    // advance width and vertically in object units.
    struct Case
    {
        Text::AlignmentType alignment;
        float xFraction;
        // Shifts are opposite to the chosen point. With an ascender of 8 and a descender of -2 the
        // middle of the line lies at 3, so centring moves the text by -3.
        float dy;
    } cases[] = {
        {Text::LEFT_TOP, 0.0f, -ascender},
        {Text::LEFT_CENTER, 0.0f, -0.5f * (ascender + descender)},
        {Text::LEFT_BOTTOM, 0.0f, -descender},
        {Text::CENTER_TOP, -0.5f, -ascender},
        {Text::CENTER_CENTER, -0.5f, -0.5f * (ascender + descender)},
        {Text::CENTER_BOTTOM, -0.5f, -descender},
        {Text::RIGHT_TOP, -1.0f, -ascender},
        {Text::RIGHT_CENTER, -1.0f, -0.5f * (ascender + descender)},
        {Text::RIGHT_BOTTOM, -1.0f, -descender},
        {Text::LEFT_BASE_LINE, 0.0f, 0.0f},
        {Text::CENTER_BASE_LINE, -0.5f, 0.0f},
        {Text::RIGHT_BASE_LINE, -1.0f, 0.0f},
    };
    const vrnText::Font* font = reference->getActiveFont();
    // Alignment works on the pen's travel, not on the ink, so the blank margins beside the letters
    // count and the kerning between the two is added.
    const float advance = (font->getGlyph(vrnText::FontResolution(32, 32), 'H')->advance +
                           font->getGlyph(vrnText::FontResolution(32, 32), 'I')->advance +
                           font->getKerning(vrnText::FontResolution(32, 32), 'H', 'I').x()) *
                          kSize / 32.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.alignment);
        const vrn::BoundingBox b = makeText("HI", c.alignment, Text::XY_PLANE, pos)->getBound();
        EXPECT_NEAR(b.xMin() - ref.xMin(), c.xFraction * advance, 1e-4f);
        EXPECT_NEAR(b.yMin() - ref.yMin(), c.dy, 1e-4f);
        // The height must stay the same, which shows that alignment moves the block without
        // rescaling it.
        EXPECT_NEAR(b.yMax() - b.yMin(), ref.yMax() - ref.yMin(), 1e-4f);
    }
}

TEST(TextTest, AxisAlignmentChoosesThePlane)
{
    const vrn::Vec3f pos(1.0f, 2.0f, 3.0f);
    // The H rises above the base line and the g drops below it, so the box shows which way is up
    // in each plane.
    const vrn::BoundingBox flat = makeText("Hg", Text::LEFT_BASE_LINE, Text::XY_PLANE, pos)->getBound();
    const float w = flat.xMax() - flat.xMin();
    const float h = flat.yMax() - flat.yMin();
    ASSERT_GT(w, 0.0f);
    ASSERT_GT(h, 0.0f);
    EXPECT_LT(flat.yMin(), pos.y()); // the g hangs below the base line

    struct Case
    {
        Text::AxisAlignment axis;
        int across, up, flatAxis; // box axes the text's x and y run along, and the one it is flat in
        bool reversed;
    } cases[] = {
        {Text::XY_PLANE, 0, 1, 2, false}, {Text::REVERSED_XY_PLANE, 0, 1, 2, true},
        {Text::XZ_PLANE, 0, 2, 1, false}, {Text::REVERSED_XZ_PLANE, 0, 2, 1, true},
        {Text::YZ_PLANE, 1, 2, 0, false}, {Text::REVERSED_YZ_PLANE, 1, 2, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.axis);
        vrn::ref_ptr<Text> text = makeText("Hg", Text::LEFT_BASE_LINE, c.axis, pos);
        const vrn::BoundingBox b = text->getBound();
        EXPECT_EQ(b._min[c.flatAxis], pos[c.flatAxis]);
        EXPECT_EQ(b._max[c.flatAxis], pos[c.flatAxis]);
        EXPECT_NEAR(b._max[c.across] - b._min[c.across], w, 1e-4f);
        EXPECT_NEAR(b._max[c.up] - b._min[c.up], h, 1e-4f);
        // Reversing a plane flips only the direction the text runs in; its height above the base
        // line keeps its sign.
        EXPECT_NEAR(b._min[c.up] - pos[c.up], flat.yMin() - pos.y(), 1e-4f);
        // Reversed text runs towards the negative axis from the position.
        if (c.reversed)
        {
            // The near edge is mirrored about the position: if flat text starts 1 unit after it,
            // reversed text has its largest coordinate 1 unit before it.
            EXPECT_NEAR(b._max[c.across] - pos[c.across], pos.x() - flat.xMin(), 1e-4f);
        }
        else
        {
            EXPECT_NEAR(b._min[c.across] - pos[c.across], flat.xMin() - pos.x(), 1e-4f);
        }
    }

    // Facing the screen, the box must hold the text however the view turns it.
    vrn::ref_ptr<Text> screenText = makeText("Hg", Text::LEFT_BASE_LINE, Text::SCREEN, pos);
    // This box is computed without knowing the view, so it has to contain the text under any
    // rotation about the position.
    const vrn::BoundingBox screen = screenText->getBound();
    const vrn::Matrixd turns[] = {vrn::Matrixd(), vrn::Matrixd::rotate(0.7, 0.0, 0.0, 1.0),
                                  vrn::Matrixd::rotate(2.0, 1.0, 1.0, 0.0),
                                  vrn::Matrixd::rotate(-1.2, 0.3, -1.0, 0.5)};
    for (const vrn::Matrixd& turn : turns)
        for (const Text::GlyphQuad& q : screenText->getGlyphQuads())
            for (const vrn::Vec2f& corner :
                 {q.minCorner, q.maxCorner, vrn::Vec2f(q.minCorner.x(), q.maxCorner.y()),
                  vrn::Vec2f(q.maxCorner.x(), q.minCorner.y())})
            {
                // Quad corners lie in the text's own plane relative to the position, so each is
                // rotated first and moved afterwards. The two stored corners and the two mixed
                // from them give all four of the quad.
                const vrn::Vec3f p =
                    pos + vrn::Matrixd::transform3x3(vrn::Vec3f(corner.x(), corner.y(), 0.0f), turn);
                for (int axis = 0; axis < 3; ++axis)
                {
                    EXPECT_GE(p[axis], screen._min[axis] - 1e-4f);
                    EXPECT_LE(p[axis], screen._max[axis] + 1e-4f);
                }
            }
}

TEST(TextTest, SizeAspectAndLinesScaleTheLayout)
{
    const vrn::BoundingBox one = makeText("Hello")->getBound();
    vrn::ref_ptr<Text> text = makeText("Hello");
    // The aspect ratio widens the text on top of the size: height grows by 2 and width by 2 * 1.5
    // = 3.
    text->setCharacterSize(2.0f * kSize, 1.5f);
    const vrn::BoundingBox big = text->getBound();
    EXPECT_NEAR(big.yMax() - big.yMin(), 2.0f * (one.yMax() - one.yMin()), 1e-3f);
    EXPECT_NEAR(big.xMax() - big.xMin(), 3.0f * (one.xMax() - one.xMin()), 1e-3f);

    // The resolution changes the glyph images, not the size of the text.
    text = makeText("Hello");
    text->setFontResolution(64, 64);
    const vrn::BoundingBox fine = text->getBound();
    // Glyph images have whole-pixel edges, so the extents may differ a little between resolutions;
    // half a unit is allowed.
    EXPECT_NEAR(fine.xMax() - fine.xMin(), one.xMax() - one.xMin(), 0.05f * kSize);
    EXPECT_NEAR(fine.yMax() - fine.yMin(), one.yMax() - one.yMin(), 0.05f * kSize);

    // Lines go down by the font's line height; blank lines count.
    vrn::ref_ptr<Text> lines = makeText("H\n\nH");
    EXPECT_EQ(lines->getNumLines(), 3u);
    // The blank line adds to the line count but produces no quad, leaving one quad for each H.
    ASSERT_EQ(lines->getGlyphQuads().size(), 2u);
    const float lineHeight =
        lines->getActiveFont()->getMetrics(vrnText::FontResolution(32, 32)).lineHeight * kSize / 32.0f;
    // The first line is higher and so has the larger y; the two letters are two lines apart
    // because of the blank one between them.
    EXPECT_NEAR(lines->getGlyphQuads()[0].minCorner.y() - lines->getGlyphQuads()[1].minCorner.y(),
                2.0f * lineHeight, 1e-4f);

    // Centred lines are centred one by one.
    vrn::ref_ptr<Text> centred = makeText("HHHH\nH", Text::CENTER_BASE_LINE);
    ASSERT_EQ(centred->getGlyphQuads().size(), 5u);
    // Quads follow the order of the text, so index 4 is the lone H after the four on the first
    // line.
    const Text::GlyphQuad& single = centred->getGlyphQuads()[4];
    // The sum of the edges is twice the distance of the centre from x = 0. A letter merely placed
    // at the left of a centred block would miss by far more than the tolerance.
    EXPECT_NEAR(single.minCorner.x() + single.maxCorner.x(), 0.0f, 0.05f * kSize);
}

TEST(TextTest, Utf8IsDecodedAndBadBytesAreReplaced)
{
    struct Case
    {
        const char* text;
        // Expected number of drawn characters, which reveals how the bytes were split: three
        // rejected bytes give three marks, while one valid three-byte sequence gives a single
        // quad.
        size_t quads;
    } cases[] = {
        {"A\xC3\xA9", 2},        // A é
        {"\xE2\x82\xAC", 1},     // €
        {"\xF0\x9F\x98\x80", 1}, // an emoji the face lacks: its missing-glyph box
        {"\xFF\xFEZ", 3},        // stray bytes each give a replacement mark
        {"Z\xE2\x82", 3},        // a sequence cut short at the end
        {"\xC0\xAF", 2},         // an overlong '/'
        {"\xED\xA0\x80", 3},     // a lone surrogate
        {"a\tb\r", 2},           // control characters draw nothing
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        vrn::ref_ptr<Text> text = makeText(c.text);
        EXPECT_EQ(text->getGlyphQuads().size(), c.quads);
        // Replacement marks have ink of their own, so even text made only of bad bytes has a valid
        // bound.
        EXPECT_TRUE(text->getBound().valid());
    }
}

TEST(TextTest, CopyKeepsSettingsAndLayout)
{
    // Alignment, plane, position and colour all differ from what makeText uses when left alone, so
    // a setting lost in copying shows up.
    vrn::ref_ptr<Text> text = makeText("Copy me", Text::CENTER_CENTER, Text::XZ_PLANE, vrn::Vec3f(1, 2, 3));
    text->setColor(vrn::Vec4f(0, 1, 0, 1));
    vrn::ref_ptr<Text> copy = vrn::clone(text.get());
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(copy->getText(), "Copy me");
    EXPECT_EQ(copy->getAlignment(), Text::CENTER_CENTER);
    EXPECT_EQ(copy->getAxisAlignment(), Text::XZ_PLANE);
    EXPECT_EQ(copy->getColor(), vrn::Vec4f(0, 1, 0, 1));
    EXPECT_EQ(copy->getGlyphQuads().size(), text->getGlyphQuads().size());
    // Exact equality is expected, since the same text, settings and font must repeat the same
    // arithmetic.
    EXPECT_EQ(copy->getBound()._min, text->getBound()._min);
    EXPECT_EQ(copy->getBound()._max, text->getBound()._max);
    EXPECT_STREQ(copy->className(), "Text");
}
