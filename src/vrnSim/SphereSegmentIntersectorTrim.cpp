// Trimming lines to the part inside a bound, or inside either of two azimuth planes.

#include "Implementation/SphereSegmentIntersector.h"

namespace SphereSegmentIntersector
{

namespace
{

bool isInside(double value)
{
    return value >= 0.0;
}

// The one walk both trims share: splits a line into its runs of inside points. A run that does not
// span the whole line gets the crossing points on its open ends, enter(a, b) for the edge a -> b
// into the run and leave(a, b) for the edge out of it; a line inside throughout is passed on as it is.
template <class Inside, class Enter, class Leave, class OnPartial>
void splitIntoRuns(const vrn::ref_ptr<Line>& line, Inside inside, Enter enter, Leave leave,
                   OnPartial onPartial, LineList& out)
{
    if (!line || line->empty()) return;
    const Line& points = *line;
    const std::size_t n = points.size();
    std::size_t i = 0;
    while (true)
    {
        while (i < n && !inside(i))
            ++i;
        if (i == n) return;
        const std::size_t start = i;
        std::size_t end = start + 1;
        while (end < n && inside(end))
            ++end;
        if (start == 0 && end == n)
        {
            out.push_back(line);
            return;
        }
        onPartial(start, end);
        vrn::ref_ptr<Line> piece = new Line;
        piece->reserve(end - start + 2);
        if (start > 0) piece->push_back(enter(start - 1, start));
        piece->insert(piece->end(), points.begin() + start, points.begin() + end);
        if (end < n) piece->push_back(leave(end - 1, end));
        out.push_back(piece);
        i = end;
    }
}

template <class Boundary>
void trimLine(const vrn::ref_ptr<Line>& line, const Boundary& boundary, LineList& out)
{
    if (!line) return;
    const vrn::Vec3f& centre = boundary.getCentre();
    const Line& points = *line;
    auto inside = [&](std::size_t i) { return isInside(boundary.insideValue(points[i] - centre)); };
    auto cut = [&](std::size_t a, std::size_t b)
    { return boundary.cutPoint(points[a] - centre, points[b] - centre) + centre; };
    splitIntoRuns(
        line, inside, cut, cut, [](std::size_t, std::size_t) {}, out);
}

template <class Boundary> void trimAll(LineList& lines, const Boundary& boundary)
{
    LineList out;
    out.reserve(lines.size());
    for (const vrn::ref_ptr<Line>& line : lines)
        trimLine(line, boundary, out);
    lines.swap(out);
}

// The negated crossing parameter of a boundary between a and b, measured from a.
double crossingRatio(double ia, double ib)
{
    const double denominator = ib - ia;
    return denominator == 0.0 ? 0.0 : ia / denominator;
}

void trimLineToUnion(const vrn::ref_ptr<Line>& line, const AzimuthBoundary& first,
                     const AzimuthBoundary& second, LineList& out)
{
    if (!line) return;
    const vrn::Vec3f& centre = first.getCentre();
    const Line& points = *line;
    auto i1 = [&](std::size_t i) { return first.insideValue(points[i] - centre); };
    auto i2 = [&](std::size_t i) { return second.insideValue(points[i] - centre); };
    auto inside = [&](std::size_t i) { return isInside(i1(i)) || isInside(i2(i)); };
    auto cut = [&](const AzimuthBoundary& boundary, std::size_t a, std::size_t b)
    { return boundary.cutPoint(points[a] - centre, points[b] - centre) + centre; };

    // An end inside only one plane is cut by that plane; an end inside both by the plane crossed
    // nearer the run (the later crossing when entering, the earlier when leaving).
    auto enter = [&](std::size_t a, std::size_t b)
    {
        const bool in1 = isInside(i1(b)), in2 = isInside(i2(b));
        if (in1 && !in2) return cut(first, a, b);
        if (in2 && !in1) return cut(second, a, b);
        const double q1 = crossingRatio(i1(a), i1(b));
        const double q2 = crossingRatio(i2(a), i2(b));
        if (q1 < q2)
        {
            if (tracing()) trace() << "start point, 1 near to end than 2" << q1 << " " << q2 << std::endl;
            return cut(first, a, b);
        }
        if (tracing()) trace() << "start point, 2 near to end than 1" << q1 << " " << q2 << std::endl;
        return cut(second, a, b);
    };
    auto leave = [&](std::size_t a, std::size_t b)
    {
        const bool in1 = isInside(i1(a)), in2 = isInside(i2(a));
        if (in1 && !in2) return cut(first, a, b);
        if (in2 && !in1) return cut(second, a, b);
        const double q1 = crossingRatio(i1(a), i1(b));
        const double q2 = crossingRatio(i2(a), i2(b));
        if (q1 > q2)
        {
            if (tracing()) trace() << "end point, 1 near to end than 2" << q1 << " " << q2 << std::endl;
            return cut(first, a, b);
        }
        if (tracing()) trace() << "end point, 2 near to end than 1" << q1 << " " << q2 << std::endl;
        return cut(second, a, b);
    };
    auto onPartial = [](std::size_t start, std::size_t end)
    {
        if (tracing()) trace() << "Copying partial line line" << start << " " << end << std::endl;
    };
    splitIntoRuns(line, inside, enter, leave, onPartial, out);
}

} // namespace

void trimLines(LineList& lines, const SphereBoundary& boundary)
{
    trimAll(lines, boundary);
}

void trimLines(LineList& lines, const ElevationBoundary& boundary)
{
    trimAll(lines, boundary);
}

void trimLines(LineList& lines, const AzimuthBoundary& boundary)
{
    trimAll(lines, boundary);
}

void trimLinesToAzimuthUnion(LineList& lines, const AzimuthBoundary& first, const AzimuthBoundary& second)
{
    LineList out;
    out.reserve(lines.size());
    for (const vrn::ref_ptr<Line>& line : lines)
        trimLineToUnion(line, first, second, out);
    lines.swap(out);
}

} // namespace SphereSegmentIntersector
