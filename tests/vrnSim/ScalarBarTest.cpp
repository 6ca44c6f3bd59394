/*
 * Builds scalar bars without a graphics context and inspects the drawables they hold: a cell
 * geometry first, then the labels, the title and, for ranges with out-of-range colours, the end
 * boxes and their label. The helpers at the top rely on that order to find the cells and texts by
 * index. Changing a bar through a setter or update() replaces its drawables, so pointers and
 * references taken earlier must be fetched again afterwards. The tests cover layout, rebuilding,
 * missing collaborators, copying and the mapping's scale.
 */
#include <vrnSim/ScalarBar.h>

#include "NotifyCapture.h"

#include <vrnText/Font.h>
#include <vrnText/Text.h>

#include <vrn/Array.h>
#include <vrn/Geometry.h>
#include <vrn/NodeVisitor.h>
#include <vrn/PrimitiveSet.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using vrnSim::ScalarBar;
using vrnText::Text;

// Absolute tolerance for positions computed in single precision. The coordinates compared are of
// the order of one, where a float resolves about 1e-7.
const float kTol = 1e-6f;

// Compares component by component and does not stop at the first mismatch, so one failure shows
// which axes are off.
void expectNear(const vrn::Vec3f& expected, const vrn::Vec3f& actual, float tolerance = kTol)
{
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(expected[c], actual[c], tolerance) << "component " << c;
}

// The cells are drawable 0. A bar without drawables yields null, which callers must rule out
// before dereferencing.
const vrn::Geometry* cellsOf(const ScalarBar& bar)
{
    return bar.getNumDrawables() > 0 ? bar.getDrawable(0)->asGeometry() : nullptr;
}

// Null both for an index past the end and for a drawable that is not a text, such as the cell
// geometry.
const Text* textAt(const ScalarBar& bar, unsigned int i)
{
    return i < bar.getNumDrawables() ? dynamic_cast<const Text*>(bar.getDrawable(i)) : nullptr;
}

// Starts at 1 to pass over the cells and skips whatever is not a text. The result keeps drawable
// order, labels from low to high and then the title.
std::vector<std::string> textsOf(const ScalarBar& bar)
{
    std::vector<std::string> texts;
    for (unsigned int i = 1; i < bar.getNumDrawables(); ++i)
        if (const Text* text = textAt(bar, i)) texts.push_back(text->getText());
    return texts;
}

// The cast is unchecked: the geometry must have a vertex array, and it must be a Vec3Array. The
// reference is valid as long as the geometry keeps that array.
const vrn::Vec3Array& verticesOf(const vrn::Geometry& cells)
{
    return *static_cast<const vrn::Vec3Array*>(cells.getVertexArray());
}

TEST(ScalarBarTest, DefaultBarLaysOutCellsLabelsAndTitle)
{
    vrn::ref_ptr<ScalarBar> bar = new ScalarBar;
    EXPECT_EQ(256, bar->getNumColors());
    EXPECT_EQ(11, bar->getNumLabels());
    EXPECT_EQ("Scalar Bar", bar->getTitle());
    EXPECT_EQ(ScalarBar::HORIZONTAL, bar->getOrientation());
    EXPECT_FLOAT_EQ(0.03f, bar->getAspectRatio());
    // One geometry for all the cells, eleven labels and one title.
    ASSERT_EQ(1u + 11u + 1u, bar->getNumDrawables());

    const vrn::Geometry* cells = cellsOf(*bar);
    ASSERT_NE(nullptr, cells);
    const vrn::Vec3Array& v = verticesOf(*cells);
    ASSERT_EQ(4u * 256u, v.size());
    // Each cell: bottom left, top left, top right, bottom right.
    expectNear(vrn::Vec3f(0, 0, 0), v[0]);
    expectNear(vrn::Vec3f(0, 0.03f, 0), v[1]);
    expectNear(vrn::Vec3f(1.0f / 256, 0.03f, 0), v[2]);
    expectNear(vrn::Vec3f(1.0f / 256, 0, 0), v[3]);
    // The last cell starts at vertex 4 * 255 = 1020. Its right edge must land on x = 1, so the 256
    // cells fill the width with no remainder.
    expectNear(vrn::Vec3f(1, 0, 0), v[4 * 255 + 3]);
    expectNear(vrn::Vec3f(1, 0.03f, 0), v[4 * 255 + 2]);

    ASSERT_EQ(1u, cells->getNumPrimitiveSets());
    const vrn::DrawArrays* quads = dynamic_cast<const vrn::DrawArrays*>(cells->getPrimitiveSet(0));
    ASSERT_NE(nullptr, quads);
    EXPECT_EQ(static_cast<GLenum>(GL_QUADS), quads->getMode());
    EXPECT_EQ(0, quads->getFirst());
    // All 256 quads go out in a single draw of 4 * 256 vertices.
    EXPECT_EQ(1024, quads->getCount());

    // One colour per cell, each the colour of the cell's centre value.
    ASSERT_EQ(vrn::Geometry::BIND_PER_PRIMITIVE, cells->getColorBinding());
    const vrn::Vec4Array& colors = *static_cast<const vrn::Vec4Array*>(cells->getColorArray());
    ASSERT_EQ(256u, colors.size());
    // A separate mapping over the same range, so the expected colours do not come from the bar
    // under test.
    vrn::ref_ptr<vrnSim::ColorRange> reference = new vrnSim::ColorRange(0, 1);
    // Cell k is centred at (2k + 1) / 512: 1/512 for the first, 257/512 for cell 128 and 511/512
    // for the last. Floats hold these fractions exactly, which allows comparing colours without a
    // tolerance.
    EXPECT_EQ(reference->getColor(1.0f / 512), colors[0]);
    EXPECT_EQ(reference->getColor(0.5f + 1.0f / 512), colors[128]);
    EXPECT_EQ(reference->getColor(1.0f - 1.0f / 512), colors[255]);

    ASSERT_EQ(vrn::Geometry::BIND_OVERALL, cells->getNormalBinding());
    expectNear(vrn::Vec3f(0, 0, 1), (*static_cast<const vrn::Vec3Array*>(cells->getNormalArray()))[0]);

    const char* const labels[] = {"0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1"};
    // Bar height plus 0.3 of the character size, 0.03 + 0.009 = 0.039. The title sits one
    // character size higher, at 0.069.
    const float baseline = 0.03f + 0.3f * 0.03f;
    // Fonts are compared by address below, so this call and the bar have to end up with the same
    // font object.
    vrn::ref_ptr<vrnText::Font> font = vrnText::readFontFile("fonts/arial.ttf");
    for (unsigned int k = 0; k < 11; ++k)
    {
        SCOPED_TRACE(testing::Message() << "label " << k);
        const Text* label = textAt(*bar, 1 + k);
        ASSERT_NE(nullptr, label);
        EXPECT_EQ(labels[k], label->getText());
        // Eleven labels leave ten gaps over a width of 1, hence a step of 0.1 with the outer
        // labels on the bar's ends.
        expectNear(vrn::Vec3f(0.1f * k, baseline, 0), label->getPosition());
        EXPECT_FLOAT_EQ(0.03f, label->getCharacterHeight());
        EXPECT_EQ(Text::CENTER_BASE_LINE, label->getAlignment());
        EXPECT_EQ(Text::XY_PLANE, label->getAxisAlignment());
        EXPECT_EQ(40u, label->getFontWidth());
        EXPECT_EQ(40u, label->getFontHeight());
        EXPECT_EQ(vrn::Vec4f(1, 1, 1, 1), label->getColor());
        EXPECT_EQ(font.get(), label->getFont());
    }

    const Text* title = textAt(*bar, 12);
    ASSERT_NE(nullptr, title);
    EXPECT_EQ("Scalar Bar", title->getText());
    expectNear(vrn::Vec3f(0.5f, baseline + 0.03f, 0), title->getPosition());
    EXPECT_EQ(Text::CENTER_BASE_LINE, title->getAlignment());
    EXPECT_EQ(font.get(), title->getFont());
}

TEST(ScalarBarTest, CountsAndTitleDecideWhichDrawablesExist)
{
    struct Case
    {
        const char* name;
        int numColors;
        int numLabels;
        const char* title;
        std::vector<std::string> texts; // labels then title, after the cells
        float titleY;                   // unused without a title
    };
    // At the default width of 1 the bar's height equals its aspect ratio, and the character size
    // has the same value here.
    const float h = 0.03f, cs = 0.03f, baseline = h + 0.3f * cs;
    // The title's height depends on the labels: with none it drops to their base line, otherwise
    // it sits one character size above. A negative count acts like zero.
    const Case cases[] = {
        {"no colours", 0, 11, "T", {}, 0},
        {"negative colours", -4, 11, "T", {}, 0},
        {"no labels", 256, 0, "T", {"T"}, baseline},
        {"negative labels", 256, -3, "T", {"T"}, baseline},
        {"empty title", 256, 3, "", {"0", "0.5", "1"}, 0},
        {"two labels", 8, 2, "T", {"0", "1", "T"}, baseline + cs},
        {"one label marks the middle", 8, 1, "T", {"0.5", "T"}, baseline + cs},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<ScalarBar> bar =
            new ScalarBar(c.numColors, c.numLabels, new vrnSim::ColorRange(0, 1), c.title,
                          ScalarBar::HORIZONTAL, 0.03f, new ScalarBar::ScalarPrinter);
        // Without colours the bar is entirely empty, even though this case asks for labels and a
        // title. The remaining checks need a cell geometry, so the loop moves on.
        if (c.numColors <= 0)
        {
            EXPECT_EQ(0u, bar->getNumDrawables());
            continue;
        }
        ASSERT_EQ(1u + c.texts.size(), bar->getNumDrawables());
        ASSERT_NE(nullptr, cellsOf(*bar));
        EXPECT_EQ(4u * c.numColors, verticesOf(*cellsOf(*bar)).size());
        EXPECT_EQ(c.texts, textsOf(*bar));
        // The title is the last drawable, so it can be found whatever the number of labels.
        if (c.title[0] != '\0')
            expectNear(vrn::Vec3f(0.5f, c.titleY, 0),
                       textAt(*bar, bar->getNumDrawables() - 1)->getPosition());
        // Several labels spread over n - 1 gaps. A single one has no gap to divide the width by
        // and is placed in the middle, at 0.5.
        if (c.numLabels == 1) expectNear(vrn::Vec3f(0.5f, baseline, 0), textAt(*bar, 1)->getPosition());
    }
}

TEST(ScalarBarTest, VerticalBarStandsInTheXZPlaneAtItsPosition)
{
    // 7 is no enumerator: anything but HORIZONTAL stands the bar up.
    for (int orientation : {int(ScalarBar::VERTICAL), 7})
    {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation);
        vrn::ref_ptr<ScalarBar> bar = new ScalarBar;
        bar->setOrientation(static_cast<ScalarBar::Orientation>(orientation));
        bar->setPosition(vrn::Vec3f(5, 0, 0));

        // Standing up turns the bar's height from Y to Z, while its length still runs along X. The
        // position is added to each vertex, so the cells reach from x = 5 to x = 6.
        const vrn::Vec3Array& v = verticesOf(*cellsOf(*bar));
        for (const vrn::Vec3f& p : v)
            ASSERT_NEAR(0.0f, p.y(), kTol);
        expectNear(vrn::Vec3f(5, 0, 0), v.front());
        expectNear(vrn::Vec3f(5, 0, 0.03f), v[1]);
        expectNear(vrn::Vec3f(6, 0, 0.03f), v[v.size() - 2]);
        expectNear(vrn::Vec3f(6, 0, 0), v.back());
        // The bar faces -Y, so it is seen from the front when looking along +Y.
        expectNear(vrn::Vec3f(0, -1, 0),
                   (*static_cast<const vrn::Vec3Array*>(cellsOf(*bar)->getNormalArray()))[0]);

        const float baseline = 0.03f + 0.3f * 0.03f;
        for (unsigned int i = 1; i < bar->getNumDrawables(); ++i)
            EXPECT_EQ(Text::XZ_PLANE, textAt(*bar, i)->getAxisAlignment());
        // The texts move with the position too, and their base line is measured along Z instead of
        // Y.
        expectNear(vrn::Vec3f(5, 0, baseline), textAt(*bar, 1)->getPosition());
        expectNear(vrn::Vec3f(6, 0, baseline), textAt(*bar, 11)->getPosition());
        expectNear(vrn::Vec3f(5.5f, 0, baseline + 0.03f), textAt(*bar, 12)->getPosition());
    }
}

TEST(ScalarBarTest, TextPropertiesReachEveryText)
{
    struct Case
    {
        const char* name;
        float width;
        float characterSize;
        float expectedSize;
    };
    // A size of zero is replaced by the bar's height, width times aspect ratio: 2 * 0.03 = 0.06. A
    // positive size is used as given.
    const Case cases[] = {
        {"given size is kept", 1.0f, 0.05f, 0.05f},
        {"zero derives from the width", 2.0f, 0.0f, 0.06f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<ScalarBar> bar = new ScalarBar;
        bar->setWidth(c.width);
        ScalarBar::TextProperties tp;
        tp.characterSize = c.characterSize;
        tp.colour = vrn::Vec4f(1, 0.5f, 0, 1);
        // Two different numbers, so that swapping width and height would be noticed.
        tp.resolution = {24, 48};
        bar->setTextProperties(tp);

        const float h = c.width * 0.03f;
        ASSERT_EQ(13u, bar->getNumDrawables());
        for (unsigned int i = 1; i < 13; ++i)
        {
            const Text* text = textAt(*bar, i);
            EXPECT_FLOAT_EQ(c.expectedSize, text->getCharacterHeight());
            EXPECT_EQ(tp.colour, text->getColor());
            EXPECT_EQ(24u, text->getFontWidth());
            EXPECT_EQ(48u, text->getFontHeight());
        }
        // The label's base line is 0.3 of a character above the bar and the title a full character
        // above that, hence 1.3. In the second case these are 0.06 + 0.018 = 0.078 and 0.06 +
        // 0.078 = 0.138.
        EXPECT_NEAR(h + 0.3f * c.expectedSize, textAt(*bar, 1)->getPosition().y(), kTol);
        EXPECT_NEAR(h + 1.3f * c.expectedSize, textAt(*bar, 12)->getPosition().y(), kTol);
    }

    // A negative resolution must not wrap round to a huge texel count.
    vrn::ref_ptr<ScalarBar> bar = new ScalarBar;
    // Both -5 and 0 are raised to 1, the smallest usable texel count.
    ScalarBar::TextProperties tp;
    tp.resolution = {-5, 0};
    bar->setTextProperties(tp);
    EXPECT_EQ(1u, textAt(*bar, 1)->getFontWidth());
    EXPECT_EQ(1u, textAt(*bar, 1)->getFontHeight());
}

TEST(ScalarBarTest, EverySetterAndUpdateRebuildAndReleaseTheOldDrawables)
{
    vrn::ref_ptr<ScalarBar> bar = new ScalarBar;
    // Installed first and held here, so the setters below can be called again with the very
    // objects the bar already uses.
    vrn::ref_ptr<vrnSim::ScalarsToColors> stc = new vrnSim::ColorRange(0, 1);
    vrn::ref_ptr<ScalarBar::ScalarPrinter> sp = new ScalarBar::ScalarPrinter;
    bar->setScalarsToColors(stc.get());
    bar->setScalarPrinter(sp.get());

    // Each sets the value the bar already holds.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"setNumColors", [&] { bar->setNumColors(bar->getNumColors()); }},
        {"setNumLabels", [&] { bar->setNumLabels(bar->getNumLabels()); }},
        {"setScalarsToColors", [&] { bar->setScalarsToColors(stc.get()); }},
        {"setTitle", [&] { bar->setTitle(bar->getTitle()); }},
        {"setPosition", [&] { bar->setPosition(bar->getPosition()); }},
        {"setWidth", [&] { bar->setWidth(bar->getWidth()); }},
        {"setOrientation", [&] { bar->setOrientation(bar->getOrientation()); }},
        {"setAspectRatio", [&] { bar->setAspectRatio(bar->getAspectRatio()); }},
        {"setScalarPrinter", [&] { bar->setScalarPrinter(sp.get()); }},
        {"setTextProperties", [&] { bar->setTextProperties(bar->getTextProperties()); }},
        {"update", [&] { bar->update(); }},
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE(change.first);
        // Holding references keeps the old drawables alive through the rebuild. Otherwise a new
        // drawable could be allocated at an old one's address and the check for leftovers would
        // compare against the wrong object.
        std::vector<vrn::ref_ptr<vrn::Drawable>> before(bar->getDrawableList().begin(),
                                                        bar->getDrawableList().end());
        change.second();
        // The same settings must give the same number of drawables, so old ones are replaced
        // rather than added to.
        ASSERT_EQ(before.size(), bar->getNumDrawables());
        for (const vrn::ref_ptr<vrn::Drawable>& old : before)
        {
            EXPECT_FALSE(bar->containsDrawable(old.get()));
            // Still held here, so a parent link left behind would dangle once the bar goes.
            EXPECT_EQ(0u, old->getNumParents());
        }
        // The new drawables have to name the bar as their parent, the counterpart of the links
        // removed above.
        for (unsigned int i = 0; i < bar->getNumDrawables(); ++i)
            EXPECT_EQ(bar.get(), bar->getDrawable(i)->getParent(0));
    }
}

// Prints with a unit, to show the bar asks its printer for every label.
struct PercentPrinter : public ScalarBar::ScalarPrinter
{
    // Scales first and leaves the formatting to the base class, so 0.5 becomes "50" and then
    // "50%".
    std::string printScalar(float scalar) override { return ScalarPrinter::printScalar(scalar * 100) + "%"; }
};

TEST(ScalarBarTest, UpdatePicksUpChangesMadeInPlace)
{
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(0, 1);
    vrn::ref_ptr<ScalarBar> bar =
        new ScalarBar(2, 3, range.get(), "", ScalarBar::HORIZONTAL, 0.1f, new PercentPrinter);
    EXPECT_EQ((std::vector<std::string>{"0%", "50%", "100%"}), textsOf(*bar));

    // The bar is not told about this change. Its cells keep the colours sampled at the last build
    // until update() is called, which the next check confirms.
    range->setColors({vrn::Vec4f(0, 0, 1, 1)});
    const vrn::Vec4Array* colors = static_cast<const vrn::Vec4Array*>(cellsOf(*bar)->getColorArray());
    EXPECT_NE(vrn::Vec4f(0, 0, 1, 1), (*colors)[0]);
    bar->update();
    // The array is fetched anew because the update replaced the geometry that owned the earlier
    // one.
    colors = static_cast<const vrn::Vec4Array*>(cellsOf(*bar)->getColorArray());
    // With a single colour in the range each value maps to it, so both cells must show it.
    EXPECT_EQ(vrn::Vec4f(0, 0, 1, 1), (*colors)[0]);
    EXPECT_EQ(vrn::Vec4f(0, 0, 1, 1), (*colors)[1]);
}

TEST(ScalarBarTest, MissingMappingOrPrinterIsHandled)
{
    {
        // Collects warnings for this block and ends with it, so the printer check that follows
        // runs outside the capture.
        vrnTest::NotifyCapture capture(vrn::WARN);
        vrn::ref_ptr<ScalarBar> bar = new ScalarBar;
        // A missing mapping leaves the bar empty and produces a warning instead of a crash.
        bar->setScalarsToColors(nullptr);
        EXPECT_EQ(nullptr, bar->getScalarsToColors());
        EXPECT_EQ(0u, bar->getNumDrawables());
        EXPECT_TRUE(capture.contains("Warning: vrnSim::ScalarBar::createDrawables()"));

        // Nothing to sample, nothing to warn about.
        capture.clear();
        // The mapping is still null, but with no cells to colour the rebuild has no use for it and
        // must stay silent. The capture is cleared first so the earlier warning does not count.
        bar->setNumColors(0);
        EXPECT_EQ(0u, bar->getNumDrawables());
        EXPECT_EQ("", capture.text());
    }

    // A null printer is kept as null, yet the labels still appear in the default format. Three
    // labels over 0 to 2 fall on 0, 1 and 2.
    vrn::ref_ptr<ScalarBar> bar =
        new ScalarBar(4, 3, new vrnSim::ColorRange(0, 2), "T", ScalarBar::HORIZONTAL, 0.1f, nullptr);
    EXPECT_EQ(nullptr, bar->getScalarPrinter());
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2", "T"}), textsOf(*bar));
}

TEST(ScalarBarTest, DefaultPrinterWritesLikeAPlainStream)
{
    // Six significant digits without trailing zeros: 0.1f prints as 0.1 despite its binary
    // rounding, and 1234567 switches to exponent form as 1.23457e+06.
    const std::pair<float, const char*> cases[] = {
        {0.5f, "0.5"},     {1.0f, "1"},   {0.0f, "0"},
        {-2.25f, "-2.25"}, {0.1f, "0.1"}, {1234567.0f, "1.23457e+06"},
    };
    vrn::ref_ptr<ScalarBar::ScalarPrinter> printer = new ScalarBar::ScalarPrinter;
    for (const auto& c : cases)
        EXPECT_EQ(c.second, printer->printScalar(c.first)) << c.first;
}

// Tells whether a visited node is dispatched as a geode or falls through to the general overload.
// Neither overload traverses further, so one accept() adds at most one to the counts.
class GeodeCounter : public vrn::NodeVisitor
{
public:
    GeodeCounter() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(vrn::Geode&) override { ++geodes; }
    void apply(vrn::Node&) override { ++others; }
    int geodes = 0;
    int others = 0;
};

TEST(ScalarBarTest, ObjectProtocolAndCopies)
{
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(-1, 1);
    vrn::ref_ptr<ScalarBar::ScalarPrinter> printer = new PercentPrinter;
    // The values differ from the defaults wherever the copy is checked, so a field forgotten in
    // copying would come out as its default and fail.
    vrn::ref_ptr<ScalarBar> bar =
        new ScalarBar(16, 5, range.get(), "Depth", ScalarBar::VERTICAL, 0.2f, printer.get());
    bar->setWidth(3.0f);
    bar->setPosition(vrn::Vec3f(1, 2, 3));

    EXPECT_STREQ("ScalarBar", bar->className());
    EXPECT_STREQ("vrnSim", bar->libraryName());
    vrn::ref_ptr<vrn::Geode> plain = new vrn::Geode;
    EXPECT_TRUE(bar->isSameKindAs(bar.get()));
    EXPECT_FALSE(bar->isSameKindAs(plain.get()));
    EXPECT_FALSE(bar->isSameKindAs(nullptr));

    vrn::ref_ptr<vrn::Object> fresh = bar->cloneType();
    ScalarBar* freshBar = dynamic_cast<ScalarBar*>(fresh.get());
    ASSERT_NE(nullptr, freshBar);
    // cloneType() yields a fresh default bar, 1 + 11 + 1 drawables, and not the 1 + 5 + 1 of the
    // bar it was called on.
    EXPECT_EQ(13u, freshBar->getNumDrawables());

    // The copy shares the mapping, the printer and, under the shallow policy, the very drawables.
    vrn::ref_ptr<vrn::Object> cloned = bar->clone(vrn::CopyOp());
    ScalarBar* copy = dynamic_cast<ScalarBar*>(cloned.get());
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(range.get(), copy->getScalarsToColors());
    EXPECT_EQ(printer.get(), copy->getScalarPrinter());
    EXPECT_EQ(16, copy->getNumColors());
    EXPECT_EQ(5, copy->getNumLabels());
    EXPECT_EQ("Depth", copy->getTitle());
    EXPECT_EQ(ScalarBar::VERTICAL, copy->getOrientation());
    EXPECT_FLOAT_EQ(0.2f, copy->getAspectRatio());
    EXPECT_FLOAT_EQ(3.0f, copy->getWidth());
    EXPECT_EQ(vrn::Vec3f(1, 2, 3), copy->getPosition());
    ASSERT_EQ(bar->getNumDrawables(), copy->getNumDrawables());
    // Compares addresses, not contents: a shallow copy refers to the same drawables and does not
    // build its own.
    for (unsigned int i = 0; i < bar->getNumDrawables(); ++i)
        EXPECT_EQ(bar->getDrawable(i), copy->getDrawable(i));

    // A visitor sees a plain geode, and only when its mask admits the bar.
    GeodeCounter counter;
    bar->accept(counter);
    EXPECT_EQ(1, counter.geodes);
    EXPECT_EQ(0, counter.others);
    // Node mask 0x2 and traversal mask 0x1 share no bit, so the visitor is turned away and the
    // count stays at 1.
    bar->setNodeMask(0x2);
    counter.setTraversalMask(0x1);
    bar->accept(counter);
    EXPECT_EQ(1, counter.geodes);
}

// A range with out-of-range colours gets its boxes after the title; a plain one builds exactly
// what it did before (the other tests).
TEST(ScalarBarTest, EndBoxesShowTheOutOfRangeAndNanColours)
{
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(0.0f, 1.0f);
    // Three distinct colours, so the boxes' order can be read from their colour array.
    const vrn::Vec4f below(0, 0, 0, 1), above(1, 1, 1, 1), nan(0.5f, 0.5f, 0.5f, 1);
    range->setBelowRangeColor(below);
    range->setAboveRangeColor(above);
    range->setNanColor(nan);
    vrn::ref_ptr<ScalarBar> bar =
        new ScalarBar(4, 2, range.get(), "T", ScalarBar::HORIZONTAL, 0.1f, new ScalarBar::ScalarPrinter);
    // cells, two labels, title, boxes, "NaN"
    ASSERT_EQ(bar->getNumDrawables(), 6u);
    // Index 4 follows from the order: cells 0, labels 1 and 2, title 3. The boxes share one
    // geometry with four vertices each, twelve in all.
    const vrn::Geometry* boxes = bar->getDrawable(4)->asGeometry();
    ASSERT_NE(boxes, nullptr);
    const vrn::Vec3Array& v = verticesOf(*boxes);
    ASSERT_EQ(v.size(), 12u);
    // The boxes are squares of the bar's height h, set half of h apart. The below box starts at
    // -0.15, the above box at 1.05 and ends at 1.15, and the NaN box starts at 1.2.
    const float h = 0.1f, gap = 0.05f;
    expectNear(vrn::Vec3f(-gap - h, 0, 0), v[0]);
    expectNear(vrn::Vec3f(1 + gap, 0, 0), v[4]);
    expectNear(vrn::Vec3f(1 + 2 * gap + h, 0, 0), v[8]);
    const vrn::Vec4Array& c = *static_cast<const vrn::Vec4Array*>(boxes->getColorArray());
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], below);
    EXPECT_EQ(c[1], above);
    EXPECT_EQ(c[2], nan);
    const Text* label = textAt(*bar, 5);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "NaN");

    // With large text the "NaN" box moves out far enough that its label clears the last value's.
    ScalarBar::TextProperties big = bar->getTextProperties();
    big.characterSize = 0.2f;
    bar->setTextProperties(big);
    // Fetched again, since setting the text properties rebuilt the bar and released the geometry
    // that v refers to.
    const vrn::Vec3Array& moved = verticesOf(*bar->getDrawable(4)->asGeometry());
    // The left edge is now 2.5 character sizes past the bar's end, at 1.5 instead of 1.2.
    expectNear(vrn::Vec3f(1 + 2.5f * 0.2f, 0, 0), moved[8]);
}

TEST(ScalarBarTest, LogarithmicRangeSpacesLabelsAlongItsScale)
{
    vrn::ref_ptr<vrnSim::ColorRange> range = new vrnSim::ColorRange(1.0f, 1000.0f);
    range->setScale(vrnSim::ColorRange::LOGARITHMIC);
    vrn::ref_ptr<ScalarBar> bar =
        new ScalarBar(3, 4, range.get(), "", ScalarBar::HORIZONTAL, 0.1f, new ScalarBar::ScalarPrinter);
    // Four labels divide the scale into three equal steps, each a factor of ten here. Linear
    // spacing would have given 1, 334, 667 and 1000.
    EXPECT_EQ(textsOf(*bar), (std::vector<std::string>{"1", "10", "100", "1000"}));
    // The middle cell shows the middle decade's colour.
    const vrn::Vec4Array& c = *static_cast<const vrn::Vec4Array*>(cellsOf(*bar)->getColorArray());
    // The middle of three cells is centred at fraction 0.5 of the bar. On this scale that is 10 to
    // the power 1.5, about 31.6, where a linear scale would sample 500.5.
    const vrn::Vec4f middle = range->getColor(range->getValueAt(0.5f));
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(c[1][k], middle[k], 1e-6f);
}

} // namespace
