#pragma once

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/Vec3f.h>
#include <vrn/ref_ptr.h>

namespace vrnSimTest
{

/// A closed axis-aligned box, every face wound counter-clockwise seen from outside and carrying its
/// outward normal: the shape a visibility volume is meant to have.
inline vrn::ref_ptr<vrn::Geode> makeBoxVolume(const vrn::Vec3f& center, float halfSize)
{
    const float h = halfSize;
    // Each face: its outward normal and four corners, counter-clockwise from outside.
    const struct
    {
        vrn::Vec3f normal;
        vrn::Vec3f corners[4];
    } faces[] = {
        {{1, 0, 0}, {{h, -h, -h}, {h, h, -h}, {h, h, h}, {h, -h, h}}},
        {{-1, 0, 0}, {{-h, -h, -h}, {-h, -h, h}, {-h, h, h}, {-h, h, -h}}},
        {{0, 1, 0}, {{-h, h, -h}, {-h, h, h}, {h, h, h}, {h, h, -h}}},
        {{0, -1, 0}, {{-h, -h, -h}, {h, -h, -h}, {h, -h, h}, {-h, -h, h}}},
        {{0, 0, 1}, {{-h, -h, h}, {h, -h, h}, {h, h, h}, {-h, h, h}}},
        {{0, 0, -1}, {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h}}},
    };
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    vrn::ref_ptr<vrn::Vec3Array> normals = new vrn::Vec3Array;
    for (const auto& face : faces)
        for (const vrn::Vec3f& corner : face.corners)
        {
            vertices->push_back(center + corner);
            normals->push_back(face.normal);
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->setNormalArray(normals.get());
    geometry->setNormalBinding(vrn::Geometry::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, static_cast<GLsizei>(vertices->size())));
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

} // namespace vrnSimTest
