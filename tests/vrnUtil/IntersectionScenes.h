#pragma once

// Small scenes shared by the intersection tests.

#include "Scenes.h"

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/ref_ptr.h>

namespace vrnTest
{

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
