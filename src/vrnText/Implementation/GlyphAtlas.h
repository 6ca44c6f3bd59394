#pragma once

#include "FontFace.h"

#include <vrn/Image.h>
#include <vrn/ref_ptr.h>

#include <memory>
#include <vector>

namespace vrn
{
class State;
class Texture2D;
} // namespace vrn

namespace vrnText
{

/// The texture pages of one font. Glyph images are packed in shelves (rows as tall as their
/// tallest glyph), each glyph with a clear texel on every side so linear filtering never picks up
/// a neighbour. Not thread-safe: the font serialises calls.
class GlyphAtlas
{
public:
    GlyphAtlas();
    ~GlyphAtlas();

    void setPageSize(unsigned int width, unsigned int height);
    unsigned int getPageWidth() const { return _pageWidth; }
    unsigned int getPageHeight() const { return _pageHeight; }

    /// Copies the bitmap into a page and fills in glyph's page and texture coordinates. False
    /// when the bitmap cannot be placed at all (larger than the biggest page GL can be asked for).
    bool add(const GlyphBitmap& bitmap, Glyph& glyph);

    unsigned int getNumPages() const { return static_cast<unsigned int>(_pages.size()); }
    vrn::Texture2D* getTexture(unsigned int page) const;

    void resizeGLObjectBuffers(unsigned int maxSize);
    void releaseGLObjects(vrn::State* state) const;

    static const unsigned int kMaxPageSize = 4096;

private:
    struct Page
    {
        vrn::ref_ptr<vrn::Image> image;
        vrn::ref_ptr<vrn::Texture2D> texture;
        unsigned int width = 0;
        unsigned int height = 0;
        unsigned int shelfY = 0;
        unsigned int shelfHeight = 0;
        unsigned int cursorX = 0;
    };

    Page* openPage(unsigned int width, unsigned int height);
    static bool place(Page& page, unsigned int width, unsigned int height, unsigned int& x, unsigned int& y);

    unsigned int _pageWidth = 512;
    unsigned int _pageHeight = 512;
    std::vector<std::unique_ptr<Page>> _pages;
};

} // namespace vrnText
