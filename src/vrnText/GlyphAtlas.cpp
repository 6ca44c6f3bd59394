/*
 * Packs glyph bitmaps into texture pages and reports where each one landed. add() reserves a cell
 * on the newest page, opening another page when the cell does not fit, then copies the rows and
 * derives the texture coordinates. A page is filled from y = 0 upwards in shelves, with a cursor
 * moving right along the current one. Pages are neither removed nor resized here, so page numbers
 * and coordinates already handed out keep their meaning.
 */
#include "Implementation/GlyphAtlas.h"

#include <vrn/Notify.h>
#include <vrn/Texture2D.h>

#include <algorithm>
#include <cstring>

namespace vrnText
{

namespace
{

// Texels reserved on each side of a bitmap within its cell: a 10 x 12 bitmap takes a 12 x 14 cell,
// and neighbouring bitmaps lie two texels apart.
const unsigned int kMargin = 1;

// Rounds up and stops at kMaxPageSize: 300 gives 512, 5000 gives 4096, and 0 gives 1. The result
// can therefore be smaller than v, which add() rules out by checking the cell size first.
unsigned int nextPowerOfTwo(unsigned int v)
{
    unsigned int p = 1;
    while (p < v && p < GlyphAtlas::kMaxPageSize)
        p <<= 1;
    return p;
}

} // namespace

GlyphAtlas::GlyphAtlas() = default;
GlyphAtlas::~GlyphAtlas() = default;

// Sizes are raised to at least 16 before rounding, so 300 x 10 gives pages of 512 x 16. Pages
// already open are left alone.
void GlyphAtlas::setPageSize(unsigned int width, unsigned int height)
{
    // Powers of two keep the pages usable on GL implementations without arbitrary texture sizes.
    _pageWidth = nextPowerOfTwo(std::max(16u, width));
    _pageHeight = nextPowerOfTwo(std::max(16u, height));
}

// Returns null, with _pages unchanged, if the image could not be allocated. The returned pointer
// stays good when _pages grows, because the vector holds pointers to the pages.
GlyphAtlas::Page* GlyphAtlas::openPage(unsigned int width, unsigned int height)
{
    std::unique_ptr<Page> page(new Page);
    page->width = width;
    page->height = height;
    page->image = new vrn::Image;
    // One alpha byte per texel holds the coverage; the colour comes from the vertex colour at draw
    // time. The packing of 1 leaves no padding between rows.
    page->image->allocateImage(static_cast<int>(width), static_cast<int>(height), 1, GL_ALPHA,
                               GL_UNSIGNED_BYTE, 1);
    if (!page->image->valid()) return nullptr;

    page->texture = new vrn::Texture2D;
    page->texture->setImage(page->image.get());
    page->texture->setFilter(vrn::Texture::MIN_FILTER, vrn::Texture::LINEAR);
    page->texture->setFilter(vrn::Texture::MAG_FILTER, vrn::Texture::LINEAR);
    page->texture->setWrap(vrn::Texture::WRAP_S, vrn::Texture::CLAMP_TO_EDGE);
    page->texture->setWrap(vrn::Texture::WRAP_T, vrn::Texture::CLAMP_TO_EDGE);
    _pages.push_back(std::move(page));
    return _pages.back().get();
}

// Reserves a cell and returns its lower left corner in x and y. On a page 512 wide with the cursor
// at 505, a cell 12 wide starts a new shelf. The shelf may already have been closed when the
// height test fails, so false does not mean the page is untouched.
bool GlyphAtlas::place(Page& page, unsigned int width, unsigned int height, unsigned int& x, unsigned int& y)
{
    if (width > page.width || height > page.height) return false;
    if (page.cursorX + width > page.width)
    {
        page.shelfY += page.shelfHeight;
        page.shelfHeight = 0;
        page.cursorX = 0;
    }
    if (page.shelfY + height > page.height) return false;
    x = page.cursorX;
    y = page.shelfY;
    page.cursorX += width;
    // The current shelf is the topmost, so it can still grow for a taller cell without running
    // into another one.
    page.shelfHeight = std::max(page.shelfHeight, height);
    return true;
}

bool GlyphAtlas::add(const GlyphBitmap& bitmap, Glyph& glyph)
{
    glyph.texturePage = 0;
    glyph.minTexCoord.set(0.0f, 0.0f);
    glyph.maxTexCoord.set(0.0f, 0.0f);
    if (bitmap.width == 0 || bitmap.height == 0) return true;
    // Guards the memcpy below, which trusts width and height to describe the pixel buffer.
    if (bitmap.pixels.size() < static_cast<size_t>(bitmap.width) * bitmap.height) return false;

    const unsigned int cellWidth = bitmap.width + 2 * kMargin;
    const unsigned int cellHeight = bitmap.height + 2 * kMargin;
    if (cellWidth > kMaxPageSize || cellHeight > kMaxPageSize)
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnText::Font::getGlyph(): a glyph of " << bitmap.width
                                   << " x " << bitmap.height << " texels does not fit a texture page."
                                   << std::endl;
        return false;
    }

    unsigned int x = 0, y = 0;
    unsigned int pageIndex = static_cast<unsigned int>(_pages.size());
    // Only the newest page takes glyphs: earlier pages were closed because they were full, and
    // pages made for one oversized glyph have no room left worth searching.
    if (!_pages.empty() && place(*_pages.back(), cellWidth, cellHeight, x, y))
        pageIndex = static_cast<unsigned int>(_pages.size() - 1);
    else
    {
        // A cell larger than the normal page gets a bigger page: a bitmap 600 wide needs 602
        // texels and so a page 1024 wide.
        Page* page = openPage(std::max(_pageWidth, nextPowerOfTwo(cellWidth)),
                              std::max(_pageHeight, nextPowerOfTwo(cellHeight)));
        if (!page || !place(*page, cellWidth, cellHeight, x, y)) return false;
        pageIndex = static_cast<unsigned int>(_pages.size() - 1);
    }

    Page& page = *_pages[pageIndex];
    const unsigned int left = x + kMargin;
    const unsigned int bottom = y + kMargin;
    // Bitmaps come top row first; images keep GL's bottom-first order, so texture t grows with y.
    for (unsigned int row = 0; row < bitmap.height; ++row)
    {
        unsigned char* dst =
            page.image->data(static_cast<int>(left), static_cast<int>(bottom + bitmap.height - 1 - row));
        if (!dst) return false;
        std::memcpy(dst, &bitmap.pixels[static_cast<size_t>(row) * bitmap.width], bitmap.width);
    }
    page.image->dirty();

    glyph.texturePage = pageIndex;
    const float w = static_cast<float>(page.width);
    const float h = static_cast<float>(page.height);
    // The coordinates enclose the bitmap without its margin. A 10 x 12 bitmap in the first cell of
    // a 512 x 512 page spans 1/512 to 11/512 in s and 1/512 to 13/512 in t.
    glyph.minTexCoord.set(static_cast<float>(left) / w, static_cast<float>(bottom) / h);
    glyph.maxTexCoord.set(static_cast<float>(left + bitmap.width) / w,
                          static_cast<float>(bottom + bitmap.height) / h);
    return true;
}

// Null for a page number that does not exist; Text skips the quads of such a page.
vrn::Texture2D* GlyphAtlas::getTexture(unsigned int page) const
{
    return page < _pages.size() ? _pages[page]->texture.get() : nullptr;
}

void GlyphAtlas::resizeGLObjectBuffers(unsigned int maxSize)
{
    for (auto& page : _pages)
        page->texture->resizeGLObjectBuffers(maxSize);
}

void GlyphAtlas::releaseGLObjects(vrn::State* state) const
{
    for (const auto& page : _pages)
        page->texture->releaseGLObjects(state);
}

} // namespace vrnText
