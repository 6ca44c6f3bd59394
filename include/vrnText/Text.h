#pragma once

#include <vrnText/Export.h>
#include <vrnText/Font.h>

#include <vrn/BoundingBox.h>
#include <vrn/Drawable.h>
#include <vrn/Vec2f.h>
#include <vrn/Vec3f.h>
#include <vrn/Vec4f.h>

#include <string>
#include <vector>

namespace vrnText
{

/// A string drawn as textured quads, one per glyph, from the texture pages of a Font.
///
/// The text (UTF-8, lines broken at '\n') is laid out in its own plane, x to the right and y up,
/// then placed: the alignment picks which point of the text block sits on the position, and the
/// axis alignment picks the plane (XY_PLANE reads from +z, XZ_PLANE from -y, ...). SCREEN keeps
/// the text facing the viewer whatever the model-view rotation at draw time.
///
/// Sizes: the character height is the height of the font's em square in object units (capitals
/// come out at about 0.7 of it), the aspect ratio stretches the width. The font resolution only
/// sets how many texels the glyph images get. A null font means the default font
/// (getDefaultFont()).
///
/// Every setter lays the text out again at once (glyphs are rasterised then, not while drawing)
/// and dirties the bound. The drawable brings its own state set: blending, an alpha test that
/// drops empty texels, no lighting, and the transparent bin; the glyph texture goes to unit 0 at
/// draw time.
///
///   vrn::ref_ptr<vrnText::Text> label = new vrnText::Text;
///   label->setCharacterSize(0.03f);
///   label->setAlignment(vrnText::Text::CENTER_BASE_LINE);
///   label->setText("0.5");
///   geode->addDrawable(label.get());
class VRNTEXT_EXPORT Text : public vrn::Drawable
{
public:
    enum AlignmentType
    {
        LEFT_TOP = 0,
        LEFT_CENTER = 1,
        LEFT_BOTTOM = 2,
        CENTER_TOP = 3,
        CENTER_CENTER = 4,
        CENTER_BOTTOM = 5,
        RIGHT_TOP = 6,
        RIGHT_CENTER = 7,
        RIGHT_BOTTOM = 8,
        LEFT_BASE_LINE = 9,
        CENTER_BASE_LINE = 10,
        RIGHT_BASE_LINE = 11
    };

    enum AxisAlignment
    {
        XY_PLANE = 0,
        REVERSED_XY_PLANE = 1,
        XZ_PLANE = 2,
        REVERSED_XZ_PLANE = 3,
        YZ_PLANE = 4,
        REVERSED_YZ_PLANE = 5,
        SCREEN = 6
    };

    /// One glyph's quad in the text plane (object units, relative to the position, alignment
    /// applied) and its place in the font's texture pages.
    struct GlyphQuad
    {
        vrn::Vec2f minCorner;
        vrn::Vec2f maxCorner;
        vrn::Vec2f minTexCoord;
        vrn::Vec2f maxTexCoord;
        unsigned int texturePage = 0;
    };
    using GlyphQuadList = std::vector<GlyphQuad>;

    Text();
    /// Shares the font; the layout is rebuilt.
    Text(const Text& text, const vrn::CopyOp& copyop = vrn::CopyOp());
    VRN_OBJECT(vrnText, Text)

    void setText(const std::string& utf8);
    const std::string& getText() const { return _text; }

    void setPosition(const vrn::Vec3f& position);
    const vrn::Vec3f& getPosition() const { return _position; }

    /// Values outside the enumeration are taken as LEFT_BASE_LINE.
    void setAlignment(AlignmentType alignment);
    AlignmentType getAlignment() const { return _alignment; }

    /// Values outside the enumeration are taken as XY_PLANE.
    void setAxisAlignment(AxisAlignment axisAlignment);
    AxisAlignment getAxisAlignment() const { return _axisAlignment; }

    void setCharacterSize(float height, float aspectRatio = 1.0f);
    float getCharacterHeight() const { return _characterHeight; }
    float getCharacterAspectRatio() const { return _characterAspectRatio; }

    void setFont(Font* font);
    /// readFontFile(fileName); a name that finds nothing leaves the default font in use.
    void setFont(const std::string& fileName);
    Font* getFont() { return _font.get(); }
    const Font* getFont() const { return _font.get(); }

    /// Texels per em of the glyph images (default 32 × 32), clamped to 1..1024.
    void setFontResolution(unsigned int width, unsigned int height);
    unsigned int getFontWidth() const { return _fontResolution.first; }
    unsigned int getFontHeight() const { return _fontResolution.second; }

    void setColor(const vrn::Vec4f& color);
    const vrn::Vec4f& getColor() const { return _color; }

    /// The laid-out glyphs, grouped by texture page; glyphs without ink (spaces) have no quad.
    const GlyphQuadList& getGlyphQuads() const { return _quads; }
    unsigned int getNumLines() const { return _numLines; }
    /// The font the layout used: getFont(), or the default font when that is null.
    const Font* getActiveFont() const { return _activeFont.get(); }

    /// Covers every glyph quad; with SCREEN, every direction the quads can turn to.
    vrn::BoundingBox computeBound() const override;
    void drawImplementation(vrn::RenderInfo& renderInfo) const override;

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(vrn::State* state = nullptr) const override;

protected:
    ~Text() override;

    void setUpStateSet();
    void computeGlyphRepresentation();
    /// Where a text-plane point goes in object space, for the fixed axis alignments.
    static void getPlaneAxes(AxisAlignment axisAlignment, vrn::Vec3f& xAxis, vrn::Vec3f& yAxis);

    std::string _text;
    vrn::Vec3f _position;
    AlignmentType _alignment = LEFT_BASE_LINE;
    AxisAlignment _axisAlignment = XY_PLANE;
    float _characterHeight = 32.0f;
    float _characterAspectRatio = 1.0f;
    vrn::ref_ptr<Font> _font;
    FontResolution _fontResolution{32, 32};
    vrn::Vec4f _color{1.0f, 1.0f, 1.0f, 1.0f};

    vrn::ref_ptr<Font> _activeFont;
    GlyphQuadList _quads;
    unsigned int _numLines = 0;
};

} // namespace vrnText
