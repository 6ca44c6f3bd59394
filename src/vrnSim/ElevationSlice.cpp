#include <vrnSim/ElevationSlice.h>

#include "Implementation/ElevationProfileMerge.h"
#include "Implementation/TerrainQuery.h"

#include <vrn/CoordinateSystemNode.h>
#include <vrn/Matrixd.h>
#include <vrn/Notify.h>
#include <vrn/Plane.h>
#include <vrn/Polytope.h>
#include <vrnUtil/PlaneIntersector.h>

#include <string>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>

namespace ElevationSliceUtils
{

namespace
{

// Steeper steps between neighbouring cut points are walls or tile skirts, not ground to walk along.
constexpr double MAX_PROFILE_SLOPE = 100.0;

struct Geodetic
{
    double _latitude = 0.0;
    double _longitude = 0.0;
    double _height = 0.0;
};

// The ellipsoid's own conversion, which stays exact on the polar axis where a single closed-form
// step divides by cos(latitude) = 0.
Geodetic toGeodetic(const vrn::EllipsoidModel& em, const vrn::Vec3d& position)
{
    Geodetic g;
    em.convertXYZToLatLongHeight(position.x(), position.y(), position.z(), g._latitude, g._longitude,
                                 g._height);
    return g;
}

vrn::Vec3d upVector(const Geodetic& g)
{
    double cosLat = std::cos(g._latitude);
    return vrn::Vec3d(cosLat * std::cos(g._longitude), cosLat * std::sin(g._longitude),
                      std::sin(g._latitude));
}

double surfaceRadius(const vrn::EllipsoidModel& em, const vrn::Vec3d& position)
{
    return position.length() - toGeodetic(em, position)._height;
}

double angleBetween(const vrn::Vec3d& unitA, const vrn::Vec3d& unitB)
{
    // Rounding can push the dot product of unit vectors just past 1, where acos has no answer.
    return std::acos(std::min(1.0, std::max(-1.0, unitA * unitB)));
}

// Distances along the ellipsoid surface from the start point, by the trapezoid rule over the
// surface radius sampled every step along the great-circle arc from the start toward the end.
// Built once per computation; looking a point up is a table index plus the remainder of its step.
class ArcDistanceTable
{
public:
    ArcDistanceTable(vrn::EllipsoidModel* em, const vrn::Vec3d& startPoint, const vrn::Vec3d& endPoint)
        : _em(em), _startPoint(startPoint), _startNormal(startPoint)
    {
        _startNormal.normalize();
        vrn::Vec3d endNormal = endPoint;
        endNormal.normalize();
        _startRadius = surfaceRadius(*_em, _startPoint);

        vrn::Vec3d axis = _startNormal ^ endNormal;
        axis.normalize();
        double totalAngle = angleBetween(endNormal, _startNormal);

        _radiusList.push_back(_startRadius);
        _distanceList.push_back(0.0);
        double previousRadius = _startRadius;
        for (double angle = _deltaAngle; angle < totalAngle; angle += _deltaAngle)
        {
            vrn::Vec3d rotated = vrn::Matrixd::transform3x3(_startPoint, vrn::Matrixd::rotate(angle, axis));
            double radius = surfaceRadius(*_em, rotated);
            _distanceList.push_back(_distanceList.back() + (radius + previousRadius) * _deltaAngle * 0.5);
            _radiusList.push_back(radius);
            previousRadius = radius;
        }
    }

    double computeDistance(const vrn::Vec3d& position) const
    {
        vrn::Vec3d direction = position;
        direction.normalize();
        double angle = angleBetween(direction, _startNormal);
        // floor() of a NaN angle (a NaN position) must not reach the integer conversion.
        double step = std::floor(angle / _deltaAngle);
        double last = static_cast<double>(_distanceList.size() - 1);
        if (!(step >= 0.0)) step = 0.0;
        if (step > last) step = last;
        std::size_t k = static_cast<std::size_t>(step);
        return _distanceList[k] + (surfaceRadius(*_em, position) + _radiusList[k]) * 0.5 *
                                      (angle - static_cast<double>(k) * _deltaAngle);
    }

private:
    vrn::ref_ptr<vrn::EllipsoidModel> _em;
    vrn::Vec3d _startPoint;
    vrn::Vec3d _startNormal;
    double _startRadius = 0.0;
    double _deltaAngle = 0.005;
    std::vector<double> _radiusList;
    std::vector<double> _distanceList;
};

std::vector<ProfilePiece>& scratchPieces()
{
    thread_local std::vector<ProfilePiece> pieces;
    return pieces;
}

/// Each point's distance along the profile and height, in two runs kept between slices.
struct ProfileValues
{
    std::vector<double> _distances, _heights;
};

ProfileValues& scratchValues()
{
    thread_local ProfileValues values;
    return values;
}

/// Whether a step of the profile is gentler than MAX_PROFILE_SLOPE, as fabs(dh / dd) < MAX_PROFILE_SLOPE
/// says it. Most steps are far from the limit either way, and a product tells them without the
/// division's wait: with |dh| < 99·|dd| the quotient rounds below 100, with |dh| > 101·|dd| above.
bool gentle(double dh, double dd)
{
    const double run = std::fabs(dd), rise = std::fabs(dh);
    if (rise < 0.99 * MAX_PROFILE_SLOPE * run) return true;
    if (rise > 1.01 * MAX_PROFILE_SLOPE * run) return false;
    return std::fabs(dh / dd) < MAX_PROFILE_SLOPE;
}

/// Fills the scratch runs with each point of the cut: its distance along the profile and its height.
/// Distances in a loop of their own, so that the square roots overlap rather than wait in line
/// behind the tests of each piece.
ProfileValues& profileValues(const vrnUtil::PlaneIntersector::Intersection& cut,
                             const ArcDistanceTable* arcDistances, const vrn::Vec3d& startPoint)
{
    const std::size_t n = cut._polyline.size();
    const vrn::Vec3d* polyline = cut._polyline.data();
    ProfileValues& values = scratchValues();
    if (values._distances.size() < n)
    {
        values._distances.resize(n);
        values._heights.resize(n);
    }
    double* distances = values._distances.data();
    double* heights = values._heights.data();
    if (arcDistances)
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            distances[i] = arcDistances->computeDistance(polyline[i]);
            heights[i] = cut._attributes[i];
        }
    }
    else
    {
        const double sx = startPoint.x(), sy = startPoint.y();
        for (std::size_t i = 0; i < n; ++i)
        {
            const double dx = polyline[i].x() - sx;
            const double dy = polyline[i].y() - sy;
            distances[i] = std::sqrt(dx * dx + dy * dy);
            heights[i] = polyline[i].z();
        }
    }
    return values;
}

/// Hands piece(a, b) each step of the cut's polyline that goes on the profile, from its first
/// point: a step of no distance, or steeper than ground to walk along, is left out.
template <class Piece>
void forEachPiece(const vrnUtil::PlaneIntersector::Intersection& cut, const ArcDistanceTable* arcDistances,
                  const vrn::Vec3d& startPoint, Piece&& piece)
{
    const std::size_t n = cut._polyline.size();
    const vrn::Vec3d* polyline = cut._polyline.data();
    const ProfileValues& values = profileValues(cut, arcDistances, startPoint);
    DistanceHeightXYZ previous, current;
    for (std::size_t i = 0; i < n; ++i)
    {
        const vrn::Vec3d& v = polyline[i];
        const double distance = values._distances[i];
        const double height = values._heights[i];
        // Field by field, for the same reason as the pieces.
        current._distance = distance;
        current._height = height;
        current._position.set(v.x(), v.y(), v.z());
        if (i > 0 && previous._distance != distance &&
            gentle(height - previous._height, distance - previous._distance))
            piece(previous, current);
        previous._distance = distance;
        previous._height = height;
        previous._position.set(v.x(), v.y(), v.z());
    }
}

void notifyGeodetic(const char* prefix, const Geodetic& g)
{
    vrn::notify(vrn::NOTICE) << prefix << "_lat = " << g._latitude << " " << prefix
                             << "_longitude = " << g._longitude << " " << prefix << "_height = " << g._height
                             << std::endl;
}

/// The stretches of the slice from start to end that the missing tiles span, merged and
/// ascending, and the first tile's reason.
void findUncoveredRanges(const vrnUtil::PlaneIntersector::MissingDataList& missing,
                         const ArcDistanceTable* arcDistances, const vrn::Vec3d& start, const vrn::Vec3d& end,
                         vrnSim::ElevationSlice::DistanceRangeList& uncovered, std::string& reason)
{
    using DistanceRange = vrnSim::ElevationSlice::DistanceRange;
    uncovered.clear();
    reason.clear();
    if (missing.empty()) return;
    reason = missing.front()._reason;

    // The slice's distances run from 0 at the start to the end's distance; a missing tile covers
    // the distances its bound spans along the slice.
    const vrn::Vec3d horizontal(end.x() - start.x(), end.y() - start.y(), 0.0);
    const double length = arcDistances ? arcDistances->computeDistance(end) : horizontal.length();
    vrnSim::ElevationSlice::DistanceRangeList ranges;
    for (const vrnUtil::PlaneIntersector::MissingData& m : missing)
    {
        if (!m._bound.valid() || !(length > 0.0))
        {
            ranges.emplace_back(0.0, std::max(0.0, length));
            continue;
        }
        const vrn::Vec3d& c = m._bound.center();
        double centre;
        if (arcDistances)
            centre = arcDistances->computeDistance(c);
        else
            centre = ((c - start) * horizontal) / length;
        const double lo = std::max(0.0, centre - m._bound.radius());
        const double hi = std::min(length, centre + m._bound.radius());
        if (lo <= hi) ranges.emplace_back(lo, hi);
    }
    std::sort(ranges.begin(), ranges.end());
    for (const DistanceRange& r : ranges)
    {
        if (!uncovered.empty() && r.first <= uncovered.back().second)
            uncovered.back().second = std::max(uncovered.back().second, r.second);
        else
            uncovered.push_back(r);
    }
    if (uncovered.empty()) reason.clear();
}

} // namespace

} // namespace ElevationSliceUtils

namespace vrnSim
{

ElevationSlice::ElevationSlice() : _dcrc(new DatabaseCacheReadCallback)
{
    _intersectionVisitor.setReadCallback(_dcrc.get());
}

void ElevationSlice::computeIntersections(vrn::Node* scene, unsigned int traversalMask)
{
    using namespace ElevationSliceUtils;

    vrn::EllipsoidModel* em = TerrainQuery::ellipsoidOf(scene);

    vrn::Vec3d upStart(0.0, 0.0, 1.0);
    vrn::Vec3d upEnd(0.0, 0.0, 1.0);
    if (em)
    {
        Geodetic start = toGeodetic(*em, _startPoint);
        Geodetic end = toGeodetic(*em, _endPoint);
        upStart = upVector(start);
        upEnd = upVector(end);
        if (vrn::isNotifyEnabled(vrn::NOTICE))
        {
            notifyGeodetic("start", start);
            notifyGeodetic("end", end);
        }
    }

    vrn::Vec3d normal = (_endPoint - _startPoint) ^ upStart;
    normal.normalize();
    vrn::Plane plane;
    plane.set(normal, _startPoint);

    vrn::Vec3d startBoundNormal = upStart ^ normal;
    startBoundNormal.normalize();
    vrn::Vec3d endBoundNormal = normal ^ upEnd;
    endBoundNormal.normalize();
    vrn::Polytope boundingPolytope;
    boundingPolytope.add(vrn::Plane(startBoundNormal, _startPoint));
    boundingPolytope.add(vrn::Plane(endBoundNormal, _endPoint));

    vrn::ref_ptr<vrnUtil::PlaneIntersector> intersector =
        new vrnUtil::PlaneIntersector(plane, boundingPolytope);
    // On a flat world the height is the point's own z.
    intersector->setRecordHeightsAsAttributes(em != nullptr);
    intersector->setEllipsoidModel(em);

    TerrainQuery::run(_intersectionVisitor, intersector.get(), scene, traversalMask);

    _intersections.clear();
    _distanceHeightIntersections.clear();

    std::unique_ptr<ArcDistanceTable> arcDistances;
    if (em) arcDistances.reset(new ArcDistanceTable(em, _startPoint, _endPoint));
    findUncoveredRanges(intersector->getMissingData(), arcDistances.get(), _startPoint, _endPoint,
                        _uncoveredRanges, _uncoveredReason);

    vrnUtil::PlaneIntersector::Intersections& cuts = intersector->getIntersections();
    if (cuts.empty())
    {
        if (vrn::isNotifyEnabled(vrn::NOTICE))
            vrn::notify(vrn::NOTICE) << "No intersections found." << std::endl;
        return;
    }

    for (vrnUtil::PlaneIntersector::Intersection& cut : cuts)
    {
        if (!cut._matrix.valid()) continue;
        for (vrn::Vec3d& v : cut._polyline)
            v = cut._matrix->preMult(v);
        cut._matrix = nullptr;
    }

    // A single cut, taken from its nearer end, usually gives its pieces strictly in order along
    // the profile with nothing overlapping: then they are written out as they come. Anything
    // else goes through the merge.
    if (cuts.size() == 1 && (!em || cuts.front()._attributes.size() == cuts.front()._polyline.size()))
    {
        const vrnUtil::PlaneIntersector::Intersection& cut = cuts.front();
        bool reversed = false;
        if (!em && cut._polyline.size() > 1)
        {
            auto distanceOf = [&](const vrn::Vec3d& v)
            {
                double dx = v.x() - _startPoint.x();
                double dy = v.y() - _startPoint.y();
                return std::sqrt(dx * dx + dy * dy);
            };
            reversed = distanceOf(cut._polyline.back()) < distanceOf(cut._polyline.front());
        }
        ProfileStream stream(_intersections, _distanceHeightIntersections);
        const ProfileValues& values = profileValues(cut, arcDistances.get(), _startPoint);
        if (stream.addRun(values._distances.data(), values._heights.data(), cut._polyline.data(),
                          cut._polyline.size(), reversed,
                          [](double dh, double dd) { return gentle(dh, dd); }))
            return;
    }

    std::vector<ProfilePiece>& pieces = scratchPieces();
    pieces.clear();
    for (const vrnUtil::PlaneIntersector::Intersection& cut : cuts)
    {
        // On the ellipsoid the heights come from the intersector, one per point; a cut without
        // them cannot be placed on the profile.
        if (em && cut._attributes.size() != cut._polyline.size()) continue;
        forEachPiece(cut, arcDistances.get(), _startPoint,
                     [&](const DistanceHeightXYZ& a, const DistanceHeightXYZ& b)
                     {
                         pieces.emplace_back();
                         ProfilePiece& piece = pieces.back();
                         // Field by field: a whole copy would read back what was just stored.
                         piece._p1._distance = a._distance;
                         piece._p1._height = a._height;
                         piece._p1._position = a._position;
                         piece._p2._distance = b._distance;
                         piece._p2._height = b._height;
                         piece._p2._position = b._position;
                     });
    }

    buildProfile(pieces, _intersections, _distanceHeightIntersections);
}

ElevationSlice::Vec3dList ElevationSlice::computeElevationSlice(vrn::Node* scene,
                                                                const vrn::Vec3d& startPoint,
                                                                const vrn::Vec3d& endPoint,
                                                                unsigned int traversalMask)
{
    ElevationSlice slice;
    slice.setStartPoint(startPoint);
    slice.setEndPoint(endPoint);
    slice.computeIntersections(scene, traversalMask);
    return slice.getIntersections();
}

void ElevationSlice::setDatabaseCacheReadCallback(DatabaseCacheReadCallback* dcrc)
{
    TerrainQuery::setCache(_dcrc, _intersectionVisitor, dcrc);
}

} // namespace vrnSim
