#pragma once

#include <vrnDB/Export.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Loomwork
{
class Executor;
}

namespace vrnDB
{

class Options;

/// Terrain databases from elevation rasters (GeoTIFF, SRTM .hgt, Arc/Info ASCII grids, VRT mosaics
/// and the other formats GDAL reads). readNodeFile("dem.tif") returns the database's root: a
/// CoordinateSystemNode (with the datum's ellipsoid for a longitude/latitude raster, none for a
/// projected one) over a quadtree of PagedLOD tiles that are read from the raster on demand. The
/// layout of the tiles and the naming of their files are described in docs/terrain.md.
///
/// Reader options go in the option string of the Options handed to readNodeFile, as
/// space-separated key=value pairs:
///
///   ref_ptr<Options> options = new Options("band=2 imagery=/data/ortho.tif");
///   ref_ptr<Node> terrain = readNodeFile("dem.tif", options.get());
namespace TerrainOptions
{
/// The band that holds the heights, from 1 (the default).
constexpr const char* BAND = "band";
/// An RGB (or grey) raster draped over the terrain as its texture, reprojected to each tile.
/// Without it each tile is coloured by height.
constexpr const char* IMAGERY = "imagery";
/// Cells along a side of a tile, 16 to 1024 (default 256).
constexpr const char* TILE_SIZE = "tileSize";
/// "egm96" or "egm2008": the heights are above that geoid (as SRTM's and Copernicus's are) and are
/// converted to heights above the ellipsoid. Refused where PROJ has no grid for it installed.
constexpr const char* GEOID = "geoid";
} // namespace TerrainOptions

/// The node mask of the skirts that hide the cracks between tiles of different levels when drawn.
/// They hang below the tile borders; terrain queries over a database leave them out by running
/// with TERRAIN_QUERY_MASK as their traversal mask.
constexpr std::uint32_t TERRAIN_SKIRT_MASK = 0x80000000u;
constexpr std::uint32_t TERRAIN_QUERY_MASK = ~TERRAIN_SKIRT_MASK;

/// What buildTerrainDatabase reports as it goes: tiles written so far and the total to write.
using TerrainBuildProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

/// What a build wrote.
struct VRNDB_EXPORT TerrainBuildResult
{
    /// Whose the fault is, so a caller can answer it without reading the message.
    enum Failure
    {
        NO_FAILURE,
        BAD_ARGUMENT,      ///< an option, or an output folder that already exists or is no name
        INPUT_UNREADABLE,  ///< the raster could not be opened or read
        OUTPUT_UNWRITABLE, ///< the output folder or a file in it could not be made or written
    };

    bool success = false;
    Failure failure = NO_FAILURE;
    /// Why the build failed, naming the file.
    std::string message;
    std::uint64_t tiles = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

/// Writes the whole quadtree of the raster demFile as native scene files: outDir/root.vrns and
/// one file per tile and per subtree beside it, every file naming the others by relative path, so
/// the folder can be moved or shared and is read without GDAL. The folder is written under a
/// temporary name beside outDir and renamed to it once complete; an existing outDir is refused.
/// options are the reader's options (band, imagery, tile size, geoid). progress, when set, is
/// called after every tile, one call at a time. The tiles are built as tasks of the executor (one
/// after the other on the calling thread without one).
VRNDB_EXPORT TerrainBuildResult buildTerrainDatabase(const std::string& demFile, const std::string& outDir,
                                                     const Options* options = nullptr,
                                                     const TerrainBuildProgress& progress = {},
                                                     Loomwork::Executor* executor = nullptr);

} // namespace vrnDB
