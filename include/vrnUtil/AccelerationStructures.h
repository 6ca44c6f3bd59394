#pragma once

#include <vrnUtil/Export.h>

namespace Loomwork
{
class Executor;
}

namespace vrn
{
class Node;
}

namespace vrnUtil
{

/// Builds, ahead of the first query, the acceleration structure of every Geometry below node that
/// has none or one its arrays have outgrown, one task per geometry through the executor.
///
/// Queries build what they need on first use, one drawable after the other in the querying
/// thread; a scene of many tiles (a terrain just loaded) is ready sooner when its structures are
/// built side by side here. Every child is visited, switched off or not; paged children that are
/// not loaded are not. Geometries shared by several parents are built once. Queries may run while
/// this runs: each structure is built once, by whichever comes first.
VRNUTIL_EXPORT void buildAccelerationStructures(vrn::Node& node, Loomwork::Executor& executor);

} // namespace vrnUtil
