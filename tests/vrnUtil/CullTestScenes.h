/*
 * Builds the small scenes that the tests cull and reads back what a cull produced. Factory
 * functions make coloured quads, logging drawables and boxes. ViewSetup takes a CullVisitor
 * through one frame: it pushes viewport, projection and view, lets the scene accept the visitor
 * and pops everything again. drawablesOf then flattens the visitor's render bins into a plain
 * list, which works after the pops because the leaves stay in the stage. The factories return raw
 * pointers, which the caller hands to a ref_ptr or a parent.
 */
#pragma once

// Small scene builders shared by the cull and render-graph tests.

#include <vrnUtil/CullVisitor.h>

#include <vrn/Array.h>
#include <vrn/Drawable.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/RefMatrix.h>
#include <vrn/Viewport.h>

#include <string>
#include <vector>

namespace cullTest
{

/// A flat quad in the plane z = centre.z, facing +z, in one colour.
inline vrn::Geometry* makeQuad(const vrn::Vec3f& centre, float halfSize, const vrn::Vec4f& colour)
{
    vrn::Geometry* geometry = new vrn::Geometry();
    vrn::Vec3Array* vertices = new vrn::Vec3Array();
    // Corners run counter-clockwise seen from +z, the front side under OpenGL's default winding.
    // The texture coordinates below keep the same order, so (0, 0) belongs to the lower left
    // corner.
    vertices->push_back(centre + vrn::Vec3f(-halfSize, -halfSize, 0.0f));
    vertices->push_back(centre + vrn::Vec3f(halfSize, -halfSize, 0.0f));
    vertices->push_back(centre + vrn::Vec3f(halfSize, halfSize, 0.0f));
    vertices->push_back(centre + vrn::Vec3f(-halfSize, halfSize, 0.0f));
    geometry->setVertexArray(vertices);
    vrn::Vec4Array* colours = new vrn::Vec4Array();
    colours->push_back(colour);
    geometry->setColorArray(colours, vrn::Geometry::BIND_OVERALL);
    vrn::Vec2Array* texCoords = new vrn::Vec2Array();
    texCoords->push_back(vrn::Vec2f(0.0f, 0.0f));
    texCoords->push_back(vrn::Vec2f(1.0f, 0.0f));
    texCoords->push_back(vrn::Vec2f(1.0f, 1.0f));
    texCoords->push_back(vrn::Vec2f(0.0f, 1.0f));
    geometry->setTexCoordArray(0, texCoords);
    geometry->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    return geometry;
}

inline vrn::Geode* makeQuadGeode(const vrn::Vec3f& centre, float halfSize, const vrn::Vec4f& colour)
{
    vrn::Geode* geode = new vrn::Geode();
    geode->addDrawable(makeQuad(centre, halfSize, colour));
    return geode;
}

/// A drawable with a given box that draws nothing but its name into a shared log.
class LoggingDrawable : public vrn::Drawable
{
public:
    LoggingDrawable() = default;
    LoggingDrawable(const std::string& name, const vrn::BoundingBox& box, std::vector<std::string>* log)
        : _name(name), _box(box), _log(log)
    {
        // A display list would replay recorded GL calls without entering drawImplementation again,
        // and later draws would be missing from the log.
        setSupportsDisplayList(false);
    }
    // A copy shares the log pointer, so both drawables append to the same vector. The log is not
    // owned and must outlive them.
    LoggingDrawable(const LoggingDrawable& rhs, const vrn::CopyOp& copyop)
        : vrn::Drawable(rhs, copyop), _name(rhs._name), _box(rhs._box), _log(rhs._log)
    {
    }
    VRN_OBJECT(cullTest, LoggingDrawable)

    vrn::BoundingBox computeBound() const override { return _box; }
    void drawImplementation(vrn::RenderInfo&) const override
    {
        // A null log is allowed, for scenes that are culled and not drawn.
        if (_log) _log->push_back(_name);
    }

    std::string _name;
    vrn::BoundingBox _box;
    std::vector<std::string>* _log = nullptr;
};

inline vrn::BoundingBox boxAround(const vrn::Vec3f& centre, float half)
{
    return vrn::BoundingBox(centre - vrn::Vec3f(half, half, half), centre + vrn::Vec3f(half, half, half));
}

/// Sets cv up for a frame: 800×600 viewport, the projection and the view, as a viewer would.
struct ViewSetup
{
    // Tests that expect pixel values pair this size with a projection of the same 4:3 aspect.
    vrn::ref_ptr<vrn::Viewport> viewport = new vrn::Viewport(0, 0, 800, 600);
    vrn::ref_ptr<vrn::RefMatrix> projection;
    vrn::ref_ptr<vrn::RefMatrix> view;

    ViewSetup(const vrn::Matrixd& p, const vrn::Matrixd& v)
        : projection(new vrn::RefMatrix(p)), view(new vrn::RefMatrix(v))
    {
    }

    void begin(vrnUtil::CullVisitor& cv)
    {
        // Starts a new frame, so one visitor can be culled many times over.
        cv.reset();
        cv.pushViewport(viewport.get());
        cv.pushProjectionMatrix(projection.get());
        cv.pushModelViewMatrix(view.get(), vrn::Transform::ABSOLUTE_RF);
    }
    void end(vrnUtil::CullVisitor& cv)
    {
        // Pops mirror the pushes of begin in reverse order.
        cv.popModelViewMatrix();
        cv.popProjectionMatrix();
        cv.popViewport();
    }
    void cull(vrnUtil::CullVisitor& cv, vrn::Node& scene)
    {
        begin(cv);
        scene.accept(cv);
        end(cv);
    }
};

/// The drawables of every leaf the cull put into bin (and its nested bins), in draw order after
/// sorting.
inline void collectDrawables(vrnUtil::RenderBin& bin, std::vector<const vrn::Drawable*>& out)
{
    // Bins with negative numbers are drawn before the bin's own leaves, the others after them,
    // hence the two passes over the nested list.
    for (auto& nested : bin.getRenderBinList())
        if (nested.first < 0) collectDrawables(*nested.second, out);
    for (vrnUtil::StateGraph* graph : bin.getStateGraphList())
        for (auto& leaf : graph->_leaves)
            out.push_back(leaf->getDrawable());
    // Leaves may hang under the state graphs or stand in the bin's own list, so both places are
    // read.
    for (vrnUtil::RenderLeaf* leaf : bin.getRenderLeafList())
        out.push_back(leaf->getDrawable());
    for (auto& nested : bin.getRenderBinList())
        if (nested.first >= 0) collectDrawables(*nested.second, out);
}

inline std::vector<const vrn::Drawable*> drawablesOf(vrnUtil::RenderBin& bin)
{
    std::vector<const vrn::Drawable*> out;
    collectDrawables(bin, out);
    return out;
}

} // namespace cullTest
