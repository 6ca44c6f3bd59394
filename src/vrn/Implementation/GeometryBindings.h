#pragma once

// Binding rules shared by the geometry's units: what it stores, how it draws and what it hands to
// functors all count elements and skip bad primitive sets the same way.

#include <vrn/Geometry.h>
#include <vrn/Notify.h>

namespace vrn
{
namespace GeometryUtils
{

/// Elements a binding needs, given the geometry's counts.
inline unsigned int requiredElements(Geometry::AttributeBinding binding, unsigned int numVertices,
                                     unsigned int numSets, unsigned int numPrimitives)
{
    switch (binding)
    {
    case Geometry::BIND_OVERALL:
        return 1;
    case Geometry::BIND_PER_PRIMITIVE_SET:
        return numSets;
    case Geometry::BIND_PER_PRIMITIVE:
        return numPrimitives;
    case Geometry::BIND_PER_VERTEX:
        return numVertices;
    case Geometry::BIND_OFF:
        break;
    }
    return 0;
}

inline void warnOutOfRange(const char* where, unsigned int setIndex, unsigned int numVertices)
{
    if (isNotifyEnabled(WARN))
        notify(WARN) << "Warning: vrn::Geometry::" << where << "(): primitive set " << setIndex
                     << " reads past the vertex array (" << numVertices << " vertices); it is skipped."
                     << std::endl;
}

} // namespace GeometryUtils
} // namespace vrn
