#pragma once

#include <Loomwork/Mutex.h>
#include <vrn/Object.h>
#include <vrn/Vec2f.h>
#include <vrn/ref_ptr.h>
#include <vrnText/Export.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vrn
{
class Image;
class State;
class Texture2D;
} // namespace vrn

namespace vrnText
{

class FontFace;
class GlyphAtlas;

/// Directories searched for font files, in order.
using FilePathList = std::vector<std::string>;

/// The pixel size of a glyph image's em square: width and height in texels.
using FontResolution = std::pair<unsigned int, unsigned int>;

/// One rasterised character at one resolution. Measures are in texels of the glyph image, with
/// y up: the pen sits on the base line, the image's left edge is bearingX right of the pen and its
/// top edge bearingY above the base line, and the pen moves on by advance. The image lives in
/// texture page `texturePage` of its font between the two texture coordinates (min at the bottom
/// left). A glyph without ink (a space) has width and height 0 and no page area.
struct VRNTEXT_EXPORT Glyph
{
    unsigned int charcode = 0;
    float advance = 0.0f;
    float bearingX = 0.0f;
    float bearingY = 0.0f;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int texturePage = 0;
    vrn::Vec2f minTexCoord;
    vrn::Vec2f maxTexCoord;
};

/// Vertical measures of a face at one resolution, in texels, y up from the base line: the
/// descender is negative, and lineHeight is the distance between consecutive base lines.
struct VRNTEXT_EXPORT FontMetrics
{
    float ascender = 0.0f;
    float descender = 0.0f;
    float lineHeight = 0.0f;
};

/// A typeface and the glyph images made from it. A font is either a TrueType/OpenType file read
/// with FreeType (createFromFile, or readFontFile to search for it) or, default-constructed, the
/// small built-in bitmap face covering printable ASCII.
///
/// Glyphs are rasterised on first request at the requested resolution and packed into texture
/// pages (alpha images in vrn::Texture2D objects, filled shelf by shelf; a new page is opened
/// when one is full), so many Text drawables share one set of textures per font. Glyph pointers
/// stay valid for the life of the font.
///
/// Several threads may ask for glyphs at once: lookup and rasterising are serialised by one mutex
/// per font. Texture pages are filled in place, so lay text out (Text's setters do it) before
/// another thread draws with the same font, as a scene is normally built before it is drawn.
class VRNTEXT_EXPORT Font : public vrn::Object
{
public:
    /// The built-in bitmap face.
    Font();
    /// A new font on the same face (the file is opened again), with its own empty glyph cache.
    Font(const Font& font, const vrn::CopyOp& copyop = vrn::CopyOp());
    VRN_OBJECT(vrnText, Font)

    /// Opens a font file. Null, with a warning, when FreeType cannot read it as a face.
    static vrn::ref_ptr<Font> createFromFile(const std::string& path);

    bool isBuiltIn() const;
    /// The path the face was read from; empty for the built-in face.
    const std::string& getFileName() const { return _fileName; }
    std::string getFamilyName() const;

    /// The glyph of a Unicode code point, rasterised on first use. Characters the face lacks get
    /// the face's replacement glyph. Resolutions are clamped to 1..1024 texels per side. Null
    /// only when the face cannot produce any glyph for the code point.
    const Glyph* getGlyph(const FontResolution& resolution, unsigned int charcode) const;
    /// The extra horizontal (and, rarely, vertical) offset between two characters, in texels;
    /// zero when the face has no kerning data.
    vrn::Vec2f getKerning(const FontResolution& resolution, unsigned int leftCharcode,
                          unsigned int rightCharcode) const;
    bool hasKerning() const;
    FontMetrics getMetrics(const FontResolution& resolution) const;

    /// Size of texture pages opened from now on (default 512 × 512). A glyph too big for a page
    /// gets a page of its own, large enough for it.
    void setTexturePageSize(unsigned int width, unsigned int height);
    unsigned int getTexturePageWidth() const;
    unsigned int getTexturePageHeight() const;

    unsigned int getNumTexturePages() const;
    /// The texture of one page, or null past the end.
    vrn::Texture2D* getTexturePage(unsigned int page) const;

    void resizeGLObjectBuffers(unsigned int maxSize) override;
    void releaseGLObjects(vrn::State* state = nullptr) const override;

    static FontResolution clampResolution(const FontResolution& resolution);

protected:
    ~Font() override;

private:
    explicit Font(std::unique_ptr<FontFace> face, const std::string& fileName);
    bool useResolution(const FontResolution& resolution) const;

    std::string _fileName;
    std::unique_ptr<FontFace> _face;
    std::unique_ptr<GlyphAtlas> _atlas;
    // Node-based maps keep Glyph addresses stable while others are added.
    // The glyph cache fills on lookup, which is logically const and guarded by _mutex.
    mutable std::map<FontResolution, std::map<unsigned int, Glyph>> _glyphs;
    mutable FontResolution _currentResolution{0, 0};
    mutable Loomwork::Mutex _mutex;
};

/// The directories searched after the caller's own: the list set here, or, while none is set,
/// the colon-separated VRN_FONT_PATH environment variable. Setting an empty list goes back to the
/// environment.
VRNTEXT_EXPORT void setFontSearchPath(const FilePathList& directories);
VRNTEXT_EXPORT FilePathList getFontSearchPath();

/// The full path of a font file, or an empty string. Tried in order: the name as given, then the
/// name under each of `directories`, the font search path, and the system font folders
/// (/usr/share/fonts/truetype/dejavu/, /usr/share/fonts/truetype/, /usr/share/fonts/); in each
/// folder the name with its directories stripped is tried too ("fonts/arial.ttf" is found as
/// "arial.ttf"). Absolute names are only tried as given.
VRNTEXT_EXPORT std::string findFontFile(const std::string& name, const FilePathList* directories = nullptr);

/// Finds and loads a font; fonts are shared by path, so asking twice gives the same object.
/// Null when no file is found (reported at INFO: callers commonly fall back to the default font)
/// or when the file is not a font (WARN). `directories` are searched before the search path.
VRNTEXT_EXPORT vrn::ref_ptr<Font> readFontFile(const std::string& name,
                                               const FilePathList* directories = nullptr);

/// The font Text uses when it has none: DejaVu Sans from the system when allowSystemFont is
/// true and the file is there, otherwise the built-in bitmap face. One shared object each.
VRNTEXT_EXPORT Font* getDefaultFont(bool allowSystemFont = true);

} // namespace vrnText
