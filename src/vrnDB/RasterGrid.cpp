#include <vrnDB/RasterGrid.h>

#include <vrn/AtomicWrite.h>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <mutex>

namespace vrnDB
{

namespace
{

void registerDrivers()
{
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

/// Keeps GDAL's own messages off stderr and hands back the last one.
class QuietErrors
{
public:
    QuietErrors() { CPLPushErrorHandlerEx(&QuietErrors::handler, this); }
    ~QuietErrors() { CPLPopErrorHandler(); }
    const std::string& last() const { return _last; }

private:
    static void CPL_STDCALL handler(CPLErr level, CPLErrorNum, const char* message)
    {
        auto* self = static_cast<QuietErrors*>(CPLGetErrorHandlerUserData());
        if (self && level >= CE_Failure && message) self->_last = message;
    }
    std::string _last;
};

bool write(const std::string& fileName, const RasterGrid& like, GDALDataType type, const void* data,
           std::size_t count, const double* noData, std::string& error)
{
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
                if (!like.projection.empty()) GDALSetProjection(dataset, like.projection.c_str());
                GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
                if (noData) GDALSetRasterNoDataValue(band, *noData);
                ok = GDALRasterIO(band, GF_Write, 0, 0, int(like.cols), int(like.rows),
                                  const_cast<void*>(data), int(like.cols), int(like.rows), type, 0,
                                  0) == CE_None;
                GDALClose(dataset);
                ok = ok && errors.last().empty();
            }
            CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
            if (!ok) message = errors.last().empty() ? "GDAL could not write it" : errors.last();
            return ok;
        },
        &message);
    if (!written) error = fileName + ": " + message;
    return written;
}

} // namespace

bool readRasterGrid(const std::string& fileName, RasterGrid& grid, std::string& error, int band,
                    std::uint64_t maxCells)
{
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
        const double identity[6] = {0.0, 1.0, 0.0, double(rows), 0.0, -1.0};
        std::copy(identity, identity + 6, grid.geoTransform);
    }
    if (const char* wkt = GDALGetProjectionRef(dataset)) grid.projection = wkt;
    if (!grid.projection.empty())
    {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(grid.projection.c_str());
        if (srs)
        {
            grid.geographic = OSRIsGeographic(srs) != 0;
            OGRErr err = OGRERR_NONE;
            const double a = OSRGetSemiMajor(srs, &err);
            if (err == OGRERR_NONE && a > 0.0) grid.semiMajorAxis = a;
            OSRDestroySpatialReference(srs);
        }
    }

    GDALRasterBandH bandH = GDALGetRasterBand(dataset, band);
    grid.values.resize(std::size_t(cols) * rows);
    const bool read = GDALRasterIO(bandH, GF_Read, 0, 0, cols, rows, grid.values.data(), cols, rows,
                                   GDT_Float32, 0, 0) == CE_None;
    int hasNoData = 0;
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
        const float marker = float(noData);
        for (float& v : grid.values)
            if (v == marker || (std::isnan(noData) && std::isnan(v))) v = NAN;
    }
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
    std::vector<float> marked(values);
    for (float& v : marked)
        if (std::isnan(v)) v = noData;
    const double declared = noData;
    return write(fileName, like, GDT_Float32, marked.data(), marked.size(), &declared, error);
}

} // namespace vrnDB
