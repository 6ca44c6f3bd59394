#pragma once

// Small meshes shared by the tests: grids and height fields, squares and quads.

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/Vec3d.h>
#include <vrn/Vec4f.h>
#include <vrn/ref_ptr.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace vrnTest
{

inline vrn::ref_ptr<vrn::Geode> makeGeode(vrn::Drawable* drawable)
{
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(drawable);
    return geode;
}

/// A grid of vertices point(x, y) − origin over xs × ys, two counter-clockwise (from above)
/// triangles per cell, vertex (i, j) at index j·|xs| + i.
inline vrn::ref_ptr<vrn::Geometry> makeGrid(const std::vector<double>& xs, const std::vector<double>& ys,
                                            const std::function<vrn::Vec3d(double, double)>& point,
                                            const vrn::Vec3d& origin = vrn::Vec3d())
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    for (double y : ys)
        for (double x : xs)
            vertices->push_back(vrn::Vec3f(point(x, y) - origin));
    const unsigned int nx = static_cast<unsigned int>(xs.size());
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (unsigned int j = 0; j + 1 < ys.size(); ++j)
        for (unsigned int i = 0; i + 1 < nx; ++i)
        {
            const unsigned int a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
            for (unsigned int v : {a, b, d, a, d, c})
                triangles->push_back(v);
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    return geometry;
}

/// A height field over [x0, x0 + nx·step] × [y0, y0 + ny·step], laid out as makeGrid lays it out.
inline vrn::ref_ptr<vrn::Geometry> makeHeightField(unsigned int nx, unsigned int ny, double step, double x0,
                                                   double y0,
                                                   const std::function<double(double, double)>& height)
{
    std::vector<double> xs, ys;
    for (unsigned int i = 0; i <= nx; ++i)
        xs.push_back(x0 + i * step);
    for (unsigned int j = 0; j <= ny; ++j)
        ys.push_back(y0 + j * step);
    return makeGrid(xs, ys, [&](double x, double y) { return vrn::Vec3d(x, y, height(x, y)); });
}

/// One quad through four corners, counter-clockwise as seen from its front, in one colour when
/// one is given.
inline vrn::ref_ptr<vrn::Geode> makeQuad(const std::array<vrn::Vec3f, 4>& corners,
                                         const std::optional<vrn::Vec4f>& color = std::nullopt)
{
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array(corners.begin(), corners.end());
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    if (color)
    {
        vrn::ref_ptr<vrn::Vec4Array> colors = new vrn::Vec4Array;
        colors->push_back(*color);
        geometry->setColorArray(colors.get(), vrn::Geometry::BIND_OVERALL);
    }
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    return makeGeode(geometry.get());
}

/// A horizontal square [-half, half]² at height z, facing up.
inline vrn::ref_ptr<vrn::Geode> makeSquare(float half, float z = 0.0f,
                                           const std::optional<vrn::Vec4f>& color = std::nullopt)
{
    return makeQuad({vrn::Vec3f(-half, -half, z), vrn::Vec3f(half, -half, z), vrn::Vec3f(half, half, z),
                     vrn::Vec3f(-half, half, z)},
                    color);
}

} // namespace vrnTest
