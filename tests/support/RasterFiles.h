#pragma once

// Small elevation rasters written through GDAL for the terrain database tests. Header-only, for
// the test programs that link GDAL themselves.

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vrnTest
{

struct RasterDescription
{
    int width = 33;
    int height = 33;
    /// GDAL's geotransform: x0, dx, rx, y0, ry, dy.
    double geoTransform[6] = {500000.0, 30.0, 0.0, 5000000.0, 0.0, -30.0};
    bool hasGeoTransform = true;
    /// "EPSG:4326", "EPSG:32633", ... or "" for none.
    std::string crs = "EPSG:32633";
    /// Height at a georeferenced point (the cell centre is passed).
    std::function<double(double x, double y)> surface = [](double, double) { return 0.0; };
    /// Cells (col, row) set to the no-data value.
    std::function<bool(int col, int row)> noData;
    double noDataValue = -9999.0;
    GDALDataType type = GDT_Float32;
    int bands = 1;
    /// Overview factors to build (nearest), none by default.
    std::vector<int> overviews;
};

/// The georeferenced centre of cell (col, row).
inline void cellCentre(const RasterDescription& raster, int col, int row, double& x, double& y)
{
    const double* gt = raster.geoTransform;
    x = gt[0] + (col + 0.5) * gt[1] + (row + 0.5) * gt[2];
    y = gt[3] + (col + 0.5) * gt[4] + (row + 0.5) * gt[5];
}

/// Writes the raster with the named driver ("GTiff", or "SRTMHGT" through a copy).
inline bool writeRaster(const std::string& path, const RasterDescription& raster,
                        const char* driverName = "GTiff")
{
    GDALAllRegister();
    GDALDriverH mem = GDALGetDriverByName("MEM");
    GDALDatasetH ds = GDALCreate(mem, "", raster.width, raster.height, raster.bands, raster.type, nullptr);
    if (!ds) return false;
    if (raster.hasGeoTransform) GDALSetGeoTransform(ds, const_cast<double*>(raster.geoTransform));
    if (!raster.crs.empty())
    {
        OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
        OSRSetFromUserInput(srs, raster.crs.c_str());
        char* wkt = nullptr;
        OSRExportToWkt(srs, &wkt);
        GDALSetProjection(ds, wkt);
        CPLFree(wkt);
        OSRDestroySpatialReference(srs);
    }
    std::vector<double> row(raster.width);
    for (int b = 1; b <= raster.bands; ++b)
    {
        GDALRasterBandH band = GDALGetRasterBand(ds, b);
        if (raster.noData) GDALSetRasterNoDataValue(band, raster.noDataValue);
        for (int r = 0; r < raster.height; ++r)
        {
            for (int c = 0; c < raster.width; ++c)
            {
                double x, y;
                cellCentre(raster, c, r, x, y);
                row[c] = raster.noData && raster.noData(c, r) ? raster.noDataValue : raster.surface(x, y) * b;
            }
            if (GDALRasterIO(band, GF_Write, 0, r, raster.width, 1, row.data(), raster.width, 1, GDT_Float64,
                             0, 0) != CE_None)
            {
                GDALClose(ds);
                return false;
            }
        }
    }
    GDALDatasetH out =
        GDALCreateCopy(GDALGetDriverByName(driverName), path.c_str(), ds, FALSE, nullptr, nullptr, nullptr);
    GDALClose(ds);
    if (!out) return false;
    if (!raster.overviews.empty())
    {
        std::vector<int> factors = raster.overviews;
        if (GDALBuildOverviews(out, "NEAREST", static_cast<int>(factors.size()), factors.data(), 0, nullptr,
                               nullptr, nullptr) != CE_None)
        {
            GDALClose(out);
            return false;
        }
    }
    GDALClose(out);
    return true;
}

/// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& tag)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / ("vrn-" + tag + "-XXXXXX")).string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data())) _path = std::filesystem::canonical(buffer.data()).string();
    }
    ~TemporaryFolder()
    {
        std::error_code ec;
        if (!_path.empty()) std::filesystem::remove_all(_path, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

} // namespace vrnTest
