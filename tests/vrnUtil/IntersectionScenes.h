#pragma once

// Small scenes shared by the intersection tests.

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/ref_ptr.h>

#include <functional>

namespace vrnTest
{

/// A height field over [x0, x0 + nx·step] × [y0, y0 + ny·step], two counter-clockwise (from above)
/// triangles per cell, vertex (i, j) at index j·(nx + 1) + i.
inline vrn::ref_ptr<vrn::Geometry> makeHeightField(unsigned int nx, unsigned int ny, double step, double x0,
                                                   double y0,
                                                   const std::function<double(double, double)>& height)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    for (unsigned int j = 0; j <= ny; ++j)
        for (unsigned int i = 0; i <= nx; ++i)
        {
            const double x = x0 + i * step;
            const double y = y0 + j * step;
            vertices->push_back(vrn::Vec3f(float(x), float(y), float(height(x, y))));
        }
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (unsigned int j = 0; j < ny; ++j)
        for (unsigned int i = 0; i < nx; ++i)
        {
            const unsigned int a = j * (nx + 1) + i;
            const unsigned int b = a + 1;
            const unsigned int c = a + nx + 1;
            const unsigned int d = c + 1;
            for (unsigned int v : {a, b, d, a, d, c})
                triangles->push_back(v);
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

inline vrn::ref_ptr<vrn::Geode> makeGeode(vrn::Drawable* drawable)
{
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(drawable);
    return geode;
}

/// A ridge running along y: height 10 − |x| above 0, flat 0 elsewhere, on a unit grid over
/// [-20, 20]². The slopes are exactly planar, so crossings are known in closed form.
inline vrn::ref_ptr<vrn::Geometry> makeRidge()
{
    return makeHeightField(40, 40, 1.0, -20.0, -20.0,
                           [](double x, double)
                           { return x > -10.0 && x < 10.0 ? 10.0 - (x < 0 ? -x : x) : 0.0; });
}

/// A closed axis-aligned box with counter-clockwise (outward-facing) quads.
inline vrn::ref_ptr<vrn::Geometry> makeBox(const vrn::Vec3f& lo, const vrn::Vec3f& hi)
{
    vrn::ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    auto corner = [&](int i)
    { return vrn::Vec3f(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z()); };
    // Each face listed counter-clockwise as seen from outside.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& face : faces)
        for (int k : face)
            v->push_back(corner(k));
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(v.get());
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 24));
    return geometry;
}

} // namespace vrnTest
