/*
 * Gathers the geometries under a node with a visitor, reduces them to a list of distinct ones, and
 * has the executor run TriangleBVH::prebuild once for each, with the task index selecting the
 * geometry.
 */
#include <vrnUtil/AccelerationStructures.h>

#include "Implementation/TriangleBVH.h"

#include <Loomwork/Executor.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/NodeVisitor.h>

#include <algorithm>
#include <vector>

namespace vrnUtil
{

namespace
{

class GeometryCollector : public vrn::NodeVisitor
{
public:
    GeometryCollector() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(vrn::Geode& geode) override
    {
        for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
            if (vrn::Geometry* geometry = geode.getDrawable(i) ? geode.getDrawable(i)->asGeometry() : nullptr)
                _geometries.push_back(geometry);
        traverse(geode);
    }

    std::vector<vrn::Geometry*> _geometries;
};

} // namespace

void buildAccelerationStructures(vrn::Node& node, Loomwork::Executor& executor)
{
    GeometryCollector collector;
    node.accept(collector);
    std::vector<vrn::Geometry*>& geometries = collector._geometries;
    // A geometry shared by several geodes, or reached through several parents, is collected more
    // than once. Sorting brings equal pointers together for unique to drop, so no two tasks
    // prebuild the same object.
    std::sort(geometries.begin(), geometries.end());
    geometries.erase(std::unique(geometries.begin(), geometries.end()), geometries.end());
    executor.run(geometries.size(), [&](std::size_t i) { TriangleBVH::prebuild(*geometries[i]); });
}

} // namespace vrnUtil
