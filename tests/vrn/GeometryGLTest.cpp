/*
 * Builds small two-quad geometries and checks what drawing them makes of GL. Most tests put a
 * recorder in place of the GL table before calling draw, then compare the logged names and
 * arguments with an expected sequence, so they need no driver. They cover how attribute bindings
 * split a draw, how unusable data is left out with a warning, and when display lists are compiled,
 * called and deleted. The last test draws into a real headless framebuffer and counts pixels,
 * because the recorder prints pointers as "ptr" and cannot show which colour was sent.
 */
#include <vrn/Geometry.h>
#include <vrn/RenderInfo.h>
#include <vrn/State.h>

#include "GLRecorder.h"
#include "HeadlessTest.h"
#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// Two unit quads side by side (x 0..1 and 1..2), listed for GL_QUADS.
vrn::ref_ptr<vrn::Vec3Array> twoQuads(float width = 1.0f, float height = 1.0f)
{
    // Vertices 0 to 3 form the first quad and 4 to 7 the second, both counter-clockwise. With a
    // width of 32 the quads span x 0..32 and 32..64, so they share an edge without overlapping.
    vrn::ref_ptr<vrn::Vec3Array> v = new vrn::Vec3Array;
    for (int q = 0; q < 2; ++q)
    {
        const float x0 = q * width, x1 = (q + 1) * width;
        v->push_back(vrn::Vec3f(x0, 0, 0));
        v->push_back(vrn::Vec3f(x1, 0, 0));
        v->push_back(vrn::Vec3f(x1, height, 0));
        v->push_back(vrn::Vec3f(x0, height, 0));
    }
    return v;
}

// Element 0 belongs to the left quad of twoQuads() and element 1 to the right one, in drawing
// order.
vrn::ref_ptr<vrn::Vec4Array> redAndGreen()
{
    vrn::ref_ptr<vrn::Vec4Array> c = new vrn::Vec4Array;
    c->push_back(vrn::Vec4f(1, 0, 0, 1));
    c->push_back(vrn::Vec4f(0, 1, 0, 1));
    return c;
}

// The recorded calls whose names are in `keep`, as "Name(args)".
std::vector<std::string> sequence(const vrnTest::GLRecorder& rec, const std::set<std::string>& keep)
{
    // The recorded order is kept, so a comparison also checks which call came first. Calls outside
    // the set are dropped and cannot disturb a test that does not care about them.
    std::vector<std::string> out;
    for (const vrnTest::GLRecorder::Call& call : rec.calls())
        if (keep.count(call.name)) out.push_back(call.text());
    return out;
}

// Holds the state that draw needs, without any context. A new fixture is built for each test, so
// nothing remembered in the state carries over from one test to another.
class GeometryDrawTest : public ::testing::Test
{
protected:
    vrn::ref_ptr<vrn::State> _state = new vrn::State;
    // Must stay declared after _state: members are initialised in declaration order, and this one
    // takes the raw pointer out of the reference above.
    vrn::RenderInfo _renderInfo{_state.get()};
};

TEST_F(GeometryDrawTest, PerVertexAttributesGoThroughClientArrays)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(twoQuads().get());
    // Eight elements match the eight vertices, which is what a per-vertex binding needs. Their
    // values play no part, as only the calls are examined.
    geom->setColorArray(new vrn::Vec4Array(8), vrn::Geometry::BIND_PER_VERTEX);
    geom->setNormalArray(new vrn::Vec3Array(8), vrn::Geometry::BIND_PER_VERTEX);
    geom->setTexCoordArray(1, new vrn::Vec2Array(8));
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 8));

    // The recorder has to exist before draw runs, since it logs the calls made while it is alive.
    vrnTest::GLRecorder rec;
    geom->draw(_renderInfo);
    EXPECT_EQ(rec.count("VertexPointer"), 1u);
    EXPECT_EQ(rec.count("ColorPointer"), 1u);
    EXPECT_EQ(rec.count("NormalPointer"), 1u);
    EXPECT_EQ(rec.count("TexCoordPointer"), 1u);
    EXPECT_EQ(rec.count("Color4fv"), 0u);
    // The 7 is GL_QUADS. A single draw of all eight vertices shows that per-vertex colours do not
    // split the set into separate quads.
    EXPECT_EQ(sequence(rec, {"DrawArrays"}), (std::vector<std::string>{"DrawArrays(7, 0, 8)"})) << rec.dump();
    // The array pointer has to be set before the draw that reads through it; the counts above have
    // already shown that it was recorded.
    const long enableColor = rec.indexOf("ColorPointer");
    EXPECT_LT(enableColor, rec.indexOf("DrawArrays"));
}

// Runs the same two quads through different bindings and set layouts. A colour that changes
// between primitives has to be sent between draw calls, so the set must be cut up; a single
// colour, or none, leaves it whole.
TEST_F(GeometryDrawTest, BindingsDecideHowOftenAttributesAreSent)
{
    struct Case
    {
        const char* name;
        vrn::Geometry::AttributeBinding binding;
        unsigned int colours;
        bool splitSets; // two DrawArrays of one quad each, instead of one of both quads
        bool elements;  // the same quads as one DrawElementsUShort
        std::vector<std::string> expected;
    };
    // In the expected text 7 is GL_QUADS and 5123 is GL_UNSIGNED_SHORT. For perPrimitive, one set
    // of 8 vertices becomes two draws of 4, starting at 0 and 4, with a colour before each.
    // Splitting the indexed set moves only the index pointer, which prints as "ptr", so its two
    // draws look identical.
    const Case cases[] = {
        {"overall", vrn::Geometry::BIND_OVERALL, 1, false, false, {"Color4fv(ptr)", "DrawArrays(7, 0, 8)"}},
        {"perPrimitive",
         vrn::Geometry::BIND_PER_PRIMITIVE,
         2,
         false,
         false,
         {"Color4fv(ptr)", "DrawArrays(7, 0, 4)", "Color4fv(ptr)", "DrawArrays(7, 4, 4)"}},
        {"perPrimitiveElements",
         vrn::Geometry::BIND_PER_PRIMITIVE,
         2,
         false,
         true,
         {"Color4fv(ptr)", "DrawElements(7, 4, 5123, ptr)", "Color4fv(ptr)",
          "DrawElements(7, 4, 5123, ptr)"}},
        {"perPrimitiveSet",
         vrn::Geometry::BIND_PER_PRIMITIVE_SET,
         2,
         true,
         false,
         {"Color4fv(ptr)", "DrawArrays(7, 0, 4)", "Color4fv(ptr)", "DrawArrays(7, 4, 4)"}},
        {"perPrimitiveAcrossSets",
         vrn::Geometry::BIND_PER_PRIMITIVE,
         2,
         true,
         false,
         {"Color4fv(ptr)", "DrawArrays(7, 0, 4)", "Color4fv(ptr)", "DrawArrays(7, 4, 4)"}},
        {"off", vrn::Geometry::BIND_OFF, 2, false, false, {"DrawArrays(7, 0, 8)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
        geom->setVertexArray(twoQuads().get());
        geom->setColorArray(new vrn::Vec4Array(c.colours), c.binding);
        // The elements flag is looked at first, so splitSets has an effect only when elements is
        // false.
        if (c.elements)
        {
            const GLushort indices[] = {0, 1, 2, 3, 4, 5, 6, 7};
            geom->addPrimitiveSet(new vrn::DrawElementsUShort(GL_QUADS, 8, indices));
        }
        else if (c.splitSets)
        {
            geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
            geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 4, 4));
        }
        else
            geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 8));

        vrnTest::GLRecorder rec;
        geom->draw(_renderInfo);
        // Both kinds of draw call are kept in the filter, so an indexed draw turning up in an
        // array case, or the reverse, would fail the comparison.
        EXPECT_EQ(sequence(rec, {"Color4fv", "DrawArrays", "DrawElements"}), c.expected) << rec.dump();
        // None of these bindings is per vertex, so the colours must not be handed over as a client
        // array.
        EXPECT_EQ(rec.count("ColorPointer"), 0u);
    }
}

TEST_F(GeometryDrawTest, BadDataIsSkippedWithAWarning)
{
    // A set reading past the vertices is skipped; the per-primitive colours of the sets after it
    // stay with their own primitives.
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(twoQuads().get());
    // One colour for each quad in the three sets, counting the quad in the set that will be
    // skipped.
    geom->setColorArray(new vrn::Vec4Array(3), vrn::Geometry::BIND_PER_PRIMITIVE);
    // The vertices are numbered 0 to 7, so index 8 is the first one out of range.
    const GLuint bad[] = {0, 1, 2, 8};
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 4));
    geom->addPrimitiveSet(new vrn::DrawElementsUInt(GL_QUADS, 4, bad));
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 4, 4));
    {
        // Opened just before the draw, so the text checked below comes from this draw and not from
        // the set-up.
        vrnTest::NotifyCapture capture(vrn::WARN);
        vrnTest::GLRecorder rec;
        geom->draw(_renderInfo);
        EXPECT_EQ(rec.count("DrawElements"), 0u);
        // The sets on both sides of the bad one are still drawn, so one bad set does not stop the
        // whole geometry.
        EXPECT_EQ(sequence(rec, {"DrawArrays"}),
                  (std::vector<std::string>{"DrawArrays(7, 0, 4)", "DrawArrays(7, 4, 4)"}));
        EXPECT_TRUE(capture.contains("primitive set 1 reads past the vertex array")) << capture.text();
    }

    // A per-vertex array shorter than the vertices would be read past its end: it is not used.
    geom->setColorArray(new vrn::Vec4Array(7), vrn::Geometry::BIND_PER_VERTEX);
    {
        vrnTest::NotifyCapture capture(vrn::WARN);
        vrnTest::GLRecorder rec;
        geom->draw(_renderInfo);
        EXPECT_EQ(rec.count("ColorPointer"), 0u);
        // Only the colours are dropped. The two valid sets are drawn without them, and the indexed
        // set is skipped as before.
        EXPECT_EQ(rec.count("DrawArrays"), 2u);
        EXPECT_TRUE(capture.contains("the colour array has 7 elements but BIND_PER_VERTEX needs 8"))
            << capture.text();
    }

    // Nothing to draw is not an error.
    vrn::ref_ptr<vrn::Geometry> empty = new vrn::Geometry;
    // The set asks for three vertices, but the geometry has no vertex array at all.
    empty->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
    {
        vrnTest::GLRecorder rec;
        empty->draw(_renderInfo);
        EXPECT_EQ(rec.count("DrawArrays"), 0u);
    }

    // Without a GL table (no context ever made current) draw warns instead of crashing.
    vrn::GLFunctions previous = vrn::setGLFunctions(vrn::GLFunctions{});
    {
        vrnTest::NotifyCapture capture(vrn::WARN);
        geom->draw(_renderInfo);
        EXPECT_TRUE(capture.contains("no GL functions loaded")) << capture.text();
    }
    // The function table outlives this test, so the one returned by the first call is put back for
    // whatever runs next.
    vrn::setGLFunctions(previous);
}

// Follows one geometry through direct drawing, compiling, reuse, a second context, dirtying and
// withdrawn support. The log is cleared before each step, so an expected list covers that step
// alone.
TEST_F(GeometryDrawTest, DisplayListsAreCompiledOncePerContextAndRebuiltWhenDirty)
{
    vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setVertexArray(twoQuads().get());
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 8));
    // Reduces the log to list management plus DrawArrays, which shows whether the vertices were
    // sent again or a stored list was replayed.
    auto listCalls = [](const vrnTest::GLRecorder& rec)
    {
        std::vector<std::string> names;
        for (const std::string& name : rec.names())
            if (name == "GenLists" || name == "NewList" || name == "EndList" || name == "CallList" ||
                name == "DeleteLists" || name == "DrawArrays")
                names.push_back(name);
        return names;
    };
    // Gives "none" when the call or its argument is missing, so a comparison with a real list name
    // fails instead of reading past the end of the vector.
    auto firstArg = [](const vrnTest::GLRecorder& rec, const std::string& name, unsigned int nth = 0)
    {
        std::vector<vrnTest::GLRecorder::Call> calls = rec.callsNamed(name);
        return nth < calls.size() && !calls[nth].args.empty() ? calls[nth].args[0] : std::string("none");
    };

    vrnTest::GLRecorder rec;
    geom->draw(_renderInfo);
    EXPECT_EQ(rec.count("GenLists"), 0u) << "lists are off by default";

    geom->setUseDisplayList(true);
    rec.clear();
    geom->draw(_renderInfo);
    geom->draw(_renderInfo);
    // The first draw compiles the list and calls it; the second only calls it. DrawArrays appears
    // once for two draws, and between NewList and EndList.
    EXPECT_EQ(listCalls(rec), (std::vector<std::string>{"GenLists", "NewList", "DrawArrays", "EndList",
                                                        "CallList", "CallList"}));
    // GL_COMPILE stores the commands without running them, which is why the first draw also needs
    // a CallList.
    EXPECT_EQ(rec.callsNamed("NewList")[0].args[1], std::to_string(GL_COMPILE));
    const std::string firstList = firstArg(rec, "NewList");
    EXPECT_EQ(firstArg(rec, "CallList", 1), firstList);

    // Another context gets a list of its own; dirtying drops both, each rebuilt where it is drawn.
    vrn::ref_ptr<vrn::State> other = new vrn::State;
    // Lists are kept per context ID, so a different ID is enough to stand for another context
    // here.
    other->setContextID(3);
    vrn::RenderInfo otherInfo(other.get());
    rec.clear();
    geom->draw(otherInfo);
    EXPECT_EQ(rec.count("NewList"), 1u);
    EXPECT_NE(firstArg(rec, "NewList"), firstList);

    geom->dirtyDisplayList();
    // Cleared after the dirtying, so the DeleteLists expected below was issued by the draw itself,
    // when the list's own context is the one being drawn.
    rec.clear();
    geom->draw(_renderInfo);
    EXPECT_EQ(listCalls(rec), (std::vector<std::string>{"DeleteLists", "GenLists", "NewList", "DrawArrays",
                                                        "EndList", "CallList"}));
    EXPECT_EQ(firstArg(rec, "DeleteLists"), firstList);

    // Turning support off draws directly again.
    geom->setSupportsDisplayList(false);
    rec.clear();
    geom->draw(_renderInfo);
    // Display lists are still switched on from earlier; support being off takes precedence over
    // that.
    EXPECT_EQ(listCalls(rec), (std::vector<std::string>{"DrawArrays"}));
}

// Pixels: what the user sees of per-primitive colours.
class GeometryPixelGLTest : public vrnTest::HeadlessTest
{
};

TEST_F(GeometryPixelGLTest, PerPrimitiveColoursPaintOneColourPerQuad)
{
    // The compiled list has to paint the same pixels as the direct path, including the colour
    // change between the quads.
    for (bool useDisplayList : {false, true})
    {
        SCOPED_TRACE(useDisplayList ? "display list" : "direct");
        vrn::gl().Clear(GL_COLOR_BUFFER_BIT);
        usePixelProjection();
        vrn::ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
        // The temporary reference ends with this statement, and the geometry keeps the array alive
        // from then on.
        geom->setVertexArray(twoQuads(float(width()) / 2, float(height())).get());
        geom->setColorArray(redAndGreen().get(), vrn::Geometry::BIND_PER_PRIMITIVE);
        geom->addPrimitiveSet(new vrn::DrawArrays(GL_QUADS, 0, 8));
        geom->setUseDisplayList(useDisplayList);
        vrn::RenderInfo renderInfo(state());
        geom->draw(renderInfo);

        vrn::ref_ptr<vrn::Image> image = readImage();
        ASSERT_TRUE(image.valid());
        const unsigned char* data = image->data();
        unsigned int red = 0, green = 0, other = 0;
        for (int y = 0; y < image->t(); ++y)
        {
            for (int x = 0; x < image->s(); ++x)
            {
                // Rows follow each other without padding at four bytes a pixel. The row offset is
                // computed as size_t so that it does not overflow int on a large image. Alpha,
                // p[3], is not compared.
                const unsigned char* p = data + (std::size_t(y) * image->s() + x) * 4;
                const bool left = x < image->s() / 2;
                if (p[0] == 255 && p[1] == 0 && p[2] == 0 && left)
                    ++red;
                else if (p[0] == 0 && p[1] == 255 && p[2] == 0 && !left)
                    ++green;
                else
                    ++other;
            }
        }
        // The quads cover the framebuffer exactly, so every pixel is the colour of its own quad.
        const unsigned int half = unsigned(image->s() * image->t() / 2);
        // For a 64 by 64 framebuffer this is 2048 pixels per colour. Swapped colours, or one
        // colour for both quads, would land in the third counter instead.
        EXPECT_EQ(red, half);
        EXPECT_EQ(green, half);
        EXPECT_EQ(other, 0u);
    }
}

} // namespace
