#pragma once

#include <vrn/Referenced.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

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

private:
    std::vector<vrn::Vec3d>& _positions;
    std::vector<std::pair<double, double>>& _distanceHeights;
    /// The last piece's ends, forward; only their distances and heights are kept.
    DistanceHeightXYZ _previous1, _previous2;
    bool _started = false;
};

} // namespace ElevationSliceUtils
