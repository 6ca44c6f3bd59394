#pragma once

#include <vrnSim/ColorRange.h>
#include <vrnSim/Export.h>

#include <vrn/Geode.h>
#include <vrn/NodeVisitor.h>
#include <vrn/Referenced.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <string>
#include <utility>

namespace vrnText
{
class Font;
}

namespace vrn
{
class Matrixd;
}

namespace vrnSim
{

/// A colour legend in the scene: a strip of `numColors` cells sampled from a scalar-to-colour
/// mapping, `numLabels` value labels above it, and a title above the labels.
///
///   vrn::ref_ptr<vrnSim::ScalarBar> legend = new vrnSim::ScalarBar(
///       64, 5, new vrnSim::ColorRange(0.0f, 100.0f), "Temperature", vrnSim::ScalarBar::HORIZONTAL,
///       0.05f, new vrnSim::ScalarBar::ScalarPrinter);
///   legend->setPosition(vrn::Vec3f(-0.5f, -0.9f, 0.0f));
///   root->addChild(legend.get());
///
/// Layout, in the bar's own frame before it is placed: the strip runs from x = 0 to x = width with
/// height width × aspect ratio; the labels sit on a base line 0.3 character heights above it, spread
/// evenly from the range's lower value at x = 0 to its upper value at x = width (a single label goes
/// in the middle and reads the middle value); the title is centred one character height above the
/// labels. HORIZONTAL lays this in the XY plane at the position; VERTICAL turns it up into the XZ
/// plane first (local y becomes z), so it reads from −y.
///
/// The bar's drawables are its own: every setter, even with the value already held, and update()
/// throw the old ones away and build new ones, in the order cells, labels (low to high), title.
/// Keep no pointers to them across a change. The mapping and the printer are shared, not copied:
/// after changing either in place, call update().
///
/// A ColorRange's extensions show too: on a logarithmic range the cells and labels are spaced
/// along the scale, and below-range, above-range and not-a-number colours are drawn as square boxes
/// beside the strip (below on the left; above, then "NaN" under its label, on the right), built after
/// the title as one more geometry and the "NaN" text. A plain range builds exactly the drawables above.
///
/// Degenerate settings build what still makes sense: a number of colours of 0 or less gives no
/// drawables at all, a negative number of labels counts as none, an empty title gives no title.
/// Without a mapping (while colours are asked for) nothing is built and a warning is given; without
/// a printer the labels use ScalarPrinter's own format.
class VRNSIM_EXPORT ScalarBar : public vrn::Geode
{
public:
    // A fixed underlying type makes every int a valid Orientation, so values other than the two
    // enumerators are well defined and act as VERTICAL.
    enum Orientation : int
    {
        HORIZONTAL = 0, ///< in the XY plane
        VERTICAL = 1    ///< in the XZ plane; any value but HORIZONTAL acts as this
    };

    /// Formats the value labels. The default writes the value as a default std::ostringstream
    /// does (at most six significant digits, no trailing zeros: 0.5, 1, 1e+06); derive and
    /// override printScalar() for units, fixed decimals and the like.
    struct VRNSIM_EXPORT ScalarPrinter : public vrn::Referenced
    {
        ScalarPrinter();
        ScalarPrinter(const ScalarPrinter& other);
        ScalarPrinter& operator=(const ScalarPrinter& other);
        ~ScalarPrinter() override;

        virtual std::string printScalar(float scalar);
    };

    /// How the labels and the title are drawn; copied by value into the bar.
    struct TextProperties
    {
        /// Looked up with vrnText::readFontFile at every build; when nothing is found the text
        /// library's default font is used.
        std::string font{"fonts/arial.ttf"};
        /// Texels per em of the glyph images, width and height.
        std::pair<int, int> resolution{40, 40};
        /// Character height in the bar's units; 0 derives it from the width (width × 0.03).
        float characterSize{0.0f};
        vrn::Vec4f colour{1.0f, 1.0f, 1.0f, 1.0f};
    };

    /// 256 colours from a ColorRange(0, 1), 11 labels, "Scalar Bar", HORIZONTAL, width 1, aspect
    /// ratio 0.03.
    ScalarBar();
    ScalarBar(int numColors, int numLabels, ScalarsToColors* stc, const std::string& title,
              Orientation orientation, float aspectRatio, ScalarPrinter* sp);
    /// Copies the geode part, drawables included, under the copy policy and takes every setting of
    /// the source, sharing its mapping and printer. Nothing is rebuilt.
    ScalarBar(const ScalarBar& bar, const vrn::CopyOp& copyop = vrn::CopyOp());

    VRN_NODE(vrnSim, ScalarBar)

    void setNumColors(int numColors);
    int getNumColors() const { return _numColors; }

    void setNumLabels(int numLabels);
    int getNumLabels() const { return _numLabels; }

    void setScalarsToColors(ScalarsToColors* stc);
    const ScalarsToColors* getScalarsToColors() const { return _stc.get(); }

    void setTitle(const std::string& title);
    const std::string& getTitle() const { return _title; }

    void setPosition(const vrn::Vec3f& position);
    const vrn::Vec3f& getPosition() const { return _position; }

    void setWidth(float width);
    float getWidth() const { return _width; }

    void setOrientation(Orientation orientation);
    Orientation getOrientation() const { return _orientation; }

    void setAspectRatio(float aspectRatio);
    float getAspectRatio() const { return _aspectRatio; }

    void setScalarPrinter(ScalarPrinter* sp);
    const ScalarPrinter* getScalarPrinter() const { return _sp.get(); }

    void setTextProperties(const TextProperties& textProperties);
    const TextProperties& getTextProperties() const { return _textProperties; }

    /// Rebuilds the drawables, for after the mapping or the printer changed in place.
    void update() { createDrawables(); }

protected:
    ~ScalarBar() override;

    void createDrawables();
    void addEndBoxes(const ColorRange& range, const vrn::Matrixd& placement, float h, float cs, float y,
                     vrnText::Font* font, int axisAlignment);

    int _numColors;
    int _numLabels;
    vrn::ref_ptr<ScalarsToColors> _stc;
    std::string _title;
    vrn::Vec3f _position;
    float _width;
    float _aspectRatio;
    Orientation _orientation;
    vrn::ref_ptr<ScalarPrinter> _sp;
    TextProperties _textProperties;
};

} // namespace vrnSim
