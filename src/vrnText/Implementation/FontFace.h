#pragma once

#include <vrnText/Font.h>

#include <memory>
#include <string>
#include <vector>

namespace vrnText
{

/// A glyph image as a face produces it: one byte of coverage per texel, top row first, with the
/// measures of Glyph (texels, y up).
struct GlyphBitmap
{
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<unsigned char> pixels;
    float advance = 0.0f;
    float bearingX = 0.0f;
    float bearingY = 0.0f;
};

/// The source of glyph shapes behind a Font. Not thread-safe: the font serialises calls.
class FontFace
{
public:
    virtual ~FontFace() = default;

    /// A fresh face on the same source, for copying a font.
    virtual std::unique_ptr<FontFace> clone() const = 0;
    virtual std::string getFamilyName() const = 0;
    virtual bool isBuiltIn() const = 0;

    /// Sets the em square for the calls that follow.
    virtual bool setResolution(unsigned int width, unsigned int height) = 0;
    virtual bool rasterise(unsigned int charcode, GlyphBitmap& bitmap) = 0;
    virtual bool hasKerning() const = 0;
    virtual vrn::Vec2f getKerning(unsigned int leftCharcode, unsigned int rightCharcode) = 0;
    virtual FontMetrics getMetrics() const = 0;
};

/// A face read by FreeType; null, with a warning, when the file is not a font.
std::unique_ptr<FontFace> createFreeTypeFace(const std::string& path);

/// The bitmap face compiled into the library (printable ASCII, '?' for the rest).
std::unique_ptr<FontFace> createBuiltInFace();

} // namespace vrnText
