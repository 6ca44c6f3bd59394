/*
 * Checks that baking turns two vrnSim nodes into plain geometry inside their parent, and that the
 * result survives being written and read. One scene runs through the whole test: it is built,
 * converted in place, inspected child by child, then saved and loaded. countVertices() links the
 * two halves, as its count for the baked segment is used again to check the loaded copy.
 */
#include <vrnSim/BakeToGeometryVisitor.h>
#include <vrnSim/LightPointNode.h>
#include <vrnSim/SphereSegment.h>

#include <vrnDB/ReadFile.h>
#include <vrnDB/WriteFile.h>

#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <typeinfo>

namespace
{

// Adds up the vertices below a node recursively. The node and each geometry's vertex array must
// not be null, drawables of other kinds count as nothing, and a node with two parents is counted
// once for each.
unsigned countVertices(const vrn::Node* node)
{
    unsigned count = 0;
    if (const vrn::Geode* geode = node->asGeode())
    {
        for (unsigned i = 0; i < geode->getNumDrawables(); ++i)
            if (const vrn::Geometry* g = dynamic_cast<const vrn::Geometry*>(geode->getDrawable(i)))
                count += g->getVertexArray()->getNumElements();
    }
    if (const vrn::Group* group = node->asGroup())
        for (unsigned i = 0; i < group->getNumChildren(); ++i)
            count += countVertices(group->getChild(i));
    return count;
}

} // namespace

TEST(BakeToGeometryVisitorTest, KitObjectsBecomeCoreGeometryThatAWriterKeeps)
{
    vrn::ref_ptr<vrn::Group> root = new vrn::Group();
    vrn::ref_ptr<vrnSim::SphereSegment> coverage =
        new vrnSim::SphereSegment(vrn::Vec3f(0, 0, 0), 10.0f, 0.0f, 1.0f, 0.0f, 0.5f, 8);
    coverage->setName("coverage");
    root->addChild(coverage.get());
    vrn::ref_ptr<vrnSim::LightPointNode> lights = new vrnSim::LightPointNode();
    lights->setName("lights");
    lights->addLightPoint(vrnSim::LightPoint(vrn::Vec3f(1, 2, 3), vrn::Vec4f(1, 0, 0, 1)));
    lights->addLightPoint(vrnSim::LightPoint(vrn::Vec3f(4, 5, 6), vrn::Vec4f(0, 1, 0, 1)));
    root->addChild(lights.get());

    vrnSim::BakeToGeometryVisitor bake;
    // Children are swapped inside root, so the checks below fetch them from root again; coverage
    // and lights still refer to the nodes from before the conversion.
    bake.convert(*root);
    EXPECT_EQ(bake.getNumBaked(), 2u);
    ASSERT_EQ(root->getNumChildren(), 2u);

    // The segment is a plain geode of geometry now, with its name; it drew quads and lines.
    const vrn::Geode* segment = root->getChild(0)->asGeode();
    ASSERT_NE(segment, nullptr);
    // asGeode() would also accept a class derived from Geode, so typeid is used to demand exactly
    // Geode.
    EXPECT_TRUE(typeid(*segment) == typeid(vrn::Geode));
    EXPECT_EQ(segment->getName(), "coverage");
    ASSERT_GT(segment->getNumDrawables(), 0u);
    for (unsigned i = 0; i < segment->getNumDrawables(); ++i)
        EXPECT_NE(dynamic_cast<const vrn::Geometry*>(segment->getDrawable(i)), nullptr);
    const unsigned segmentVertices = countVertices(segment);
    EXPECT_GT(segmentVertices, 8u * 9u); // at least one face of the 8 x 8 surface

    // The lights are points of their own colours where they stood.
    const vrn::Geode* points = root->getChild(1)->asGeode();
    ASSERT_NE(points, nullptr);
    const vrn::Geometry* g = dynamic_cast<const vrn::Geometry*>(points->getDrawable(0));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), GLenum(GL_POINTS));
    // Index 1 is the second light added and index 0 below is the first, so together they show that
    // the order was kept.
    EXPECT_EQ((*static_cast<const vrn::Vec3Array*>(g->getVertexArray()))[1], vrn::Vec3f(4, 5, 6));
    EXPECT_EQ((*static_cast<const vrn::Vec4Array*>(g->getColorArray()))[0], vrn::Vec4f(1, 0, 0, 1));

    // What is baked survives the writer and comes back.
    ::mkdir(VRN_TEST_OUTPUT_DIR, 0755);
    const std::string path = std::string(VRN_TEST_OUTPUT_DIR) + "/baked.glb";
    ASSERT_TRUE(vrnDB::writeNodeFile(*root, path));
    vrn::ref_ptr<vrn::Node> copy = vrnDB::readNodeFile(path);
    ASSERT_TRUE(copy.valid());
    // The two extra vertices are the light points, one each. The exact sum shows that the file
    // neither lost nor duplicated vertices, wherever the reader puts them in the graph.
    EXPECT_EQ(countVertices(copy.get()), segmentVertices + 2u);
}
