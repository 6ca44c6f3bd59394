#pragma once

#include <vrnSim/Export.h>

#include <vrn/Node.h>
#include <vrn/Vec3d.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vrnSim
{

/// The ground between two antennas as a radio planner reads it: per point of the terrain's
/// elevation slice, the height, the straight line of sight between the two antenna heights, the
/// clearance between them, and with a frequency the first Fresnel zone.
///
///   TerrainProfile profile;
///   profile.setObserverHeight(30.0);
///   profile.setFrequency(2400.0);
///   if (profile.compute(terrain.get(), a, b)) profile.writeCsv(std::cout);
///
/// Earth curvature uses an effective earth radius of k times the real one (k = 4/3 by default,
/// the standard atmosphere): the ground at distance d of a path of length D is raised by
/// d (D - d) / (2 k R) before it is compared with the line, which stays straight. k = 0 or
/// infinity gives a flat earth. The antennas stand on the profile's first and last points.
///
/// Where the slice crossed ground it could not see (a hole in the data, a tile that failed to
/// load), the answer is unknown there: each such stretch adds two rows at its ends with known
/// false and the height and clearance NaN, isComplete() is false, and unless known ground
/// already blocks the path getStatus() says UNKNOWN rather than CLEAR.
class VRNSIM_EXPORT TerrainProfile
{
public:
    struct Row
    {
        double distance;       ///< along the ground from the start
        double height;         ///< of the terrain
        vrn::Vec3d position;   ///< world point of the terrain
        double curvatureBulge; ///< added to the terrain for the comparison
        double sightHeight;    ///< of the line of sight above the same datum as height
        double clearance;      ///< sight height minus terrain height and bulge; negative where blocked
        double fresnelRadius;  ///< of the first zone; 0 without a frequency
        bool fresnelClear;     ///< the whole first zone clears the terrain
        bool known = true;     ///< false at the ends of a stretch of unseen ground
    };

    using DistanceRange = std::pair<double, double>;
    using DistanceRangeList = std::vector<DistanceRange>;

    enum Status
    {
        CLEAR,
        BLOCKED,
        UNKNOWN
    };

    void setObserverHeight(double height) { _observerHeight = height; }
    double getObserverHeight() const { return _observerHeight; }
    void setTargetHeight(double height) { _targetHeight = height; }
    double getTargetHeight() const { return _targetHeight; }
    void setKFactor(double k) { _kFactor = k; }
    double getKFactor() const { return _kFactor; }
    /// In MHz; 0 (the default) leaves the Fresnel zone out.
    void setFrequency(double megahertz) { _frequency = megahertz; }
    double getFrequency() const { return _frequency; }
    void setEarthRadius(double radius) { _earthRadius = radius; }
    double getEarthRadius() const { return _earthRadius; }
    /// The positions handed to compute() are longitude, latitude (degrees) and height, and the
    /// outputs name them lon, lat and h instead of x, y and z.
    void setGeographic(bool geographic) { _geographic = geographic; }
    bool getGeographic() const { return _geographic; }

    /// Slices the scene from start to end (an ElevationSlice) and fills the rows. False, with no
    /// rows, when the slice meets no terrain.
    bool compute(vrn::Node* scene, const vrn::Vec3d& start, const vrn::Vec3d& end,
                 unsigned int traversalMask = 0xffffffff);
    /// Fills the rows from a slice's points, distance ascending, one position per point, and the
    /// stretches of unseen ground (distance ranges, ascending) with the reason they are unseen.
    bool compute(const std::vector<std::pair<double, double>>& distanceHeights,
                 const std::vector<vrn::Vec3d>& positions, const DistanceRangeList& uncoveredRanges = {},
                 const std::string& uncoveredReason = std::string());

    const std::vector<Row>& getRows() const { return _rows; }
    /// Some point of the terrain stands above the line of sight.
    bool isBlocked() const;
    /// With a frequency: the first Fresnel zone is clear everywhere it is known.
    bool isFresnelClear() const;
    /// Stretches of the path whose ground was not seen; empty when the whole path was.
    const DistanceRangeList& getUncoveredRanges() const { return _uncoveredRanges; }
    const std::string& getUncoveredReason() const { return _uncoveredReason; }
    bool isComplete() const { return _uncoveredRanges.empty(); }
    /// BLOCKED where known ground blocks the path, otherwise UNKNOWN where some was not seen.
    Status getStatus() const;
    /// "clear", "blocked" or "unknown".
    static const char* getStatusName(Status status);

    /// A header, then one line per row.
    void writeCsv(std::ostream& out) const;
    /// One JSON document: the settings and the rows.
    void writeJson(std::ostream& out) const;

private:
    double _observerHeight = 2.0;
    double _targetHeight = 2.0;
    double _kFactor = 4.0 / 3.0;
    double _frequency = 0.0;
    double _earthRadius = 6371000.0;
    bool _geographic = false;
    std::vector<Row> _rows;
    DistanceRangeList _uncoveredRanges;
    std::string _uncoveredReason;
};

} // namespace vrnSim
