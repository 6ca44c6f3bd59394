#include <vrn/BoundingSphere.h>

namespace vrn
{

// Compiled once here so the header's templates are checked whatever the callers instantiate.
template class BoundingSphereImpl<Vec3f>;
template class BoundingSphereImpl<Vec3d>;

} // namespace vrn
