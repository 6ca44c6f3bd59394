// The intersection queries of SphereSegment. They live apart from the shape and its drawing because
// they share nothing with them but the segment's fields, and pull in the whole intersector.

#include <vrnSim/SphereSegment.h>

#include "Implementation/SphereSegmentIntersector.h"

#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/Math.h>
#include <vrn/Notify.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrn/TriangleIndexFunctor.h>

namespace vrnSim
{

namespace
{

bool tracing()
{
    return vrn::isNotifyEnabled(vrn::INFO);
}

std::ostream& trace()
{
    return vrn::notify(vrn::INFO);
}

// The drawables of the subgraph whose boxes may touch the segment's box.
SphereSegmentIntersector::PolytopeVisitor::HitList findCandidates(const vrn::BoundingBox& bb,
                                                                  const vrn::Matrixd& matrix,
                                                                  vrn::Node* subgraph,
                                                                  unsigned int traversalMask = 0xffffffffu)
{
    if (tracing()) trace() << "Creating line intersection between sphere segment and subgraph." << std::endl;

    vrn::Polytope polytope;
    polytope.add(vrn::Plane(1.0, 0.0, 0.0, -bb.xMin()));
    polytope.add(vrn::Plane(-1.0, 0.0, 0.0, bb.xMax()));
    polytope.add(vrn::Plane(0.0, 1.0, 0.0, -bb.yMin()));
    polytope.add(vrn::Plane(0.0, -1.0, 0.0, bb.yMax()));
    polytope.add(vrn::Plane(0.0, 0.0, 1.0, -bb.zMin()));
    polytope.add(vrn::Plane(0.0, 0.0, -1.0, bb.zMax()));

    SphereSegmentIntersector::PolytopeVisitor visitor(matrix, polytope);
    visitor.setTraversalMask(traversalMask);
    // A missing subgraph holds nothing to meet.
    if (subgraph) subgraph->accept(visitor);

    SphereSegmentIntersector::PolytopeVisitor::HitList hits;
    hits.swap(visitor.getHits());
    if (tracing())
    {
        if (hits.empty())
            trace() << "No hits found." << std::endl;
        else
            trace() << "Hits found. " << hits.size() << std::endl;
    }
    return hits;
}

} // namespace

SphereSegment::LineList SphereSegment::computeIntersection(const vrn::Matrixd& matrix, vrn::Node* subgraph)
{
    LineList all;
    for (const auto& hit : findCandidates(getBoundingBox(), matrix, subgraph))
    {
        LineList lines = computeIntersection(hit._matrix, hit._drawable.get());
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}

vrn::Node* SphereSegment::computeIntersectionSubgraph(const vrn::Matrixd& matrix, vrn::Node* subgraph)
{
    const auto hits = findCandidates(getBoundingBox(), matrix, subgraph);
    if (hits.empty()) return nullptr;
    vrn::Group* group = new vrn::Group;
    for (const auto& hit : hits)
        group->addChild(computeIntersectionSubgraph(hit._matrix, hit._drawable.get()));
    return group;
}

namespace
{

using CuttingOperator = vrn::TriangleIndexFunctor<SphereSegmentIntersector::TriangleIntersectOperator>;

// The pieces of the drawable's crossings with each bounding surface, trimmed to the volume, left in
// the operator's generated lines in surface order and not yet joined. False for a drawable that
// holds no single-precision points.
bool cutPieces(const SphereSegment& segment, const vrn::Matrixd& matrix, vrn::Drawable* drawable,
               CuttingOperator& tif)
{
    using namespace SphereSegmentIntersector;

    vrn::Geometry* geometry = dynamic_cast<vrn::Geometry*>(drawable);
    if (!geometry) return false;
    const vrn::Vec3Array* vertices = dynamic_cast<const vrn::Vec3Array*>(geometry->getVertexArray());
    if (!vertices) return false;

    float azMin = 0.0f, azMax = 0.0f, elevMin = 0.0f, elevMax = 0.0f;
    segment.getArea(azMin, azMax, elevMin, elevMax);

    tif._centre = segment.getCentre();
    tif._radius = segment.getRadius();
    tif._azMin = azMin;
    tif._azMax = azMax;
    tif._elevMin = elevMin;
    tif._elevMax = elevMax;

    tif.classifyVertices(matrix, *vertices);
    geometry->accept(tif);

    if (tracing())
    {
        trace() << "_numOutside = " << tif._numOutside << std::endl;
        trace() << "_numInside = " << tif._numInside << std::endl;
        trace() << "_numIntersecting = " << tif._numIntersecting << std::endl;
    }

    tif.removeDuplicateVertices();
    tif.removeDuplicateTriangles();
    tif.buildEdges();

    const double halfPi = vrn::PI_2;
    SphereBoundary sphere(&tif);
    ElevationBoundary elevMinBoundary(&tif, tif._elevMin, true);
    ElevationBoundary elevMaxBoundary(&tif, tif._elevMax, false);
    AzimuthBoundary azMinBoundary(&tif, tif._azMin, true);
    AzimuthBoundary azMaxBoundary(&tif, tif._azMax, false);
    AzimuthBoundary azMinCut(&tif, tif._azMin - halfPi, true);
    AzimuthBoundary azMaxCut(&tif, tif._azMax - halfPi, true);

    SphereSegmentIntersector::LineList sphereLines = tif.intersectEdges(sphere);
    SphereSegmentIntersector::LineList elevMinLines = tif.intersectEdges(elevMinBoundary);
    SphereSegmentIntersector::LineList elevMaxLines = tif.intersectEdges(elevMaxBoundary);
    SphereSegmentIntersector::LineList azMinLines;
    SphereSegmentIntersector::LineList azMaxLines;

    const double range = static_cast<double>(azMax - azMin);
    if (range < vrn::TWO_PI)
    {
        azMinLines = tif.intersectEdges(azMinBoundary);
        azMaxLines = tif.intersectEdges(azMaxBoundary);

        trimLines(azMinLines, sphere);
        trimLines(azMaxLines, sphere);

        trimLines(azMinLines, elevMinBoundary);
        trimLines(azMaxLines, elevMinBoundary);
        trimLines(azMinLines, elevMaxBoundary);
        trimLines(azMaxLines, elevMaxBoundary);

        // Each azimuth plane bounds the volume only on the side of its own ray.
        trimLines(azMinLines, azMinCut);
        trimLines(azMaxLines, azMaxCut);

        if (range <= vrn::PI)
        {
            trimLines(sphereLines, azMinBoundary);
            trimLines(elevMinLines, azMinBoundary);
            trimLines(elevMaxLines, azMinBoundary);
            trimLines(sphereLines, azMaxBoundary);
            trimLines(elevMinLines, azMaxBoundary);
            trimLines(elevMaxLines, azMaxBoundary);
        }
        else
        {
            // Wider than a half turn, the volume is the union of the two half-spaces.
            trimLinesToAzimuthUnion(sphereLines, azMinBoundary, azMaxBoundary);
            trimLinesToAzimuthUnion(elevMinLines, azMinBoundary, azMaxBoundary);
            trimLinesToAzimuthUnion(elevMaxLines, azMinBoundary, azMaxBoundary);
        }
    }

    trimLines(elevMinLines, sphere);
    trimLines(elevMaxLines, sphere);
    trimLines(sphereLines, elevMinBoundary);
    trimLines(sphereLines, elevMaxBoundary);

    SphereSegmentIntersector::LineList& generated = tif._generatedLines;
    for (SphereSegmentIntersector::LineList* lines :
         {&sphereLines, &azMinLines, &azMaxLines, &elevMinLines, &elevMaxLines})
        generated.insert(generated.end(), lines->begin(), lines->end());
    if (tracing()) trace() << "number of separate lines = " << generated.size() << std::endl;

    return true;
}

// Welds ends closer than this, of one drawable's pieces or across drawables. The cut points that
// meet at a corner of the volume, and the two copies of a crossing on a shared tile border, lie
// far closer than this at any sensible mesh resolution.
const float fuseDistance = 1.0f;

vrn::Geode* lineStrips(const SphereSegment::LineList& lines)
{
    vrn::Geode* geode = new vrn::Geode;
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, vrn::StateAttribute::OFF);
    for (const auto& line : lines)
    {
        vrn::Geometry* geometry = new vrn::Geometry;
        geode->addDrawable(geometry);
        geometry->setVertexArray(line.get());
        geometry->addPrimitiveSet(new vrn::DrawArrays(GL_LINE_STRIP, 0, static_cast<GLsizei>(line->size())));
    }
    return geode;
}

} // namespace

SphereSegment::LineList SphereSegment::computeIntersection(const vrn::Matrixd& matrix,
                                                           vrn::Drawable* drawable)
{
    CuttingOperator tif;
    if (!cutPieces(*this, matrix, drawable, tif)) return LineList();
    SphereSegmentIntersector::LineList& generated = tif._generatedLines;

    tif.mergeLineEnds(fuseDistance, true, true);
    if (tracing()) trace() << "number of separate lines after fuse = " << generated.size() << std::endl;

    const float joinDistance = 1e8f;
    tif.mergeLineEnds(joinDistance, false, false);
    if (tracing()) trace() << "number of separate lines after join = " << generated.size() << std::endl;

    tif.mergeLineEnds(joinDistance, false, true);
    if (tracing())
        trace() << "number of separate lines after second join = " << generated.size() << std::endl;

    return LineList(generated.begin(), generated.end());
}

vrn::Node* SphereSegment::computeIntersectionSubgraph(const vrn::Matrixd& matrix, vrn::Drawable* drawable)
{
    return lineStrips(computeIntersection(matrix, drawable));
}

SphereSegment::LineList SphereSegment::computeIntersectionOutline(const vrn::Matrixd& matrix,
                                                                  vrn::Node* subgraph,
                                                                  unsigned int traversalMask)
{
    // All pieces of all drawables go into one pool and are welded together, nearest ends first, as
    // the pieces of one drawable are; the chord-drawing joins that close a single drawable's lines
    // are left out, since across tiles they would bridge ground the outline never crosses.
    SphereSegmentIntersector::TriangleIntersectOperator joiner;
    for (const auto& hit : findCandidates(getBoundingBox(), matrix, subgraph, traversalMask))
    {
        CuttingOperator tif;
        if (!cutPieces(*this, hit._matrix, hit._drawable.get(), tif)) continue;
        joiner._generatedLines.insert(joiner._generatedLines.end(), tif._generatedLines.begin(),
                                      tif._generatedLines.end());
    }
    joiner.mergeLineEnds(fuseDistance, true, true);
    if (tracing())
        trace() << "number of lines in the joined outline = " << joiner._generatedLines.size() << std::endl;

    LineList outline;
    for (const auto& line : joiner._generatedLines)
        if (line && line->size() >= 2) outline.push_back(line);
    return outline;
}

vrn::Node* SphereSegment::computeIntersectionOutlineSubgraph(const vrn::Matrixd& matrix, vrn::Node* subgraph,
                                                             unsigned int traversalMask)
{
    if (findCandidates(getBoundingBox(), matrix, subgraph, traversalMask).empty()) return nullptr;
    return lineStrips(computeIntersectionOutline(matrix, subgraph, traversalMask));
}

} // namespace vrnSim
