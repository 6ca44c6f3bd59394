/*
 * Classifies vertex lists against a plane and transforms the plane by a matrix. Both intersect()
 * overloads share one template that returns 1 for above, 0 for crossing and -1 for below.
 */
#include <vrn/Plane.h>

namespace vrn
{

namespace
{

template <class VT> int classify(const Plane& plane, const std::vector<VT>& vertices)
{
    // A vertex exactly on the plane sets neither flag, so distances 0 and 2 give 1. An empty list
    // gives -1.
    bool above = false, below = false;
    for (const VT& v : vertices)
    {
        double d = plane.distance(Vec3d(v));
        if (d > 0.0)
            above = true;
        else if (d < 0.0)
            below = true;
        if (above && below) return 0;
    }
    return above ? 1 : -1;
}

} // namespace

int Plane::intersect(const std::vector<Vec3f>& vertices) const
{
    return classify(*this, vertices);
}

int Plane::intersect(const std::vector<Vec3d>& vertices) const
{
    return classify(*this, vertices);
}

void Plane::transform(const Matrixd& matrix)
{
    Matrixd inverse;
    // A singular matrix leaves the plane unchanged.
    if (!inverse.invert(matrix)) return;
    transformProvidingInverse(inverse);
}

} // namespace vrn
