// The GDAL side of the raster terrain reader: tile names, options, the pool of open rasters, the
// raster's geometry and windowed reads of its samples and imagery.

#include "Implementation/RasterTerrain.h"

#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Options.h>
#include <vrnDB/TerrainDatabase.h>

#include <Loomwork/Mutex.h>
#include <vrn/CoordinateSystemNode.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace vrnDB
{
namespace RasterTerrain
{

namespace
{

constexpr double PI = 3.14159265358979323846;
// Rasters up to this many cells have their height range computed exactly once, for tight tile
// bounds; larger ones use their recorded statistics or the range of heights found on Earth.
constexpr double EXACT_RANGE_CELLS = 16.0 * 1024.0 * 1024.0;
// With EARTH_HIGHEST, the height bounds a description starts from; they remain when a raster is
// too large to scan and records no usable minimum and maximum.
constexpr double EARTH_LOWEST = -11000.0;
constexpr double EARTH_HIGHEST = 9000.0;

// Every Raster::open comes through here before it touches GDAL, and opens may run on several
// threads, so call_once makes one of them register the drivers while the others wait until that is
// done.
void registerGdal()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

/// Keeps GDAL's messages off stderr while it is in scope, and remembers the first failure so the
/// caller can say why something could not be read.
class GdalErrors
{
public:
    // GDAL keeps its error handlers on a stack for each thread, so an instance must be a local
    // that is destroyed on the thread that made it, in reverse order of construction. While one is
    // nested in another, messages reach the inner one and the outer one does not see them.
    GdalErrors() { CPLPushErrorHandlerEx(&GdalErrors::handler, this); }
    ~GdalErrors() { CPLPopErrorHandler(); }
    // GDAL holds the address of this object as the handler's user data, and a copy would pop the
    // handler stack a second time.
    GdalErrors(const GdalErrors&) = delete;
    GdalErrors& operator=(const GdalErrors&) = delete;

    // The fallback covers calls that fail without a message, so the caller's error text does not
    // end in nothing.
    std::string message(const std::string& fallback) const { return _first.empty() ? fallback : _first; }

private:
    static void CPL_STDCALL handler(CPLErr errorClass, CPLErrorNum, const char* message)
    {
        auto* self = static_cast<GdalErrors*>(CPLGetErrorHandlerUserData());
        // Warnings and debug messages are swallowed. The first failure is kept because the later
        // ones are usually consequences of it.
        if (self && errorClass >= CE_Failure && self->_first.empty() && message) self->_first = message;
    }

    std::string _first;
};

// The extension is compared in lower case, so a raster named with TIF is accepted as well as one
// with tif.
bool hasRasterExtension(const std::string& path)
{
    const std::string ext = getLowerCaseFileExtension(path);
    const auto& list = rasterExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Parses plain decimal digits without sign or blanks and checks the result against an inclusive
// limit. On false, value may already hold a partial number, so callers must not use it.
bool parseUnsigned(const std::string& text, unsigned long long limit, unsigned long long& value)
{
    // Twelve digits stay far below the range of unsigned long long, so the loop cannot overflow
    // before the limit is checked.
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // No leading zeros: one spelling per number keeps every tile to one name.
    if (text.size() > 1 && text[0] == '0') return false;
    return value <= limit;
}

// Puts a path into a tile name using digits and the letters a to f alone. The result has no dot or
// slash, so parseTileName can still find the fields by the last dot, and no capital letter that
// could pass for a field tag.
std::string hexEncode(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The inverse of hexEncode. Capital hex digits are refused because hexEncode does not write them,
// which keeps one spelling for each path. On false, out may hold the part decoded so far.
bool hexDecode(const std::string& text, std::string& out)
{
    if (text.size() % 2 != 0) return false;
    auto value = [](char c) -> int
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        const int hi = value(text[i]);
        const int lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        const char c = static_cast<char>(hi * 16 + lo);
        // A path containing a zero byte would be cut short wherever it is passed on as a C string,
        // so the name would then mean a different file.
        if (c == '\0') return false;
        out += c;
    }
    return true;
}

} // namespace

// Source::geoid is the position in this list plus one, with 0 for no geoid, and formatTileName
// writes that number into tile names. Reordering the list would change what existing names mean,
// so new models belong at the end.
const std::vector<GeoidModel>& geoidModels()
{
    static const std::vector<GeoidModel> list = {{"egm96", 5773}, {"egm2008", 3855}};
    return list;
}

const std::vector<std::string>& rasterExtensions()
{
    static const std::vector<std::string> list = {"tif", "tiff", "hgt", "asc", "vrt", "dem", "img", "bil"};
    return list;
}

// Accepts a path only if it is absolute, names an existing regular file and is already what the
// file system resolves it to. A path through a symbolic link, or one with ".." in it, is refused
// even if it leads to a good file, so one raster cannot appear under several tile names.
bool isCanonicalFile(const std::string& path)
{
    namespace fs = std::filesystem;
    if (path.empty() || path[0] != '/') return false;
    std::error_code ec;
    const fs::path canonical = fs::canonical(path, ec);
    if (ec || canonical.string() != path) return false;
    return fs::is_regular_file(canonical, ec) && !ec;
}

// Reads blank-separated key=value items into source and leaves the fields not mentioned as they
// were. A repeated key takes its last value. A bad value fails with a reason, possibly after
// earlier items were stored, while an unknown key just adds a warning.
bool parseOptions(const Options* options, Source& source, std::string& error,
                  std::vector<std::string>& warnings)
{
    if (!options) return true;
    // Items are split at white space, so a value, an imagery path included, cannot contain a
    // blank.
    std::istringstream in(options->getOptionString());
    std::string item;
    while (in >> item)
    {
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        // An item without '=' becomes a key with an empty value, which each of the known options
        // refuses. Only the first '=' splits, so a path may contain further ones.
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        unsigned long long number = 0;
        if (key == TerrainOptions::BAND)
        {
            if (!parseUnsigned(value, 65535, number) || number == 0)
            {
                error = "the band option needs a band number from 1, not '" + value + "'";
                return false;
            }
            source.band = static_cast<int>(number);
        }
        else if (key == TerrainOptions::TILE_SIZE)
        {
            if (!parseUnsigned(value, 1024, number) || number < 16)
            {
                error = "the tileSize option needs a number of cells from 16 to 1024, not '" + value + "'";
                return false;
            }
            source.tileSize = static_cast<unsigned int>(number);
        }
        else if (key == TerrainOptions::GEOID)
        {
            const auto& models = geoidModels();
            // Cleared first so that 0 after the search means this value matched no model, even if
            // an earlier geoid item had set one.
            source.geoid = 0;
            for (std::size_t i = 0; i < models.size(); ++i)
                if (value == models[i].name) source.geoid = static_cast<unsigned int>(i + 1);
            if (source.geoid == 0)
            {
                error = "the geoid option needs egm96 or egm2008, not '" + value + "'";
                return false;
            }
        }
        else if (key == TerrainOptions::IMAGERY)
        {
            std::error_code ec;
            const std::filesystem::path canonical = std::filesystem::canonical(value, ec);
            if (value.empty() || ec || !std::filesystem::is_regular_file(canonical, ec))
            {
                error = "the imagery '" + value + "' is not a file that can be read";
                return false;
            }
            // The resolved path is stored, not the one typed, because parseTileName later accepts
            // the imagery only by its canonical name.
            source.imagery = canonical.string();
        }
        else
        {
            warnings.push_back("Warning: unknown terrain option '" + key + "' ignored");
        }
    }
    return true;
}

// The name carries everything needed to rebuild the tile, so parseTileName can recover source and
// key from it alone. Tile 1, 3 at level 2 of /data/a.tif, with band 1 and 256 cells, becomes
// /data/a.tif.tL2X1Y3B1N256 plus a dot and the tile extension.
std::string formatTileName(const Source& source, const TileKey& key)
{
    std::ostringstream name;
    const char kind = key.kind == TileKey::TILE ? 't' : key.kind == TileKey::SUBTREE ? 's' : 'h';
    name << source.raster << '.' << kind << 'L' << key.level << 'X' << key.x << 'Y' << key.y << 'B'
         << source.band << 'N' << source.tileSize;
    // The geoid and the imagery are written only when set, so a tile without them has one name and
    // not a second one with empty fields.
    if (source.geoid != 0) name << 'G' << source.geoid;
    if (!source.imagery.empty()) name << 'I' << hexEncode(source.imagery);
    name << '.' << TILE_EXTENSION;
    return name.str();
}

// The inverse of formatTileName, and strict about it: it refuses spellings that formatTileName
// would not produce. On false, source and key may be partly filled and error holds the reason.
bool parseTileName(const std::string& name, Source& source, TileKey& key, std::string& error)
{
    // The general reason stands for all failures of form below; the later checks on files replace
    // it with a more exact one, and success clears it.
    error = "not a terrain tile name";
    const std::string suffix = std::string(".") + TILE_EXTENSION;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string stem = name.substr(0, name.size() - suffix.size());
    // The raster's own path may contain dots, as in a.tif, so the fields are what follows the last
    // dot before the extension.
    const std::size_t dot = stem.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string fields = stem.substr(dot + 1);
    source = Source();
    source.raster = stem.substr(0, dot);

    // The fields in their one order: kind, then L X Y B N with numbers, then an optional I.
    if (fields.empty() || (fields[0] != 't' && fields[0] != 's' && fields[0] != 'h')) return false;
    key.kind = fields[0] == 't' ? TileKey::TILE : fields[0] == 's' ? TileKey::SUBTREE : TileKey::NO_DATA;
    std::size_t pos = 1;
    // Reads one tag and its number at pos and moves pos past them, so the calls must be made in
    // the order of the name. For L12X3 with pos at L, it stores 12 and leaves pos at X. A tag
    // without digits fails in parseUnsigned.
    auto field = [&](char tag, unsigned long long limit, unsigned long long& value)
    {
        if (pos >= fields.size() || fields[pos] != tag) return false;
        std::size_t end = pos + 1;
        while (end < fields.size() && fields[end] >= '0' && fields[end] <= '9')
            ++end;
        const bool ok = parseUnsigned(fields.substr(pos + 1, end - pos - 1), limit, value);
        pos = end;
        return ok;
    };
    unsigned long long level = 0, x = 0, y = 0, band = 0, size = 0;
    // The limits of X and Y are the largest 32-bit values, so the casts to unsigned int further
    // down lose nothing. The evaluation stops at the first field that fails.
    if (!field('L', 30, level) || !field('X', 0xffffffffull, x) || !field('Y', 0xffffffffull, y) ||
        !field('B', 65535, band) || !field('N', 1024, size))
        return false;
    if (band == 0 || size < 16) return false;
    unsigned long long geoid = 0;
    // G0 is refused because a source without a geoid has no G field; accepting it would give the
    // same tile a second name. The upper limit keeps the number usable as an index into
    // geoidModels.
    if (pos < fields.size() && fields[pos] == 'G' && (!field('G', geoidModels().size(), geoid) || geoid == 0))
        return false;
    source.geoid = static_cast<unsigned int>(geoid);
    if (pos < fields.size())
    {
        if (fields[pos] != 'I' || !hexDecode(fields.substr(pos + 1), source.imagery)) return false;
        if (key.kind != TileKey::NO_DATA && !isCanonicalFile(source.imagery))
        {
            error = "the imagery it names is not an existing file by its canonical name";
            return false;
        }
    }
    key.level = static_cast<unsigned int>(level);
    key.x = static_cast<unsigned int>(x);
    key.y = static_cast<unsigned int>(y);
    source.band = static_cast<int>(band);
    source.tileSize = static_cast<unsigned int>(size);

    // A no-data stand-in opens nothing, so its raster need not be there (a built database's are not).
    if (key.kind == TileKey::NO_DATA)
    {
        error.clear();
        return true;
    }
    if (!hasRasterExtension(source.raster))
    {
        error = "it does not name a raster of a terrain format";
        return false;
    }
    if (!isCanonicalFile(source.raster))
    {
        error = "the raster it names is not an existing file by its canonical name";
        return false;
    }
    error.clear();
    return true;
}

// ---- The raster and its pool

struct Raster::Info
{
    int width = 0;
    int height = 0;
    // Follows GDAL's order: x is gt[0] + col * gt[1] + row * gt[2] and y is gt[3] + col * gt[4] +
    // row * gt[5], measured from the outer corner of the first cell.
    double gt[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    // Stays UNREFERENCED when the raster has no geotransform, no coordinate system or one that
    // cannot be parsed; wkt is then empty too.
    WorldKind kind = UNREFERENCED;
    std::string wkt;
    double radiusEquator = vrn::WGS_84_RADIUS_EQUATOR;
    double radiusPolar = vrn::WGS_84_RADIUS_POLAR;
    // Radians per angular unit, and the prime meridian in radians.
    double angularUnit = PI / 180.0;
    double primeMeridian = 0.0;
    bool hasNoData = false;
    double noData = 0.0;
    bool floatType = false;
    double scale = 1.0;
    double offset = 0.0;
    // The bounds include scale, offset and the allowance for a height conversion. A low bound
    // above the high one means that no cell holds a height.
    double boundLow = EARTH_LOWEST;
    double boundHigh = EARTH_HIGHEST;
    unsigned int depth = 0;
    std::vector<std::string> warnings;
    // Overview band index by decimation factor (as GDAL lists them), -1 for none.
    std::map<unsigned int, int> overviews;
    // Heights above a geoid or vertical datum become heights above the ellipsoid through a
    // transform from the first CRS (raster x, y, height) to the second (x, y and ellipsoidal height).
    std::string heightSourceWkt;
    std::string heightTargetWkt;
};

namespace
{

// Identifies one state of a file on disk. A file replaced by another normally differs in inode,
// and one rewritten in place in size or modification time, so comparing stamps tells whether open
// handles still match the path.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime = 0;
    bool operator==(const FileStamp& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtime == o.mtime;
    }
};

bool stampOf(const std::string& path, FileStamp& stamp)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    // Whole seconds would miss a rewrite within the same second that leaves the size unchanged, so
    // the nanoseconds are included.
    stamp.mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

/// Open rasters by path and band, handed to one read at a time. A raster that changed on disk is
/// opened afresh; a few recently used ones stay open.
class DatasetPool
{
public:
    static DatasetPool& instance()
    {
        // Kept until the process ends: GDAL tears its drivers down at exit on its own.
        static DatasetPool* pool = new DatasetPool;
        return *pool;
    }

    // Hands out a handle that belongs to the caller until release, since a GDAL dataset must not
    // be used by two threads at once. It reuses an idle handle if there is one and opens the file
    // otherwise. The caller must pass info as null, as Raster::open does: a leftover description
    // would be taken for this raster's.
    GDALDatasetH checkout(const Source& source, std::shared_ptr<const Raster::Info>& info, std::string& error)
    {
        // The stamp is taken before the file is opened. If the file changes in between, the entry
        // carries the older stamp, and the next checkout sees the difference and starts afresh.
        FileStamp stamp;
        if (!stampOf(source.raster, stamp))
        {
            error = "cannot be opened: no such file";
            return nullptr;
        }
        const std::string key = keyOf(source);
        {
            Loomwork::ScopedMutexLock lock(_mutex);
            auto found = _entries.find(key);
            // Only the idle handles can be closed here. Those still in use keep their old
            // description through its shared pointer and are closed by release.
            if (found != _entries.end() && !(found->second.stamp == stamp)) drop(found);
            // Searched again because drop erases the entry and leaves the iterator invalid.
            found = _entries.find(key);
            if (found != _entries.end())
            {
                Entry& entry = found->second;
                entry.lastUse = ++_clock;
                // The description is taken over even if no handle is idle. A further handle to the
                // same raster then costs an open but not another scan of its heights.
                info = entry.info;
                if (!entry.idle.empty())
                {
                    GDALDatasetH ds = entry.idle.back();
                    entry.idle.pop_back();
                    return ds;
                }
            }
        }

        GdalErrors errors;
        // The lock is not held while the file is opened and described, as either may take long and
        // would stop reads of other rasters.
        GDALDatasetH ds =
            GDALOpenEx(source.raster.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
        if (!ds)
        {
            error = "not a raster GDAL can read: " + errors.message("unknown format");
            return nullptr;
        }
        if (!info)
        {
            std::shared_ptr<Raster::Info> fresh = describe(ds, source, error);
            if (!fresh)
            {
                GDALClose(ds);
                return nullptr;
            }
            info = fresh;
            Loomwork::ScopedMutexLock lock(_mutex);
            Entry& entry = _entries[key];
            // Another thread may have described the same raster meanwhile. If its entry has the
            // same stamp it stays, and this caller goes on with its own description; release then
            // finds a different info pointer and closes the handle instead of pooling it.
            if (!entry.info || !(entry.stamp == stamp))
            {
                for (GDALDatasetH old : entry.idle)
                    GDALClose(old);
                entry.idle.clear();
                entry.info = fresh;
                entry.stamp = stamp;
            }
            // Marked as the newest before trimming, so trim cannot choose the entry that was just
            // stored.
            entry.lastUse = ++_clock;
            trim();
        }
        return ds;
    }

    // Takes back a handle from checkout; the caller must not use it afterwards. Null is accepted,
    // which covers a Raster that was never opened or failed to open.
    void release(const Source& source, const std::shared_ptr<const Raster::Info>& info, GDALDatasetH ds)
    {
        if (!ds) return;
        const std::string key = keyOf(source);
        {
            Loomwork::ScopedMutexLock lock(_mutex);
            auto found = _entries.find(key);
            // The info pointer serves as the mark of a generation: if the entry was dropped and
            // described anew since the checkout, the pointers differ and the outdated handle is
            // not pooled. At most 8 idle handles are kept per entry, which limits open files after
            // a burst of parallel reads.
            if (found != _entries.end() && found->second.info == info && found->second.idle.size() < 8)
            {
                found->second.idle.push_back(ds);
                return;
            }
        }
        GDALClose(ds);
    }

private:
    // The layout depends on the tile size, so it is part of what an entry describes.
    static std::string keyOf(const Source& source)
    {
        // Band and geoid matter because the height bounds and the height conversion depend on
        // them. The imagery is left out because describe does not look at it, so sources differing
        // only in imagery share handles.
        return source.raster + '\n' + std::to_string(source.band) + '\n' + std::to_string(source.tileSize) +
               '\n' + std::to_string(source.geoid);
    }

    // One description with the unused handles that belong to it. Handles that are checked out are
    // not recorded here, so dropping an entry does not affect a read in progress.
    struct Entry
    {
        std::shared_ptr<const Raster::Info> info;
        FileStamp stamp;
        std::vector<GDALDatasetH> idle;
        unsigned long long lastUse = 0;
    };

    // The caller must hold the mutex, and the iterator is invalid afterwards.
    void drop(std::map<std::string, Entry>::iterator it)
    {
        for (GDALDatasetH ds : it->second.idle)
            GDALClose(ds);
        _entries.erase(it);
    }

    // Called with the mutex held. It drops the least recently used entries until 16 remain; a
    // plain search is enough for so few.
    void trim()
    {
        while (_entries.size() > 16)
        {
            auto oldest = _entries.begin();
            for (auto it = _entries.begin(); it != _entries.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse) oldest = it;
            drop(oldest);
        }
    }

    static std::shared_ptr<Raster::Info> describe(GDALDatasetH ds, const Source& source, std::string& error);

    Loomwork::Mutex _mutex;
    std::map<std::string, Entry> _entries;
    unsigned long long _clock = 0;
};

/// x, y and height in the raster's CRS to ellipsoidal height: null when the WKT is empty or PROJ
/// cannot make the transform.
OGRCoordinateTransformationH makeHeightTransform(const Raster::Info& info)
{
    if (info.heightSourceWkt.empty()) return nullptr;
    OGRSpatialReferenceH from = OSRNewSpatialReference(info.heightSourceWkt.c_str());
    OGRSpatialReferenceH to = OSRNewSpatialReference(info.heightTargetWkt.c_str());
    OGRCoordinateTransformationH ct = nullptr;
    if (from && to)
    {
        // The geotransform gives x before y, while a geographic CRS may define latitude first.
        // Without this order the two would be swapped. It must be set before the transformation is
        // created, because that takes its own copies of both systems.
        OSRSetAxisMappingStrategy(from, OAMS_TRADITIONAL_GIS_ORDER);
        OSRSetAxisMappingStrategy(to, OAMS_TRADITIONAL_GIS_ORDER);
        ct = OCTNewCoordinateTransformation(from, to);
    }
    if (from) OSRDestroySpatialReference(from);
    if (to) OSRDestroySpatialReference(to);
    // The caller owns the result and must destroy it with OCTDestroyCoordinateTransformation.
    return ct;
}

// Gives an empty string on failure, which makeHeightTransform treats as no conversion. The older
// WKT form cannot express a geographic system with ellipsoidal height as its third axis, so the
// 2019 form is asked for.
std::string exportWkt2(OGRSpatialReferenceH srs)
{
    char* text = nullptr;
    const char* options[] = {"FORMAT=WKT2_2019", nullptr};
    std::string out;
    if (OSRExportToWktEx(srs, &text, options) == OGRERR_NONE && text) out = text;
    CPLFree(text);
    return out;
}

/// Decides whether heights need converting: a geoid named by the options, or the vertical datum of
/// a compound CRS. False with the reason when the options ask for what cannot be done.
bool setUpHeights(const Source& source, Raster::Info& info, std::string& error)
{
    if (info.wkt.empty())
    {
        // A raster without a coordinate system needs no conversion unless a geoid was asked for,
        // which cannot be looked up without knowing where on Earth the cells lie.
        if (source.geoid == 0) return true;
        error = "has no coordinate reference system to place the geoid by";
        return false;
    }
    OGRSpatialReferenceH srs = OSRNewSpatialReference(info.wkt.c_str());
    if (!srs) return true;
    const bool compound = OSRIsCompound(srs) != 0;
    OGRSpatialReferenceH from = nullptr;
    if (source.geoid != 0)
    {
        if (compound)
        {
            OSRDestroySpatialReference(srs);
            error = "already has a vertical datum; the geoid option is for rasters without one";
            return false;
        }
        OGRSpatialReferenceH vertical = OSRNewSpatialReference(nullptr);
        OSRImportFromEPSG(vertical, geoidModels()[source.geoid - 1].verticalEpsg);
        from = OSRNewSpatialReference(nullptr);
        // Joins the raster's horizontal system with the geoid's vertical one, so that PROJ sees
        // heights above that geoid at the raster's own coordinates.
        if (OSRSetCompoundCS(from, "terrain", srs, vertical) != OGRERR_NONE)
        {
            OSRDestroySpatialReference(from);
            from = nullptr;
        }
        OSRDestroySpatialReference(vertical);
    }
    else if (compound)
    {
        from = OSRClone(srs);
    }
    // The target is the geographic system beneath the raster's own, raised to three dimensions so
    // that its third coordinate is the height above the ellipsoid.
    OGRSpatialReferenceH to = from ? OSRCloneGeogCS(srs) : nullptr;
    if (to) OSRPromoteTo3D(to, nullptr);
    OSRDestroySpatialReference(srs);
    if (!from || !to)
    {
        if (from) OSRDestroySpatialReference(from);
        if (to) OSRDestroySpatialReference(to);
        // Without a geoid option the conversion was not requested, so failing to set it up leaves
        // the heights unconverted instead of refusing the raster.
        if (source.geoid == 0) return true;
        error = "cannot combine its coordinate system with the geoid's heights";
        return false;
    }
    // The systems are kept as text because the description is shared by many Rasters, possibly on
    // different threads, while each Raster needs a transformation of its own.
    info.heightSourceWkt = exportWkt2(from);
    info.heightTargetWkt = exportWkt2(to);
    OSRDestroySpatialReference(from);
    OSRDestroySpatialReference(to);

    // PROJ quietly leaves heights alone when the grid is missing: probe a few samples.
    GdalErrors quiet;
    OGRCoordinateTransformationH ct = makeHeightTransform(info);
    bool moved = false;
    for (double c : {0.5, info.width * 0.5, info.width - 0.5})
        for (double r : {0.5, info.height * 0.5, info.height - 0.5})
        {
            // The probes are the corner cells, the middles of the edges and the centre: nine
            // points, since a geoid can cross the ellipsoid at one of them. A height of 0 that
            // comes back as 0 everywhere shows that no grid was applied.
            double x = info.gt[0] + c * info.gt[1] + r * info.gt[2];
            double y = info.gt[3] + c * info.gt[4] + r * info.gt[5];
            double z = 0.0;
            if (ct && OCTTransform(ct, 1, &x, &y, &z) && std::isfinite(z) && std::fabs(z) > 1e-6)
                moved = true;
        }
    if (ct) OCTDestroyCoordinateTransformation(ct);
    if (!moved)
    {
        // Empty texts make convertHeights return at once, so reads behave as if the raster had no
        // vertical datum.
        info.heightSourceWkt.clear();
        info.heightTargetWkt.clear();
        if (source.geoid != 0)
        {
            error = std::string("cannot convert heights above ") + geoidModels()[source.geoid - 1].name +
                    ": PROJ has no grid for that geoid installed";
            return false;
        }
        info.warnings.push_back(
            "Warning: the vertical datum of the raster's coordinate system cannot be "
            "transformed here (PROJ lacks its grid); heights are taken as above the ellipsoid");
        return true;
    }
    // Geoid undulations stay within about 110 m of the ellipsoid.
    info.boundLow -= 120.0;
    // The bounds were computed from unconverted heights and are not rescanned. Raw heights from
    // 100 to 900 give -20 to 1020, which still holds every sample after the geoid has moved it.
    info.boundHigh += 120.0;
    return true;
}

// Collects once all that a Raster needs to know before it reads a tile; the result is not changed
// after it enters the pool. Null with a reason in error means the raster cannot be used, while
// lesser defects become warnings. The caller keeps ds and closes it on failure.
std::shared_ptr<Raster::Info> DatasetPool::describe(GDALDatasetH ds, const Source& source, std::string& error)
{
    auto info = std::make_shared<Raster::Info>();
    info->width = GDALGetRasterXSize(ds);
    info->height = GDALGetRasterYSize(ds);
    // Samples are the corners of the terrain's cells, so one cell needs two of them in each
    // direction. This also keeps width - 1 and height - 1 above zero in the tile arithmetic.
    if (info->width < 2 || info->height < 2)
    {
        error = "has " + std::to_string(info->width) + " x " + std::to_string(info->height) +
                " cells; a terrain needs at least 2 x 2";
        return nullptr;
    }
    const int bands = GDALGetRasterCount(ds);
    if (source.band < 1 || source.band > bands)
    {
        error = "has no band " + std::to_string(source.band) + " (it has " + std::to_string(bands) + ")";
        return nullptr;
    }
    GDALRasterBandH band = GDALGetRasterBand(ds, source.band);

    const bool hasTransform = GDALGetGeoTransform(ds, info->gt) == CE_None;
    const char* wkt = GDALGetProjectionRef(ds);
    const bool hasCrs = wkt && *wkt;
    if (!hasTransform)
    {
        // Cell units, north up, the south-west corner at the origin.
        const double gt[6] = {0.0, 1.0, 0.0, double(info->height), 0.0, -1.0};
        // Replaces all six values, as the failed call may have written to them. With 100 rows the
        // last row's centre, at 99.5, lies at y = 100 - 99.5 = 0.5, so the y axis points north.
        std::copy(gt, gt + 6, info->gt);
        info->warnings.push_back(
            "Warning: the raster has no geotransform; the terrain is a flat world in cell units");
    }
    for (double v : info->gt)
        if (!std::isfinite(v))
        {
            error = "has a geotransform that is not finite";
            return nullptr;
        }
    const double det = info->gt[1] * info->gt[5] - info->gt[2] * info->gt[4];
    // Written as a negation so that a determinant that is not a number is refused as well as zero.
    if (!(std::fabs(det) > 0.0))
    {
        error = "has a degenerate geotransform (its cells have no area)";
        return nullptr;
    }

    if (hasCrs && hasTransform)
    {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        if (OSRImportFromWkt(srs, const_cast<char**>(&wkt)) == OGRERR_NONE)
        {
            // Fetched from the dataset again because OSRImportFromWkt moves the pointer it is
            // given past the text it has read.
            info->wkt = GDALGetProjectionRef(ds);
            if (OSRIsGeographic(srs))
            {
                info->kind = Raster::GEOGRAPHIC;
                OGRErr err = OGRERR_NONE;
                const double a = OSRGetSemiMajor(srs, &err);
                const double b = OSRGetSemiMinor(srs, &err);
                if (err == OGRERR_NONE && a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b))
                {
                    info->radiusEquator = a;
                    info->radiusPolar = b;
                    // WGS 84 by its defining flattening is the kit's WGS 84 model.
                    if (a == vrn::WGS_84_RADIUS_EQUATOR && std::fabs(b - vrn::WGS_84_RADIUS_POLAR) < 1e-3)
                        info->radiusPolar = vrn::WGS_84_RADIUS_POLAR;
                }
                const double unit = OSRGetAngularUnits(srs, nullptr);
                // An unusable unit leaves the default of degrees in place.
                if (unit > 0.0 && std::isfinite(unit)) info->angularUnit = unit;
                const double pm = OSRGetPrimeMeridian(srs, nullptr);
                if (std::isfinite(pm)) info->primeMeridian = pm * PI / 180.0;
            }
            else
            {
                info->kind = Raster::PROJECTED;
            }
        }
        else
        {
            info->warnings.push_back(
                "Warning: the raster's coordinate system cannot be read; the terrain is a "
                "flat world in the geotransform's units");
        }
        OSRDestroySpatialReference(srs);
    }
    else if (hasTransform)
    {
        info->warnings.push_back(
            "Warning: the raster has no coordinate reference system; the terrain is a flat "
            "world in the geotransform's units");
    }

    if (info->kind == Raster::GEOGRAPHIC)
    {
        // Every sample must stand on the globe.
        for (double c : {0.5, info->width - 0.5})
            for (double r : {0.5, info->height - 0.5})
            {
                // Latitude is linear in column and row, so its extremes lie at the corner cells
                // and four checks cover the whole raster. The small tolerance admits a sample
                // exactly on the pole that rounding pushed over it.
                const double lat = (info->gt[3] + c * info->gt[4] + r * info->gt[5]) * info->angularUnit;
                if (!(std::fabs(lat) <= PI / 2 + 1e-12))
                {
                    error = "has cells beyond the poles";
                    return nullptr;
                }
            }
    }

    // GDAL allocates whole blocks: a small file may claim blocks of gigabytes.
    auto blockBytes = [bands](GDALRasterBandH b)
    {
        int bx = 0, by = 0;
        GDALGetBlockSize(b, &bx, &by);
        // Computed in double so that large block sizes cannot overflow. All bands count because
        // files that interleave them are decoded for all bands at once. One block of 16384 x 16384
        // Float32 cells is 1024 MiB and is refused.
        return double(std::max(bx, 0)) * std::max(by, 0) *
               GDALGetDataTypeSizeBytes(GDALGetRasterDataType(b)) * std::max(bands, 1);
    };
    const double maxBlockBytes = 256.0 * 1024 * 1024;
    if (blockBytes(band) > maxBlockBytes)
    {
        error = "has blocks of " + std::to_string(static_cast<long long>(blockBytes(band) / (1024 * 1024))) +
                " MiB; blocks above 256 MiB are not read";
        return nullptr;
    }

    int has = 0;
    info->noData = GDALGetRasterNoDataValue(band, &has);
    info->hasNoData = has != 0;
    const GDALDataType type = GDALGetRasterDataType(band);
    // In a float band the recorded no-data value may have more digits than a cell can hold:
    // -9999.9 is stored as -9999.900390625. The checks below therefore also compare both sides
    // rounded to float.
    info->floatType = type == GDT_Float32 || type == GDT_Float64;
    info->scale = GDALGetRasterScale(band, &has);
    // A scale of zero would turn every height into the offset, so it is treated like a missing
    // one.
    if (!has || !std::isfinite(info->scale) || info->scale == 0.0) info->scale = 1.0;
    info->offset = GDALGetRasterOffset(band, &has);
    if (!has || !std::isfinite(info->offset)) info->offset = 0.0;

    for (int i = 0; i < GDALGetOverviewCount(band); ++i)
    {
        GDALRasterBandH ov = GDALGetOverview(band, i);
        // Overviews have block sizes of their own, so the limit is checked for each. One that
        // exceeds it is passed over, and reads fall back to full resolution.
        if (!ov || blockBytes(ov) > maxBlockBytes) continue;
        const int ow = GDALGetRasterBandXSize(ov);
        const int oh = GDALGetRasterBandYSize(ov);
        for (unsigned int f = 2; f <= (1u << 30) && f <= unsigned(info->width); f *= 2)
        {
            auto matches = [f](int full, int size)
            { return size == int((full + f - 1) / f) || size == int(full / f); };
            // Overview sizes may be rounded up or down: 1001 columns halved may be 500 or 501, and
            // both count as factor 2. If two overviews fit the same factor, emplace keeps the
            // first. Factors that are not powers of two are not recorded.
            if (matches(info->width, ow) && matches(info->height, oh)) info->overviews.emplace(f, i);
        }
    }

    // The quadtree: finest tiles of tileSize cells, levels up to one root tile.
    const unsigned long long n = source.tileSize;
    // Rounds up the number of cells, which is one less than the number of samples. With 1201
    // columns and 64 cells per tile that is (1200 + 63) / 64 = 19 tiles, the last of them
    // narrower.
    const unsigned long long tx = (static_cast<unsigned long long>(info->width) - 1 + n - 1) / n;
    const unsigned long long ty = (static_cast<unsigned long long>(info->height) - 1 + n - 1) / n;
    // The longer side decides, as each level up halves the count in both directions. For 19 tiles
    // the depth becomes 5, because 16 is too few and 32 is enough.
    while ((1ull << info->depth) < std::max(tx, ty))
        ++info->depth;

    // Tile bounds must hold every height below them, before any tile is read.
    auto scaled = [&](double v) { return v * info->scale + info->offset; };
    if (double(info->width) * double(info->height) <= EXACT_RANGE_CELLS)
    {
        // Small enough to read whole once: exact bounds, and a damaged file shows up here.
        GdalErrors errors;
        double lo = std::numeric_limits<double>::infinity();
        // Starting from an inverted range means that lo <= hi holds afterwards only if at least
        // one cell had a height.
        double hi = -lo;
        // A block of whole rows of about a million cells at a time.
        const int chunk = std::max(1, std::min(256, (1 << 20) / info->width));
        std::vector<double> rows(static_cast<std::size_t>(info->width) * chunk);
        for (int r = 0; r < info->height; r += chunk)
        {
            const int count = std::min(chunk, info->height - r);
            if (GDALRasterIO(band, GF_Read, 0, r, info->width, count, rows.data(), info->width, count,
                             GDT_Float64, 0, 0) != CE_None)
            {
                error = "cannot be read: " + errors.message("read error");
                return nullptr;
            }
            for (std::size_t k = 0; k < static_cast<std::size_t>(info->width) * count; ++k)
            {
                const double v = rows[k];
                if (!std::isfinite(v) ||
                    (info->hasNoData &&
                     (v == info->noData ||
                      (info->floatType && static_cast<float>(v) == static_cast<float>(info->noData)))))
                    continue;
                // Scaling comes before the comparison, since a negative scale turns the lowest
                // stored value into the highest height.
                lo = std::min(lo, scaled(v));
                hi = std::max(hi, scaled(v));
            }
        }
        if (lo <= hi)
        {
            info->boundLow = lo;
            info->boundHigh = hi;
        }
        else
        {
            // Low above high is the mark for an empty terrain. It also skips setUpHeights below,
            // as there are no heights to convert.
            info->boundLow = 1.0;
            info->boundHigh = 0.0;
            info->warnings.push_back("Warning: every cell of band " + std::to_string(source.band) +
                                     " is no-data; the terrain is empty");
        }
    }
    else
    {
        int hasMin = 0, hasMax = 0;
        const double lo = GDALGetRasterMinimum(band, &hasMin);
        const double hi = GDALGetRasterMaximum(band, &hasMax);
        if (hasMin && hasMax && std::isfinite(lo) && std::isfinite(hi) && lo <= hi)
        {
            // With a negative scale the recorded minimum becomes the upper bound, so the two are
            // sorted after scaling.
            info->boundLow = std::min(scaled(lo), scaled(hi));
            info->boundHigh = std::max(scaled(lo), scaled(hi));
        }
    }
    // Comes last because it widens the bounds found above and needs the size and geotransform for
    // its probes.
    if (info->boundLow <= info->boundHigh && !setUpHeights(source, *info, error)) return nullptr;
    return info;
}

} // namespace

Raster::Raster() = default;

// The transformation belongs to this object and is destroyed, while the dataset goes back to the
// pool for the next Raster on the same source.
Raster::~Raster()
{
    if (_heightTransform)
        OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(_heightTransform));
    DatasetPool::instance().release(_source, _info, static_cast<GDALDatasetH>(_dataset));
}

// May be called again on an open Raster, which first gives up what it held. After false there is
// no description, so the accessors, the tile methods and the reads must not be called until an
// open succeeds.
bool Raster::open(const Source& source, std::string& error)
{
    registerGdal();
    // Must happen before _source and _info are replaced, because the pool uses both to find the
    // entry the handle belongs to.
    if (_dataset) DatasetPool::instance().release(_source, _info, static_cast<GDALDatasetH>(_dataset));
    if (_heightTransform)
        OCTDestroyCoordinateTransformation(static_cast<OGRCoordinateTransformationH>(_heightTransform));
    _heightTransform = nullptr;
    _dataset = nullptr;
    // checkout treats a description that is already set as valid for the new raster, so the old
    // one must be gone first.
    _info.reset();
    _source = source;
    _dataset = DatasetPool::instance().checkout(source, _info, error);
    return _dataset != nullptr;
}

// This and the accessors that follow read the shared description, so they cost no file access but
// need a successful open.
int Raster::width() const
{
    return _info->width;
}
int Raster::height() const
{
    return _info->height;
}
Raster::WorldKind Raster::worldKind() const
{
    return _info->kind;
}
const std::string& Raster::wkt() const
{
    return _info->wkt;
}
double Raster::radiusEquator() const
{
    return _info->radiusEquator;
}
double Raster::radiusPolar() const
{
    return _info->radiusPolar;
}
const std::vector<std::string>& Raster::openWarnings() const
{
    return _info->warnings;
}
double Raster::boundLow() const
{
    return _info->boundLow;
}
double Raster::boundHigh() const
{
    return _info->boundHigh;
}
unsigned int Raster::depth() const
{
    return _info->depth;
}

// Sample 0 stands at the centre of the first cell, while the geotransform counts from the cell's
// corner, hence the half cell. With gt[0] = 100 and gt[1] = 10, and no rotation, column 0 lies at
// x = 105.
void Raster::georeferenced(double col, double row, double& x, double& y) const
{
    const double* gt = _info->gt;
    x = gt[0] + (col + 0.5) * gt[1] + (row + 0.5) * gt[2];
    y = gt[3] + (col + 0.5) * gt[4] + (row + 0.5) * gt[5];
}

// Flat worlds use the raster's own coordinates with the height as z. A geographic raster is placed
// on its ellipsoid in Earth-centred coordinates, with x towards longitude 0 and z towards the
// north pole; h must then be above the ellipsoid, as readSamples delivers it.
vrn::Vec3d Raster::world(double col, double row, double h) const
{
    double x = 0.0, y = 0.0;
    georeferenced(col, row, x, y);
    if (_info->kind != GEOGRAPHIC) return vrn::Vec3d(x, y, h);
    const double lon = x * _info->angularUnit + _info->primeMeridian;
    // Clamped because describe lets a sample lie beyond the pole by a rounding error.
    const double lat = std::max(-PI / 2, std::min(PI / 2, y * _info->angularUnit));
    const double a = _info->radiusEquator;
    const double b = _info->radiusPolar;
    const double e2 = (a * a - b * b) / (a * a);
    const double sinLat = std::sin(lat);
    // The distance along the surface normal down to the polar axis. On the equator it equals a, so
    // a point at height h is a + h from the centre. At a pole N * (1 - e2) comes to b, which gives
    // z = b + h.
    const double N = a / std::sqrt(1.0 - e2 * sinLat * sinLat);
    return vrn::Vec3d((N + h) * std::cos(lat) * std::cos(lon), (N + h) * std::cos(lat) * std::sin(lon),
                      (N * (1.0 - e2) + h) * sinLat);
}

// On the globe this is the normal of the ellipsoid, the direction in which world adds the height,
// and not the direction from the Earth's centre. It has unit length by construction.
vrn::Vec3d Raster::up(double col, double row) const
{
    if (_info->kind != GEOGRAPHIC) return vrn::Vec3d(0.0, 0.0, 1.0);
    double x = 0.0, y = 0.0;
    georeferenced(col, row, x, y);
    const double lon = x * _info->angularUnit + _info->primeMeridian;
    const double lat = std::max(-PI / 2, std::min(PI / 2, y * _info->angularUnit));
    return vrn::Vec3d(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
}

// Counts tiles by rounding up the cells divided by the full-resolution cells one tile spans at
// this level. The product is taken in 64 bits because tile size times stride can outgrow 32.
unsigned int Raster::tilesX(unsigned int level) const
{
    const unsigned long long span = static_cast<unsigned long long>(_source.tileSize) * stride(level);
    return static_cast<unsigned int>((static_cast<unsigned long long>(_info->width) - 1 + span - 1) / span);
}

unsigned int Raster::tilesY(unsigned int level) const
{
    const unsigned long long span = static_cast<unsigned long long>(_source.tileSize) * stride(level);
    return static_cast<unsigned int>((static_cast<unsigned long long>(_info->height) - 1 + span - 1) / span);
}

bool Raster::hasTile(const TileKey& key) const
{
    // The level is checked first, so that the tile counts are not computed for a level finer than
    // the raster has.
    return key.level <= depth() && key.x < tilesX(key.level) && key.y < tilesY(key.level);
}

// Gives up to four keys, row by row, and none for the finest level. Tiles at the right and bottom
// edges may have fewer: if the next level is 19 tiles wide, tile 9 gets child 18 but not 19.
std::vector<TileKey> Raster::children(const TileKey& key) const
{
    std::vector<TileKey> list;
    if (key.level >= depth()) return list;
    for (unsigned int dy = 0; dy < 2; ++dy)
        for (unsigned int dx = 0; dx < 2; ++dx)
        {
            TileKey child;
            child.level = key.level + 1;
            child.x = key.x * 2 + dx;
            child.y = key.y * 2 + dy;
            if (hasTile(child)) list.push_back(child);
        }
    return list;
}

// Both ends are inclusive, so neighbouring tiles share a row or column of samples and meet without
// a gap. With a span of 256 and 1001 columns, tile 3 runs from 768 to 1000 instead of 1024. The
// key must satisfy hasTile.
void Raster::tileSamples(const TileKey& key, int& c0, int& c1, int& r0, int& r1) const
{
    const long long span = static_cast<long long>(_source.tileSize) * stride(key.level);
    c0 = static_cast<int>(key.x * span);
    r0 = static_cast<int>(key.y * span);
    c1 = static_cast<int>(std::min<long long>(c0 + span, _info->width - 1));
    r1 = static_cast<int>(std::min<long long>(r0 + span, _info->height - 1));
}

// Fills heights row by row, with column i of row j at j * cols.size() + i, and NaN where there is
// no height. Indices are full-resolution ones inside the raster, in ascending order. The stride
// selects an overview and does not thin the lists. On false the heights are incomplete.
bool Raster::readSamples(const std::vector<int>& cols, const std::vector<int>& rows, unsigned int stride,
                         std::vector<double>& heights, std::string& error)
{
    GdalErrors errors;
    heights.assign(cols.size() * rows.size(), std::numeric_limits<double>::quiet_NaN());
    if (cols.empty() || rows.empty()) return true;
    GDALRasterBandH band = GDALGetRasterBand(static_cast<GDALDatasetH>(_dataset), _source.band);
    const Info& info = *_info;
    auto convert = [&info](double v)
    {
        // Tested before scaling, since the no-data value is recorded in the band's stored units.
        if (!std::isfinite(v)) return std::numeric_limits<double>::quiet_NaN();
        if (info.hasNoData && (v == info.noData ||
                               (info.floatType && static_cast<float>(v) == static_cast<float>(info.noData))))
            return std::numeric_limits<double>::quiet_NaN();
        return v * info.scale + info.offset;
    };

    // Reads a window of a band (full resolution or an overview) and picks the samples from it.
    auto readWindow =
        [&](GDALRasterBandH from, unsigned int factor, std::size_t rowFirst, std::size_t rowLast)
    {
        const int bw = GDALGetRasterBandXSize(from);
        const int bh = GDALGetRasterBandYSize(from);
        // Maps a full-resolution index to the band at hand. At factor 2 sample 1000 becomes pixel
        // 500, but an overview rounded down to 500 columns ends at 499, so the index is limited to
        // the last one.
        auto pixel = [factor](int sample, int size) { return std::min(sample / int(factor), size - 1); };
        const int px0 = pixel(*std::min_element(cols.begin(), cols.end()), bw);
        const int px1 = pixel(*std::max_element(cols.begin(), cols.end()), bw);
        // Starts inverted so that the loop can narrow it to the rows asked for; rowFirst to
        // rowLast is inclusive and not empty.
        int py0 = bh, py1 = -1;
        for (std::size_t j = rowFirst; j <= rowLast; ++j)
        {
            py0 = std::min(py0, pixel(rows[j], bh));
            py1 = std::max(py1, pixel(rows[j], bh));
        }
        const int ww = px1 - px0 + 1;
        const int wh = py1 - py0 + 1;
        // The whole rectangle spanned by the samples is held in memory, which is why the callers
        // below limit how many rows they ask for when samples lie far apart.
        std::vector<double> window(static_cast<std::size_t>(ww) * wh);
        if (GDALRasterIO(from, GF_Read, px0, py0, ww, wh, window.data(), ww, wh, GDT_Float64, 0, 0) !=
            CE_None)
            return false;
        for (std::size_t j = rowFirst; j <= rowLast; ++j)
            for (std::size_t i = 0; i < cols.size(); ++i)
            {
                const int px = pixel(cols[i], bw) - px0;
                const int py = pixel(rows[j], bh) - py0;
                heights[j * cols.size() + i] = convert(window[static_cast<std::size_t>(py) * ww + px]);
            }
        return true;
    };

    bool ok = true;
    if (stride <= 1)
    {
        ok = readWindow(band, 1, 0, rows.size() - 1);
    }
    else
    {
        // The recorded number is valid for this handle because release pools handles only with the
        // description they were used with. Without an overview for this exact stride, full
        // resolution is read instead.
        auto found = info.overviews.find(stride);
        GDALRasterBandH overview =
            found == info.overviews.end() ? nullptr : GDALGetOverview(band, found->second);
        if (overview)
        {
            ok = readWindow(overview, stride, 0, rows.size() - 1);
        }
        else if (static_cast<long long>(cols.back()) - cols.front() < 65536)
        {
            // No overview of this decimation: the sampled rows one by one, so memory stays one row.
            for (std::size_t j = 0; ok && j < rows.size(); ++j)
                ok = readWindow(band, 1, j, j);
        }
        else
        {
            // Rows too long to read whole for a few samples: sample by sample, through GDAL's
            // block cache.
            for (std::size_t j = 0; ok && j < rows.size(); ++j)
                for (std::size_t i = 0; ok && i < cols.size(); ++i)
                {
                    double v = 0.0;
                    ok = GDALRasterIO(band, GF_Read, cols[i], rows[j], 1, 1, &v, 1, 1, GDT_Float64, 0, 0) ==
                         CE_None;
                    heights[j * cols.size() + i] = convert(v);
                }
        }
    }
    if (!ok) error = "cannot be read: " + errors.message("read error");
    // The conversion runs only on a complete read, and both steps leave their reason in error.
    return ok && convertHeights(cols, rows, heights, error);
}

// Turns heights above a geoid or datum into ellipsoidal heights in place. Rasters without a
// conversion return at once.
bool Raster::convertHeights(const std::vector<int>& cols, const std::vector<int>& rows,
                            std::vector<double>& heights, std::string& error)
{
    if (_info->heightSourceWkt.empty()) return true;
    GdalErrors errors;
    // Made on the first read that needs it and kept for later ones, since setting up a
    // transformation is costly. open and the destructor free it.
    if (!_heightTransform) _heightTransform = makeHeightTransform(*_info);
    if (!_heightTransform)
    {
        error = "cannot convert its heights: " + errors.message("no transform");
        return false;
    }
    std::vector<double> xs, ys, zs;
    std::vector<std::size_t> index;
    for (std::size_t j = 0; j < rows.size(); ++j)
        for (std::size_t i = 0; i < cols.size(); ++i)
        {
            const double h = heights[j * cols.size() + i];
            // Missing samples are left out of the batch and stay NaN.
            if (std::isnan(h)) continue;
            double x, y;
            georeferenced(cols[i], rows[j], x, y);
            xs.push_back(x);
            ys.push_back(y);
            zs.push_back(h);
            // Remembers where each height came from, because the batch is shorter than the grid
            // when samples are missing.
            index.push_back(j * cols.size() + i);
        }
    std::vector<int> success(xs.size(), 0);
    if (!xs.empty() &&
        !OCTTransformEx(static_cast<OGRCoordinateTransformationH>(_heightTransform),
                        static_cast<int>(xs.size()), xs.data(), ys.data(), zs.data(), success.data()))
    {
        error = "cannot convert its heights: " + errors.message("transform failed");
        return false;
    }
    // The converted x and y are dropped, since world places samples by the raster's own
    // coordinates. A point PROJ could not convert becomes a missing sample, so a height on the old
    // datum is not mixed in.
    for (std::size_t k = 0; k < index.size(); ++k)
        heights[index[k]] =
            success[k] && std::isfinite(zs[k]) ? zs[k] : std::numeric_limits<double>::quiet_NaN();
    return true;
}

// Warps the imagery to the given rectangle, in the terrain's CRS, and delivers w x h pixels of
// three bytes each, the row at ymax first. Returns false with error untouched if the source names
// no imagery. The image is opened and closed in each call and does not go through the pool.
bool Raster::readImagery(double xmin, double ymin, double xmax, double ymax, int w, int h,
                         std::vector<unsigned char>& rgb, std::string& error)
{
    GdalErrors errors;
    if (_source.imagery.empty()) return false;
    if (_info->wkt.empty())
    {
        error = "the imagery cannot be placed: the terrain raster has no coordinate reference system";
        return false;
    }
    GDALDatasetH image =
        GDALOpenEx(_source.imagery.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!image)
    {
        error = "the imagery '" + _source.imagery + "' cannot be read: " + errors.message("unknown format");
        return false;
    }
    const char* imageWkt = GDALGetProjectionRef(image);
    double igt[6];
    if (!imageWkt || !*imageWkt || GDALGetGeoTransform(image, igt) != CE_None)
    {
        GDALClose(image);
        error = "the imagery '" + _source.imagery + "' has no coordinate reference system to place it by";
        return false;
    }

    // Seventeen digits carry a double through text without loss, so adjoining tiles ask for
    // exactly the same edge. CPLsnprintf writes a decimal point whatever the locale, which GDAL's
    // option parser needs.
    auto number = [](double v)
    {
        char text[64];
        CPLsnprintf(text, sizeof(text), "%.17g", v);
        return std::string(text);
    };
    std::vector<std::string> args = {"-of",
                                     "MEM",
                                     "-t_srs",
                                     _info->wkt,
                                     "-te",
                                     number(xmin),
                                     number(ymin),
                                     number(xmax),
                                     number(ymax),
                                     "-ts",
                                     std::to_string(w),
                                     std::to_string(h),
                                     "-r",
                                     "bilinear",
                                     "-ot",
                                     "Byte",
                                     "-dstalpha"};
    // GDAL takes a null-terminated array of writable strings. The pointers lead into args, which
    // must stay unchanged until the options have been created.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(argv.data(), nullptr);
    int usageError = 0;
    GDALDatasetH warped = options ? GDALWarp("", nullptr, 1, &image, options, &usageError) : nullptr;
    if (options) GDALWarpAppOptionsFree(options);
    bool ok = warped != nullptr;
    if (ok)
    {
        const int bands = GDALGetRasterCount(warped) - 1; // the last is the alpha GDAL added
        // A single grey band is read three times and so gives equal red, green and blue. Bands
        // beyond the third are ignored.
        int bandMap[3] = {1, bands >= 2 ? 2 : 1, bands >= 3 ? 3 : 1};
        rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
        // The last three arguments interleave the channels: 3 bytes from pixel to pixel, 3 * w
        // from row to row and 1 from band to band. An image with no band besides the alpha fails
        // here.
        ok = bands >= 1 && GDALDatasetRasterIO(warped, GF_Read, 0, 0, w, h, rgb.data(), w, h, GDT_Byte, 3,
                                               bandMap, 3, 3 * w, 1) == CE_None;
        GDALClose(warped);
    }
    // Closed only now because the warp reads from it; the warped copy is a dataset of its own and
    // was closed above.
    GDALClose(image);
    if (!ok)
        error = "the imagery '" + _source.imagery + "' cannot be warped: " + errors.message("warp failed");
    return ok;
}

} // namespace RasterTerrain
} // namespace vrnDB
