/*
 * Turns ground heights sampled along a line into a line-of-sight profile between an observer at
 * the first sample and a target at the last, then judges it and writes it as CSV or JSON. One
 * compute() gathers samples from an ElevationSlice and hands them to the other, which rebuilds the
 * rows and brackets uncovered ranges with unknown rows. The queries and both writers read those
 * stored rows, so their answers mean something once compute() has returned true.
 */
#include <vrnSim/TerrainProfile.h>

#include <vrnSim/ElevationSlice.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace vrnSim
{

namespace
{

const double speedOfLight = 299792458.0;

// Gives "null" for NaN and infinity, which JSON cannot express; the CSV output shares this, so
// unknown heights read "null" there too.
std::string number(double value)
{
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof(text), "%.10g", value);
    return text;
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
            quoted += char(c);
        }
        else if (c < 0x20)
        {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            quoted += escape;
        }
        else
            quoted += char(c);
    }
    return quoted + '"';
}

} // namespace

bool TerrainProfile::compute(vrn::Node* scene, const vrn::Vec3d& start, const vrn::Vec3d& end,
                             unsigned int traversalMask)
{
    ElevationSlice slice;
    slice.setStartPoint(start);
    slice.setEndPoint(end);
    slice.computeIntersections(scene, traversalMask);
    return compute(slice.getDistanceHeightIntersections(), slice.getIntersections(),
                   slice.getUncoveredRanges(), slice.getUncoveredReason());
}

// Both vectors are parallel, one entry per sample, and distances must ascend because the
// insertions below use binary search. Old results are dropped first, so a false return leaves an
// empty profile.
bool TerrainProfile::compute(const std::vector<std::pair<double, double>>& distanceHeights,
                             const std::vector<vrn::Vec3d>& positions,
                             const DistanceRangeList& uncoveredRanges, const std::string& uncoveredReason)
{
    _rows.clear();
    _uncoveredRanges.clear();
    _uncoveredReason.clear();
    if (distanceHeights.empty() || distanceHeights.size() != positions.size()) return false;
    _uncoveredRanges = uncoveredRanges;
    _uncoveredReason = uncoveredReason;

    const double d0 = distanceHeights.front().first;
    const double length = distanceHeights.back().first - d0;
    const double z1 = distanceHeights.front().second + _observerHeight;
    const double z2 = distanceHeights.back().second + _targetHeight;
    const double effectiveRadius = _kFactor * _earthRadius;
    // A zero, negative or non-finite effective radius switches the curvature term off and treats
    // the earth as flat.
    const bool curved = std::isfinite(effectiveRadius) && effectiveRadius > 0.0;
    // The frequency is in MHz: 300 gives a wavelength of about 1 m. Zero here marks that no
    // Fresnel radius is wanted.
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
        // The bulge is zero at both ends and largest midway: 5000 * 5000 / (2 * 8500000) is about
        // 1.47 for a path of 10000.
        row.curvatureBulge = curved ? d1 * d2 / (2.0 * effectiveRadius) : 0.0;
        row.sightHeight = length > 0.0 ? z1 + (z2 - z1) * d1 / length : z1;
        row.clearance = row.sightHeight - row.height - row.curvatureBulge;
        // First Fresnel zone radius: wavelength 1 at the middle of a 10000 path gives sqrt(5000 *
        // 5000 / 10000) = 50.
        row.fresnelRadius = wavelength > 0.0 && length > 0.0 ? std::sqrt(wavelength * d1 * d2 / length) : 0.0;
        row.fresnelClear = row.clearance >= row.fresnelRadius;
        _rows.push_back(row);
    }

    // Each stretch of unseen ground is bounded by two rows that carry the line of sight but no
    // ground, so a reader of the rows sees where the answer stops being known.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Builds the row to be inserted at index `before`, interpolating x and y between the rows on
    // either side. With a neighbour on one side only, a and b coincide, the span is zero and that
    // neighbour's position is used.
    auto unknownRow = [&](double distance, std::size_t before)
    {
        Row row;
        row.distance = distance;
        row.height = nan;
        const Row* prev = before > 0 ? &_rows[before - 1] : nullptr;
        const Row* next = before < _rows.size() ? &_rows[before] : nullptr;
        const Row* a = prev ? prev : next;
        const Row* b = next ? next : prev;
        const double span = b->distance - a->distance;
        const double t = span > 0.0 ? (distance - a->distance) / span : 0.0;
        row.position.set(a->position.x() + (b->position.x() - a->position.x()) * t,
                         a->position.y() + (b->position.y() - a->position.y()) * t, nan);
        const double d1 = distance - d0;
        const double d2 = length - d1;
        row.curvatureBulge = curved ? d1 * d2 / (2.0 * effectiveRadius) : 0.0;
        row.sightHeight = length > 0.0 ? z1 + (z2 - z1) * d1 / length : z1;
        row.clearance = nan;
        // A range may reach past the sampled ends, where d1 or d2 turns negative; the extra tests
        // keep sqrt from yielding NaN.
        row.fresnelRadius = wavelength > 0.0 && length > 0.0 && d1 > 0.0 && d2 > 0.0
                                ? std::sqrt(wavelength * d1 * d2 / length)
                                : 0.0;
        row.fresnelClear = false;
        row.known = false;
        return row;
    };
    auto byDistance = [](const Row& row, double distance) { return row.distance < distance; };
    auto beforeRow = [](double distance, const Row& row) { return distance < row.distance; };
    for (const DistanceRange& range : _uncoveredRanges)
    {
        // The opening row goes after samples at the same distance and the closing row before them,
        // so samples on the borders stay outside the pair: samples 0, 10, 20 with range 10 to 20
        // become 0, 10, 10?, 20?, 20.
        auto from = std::upper_bound(_rows.begin(), _rows.end(), range.first, beforeRow);
        const std::size_t at = std::size_t(from - _rows.begin());
        _rows.insert(from, unknownRow(range.first, at));
        // Inserting invalidates iterators, hence the index; starting at + 1 keeps the closing row
        // behind its opening row even for a range of zero length.
        auto to =
            std::lower_bound(_rows.begin() + std::ptrdiff_t(at + 1), _rows.end(), range.second, byDistance);
        const std::size_t atEnd = std::size_t(to - _rows.begin());
        _rows.insert(to, unknownRow(range.second, atEnd));
    }
    return true;
}

// Unknown rows have a NaN clearance, which never compares below zero, so they cannot block. A
// clearance of exactly zero does not block either.
bool TerrainProfile::isBlocked() const
{
    for (const Row& row : _rows)
        if (row.clearance < 0.0) return true;
    return false;
}

// Speaks for known rows alone and is true for an empty profile; writeJson() pairs it with
// isComplete() before reporting true.
bool TerrainProfile::isFresnelClear() const
{
    for (const Row& row : _rows)
        if (row.known && !row.fresnelClear) return false;
    return true;
}

TerrainProfile::Status TerrainProfile::getStatus() const
{
    // Blocking is tested first because one known obstruction settles the matter, whatever the
    // unseen ground holds.
    if (isBlocked()) return BLOCKED;
    return isComplete() ? CLEAR : UNKNOWN;
}

const char* TerrainProfile::getStatusName(Status status)
{
    switch (status)
    {
    case CLEAR:
        return "clear";
    case BLOCKED:
        return "blocked";
    case UNKNOWN:
        break;
    }
    return "unknown";
}

void TerrainProfile::writeCsv(std::ostream& out) const
{
    // Read at writing time, while the radii date from compute(); a frequency changed in between
    // would not match them.
    const bool fresnel = _frequency > 0.0;
    out << (_geographic ? "distance,height,lon,lat,h" : "distance,height,x,y,z") << ",sight_height,clearance";
    if (fresnel) out << ",fresnel_radius,fresnel_clear";
    out << '\n';
    for (const Row& row : _rows)
    {
        out << number(row.distance) << ',' << number(row.height) << ',' << number(row.position.x()) << ','
            << number(row.position.y()) << ',' << number(row.position.z()) << ',' << number(row.sightHeight)
            << ',' << number(row.clearance);
        // Must follow the same condition as the header, or the columns would no longer line up.
        if (fresnel)
            out << ',' << number(row.fresnelRadius) << ','
                << (!row.known         ? "unknown"
                    : row.fresnelClear ? "yes"
                                       : "no");
        out << '\n';
    }
}

void TerrainProfile::writeJson(std::ostream& out) const
{
    const bool fresnel = _frequency > 0.0;
    out << "{\"observer_height\":" << number(_observerHeight)
        << ",\"target_height\":" << number(_targetHeight) << ",\"k_factor\":" << number(_kFactor);
    if (fresnel) out << ",\"frequency_mhz\":" << number(_frequency);
    // Over unseen ground a path that known ground does not block is neither clear nor blocked.
    const Status status = getStatus();
    out << ",\"status\":\"" << getStatusName(status) << '"';
    out << ",\"blocked\":" << (status == BLOCKED ? "true" : status == CLEAR ? "false" : "null");
    // A known violation gives false even on an incomplete profile; null is left for profiles with
    // gaps but no violation.
    if (fresnel)
        out << ",\"fresnel_clear\":" << (!isFresnelClear() ? "false" : isComplete() ? "true" : "null");
    out << ",\"uncovered\":[";
    for (std::size_t i = 0; i < _uncoveredRanges.size(); ++i)
        out << (i ? "," : "") << '[' << number(_uncoveredRanges[i].first) << ','
            << number(_uncoveredRanges[i].second) << ']';
    out << ']';
    if (!_uncoveredReason.empty()) out << ",\"uncovered_reason\":" << jsonString(_uncoveredReason);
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
            out << ",\"fresnel_radius\":" << number(row.fresnelRadius) << ",\"fresnel_clear\":"
                << (!row.known         ? "null"
                    : row.fresnelClear ? "true"
                                       : "false");
        // Written for unknown rows only, so a reader should take a missing key as known.
        if (!row.known) out << ",\"known\":false";
        out << '}';
    }
    out << "]}\n";
}

} // namespace vrnSim
