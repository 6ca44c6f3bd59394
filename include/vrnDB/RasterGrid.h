#pragma once

#include <vrnDB/Export.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrnDB
{

/// One band of a raster held whole in memory, with what places it on the earth: for analyses
/// that need every cell at once (viewsheds) and for writing their results on the same grid.
struct VRNDB_EXPORT RasterGrid
{
    unsigned int cols = 0;
    unsigned int rows = 0;
    /// GDAL's affine geotransform: x = t[0] + col·t[1] + row·t[2], y = t[3] + col·t[4] + row·t[5]
    /// for the cell corner; cell centres lie half a cell in.
    double geoTransform[6] = {0.0, 1.0, 0.0, 0.0, 0.0, -1.0};
    /// The coordinate reference system as WKT; empty when the raster has none.
    std::string projection;
    /// True for a longitude/latitude system.
    bool geographic = false;
    /// Of the system's ellipsoid (WGS 84's when it names none).
    double semiMajorAxis = 6378137.0;
    /// Row-major from row 0; NaN where the raster has no data.
    std::vector<float> values;
};

/// Reads band `band` (from 1) of a raster. Rasters of more than maxCells cells are refused. False,
/// with the reason naming the file, when it cannot be read.
VRNDB_EXPORT bool readRasterGrid(const std::string& fileName, RasterGrid& grid, std::string& error,
                                 int band = 1, std::uint64_t maxCells = std::uint64_t(1) << 28);

/// Writes a GeoTIFF of one band on the grid, georeferencing and system of `like`. The file
/// appears complete or not at all, and no side file is left beside it. Float values that are NaN
/// are written as `noData`, which the band declares; the integer forms declare none.
VRNDB_EXPORT bool writeRasterGrid(const std::string& fileName, const RasterGrid& like,
                                  const std::vector<std::uint8_t>& values, std::string& error);
VRNDB_EXPORT bool writeRasterGrid(const std::string& fileName, const RasterGrid& like,
                                  const std::vector<std::uint16_t>& values, std::string& error);
VRNDB_EXPORT bool writeRasterGrid(const std::string& fileName, const RasterGrid& like,
                                  const std::vector<float>& values, float noData, std::string& error);

/// A system in which distances and bearings from (longitude, latitude) are those along the ground
/// of the grid's own ellipsoid, in metres, with the point at the origin: the frame for analyses
/// over a longitude/latitude grid that measure from one place. WKT; empty when the grid has no
/// system to build it on.
VRNDB_EXPORT std::string azimuthalEquidistantProjection(const RasterGrid& grid, double longitude,
                                                        double latitude);

/// The grid warped to `projection` (WKT, or any definition GDAL takes) by bilinear interpolation,
/// on square cells of `cellSize` in that system's units, covering the whole grid. Cells beyond
/// the grid or touching no-data are NaN. False, with the reason, when it cannot be warped.
VRNDB_EXPORT bool warpRasterGrid(const RasterGrid& grid, const std::string& projection, double cellSize,
                                 RasterGrid& warped, std::string& error);

/// Nearest-neighbour resampling between two grids in different systems: for each cell of `like`,
/// the row-major index of the cell of `from` under its centre, or -1 when the centre falls outside
/// `from`. False, with the reason, when the systems cannot be related.
VRNDB_EXPORT bool nearestCells(const RasterGrid& like, const RasterGrid& from,
                               std::vector<std::int64_t>& cells, std::string& error);

} // namespace vrnDB
