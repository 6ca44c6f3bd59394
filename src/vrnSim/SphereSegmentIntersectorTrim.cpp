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

template <class Boundary>
void trimLine(const vrn::ref_ptr<Line>& line, const Boundary& boundary, LineList& out)
{
    if (!line || line->empty()) return;
    const vrn::Vec3f& centre = boundary.getCentre();
    const Line& points = *line;
    const std::size_t n = points.size();
    auto inside = [&](std::size_t i) { return isInside(boundary.insideValue(points[i] - centre)); };
    auto cut = [&](std::size_t i, std::size_t j)
    { return boundary.cutPoint(points[i] - centre, points[j] - centre) + centre; };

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
        vrn::ref_ptr<Line> piece = new Line;
        piece->reserve(end - start + 2);
        if (start > 0) piece->push_back(cut(start - 1, start));
        piece->insert(piece->end(), points.begin() + start, points.begin() + end);
        if (end < n) piece->push_back(cut(end - 1, end));
        out.push_back(piece);
        i = end;
    }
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
    if (!line || line->empty()) return;
    const vrn::Vec3f& centre = first.getCentre();
    const Line& points = *line;
    const std::size_t n = points.size();
    auto i1 = [&](std::size_t i) { return first.insideValue(points[i] - centre); };
    auto i2 = [&](std::size_t i) { return second.insideValue(points[i] - centre); };
    auto inside = [&](std::size_t i) { return isInside(i1(i)) || isInside(i2(i)); };
    auto cut = [&](const AzimuthBoundary& boundary, std::size_t a, std::size_t b)
    { return boundary.cutPoint(points[a] - centre, points[b] - centre) + centre; };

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
        if (tracing()) trace() << "Copying partial line line" << start << " " << end << std::endl;

        vrn::ref_ptr<Line> piece = new Line;
        piece->reserve(end - start + 2);
        if (start > 0)
        {
            const std::size_t a = start - 1, b = start;
            const bool in1 = isInside(i1(b)), in2 = isInside(i2(b));
            if (in1 && !in2)
                piece->push_back(cut(first, a, b));
            else if (in2 && !in1)
                piece->push_back(cut(second, a, b));
            else
            {
                const double q1 = crossingRatio(i1(a), i1(b));
                const double q2 = crossingRatio(i2(a), i2(b));
                if (q1 < q2)
                {
                    if (tracing())
                        trace() << "start point, 1 near to end than 2" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(first, a, b));
                }
                else
                {
                    if (tracing())
                        trace() << "start point, 2 near to end than 1" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(second, a, b));
                }
            }
        }
        piece->insert(piece->end(), points.begin() + start, points.begin() + end);
        if (end < n)
        {
            const std::size_t a = end - 1, b = end;
            const bool in1 = isInside(i1(a)), in2 = isInside(i2(a));
            if (in1 && !in2)
                piece->push_back(cut(first, a, b));
            else if (in2 && !in1)
                piece->push_back(cut(second, a, b));
            else
            {
                const double q1 = crossingRatio(i1(a), i1(b));
                const double q2 = crossingRatio(i2(a), i2(b));
                if (q1 > q2)
                {
                    if (tracing())
                        trace() << "end point, 1 near to end than 2" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(first, a, b));
                }
                else
                {
                    if (tracing())
                        trace() << "end point, 2 near to end than 1" << q1 << " " << q2 << std::endl;
                    piece->push_back(cut(second, a, b));
                }
            }
        }
        out.push_back(piece);
        i = end;
    }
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
