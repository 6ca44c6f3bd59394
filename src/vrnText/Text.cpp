/*
 * Lays out a UTF-8 string as textured quads and draws them in a fixed plane or facing the eye.
 * Setters that affect the layout call computeGlyphRepresentation(), which decodes the text, asks
 * the font for glyphs and kerning, aligns the lines and stores quads in object units relative to
 * the text's position. Position, plane and colour are not part of the quads; they are applied when
 * the bound is computed or the text is drawn. The quads are kept sorted by texture page, which the
 * drawing loop depends on to bind a page once.
 */
#include <vrnText/Text.h>

#include <vrn/AlphaFunc.h>
#include <vrn/BlendFunc.h>
#include <vrn/Matrixd.h>
#include <vrn/Notify.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>

#include <algorithm>
#include <cmath>

namespace vrnText
{

namespace
{

const unsigned int kReplacementCharacter = 0xFFFD;

/// Decodes UTF-8, one code point per well-formed sequence. A malformed or truncated sequence,
/// an overlong form or a surrogate becomes U+FFFD and decoding resumes at the next byte, so no
/// input can make the reader run past the end.
std::vector<unsigned int> decodeUTF8(const std::string& text)
{
    // Each step consumes at least one byte and adds one code, so the byte count is enough
    // capacity.
    std::vector<unsigned int> codes;
    codes.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        unsigned int code = 0;
        size_t length = 0;
        // Smallest code point that needs this many bytes. A smaller result is an overlong form: C0
        // 80 decodes to 0, below 0x80, and is rejected.
        unsigned int minimum = 0;
        if (lead < 0x80)
        {
            codes.push_back(lead);
            ++i;
            continue;
        }
        else if ((lead & 0xE0) == 0xC0)
        {
            code = lead & 0x1F;
            length = 2;
            minimum = 0x80;
        }
        else if ((lead & 0xF0) == 0xE0)
        {
            code = lead & 0x0F;
            length = 3;
            minimum = 0x800;
        }
        else if ((lead & 0xF8) == 0xF0)
        {
            code = lead & 0x07;
            length = 4;
            minimum = 0x10000;
        }
        else
        {
            // A continuation byte without a lead, or a byte from 0xF8 up, cannot start a sequence.
            codes.push_back(kReplacementCharacter);
            ++i;
            continue;
        }

        // Checked before the continuation bytes are read, so the loop stays inside the string.
        bool wellFormed = i + length <= n;
        for (size_t k = 1; wellFormed && k < length; ++k)
        {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                wellFormed = false;
            else
                code = (code << 6) | (c & 0x3F);
        }
        if (wellFormed && (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            wellFormed = false;
        if (wellFormed)
        {
            codes.push_back(code);
            i += length;
        }
        else
        {
            codes.push_back(kReplacementCharacter);
            // Moves on by one byte, not by length, so a valid character after a broken lead
            // survives: C3 28 gives U+FFFD and "(". A truncated E2 82 gives two U+FFFD.
            ++i;
        }
    }
    return codes;
}

bool isHorizontalCenter(Text::AlignmentType a)
{
    return a == Text::CENTER_TOP || a == Text::CENTER_CENTER || a == Text::CENTER_BOTTOM ||
           a == Text::CENTER_BASE_LINE;
}

bool isHorizontalRight(Text::AlignmentType a)
{
    return a == Text::RIGHT_TOP || a == Text::RIGHT_CENTER || a == Text::RIGHT_BOTTOM ||
           a == Text::RIGHT_BASE_LINE;
}

/// The rotation of the model-view with its scale taken out, so SCREEN text keeps the size the
/// model scale gives it while it turns to face the eye.
void screenAxes(const vrn::Matrixd& modelView, vrn::Vec3f& xAxis, vrn::Vec3f& yAxis)
{
    // Row-vector convention: rows 0..2 of the upper 3×3 are the images of the object axes, so the
    // object-space vectors that land on eye x and eye y are the columns of the (normalised) rotation.
    vrn::Vec3d rows[3];
    for (int r = 0; r < 3; ++r)
    {
        rows[r].set(modelView(r, 0), modelView(r, 1), modelView(r, 2));
        const double len = rows[r].length();
        // A row of zero length, from a model scale of 0, is left as it is to avoid dividing by
        // zero.
        if (len > 0.0) rows[r] /= len;
    }
    xAxis.set(static_cast<float>(rows[0].x()), static_cast<float>(rows[1].x()),
              static_cast<float>(rows[2].x()));
    yAxis.set(static_cast<float>(rows[0].y()), static_cast<float>(rows[1].y()),
              static_cast<float>(rows[2].y()));
    // A collapsed matrix gives no usable direction, so the plain XY axes stand in.
    if (xAxis.length2() == 0.0f || yAxis.length2() == 0.0f)
    {
        xAxis.set(1.0f, 0.0f, 0.0f);
        yAxis.set(0.0f, 1.0f, 0.0f);
    }
}

} // namespace

Text::Text()
{
    // The quads of SCREEN text depend on the model-view of each draw, and glyph pages can gain
    // glyphs later; a compiled list would freeze both.
    setSupportsDisplayList(false);
    setUpStateSet();
    computeGlyphRepresentation();
}

// The quads are laid out again from the copied settings instead of being copied. The font itself
// is shared with the original.
Text::Text(const Text& text, const vrn::CopyOp& copyop)
    : vrn::Drawable(text, copyop), _text(text._text), _position(text._position), _alignment(text._alignment),
      _axisAlignment(text._axisAlignment), _characterHeight(text._characterHeight),
      _characterAspectRatio(text._characterAspectRatio), _font(text._font),
      _fontResolution(text._fontResolution), _color(text._color)
{
    computeGlyphRepresentation();
}

Text::~Text() = default;

void Text::setUpStateSet()
{
    vrn::StateSet* stateSet = getOrCreateStateSet();
    stateSet->setAttributeAndModes(new vrn::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                                   vrn::StateAttribute::ON);
    // Texels with no coverage must not write depth, or they would hide what lies behind a glyph box.
    stateSet->setAttributeAndModes(new vrn::AlphaFunc(vrn::AlphaFunc::GREATER, 0.0f),
                                   vrn::StateAttribute::ON);
    // With lighting off the vertex colour set in drawImplementation() is used as it is.
    stateSet->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    // Blended glyph edges need what lies behind them to be drawn first, hence the transparent bin.
    stateSet->setRenderingHint(vrn::StateSet::TRANSPARENT_BIN);
}

void Text::setText(const std::string& utf8)
{
    _text = utf8;
    computeGlyphRepresentation();
}

// The quads are relative to the position, so a move changes the bound and needs no new layout.
void Text::setPosition(const vrn::Vec3f& position)
{
    _position = position;
    dirtyBound();
}

void Text::setAlignment(AlignmentType alignment)
{
    // Values outside the enumeration fall back to the base line default, so the layout code sees
    // known values.
    _alignment = (alignment >= LEFT_TOP && alignment <= RIGHT_BASE_LINE) ? alignment : LEFT_BASE_LINE;
    computeGlyphRepresentation();
}

// The layout is two-dimensional and the same for all planes; the axes come in later, so the bound
// is what changes.
void Text::setAxisAlignment(AxisAlignment axisAlignment)
{
    _axisAlignment = (axisAlignment >= XY_PLANE && axisAlignment <= SCREEN) ? axisAlignment : XY_PLANE;
    dirtyBound();
}

void Text::setCharacterSize(float height, float aspectRatio)
{
    _characterHeight = height;
    _characterAspectRatio = aspectRatio;
    computeGlyphRepresentation();
}

void Text::setFont(Font* font)
{
    if (_font == font) return;
    _font = font;
    computeGlyphRepresentation();
}

// If the file cannot be read the font is null, which makes the layout use the default font and
// drops any font set before.
void Text::setFont(const std::string& fileName)
{
    vrn::ref_ptr<Font> font = readFontFile(fileName);
    setFont(font.get());
}

void Text::setFontResolution(unsigned int width, unsigned int height)
{
    // Clamping keeps both sides at 1 or more, which the layout needs because it divides by them.
    _fontResolution = Font::clampResolution(FontResolution(width, height));
    computeGlyphRepresentation();
}

// The colour is read at each draw, so neither layout nor bound is affected.
void Text::setColor(const vrn::Vec4f& color)
{
    _color = color;
}

// Rebuilds all quads from the current settings. _activeFont records the font actually used, since
// texture page numbers in the quads have meaning for that font alone and drawing must ask the same
// one.
void Text::computeGlyphRepresentation()
{
    _activeFont = _font.valid() ? _font.get() : getDefaultFont();
    _quads.clear();
    _numLines = 0;

    Font* font = _activeFont.get();
    const FontResolution resolution = _fontResolution;
    const std::vector<unsigned int> codes = decodeUTF8(_text);
    // Empty text leaves no quads and a line count of 0, but the bound must still be marked, as the
    // previous text may have had one.
    if (codes.empty())
    {
        dirtyBound();
        return;
    }

    const FontMetrics metrics = font->getMetrics(resolution);
    // Falls back to the resolution's height when the font gives no line height, as when
    // getMetrics() fails; otherwise all lines would lie on top of each other.
    const float lineHeight =
        metrics.lineHeight > 0.0f ? metrics.lineHeight : static_cast<float>(resolution.second);
    // Converts texels to object units: a character height of 2 at a resolution of 32 makes a texel
    // 2 / 32 = 0.0625 high.
    const float scaleX = _characterHeight * _characterAspectRatio / static_cast<float>(resolution.first);
    const float scaleY = _characterHeight / static_cast<float>(resolution.second);

    // Lay out in texels with the first base line at y = 0, then align each line horizontally by
    // its advance width and the block vertically by the font's ascender and descender, so labels
    // of different characters still share one base line.
    size_t lineStart = 0;
    float penX = 0.0f;
    float baseLine = 0.0f;
    unsigned int previous = 0;
    // Closes the line that began at quad lineStart. By now penX is the line's full advance, so a
    // centred line of 40 texels moves by -20 and a right-aligned one by -40. Spaces at the end
    // count towards that width.
    auto finishLine = [&]()
    {
        float shift = 0.0f;
        if (isHorizontalCenter(_alignment))
            shift = -0.5f * penX;
        else if (isHorizontalRight(_alignment))
            shift = -penX;
        for (size_t q = lineStart; q < _quads.size(); ++q)
        {
            _quads[q].minCorner.x() += shift;
            _quads[q].maxCorner.x() += shift;
        }
        lineStart = _quads.size();
        ++_numLines;
    };

    for (unsigned int code : codes)
    {
        if (code == '\n')
        {
            finishLine();
            penX = 0.0f;
            baseLine -= lineHeight;
            // No kerning across a line break.
            previous = 0;
            continue;
        }
        // A carriage return is dropped here, so "\r\n" breaks a line once. A tab is dropped as
        // well and adds no space.
        if (code < 0x20 || code == 0x7F) continue; // other control characters draw nothing

        const Glyph* glyph = font->getGlyph(resolution, code);
        if (!glyph) continue;
        // Applied before the quad is placed, because it shifts this glyph relative to the one
        // before it. A value of 0 in previous marks the start of a line.
        if (previous) penX += font->getKerning(resolution, previous, code).x();
        // Glyphs without ink, such as spaces, get no quad but still move the pen.
        if (glyph->width > 0 && glyph->height > 0)
        {
            GlyphQuad quad;
            // bearingY is the height of the glyph's top above the base line: with a bearing of 10
            // and a height of 13 the quad runs from -3 to 10.
            quad.minCorner.set(penX + glyph->bearingX,
                               baseLine + glyph->bearingY - static_cast<float>(glyph->height));
            quad.maxCorner.set(penX + glyph->bearingX + static_cast<float>(glyph->width),
                               baseLine + glyph->bearingY);
            quad.minTexCoord = glyph->minTexCoord;
            quad.maxTexCoord = glyph->maxTexCoord;
            quad.texturePage = glyph->texturePage;
            _quads.push_back(quad);
        }
        penX += glyph->advance;
        previous = code;
    }
    // The last line has no newline to close it. Text ending in a newline therefore counts one
    // more, empty line.
    finishLine();

    const float top = metrics.ascender;
    // baseLine is now that of the last line. With ascender 12, descender -4, line height 16 and
    // two lines, top is 12 and bottom is -20, so shiftY becomes -12 for top, 4 for centre and 20
    // for bottom alignment.
    const float bottom = metrics.descender + baseLine;
    float shiftY = 0.0f;
    switch (_alignment)
    {
    case LEFT_TOP:
    case CENTER_TOP:
    case RIGHT_TOP:
        shiftY = -top;
        break;
    case LEFT_CENTER:
    case CENTER_CENTER:
    case RIGHT_CENTER:
        shiftY = -0.5f * (top + bottom);
        break;
    case LEFT_BOTTOM:
    case CENTER_BOTTOM:
    case RIGHT_BOTTOM:
        shiftY = -bottom;
        break;
    // The base line alignments keep the first line's base line at the text's position.
    default:
        break;
    }

    for (GlyphQuad& quad : _quads)
    {
        quad.minCorner.set(quad.minCorner.x() * scaleX, (quad.minCorner.y() + shiftY) * scaleY);
        quad.maxCorner.set(quad.maxCorner.x() * scaleX, (quad.maxCorner.y() + shiftY) * scaleY);
    }
    // One texture bind per page at draw time.
    std::stable_sort(_quads.begin(), _quads.end(),
                     [](const GlyphQuad& a, const GlyphQuad& b) { return a.texturePage < b.texturePage; });
    // Marked last, so the bound is computed from the finished quads.
    dirtyBound();
}

// Gives unit vectors for the text's right and up directions. The text reads correctly from the
// side their cross product points to: +z for XY_PLANE, -y for XZ_PLANE and +x for YZ_PLANE, with
// the reversed planes facing the opposite way.
void Text::getPlaneAxes(AxisAlignment axisAlignment, vrn::Vec3f& xAxis, vrn::Vec3f& yAxis)
{
    switch (axisAlignment)
    {
    case REVERSED_XY_PLANE:
        xAxis.set(-1.0f, 0.0f, 0.0f);
        yAxis.set(0.0f, 1.0f, 0.0f);
        break;
    case XZ_PLANE:
        xAxis.set(1.0f, 0.0f, 0.0f);
        yAxis.set(0.0f, 0.0f, 1.0f);
        break;
    case REVERSED_XZ_PLANE:
        xAxis.set(-1.0f, 0.0f, 0.0f);
        yAxis.set(0.0f, 0.0f, 1.0f);
        break;
    case YZ_PLANE:
        xAxis.set(0.0f, 1.0f, 0.0f);
        yAxis.set(0.0f, 0.0f, 1.0f);
        break;
    case REVERSED_YZ_PLANE:
        xAxis.set(0.0f, -1.0f, 0.0f);
        yAxis.set(0.0f, 0.0f, 1.0f);
        break;
    default:
        xAxis.set(1.0f, 0.0f, 0.0f);
        yAxis.set(0.0f, 1.0f, 0.0f);
        break;
    }
}

// Without quads the box stays in its default state. The result is in object coordinates and has to
// be marked dirty whenever position, plane or quads change.
vrn::BoundingBox Text::computeBound() const
{
    vrn::BoundingBox bbox;
    if (_quads.empty()) return bbox;

    if (_axisAlignment == SCREEN)
    {
        // Text facing the eye can turn any way about its position, so the box must hold a sphere
        // reaching the farthest corner. A quad from (0, 0) to (3, 4) gives a radius of 5.
        float radius2 = 0.0f;
        for (const GlyphQuad& quad : _quads)
        {
            const float x = std::max(std::fabs(quad.minCorner.x()), std::fabs(quad.maxCorner.x()));
            const float y = std::max(std::fabs(quad.minCorner.y()), std::fabs(quad.maxCorner.y()));
            radius2 = std::max(radius2, x * x + y * y);
        }
        const float r = std::sqrt(radius2);
        bbox.expandBy(_position - vrn::Vec3f(r, r, r));
        bbox.expandBy(_position + vrn::Vec3f(r, r, r));
        return bbox;
    }

    vrn::Vec3f xAxis, yAxis;
    getPlaneAxes(_axisAlignment, xAxis, yAxis);
    for (const GlyphQuad& quad : _quads)
    {
        // Two opposite corners are enough, because the plane axes run along the coordinate axes.
        bbox.expandBy(_position + xAxis * quad.minCorner.x() + yAxis * quad.minCorner.y());
        bbox.expandBy(_position + xAxis * quad.maxCorner.x() + yAxis * quad.maxCorner.y());
    }
    return bbox;
}

void Text::drawImplementation(vrn::RenderInfo& renderInfo) const
{
    vrn::State* state = renderInfo.getState();
    if (!state || _quads.empty() || !_activeFont) return;

    // SCREEN axes are worked out for each draw, since the same text may be seen through different
    // model-view matrices.
    vrn::Vec3f xAxis, yAxis;
    if (_axisAlignment == SCREEN)
        screenAxes(state->getModelViewMatrix(), xAxis, yAxis);
    else
        getPlaneAxes(_axisAlignment, xAxis, yAxis);

    vrn::GLBeginEndAdapter& gl = state->getGLBeginEndAdapter();
    size_t q = 0;
    while (q < _quads.size())
    {
        const unsigned int page = _quads[q].texturePage;
        vrn::Texture2D* texture = _activeFont->getTexturePage(page);
        // Finds the end of the run of quads on this page, which is contiguous thanks to the sort
        // after the layout.
        size_t end = q;
        while (end < _quads.size() && _quads[end].texturePage == page)
            ++end;
        if (!texture)
        {
            // Steps over the whole run; without moving q the loop would not end.
            q = end;
            continue;
        }
        // The texture has to be bound before Begin(), as GL does not allow binding between glBegin
        // and glEnd.
        state->applyTextureAttribute(0, texture);
        state->applyTextureMode(0, GL_TEXTURE_2D, true);

        gl.Color4f(_color);
        gl.Begin(GL_QUADS);
        for (; q < end; ++q)
        {
            const GlyphQuad& quad = _quads[q];
            const vrn::Vec3f x0 = xAxis * quad.minCorner.x();
            const vrn::Vec3f x1 = xAxis * quad.maxCorner.x();
            const vrn::Vec3f y0 = yAxis * quad.minCorner.y();
            const vrn::Vec3f y1 = yAxis * quad.maxCorner.y();
            // Corners go counter-clockwise from the lower left as seen from the front, and t grows
            // upwards together with y, matching the bottom-first rows of the atlas.
            gl.TexCoord2f(quad.minTexCoord.x(), quad.minTexCoord.y());
            gl.Vertex3f(_position + x0 + y0);
            gl.TexCoord2f(quad.maxTexCoord.x(), quad.minTexCoord.y());
            gl.Vertex3f(_position + x1 + y0);
            gl.TexCoord2f(quad.maxTexCoord.x(), quad.maxTexCoord.y());
            gl.Vertex3f(_position + x1 + y1);
            gl.TexCoord2f(quad.minTexCoord.x(), quad.maxTexCoord.y());
            gl.Vertex3f(_position + x0 + y1);
        }
        gl.End();
    }
}

void Text::resizeGLObjectBuffers(unsigned int maxSize)
{
    vrn::Drawable::resizeGLObjectBuffers(maxSize);
    if (_font.valid()) _font->resizeGLObjectBuffers(maxSize);
}

void Text::releaseGLObjects(vrn::State* state) const
{
    vrn::Drawable::releaseGLObjects(state);
    if (_font.valid()) _font->releaseGLObjects(state);
}

} // namespace vrnText
