/*
 * Implements a font face on top of FreeType, turning its outlines or embedded bitmaps into 8-bit
 * coverage bitmaps, and its 26.6 fixed-point measures into floats. A face is obtained through
 * open(), which returns null unless both the library and the file could be set up, so the other
 * methods can use the handle directly. setResolution() has to succeed before rasterise(),
 * getKerning() and getMetrics(), as they work at the size it selected. The face does no locking
 * and relies on its owner for that.
 */
#include "Implementation/FontFace.h"

#include <vrn/Notify.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>

namespace vrnText
{

namespace
{

// FreeType's 26.6 format counts in 64ths of a pixel, so 96 becomes 1.5.
inline float from26Dot6(FT_Pos v)
{
    return static_cast<float>(v) / 64.0f;
}

/// One FreeType library per face: FreeType's library objects may not be shared across threads
/// without a lock of their own, and the owning Font already serialises everything on this face.
class FreeTypeFace : public FontFace
{
public:
    // The object exists before the library is initialised, so each early return lets the
    // destructor release just what was acquired. For that the handle of a failed call is set back
    // to null.
    static std::unique_ptr<FontFace> open(const std::string& path)
    {
        std::unique_ptr<FreeTypeFace> face(new FreeTypeFace(path));
        if (FT_Init_FreeType(&face->_library) != 0)
        {
            face->_library = nullptr;
            if (vrn::isNotifyEnabled(vrn::WARN))
                vrn::notify(vrn::WARN) << "Warning: vrnText::Font: cannot initialise FreeType for \"" << path
                                       << "\"." << std::endl;
            return nullptr;
        }
        if (FT_New_Face(face->_library, path.c_str(), 0, &face->_face) != 0)
        {
            face->_face = nullptr;
            if (vrn::isNotifyEnabled(vrn::WARN))
                vrn::notify(vrn::WARN)
                    << "Warning: vrnText::Font: \"" << path << "\" is not a readable font file." << std::endl;
            return nullptr;
        }
        // Symbol fonts without a Unicode map still render through their first map.
        if (FT_Select_Charmap(face->_face, FT_ENCODING_UNICODE) != 0 && face->_face->num_charmaps > 0)
            FT_Set_Charmap(face->_face, face->_face->charmaps[0]);
        return face;
    }

    // The order matters: FT_Done_FreeType() also discards the faces still belonging to the
    // library, so the face has to go first.
    ~FreeTypeFace() override
    {
        if (_face) FT_Done_Face(_face);
        if (_library) FT_Done_FreeType(_library);
    }

    // Opens the file again by path, so it returns null if the file has gone or can no longer be
    // read.
    std::unique_ptr<FontFace> clone() const override { return open(_path); }

    std::string getFamilyName() const override
    {
        return _face && _face->family_name ? std::string(_face->family_name) : std::string();
    }

    bool isBuiltIn() const override { return false; }

    // Scalable faces take the requested size. For fixed sizes the height alone decides and the
    // width is ignored, so the result can differ from the request and still count as success.
    bool setResolution(unsigned int width, unsigned int height) override
    {
        if (FT_Set_Pixel_Sizes(_face, width, height) == 0) return true;
        // Bitmap-only faces offer fixed sizes: take the nearest one rather than draw nothing.
        if (_face->num_fixed_sizes > 0)
        {
            // With heights 12, 16 and 24 and a request of 19 the distances are 7, 3 and 5, so 16
            // is taken. The strict comparison keeps the earlier entry on a tie.
            int best = 0;
            for (int i = 1; i < _face->num_fixed_sizes; ++i)
            {
                if (std::abs(_face->available_sizes[i].height - static_cast<int>(height)) <
                    std::abs(_face->available_sizes[best].height - static_cast<int>(height)))
                    best = i;
            }
            return FT_Select_Size(_face, best) == 0;
        }
        return false;
    }

    // Copies the result out of the glyph slot, because the next FT_Load_Glyph() on this face
    // overwrites it. Returns false when the glyph cannot be loaded or rendered.
    bool rasterise(unsigned int charcode, GlyphBitmap& bitmap) override
    {
        FT_UInt index = FT_Get_Char_Index(_face, charcode);
        // Index 0 is the face's own "missing glyph" shape, which is what a reader should see.
        if (FT_Load_Glyph(_face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return false;

        FT_GlyphSlot slot = _face->glyph;
        const FT_Bitmap& src = slot->bitmap;
        bitmap.advance = from26Dot6(slot->advance.x);
        bitmap.bearingX = static_cast<float>(slot->bitmap_left);
        bitmap.bearingY = static_cast<float>(slot->bitmap_top);
        bitmap.width = src.width;
        bitmap.height = src.rows;
        // Zero filled, so a pixel mode the switch does not convert comes out blank instead of
        // undefined.
        bitmap.pixels.assign(static_cast<size_t>(src.width) * src.rows, 0);
        // A space has no image but does have an advance, so an empty bitmap is a success.
        if (src.width == 0 || src.rows == 0 || !src.buffer) return true;

        for (unsigned int row = 0; row < src.rows; ++row)
        {
            // A negative pitch means the buffer holds the rows bottom first.
            const unsigned char* line =
                src.pitch >= 0
                    ? src.buffer + static_cast<size_t>(row) * src.pitch
                    : src.buffer + static_cast<size_t>(src.rows - 1 - row) * static_cast<size_t>(-src.pitch);
            // Output rows are packed without padding, whereas source rows are pitch bytes apart,
            // so the copy goes row by row.
            unsigned char* out = &bitmap.pixels[static_cast<size_t>(row) * src.width];
            switch (src.pixel_mode)
            {
            // With 256 levels the bytes are already coverage. Others are stretched to 0..255:
            // level 8 of 17 becomes 8 * 255 / 16 = 127. The inner condition avoids a division by
            // zero for a single level.
            case FT_PIXEL_MODE_GRAY:
                if (src.num_grays == 256)
                    std::memcpy(out, line, src.width);
                else
                    for (unsigned int x = 0; x < src.width; ++x)
                        out[x] = static_cast<unsigned char>(line[x] * 255u /
                                                            (src.num_grays > 1 ? src.num_grays - 1 : 1));
                break;
            // Eight pixels per byte, leftmost in the highest bit: x = 10 reads byte 1 with mask
            // 0x20.
            case FT_PIXEL_MODE_MONO:
                for (unsigned int x = 0; x < src.width; ++x)
                    out[x] = (line[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
                break;
            default:
                // Colour and LCD layouts are not asked for (FT_LOAD_TARGET_NORMAL); leave them blank.
                break;
            }
        }
        return true;
    }

    bool hasKerning() const override { return FT_HAS_KERNING(_face); }

    // Kerning is looked up by glyph index, so both characters are mapped first. Faces without
    // kerning and failed lookups give zero.
    vrn::Vec2f getKerning(unsigned int leftCharcode, unsigned int rightCharcode) override
    {
        if (!FT_HAS_KERNING(_face)) return vrn::Vec2f();
        FT_Vector delta{0, 0};
        if (FT_Get_Kerning(_face, FT_Get_Char_Index(_face, leftCharcode),
                           FT_Get_Char_Index(_face, rightCharcode), FT_KERNING_DEFAULT, &delta) != 0)
            return vrn::Vec2f();
        return vrn::Vec2f(from26Dot6(delta.x), from26Dot6(delta.y));
    }

    // The descender is negative for a font that reaches below the base line, as FreeType measures
    // y upwards.
    FontMetrics getMetrics() const override
    {
        FontMetrics metrics;
        if (!_face->size) return metrics;
        const FT_Size_Metrics& m = _face->size->metrics;
        metrics.ascender = from26Dot6(m.ascender);
        metrics.descender = from26Dot6(m.descender);
        metrics.lineHeight = from26Dot6(m.height);
        // For a face that reports no line height: ascender 12 and descender -4 give 12 - (-4) =
        // 16.
        if (metrics.lineHeight <= 0.0f) metrics.lineHeight = metrics.ascender - metrics.descender;
        return metrics;
    }

private:
    explicit FreeTypeFace(const std::string& path) : _path(path) {}

    std::string _path;
    // Null until acquired; the destructor depends on that to tell how far open() came.
    FT_Library _library = nullptr;
    FT_Face _face = nullptr;
};

} // namespace

std::unique_ptr<FontFace> createFreeTypeFace(const std::string& path)
{
    return FreeTypeFace::open(path);
}

} // namespace vrnText
