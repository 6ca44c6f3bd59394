/*
 * Reduces cut segments, given as distance and height along a profile, to their upper outline:
 * where two cover the same distances, the higher stays and the lower is cut back or dropped.
 * buildProfile() puts the pieces in order and tries to copy them straight out; only when that
 * meets an overlap do they become a SegmentSet. mergeSegments() then sweeps the set with MergePass
 * until no overlap is left or a sweep no longer changes their number, and copyOutProfile() writes
 * the points. Everything relies on the order by first end, because overlaps are looked for only
 * among the segments that directly follow one another.
 */
#include "Implementation/ElevationProfileMerge.h"

#include <vrn/Notify.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <ostream>

namespace ElevationSliceUtils
{

namespace
{

// Safety nets against rewriting rules that could, with degenerate numbers, keep undoing each
// other's work: a pass gives up after this many rewrites per segment it started with, the merge
// after this many passes. Real profiles settle in a handful of passes with a few rewrites each.
constexpr std::size_t REWRITES_PER_SEGMENT = 64;
// Added to the per-segment share rather than compared with it: a pass over 10 segments may do 1024
// + 64 * 10 = 1664 rewrites. Segments added during the pass do not raise the budget.
constexpr std::size_t MIN_REWRITES_PER_PASS = 1024;
constexpr unsigned int MAX_PASSES = 100;

// Both ends count as inside, so a segment that starts exactly where the other stops still passes
// the check in overlapping().
bool within(double distance, const Segment& segment)
{
    return segment.getP1()->_distance <= distance && distance <= segment.getP2()->_distance;
}

// Compares first ends, then second ends, as Segment::operator< does. Two pieces of which neither
// is before the other are equivalent, and buildProfile() keeps one of them.
bool before(const ProfilePiece& a, const ProfilePiece& b)
{
    if (before(a._p1, b._p1)) return true;
    if (before(b._p1, a._p1)) return false;
    return before(a._p2, b._p2);
}

// The ends of a segment of either kind.
const DistanceHeightXYZ& firstEnd(const Segment& s)
{
    return *s.getP1();
}
const DistanceHeightXYZ& secondEnd(const Segment& s)
{
    return *s.getP2();
}
const DistanceHeightXYZ& firstEnd(const ProfilePiece& s)
{
    return s._p1;
}
const DistanceHeightXYZ& secondEnd(const ProfilePiece& s)
{
    return s._p2;
}

// Counts, for each segment, the unbroken row of overlapping segments right after it. If A overlaps
// B and C, and B overlaps C, the result is 3. The row ends at the first segment that does not
// overlap, so the range must be sorted.
template <class Iterator> unsigned int countOverlapsIn(Iterator begin, Iterator end)
{
    unsigned int count = 0;
    for (Iterator q = begin; q != end; ++q)
    {
        for (Iterator r = std::next(q);
             r != end && overlaps(classify(firstEnd(*q), secondEnd(*q), firstEnd(*r), secondEnd(*r))); ++r)
            ++count;
    }
    return count;
}

/// Cuts of several drawables (tiles) arrive one after the other, each in order or in reverse order
/// along the profile. Each such run put the right way round, and the runs set side by side by the
/// piece each starts with, the whole is often strictly ascending already: then it is the one order
/// a stable sort gives, with nothing equivalent to drop, and the pieces take it. Leaves the pieces
/// as they are and returns false otherwise.
bool orderRuns(std::vector<ProfilePiece>& pieces)
{
    // A half-open index range into pieces, from _first up to but excluding _end. A reversed run is
    // stored as it arrived and only turned round when copied.
    struct Run
    {
        std::size_t _first, _end;
        bool _reversed;
    };
    // Both buffers outlive the call to save allocations, so they still hold old entries and are
    // cleared before use. After the final swap, ordered owns the storage the caller's vector had
    // before.
    thread_local std::vector<Run> runs;
    thread_local std::vector<ProfilePiece> ordered;
    // A run: pieces that follow one another along the profile, each starting where the one before
    // ends (the stretch of one cut between two pieces left out).
    auto same = [](const DistanceHeightXYZ& a, const DistanceHeightXYZ& b)
    { return a._distance == b._distance && a._height == b._height; };
    // The joint must match exactly in distance and height, without tolerance; the position is not
    // compared.
    auto follows = [&](const ProfilePiece& a, const ProfilePiece& b)
    { return same(a._p2, b._p1) && before(a, b); };
    runs.clear();
    for (std::size_t i = 0; i < pieces.size();)
    {
        std::size_t end = i + 1;
        // The first two pieces settle the direction of the whole run. Connected pieces spanning
        // 4-6, 2-4, 0-2 and then a separate 8-9 give the run {0, 3, reversed} and the run {3, 4,
        // forward}; a lone piece counts as forward.
        const bool reversed = end < pieces.size() && follows(pieces[end], pieces[i]);
        while (end < pieces.size() &&
               (reversed ? follows(pieces[end], pieces[end - 1]) : follows(pieces[end - 1], pieces[end])))
            ++end;
        runs.push_back(Run{i, end, reversed});
        i = end;
    }
    // The piece that comes first along the profile, which in a reversed run is the last one
    // stored.
    auto head = [&](const Run& run) -> const ProfilePiece&
    { return run._reversed ? pieces[run._end - 1] : pieces[run._first]; };
    std::stable_sort(runs.begin(), runs.end(),
                     [&](const Run& a, const Run& b) { return before(head(a), head(b)); });
    ordered.clear();
    for (const Run& run : runs)
    {
        // Inside a run the order is strict already, so only the seams need a test. Runs 0-2, 2-4
        // and 1-3 fail here, as 2-4 is not before 1-3. Only ordered has been written so far, which
        // is why the pieces are still untouched.
        if (!ordered.empty() && !before(ordered.back(), head(run))) return false;
        if (run._reversed)
            ordered.insert(ordered.end(),
                           std::make_reverse_iterator(pieces.begin() + std::ptrdiff_t(run._end)),
                           std::make_reverse_iterator(pieces.begin() + std::ptrdiff_t(run._first)));
        else
            ordered.insert(ordered.end(), pieces.begin() + std::ptrdiff_t(run._first),
                           pieces.begin() + std::ptrdiff_t(run._end));
    }
    pieces.swap(ordered);
    return true;
}

/// With StopAtOverlap, gives up (and returns false) at the first segment that overlaps the one
/// before it: for a sorted run that is the first overlap of all, so the run needs no merge when it
/// returns true.
template <bool StopAtOverlap, class Iterator>
bool copyOutProfileOf(Iterator begin, Iterator end, std::vector<vrn::Vec3d>& positions,
                      std::vector<std::pair<double, double>>& distanceHeights)
{
    // Clearing first also matters for a second attempt: a run that stops at an overlap leaves
    // half-filled outputs behind, and the later copyOutProfile() starts them afresh.
    positions.clear();
    distanceHeights.clear();
    auto append = [&](const DistanceHeightXYZ& point) { appendPoint(point, positions, distanceHeights); };
    Iterator previous = end;
    for (Iterator segment = begin; segment != end; ++segment)
    {
        Relation relation = NO_RELATION;
        if (previous != end)
        {
            relation =
                classify(firstEnd(*previous), secondEnd(*previous), firstEnd(*segment), secondEnd(*segment));
            if (StopAtOverlap && overlaps(relation)) return false;
        }
        // A chained segment shares its first end with the previous one, so only its second end is
        // added. With 0-2 chained to 2-4 and then a gap before 6-8, the points handed on are 0, 2,
        // 4, 6, 8.
        if (previous == end || relation != CHAINED) append(firstEnd(*segment));
        append(secondEnd(*segment));
        previous = segment;
    }
    return true;
}

void notifyPoint(const char* label, const Point& point)
{
    vrn::notify(vrn::NOTICE) << label << point._distance << " " << point._height << std::endl;
}

// One sweep over the set, from its first segment to its last, resolving each overlap between the
// current segment (lhs) and the segments after it (rhs) by the rule of their relation. The rules
// erase and insert segments while the sweep runs; std::set keeps every other iterator valid, and
// each rule works on copies of lhs and rhs, whose points the copies keep alive.
class MergePass
{
public:
    explicit MergePass(SegmentSet& segments)
        : _segments(segments), _rewriteBudget(MIN_REWRITES_PER_PASS + REWRITES_PER_SEGMENT * segments.size())
    {
    }

    // Holds _current while _compared walks over its followers. The rules move both iterators
    // themselves, so the relation is worked out anew on each turn and nothing about the two may be
    // carried over from the turn before.
    void run()
    {
        _current = _segments.begin();
        while (_current != _segments.end())
        {
            _compared = std::next(_current);
            while (_compared != _segments.end())
            {
                // A piece that the set already held can come back as the compared segment; a
                // segment is never merged with itself.
                if (_compared == _current)
                {
                    ++_compared;
                    continue;
                }
                Relation relation = _current->classify(*_compared);
                // The followers are sorted by first end, so the scan for this segment ends at the
                // first one that does not overlap.
                if (!overlaps(relation)) break;
                if (_rewriteBudget == 0)
                {
                    if (vrn::isNotifyEnabled(vrn::NOTICE))
                        vrn::notify(vrn::NOTICE) << "ElevationSliceUtils: merge pass stopped, the segments "
                                                    "keep rewriting each other."
                                                 << std::endl;
                    return;
                }
                // Each overlapping pair costs one unit, including the pairs that a rule merely
                // steps past.
                --_rewriteBudget;

                const Segment lhs = *_current;
                const Segment rhs = *_compared;
                if (relation == ENCLOSING)
                    enclosing(lhs, rhs);
                else if (relation == ENCLOSED)
                    enclosed(lhs, rhs);
                else
                    overlapping(lhs, rhs);
                // makeCurrent() accepts the end of the set, which may be neither classified nor
                // incremented; hence this test and the one below.
                if (_current == _segments.end()) break;
            }
            if (_current != _segments.end()) ++_current;
        }
    }

private:
    using Iterator = SegmentSet::iterator;

    void advance() { ++_compared; }

    void compareWithSuccessor() { _compared = std::next(_current); }

    // Sets both iterators together, since a new current segment makes the old comparison
    // meaningless. The end has no successor, so there both take the end itself.
    void makeCurrent(Iterator it)
    {
        _current = it;
        _compared = _current == _segments.end() ? _current : std::next(_current);
    }

    // Returns the place of the first piece listed, so callers list the pieces from left to right
    // to resume at the leftmost. If the set already holds an equivalent segment, insert() yields
    // that one, and the iterator is valid either way.
    Iterator insertPieces(std::initializer_list<Segment> pieces)
    {
        Iterator first = _segments.end();
        for (const Segment& piece : pieces)
        {
            Iterator it = _segments.insert(piece).first;
            if (first == _segments.end()) first = it;
        }
        return first;
    }

    // Comparison starts again right behind _current, because the iterator to the erased segment
    // can no longer be advanced.
    void removeCompared()
    {
        _segments.erase(_compared);
        compareWithSuccessor();
    }

    void removeCurrent() { makeCurrent(_segments.erase(_current)); }

    // The compared segment stays in the set and is met again by the sweep. Erasing comes before
    // inserting: a piece equivalent to the old segment would otherwise resolve to the very element
    // about to be erased, leaving _current dangling.
    void replaceCurrentAndContinue(std::initializer_list<Segment> pieces)
    {
        _segments.erase(_current);
        makeCurrent(insertPieces(pieces));
    }

    void replaceBothAndContinue(std::initializer_list<Segment> pieces)
    {
        _segments.erase(_current);
        _segments.erase(_compared);
        makeCurrent(insertPieces(pieces));
    }

    // The remainder goes wherever the order puts it, perhaps behind other followers, so the scan
    // restarts next to _current instead of at the new piece.
    void replaceComparedKeepCurrent(const Segment& piece)
    {
        _segments.erase(_compared);
        _segments.insert(piece);
        compareWithSuccessor();
    }

    // rhs lies within the span of lhs; bG and bK tell how far its ends are above lhs. With lhs
    // (0,0)-(10,10) and rhs (4,6)-(6,7) they are 2 and 1, so rhs stays and lhs is cut into
    // (0,0)-(4,4) and (6,6)-(10,10).
    void enclosing(const Segment& lhs, const Segment& rhs)
    {
        Point* l1 = lhs.getP1();
        Point* l2 = lhs.getP2();
        Point* r1 = rhs.getP1();
        Point* r2 = rhs.getP2();
        double bG = r1->_height - lhs.heightAt(r1->_distance);
        double bK = r2->_height - lhs.heightAt(r2->_distance);
        // These two flags keep lhs from leaving leftovers shorter than TOLERANCE in front of rhs
        // or behind it.
        bool together = r1->_distance - l1->_distance < TOLERANCE;
        bool longer = l2->_distance - r2->_distance >= TOLERANCE;

        // Tested before the signs, so that segments lying on each other within TOLERANCE count as
        // covered: rhs goes and lhs stays whole.
        if (bG <= TOLERANCE && bK <= TOLERANCE)
        {
            removeCompared();
        }
        else if (bG >= 0.0 && bK >= 0.0)
        {
            if (together && !longer)
            {
                removeCurrent();
            }
            else if (together)
            {
                // Only the tail of lhs behind rhs remains. The sweep goes on with the old
                // successor and not with the tail, since jumping to the tail would pass over rhs
                // and whatever else sorts before it.
                Iterator after = _segments.erase(_current);
                _segments.insert(Segment(lhs.createPoint(r2->_distance), l2));
                makeCurrent(after);
            }
            else if (!longer)
            {
                replaceCurrentAndContinue({Segment(l1, lhs.createPoint(r1->_distance))});
            }
            else
            {
                replaceCurrentAndContinue({Segment(l1, lhs.createPoint(r1->_distance)),
                                           Segment(lhs.createPoint(r2->_distance), l2)});
            }
        }
        else if (bG * bK < 0.0)
        {
            // The reference keeps the point alive, as it may be new and without any other owner
            // until the segments take it.
            vrn::ref_ptr<Point> x = lhs.createIntersectionPoint(rhs);
            // rhs starts below lhs and ends above it. For lhs (0,0)-(10,0) and rhs (4,-1)-(6,1)
            // the lines meet at (5,0), giving (0,0)-(5,0), (5,0)-(6,1) and the tail (6,0)-(10,0).
            if (bG < 0.0)
            {
                if (longer)
                    replaceBothAndContinue({Segment(l1, x.get()), Segment(x.get(), r2),
                                            Segment(lhs.createPoint(r2->_distance), l2)});
                else
                    replaceBothAndContinue({Segment(l1, x.get()), Segment(x.get(), r2)});
            }
            else
            {
                // Behind the crossing lhs is the higher one up to its own end, so no separate tail
                // is needed here, whether or not lhs is longer.
                if (together)
                    replaceBothAndContinue({Segment(r1, x.get()), Segment(x.get(), l2)});
                else
                    replaceBothAndContinue({Segment(l1, lhs.createPoint(r1->_distance)), Segment(r1, x.get()),
                                            Segment(x.get(), l2)});
            }
        }
        else
        {
            // NaN heights end up here, as they fail every comparison above. The set stays as it
            // is, and stepping on keeps the sweep from meeting the same pair forever.
            if (vrn::isNotifyEnabled(vrn::NOTICE))
            {
                vrn::notify(vrn::NOTICE)
                    << "ENCLOSING: ENCLOSING - error case " << bG << " " << bK << std::endl;
                notifyPoint("    enclosing_p1 ", *l1);
                notifyPoint("    enclosing_p2 ", *l2);
                notifyPoint("    enclosed_p1 ", *r1);
                notifyPoint("    enclosed_p2 ", *r2);
            }
            advance();
        }
    }

    // The mirror of enclosing(): cu and cF measure lhs above rhs. As lhs sorts first, it can lie
    // within rhs only if both start at about the same distance.
    void enclosed(const Segment& lhs, const Segment& rhs)
    {
        Point* l1 = lhs.getP1();
        Point* l2 = lhs.getP2();
        Point* r1 = rhs.getP1();
        Point* r2 = rhs.getP2();
        if (l1->_distance - r1->_distance > TOLERANCE)
        {
            if (vrn::isNotifyEnabled(vrn::NOTICE))
                vrn::notify(vrn::NOTICE)
                    << "*** ENCLOSED: is not coincendet with left handside of ENCLOSING, case "
                       "not handled, advancing."
                    << std::endl;
            advance();
            return;
        }
        double cu = l1->_height - rhs.heightAt(l1->_distance);
        double cF = l2->_height - rhs.heightAt(l2->_distance);
        bool longer = r2->_distance - l2->_distance > TOLERANCE;

        if (cu <= TOLERANCE && cF <= TOLERANCE)
        {
            // Erasing lhs leaves the iterator to rhs valid, so rhs takes over as the current
            // segment and is compared with its own followers.
            Iterator enclosing = _compared;
            _segments.erase(_current);
            makeCurrent(enclosing);
        }
        else if (cu >= 0.0 && cF >= 0.0)
        {
            // lhs hides the start of rhs, so only the part behind l2 remains: under lhs
            // (0,5)-(4,5), rhs (0,0)-(10,0) shrinks to (4,0)-(10,0).
            replaceComparedKeepCurrent(Segment(rhs.createPoint(l2->_distance), r2));
        }
        else if (cu * cF < 0.0)
        {
            vrn::ref_ptr<Point> x = lhs.createIntersectionPoint(rhs);
            if (cu < 0.0)
            {
                if (longer)
                    replaceBothAndContinue({Segment(r1, x.get()), Segment(x.get(), l2),
                                            Segment(rhs.createPoint(l2->_distance), r2)});
                else
                    replaceBothAndContinue({Segment(r1, x.get()), Segment(x.get(), l2)});
            }
            else
            {
                // rhs is the higher one from the crossing to its end, so one piece covers the
                // rest.
                replaceBothAndContinue({Segment(l1, x.get()), Segment(x.get(), r2)});
            }
        }
        else
        {
            if (vrn::isNotifyEnabled(vrn::NOTICE))
            {
                vrn::notify(vrn::NOTICE)
                    << "ENCLOSED: ENCLOSING - error case " << cu << " " << cF << std::endl;
                notifyPoint("    enclosing_p1 ", *r1);
                notifyPoint("    enclosing_p2 ", *r2);
                notifyPoint("    enclosed_p1 ", *l1);
                notifyPoint("    enclosed_p2 ", *l2);
            }
            advance();
        }
    }

    // lhs starts first and rhs ends last; a and b are the height of rhs above lhs where the shared
    // stretch begins and ends. For lhs (0,0)-(6,6) and rhs (4,6)-(10,0) they are 2 and -2, and the
    // result is (0,0)-(4,4), (4,6)-(5,5), (5,5)-(6,6) and (6,4)-(10,0).
    void overlapping(const Segment& lhs, const Segment& rhs)
    {
        Point* l1 = lhs.getP1();
        Point* l2 = lhs.getP2();
        Point* r1 = rhs.getP1();
        Point* r2 = rhs.getP2();
        bool rhsP1Inside = within(r1->_distance, lhs);
        bool lhsP2Inside = within(l2->_distance, rhs);
        if (!rhsP1Inside || !lhsP2Inside)
        {
            if (vrn::isNotifyEnabled(vrn::NOTICE))
                vrn::notify(vrn::NOTICE)
                    << " OVERLAPPING problem, !rhs_p1_inside || !lhs_p2_inside - unhandled case" << std::endl;
            advance();
            return;
        }
        double a = r1->_height - lhs.heightAt(r1->_distance);
        double b = rhs.heightAt(l2->_distance) - l2->_height;
        double jointD = l2->_distance - r1->_distance;
        double jointH = l2->_height - r1->_height;

        // The end of lhs and the start of rhs nearly coincide, so rhs is made to start at the very
        // point where lhs ends. The squared gap is held against TOLERANCE itself, which admits
        // gaps up to its square root.
        if (jointD * jointD + jointH * jointH < TOLERANCE)
        {
            _segments.erase(_compared);
            _compared = _segments.insert(Segment(l2, r2)).first;
        }
        else if (a * b < 0.0)
        {
            vrn::ref_ptr<Point> x = lhs.createIntersectionPoint(rhs);
            if (a > 0.0)
                replaceBothAndContinue({Segment(l1, lhs.createPoint(r1->_distance)), Segment(r1, x.get()),
                                        Segment(x.get(), l2), Segment(rhs.createPoint(l2->_distance), r2)});
            else
                replaceBothAndContinue({Segment(l1, x.get()), Segment(x.get(), r2)});
        }
        else if (a <= 0.0 && b <= 0.0)
        {
            // Equal heights at both places also come here, so lhs stays whole and rhs gives way.
            replaceComparedKeepCurrent(Segment(rhs.createPoint(l2->_distance), r2));
        }
        else if (a >= 0.0 && b >= 0.0)
        {
            replaceCurrentAndContinue({Segment(l1, lhs.createPoint(r1->_distance))});
        }
        else
        {
            if (vrn::isNotifyEnabled(vrn::NOTICE))
            {
                vrn::notify(vrn::NOTICE) << "OVERLAPPING : unidentified " << a << " " << b << std::endl;
                notifyPoint("    lhs_p1 ", *l1);
                notifyPoint("    lhs_p2 ", *l2);
                notifyPoint("    rhs_p1 ", *r1);
                notifyPoint("    rhs_p2 ", *r2);
            }
            advance();
        }
    }

    SegmentSet& _segments;
    std::size_t _rewriteBudget;
    // Both point into _segments. Whoever erases through one of them must set it again before the
    // loop in run() reads it.
    Iterator _current;
    Iterator _compared;
};

} // namespace

Point::~Point() = default;

// Callers may pass the ends in either order; the merge rules count on _p1 being the near end. If
// neither is before the other, the given order stays.
Segment::Segment(Point* p1, Point* p2)
{
    if (*p2 < *p1)
    {
        _p1 = p2;
        _p2 = p1;
    }
    else
    {
        _p1 = p1;
        _p2 = p2;
    }
}

bool Segment::operator<(const Segment& rhs) const
{
    if (*_p1 < *rhs._p1) return true;
    if (*rhs._p1 < *_p1) return false;
    return *_p2 < *rhs._p2;
}

// Also extrapolates beyond the ends. A vertical segment gives the height of _p1, which avoids
// dividing by zero. From (0,0) to (10,5), distance 4 yields 2.
double Segment::heightAt(double distance) const
{
    double span = _p2->_distance - _p1->_distance;
    if (span == 0.0) return _p1->_height;
    return _p1->_height + (_p2->_height - _p1->_height) * (distance - _p1->_distance) / span;
}

// The result may be a new point that nobody owns yet, so the caller must put it into a Segment or
// a ref_ptr at once.
Point* Segment::createPoint(double distance) const
{
    // An exact hit returns the existing end, so that neighbouring segments share one point instead
    // of holding copies with rounding differences.
    if (distance == _p1->_distance) return _p1.get();
    if (distance == _p2->_distance) return _p2.get();
    // A segment of zero span has no direction to extrapolate along: keep p1's height and place.
    double span = _p2->_distance - _p1->_distance;
    double t = span != 0.0 ? (distance - _p1->_distance) / span : 0.0;
    return new Point(distance, (1.0 - t) * _p1->_height + t * _p2->_height,
                     _p1->_position * (1.0 - t) + _p2->_position * t);
}

// Solves for t, the fraction along this segment at which the two lines meet. For (0,0)-(10,10) and
// (4,6)-(6,4), g is 40 and t is 20 / 40 = 0.5, which gives (5,5). The failure cases return an end
// of this segment, so the result is never null for a segment with both ends set.
Point* Segment::createIntersectionPoint(const Segment& other) const
{
    const Point& a1 = *_p1;
    const Point& a2 = *_p2;
    const Point& b1 = *other._p1;
    double deltaD = other._p2->_distance - b1._distance;
    double deltaH = other._p2->_height - b1._height;
    double g = deltaD * (a2._height - a1._height) - deltaH * (a2._distance - a1._distance);
    if (g == 0.0)
    {
        if (vrn::isNotifyEnabled(vrn::NOTICE))
            vrn::notify(vrn::NOTICE)
                << "ElevationSlideUtils::Segment::createIntersectionPoint(): error Segments are parallel."
                << std::endl;
        return _p2.get();
    }
    double t =
        (b1._height * deltaD - deltaH * b1._distance + deltaH * a1._distance - deltaD * a1._height) / g;
    if (t < 0.0 || t > 1.0)
    {
        if (vrn::isNotifyEnabled(vrn::NOTICE))
            vrn::notify(vrn::NOTICE) << "ElevationSlideUtils::Segment::createIntersectionPoint(): error "
                                        "intersection point outwith segment, r ="
                                     << t << std::endl;
        // A crossing outside this segment is moved to the nearer end, so the pieces built from it
        // do not reach beyond the segment.
        return t < 0.0 ? _p1.get() : _p2.get();
    }
    // The position is interpolated along this segment alone; as the merge rules call this on lhs,
    // the crossing takes its place from lhs.
    return new Point(a1._distance + t * (a2._distance - a1._distance),
                     a1._height + t * (a2._height - a1._height),
                     a1._position + (a2._position - a1._position) * t);
}

Relation Segment::classify(const Segment& other) const
{
    // The qualified name is needed because the member of the same name hides the free function.
    return ElevationSliceUtils::classify(*_p1, *_p2, *other._p1, *other._p2);
}

unsigned int countOverlaps(const SegmentSet& segments)
{
    return countOverlapsIn(segments.begin(), segments.end());
}

// One pass can create new overlaps among the pieces it inserts, so the passes repeat and the
// overlaps are counted again after each.
void mergeSegments(SegmentSet& segments)
{
    unsigned int count = countOverlaps(segments);
    for (unsigned int pass = 0; count > 0; ++pass)
    {
        if (pass == MAX_PASSES)
        {
            if (vrn::isNotifyEnabled(vrn::NOTICE))
                vrn::notify(vrn::NOTICE) << "ElevationSliceUtils: merge stopped after " << MAX_PASSES
                                         << " passes with " << count << " overlaps left." << std::endl;
            return;
        }
        MergePass(segments).run();
        unsigned int newCount = countOverlaps(segments);
        // An unchanged count ends the merge without a message, and overlaps may then remain, such
        // as pairs the rules only step past.
        if (newCount == count) return;
        count = newCount;
    }
}

void copyOutProfile(const SegmentSet& segments, std::vector<vrn::Vec3d>& positions,
                    std::vector<std::pair<double, double>>& distanceHeights)
{
    copyOutProfileOf<false>(segments.begin(), segments.end(), positions, distanceHeights);
}

// Uses pieces as working space: ends are swapped, the order changes and equivalent pieces may be
// dropped, so the caller must not expect its input back.
void buildProfile(std::vector<ProfilePiece>& pieces, std::vector<vrn::Vec3d>& positions,
                  std::vector<std::pair<double, double>>& distanceHeights)
{
    // Each piece runs forward, as a Segment does (which then keeps it as it is).
    bool allFinite = true;
    for (ProfilePiece& piece : pieces)
    {
        allFinite = allFinite && std::isfinite(piece._p1._distance) && std::isfinite(piece._p1._height) &&
                    std::isfinite(piece._p2._distance) && std::isfinite(piece._p2._height);
        if (before(piece._p2, piece._p1)) std::swap(piece._p1, piece._p2);
    }
    if (!allFinite)
    {
        // Without a strict order among the values only the set itself says what it keeps.
        SegmentSet segments;
        for (const ProfilePiece& piece : pieces)
            segments.insert(Segment(new Point(piece._p1._distance, piece._p1._height, piece._p1._position),
                                    new Point(piece._p2._distance, piece._p2._height, piece._p2._position)));
        mergeSegments(segments);
        copyOutProfile(segments, positions, distanceHeights);
        return;
    }

    // The set's order and its choice among equivalent segments (the first inserted stays), here
    // by a stable sort; a cut along one surface usually arrives in order, or in reverse order.
    auto ascending = [](const ProfilePiece& a, const ProfilePiece& b) { return before(a, b); };
    auto descending = [](const ProfilePiece& a, const ProfilePiece& b) { return before(b, a); };
    // Looks for a neighbouring pair that breaks the order. Finding none proves a strict order and
    // so rules out equivalent pieces; an empty or single-piece list passes at once.
    auto strictly = [&pieces](auto order)
    { return std::adjacent_find(pieces.begin(), pieces.end(), std::not_fn(order)) == pieces.end(); };
    // Nothing to do: this is already the order the set would have, without duplicates.
    if (strictly(ascending))
    {
    }
    else if (strictly(descending))
    {
        std::reverse(pieces.begin(), pieces.end());
    }
    else if (!orderRuns(pieces))
    {
        std::stable_sort(pieces.begin(), pieces.end(), ascending);
        pieces.erase(std::unique(pieces.begin(), pieces.end(),
                                 [](const ProfilePiece& a, const ProfilePiece& b)
                                 { return !before(a, b) && !before(b, a); }),
                     pieces.end());
    }

    if (copyOutProfileOf<true>(pieces.begin(), pieces.end(), positions, distanceHeights)) return;
    SegmentSet segments;
    // The pieces are sorted by now, so the end is the right hint and spares the search for each
    // insertion. Points are allocated only on this path, where the merge needs shared ownership.
    for (const ProfilePiece& piece : pieces)
        segments.insert(segments.end(),
                        Segment(new Point(piece._p1._distance, piece._p1._height, piece._p1._position),
                                new Point(piece._p2._distance, piece._p2._height, piece._p2._position)));
    mergeSegments(segments);
    copyOutProfile(segments, positions, distanceHeights);
}

} // namespace ElevationSliceUtils
