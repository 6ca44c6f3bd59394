// Joining open lines end to end, nearest ends first, and fusing ends that nearly meet.

#include "Implementation/SphereSegmentIntersector.h"

#include <algorithm>

namespace SphereSegmentIntersector
{

namespace
{

// A NaN distance ranks after every number, so pairs keep a strict weak order.
bool closer(float a, float b)
{
    return lessNaNLast(a, b);
}

// Orders by distance alone. In a multiset, pairs at equal distance are all kept, and the one
// inserted first comes first.
struct ByDistance
{
    bool operator()(const LinePair& a, const LinePair& b) const { return closer(a._distance, b._distance); }
};

// Matches by pointer, not by points, so two lines with equal contents stay distinct. Returns end()
// when the line is absent.
LineList::iterator findLine(LineList& lines, const Line* line)
{
    return std::find_if(lines.begin(), lines.end(),
                        [line](const vrn::ref_ptr<Line>& l) { return l.get() == line; });
}

} // namespace

// Records the pairing only if it is strictly closer than the one held, so ties keep the earlier
// choice. With always set the comparison is skipped, which lets a first candidate in before
// _distance means anything; a NaN taken that way still gives way to any number later.
bool LinePair::take(unsigned int i1, Line* line, unsigned int i2, bool always)
{
    const float distance = ((*_line1)[i1] - (*line)[i2]).length();
    if (!always && !closer(distance, _distance)) return false;
    _index1 = i1;
    _line2 = line;
    _index2 = i2;
    _distance = distance;
    return true;
}

// Keeps the best end-to-end pairing over all calls made on this pair, so feeding it one line after
// another leaves the nearest partner in _line2.
void LinePair::consider(Line* line)
{
    // Empty lines must go before the size() - 1 below, which would wrap round.
    if (!line || line->empty() || !_line1 || _line1->empty()) return;
    const unsigned int last1 = static_cast<unsigned int>(_line1->size() - 1);
    const unsigned int last2 = static_cast<unsigned int>(line->size() - 1);
    if (line == _line1.get())
    {
        // A line's own ends are its only pairing with itself: end 0 against end 0 is no join.
        take(0, line, last2, !_line2);
        return;
    }
    // Only the first of the four pairings may be forced in, and only while no partner is held; the
    // rest have to win on distance.
    take(0, line, 0, !_line2);
    take(0, line, last2, false);
    take(last1, line, 0, false);
    take(last1, line, last2, false);
}

// Greedy: each pass pairs up all open lines again, carries out the single nearest join and starts
// over, because a join changes which ends are free. Every completed pass leaves one open line
// fewer, so the loop ends.
void TriangleIntersectOperator::mergeLineEnds(float fuseDistance, bool doFuse, bool allowJoinToSelf)
{
    LineList open, closed;
    for (const vrn::ref_ptr<Line>& line : _generatedLines)
    {
        if (!line || line->size() < 2) continue;
        // Closed means exactly equal first and last points. Such lines skip the joining and are
        // put back in the result as they are.
        if (line->front() != line->back())
            open.push_back(line);
        else
            closed.push_back(line);
    }

    while (!open.empty())
    {
        // Each line is compared only with later ones, and with itself if allowed, so every pairing
        // is examined once, at its lower index. The first element is therefore the nearest join
        // among all open lines.
        std::multiset<LinePair, ByDistance> pairs;
        const std::size_t n = open.size();
        for (std::size_t i = 0; i < n; ++i)
        {
            // Without self-joins the last line has no later partner.
            if (!allowJoinToSelf && i + 1 == n) continue;
            LinePair pair(open[i].get());
            for (std::size_t j = allowJoinToSelf ? i : i + 1; j < n; ++j)
                pair.consider(open[j].get());
            if (pair._line2) pairs.insert(pair);
        }
        // Reached when a single open line is left and it may not join itself.
        if (pairs.empty())
        {
            if (tracing()) trace() << "Line Pairs empty" << std::endl;
            break;
        }
        if (tracing())
        {
            for (const LinePair& p : pairs)
                trace() << "Line " << static_cast<const void*>(p._line1.get()) << " " << p._index1
                        << "  neighbour " << static_cast<const void*>(p._line2.get()) << " " << p._index2
                        << " distance=" << p._distance << std::endl;
        }

        // A copy, so its references keep both lines alive while they are taken out of the open
        // list.
        const LinePair best = *pairs.begin();
        // A NaN distance is no nearer than any limit.
        if (!(best._distance <= fuseDistance))
        {
            if (tracing())
                trace() << "Completed work, shortest distance left is " << best._distance << std::endl;
            break;
        }

        if (best._line1 == best._line2)
        {
            if (tracing()) trace() << "Fusing line to itself" << std::endl;
            auto it = findLine(open, best._line1.get());
            if (it == open.end())
            {
                if (tracing())
                    trace() << "Error couldn't find line in unfused list, exiting fusing loop." << std::endl;
                break;
            }
            Line& line = *best._line1;
            // Fusing moves both ends to their midpoint, which makes them exactly equal; otherwise
            // the first point is repeated at the end, adding a closing segment. Either way the
            // line object itself is changed, for every holder.
            if (doFuse)
            {
                const vrn::Vec3f middle = (line.front() + line.back()) * 0.5f;
                line.front() = middle;
                line.back() = middle;
            }
            else
            {
                const vrn::Vec3f first = line.front();
                line.push_back(first);
            }
            closed.push_back(best._line1);
            open.erase(it);
        }
        else
        {
            const Line& line1 = *best._line1;
            const Line& line2 = *best._line2;
            const std::size_t last1 = line1.size() - 1;
            const std::size_t last2 = line2.size() - 1;
            // Both sources are copied so that their chosen ends meet in the middle. Joining A B C
            // at index 0 to D E F at its last index gives C B, then A and F or their midpoint,
            // then E D.
            vrn::ref_ptr<Line> joined = new Line;
            joined->reserve(line1.size() + line2.size());
            // The loops leave out the joining end, which is added below. A line joined at its
            // front is walked backwards.
            if (best._index1 == 0)
            {
                for (std::size_t k = last1; k > 0; --k)
                    joined->push_back(line1[k]);
            }
            else
            {
                for (std::size_t k = 0; k < last1; ++k)
                    joined->push_back(line1[k]);
            }
            if (doFuse)
                joined->push_back((line1[best._index1] + line2[best._index2]) * 0.5f);
            else
            {
                joined->push_back(line1[best._index1]);
                joined->push_back(line2[best._index2]);
            }
            if (best._index2 == 0)
            {
                for (std::size_t k = 1; k <= last2; ++k)
                    joined->push_back(line2[k]);
            }
            else
            {
                // Testing before the decrement starts the walk at last2 - 1 and stops after index
                // 0 without the unsigned counter wrapping.
                for (std::size_t k = last2; k-- > 0;)
                    joined->push_back(line2[k]);
            }

            auto it1 = findLine(open, best._line1.get());
            if (it1 != open.end()) open.erase(it1);
            // Searched for only after the first erase, which may have invalidated earlier
            // iterators.
            auto it2 = findLine(open, best._line2.get());
            if (it2 != open.end()) open.erase(it2);
            // The joined line goes back among the open ones, so its free ends compete in the next
            // pass.
            open.push_back(joined);
            if (tracing())
                trace() << "Fusing two separate lines " << static_cast<const void*>(joined.get())
                        << std::endl;
        }

        // Stored after each completed join, so breaking out of the loop leaves the result of the
        // last one.
        _generatedLines = closed;
        _generatedLines.insert(_generatedLines.end(), open.begin(), open.end());
    }
}

} // namespace SphereSegmentIntersector
