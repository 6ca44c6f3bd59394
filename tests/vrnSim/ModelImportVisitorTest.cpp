/*
 * Feeds the import visitor small hand-built scenes carrying the user values a glTF reader would
 * attach, then inspects what it turned them into. One test follows a node's extras into a shape
 * attribute list that takes their place as user data. The other follows light descriptions into
 * light point nodes that take the place of the nodes holding them, with units converted on the
 * way. Settings on the visitor have to be made before convert(), which does the work.
 */
#include <vrnSim/LightPointNode.h>
#include <vrnSim/ModelImportVisitor.h>
#include <vrnSim/Sector.h>
#include <vrnSim/ShapeAttribute.h>

#include <vrn/MatrixTransform.h>
#include <vrn/UserValueList.h>

#include <gtest/gtest.h>

#include <cstring>

TEST(ModelImportVisitorTest, ExtrasBecomeShapeAttributes)
{
    vrn::ref_ptr<vrn::MatrixTransform> node = new vrn::MatrixTransform();
    vrn::ref_ptr<vrn::UserValueList> extras = new vrn::UserValueList("extras");
    extras->setNumber("part.mass", 12.5);
    extras->setString("label", "left");
    extras->setBoolean("lit", true);
    node->setUserData(extras.get());

    vrn::ref_ptr<vrnSim::ModelImportVisitor> visitor = new vrnSim::ModelImportVisitor();
    visitor->convert(*node);
    EXPECT_EQ(visitor->getNumShapeAttributeLists(), 1u);
    // The node's user data has been replaced by a list of another type, so the cast fails if the
    // original extras are still there. The entries keep the order in which they were set.
    auto list = dynamic_cast<const vrnSim::ShapeAttributeList*>(node->getUserData());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].getName(), "part.mass");
    EXPECT_EQ((*list)[0].getType(), vrnSim::ShapeAttribute::DOUBLE);
    EXPECT_DOUBLE_EQ((*list)[0].getDouble(), 12.5);
    EXPECT_EQ((*list)[1].getType(), vrnSim::ShapeAttribute::STRING);
    EXPECT_STREQ((*list)[1].getString(), "left");
    // There is no separate boolean attribute here: true arrives as the integer 1.
    EXPECT_EQ((*list)[2].getType(), vrnSim::ShapeAttribute::INTEGER);
    EXPECT_EQ((*list)[2].getInt(), 1);
}

TEST(ModelImportVisitorTest, LightsBecomeLightPointNodesInPlace)
{
    vrn::ref_ptr<vrn::MatrixTransform> parent = new vrn::MatrixTransform();
    // Adds a childless node described as a green light of the given type. The parent keeps the
    // node alive once the local pointer goes. Both lights get the same numbers, so only the type
    // string decides their fate.
    auto addLight = [&](const char* name, const char* type)
    {
        vrn::ref_ptr<vrn::Node> holder = new vrn::Node();
        holder->setName(name);
        vrn::ref_ptr<vrn::UserValueList> values = new vrn::UserValueList("KHR_lights_punctual");
        values->setString("type", type);
        values->setNumber("color.r", 0);
        values->setNumber("color.g", 1);
        values->setNumber("color.b", 0);
        values->setNumber("intensity", 400);
        values->setNumber("range", 30);
        values->setNumber("spot.innerConeAngle", 0.1);
        values->setNumber("spot.outerConeAngle", 0.3);
        holder->setUserData(values.get());
        parent->addChild(holder.get());
    };
    addLight("starboard", "spot");
    addLight("sun", "directional");

    vrnSim::ModelImportVisitor visitor;
    visitor.setCandelaPerIntensity(200);
    visitor.convert(*parent);
    EXPECT_EQ(visitor.getNumLightPointNodes(), 1u);
    ASSERT_EQ(parent->getNumChildren(), 1u); // the directional light is gone
    auto lights = dynamic_cast<const vrnSim::LightPointNode*>(parent->getChild(0));
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->getName(), "starboard");
    // The node stores the squared distance: a range of 30 becomes 900.
    EXPECT_FLOAT_EQ(lights->getMaxVisibleDistance2(), 900.0f);
    ASSERT_EQ(lights->getNumLightPoints(), 1u);
    const vrnSim::LightPoint& light = lights->getLightPoint(0);
    // 400 candela at 200 candela per unit of intensity gives 2.
    EXPECT_FLOAT_EQ(light._intensity, 2.0f);
    EXPECT_EQ(light._color, vrn::Vec4f(0, 1, 0, 1));
    auto sector = dynamic_cast<const vrnSim::DirectionalSector*>(light._sector.get());
    ASSERT_NE(sector, nullptr);
    // Full inside the inner cone, nothing past the outer one, nothing behind.
    EXPECT_FLOAT_EQ((*sector)(vrn::Vec3f(0, 0, -10)), 1.0f);
    // The vector points 0.35 radians off the -z axis, just beyond the outer angle of 0.3. The 0.2
    // used below lies between the inner 0.1 and the outer 0.3, so it must fall strictly between
    // dark and full.
    EXPECT_FLOAT_EQ((*sector)(vrn::Vec3f(std::sin(0.35f), 0, -std::cos(0.35f))), 0.0f);
    EXPECT_FLOAT_EQ((*sector)(vrn::Vec3f(0, 0, 10)), 0.0f);
    const float halfway = (*sector)(vrn::Vec3f(std::sin(0.2f), 0, -std::cos(0.2f)));
    EXPECT_GT(halfway, 0.0f);
    EXPECT_LT(halfway, 1.0f);
}
