#pragma once

#include <vrnUtil/Export.h>

#include <vrn/Referenced.h>

namespace vrn
{
class FrameStamp;
class PagedLOD;
} // namespace vrn

namespace vrnUtil
{

/// What the cull tells about the paged children its view needs and lacks.
///
/// The cull visitor holds one (CullVisitor::setDatabaseRequestHandler). For every PagedLOD it
/// accepts whose active ranges are not all loaded, it calls requestNodeFile() with the child to
/// load next, and goes on drawing the finest child at hand: the cull never loads anything itself.
/// The handler decides what to do with the requests; DatabasePager loads them on background
/// threads and merges them between frames.
///
/// Several views may cull on several threads with one handler, so requestNodeFile() must be safe to
/// call concurrently. It is called again every frame for as long as the child is missing, so it
/// should be cheap for a child already asked for.
class VRNUTIL_EXPORT DatabaseRequestHandler : public vrn::Referenced
{
public:
    /// plod needs its child childNo (read from plod.getDatabasePath() + plod.getFileName(childNo)).
    /// Larger priorities are wanted sooner. frameStamp is the frame being culled (may be null).
    virtual void requestNodeFile(vrn::PagedLOD& plod, unsigned int childNo, float priority,
                                 const vrn::FrameStamp* frameStamp) = 0;

protected:
    ~DatabaseRequestHandler() override;
};

} // namespace vrnUtil
