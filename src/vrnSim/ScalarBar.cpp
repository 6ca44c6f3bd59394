/*
 * Builds a colour legend as a geode: a strip of coloured quads, value labels above it, a title
 * and, where the mapping is a ColorRange, boxes for the colours outside its values. The ordinary
 * constructors and the setters store their arguments and then call createDrawables, which throws
 * away what the geode holds and builds afresh from the members. Geometry is laid out in a local
 * frame, with the strip starting at the origin and running along X, and one placement matrix then
 * carries each point to its final position. addEndBoxes continues in that same frame with the
 * sizes createDrawables worked out, so boxes, strip and texts line up.
 */
#include <vrnSim/ScalarBar.h>

#include <vrnText/Font.h>
#include <vrnText/Text.h>

#include <vrn/Array.h>
#include <vrn/Geometry.h>
#include <vrn/Math.h>
#include <vrn/Matrixd.h>
#include <vrn/Notify.h>
#include <vrn/PrimitiveSet.h>

#include <algorithm>
#include <sstream>

namespace vrnSim
{

namespace
{

// A text drawable with everything the labels and the title share.
vrn::ref_ptr<vrnText::Text> makeText(vrnText::Font* font, const ScalarBar::TextProperties& tp,
                                     float characterSize, const std::string& text, const vrn::Vec3f& position,
                                     vrnText::Text::AxisAlignment axisAlignment)
{
    vrn::ref_ptr<vrnText::Text> drawable = new vrnText::Text;
    drawable->setFont(font);
    drawable->setColor(tp.colour);
    // A negative resolution would wrap to a huge unsigned one; the text library raises 0 to 1.
    drawable->setFontResolution(
        static_cast<unsigned int>(tp.resolution.first > 0 ? tp.resolution.first : 0),
        static_cast<unsigned int>(tp.resolution.second > 0 ? tp.resolution.second : 0));
    drawable->setCharacterSize(characterSize);
    drawable->setText(text);
    drawable->setPosition(position);
    // The position given is the middle of the baseline, so a label is centred over its place on
    // the strip and the first and last labels overhang the ends by half their width.
    drawable->setAlignment(vrnText::Text::CENTER_BASE_LINE);
    drawable->setAxisAlignment(axisAlignment);
    return drawable;
}

} // namespace

ScalarBar::ScalarPrinter::ScalarPrinter() = default;
ScalarBar::ScalarPrinter::ScalarPrinter(const ScalarPrinter& other) : vrn::Referenced(other) {}
// Copies nothing and does not call the base's assignment, so the target keeps the state of its own
// Referenced base.
ScalarBar::ScalarPrinter& ScalarBar::ScalarPrinter::operator=(const ScalarPrinter&)
{
    return *this;
}
ScalarBar::ScalarPrinter::~ScalarPrinter() = default;

// Formats with the stream's defaults, which means six significant digits: 0.1 prints as "0.1" and
// 1234567 as "1.23457e+06".
std::string ScalarBar::ScalarPrinter::printScalar(float scalar)
{
    std::ostringstream out;
    out << scalar;
    return out.str();
}

ScalarBar::ScalarBar()
    : _numColors(256), _numLabels(11), _stc(new ColorRange(0.0f, 1.0f)), _title("Scalar Bar"),
      _position(0, 0, 0), _width(1.0f), _aspectRatio(0.03f), _orientation(HORIZONTAL), _sp(new ScalarPrinter)
{
    createDrawables();
}

// A null stc gives an empty bar, with a warning if numColors is positive. A null sp is accepted
// too, since createDrawables then uses a plain ScalarPrinter.
ScalarBar::ScalarBar(int numColors, int numLabels, ScalarsToColors* stc, const std::string& title,
                     Orientation orientation, float aspectRatio, ScalarPrinter* sp)
    : _numColors(numColors), _numLabels(numLabels), _stc(stc), _title(title), _position(0, 0, 0),
      _width(1.0f), _aspectRatio(aspectRatio), _orientation(orientation), _sp(sp)
{
    createDrawables();
}

// Does not call createDrawables: the drawables are left to the Geode base, which receives copyop.
// The mapping and the printer are shared with the source bar whatever copyop asks for, so a change
// made inside either object concerns both bars.
ScalarBar::ScalarBar(const ScalarBar& bar, const vrn::CopyOp& copyop)
    : vrn::Geode(bar, copyop), _numColors(bar._numColors), _numLabels(bar._numLabels), _stc(bar._stc),
      _title(bar._title), _position(bar._position), _width(bar._width), _aspectRatio(bar._aspectRatio),
      _orientation(bar._orientation), _sp(bar._sp), _textProperties(bar._textProperties)
{
}

ScalarBar::~ScalarBar() = default;

// Like the other setters, this rebuilds all the drawables at once, so pointers to earlier
// drawables no longer refer to parts of the bar, and setting several properties in a row costs one
// rebuild each.
void ScalarBar::setNumColors(int numColors)
{
    _numColors = numColors;
    createDrawables();
}

void ScalarBar::setNumLabels(int numLabels)
{
    _numLabels = numLabels;
    createDrawables();
}

void ScalarBar::setScalarsToColors(ScalarsToColors* stc)
{
    _stc = stc;
    createDrawables();
}

void ScalarBar::setTitle(const std::string& title)
{
    _title = title;
    createDrawables();
}

void ScalarBar::setPosition(const vrn::Vec3f& position)
{
    _position = position;
    createDrawables();
}

void ScalarBar::setWidth(float width)
{
    _width = width;
    createDrawables();
}

void ScalarBar::setOrientation(Orientation orientation)
{
    _orientation = orientation;
    createDrawables();
}

void ScalarBar::setAspectRatio(float aspectRatio)
{
    _aspectRatio = aspectRatio;
    createDrawables();
}

void ScalarBar::setScalarPrinter(ScalarPrinter* sp)
{
    _sp = sp;
    createDrawables();
}

void ScalarBar::setTextProperties(const TextProperties& textProperties)
{
    _textProperties = textProperties;
    createDrawables();
}

void ScalarBar::createDrawables()
{
    // Through the geode's own removal, so drawables someone else still holds lose their link to
    // this bar instead of keeping a parent pointer that may dangle.
    if (!_drawables.empty()) removeDrawables(0, getNumDrawables());

    // The old drawables are already gone here, so a count of zero or less leaves an empty bar
    // instead of a stale one. The check also keeps the unsigned conversion and the divisions by n
    // below valid.
    if (_numColors <= 0) return;
    if (!_stc.valid())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnSim::ScalarBar::createDrawables(): no scalars-to-colors "
                                      "mapping for "
                                   << _numColors << " colours, nothing built." << std::endl;
        return;
    }

    const float scalarMin = _stc->getMin();
    const float scalarMax = _stc->getMax();
    const float w = _width;
    const bool horizontal = _orientation == HORIZONTAL;

    // Points are multiplied as row vectors, so the leftmost matrix acts first: a bar that is not
    // horizontal is turned about X and only then moved, which keeps _position out of the rotation.
    // The quarter turn takes (x, h, 0) to (x, 0, h), so such a bar still runs along X but stands
    // up in the XZ plane.
    vrn::Matrixd placement = vrn::Matrixd::translate(_position);
    if (!horizontal)
        placement = vrn::Matrixd::rotate(static_cast<float>(vrn::PI_2), 1.0, 0.0, 0.0) * placement;

    // The cells.
    const unsigned int n = static_cast<unsigned int>(_numColors);
    const float h = w * _aspectRatio;
    const float cellWidth = w / static_cast<float>(n);

    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vertices->reserve(4 * static_cast<size_t>(n));
    for (unsigned int i = 1; i <= n; ++i)
    {
        // The right edge of one cell and the left edge of the next come from the same product,
        // cellWidth times the same integer, so neighbours share exact coordinates and no crack
        // opens between them.
        const float x0 = cellWidth * static_cast<float>(i - 1);
        const float x1 = cellWidth * static_cast<float>(i);
        vertices->push_back(vrn::Vec3f(x0, 0.0f, 0.0f) * placement);
        vertices->push_back(vrn::Vec3f(x0, h, 0.0f) * placement);
        vertices->push_back(vrn::Vec3f(x1, h, 0.0f) * placement);
        vertices->push_back(vrn::Vec3f(x1, 0.0f, 0.0f) * placement);
    }

    // Each cell shows the colour of its centre value, so the ends of the range are never sampled
    // exactly and a strip of n cells is symmetric about the middle.
    const float d = (scalarMax - scalarMin) / static_cast<float>(n);
    // With a range of 0 to 1 and four cells, d is 0.25 and halfStep 0.125, so the sampled values
    // are 0.125, 0.375, 0.625 and 0.875.
    const float halfStep = static_cast<float>(static_cast<double>(d) * 0.5);
    vrn::ref_ptr<vrn::Vec4Array> colors = new vrn::Vec4Array;
    colors->reserve(n);
    // Null for any other kind of mapping. logScale can only be true when range is non-null, which
    // is why the later choices on logScale call range->getValueAt without a check of their own.
    const ColorRange* range = dynamic_cast<const ColorRange*>(_stc.get());
    const bool logScale = range && range->getScale() == ColorRange::LOGARITHMIC;
    for (unsigned int i = 0; i < n; ++i)
    {
        // On a logarithmic range a cell's centre is halfway along the scale, not along the values.
        const float value = logScale
                                ? range->getValueAt((static_cast<float>(i) + 0.5f) / static_cast<float>(n))
                                : scalarMin + static_cast<float>(i) * d + halfStep;
        // The colour is looked up now and stored in the array, so a later change inside the
        // mapping does not show until the drawables are built again.
        colors->push_back(_stc->getColor(value));
    }

    vrn::ref_ptr<vrn::Vec3Array> normals = new vrn::Vec3Array;
    // transform3x3 applies the rotation without the translation, as a direction needs; with the
    // full matrix _position would be added to the normal.
    normals->push_back(vrn::Matrixd::transform3x3(vrn::Vec3f(0.0f, 0.0f, 1.0f), placement));

    vrn::ref_ptr<vrn::Geometry> cells = new vrn::Geometry;
    cells->setVertexArray(vertices.get());
    // One colour serves a whole quad, so the colours must be pushed in the same order as the
    // groups of four vertices, and there must be exactly n of them.
    cells->setColorArray(colors.get(), vrn::Geometry::BIND_PER_PRIMITIVE);
    cells->setNormalArray(normals.get(), vrn::Geometry::BIND_OVERALL);
    cells->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices->size())));
    addDrawable(cells.get());

    // The texts.
    const float cs = _textProperties.characterSize != 0.0f ? _textProperties.characterSize : w * 0.03f;
    // Read once per rebuild and shared by the labels, the title and the "NaN" text.
    vrn::ref_ptr<vrnText::Font> font = vrnText::readFontFile(_textProperties.font, nullptr);
    const vrnText::Text::AxisAlignment axisAlignment =
        horizontal ? vrnText::Text::XY_PLANE : vrnText::Text::XZ_PLANE;
    // The baseline sits three tenths of a character above the strip. With width 1, aspect ratio
    // 0.03 and characterSize 0, both h and cs are 0.03 and y is 0.039.
    const float y = h + 0.3f * cs;

    if (_numLabels > 0)
    {
        // Lives on the stack and is used only through a reference; it must not be put in a
        // ref_ptr, which would try to delete it.
        ScalarPrinter fallbackPrinter;
        ScalarPrinter& printer = _sp.valid() ? *_sp : fallbackPrinter;
        const int numLabels = _numLabels;
        if (numLabels == 1)
        {
            // No step between labels to speak of: the one label marks the middle of the strip.
            const float middle =
                logScale ? range->getValueAt(0.5f) : scalarMin + (scalarMax - scalarMin) * 0.5f;
            // The temporary ref_ptr returned by makeText lives until the end of the statement,
            // which keeps the text alive until the geode has taken it.
            addDrawable(makeText(font.get(), _textProperties, cs, printer.printScalar(middle),
                                 vrn::Vec3f(w * 0.5f, y, 0.0f) * placement, axisAlignment)
                            .get());
        }
        else
        {
            // There is one step fewer than there are labels, so the first and last fall on the
            // ends of the strip: eleven labels over 0 to 1 on a strip of width 1 give steps of 0.1
            // in both value and position. A single label would divide by zero here, hence its own
            // branch.
            const float ld = (scalarMax - scalarMin) / static_cast<float>(numLabels - 1);
            const float xd = w / static_cast<float>(numLabels - 1);
            for (int k = 0; k < numLabels; ++k)
            {
                const float value =
                    logScale ? range->getValueAt(static_cast<float>(k) / static_cast<float>(numLabels - 1))
                             : scalarMin + static_cast<float>(k) * ld;
                addDrawable(makeText(font.get(), _textProperties, cs, printer.printScalar(value),
                                     vrn::Vec3f(static_cast<float>(k) * xd, y, 0.0f) * placement,
                                     axisAlignment)
                                .get());
            }
        }
    }

    if (!_title.empty())
    {
        // The title goes one character size above the label row, or takes that row's place when
        // there are no labels. In the example above it sits at 0.069 with labels and at 0.039
        // without.
        const float titleY = _numLabels > 0 ? y + cs : y;
        addDrawable(makeText(font.get(), _textProperties, cs, _title,
                             vrn::Vec3f(w / 2.0f, titleY, 0.0f) * placement, axisAlignment)
                        .get());
    }

    if (range) addEndBoxes(*range, placement, h, cs, y, font.get(), axisAlignment);
}

// The colours a range gives outside its values, as square boxes beside the strip: below-range to
// the left, above-range to the right, and not-a-number further right under a "NaN" label, each half
// a box apart, so a reader of a viewshed or height picture can name every colour in it.
void ScalarBar::addEndBoxes(const ColorRange& range, const vrn::Matrixd& placement, float h, float cs,
                            float y, vrnText::Font* font, int axisAlignment)
{
    // Leaves before anything is allocated, so a range without outside colours adds no empty
    // geometry to the geode.
    if (!range.hasBelowRangeColor() && !range.hasAboveRangeColor() && !range.hasNanColor()) return;
    const float w = _width;
    const float gap = 0.5f * h;
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec4Array> colors = new vrn::Vec4Array;
    // Adds one square of side h with its left edge at x0. Vertices and colour are pushed together,
    // which keeps the one colour per quad that the binding below relies on.
    auto box = [&](float x0, const vrn::Vec4f& color)
    {
        vertices->push_back(vrn::Vec3f(x0, 0.0f, 0.0f) * placement);
        vertices->push_back(vrn::Vec3f(x0, h, 0.0f) * placement);
        vertices->push_back(vrn::Vec3f(x0 + h, h, 0.0f) * placement);
        vertices->push_back(vrn::Vec3f(x0 + h, 0.0f, 0.0f) * placement);
        colors->push_back(color);
    };
    // The left edge is one gap plus one box before the strip, so with h at 0.03 the box covers
    // -0.045 to -0.015.
    if (range.hasBelowRangeColor()) box(-gap - h, range.getBelowRangeColor());
    float right = w + gap;
    if (range.hasAboveRangeColor())
    {
        box(right, range.getAboveRangeColor());
        // Moves on only when the above-range box was drawn, so without it the not-a-number box can
        // move up into its place.
        right += h + gap;
    }
    // The "NaN" label must clear the last value label, which is centred on the strip's end and may
    // be several characters wide.
    if (range.hasNanColor())
    {
        // With width 1 and h and cs both 0.03, the above-range box ends at 1.045 and the next free
        // place is 1.06, but clearing the label asks for 1.075, so the box starts there.
        right = std::max(right, w + 2.5f * cs);
        box(right, range.getNanColor());
    }

    vrn::ref_ptr<vrn::Vec3Array> normals = new vrn::Vec3Array;
    normals->push_back(vrn::Matrixd::transform3x3(vrn::Vec3f(0.0f, 0.0f, 1.0f), placement));
    vrn::ref_ptr<vrn::Geometry> boxes = new vrn::Geometry;
    boxes->setVertexArray(vertices.get());
    boxes->setColorArray(colors.get(), vrn::Geometry::BIND_PER_PRIMITIVE);
    boxes->setNormalArray(normals.get(), vrn::Geometry::BIND_OVERALL);
    boxes->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices->size())));
    addDrawable(boxes.get());

    // right still holds the left edge of the not-a-number box, since nothing moves it after that
    // box is drawn; half of h more centres the text over it.
    if (range.hasNanColor())
        addDrawable(makeText(font, _textProperties, cs, "NaN",
                             vrn::Vec3f(right + 0.5f * h, y, 0.0f) * placement,
                             static_cast<vrnText::Text::AxisAlignment>(axisAlignment))
                        .get());
}

} // namespace vrnSim
