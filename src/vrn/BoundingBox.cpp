#include <vrn/BoundingBox.h>
#include <vrn/BoundingSphere.h>

namespace vrn
{

// Compiled once here so the header's templates are checked whatever the callers instantiate.
template class BoundingBoxImpl<Vec3f>;
template class BoundingBoxImpl<Vec3d>;

} // namespace vrn
