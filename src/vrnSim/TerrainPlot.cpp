/*
 * Draws two kinds of picture: a height profile with its line of sight, and a shaded map of values
 * over a height grid. Both are built as flat scenes measured in pixels from the bottom left, then
 * drawn by one shared routine through an orthographic camera of the picture's size and read back
 * as an image. The scene for a profile can also be built without rendering it. Each shape has to
 * be filled with vertices before its primitive set is added, because the vertex count is taken at
 * that moment. Plotting failures return null, with the reason in the caller's error string if one
 * was given.
 */
#include <vrnSim/TerrainPlot.h>

#include <vrnSim/ScalarBar.h>

#include <vrn/Array.h>
#include <vrn/Camera.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/GraphicsContext.h>
#include <vrn/LineWidth.h>
#include <vrn/MatrixTransform.h>
#include <vrn/Matrixd.h>
#include <vrn/Notify.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrnText/Font.h>
#include <vrnText/Text.h>
#include <vrnUtil/SceneView.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vrnSim
{

const vrn::Vec4f TerrainPlot::CLEAR_COLOR(0.1f, 0.65f, 0.15f, 1.0f);
const vrn::Vec4f TerrainPlot::BLOCKED_COLOR(0.9f, 0.1f, 0.1f, 1.0f);
const vrn::Vec4f TerrainPlot::TERRAIN_COLOR(0.6f, 0.47f, 0.32f, 1.0f);
const vrn::Vec4f TerrainPlot::FRESNEL_COLOR(0.2f, 0.4f, 0.95f, 1.0f);
const vrn::Vec4f TerrainPlot::AXIS_COLOR(0.0f, 0.0f, 0.0f, 1.0f);

namespace
{

// The plot area inside the picture, in pixels from the bottom left.
constexpr float LEFT = 72.0f, RIGHT = 16.0f, BOTTOM = 48.0f, TOP = 16.0f;
// Both have to fit the margins. Below the distance axis the tick and a gap take 8 of the 48
// pixels, the numbers reach down to about 21, and the axis title fills roughly 31 to 44.
constexpr float TICK = 6.0f, LABEL_SIZE = 13.0f;
// Room a legend takes below the distance axis.
constexpr float LEGEND = 70.0f;

/// A tick step of 1, 2 or 5 times a power of ten giving about `count` ticks over span.
double tickStep(double span, int count)
{
    // Written so that a NaN span is caught along with zero and negative ones. The logarithm below
    // needs a positive value, and the tick loops need a step above zero.
    if (!(span > 0.0)) return 1.0;
    const double raw = span / count;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    // Takes the first round step not below the raw one, so the span holds at most about count
    // steps. A span of 1000 with count 6 gives raw 166.7 and power 100, so 100 is too small and
    // 200 is returned. A raw step of 800 passes 500 as well and falls through to 1000.
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

std::string tickLabel(double value, double step)
{
    char text[32];
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 or 0.2 gives one, 0.05
    // gives two, and 1 or more gives none.
    const int decimals = step >= 1.0 ? 0 : int(std::ceil(-std::log10(step)));
    // Repeated adding can leave a tick at a tiny negative value instead of zero, which would print
    // as "-0". Values within half a millionth of a step are therefore written as 0.
    std::snprintf(text, sizeof(text), "%.*f", decimals, std::fabs(value) < 0.5 * step * 1e-6 ? 0.0 : value);
    return text;
}

vrnText::Font* plotFont()
{
    // Loaded once, on the first call, and held by the static reference, so the returned raw
    // pointer stays valid between plots. If the file cannot be read, a default Font takes its
    // place and the load is not tried again.
    static vrn::ref_ptr<vrnText::Font> font = []
    {
        vrn::ref_ptr<vrnText::Font> f = vrnText::readFontFile("DejaVuSans.ttf");
        return f ? f : vrn::ref_ptr<vrnText::Font>(new vrnText::Font);
    }();
    return font.get();
}

// The point (x, y) is the anchor that the alignment refers to: CENTER_TOP hangs the text below it,
// RIGHT_CENTER puts the text to its left.
vrn::ref_ptr<vrnText::Text> label(const std::string& text, float x, float y,
                                  vrnText::Text::AlignmentType alignment)
{
    vrn::ref_ptr<vrnText::Text> t = new vrnText::Text;
    t->setFont(plotFont());
    t->setFontResolution(32, 32);
    t->setCharacterSize(LABEL_SIZE);
    t->setColor(TerrainPlot::AXIS_COLOR);
    t->setAlignment(alignment);
    t->setPosition(vrn::Vec3f(x, y, 0.5f));
    t->setText(text);
    return t;
}

/// Flat-coloured geometry in the plot's pixel frame: no lighting, per-vertex colours.
struct Shapes
{
    // The returned geometry has empty arrays and no primitive set, so it draws nothing until
    // push() has filled it and close() has been called. A line width of zero leaves that state
    // unset.
    vrn::ref_ptr<vrn::Geometry> add(vrn::Geode& geode, GLenum mode, float lineWidth = 0.0f)
    {
        vrn::ref_ptr<vrn::Geometry> g = new vrn::Geometry;
        g->setVertexArray(new vrn::Vec3Array);
        g->setColorArray(new vrn::Vec4Array, vrn::Geometry::BIND_PER_VERTEX);
        _modes.push_back(mode);
        if (lineWidth > 0.0f) g->getOrCreateStateSet()->setAttributeAndModes(new vrn::LineWidth(lineWidth));
        geode.addDrawable(g.get());
        return g;
    }
    std::vector<GLenum> _modes;
};

// The casts rely on the array types that Shapes::add() sets up, so g must come from there. Vertex
// and colour are added together because per-vertex binding needs arrays of equal length.
void push(vrn::Geometry& g, float x, float y, float z, const vrn::Vec4f& colour)
{
    static_cast<vrn::Vec3Array*>(g.getVertexArray())->push_back(vrn::Vec3f(x, y, z));
    static_cast<vrn::Vec4Array*>(g.getColorArray())->push_back(colour);
}

void close(vrn::Geometry& g, GLenum mode)
{
    // The count is read now, so vertices pushed after this call would not be drawn.
    g.addPrimitiveSet(new vrn::DrawArrays(mode, 0, GLsizei(g.getVertexArray()->getNumElements())));
}

// Needs a headless GL context of the picture's size. Without one it warns, naming the caller,
// fills error if given and returns null.
vrn::ref_ptr<vrn::Image> render(vrn::Node* scene, int width, int height, std::string* error,
                                const char* caller)
{
    std::string reason;
    vrn::ref_ptr<vrn::GraphicsContext> context = vrn::GraphicsContext::createHeadless(width, height, &reason);
    if (!context || !context->valid())
    {
        if (error) *error = "no headless GL context: " + reason;
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "vrnSim::TerrainPlot::" << caller
                                   << "(): no headless GL context: " << reason << std::endl;
        return nullptr;
    }
    vrn::ref_ptr<vrnUtil::SceneView> view = new vrnUtil::SceneView(context.get());
    view->setSceneData(scene);
    vrn::Camera* camera = view->getCamera();
    camera->setClearColor(vrn::Vec4f(1.0f, 1.0f, 1.0f, 1.0f));
    // One unit is one pixel, matching the frame the scenes are laid out in. The depth range of -10
    // to 10 takes in the small z offsets of the shapes.
    camera->setProjectionMatrixAsOrtho(0.0, width, 0.0, height, -10.0, 10.0);
    camera->setViewMatrix(vrn::Matrixd());
    view->frame(0.0);
    return view->readImage();
}

// Set on the root so that the nodes below inherit it. Colours then come unlit from the vertices,
// and with the depth test off overlap depends on drawing order, not on z.
vrn::StateSet* flatState(vrn::Node& node)
{
    vrn::StateSet* ss = node.getOrCreateStateSet();
    ss->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    ss->setMode(GL_DEPTH_TEST, vrn::StateAttribute::OFF);
    return ss;
}

/// A horizontal scalar bar 12 pixels up from the bottom, labelled in the plots' own type; a null
/// printer writes plain numbers.
vrn::ref_ptr<ScalarBar> legendBar(int numColors, int numLabels, ColorRange* colors, const std::string& title,
                                  ScalarBar::ScalarPrinter* printer, float barWidth, float left, float z)
{
    vrn::ref_ptr<ScalarBar> bar = new ScalarBar(numColors, numLabels, colors, title, ScalarBar::HORIZONTAL,
                                                0.06f, printer ? printer : new ScalarBar::ScalarPrinter);
    ScalarBar::TextProperties tp;
    tp.font = "DejaVuSans.ttf";
    tp.characterSize = 12.0f;
    tp.colour = TerrainPlot::AXIS_COLOR;
    tp.resolution = {32, 32};
    bar->setTextProperties(tp);
    bar->setWidth(barWidth);
    bar->setPosition(vrn::Vec3f(left, 12.0f, z));
    return bar;
}

} // namespace

vrn::ref_ptr<vrn::Group> TerrainPlot::buildProfileScene(const TerrainProfile& profile, int width, int height)
{
    return buildProfileScene(profile, ProfileStyle(), width, height);
}

// Fits the known rows into the plot area, then adds ground, Fresnel edges, sight line, axes and
// legend in that order, so that lines come after the fill they cross. With fewer than two known
// rows, or no room inside the margins, the returned group is empty, not null.
vrn::ref_ptr<vrn::Group> TerrainPlot::buildProfileScene(const TerrainProfile& profile,
                                                        const ProfileStyle& style, int width, int height)
{
    ColorRange* groundColors = style.groundColors.get();
    // A legend lifts the distance axis from 48 to 118 pixels, and everything tied to y0 moves up
    // with it.
    const float bottom = BOTTOM + (groundColors ? LEGEND : 0.0f);
    // The plot draws the ground it knows; a stretch of unseen ground is bridged by the strip.
    std::vector<TerrainProfile::Row> rows;
    for (const TerrainProfile::Row& r : profile.getRows())
        if (r.known) rows.push_back(r);
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    if (rows.size() < 2 || width <= LEFT + RIGHT || height <= bottom + TOP) return root;
    flatState(*root);

    const bool fresnel = profile.getFrequency() > 0.0;
    // Taking the ends from the first and last row relies on rows being ordered by distance.
    double d0 = rows.front().distance, d1 = rows.back().distance;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const TerrainProfile::Row& r : rows)
    {
        // The range takes in all that is drawn: ground raised by the curvature bulge, the sight
        // line and, if a frequency is set, both Fresnel edges.
        lo = std::min({lo, r.height + r.curvatureBulge, r.sightHeight - (fresnel ? r.fresnelRadius : 0.0)});
        hi = std::max({hi, r.height + r.curvatureBulge, r.sightHeight + (fresnel ? r.fresnelRadius : 0.0)});
    }
    // px() divides by this span, so rows at a single distance are given a width of 1.
    if (!(d1 > d0)) d1 = d0 + 1.0;
    // At least 1 on each side, so py() does not divide by zero on level ground. Heights from 100
    // to 300 get a pad of 16 and an axis from 84 to 316.
    const double pad = std::max(1.0, 0.08 * (hi - lo));
    lo -= pad;
    hi += pad;

    const float x0 = LEFT, x1 = float(width) - RIGHT, y0 = bottom, y1 = float(height) - TOP;
    // With a width of 800 the area runs from 72 to 784, so halfway along the profile lands at 72 +
    // 0.5 * 712 = 428.
    auto px = [&](double d) { return float(x0 + (d - d0) / (d1 - d0) * (x1 - x0)); };
    auto py = [&](double h) { return float(y0 + (h - lo) / (hi - lo) * (y1 - y0)); };

    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    root->addChild(geode.get());
    Shapes shapes;

    // The ground, filled down to the bottom of the plot.
    if (!groundColors)
    {
        // Each row adds a top and a base vertex, so the strip forms one quad between neighbouring
        // rows. Swapping or skipping one of the pair would twist the fill.
        vrn::ref_ptr<vrn::Geometry> ground = shapes.add(*geode, GL_TRIANGLE_STRIP);
        for (const TerrainProfile::Row& r : rows)
        {
            push(*ground, px(r.distance), py(r.height + r.curvatureBulge), 0.0f, TERRAIN_COLOR);
            push(*ground, px(r.distance), y0, 0.0f, TERRAIN_COLOR);
        }
        close(*ground, GL_TRIANGLE_STRIP);
    }
    else
    {
        // A column per row coloured by the terrain's own height; a bridge over unseen ground says
        // so in the range's no-data colour rather than passing for terrain.
        const TerrainProfile::DistanceRangeList& unseen = profile.getUncoveredRanges();
        auto isUnseen = [&](double d)
        {
            for (const TerrainProfile::DistanceRange& range : unseen)
                if (d > range.first && d < range.second) return true;
            return false;
        };
        // Separate triangles instead of a strip, because a row bordering a hole needs the no-data
        // colour on one side and its ground colour on the other.
        vrn::ref_ptr<vrn::Geometry> ground = shapes.add(*geode, GL_TRIANGLES);
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        {
            const TerrainProfile::Row& a = rows[i];
            const TerrainProfile::Row& b = rows[i + 1];
            // The midpoint is tested because the rows themselves may lie exactly on the edge of an
            // unseen range, which the strict comparison does not count. If the range has no
            // no-data colour, the bridge is coloured like ground.
            const bool hole = groundColors->hasNanColor() && isUnseen(0.5 * (a.distance + b.distance));
            const vrn::Vec4f ca =
                hole ? groundColors->getNanColor() : groundColors->getColor(float(a.height));
            const vrn::Vec4f cb =
                hole ? groundColors->getNanColor() : groundColors->getColor(float(b.height));
            const float xa = px(a.distance), xb = px(b.distance);
            const float ya = py(a.height + a.curvatureBulge), yb = py(b.height + b.curvatureBulge);
            push(*ground, xa, ya, 0.0f, ca);
            push(*ground, xa, y0, 0.0f, ca);
            push(*ground, xb, yb, 0.0f, cb);
            push(*ground, xb, yb, 0.0f, cb);
            push(*ground, xa, y0, 0.0f, ca);
            push(*ground, xb, y0, 0.0f, cb);
        }
        close(*ground, GL_TRIANGLES);
    }

    // The Fresnel zone's edges, then the line of sight over them, coloured piece by piece.
    if (fresnel)
        for (double side : {1.0, -1.0})
        {
            vrn::ref_ptr<vrn::Geometry> edge = shapes.add(*geode, GL_LINE_STRIP, 1.5f);
            for (const TerrainProfile::Row& r : rows)
                push(*edge, px(r.distance), py(r.sightHeight + side * r.fresnelRadius), 0.1f, FRESNEL_COLOR);
            close(*edge, GL_LINE_STRIP);
        }
    // Each piece has its own two vertices, so its colour does not blend into the next one. A
    // negative clearance at either end marks the whole piece as blocked; a clearance of exactly
    // zero still counts as clear.
    vrn::ref_ptr<vrn::Geometry> sight = shapes.add(*geode, GL_LINES, 3.0f);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    {
        const TerrainProfile::Row& a = rows[i];
        const TerrainProfile::Row& b = rows[i + 1];
        const vrn::Vec4f& colour = a.clearance < 0.0 || b.clearance < 0.0 ? BLOCKED_COLOR : CLEAR_COLOR;
        push(*sight, px(a.distance), py(a.sightHeight), 0.2f, colour);
        push(*sight, px(b.distance), py(b.sightHeight), 0.2f, colour);
    }
    close(*sight, GL_LINES);

    // Axes, ticks and labels.
    vrn::ref_ptr<vrn::Geometry> axes = shapes.add(*geode, GL_LINES, 1.5f);
    push(*axes, x0, y0, 0.3f, AXIS_COLOR);
    push(*axes, x1, y0, 0.3f, AXIS_COLOR);
    push(*axes, x0, y0, 0.3f, AXIS_COLOR);
    push(*axes, x0, y1, 0.3f, AXIS_COLOR);
    const double xStep = tickStep(d1 - d0, 6), yStep = tickStep(hi - lo, 5);
    // Starts at the first multiple of the step not below d0: 130 with a step of 200 starts at 200.
    // The small tolerance saves the last tick from rounding, since 0.1 added three times comes out
    // just above 0.3.
    for (double d = std::ceil(d0 / xStep) * xStep; d <= d1 + 1e-9 * xStep; d += xStep)
    {
        push(*axes, px(d), y0, 0.3f, AXIS_COLOR);
        push(*axes, px(d), y0 - TICK, 0.3f, AXIS_COLOR);
        geode->addDrawable(
            label(tickLabel(d, xStep), px(d), y0 - TICK - 2.0f, vrnText::Text::CENTER_TOP).get());
    }
    for (double h = std::ceil(lo / yStep) * yStep; h <= hi + 1e-9 * yStep; h += yStep)
    {
        push(*axes, x0, py(h), 0.3f, AXIS_COLOR);
        push(*axes, x0 - TICK, py(h), 0.3f, AXIS_COLOR);
        geode->addDrawable(
            label(tickLabel(h, yStep), x0 - TICK - 3.0f, py(h), vrnText::Text::RIGHT_CENTER).get());
    }
    close(*axes, GL_LINES);
    geode->addDrawable(
        label("distance (m)", 0.5f * (x0 + x1), y0 - BOTTOM + 4.0f, vrnText::Text::CENTER_BOTTOM).get());
    if (groundColors)
    {
        // Half the picture's width, starting a quarter of the way in, centres the bar: 200 to 600
        // in a picture 800 wide.
        root->addChild(legendBar(style.numColors, style.numLabels, groundColors, style.legendTitle, nullptr,
                                 float(width) * 0.5f, float(width) * 0.25f, 0.4f)
                           .get());
    }
    vrn::ref_ptr<vrnText::Text> heightTitle = label("height (m)", 0.0f, 0.0f, vrnText::Text::CENTER_TOP);
    // The title is laid out at the origin so that it turns about its own anchor and is moved into
    // place afterwards. The quarter turn makes it read upwards, its top edge 4 pixels from the
    // left border.
    vrn::ref_ptr<vrn::MatrixTransform> turned =
        new vrn::MatrixTransform(vrn::Matrixd::rotate(0.5 * 3.14159265358979323846, 0.0, 0.0, 1.0) *
                                 vrn::Matrixd::translate(4.0, 0.5 * (y0 + y1), 0.0));
    vrn::ref_ptr<vrn::Geode> titleGeode = new vrn::Geode;
    titleGeode->addDrawable(heightTitle.get());
    turned->addChild(titleGeode.get());
    root->addChild(turned.get());
    return root;
}

vrn::ref_ptr<vrn::Image> TerrainPlot::plotProfile(const TerrainProfile& profile, int width, int height,
                                                  std::string* error)
{
    return plotProfile(profile, ProfileStyle(), width, height, error);
}

vrn::ref_ptr<vrn::Image> TerrainPlot::plotProfile(const TerrainProfile& profile, const ProfileStyle& style,
                                                  int width, int height, std::string* error)
{
    // Must match the margin and size test in buildProfileScene(), which would otherwise hand back
    // an empty group to be rendered as a blank picture.
    const float bottom = BOTTOM + (style.groundColors ? LEGEND : 0.0f);
    if (profile.getRows().size() < 2 || width <= LEFT + RIGHT || height <= bottom + TOP)
    {
        if (error) *error = "nothing to plot";
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "vrnSim::TerrainPlot::plotProfile(): a profile of fewer than two points or a "
                   "picture too small for its axes"
                << std::endl;
        return nullptr;
    }
    vrn::ref_ptr<vrn::Group> scene = buildProfileScene(profile, style, width, height);
    return render(scene.get(), width, height, error, "plotProfile");
}

vrn::ref_ptr<vrn::Image> TerrainPlot::plotViewshed(const HeightGrid& grid, const std::vector<float>& values,
                                                   ColorRange* colors, const std::string& title, int width,
                                                   int height, std::string* error)
{
    return plotViewshed(grid, values, colors, title, ViewshedLegend(), width, height, error);
}

// Turns the grid into a triangle mesh with one colour per vertex: the value picks the colour and
// the slope of the terrain darkens it. There must be one value per height sample, in the same row
// order.
vrn::ref_ptr<vrn::Image> TerrainPlot::plotViewshed(const HeightGrid& grid, const std::vector<float>& values,
                                                   ColorRange* colors, const std::string& title,
                                                   const ViewshedLegend& legendLayout, int width, int height,
                                                   std::string* error)
{
    const int legend = 70;
    if (!grid.isValid() || values.size() != grid.heights.size() || !colors || width < 32 ||
        height <= legend + 16)
    {
        if (error) *error = "nothing to plot";
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "vrnSim::TerrainPlot::plotViewshed(): no valid grid, values or colours"
                                   << std::endl;
        return nullptr;
    }
    vrn::ref_ptr<vrn::Group> root = new vrn::Group;
    flatState(*root);
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    root->addChild(geode.get());

    // One vertex per sample, at most one per pixel: larger grids are sampled.
    const float areaW = float(width) - 16.0f, areaH = float(height - legend) - 8.0f;
    const double gridW = std::fabs(grid.stepX) * (grid.cols - 1),
                 gridH = std::fabs(grid.stepY) * (grid.rows - 1);
    // One scale for both directions keeps the grid's proportions. A 1000 by 500 grid in an area of
    // 800 by 600 gets min(0.8, 1.2) = 0.8, fills 800 by 400 and is centred with 100 pixels to
    // spare above and below.
    const float scale = float(std::min(areaW / gridW, areaH / gridH));
    const float ox = 8.0f + 0.5f * (areaW - float(gridW) * scale),
                oy = float(legend) + 0.5f * (areaH - float(gridH) * scale);
    // The lower limit of 2 keeps a very narrow grid from making nx - 1 zero in the divisions
    // below.
    const unsigned int nx = std::min<unsigned int>(grid.cols, unsigned(std::max(2.0f, float(gridW) * scale)));
    const unsigned int ny = std::min<unsigned int>(grid.rows, unsigned(std::max(2.0f, float(gridH) * scale)));

    vrn::ref_ptr<vrn::Geometry> map = new vrn::Geometry;
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec4Array> colours = new vrn::Vec4Array;
    // Scaled to unit length so that its dot product with a unit normal is the cosine of the angle
    // between them. It points about 47 degrees above the horizontal.
    const vrn::Vec3d light = vrn::Vec3d(-1.0, 1.0, 1.5) / vrn::Vec3d(-1.0, 1.0, 1.5).length();
    for (unsigned int j = 0; j < ny; ++j)
        for (unsigned int i = 0; i < nx; ++i)
        {
            // Sample (c, r) of the grid, the picture's row 0 at the grid's southern edge.
            const unsigned int c = unsigned(std::lround(double(i) * (grid.cols - 1) / (nx - 1)));
            const unsigned int rr = unsigned(std::lround(double(j) * (grid.rows - 1) / (ny - 1)));
            // A negative stepY means the rows run from north to south, so they are read in
            // reverse.
            const unsigned int r = grid.stepY < 0.0 ? grid.rows - 1 - rr : rr;
            const float h = grid.at(c, r);
            // Inside the grid the slope is taken across two steps; at a border the missing
            // neighbour is replaced by the sample itself and the divisor drops to one step. The
            // signed steps keep the slope's direction right for either row order.
            const unsigned int cl = c > 0 ? c - 1 : c, ch = c + 1 < grid.cols ? c + 1 : c;
            const unsigned int rl = r > 0 ? r - 1 : r, rh = r + 1 < grid.rows ? r + 1 : r;
            const double dzdx = (grid.at(ch, r) - grid.at(cl, r)) / (grid.stepX * (ch - cl));
            const double dzdy = (grid.at(c, rh) - grid.at(c, rl)) / (grid.stepY * (rh - rl));
            // Slopes exaggerated three times, so that gentle relief still reads.
            vrn::Vec3d normal(-3.0 * dzdx, -3.0 * dzdy, 1.0);
            normal.normalize();
            // A sample without a height gets an even 0.5 instead of a NaN shade. Level ground has
            // a cosine of about 0.73, giving a shade of 0.82 and a colour factor of 0.90; a slope
            // facing away keeps 0.35, which gives 0.64.
            const double shade = std::isnan(h) || !std::isfinite(normal.x())
                                     ? 0.5
                                     : 0.35 + 0.65 * std::max(0.0, normal * light);
            // Widened before multiplying, so the index of a large grid does not overflow unsigned
            // int.
            const float value = values[std::size_t(r) * grid.cols + c];
            // Without a colour of its own in the legend, a cell without data is still told apart.
            vrn::Vec4f colour = std::isnan(value) && !colors->hasNanColor()
                                    ? vrn::Vec4f(0.6f, 0.6f, 0.6f, 1.0f)
                                    : colors->getColor(value);
            for (int k = 0; k < 3; ++k)
                colour[k] = float(colour[k] * (0.45 + 0.55 * shade));
            colour[3] = 1.0f;
            vertices->push_back(vrn::Vec3f(ox + float(i) / (nx - 1) * float(gridW) * scale,
                                           oy + float(j) / (ny - 1) * float(gridH) * scale, 0.0f));
            colours->push_back(colour);
        }
    map->setVertexArray(vertices.get());
    map->setColorArray(colours.get(), vrn::Geometry::BIND_PER_VERTEX);
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (unsigned int j = 0; j + 1 < ny; ++j)
        for (unsigned int i = 0; i + 1 < nx; ++i)
        {
            // Corner a is lower left, b is right of it, c above it and d diagonal. With nx = 4, i
            // = 2 and j = 1 they are 6, 7, 10 and 11, and both triangles share the diagonal a-d
            // and wind the same way.
            const unsigned int a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
            for (unsigned int v : {a, b, d, a, d, c})
                triangles->push_back(v);
        }
    map->addPrimitiveSet(triangles.get());
    geode->addDrawable(map.get());

    // The legend along the bottom, with the range's end boxes.
    root->addChild(legendBar(legendLayout.numColors, legendLayout.numLabels, colors, title,
                             legendLayout.printer.get(), float(width) * 0.6f, float(width) * 0.2f, 0.1f)
                       .get());
    return render(root.get(), width, height, error, "plotViewshed");
}

} // namespace vrnSim
