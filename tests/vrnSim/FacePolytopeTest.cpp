#include "Implementation/FacePolytope.h"

#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

using vrnSim::FacePolytope;

std::vector<std::string> faceNames(const FacePolytope& polytope)
{
    std::vector<std::string> names;
    for (const FacePolytope::Face& face : polytope.getFaces())
        names.push_back(face.name);
    return names;
}

const FacePolytope::Face* findFace(const FacePolytope& polytope, const std::string& name)
{
    for (const FacePolytope::Face& face : polytope.getFaces())
        if (face.name == name) return &face;
    return nullptr;
}

// Twice the signed area vector of a loop: its length is twice the area for a simple polygon, and
// shrinks when the loop's order is scrambled into a bow tie.
vrn::Vec3d areaVector(const std::vector<vrn::Vec3d>& loop)
{
    vrn::Vec3d sum;
    for (std::size_t i = 0; i < loop.size(); ++i)
        sum += loop[i] ^ loop[(i + 1) % loop.size()];
    return sum;
}

// A closed convex polytope keeps every vertex on the inner side of every face.
void expectClosedAndConvex(const FacePolytope& polytope)
{
    for (const FacePolytope::Face& face : polytope.getFaces())
        for (const FacePolytope::Face& other : polytope.getFaces())
            for (const vrn::Vec3d& v : other.vertices)
                EXPECT_GE(face.plane.distance(v), -1e-6) << face.name << " sees a vertex of " << other.name;
}

TEST(FacePolytopeTest, UnitFrustumFacesByFlags)
{
    struct Case
    {
        bool withNear, withFar;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {true, true, {"left", "right", "bottom", "top", "near", "far"}},
        {false, false, {"left", "right", "bottom", "top"}},
        {true, false, {"left", "right", "bottom", "top", "near"}},
    };
    for (const Case& c : cases)
    {
        FacePolytope polytope;
        polytope.setToBox(vrn::BoundingBox(0, 0, 0, 1, 1, 1)); // replaced, not added to
        polytope.setToUnitFrustum(c.withNear, c.withFar);
        EXPECT_EQ(faceNames(polytope), c.names);
    }
    FacePolytope cube;
    cube.setToUnitFrustum(true, true);
    expectClosedAndConvex(cube);
}

TEST(FacePolytopeTest, BoxFacesSitOnTheBounds)
{
    FacePolytope box;
    box.setToBox(vrn::BoundingBox(-1, -2, -3, 4, 5, 6));
    EXPECT_EQ(faceNames(box), (std::vector<std::string>{"xMin", "xMax", "yMin", "yMax", "zMin", "zMax"}));
    EXPECT_EQ(box.getFaces()[1].plane, vrn::Plane(-1, 0, 0, 4));
    EXPECT_EQ(box.getFaces()[4].plane, vrn::Plane(0, 0, 1, 3));
    expectClosedAndConvex(box);
}

TEST(FacePolytopeTest, ClipHalvesTheCubeAndAppendsTheCut)
{
    FacePolytope cube;
    cube.setToUnitFrustum(true, true);
    cube.clipByPlane(vrn::Plane(0, 0, -1, 0), "cut");

    EXPECT_EQ(faceNames(cube), (std::vector<std::string>{"left", "right", "bottom", "top", "near", "cut"}));
    for (const FacePolytope::Face& face : cube.getFaces())
        for (const vrn::Vec3d& v : face.vertices)
            EXPECT_LE(v.z(), 0.0) << face.name;
    const FacePolytope::Face& cut = cube.getFaces().back();
    ASSERT_EQ(cut.vertices.size(), 4u);
    for (const vrn::Vec3d& v : cut.vertices)
    {
        EXPECT_DOUBLE_EQ(std::fabs(v.x()), 1.0);
        EXPECT_DOUBLE_EQ(std::fabs(v.y()), 1.0);
        EXPECT_DOUBLE_EQ(v.z(), 0.0);
    }
    // Ordered around the plane's normal: a simple square of area 4.
    EXPECT_NEAR(areaVector(cut.vertices).length(), 8.0, 1e-9);
    expectClosedAndConvex(cube);
}

TEST(FacePolytopeTest, VertexOnThePlaneStaysAndJoinsTheCut)
{
    // x + z <= 0 passes through the cube's edges at (1, y, -1) and (-1, y, 1).
    FacePolytope cube;
    cube.setToUnitFrustum(true, true);
    cube.clipByPlane(vrn::Plane(-1, 0, -1, 0), "diagonal");

    const FacePolytope::Face* bottom = findFace(cube, "bottom");
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->vertices, (std::vector<vrn::Vec3d>{vrn::Vec3d(-1, -1, -1), vrn::Vec3d(1, -1, -1),
                                                         vrn::Vec3d(-1, -1, 1)}));

    const FacePolytope::Face& cut = cube.getFaces().back();
    EXPECT_EQ(cut.name, "diagonal");
    ASSERT_EQ(cut.vertices.size(), 4u); // each on-plane corner once, though two faces hold it
    EXPECT_NEAR(areaVector(cut.vertices).length(), 2.0 * 2.0 * 2.0 * std::sqrt(2.0), 1e-9);
    expectClosedAndConvex(cube);
}

TEST(FacePolytopeTest, ClippingAwayEverythingLeavesAnInertEmptyPolytope)
{
    FacePolytope cube;
    cube.setToUnitFrustum(true, true);
    cube.clipByPlane(vrn::Plane(0, 0, 1, -5), "beyond"); // z >= 5
    EXPECT_TRUE(cube.empty());

    cube.clipByPlane(vrn::Plane(0, 0, -1, 0), "again");
    cube.extrudeToBasePlane(vrn::Vec3d(0, 0, -10), vrn::Vec3d(0, 0, 1));
    vrn::ref_ptr<vrn::EllipsoidModel> ellipsoid = new vrn::EllipsoidModel;
    cube.extrudeToEllipsoid(vrn::Vec3d(0, 0, 0), ellipsoid.get(), 0.0);
    EXPECT_TRUE(cube.empty());
    std::vector<vrn::Vec3d> silhouette;
    cube.collectSilhouette(vrn::Vec3d(0, 0, -1), silhouette);
    EXPECT_TRUE(silhouette.empty());
}

TEST(FacePolytopeTest, ExtrudingABoxDownReplacesAllButItsTop)
{
    FacePolytope box;
    box.setToBox(vrn::BoundingBox(-10, -10, 0, 10, 10, 1));
    box.extrudeToBasePlane(vrn::Vec3d(0, 0, -100), vrn::Vec3d(0, 0, 1));

    EXPECT_EQ(faceNames(box), (std::vector<std::string>{"zMax", "baseSide", "baseSide", "baseSide",
                                                        "baseSide", "basePlane"}));
    const FacePolytope::Face& base = box.getFaces().back();
    ASSERT_EQ(base.vertices.size(), 4u);
    for (const vrn::Vec3d& v : base.vertices)
        EXPECT_DOUBLE_EQ(v.z(), -100.0);
    EXPECT_NEAR(areaVector(base.vertices).length(), 2.0 * 400.0, 1e-6);
    expectClosedAndConvex(box);

    // The walls are vertical, so looking straight down no edge separates faces turned towards
    // and away from the eye.
    std::vector<vrn::Vec3d> silhouette;
    box.collectSilhouette(vrn::Vec3d(0, 0, -1), silhouette);
    EXPECT_TRUE(silhouette.empty());
}

TEST(FacePolytopeTest, FlatBoxExtrudesToAClosedPrism)
{
    // Overlays are often flat (a map at one height): the sides of a zero-height box would repeat
    // the rim's edges and leave the extrusion without walls.
    FacePolytope sheet;
    sheet.setToBox(vrn::BoundingBox(-10, -10, 0, 10, 10, 0));
    EXPECT_EQ(faceNames(sheet), (std::vector<std::string>{"zMin", "zMax"}));
    sheet.extrudeToBasePlane(vrn::Vec3d(0, 0, -100), vrn::Vec3d(0, 0, 1));
    EXPECT_EQ(faceNames(sheet), (std::vector<std::string>{"zMax", "baseSide", "baseSide", "baseSide",
                                                          "baseSide", "basePlane"}));
    expectClosedAndConvex(sheet);

    // Cut by a tilted plane, it shows the edge where the cut meets the top.
    sheet.clipByPlane(vrn::Plane(0, 1, 1, 0), "cut"); // y + z >= 0
    std::vector<vrn::Vec3d> silhouette;
    sheet.collectSilhouette(vrn::Vec3d(0, 0, -1), silhouette);
    EXPECT_EQ(silhouette, (std::vector<vrn::Vec3d>{vrn::Vec3d(10, 0, 0), vrn::Vec3d(-10, 0, 0)}));
}

TEST(FacePolytopeTest, SilhouetteOfAWedgeIsItsLowerRidge)
{
    FacePolytope wedge;
    wedge.setToUnitFrustum(true, true);
    wedge.clipByPlane(vrn::Plane(-1, 0, -2, -1.5), "cut");      // x + 2z <= -1.5
    std::vector<vrn::Vec3d> silhouette(1, vrn::Vec3d(7, 7, 7)); // appended to, not replaced
    wedge.collectSilhouette(vrn::Vec3d(0, 0, -1), silhouette);
    EXPECT_EQ(silhouette, (std::vector<vrn::Vec3d>{vrn::Vec3d(7, 7, 7), vrn::Vec3d(0.5, 1, -1),
                                                   vrn::Vec3d(0.5, -1, -1)}));
}

TEST(FacePolytopeTest, SilhouetteOfATiltedPrismIsItsOutline)
{
    // A cube turned about y: seen along -z, two of its side faces turn towards the eye and two
    // away, and the outline is the two edges where they meet, left and right.
    FacePolytope prism;
    prism.setToUnitFrustum(true, true);
    const vrn::Matrixd rotation = vrn::Matrixd::rotate(0.3, 0.0, 1.0, 0.0);
    const vrn::Matrixd inverse = vrn::Matrixd::inverse(rotation);
    for (FacePolytope::Face& face : prism.getFaces())
    {
        face.plane.transformProvidingInverse(inverse);
        for (vrn::Vec3d& v : face.vertices)
            v = v * rotation;
    }
    std::vector<vrn::Vec3d> silhouette;
    prism.collectSilhouette(vrn::Vec3d(0, 0, -1), silhouette);
    ASSERT_EQ(silhouette.size(), 4u);
    // Projected onto the view plane the outline is a simple rectangle enclosing the whole prism.
    std::vector<vrn::Vec3d> flat;
    for (const vrn::Vec3d& p : silhouette)
        flat.emplace_back(p.x(), p.y(), 0.0);
    const double projectedArea = 0.5 * areaVector(flat).length();
    EXPECT_NEAR(projectedArea, 4.0 * (std::cos(0.3) + std::sin(0.3)), 1e-5);
}

TEST(FacePolytopeTest, ExtrudingTowardsAnEllipsoidCutsAtTheBaseHeight)
{
    struct Case
    {
        const char* name;
        double xMin; // 0 puts a corner exactly on the polar axis
    };
    const Case cases[] = {{"off the axis", -10.0}, {"corner on the polar axis", 0.0}};
    vrn::ref_ptr<vrn::EllipsoidModel> ellipsoid = new vrn::EllipsoidModel;
    const double b = ellipsoid->getRadiusPolar();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FacePolytope box;
        box.setToBox(vrn::BoundingBox(float(c.xMin), -10.0f, float(b), 10.0f, 10.0f, float(b + 10.0)));
        box.extrudeToEllipsoid(vrn::Vec3d(0, 0, 0), ellipsoid.get(), -100.0);

        EXPECT_EQ(findFace(box, "zMin"), nullptr);
        ASSERT_NE(findFace(box, "zMax"), nullptr);
        const FacePolytope::Face& base = box.getFaces().back();
        EXPECT_EQ(base.name, "basePlane");
        for (const FacePolytope::Face& face : box.getFaces())
            for (const vrn::Vec3d& v : face.vertices)
            {
                ASSERT_TRUE(std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()))
                    << face.name;
                EXPECT_GT(v.z(), b - 101.0) << face.name; // nothing below the base height
            }
        for (const vrn::Vec3d& v : base.vertices)
            EXPECT_NEAR(v.z(), b - 100.0, 0.5);
        expectClosedAndConvex(box);
    }
}

TEST(FacePolytopeTest, OutlineGeometryDrawsEachLoop)
{
    FacePolytope cube;
    cube.setToUnitFrustum(true, false);
    vrn::ref_ptr<vrn::Geometry> geometry = cube.makeOutlineGeometry(vrn::Vec4f(1, 1, 0, 1));
    ASSERT_EQ(geometry->getNumPrimitiveSets(), 5u);
    for (unsigned int i = 0; i < 5; ++i)
    {
        const auto* loop = dynamic_cast<const vrn::DrawArrays*>(geometry->getPrimitiveSet(i));
        ASSERT_NE(loop, nullptr);
        EXPECT_EQ(loop->getMode(), GLenum(GL_LINE_LOOP));
        EXPECT_EQ(loop->getFirst(), GLint(4 * i));
        EXPECT_EQ(loop->getCount(), 4);
    }
    const vrn::StateSet* stateset = geometry->getStateSet();
    ASSERT_NE(stateset, nullptr);
    EXPECT_EQ(stateset->getMode(GL_LIGHTING), vrn::StateAttribute::OFF);
    EXPECT_EQ(stateset->getTextureMode(1, GL_TEXTURE_2D), vrn::StateAttribute::OFF);
}

} // namespace
