/*
 * Moves one band of a raster between files and memory through GDAL, reprojects grids and relates
 * the cells of one grid to those of another. Values are held row by row, and reading and warping
 * leave NaN in cells without a finite value, so that is the one mark for missing data. The WKT
 * from azimuthalEquidistantProjection can be given to warpRasterGrid to get a grid on a local
 * plane, and nearestCells can then link that grid with the one it came from. Functions that return
 * false put the reason in error.
 */
#include <vrnDB/RasterGrid.h>

#include <vrn/AtomicWrite.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <gdal_utils.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace vrnDB
{

namespace
{

// Safe to call from several threads: call_once makes the others wait until the drivers are
// registered, and later calls do nothing.
void registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

/// Keeps GDAL's own messages off stderr and hands back the last one.
class QuietErrors
{
public:
    // GDAL keeps its error handlers on a stack for each thread, so an object of this class must be
    // destroyed on the thread that made it, in reverse order. A local variable gives both. The
    // pointer to it lets the static handler find its object.
    QuietErrors() { CPLPushErrorHandlerEx(&QuietErrors::handler, this); }
    ~QuietErrors() { CPLPopErrorHandler(); }
    const std::string& last() const { return _last; }

private:
    static void CPL_STDCALL handler(CPLErr level, CPLErrorNum, const char* message)
    {
        auto* self = static_cast<QuietErrors*>(CPLGetErrorHandlerUserData());
        // Warnings and debug messages are dropped. A later failure replaces an earlier one, so
        // last() is empty exactly when no failure with a text was reported.
        if (self && level >= CE_Failure && message) self->_last = message;
    }
    std::string _last;
};

// Does the work for the three writeRasterGrid overloads. The type must describe the elements
// behind data, because GDAL sees just a bare pointer; like supplies the size and the
// georeferencing, not the values.
bool write(const std::string& fileName, const RasterGrid& like, GDALDataType type, const void* data,
           std::size_t count, const double* noData, std::string& error)
{
    // Widening one factor first keeps the product from wrapping in 32 bits: 70000 x 70000 is
    // 4900000000, beyond the 4294967295 that fit. The zero tests are needed because an empty grid
    // with no values would otherwise match.
    if (count != std::size_t(like.cols) * like.rows || like.cols == 0 || like.rows == 0)
    {
        error = fileName + ": the values do not fill the grid";
        return false;
    }
    registerDrivers();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    if (!driver)
    {
        error = fileName + ": GDAL has no GeoTIFF driver";
        return false;
    }
    QuietErrors errors;
    std::string message;
    // The lambda writes to the temporary name it is given, not to fileName, and its result says
    // whether that file is complete.
    const bool written = vrn::writeFileAtomically(
        fileName,
        [&](const std::string& temp)
        {
            // The auxiliary .aux.xml file would carry nothing a GeoTIFF cannot hold itself.
            CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
            GDALDatasetH dataset =
                GDALCreate(driver, temp.c_str(), int(like.cols), int(like.rows), 1, type, nullptr);
            bool ok = dataset != nullptr;
            if (ok)
            {
                double transform[6];
                std::copy(like.geoTransform, like.geoTransform + 6, transform);
                GDALSetGeoTransform(dataset, transform);
                // A grid without a projection is still written, with its transform alone.
                if (!like.projection.empty()) GDALSetProjection(dataset, like.projection.c_str());
                GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
                // A null noData means that no such value is declared, which is how the integer
                // overloads call this.
                if (noData) GDALSetRasterNoDataValue(band, *noData);
                // GDALRasterIO takes a non-const buffer for both directions, but with GF_Write it
                // just reads from it, hence the cast. Equal sizes on both sides mean no
                // resampling, and the two zeros say that the values are tightly packed.
                ok = GDALRasterIO(band, GF_Write, 0, 0, int(like.cols), int(like.rows),
                                  const_cast<void*>(data), int(like.cols), int(like.rows), type, 0,
                                  0) == CE_None;
                // Closing flushes blocks that are still in memory, so a full disk may show up only
                // now. The collected errors are therefore checked after the close; this also
                // catches a failure reported while the transform or the projection was set.
                GDALClose(dataset);
                ok = ok && errors.last().empty();
            }
            // Passing null removes the setting, so other GDAL work on this thread is not affected.
            // The lambda has no earlier return that would skip this line.
            CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
            if (!ok) message = errors.last().empty() ? "GDAL could not write it" : errors.last();
            return ok;
        },
        &message);
    if (!written) error = fileName + ": " + message;
    return written;
}

/// A spatial reference from WKT or any user definition, with x east (longitude) and y north
/// whatever the authority's axis order.
struct SpatialReference
{
    // A definition that GDAL does not understand leaves handle null instead of throwing, so users
    // must test it before passing it on.
    explicit SpatialReference(const std::string& definition)
    {
        handle = OSRNewSpatialReference(nullptr);
        if (OSRSetFromUserInput(handle, definition.c_str()) != OGRERR_NONE)
        {
            OSRDestroySpatialReference(handle);
            handle = nullptr;
            return;
        }
        // EPSG:4326, for one, defines latitude as its first axis. Without this call nearestCells
        // would hand over x and y in the wrong order for such a system.
        OSRSetAxisMappingStrategy(handle, OAMS_TRADITIONAL_GIS_ORDER);
    }
    ~SpatialReference()
    {
        if (handle) OSRDestroySpatialReference(handle);
    }
    // A copy would hold the same handle and destroy it a second time.
    SpatialReference(const SpatialReference&) = delete;
    SpatialReference& operator=(const SpatialReference&) = delete;
    OGRSpatialReferenceH handle = nullptr;
};

struct DatasetCloser
{
    void operator()(void* dataset) const
    {
        if (dataset) GDALClose(dataset);
    }
};
using Dataset = std::unique_ptr<void, DatasetCloser>;

/// The grid as an in-memory GDAL dataset, NaN declared as no-data.
Dataset toDataset(const RasterGrid& grid)
{
    registerDrivers();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    // The test for empty values is needed besides the size test, since 0 x 0 cells with no values
    // would pass that one.
    if (!mem || grid.values.size() != std::size_t(grid.cols) * grid.rows || grid.values.empty())
        return nullptr;
    Dataset dataset(GDALCreate(mem, "", int(grid.cols), int(grid.rows), 1, GDT_Float32, nullptr));
    if (!dataset) return nullptr;
    double transform[6];
    std::copy(grid.geoTransform, grid.geoTransform + 6, transform);
    GDALSetGeoTransform(dataset.get(), transform);
    if (!grid.projection.empty()) GDALSetProjection(dataset.get(), grid.projection.c_str());
    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    // Declaring NaN as no-data keeps gaps in the grid from being treated as heights when it is
    // warped.
    GDALSetRasterNoDataValue(band, NAN);
    if (GDALRasterIO(band, GF_Write, 0, 0, int(grid.cols), int(grid.rows),
                     const_cast<float*>(grid.values.data()), int(grid.cols), int(grid.rows), GDT_Float32, 0,
                     0) != CE_None)
        return nullptr;
    return dataset;
}

} // namespace

bool readRasterGrid(const std::string& fileName, RasterGrid& grid, std::string& error, int band,
                    std::uint64_t maxCells)
{
    // The grid is reset first, so nothing from an earlier read survives a failure.
    grid = RasterGrid();
    registerDrivers();
    QuietErrors errors;
    GDALDatasetH dataset =
        GDALOpenEx(fileName.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!dataset)
    {
        error = fileName + ": " + (errors.last().empty() ? "not a raster GDAL can read" : errors.last());
        return false;
    }
    const int cols = GDALGetRasterXSize(dataset);
    const int rows = GDALGetRasterYSize(dataset);
    // These checks need just the header, so a raster that is too large is turned away before
    // memory for its cells is reserved. Bands count from 1, and the cell count is formed in 64
    // bits because the product of two ints can overflow.
    if (band < 1 || band > GDALGetRasterCount(dataset))
        error = fileName + ": it has no band " + std::to_string(band);
    else if (cols < 2 || rows < 2)
        error = fileName + ": a raster of " + std::to_string(cols) + " x " + std::to_string(rows) +
                " cells has no surface";
    else if (std::uint64_t(cols) * std::uint64_t(rows) > maxCells)
        error = fileName + ": " + std::to_string(cols) + " x " + std::to_string(rows) +
                " cells are more than can be held";
    if (!error.empty())
    {
        GDALClose(dataset);
        return false;
    }

    grid.cols = unsigned(cols);
    grid.rows = unsigned(rows);
    if (GDALGetGeoTransform(dataset, grid.geoTransform) != CE_None)
    {
        // Without georeferencing the cells become 1 x 1 units with y falling as the row grows, as
        // in a north-up map. With 100 rows, the top edge lies at y = 100 and the bottom edge at y
        // = 0.
        const double identity[6] = {0.0, 1.0, 0.0, double(rows), 0.0, -1.0};
        std::copy(identity, identity + 6, grid.geoTransform);
    }
    // The text belongs to the dataset, so it is copied into the grid before the dataset is closed.
    if (const char* wkt = GDALGetProjectionRef(dataset)) grid.projection = wkt;
    if (!grid.projection.empty())
    {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(grid.projection.c_str());
        if (srs)
        {
            grid.geographic = OSRIsGeographic(srs) != 0;
            OGRErr err = OGRERR_NONE;
            const double a = OSRGetSemiMajor(srs, &err);
            // The radius is taken over only when GDAL reports one above 0; otherwise the grid
            // keeps its default.
            if (err == OGRERR_NONE && a > 0.0) grid.semiMajorAxis = a;
            OSRDestroySpatialReference(srs);
        }
    }

    GDALRasterBandH bandH = GDALGetRasterBand(dataset, band);
    grid.values.resize(std::size_t(cols) * rows);
    // GDAL converts the band's own type to float here. Whole numbers beyond 16777216 may be
    // rounded by that.
    const bool read = GDALRasterIO(bandH, GF_Read, 0, 0, cols, rows, grid.values.data(), cols, rows,
                                   GDT_Float32, 0, 0) == CE_None;
    int hasNoData = 0;
    // The band handle is valid only while its dataset is open, so the no-data value has to be
    // fetched before the close.
    const double noData = GDALGetRasterNoDataValue(bandH, &hasNoData);
    GDALClose(dataset);
    if (!read)
    {
        error = fileName + ": " + (errors.last().empty() ? "its cells cannot be read" : errors.last());
        grid = RasterGrid();
        return false;
    }
    if (hasNoData)
    {
        // The marker arrives as a double while the cells are floats, so it is narrowed the same
        // way before comparing. A marker of -9999.9 as a double equals no float, but its narrowed
        // form matches the stored cells. NaN equals nothing, not even itself, and needs its own
        // test.
        const float marker = float(noData);
        for (float& v : grid.values)
            if (v == marker || (std::isnan(noData) && std::isnan(v))) v = NAN;
    }
    // Infinities become NaN as well, so later code has one test for a missing cell.
    for (float& v : grid.values)
        if (!std::isfinite(v)) v = NAN;
    return true;
}

bool writeRasterGrid(const std::string& fileName, const RasterGrid& like,
                     const std::vector<std::uint8_t>& values, std::string& error)
{
    return write(fileName, like, GDT_Byte, values.data(), values.size(), nullptr, error);
}

bool writeRasterGrid(const std::string& fileName, const RasterGrid& like,
                     const std::vector<std::uint16_t>& values, std::string& error)
{
    return write(fileName, like, GDT_UInt16, values.data(), values.size(), nullptr, error);
}

bool writeRasterGrid(const std::string& fileName, const RasterGrid& like, const std::vector<float>& values,
                     float noData, std::string& error)
{
    // NaN cells are replaced in a copy, which leaves the caller's values alone. With a noData of
    // -9999 a gap is written as -9999 and readRasterGrid turns it back into NaN; a real value of
    // -9999 would become a gap too, so the marker must lie outside the data.
    std::vector<float> marked(values);
    for (float& v : marked)
        if (std::isnan(v)) v = noData;
    const double declared = noData;
    return write(fileName, like, GDT_Float32, marked.data(), marked.size(), &declared, error);
}

// Describes a plane whose origin is the given point, in degrees, and on which distances from that
// point are true. An empty string means that it could not be made.
std::string azimuthalEquidistantProjection(const RasterGrid& grid, double longitude, double latitude)
{
    // The latitude test is written as a negation so that NaN, for which the comparison is false,
    // is refused too.
    if (grid.projection.empty() || !std::isfinite(longitude) || !(std::fabs(latitude) <= 90.0)) return {};
    SpatialReference source(grid.projection);
    if (!source.handle) return {};
    OGRSpatialReferenceH local = OSRNewSpatialReference(nullptr);
    std::string wkt;
    // Copying the grid's geographic system keeps its datum and ellipsoid, so going to the local
    // plane involves no datum shift. OSRSetAE takes the latitude before the longitude, and the two
    // zeros put the centre at x = 0, y = 0.
    if (OSRCopyGeogCSFrom(local, source.handle) == OGRERR_NONE &&
        OSRSetAE(local, latitude, longitude, 0.0, 0.0) == OGRERR_NONE)
    {
        char* text = nullptr;
        if (OSRExportToWkt(local, &text) == OGRERR_NONE && text) wkt = text;
        // GDAL allocated the text, so it must be released with CPLFree; null is allowed there.
        CPLFree(text);
    }
    OSRDestroySpatialReference(local);
    return wkt;
}

bool warpRasterGrid(const RasterGrid& grid, const std::string& projection, double cellSize,
                    RasterGrid& warped, std::string& error)
{
    warped = RasterGrid();
    // The first test also refuses NaN, the second infinity.
    if (!(cellSize > 0.0) || !std::isfinite(cellSize))
    {
        error = "warping needs a cell size above 0";
        return false;
    }
    // Declared before the datasets so that it is destroyed after them and still catches messages
    // from closing them.
    QuietErrors errors;
    Dataset source = toDataset(grid);
    if (!source)
    {
        error = "the grid cannot be handed to GDAL";
        return false;
    }
    // A named string, because argv holds a pointer into it until the options are made. It has six
    // decimals, so 2.5 is passed as 2.500000.
    const std::string size = std::to_string(cellSize);
    // An exact transform per cell (-et 0): the warped heights stand where they belong to well
    // within a cell, which the shadows cast over them depend on.
    const char* argv[] = {
        "-of",      "MEM",        "-t_srs", projection.c_str(), "-tr", size.c_str(), size.c_str(), "-r",
        "bilinear", "-srcnodata", "nan",    "-dstnodata",       "nan", "-et",        "0",          nullptr};
    // The list is read up to its closing null pointer. The size appears in it twice to get square
    // cells, and nan on both sides keeps gaps out of the bilinear mix and marks cells that the
    // source does not cover.
    GDALWarpAppOptions* options = GDALWarpAppOptionsNew(const_cast<char**>(argv), nullptr);
    if (!options)
    {
        error = "GDAL does not take the projection '" + projection + "'";
        return false;
    }
    GDALDatasetH sources[] = {source.get()};
    int usageError = 0;
    Dataset result(GDALWarp("", nullptr, 1, sources, options, &usageError));
    GDALWarpAppOptionsFree(options);
    if (!result)
    {
        error =
            "cannot warp to '" + projection + "': " + (errors.last().empty() ? "GDAL failed" : errors.last());
        return false;
    }
    // Only the cell size was asked for; GDAL derives the extent from the source, so the number of
    // cells is not known before this point.
    warped.cols = unsigned(GDALGetRasterXSize(result.get()));
    warped.rows = unsigned(GDALGetRasterYSize(result.get()));
    GDALGetGeoTransform(result.get(), warped.geoTransform);
    if (const char* wkt = GDALGetProjectionRef(result.get())) warped.projection = wkt;
    // Set without asking the result, so the projection must be a projected system, with cellSize
    // in its units.
    warped.geographic = false;
    warped.semiMajorAxis = grid.semiMajorAxis;
    // The limit is 268435456 cells, or 1 GiB of floats. A grid of 16384 x 16384 is exactly that
    // and still passes.
    if (std::uint64_t(warped.cols) * warped.rows > (std::uint64_t(1) << 28) || warped.cols < 2 ||
        warped.rows < 2)
    {
        error = "the warped grid of " + std::to_string(warped.cols) + " x " + std::to_string(warped.rows) +
                " cells cannot be held";
        warped = RasterGrid();
        return false;
    }
    warped.values.resize(std::size_t(warped.cols) * warped.rows);
    if (GDALRasterIO(GDALGetRasterBand(result.get(), 1), GF_Read, 0, 0, int(warped.cols), int(warped.rows),
                     warped.values.data(), int(warped.cols), int(warped.rows), GDT_Float32, 0, 0) != CE_None)
    {
        error = "cannot read the warped grid back";
        warped = RasterGrid();
        return false;
    }
    for (float& v : warped.values)
        if (!std::isfinite(v)) v = NAN;
    return true;
}

// Gives for each cell of like the index into from.values of the cell that contains its centre, or
// -1 when there is none.
bool nearestCells(const RasterGrid& like, const RasterGrid& from, std::vector<std::int64_t>& cells,
                  std::string& error)
{
    // Filling with -1 first lets the loop simply skip a cell that has no counterpart, and leaves
    // the same answer when the function fails.
    cells.assign(std::size_t(like.cols) * like.rows, -1);
    double inverse[6];
    // The transform of a grid leads from column and row to x and y; finding a cell needs the way
    // back, which does not exist if, for example, the cell width and height are 0.
    if (!GDALInvGeoTransform(const_cast<double*>(from.geoTransform), inverse))
    {
        error = "the source grid's georeferencing cannot be inverted";
        return false;
    }
    QuietErrors errors;
    SpatialReference source(like.projection), target(from.projection);
    if (!source.handle || !target.handle)
    {
        error = "a grid has no coordinate system to resample between";
        return false;
    }
    OGRCoordinateTransformationH transform = OCTNewCoordinateTransformation(source.handle, target.handle);
    if (!transform)
    {
        error = "GDAL cannot relate the two grids' systems";
        return false;
    }
    const double* t = like.geoTransform;
    // One row is converted per call. The conversion overwrites the coordinates in place, so they
    // are filled in again for the next row.
    std::vector<double> xs(like.cols), ys(like.cols);
    std::vector<int> ok(like.cols);
    for (unsigned int row = 0; row < like.rows; ++row)
    {
        for (unsigned int col = 0; col < like.cols; ++col)
        {
            // The 0.5 moves from the cell's corner to its centre. With an origin of (100, 500) and
            // cells of 10 x -10, column 2 of row 0 gives x = 125 and y = 495.
            xs[col] = t[0] + (col + 0.5) * t[1] + (row + 0.5) * t[2];
            ys[col] = t[3] + (col + 0.5) * t[4] + (row + 0.5) * t[5];
        }
        OCTTransformEx(transform, int(like.cols), xs.data(), ys.data(), nullptr, ok.data());
        for (unsigned int col = 0; col < like.cols; ++col)
        {
            // A point that cannot be converted is marked by itself, so the rest of the row still
            // counts.
            if (!ok[col]) continue;
            const double c = inverse[0] + xs[col] * inverse[1] + ys[col] * inverse[2];
            const double r = inverse[3] + xs[col] * inverse[4] + ys[col] * inverse[5];
            // Tested before the casts below, since converting a negative or too large double to an
            // unsigned integer is undefined. The negated form also skips NaN.
            if (!(c >= 0.0 && r >= 0.0 && c < from.cols && r < from.rows)) continue;
            // Cutting off the fraction picks the containing cell: r = 1.7 and c = 2.5 in a grid of
            // 4 columns give 1 * 4 + 2 = 6.
            cells[std::size_t(row) * like.cols + col] =
                std::int64_t(std::size_t(r) * from.cols + std::size_t(c));
        }
    }
    OCTDestroyCoordinateTransformation(transform);
    return true;
}

} // namespace vrnDB
