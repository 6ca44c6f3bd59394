#pragma once

#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

// Reduction of the pieces an elevation slice cuts from the terrain to one profile that shows, at
// every distance along the slice, the uppermost surface. The slice hands in short segments in the
// (distance, height) plane of the profile; where tiles, levels of detail or objects on the ground
// overlap, so do their segments. mergeSegments() rewrites the set until no segment overlaps its
// neighbours, keeping the upper parts, and copyOutProfile() writes the result as ordered points.
// Private to the library: the header is not installed.
//
//   ElevationSliceUtils::SegmentSet segments;
//   segments.insert(Segment(new Point(0, 10, a), new Point(100, 10, b)));
//   ...
//   ElevationSliceUtils::mergeSegments(segments);
//   ElevationSliceUtils::copyOutProfile(segments, positions, distanceHeights);
//
// Heights and distances that differ by less than 0.001 count as equal in the merge; the world
// position of each point only rides along, interpolated as the point is.
namespace ElevationSliceUtils
{

/// One profile sample: distance along the slice, height, and where it is in the world.
struct DistanceHeightXYZ
{
    DistanceHeightXYZ() = default;
    DistanceHeightXYZ(double distance, double height, const vrn::Vec3d& position)
        : _distance(distance), _height(height), _position(position)
    {
    }

    double _distance = 0.0;
    double _height = 0.0;
    vrn::Vec3d _position;
};

/// A profile sample shared by the segments that end at it. Points are ordered by distance, then
/// by height; two points are equivalent when neither comes first.
class Point : public vrn::Referenced, public DistanceHeightXYZ
{
public:
    Point() = default;
    Point(double distance, double height, const vrn::Vec3d& position)
        : DistanceHeightXYZ(distance, height, position)
    {
    }

    bool operator<(const Point& rhs) const
    {
        if (_distance < rhs._distance) return true;
        if (rhs._distance < _distance) return false;
        return _height < rhs._height;
    }

protected:
    ~Point() override;
};

/// How a segment (the first) stands to a segment after it (the second) along the profile.
enum Relation
{
    NO_RELATION = 0, ///< none of the others; only NaN values get here
    SAME = 1,        ///< both ends equal exactly
    APART = 2,       ///< no overlap, or a joint at one distance with a height step
    CHAINED = 3,     ///< the second begins where the first ends, within 0.001 in both
    OVERLAPPING = 4, ///< the distance ranges overlap partly
    ENCLOSING = 5,   ///< the first's range contains the second's
    ENCLOSED = 6     ///< the second's range contains the first's
};

// Distances and heights closer than this are one profile position; terrain is in metres, so a
// millimetre is well below anything a profile chart shows.
constexpr double TOLERANCE = 0.001;

inline bool overlaps(Relation relation)
{
    return relation == OVERLAPPING || relation == ENCLOSING || relation == ENCLOSED;
}

// Over anything with a _distance and a _height.
template <class P> bool within(double distance, const P& p1, const P& p2)
{
    return p1._distance <= distance && distance <= p2._distance;
}

template <class P> bool before(const P& a, const P& b)
{
    if (a._distance < b._distance) return true;
    if (b._distance < a._distance) return false;
    return a._height < b._height;
}

template <class P> Relation classify(const P& l1, const P& l2, const P& r1, const P& r2)
{
    if (l1._distance == r1._distance && l1._height == r1._height && l2._distance == r2._distance &&
        l2._height == r2._height)
        return SAME;
    if (std::fabs(l2._distance - r1._distance) < TOLERANCE && std::fabs(l2._height - r1._height) < TOLERANCE)
        return CHAINED;
    if (l2._distance - r1._distance == 0.0) return APART;
    if (l1._distance > r2._distance || r1._distance > l2._distance) return APART;
    if (within(r1._distance, l1, l2) && within(r2._distance, l1, l2)) return ENCLOSING;
    if (within(l1._distance, r1, r2) && within(l2._distance, r1, r2)) return ENCLOSED;
    if (within(l1._distance, r1, r2) || within(l2._distance, r1, r2) || within(r1._distance, l1, l2) ||
        within(r2._distance, l1, l2))
        return OVERLAPPING;
    return NO_RELATION;
}

/// Adds a point to the end of the profile's lists. Neighbouring tiles each give their shared border
/// point, equal only to rounding, and a tile that the slice only grazes at a corner gives a segment
/// of no length; listing such a point twice would double it at every seam of the profile.
inline void appendPoint(const DistanceHeightXYZ& point, std::vector<vrn::Vec3d>& positions,
                        std::vector<std::pair<double, double>>& distanceHeights)
{
    if (!distanceHeights.empty())
    {
        const double dd = point._distance - distanceHeights.back().first;
        const double dh = point._height - distanceHeights.back().second;
        if (dd * dd + dh * dh < 1e-6) return;
    }
    positions.push_back(point._position);
    distanceHeights.emplace_back(point._distance, point._height);
}

/// A straight piece of the profile between two points. Construction puts the point that comes
/// first (smaller distance, or at one distance the lower one) into p1, so a segment always runs
/// forward. Segments are ordered by p1, then p2; both points must be non-null.
class Segment
{
public:
    Segment(Point* p1, Point* p2);

    bool operator<(const Segment& rhs) const;

    Point* getP1() const { return _p1.get(); }
    Point* getP2() const { return _p2.get(); }

    /// The height of this segment's line at a distance, extrapolated outside the segment. A
    /// segment of zero distance span counts as level at p1's height.
    double heightAt(double distance) const;

    /// p1 or p2 when the distance is exactly theirs, else a new point on this segment's line
    /// (extrapolated outside the segment, never clamped).
    Point* createPoint(double distance) const;

    /// Where the lines of this segment and another cross, as a point of this segment. Parallel
    /// lines give p2; a crossing outside this segment gives its nearer end. Both are reported.
    Point* createIntersectionPoint(const Segment& other) const;

    /// The relation of this segment (the first) to another (the second).
    Relation classify(const Segment& other) const;

private:
    vrn::ref_ptr<Point> _p1;
    vrn::ref_ptr<Point> _p2;
};

/// One segment per equivalence class: inserting an equivalent segment again changes nothing.
using SegmentSet = std::set<Segment>;

/// The number of (segment, follower) pairs that still overlap, counting from each segment over
/// the run of followers that overlap, enclose or are enclosed by it.
unsigned int countOverlaps(const SegmentSet& segments);

/// Merges the set in place, pass after pass, until the overlap count stops changing or is 0.
void mergeSegments(SegmentSet& segments);

/// Replaces both lists with the profile's points in set order; a segment chained to the one
/// before it adds only its end. The lists always have the same length.
void copyOutProfile(const SegmentSet& segments, std::vector<vrn::Vec3d>& positions,
                    std::vector<std::pair<double, double>>& distanceHeights);

/// A piece of the profile by value: the two ends of a segment, in either order.
struct ProfilePiece
{
    DistanceHeightXYZ _p1;
    DistanceHeightXYZ _p2;
};

/// The profile of the pieces: the same lists that inserting each piece into a SegmentSet, in the
/// order given, then mergeSegments() and copyOutProfile() give, without a heap object per piece
/// where nothing overlaps. Reorders the pieces.
void buildProfile(std::vector<ProfilePiece>& pieces, std::vector<vrn::Vec3d>& positions,
                  std::vector<std::pair<double, double>>& distanceHeights);

/// The profile of pieces that come one at a time, each strictly after the one before along the
/// profile (as the pieces of one cut do, taken from its nearer end): the lists buildProfile()
/// gives for those pieces in that order, written as they come, with nothing kept per piece. add()
/// returns false at the first piece out of that order, not finite, or overlapping the one before;
/// the lists are then unfinished and the pieces must go through buildProfile() instead.
class ProfileStream
{
public:
    /// Empties both lists.
    ProfileStream(std::vector<vrn::Vec3d>& positions,
                  std::vector<std::pair<double, double>>& distanceHeights);

    /// A piece by its two ends, in either order.
    bool add(const DistanceHeightXYZ& a, const DistanceHeightXYZ& b);

    /// add() for each step between neighbouring points of a run, from its first point or,
    /// reversed, from its last, where the two distances differ and keep(height step, distance
    /// step) takes the step onto the profile; false where add() is. The same lists as those calls,
    /// kept in registers rather than in the stream between pieces.
    template <class Keep>
    bool addRun(const double* distances, const double* heights, const vrn::Vec3d* positions, std::size_t n,
                bool reversed, Keep&& keep);

private:
    std::vector<vrn::Vec3d>& _positions;
    std::vector<std::pair<double, double>>& _distanceHeights;
    /// The last piece's ends, forward; only their distances and heights are kept.
    DistanceHeightXYZ _previous1, _previous2;
    bool _started = false;
};

// Inline: a slice streams a piece per triangle it cuts, and the calls would cost more than the tests.
inline ProfileStream::ProfileStream(std::vector<vrn::Vec3d>& positions,
                                    std::vector<std::pair<double, double>>& distanceHeights)
    : _positions(positions), _distanceHeights(distanceHeights)
{
    _positions.clear();
    _distanceHeights.clear();
}

inline bool ProfileStream::add(const DistanceHeightXYZ& a, const DistanceHeightXYZ& b)
{
    // What buildProfile() does to a run of pieces it finds strictly ascending, a piece at a time:
    // each turned to run forward, then written out unless it overlaps the one before.
    if (!(std::isfinite(a._distance) && std::isfinite(a._height) && std::isfinite(b._distance) &&
          std::isfinite(b._height)))
        return false;
    const bool backward = before(b, a);
    const DistanceHeightXYZ& p1 = backward ? b : a;
    const DistanceHeightXYZ& p2 = backward ? a : b;
    Relation relation = NO_RELATION;
    if (_started)
    {
        // Strictly after the last piece, as before() orders pieces.
        if (!(before(_previous1, p1) || (!before(p1, _previous1) && before(_previous2, p2)))) return false;
        relation = classify(_previous1, _previous2, p1, p2);
        if (overlaps(relation)) return false;
    }
    if (!_started || relation != CHAINED) appendPoint(p1, _positions, _distanceHeights);
    appendPoint(p2, _positions, _distanceHeights);
    _started = true;
    // Field by field: a whole copy would read back what the caller has just stored.
    _previous1._distance = p1._distance;
    _previous1._height = p1._height;
    _previous2._distance = p2._distance;
    _previous2._height = p2._height;
    return true;
}

template <class Keep>
bool ProfileStream::addRun(const double* distances, const double* heights, const vrn::Vec3d* positions,
                           std::size_t n, bool reversed, Keep&& keep)
{
    struct End
    {
        double _distance, _height;
        const vrn::Vec3d* _position;
    };
    End previous1{_previous1._distance, _previous1._height, nullptr};
    End previous2{_previous2._distance, _previous2._height, nullptr};
    bool started = _started;
    // The last point written, as appendPoint() reads it back from the lists.
    bool written = !_distanceHeights.empty();
    double lastDistance = written ? _distanceHeights.back().first : 0.0;
    double lastHeight = written ? _distanceHeights.back().second : 0.0;
    auto append = [&](const End& point)
    {
        if (written)
        {
            const double dd = point._distance - lastDistance;
            const double dh = point._height - lastHeight;
            if (dd * dd + dh * dh < 1e-6) return;
        }
        _positions.push_back(*point._position);
        _distanceHeights.emplace_back(point._distance, point._height);
        lastDistance = point._distance;
        lastHeight = point._height;
        written = true;
    };
    bool ok = true;
    End previous{0.0, 0.0, nullptr};
    for (std::size_t k = 0; k < n; ++k)
    {
        const std::size_t i = reversed ? n - 1 - k : k;
        const End current{distances[i], heights[i], positions + i};
        if (k > 0 && previous._distance != current._distance &&
            keep(current._height - previous._height, current._distance - previous._distance))
        {
            // The usual step, on from the far end of the last piece: add() finds it after that
            // piece (whose near end lies before this one's, every piece spanning some distance)
            // and chained to it, and writes only its own far end.
            if (started && previous._distance == previous2._distance &&
                previous._height == previous2._height && previous._distance < current._distance &&
                std::isfinite(current._distance) && std::isfinite(current._height))
            {
                append(current);
                previous1 = previous;
                previous2 = current;
                previous = current;
                continue;
            }
            // Any other: add(previous, current), step for step.
            if (!(std::isfinite(previous._distance) && std::isfinite(previous._height) &&
                  std::isfinite(current._distance) && std::isfinite(current._height)))
            {
                ok = false;
                break;
            }
            const bool backward = before(current, previous);
            const End& p1 = backward ? current : previous;
            const End& p2 = backward ? previous : current;
            Relation relation = NO_RELATION;
            if (started)
            {
                if (!(before(previous1, p1) || (!before(p1, previous1) && before(previous2, p2))))
                {
                    ok = false;
                    break;
                }
                relation = classify(previous1, previous2, p1, p2);
                if (overlaps(relation))
                {
                    ok = false;
                    break;
                }
            }
            if (!started || relation != CHAINED) append(p1);
            append(p2);
            started = true;
            previous1 = p1;
            previous2 = p2;
        }
        previous = current;
    }
    _started = started;
    _previous1._distance = previous1._distance;
    _previous1._height = previous1._height;
    _previous2._distance = previous2._distance;
    _previous2._height = previous2._height;
    return ok;
}

} // namespace ElevationSliceUtils
