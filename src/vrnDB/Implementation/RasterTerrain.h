#pragma once

// The pieces of the raster terrain reader that the tile builder shares: what a tile name holds,
// the quadtree layout over a raster, the raster's geometry, and the nodes of one tile.

#include <vrn/Node.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrnDB
{

class Options;
class ReaderWriter;

namespace RasterTerrain
{

/// The extension of tile names: the reader registers for it beside the raster extensions.
constexpr const char* TILE_EXTENSION = "demtile";

/// The raster extensions read as terrain.
const std::vector<std::string>& rasterExtensions();

/// Everything a tile needs besides its place in the quadtree; every tile name carries it.
struct Source
{
    /// Absolute and canonical.
    std::string raster;
    int band = 1;
    unsigned int tileSize = 256;
    /// Heights above this geoid are converted to heights above the ellipsoid: 0 none, else one of
    /// GEOIDS.
    unsigned int geoid = 0;
    /// Absolute and canonical, or empty.
    std::string imagery;
};

/// The geoids the geoid option names, by number (from 1) and the EPSG code of their heights.
struct GeoidModel
{
    const char* name;
    int verticalEpsg;
};
const std::vector<GeoidModel>& geoidModels();

struct TileKey
{
    enum Kind
    {
        /// The geometry of one tile.
        TILE,
        /// The PagedLODs of the tile's four children.
        SUBTREE,
        /// Stands for no-data cells of a tile: a read that always fails, so a query that passes
        /// there comes back unknown. Nothing is opened for it.
        NO_DATA
    };
    Kind kind = TILE;
    unsigned int level = 0;
    unsigned int x = 0;
    unsigned int y = 0;
};

/// Fills source.band, tileSize and imagery from the option string ("band=2 tileSize=128 ...").
/// False with a message for a bad value; unknown keys become warnings.
bool parseOptions(const Options* options, Source& source, std::string& error,
                  std::vector<std::string>& warnings);

/// "<raster>.tL3X2Y5B1N256[G1][I<hex imagery path>].demtile" ("s" in place of "t" for a subtree,
/// "h" for the no-data stand-in).
std::string formatTileName(const Source& source, const TileKey& key);
/// Accepts only names formatTileName gives for a canonical raster path of one of the raster
/// extensions (and, when present, a canonical imagery path); false with the reason otherwise.
bool parseTileName(const std::string& name, Source& source, TileKey& key, std::string& error);

/// Whether a path is the canonical absolute name of an existing regular file.
bool isCanonicalFile(const std::string& path);

/// An opened raster and its geometry. The GDAL handle comes from a pool shared by all reads, so a
/// tile read does not reopen (and re-parse) the raster every time.
class Raster
{
public:
    enum WorldKind
    {
        /// Longitude and latitude: a geocentric world on the datum's ellipsoid.
        GEOGRAPHIC,
        /// Projected metres (or whatever the CRS's unit is): a flat world.
        PROJECTED,
        /// A geotransform without a coordinate system, or cell units: a flat world.
        UNREFERENCED
    };

    struct Info;

    Raster();
    ~Raster();
    Raster(const Raster&) = delete;
    Raster& operator=(const Raster&) = delete;

    /// Opens the raster of the source (band and tile size checked). False with the reason.
    bool open(const Source& source, std::string& error);

    const Source& source() const { return _source; }
    int width() const;
    int height() const;
    WorldKind worldKind() const;
    const std::string& wkt() const;
    double radiusEquator() const;
    double radiusPolar() const;
    /// Warnings found when the raster was first opened (no CRS, no geotransform, ...).
    const std::vector<std::string>& openWarnings() const;
    /// Heights every tile's bound spans (from the data where it is small, the recorded statistics,
    /// or the range of heights on Earth); lo > hi when every cell is no-data.
    double boundLow() const;
    double boundHigh() const;

    /// World position of sample (col, row) at height h.
    vrn::Vec3d world(double col, double row, double h) const;
    /// Local up at a sample.
    vrn::Vec3d up(double col, double row) const;
    /// Georeferenced x, y of a sample (longitude/latitude in degrees for a geographic raster).
    void georeferenced(double col, double row, double& x, double& y) const;

    // Quadtree layout.
    unsigned int depth() const;
    unsigned int stride(unsigned int level) const { return 1u << (depth() - level); }
    /// Tiles along x and y at a level.
    unsigned int tilesX(unsigned int level) const;
    unsigned int tilesY(unsigned int level) const;
    bool hasTile(const TileKey& key) const;
    /// The up to four tiles one level finer that cover a tile, in the order subtrees list them.
    std::vector<TileKey> children(const TileKey& key) const;
    /// First and last sample column and row of a tile.
    void tileSamples(const TileKey& key, int& c0, int& c1, int& r0, int& r1) const;

    /// Heights (scaled) of the samples at the given columns and rows, rows outer; NaN for no-data.
    /// level decides whether an overview of the matching decimation is used.
    bool readSamples(const std::vector<int>& cols, const std::vector<int>& rows, unsigned int stride,
                     std::vector<double>& heights, std::string& error);

    /// RGB imagery draped over the georeferenced rectangle, warped to w x h pixels, top row first.
    bool readImagery(double xmin, double ymin, double xmax, double ymax, int w, int h,
                     std::vector<unsigned char>& rgb, std::string& error);

private:
    bool convertHeights(const std::vector<int>& cols, const std::vector<int>& rows,
                        std::vector<double>& heights, std::string& error);

    Source _source;
    std::shared_ptr<const Info> _info;
    void* _dataset = nullptr;
    void* _heightTransform = nullptr;
};

/// Gives the file name under which a tile or subtree is found (the reader's tile names, or the
/// builder's relative files).
using NameFunction = std::function<std::string(const TileKey&)>;

/// The database root: a CoordinateSystemNode over the level-0 tile.
vrn::ref_ptr<vrn::Node> buildRoot(Raster& raster, const NameFunction& names);
/// The PagedLODs of a tile's children.
vrn::ref_ptr<vrn::Node> buildSubtree(Raster& raster, const TileKey& key, const NameFunction& names);
/// The geometry of a tile: a transform to the tile's local origin over the surface, the skirts and,
/// where the tile has no-data cells, stand-ins that queries cannot load. Null with the reason when
/// the raster cannot be read.
vrn::ref_ptr<vrn::Node> buildTile(Raster& raster, const TileKey& key, const NameFunction& names,
                                  std::string& error, std::vector<std::string>& warnings);

/// What a read of a no-data stand-in answers.
constexpr const char* NO_DATA_MESSAGE = "no data: the raster has no heights here";

/// The format the registry offers for the raster extensions and for tile names.
ReaderWriter* createReaderWriter();

} // namespace RasterTerrain
} // namespace vrnDB
