// Walking the edges one surface crosses, triangle to triangle, into polylines.

#include "Implementation/SphereSegmentIntersector.h"

#include <algorithm>

namespace SphereSegmentIntersector
{

// Chains the edges the boundary crosses by stepping from edge to edge through the triangles
// between them, using up one triangle per step. The walk resets _intersectionType as it goes, so
// afterwards each crossed edge reads NO_INTERSECTION and has an empty _toTraverse.
template <class Boundary> LineList TriangleIntersectOperator::walkEdges(const Boundary& boundary)
{
    // In set order, so the list stays sorted by (p1, p2) and an edge's place can be searched.
    std::vector<Edge*> crossed;
    for (const vrn::ref_ptr<Edge>& e : _edges)
        if (boundary.testEdge(*e)) crossed.push_back(e.get());
    if (tracing()) trace() << "Number of edge intersections " << crossed.size() << std::endl;

    LineList lines;
    if (crossed.empty()) return lines;

    for (Edge* e : crossed)
    {
        e->_toTraverse.clear();
        // A triangle with a single crossed edge leads nowhere, so it is left out. An edge left
        // without triangles still yields a line of one point.
        for (Triangle* tri : e->_edgeTriangles)
            if (tri->numIntersectingEdges() > 1) e->_toTraverse.push_back(tri);
    }

    // An edge stays listed while its type is set; the places of listed edges with exactly one
    // onward triangle are kept apart so each line starts without a scan of the whole list.
    auto placeOf = [&crossed](const Edge* e)
    {
        auto it = std::lower_bound(crossed.begin(), crossed.end(), e,
                                   [](const Edge* a, const Edge* b) {
                                       return std::make_pair(a->_p1, a->_p2) < std::make_pair(b->_p1, b->_p2);
                                   });
        // lower_bound only finds the first edge not ordered before e, so identity is checked too.
        // An edge outside the list gets crossed.size(), which refresh ignores.
        return it != crossed.end() && *it == e ? static_cast<std::size_t>(it - crossed.begin())
                                               : crossed.size();
    };
    std::set<std::size_t> singles;
    auto refresh = [&](const Edge* e)
    {
        const std::size_t place = placeOf(e);
        if (place == crossed.size()) return;
        if (e->_intersectionType != NO_INTERSECTION && e->_toTraverse.size() == 1)
            singles.insert(place);
        else
            singles.erase(place);
    };
    for (Edge* e : crossed)
        refresh(e);

    std::size_t firstListed = 0;
    while (true)
    {
        while (firstListed < crossed.size() && crossed[firstListed]->_intersectionType == NO_INTERSECTION)
            ++firstListed;
        if (firstListed == crossed.size()) break;

        // Starting at an edge with one way onward keeps an open chain whole: A-B-C begun at B
        // would come out as two lines. With no such edge left, the first listed one will do, as on
        // a closed loop.
        Edge* current = singles.empty() ? crossed[firstListed] : crossed[*singles.begin()];
        vrn::ref_ptr<Line> line = new Line;
        lines.push_back(line);

        while (current)
        {
            line->push_back(current->_intersectionVertex + _centre);
            Edge* next = nullptr;
            if (!current->_toTraverse.empty())
            {
                Triangle* tri = current->_toTraverse.back();
                current->_toTraverse.pop_back();
                // The triangle is already popped, so a mismatch ends this line but cannot make the
                // outer loop repeat forever.
                if (!tri->hasEdge(current))
                {
                    if (tracing()) trace() << "Edge problem" << std::endl;
                }
                else
                {
                    for (Edge* candidate : {tri->_e1, tri->_e2, tri->_e3})
                    {
                        if (candidate && candidate != current &&
                            candidate->_intersectionType != NO_INTERSECTION)
                        {
                            next = candidate;
                            break;
                        }
                    }
                    if (next)
                    {
                        // Without this, the next step could go straight back through the triangle
                        // just crossed.
                        next->removeFromToTraverse(tri);
                        refresh(next);
                    }
                }
            }
            // An edge with a triangle left stays listed, so a closed loop can return to its start.
            // Around three edges the line becomes A, C, B, A, with the first point repeated at the
            // end.
            if (current->_toTraverse.empty()) current->_intersectionType = NO_INTERSECTION;
            refresh(current);
            current = next;
        }
    }
    return lines;
}

LineList TriangleIntersectOperator::intersectEdges(const SphereBoundary& boundary)
{
    return walkEdges(boundary);
}

LineList TriangleIntersectOperator::intersectEdges(const ElevationBoundary& boundary)
{
    return walkEdges(boundary);
}

LineList TriangleIntersectOperator::intersectEdges(const AzimuthBoundary& boundary)
{
    return walkEdges(boundary);
}

} // namespace SphereSegmentIntersector
