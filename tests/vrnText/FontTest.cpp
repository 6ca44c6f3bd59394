/*
 * Checks font lookup, loading, metrics, kerning, glyph images and atlas packing against two faces:
 * DejaVu Sans when its file is installed, and the built-in face. Tests that need the installed
 * file skip without it, while others pick a face at run time. Glyph images are read back through
 * their page and texture coordinates, so rasterising and packing are checked together. The font
 * search path and its environment variable are shared by the whole process, so the test that sets
 * them clears both again before its last lookup.
 */
#include <vrnText/Font.h>

#include <vrn/Image.h>
#include <vrn/Texture2D.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Width and height in pixels. The metrics test takes the second value as the em height, so half an
// em is 16 pixels here.
const vrnText::FontResolution kRes(32, 32);

bool haveDejaVu()
{
    // Only the existence of the path is asked; the contents are left for the font loader to judge.
    struct stat info;
    return ::stat(kDejaVu, &info) == 0;
}

/// The glyph's texels as stored in its page, top row first, so two glyphs can be compared.
std::vector<unsigned char> glyphPixels(const vrnText::Font& font, const vrnText::Glyph& glyph)
{
    std::vector<unsigned char> pixels;
    // The page index means something only for the font that made the glyph, and an index past the
    // last page gives null, so both arguments must belong together.
    const vrn::Image* image = font.getTexturePage(glyph.texturePage)->getImage();
    // Texture coordinates are fractions of the page. Adding a half before the cast rounds to the
    // nearest texel, so a product of 6.9999 gives column 7 and not 6.
    const int left = static_cast<int>(glyph.minTexCoord.x() * image->s() + 0.5f);
    const int bottom = static_cast<int>(glyph.minTexCoord.y() * image->t() + 0.5f);
    // Rows are addressed from the bottom edge, so counting down yields the top row first. The
    // signed counter matters for a glyph without ink: height 0 starts at -1 and the loop ends at
    // once, where an unsigned one would wrap.
    for (int y = static_cast<int>(glyph.height) - 1; y >= 0; --y)
        for (unsigned int x = 0; x < glyph.width; ++x)
            pixels.push_back(*image->data(left + x, bottom + y));
    return pixels;
}

/// Makes a scratch folder that disappears with the test.
class ScratchDir
{
public:
    ScratchDir()
    {
        // mkdtemp writes the chosen name over the trailing X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/vrnTextFontTestXXXXXX";
        const char* made = ::mkdtemp(pattern);
        _path = made ? made : "";
    }
    ~ScratchDir()
    {
        // Newest first, so folders are empty by the time they go.
        for (auto it = _files.rbegin(); it != _files.rend(); ++it)
            std::remove(it->c_str());
        // rmdir takes only an empty folder, so whatever a test puts in here must be listed in
        // _files. An empty path means no folder was made.
        if (!_path.empty()) ::rmdir(_path.c_str());
    }
    const std::string& path() const { return _path; }
    // Creates a single level, so a nested folder needs its parent first. Call it before adding
    // anything inside: the destructor relies on that order.
    std::string makeDir(const std::string& relative)
    {
        const std::string full = _path + "/" + relative;
        ::mkdir(full.c_str(), 0700);
        _files.push_back(full);
        return full;
    }
    std::string add(const std::string& relative, const std::string& contents)
    {
        const std::string full = _path + "/" + relative;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller can open it.
        std::ofstream(full, std::ios::binary) << contents;
        _files.push_back(full);
        return full;
    }
    // Returns an empty string when the link cannot be made, and then records nothing. Clean-up
    // removes the link itself and leaves its target alone.
    std::string linkTo(const std::string& relative, const std::string& target)
    {
        const std::string full = _path + "/" + relative;
        if (::symlink(target.c_str(), full.c_str()) != 0) return std::string();
        _files.push_back(full);
        return full;
    }

private:
    std::string _path;
    // Everything created, in order of creation; the destructor walks it backwards.
    std::vector<std::string> _files;
};

} // namespace

TEST(FontTest, LoadsSystemFontAndSharesIt)
{
    if (!haveDejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
    vrn::ref_ptr<vrnText::Font> font = vrnText::readFontFile("DejaVuSans.ttf");
    ASSERT_TRUE(font.valid());
    EXPECT_FALSE(font->isBuiltIn());
    EXPECT_EQ(font->getFamilyName(), "DejaVu Sans");
    EXPECT_EQ(font->getFileName(), kDejaVu);
    // Compares addresses: the full path must lead to the very object that the bare file name
    // loaded, not to a second font with equal contents.
    EXPECT_EQ(vrnText::readFontFile(kDejaVu).get(), font.get());
    EXPECT_STREQ(font->className(), "Font");
    EXPECT_STREQ(font->libraryName(), "vrnText");
}

TEST(FontTest, MissingFileIsNullWithoutWarning)
{
    // Listening down to INFO catches the quiet note about the missing name, which the last check
    // looks for.
    vrnTest::NotifyCapture capture(vrn::INFO);
    EXPECT_FALSE(vrnText::readFontFile("fonts/no-such-font-here.ttf").valid());
    EXPECT_FALSE(vrnText::readFontFile("").valid());
    EXPECT_FALSE(vrnText::readFontFile("/no/such/dir/x.ttf").valid());
    // Level numbers grow as messages get less serious, so a value above WARN is milder than a
    // warning.
    for (const auto& message : capture.messages())
        EXPECT_GT(message.first, vrn::WARN) << message.second;
    EXPECT_TRUE(capture.contains("no-such-font-here.ttf"));
}

TEST(FontTest, FileThatIsNotAFontWarns)
{
    ScratchDir dir;
    const std::string path = dir.add("broken.ttf", "this is not a font");
    vrnTest::NotifyCapture capture(vrn::WARN);
    // The file is found but cannot be read as a font. Unlike a missing file, that has to be
    // reported as a warning naming it.
    EXPECT_FALSE(vrnText::readFontFile(path).valid());
    EXPECT_TRUE(capture.contains("broken.ttf"));
}

TEST(FontTest, SearchPathFindsFontsByRelativeAndSimpleName)
{
    if (!haveDejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
    ScratchDir dir;
    dir.makeDir("fonts");
    // The links have names of their own, so finding them depends on the scratch folder, while the
    // family name still reveals DejaVu behind them. One sits in a subfolder and one at the top, to
    // tell the two ways of matching apart.
    const std::string inFonts = dir.linkTo("fonts/ourface.ttf", kDejaVu);
    const std::string atTop = dir.linkTo("flatface.ttf", kDejaVu);
    ASSERT_FALSE(inFonts.empty());

    // The environment applies while no list is set; a set list takes over from it.
    ::setenv("VRN_FONT_PATH", ("/nonexistent:" + dir.path()).c_str(), 1);
    // An empty list hands the search over to the environment variable, which is split at the colon
    // with its order kept, even for a folder that does not exist.
    vrnText::setFontSearchPath({});
    EXPECT_EQ(vrnText::getFontSearchPath(), (vrnText::FilePathList{"/nonexistent", dir.path()}));
    EXPECT_EQ(vrnText::findFontFile("fonts/ourface.ttf"), inFonts);
    // Nothing is stored under this relative name, so the search has to drop the folder part and
    // find the simple name at the top.
    EXPECT_EQ(vrnText::findFontFile("fonts/flatface.ttf"), atTop);
    ::unsetenv("VRN_FONT_PATH");
    // The list was not set again after the variable went away, so an empty result shows that the
    // old value is not remembered.
    EXPECT_EQ(vrnText::findFontFile("fonts/ourface.ttf"), "");

    vrnText::setFontSearchPath({dir.path()});
    vrn::ref_ptr<vrnText::Font> font = vrnText::readFontFile("fonts/ourface.ttf");
    ASSERT_TRUE(font.valid());
    EXPECT_EQ(font->getFamilyName(), "DejaVu Sans");
    // With the shared list empty again, the lookup below can succeed only through the folders
    // passed to it.
    vrnText::setFontSearchPath({});

    // Directories handed in by the caller come first.
    const vrnText::FilePathList mine{dir.path()};
    EXPECT_EQ(vrnText::findFontFile("flatface.ttf", &mine), atTop);
}

TEST(FontTest, DefaultFontIsDejaVuOrBuiltIn)
{
    vrnText::Font* builtIn = vrnText::getDefaultFont(false);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_TRUE(builtIn->isBuiltIn());
    EXPECT_EQ(vrnText::getDefaultFont(false), builtIn);

    vrnText::Font* system = vrnText::getDefaultFont(true);
    ASSERT_NE(system, nullptr);
    // Without the DejaVu file the request for a system font still yields a font, namely the
    // built-in one.
    EXPECT_EQ(system->isBuiltIn(), !haveDejaVu());
}

TEST(FontTest, MetricsAreSaneForBothFaces)
{
    std::vector<vrn::ref_ptr<vrnText::Font>> fonts{vrnText::getDefaultFont(false)};
    if (haveDejaVu()) fonts.push_back(vrnText::Font::createFromFile(kDejaVu));
    for (const auto& font : fonts)
    {
        SCOPED_TRACE(font->getFamilyName());
        const vrnText::Glyph* W = font->getGlyph(kRes, 'W');
        const vrnText::Glyph* i = font->getGlyph(kRes, 'i');
        const vrnText::Glyph* H = font->getGlyph(kRes, 'H');
        const vrnText::Glyph* space = font->getGlyph(kRes, ' ');
        ASSERT_TRUE(W && i && H && space);
        // The built-in face is monospaced; its ink still differs.
        if (!font->isBuiltIn())
        {
            EXPECT_GT(W->advance, i->advance);
        }
        EXPECT_GT(W->width, i->width);
        // Capitals stand on the base line and reach well up into the em.
        EXPECT_NEAR(H->bearingY - H->height, 0.0f, 1.0f);
        EXPECT_GT(H->bearingY, 0.5f * kRes.second);
        EXPECT_LT(H->bearingY, 1.0f * kRes.second);
        // A space has no ink but still moves the pen, so callers cannot take zero width to mean
        // zero advance.
        EXPECT_EQ(space->width, 0u);
        EXPECT_GT(space->advance, 0.0f);

        const vrnText::FontMetrics m = font->getMetrics(kRes);
        EXPECT_GE(m.ascender, H->bearingY);
        EXPECT_LT(m.descender, 0.0f);
        // The descender is negative, so subtracting it adds the depth below the base line: 30 and
        // -8 span 38 pixels, and the line height must be at least 37. The one pixel is slack for
        // rounding.
        EXPECT_GE(m.lineHeight, m.ascender - m.descender - 1.0f);

        // The same request gives the same glyph; another resolution gives a new, larger one.
        EXPECT_EQ(font->getGlyph(kRes, 'W'), W);
        const vrnText::Glyph* bigW = font->getGlyph(vrnText::FontResolution(64, 64), 'W');
        ASSERT_NE(bigW, nullptr);
        EXPECT_NE(bigW, W);
        // Doubling the resolution doubles the advance up to rounding: 30 pixels at 32 must come
        // out between 58 and 62 at 64.
        EXPECT_NEAR(bigW->advance, 2.0f * W->advance, 2.0f);
    }
}

TEST(FontTest, KerningTightensPairsWhenTheFaceHasIt)
{
    if (!haveDejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
    vrn::ref_ptr<vrnText::Font> font = vrnText::Font::createFromFile(kDejaVu);
    // Checked before the skip below, so it also runs where the DejaVu build has no kerning table.
    EXPECT_EQ(vrnText::getDefaultFont(false)->getKerning(kRes, 'A', 'V').x(), 0.0f);
    if (!font->hasKerning()) GTEST_SKIP() << "this DejaVu build has no kerning table";
    EXPECT_LT(font->getKerning(kRes, 'A', 'V').x(), 0.0f);
    EXPECT_EQ(font->getKerning(kRes, 'H', 'H').x(), 0.0f);
}

TEST(FontTest, BuiltInGlyphsAreVisibleAndDistinct)
{
    vrn::ref_ptr<vrnText::Font> font = new vrnText::Font;
    std::set<std::vector<unsigned char>> seen;
    // These are the 94 printable ASCII characters after the space, which is left out because it
    // has no ink.
    for (unsigned int c = 33; c <= 126; ++c)
    {
        const vrnText::Glyph* glyph = font->getGlyph(kRes, c);
        ASSERT_NE(glyph, nullptr);
        ASSERT_GT(glyph->width * glyph->height, 0u) << char(c);
        std::vector<unsigned char> pixels = glyphPixels(*font, *glyph);
        unsigned int lit = 0;
        for (unsigned char p : pixels)
            lit += p > 127 ? 1 : 0;
        EXPECT_GT(lit, 0u) << char(c);
        // Size is part of the key: '-' and '_' have equal ink but sit differently.
        pixels.push_back(static_cast<unsigned char>(glyph->width));
        pixels.push_back(static_cast<unsigned char>(glyph->bearingY));
        // insert reports false when an equal entry is already present, so the later character of a
        // matching pair is the one named.
        EXPECT_TRUE(seen.insert(pixels).second) << "glyph '" << char(c) << "' repeats another";
    }
    // Characters outside the table show as '?'.
    const vrnText::Glyph* unknown = font->getGlyph(kRes, 0x4E2D);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(glyphPixels(*font, *unknown), glyphPixels(*font, *font->getGlyph(kRes, '?')));
}

TEST(FontTest, AtlasPagesHoldDisjointGlyphImages)
{
    vrn::ref_ptr<vrnText::Font> font = haveDejaVu() ? vrnText::Font::createFromFile(kDejaVu)
                                                    : vrn::ref_ptr<vrnText::Font>(new vrnText::Font);
    // Set before any glyph is requested. A side of 64 texels holds only two full 24-texel cells,
    // so the alphabet has to spill onto further pages.
    font->setTexturePageSize(64, 64);
    const vrnText::FontResolution res(24, 24);

    struct Rect
    {
        unsigned int page;
        float x0, y0, x1, y1;
    };
    std::vector<Rect> rects;
    for (unsigned int c = 'A'; c <= 'Z'; ++c)
    {
        const vrnText::Glyph* g = font->getGlyph(res, c);
        ASSERT_NE(g, nullptr);
        ASSERT_LT(g->texturePage, font->getNumTexturePages());
        const vrn::Image* image = font->getTexturePage(g->texturePage)->getImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_ALPHA));
        EXPECT_GE(g->minTexCoord.x(), 0.0f);
        EXPECT_GE(g->minTexCoord.y(), 0.0f);
        EXPECT_LE(g->maxTexCoord.x(), 1.0f);
        EXPECT_LE(g->maxTexCoord.y(), 1.0f);
        // The coordinates enclose exactly the glyph's own texels: a glyph 16 wide on a page of 64
        // spans 0.25.
        EXPECT_NEAR((g->maxTexCoord.x() - g->minTexCoord.x()) * image->s(), g->width, 1e-3);
        EXPECT_NEAR((g->maxTexCoord.y() - g->minTexCoord.y()) * image->t(), g->height, 1e-3);
        rects.push_back(
            {g->texturePage, g->minTexCoord.x(), g->minTexCoord.y(), g->maxTexCoord.x(), g->maxTexCoord.y()});
    }
    EXPECT_GT(font->getNumTexturePages(), 1u);
    for (size_t a = 0; a < rects.size(); ++a)
        for (size_t b = a + 1; b < rects.size(); ++b)
        {
            const Rect& p = rects[a];
            const Rect& q = rects[b];
            // Strict comparisons let neighbours share an edge: one ending at 0.5 and another
            // starting at 0.5 do not overlap. Rectangles on different pages cannot collide.
            const bool overlap = p.page == q.page && p.x0 < q.x1 && q.x0 < p.x1 && p.y0 < q.y1 && q.y0 < p.y1;
            EXPECT_FALSE(overlap) << char('A' + a) << " overlaps " << char('A' + b);
        }

    // A glyph bigger than a page gets a page that fits it.
    const vrnText::Glyph* huge = font->getGlyph(vrnText::FontResolution(200, 200), 'M');
    ASSERT_NE(huge, nullptr);
    EXPECT_GT(huge->width, 64u);
    EXPECT_GE(font->getTexturePage(huge->texturePage)->getImage()->s(), static_cast<int>(huge->width));
    // Valid indices stop at the count minus one, so the count itself must give null.
    EXPECT_EQ(font->getTexturePage(font->getNumTexturePages()), nullptr);
}

TEST(FontTest, ResolutionIsClamped)
{
    // Each component is clamped on its own to the range 1 to 1024, so 5000 by 7 becomes 1024 by 7.
    struct Case
    {
        vrnText::FontResolution in, out;
    } cases[] = {{{0, 0}, {1, 1}}, {{32, 48}, {32, 48}}, {{5000, 7}, {1024, 7}}};
    for (const Case& c : cases)
        EXPECT_EQ(vrnText::Font::clampResolution(c.in), c.out);

    vrn::ref_ptr<vrnText::Font> font = new vrnText::Font;
    const vrnText::Glyph* tiny = font->getGlyph(vrnText::FontResolution(0, 0), 'H');
    ASSERT_NE(tiny, nullptr);
    EXPECT_LE(tiny->height, 1u);
}

TEST(FontTest, CopyOpensItsOwnFace)
{
    if (!haveDejaVu()) GTEST_SKIP() << "DejaVu Sans is not installed";
    vrn::ref_ptr<vrnText::Font> font = vrnText::Font::createFromFile(kDejaVu);
    // Gives the source an atlas page, so that the zero page count of the copy below proves pages
    // are not carried over.
    font->getGlyph(kRes, 'A');
    vrn::ref_ptr<vrnText::Font> copy = vrn::clone(font.get());
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(copy->getFamilyName(), "DejaVu Sans");
    EXPECT_EQ(copy->getNumTexturePages(), 0u);
    const vrnText::Glyph* a = copy->getGlyph(kRes, 'A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->advance, font->getGlyph(kRes, 'A')->advance);
}

TEST(FontTest, ConcurrentLookupsAgreeOnEveryGlyph)
{
    vrn::ref_ptr<vrnText::Font> font = haveDejaVu() ? vrnText::Font::createFromFile(kDejaVu)
                                                    : vrn::ref_ptr<vrnText::Font>(new vrnText::Font);
    font->setTexturePageSize(128, 128);
    const unsigned int kThreads = 6;
    // Sized before the threads start, and each thread appends only to its own entry, so the font
    // is the only object they contend for.
    std::vector<std::vector<const vrnText::Glyph*>> results(kThreads);
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < kThreads; ++t)
    {
        // The index is captured by value because the loop goes on changing it; the references stay
        // valid since the threads are joined in this scope.
        threads.emplace_back(
            [&, t]
            {
                // Each thread walks the characters from another starting point, so they race on the
                // same glyphs and on opening pages.
                for (unsigned int k = 0; k < 94; ++k)
                {
                    // Wraps round so that each thread visits all 94 characters once: thread 2 at
                    // step 70 gives 100 % 94 = 6, hence character 39.
                    const unsigned int c = 33 + (k + t * 15) % 94;
                    // Even threads ask for width 20 and odd ones for 21, so three threads compete
                    // for each glyph while two resolutions fill the atlas.
                    results[t].push_back(font->getGlyph(vrnText::FontResolution(20 + t % 2, 20), c));
                }
            });
    }
    for (auto& thread : threads)
        thread.join();

    for (unsigned int t = 0; t < kThreads; ++t)
        for (unsigned int k = 0; k < 94; ++k)
        {
            const unsigned int c = 33 + (k + t * 15) % 94;
            const vrnText::Glyph* g = results[t][k];
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->charcode, c);
            // A later lookup must return the pointer each thread received, which fails if a race
            // created the same glyph twice.
            EXPECT_EQ(g, font->getGlyph(vrnText::FontResolution(20 + t % 2, 20), c));
        }
}
