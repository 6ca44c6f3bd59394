/*
 * Serves glyphs, kerning and metrics from a font face at a requested pixel resolution, and finds,
 * opens and shares font files across the process. A glyph request clamps the resolution, looks in
 * the per-resolution cache and, on a miss, switches the face to that resolution, rasterises the
 * character and packs the bitmap into the font's atlas. The face holds one resolution at a time,
 * so switching it and reading from it happen under one hold of the font's mutex. The free
 * functions share a registry with a mutex of its own.
 */
#include <vrnText/Font.h>

#include "Implementation/FontFace.h"
#include "Implementation/GlyphAtlas.h"

#include <vrn/Notify.h>
#include <vrn/Texture2D.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace vrnText
{

namespace
{

// Upper bound for either side of a resolution; clampResolution() turns 5000 into 1024 and 0 into
// 1.
const unsigned int kMaxResolution = 1024;

// Tried in this order, after the caller's directories and the search path. Subdirectories are not
// descended into, so a nested directory has to be listed itself.
const char* const kSystemFontDirectories[] = {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype",
                                              "/usr/share/fonts"};
const char* const kDefaultFontName = "DejaVuSans.ttf";

// stat() follows symbolic links, so a link to a font file counts; a directory or a missing path
// does not.
bool isRegularFile(const std::string& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

// Splits at colons and drops empty parts, so "a::b:" gives "a" and "b". Null, as getenv() returns
// for an unset variable, gives an empty list.
FilePathList splitSearchPath(const char* text)
{
    FilePathList list;
    if (!text) return list;
    std::string value(text);
    size_t start = 0;
    while (start <= value.size())
    {
        size_t end = value.find(':', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) list.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return list;
}

// Process-wide tables live on the heap and are never destroyed, so fonts (and the GL names of
// their textures) are not torn down by static destruction after the contexts are gone.
struct Registry
{
    Loomwork::Mutex mutex;
    // While false, getFontSearchPath() reads the environment variable instead of searchPath.
    bool searchPathSet = false;
    FilePathList searchPath;
    // Keyed by the path as findFontFile() returned it, which is not made canonical: "a.ttf" and
    // "./a.ttf" would be two entries.
    std::map<std::string, vrn::ref_ptr<Font>> fontsByPath;
    vrn::ref_ptr<Font> builtInFont;
    vrn::ref_ptr<Font> systemDefaultFont;
    // Set after the first attempt even if it failed, so the directories are not probed again on
    // later calls.
    bool systemDefaultTried = false;
};

Registry& registry()
{
    // Initialisation of a function-local static is thread-safe in C++11, so the first callers may
    // race here.
    static Registry* instance = new Registry;
    return *instance;
}

} // namespace

Font::Font() : _face(createBuiltInFace()), _atlas(new GlyphAtlas) {}

Font::Font(std::unique_ptr<FontFace> face, const std::string& fileName)
    : _fileName(fileName), _face(std::move(face)), _atlas(new GlyphAtlas)
{
}

// The copy gets its own face and an empty atlas with the same page size. Neither the cached glyphs
// nor the current resolution is carried over: the glyphs refer to pages of the original's atlas,
// and the fresh face has not been set to any resolution.
Font::Font(const Font& font, const vrn::CopyOp& copyop) : vrn::Object(font, copyop), _atlas(new GlyphAtlas)
{
    Loomwork::ScopedMutexLock lock(font._mutex);
    _fileName = font._fileName;
    // May be null, which is tested below before the constructor ends, because the other methods
    // use _face without a check.
    _face = font._face->clone();
    _atlas->setPageSize(font._atlas->getPageWidth(), font._atlas->getPageHeight());
    if (!_face)
    {
        // The file went away since the original was opened; a font that draws something beats
        // one that crashes on first use.
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "Warning: vrnText::Font::Font(): cannot reopen \"" << _fileName
                                   << "\", the copy uses the built-in face." << std::endl;
        _face = createBuiltInFace();
        _fileName.clear();
    }
}

Font::~Font() = default;

// Returns null when the face cannot be opened. The font is not entered in the registry, so two
// calls with one path give two fonts; readFontFile() is the sharing way in.
vrn::ref_ptr<Font> Font::createFromFile(const std::string& path)
{
    std::unique_ptr<FontFace> face = createFreeTypeFace(path);
    if (!face) return nullptr;
    return new Font(std::move(face), path);
}

bool Font::isBuiltIn() const
{
    return _face->isBuiltIn();
}

std::string Font::getFamilyName() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _face->getFamilyName();
}

FontResolution Font::clampResolution(const FontResolution& resolution)
{
    return FontResolution(std::min(std::max(resolution.first, 1u), kMaxResolution),
                          std::min(std::max(resolution.second, 1u), kMaxResolution));
}

// Expects the caller to hold _mutex and to pass a clamped resolution. On failure
// _currentResolution stays as it was, so the next request for the failed resolution tries the face
// again.
bool Font::useResolution(const FontResolution& resolution) const
{
    if (resolution == _currentResolution) return true;
    if (!_face->setResolution(resolution.first, resolution.second)) return false;
    _currentResolution = resolution;
    return true;
}

// The returned pointer refers into the cache. std::map does not move its elements on insertion, so
// it stays valid while further glyphs are added.
const Glyph* Font::getGlyph(const FontResolution& requested, unsigned int charcode) const
{
    const FontResolution resolution = clampResolution(requested);
    Loomwork::ScopedMutexLock lock(_mutex);

    std::map<unsigned int, Glyph>& glyphs = _glyphs[resolution];
    auto found = glyphs.find(charcode);
    if (found != glyphs.end()) return &found->second;

    // Done after the cache lookup, so a hit costs no switch of the face. A null result from here
    // or from rasterise() is not cached, and the next request tries again.
    if (!useResolution(resolution)) return nullptr;
    GlyphBitmap bitmap;
    if (!_face->rasterise(charcode, bitmap)) return nullptr;

    Glyph glyph;
    glyph.charcode = charcode;
    glyph.advance = bitmap.advance;
    glyph.bearingX = bitmap.bearingX;
    glyph.bearingY = bitmap.bearingY;
    glyph.width = bitmap.width;
    glyph.height = bitmap.height;
    if (!_atlas->add(bitmap, glyph))
    {
        // Keep the advance so the rest of the line still lays out; the glyph just shows no ink.
        glyph.width = glyph.height = 0;
    }
    // Stored even when the atlas refused the bitmap, so an oversized glyph is not rasterised, and
    // warned about, on each request.
    return &glyphs.emplace(charcode, glyph).first->second;
}

// Gives a zero vector both for a face without kerning and for a resolution that cannot be set, so
// callers can add the result unconditionally.
vrn::Vec2f Font::getKerning(const FontResolution& requested, unsigned int leftCharcode,
                            unsigned int rightCharcode) const
{
    const FontResolution resolution = clampResolution(requested);
    Loomwork::ScopedMutexLock lock(_mutex);
    if (!_face->hasKerning() || !useResolution(resolution)) return vrn::Vec2f();
    return _face->getKerning(leftCharcode, rightCharcode);
}

bool Font::hasKerning() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _face->hasKerning();
}

// The metrics belong to the size the face is set to, hence the switch first. If that fails the
// result is a default FontMetrics, which callers must be ready for.
FontMetrics Font::getMetrics(const FontResolution& requested) const
{
    const FontResolution resolution = clampResolution(requested);
    Loomwork::ScopedMutexLock lock(_mutex);
    if (!useResolution(resolution)) return FontMetrics();
    return _face->getMetrics();
}

// Affects pages opened later; existing ones keep their size, so the texture coordinates of cached
// glyphs stay right.
void Font::setTexturePageSize(unsigned int width, unsigned int height)
{
    Loomwork::ScopedMutexLock lock(_mutex);
    _atlas->setPageSize(width, height);
}

unsigned int Font::getTexturePageWidth() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _atlas->getPageWidth();
}

unsigned int Font::getTexturePageHeight() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _atlas->getPageHeight();
}

unsigned int Font::getNumTexturePages() const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _atlas->getNumPages();
}

vrn::Texture2D* Font::getTexturePage(unsigned int page) const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    return _atlas->getTexture(page);
}

void Font::resizeGLObjectBuffers(unsigned int maxSize)
{
    Loomwork::ScopedMutexLock lock(_mutex);
    _atlas->resizeGLObjectBuffers(maxSize);
}

void Font::releaseGLObjects(vrn::State* state) const
{
    Loomwork::ScopedMutexLock lock(_mutex);
    _atlas->releaseGLObjects(state);
}

// An empty list does not mean "search nowhere": it clears the flag and hands control back to the
// environment variable.
void setFontSearchPath(const FilePathList& directories)
{
    Registry& reg = registry();
    Loomwork::ScopedMutexLock lock(reg.mutex);
    reg.searchPath = directories;
    reg.searchPathSet = !directories.empty();
}

FilePathList getFontSearchPath()
{
    Registry& reg = registry();
    {
        Loomwork::ScopedMutexLock lock(reg.mutex);
        if (reg.searchPathSet) return reg.searchPath;
    }
    return splitSearchPath(std::getenv("VRN_FONT_PATH"));
}

// Tries the name as given first, then the caller's directories, the search path and the system
// directories, and returns the first regular file. An empty string means nothing was found.
std::string findFontFile(const std::string& name, const FilePathList* directories)
{
    if (name.empty()) return std::string();
    if (isRegularFile(name)) return name;
    // An absolute path was already tested as it stands, and joining it to a directory would give a
    // different file.
    if (name.front() == '/') return std::string();

    FilePathList candidates;
    if (directories) candidates = *directories;
    const FilePathList searchPath = getFontSearchPath();
    candidates.insert(candidates.end(), searchPath.begin(), searchPath.end());
    for (const char* dir : kSystemFontDirectories)
        candidates.push_back(dir);

    const size_t slash = name.find_last_of('/');
    // For "fonts/a.ttf" each directory is tried with "fonts/a.ttf" and then with "a.ttf". Without
    // a slash this stays empty, since the second try would repeat the first.
    const std::string simpleName = slash == std::string::npos ? std::string() : name.substr(slash + 1);
    for (const std::string& dir : candidates)
    {
        std::string path = joinPath(dir, name);
        if (isRegularFile(path)) return path;
        if (!simpleName.empty())
        {
            path = joinPath(dir, simpleName);
            if (isRegularFile(path)) return path;
        }
    }
    return std::string();
}

// Returns the shared font for the file, opening it on first use. Failures are not recorded, so a
// file that appears later is found by a later call.
vrn::ref_ptr<Font> readFontFile(const std::string& name, const FilePathList* directories)
{
    const std::string path = findFontFile(name, directories);
    if (path.empty())
    {
        if (vrn::isNotifyEnabled(vrn::INFO))
            vrn::notify(vrn::INFO) << "vrnText::readFontFile(): no font file \"" << name << "\" found."
                                   << std::endl;
        return nullptr;
    }

    Registry& reg = registry();
    {
        Loomwork::ScopedMutexLock lock(reg.mutex);
        auto found = reg.fontsByPath.find(path);
        if (found != reg.fontsByPath.end()) return found->second;
    }
    // Opened outside the lock; if two threads race for one file, the first stored wins.
    vrn::ref_ptr<Font> font = Font::createFromFile(path);
    if (!font) return nullptr;
    Loomwork::ScopedMutexLock lock(reg.mutex);
    // emplace() leaves an existing entry alone, so the loser of a race drops its own font and
    // returns the stored one.
    return reg.fontsByPath.emplace(path, font).first->second;
}

// The raw pointer stays valid because the registry holds a reference and neither default is
// replaced once set.
Font* getDefaultFont(bool allowSystemFont)
{
    Registry& reg = registry();
    if (allowSystemFont)
    {
        bool tried = false;
        {
            // The lock is confined to this block because readFontFile() below takes the same
            // mutex.
            Loomwork::ScopedMutexLock lock(reg.mutex);
            tried = reg.systemDefaultTried;
            if (tried && reg.systemDefaultFont) return reg.systemDefaultFont.get();
        }
        if (!tried)
        {
            std::string path;
            for (const char* dir : kSystemFontDirectories)
            {
                path = joinPath(dir, kDefaultFontName);
                if (isRegularFile(path)) break;
                // Leaves path empty after the loop if no directory has the file.
                path.clear();
            }
            vrn::ref_ptr<Font> font = path.empty() ? nullptr : readFontFile(path);
            Loomwork::ScopedMutexLock lock(reg.mutex);
            // Another thread may have finished the attempt meanwhile; its result then stands, even
            // if it is null.
            if (!reg.systemDefaultTried)
            {
                reg.systemDefaultTried = true;
                reg.systemDefaultFont = font;
            }
            if (reg.systemDefaultFont) return reg.systemDefaultFont.get();
        }
    }
    // Reached when system fonts are not allowed or none could be loaded. The built-in font is made
    // on first demand.
    Loomwork::ScopedMutexLock lock(reg.mutex);
    if (!reg.builtInFont) reg.builtInFont = new Font;
    return reg.builtInFont.get();
}

} // namespace vrnText
