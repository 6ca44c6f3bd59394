#include <vrnSim/TerrainProfile.h>

#include <vrnSim/ElevationSlice.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace vrnSim
{

namespace
{

const double speedOfLight = 299792458.0;

std::string number(double value)
{
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

} // namespace

bool TerrainProfile::compute(vrn::Node* scene, const vrn::Vec3d& start, const vrn::Vec3d& end,
                             unsigned int traversalMask)
{
    ElevationSlice slice;
    slice.setStartPoint(start);
    slice.setEndPoint(end);
    slice.computeIntersections(scene, traversalMask);
    return compute(slice.getDistanceHeightIntersections(), slice.getIntersections());
}

bool TerrainProfile::compute(const std::vector<std::pair<double, double>>& distanceHeights,
                             const std::vector<vrn::Vec3d>& positions)
{
    _rows.clear();
    if (distanceHeights.empty() || distanceHeights.size() != positions.size()) return false;

    const double d0 = distanceHeights.front().first;
    const double length = distanceHeights.back().first - d0;
    const double z1 = distanceHeights.front().second + _observerHeight;
    const double z2 = distanceHeights.back().second + _targetHeight;
    const double effectiveRadius = _kFactor * _earthRadius;
    const bool curved = std::isfinite(effectiveRadius) && effectiveRadius > 0.0;
    const double wavelength = _frequency > 0.0 ? speedOfLight / (_frequency * 1e6) : 0.0;

    _rows.reserve(distanceHeights.size());
    for (std::size_t i = 0; i < distanceHeights.size(); ++i)
    {
        Row row;
        row.distance = distanceHeights[i].first;
        row.height = distanceHeights[i].second;
        row.position = positions[i];
        const double d1 = row.distance - d0;
        const double d2 = length - d1;
        row.curvatureBulge = curved ? d1 * d2 / (2.0 * effectiveRadius) : 0.0;
        row.sightHeight = length > 0.0 ? z1 + (z2 - z1) * d1 / length : z1;
        row.clearance = row.sightHeight - row.height - row.curvatureBulge;
        row.fresnelRadius = wavelength > 0.0 && length > 0.0 ? std::sqrt(wavelength * d1 * d2 / length) : 0.0;
        row.fresnelClear = row.clearance >= row.fresnelRadius;
        _rows.push_back(row);
    }
    return true;
}

bool TerrainProfile::isBlocked() const
{
    for (const Row& row : _rows)
        if (row.clearance < 0.0) return true;
    return false;
}

bool TerrainProfile::isFresnelClear() const
{
    for (const Row& row : _rows)
        if (!row.fresnelClear) return false;
    return true;
}

void TerrainProfile::writeCsv(std::ostream& out) const
{
    const bool fresnel = _frequency > 0.0;
    out << (_geographic ? "distance,height,lon,lat,h" : "distance,height,x,y,z") << ",sight_height,clearance";
    if (fresnel) out << ",fresnel_radius,fresnel_clear";
    out << '\n';
    for (const Row& row : _rows)
    {
        out << number(row.distance) << ',' << number(row.height) << ',' << number(row.position.x()) << ','
            << number(row.position.y()) << ',' << number(row.position.z()) << ',' << number(row.sightHeight)
            << ',' << number(row.clearance);
        if (fresnel) out << ',' << number(row.fresnelRadius) << ',' << (row.fresnelClear ? "yes" : "no");
        out << '\n';
    }
}

void TerrainProfile::writeJson(std::ostream& out) const
{
    const bool fresnel = _frequency > 0.0;
    out << "{\"observer_height\":" << number(_observerHeight)
        << ",\"target_height\":" << number(_targetHeight) << ",\"k_factor\":" << number(_kFactor);
    if (fresnel) out << ",\"frequency_mhz\":" << number(_frequency);
    out << ",\"blocked\":" << (isBlocked() ? "true" : "false");
    if (fresnel) out << ",\"fresnel_clear\":" << (isFresnelClear() ? "true" : "false");
    out << ",\"rows\":[";
    for (std::size_t i = 0; i < _rows.size(); ++i)
    {
        const Row& row = _rows[i];
        out << (i ? "," : "") << "{\"distance\":" << number(row.distance)
            << ",\"height\":" << number(row.height) << (_geographic ? ",\"lon\":" : ",\"x\":")
            << number(row.position.x()) << (_geographic ? ",\"lat\":" : ",\"y\":") << number(row.position.y())
            << (_geographic ? ",\"h\":" : ",\"z\":") << number(row.position.z())
            << ",\"sight_height\":" << number(row.sightHeight) << ",\"clearance\":" << number(row.clearance);
        if (fresnel)
            out << ",\"fresnel_radius\":" << number(row.fresnelRadius)
                << ",\"fresnel_clear\":" << (row.fresnelClear ? "true" : "false");
        out << '}';
    }
    out << "]}\n";
}

} // namespace vrnSim
