/*
 * Checks which children a level-of-detail node shows for a given distance or pixel size, and how
 * its ranges follow its children. The tests send a Viewer through the node; it supplies the eye
 * point, scale and pixel size, and collects the names of the leaves it reaches. The paged variant
 * adds file names, so its tests also cover what is shown while a child is absent and which child
 * to ask for next.
 */
#include <vrn/LOD.h>
#include <vrn/NodeVisitor.h>
#include <vrn/PagedLOD.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using vrn::ref_ptr;

// A leaf with no geometry whose bound is simply the sphere it was given, so a test can place a
// child's centre exactly.
class Ball : public vrn::Node
{
public:
    Ball() = default;
    Ball(const vrn::Vec3f& c, float r) : _sphere(c, r) {}
    Ball(const Ball& b, const vrn::CopyOp& op) : vrn::Node(b, op), _sphere(b._sphere) {}
    VRN_NODE(test, Ball)
    vrn::BoundingSphere computeBound() const override { return _sphere; }

private:
    vrn::BoundingSphere _sphere;
};

// A viewer at a chosen point, with a level-of-detail scale and a fixed pixel size; records the
// names of the leaves it reaches.
class Viewer : public vrn::NodeVisitor
{
public:
    // Visiting active children only leaves the choice to the LOD node; a mode that visits all
    // children bypasses its ranges.
    Viewer() : vrn::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN) {}

    vrn::Vec3f eye = vrn::Vec3f(0, 0, 0);
    float lodScale = 1.0f;
    // A negative value stands for "size unknown", the state of a viewer that has no view.
    float pixels = -1.0f;
    // Grows across traversals, so a test that reuses a viewer must clear it unless the previous
    // pass found nothing.
    std::vector<std::string> seen;

    vrn::Vec3f getEyePoint() const override { return eye; }
    float getDistanceToViewPoint(const vrn::Vec3f& pos, bool useLODScale) const override
    {
        // The scale multiplies the distance only when the caller asks for it: 6 units at scale 2
        // count as 12.
        return (pos - eye).length() * (useLODScale ? lodScale : 1.0f);
    }
    float getPixelSizeOfBound(const vrn::BoundingSphere&) const override { return pixels; }
    void apply(vrn::Node& node) override
    {
        // Groups are passed through without being recorded, so the LOD node itself does not appear
        // in the list.
        if (!node.asGroup()) seen.push_back(node.getName());
        traverse(node);
    }
};

// Returns a bare pointer that nobody holds yet; the callers pass it straight to a parent.
vrn::Node* leaf(const char* name)
{
    vrn::Node* n = new Ball(vrn::Vec3f(0, 0, 0), 1.0f);
    n->setName(name);
    return n;
}

ref_ptr<vrn::LOD> threeLevels()
{
    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    lod->addChild(leaf("fine"), 0.0f, 10.0f);
    lod->addChild(leaf("medium"), 10.0f, 100.0f);
    lod->addChild(leaf("coarse"), 100.0f, 1000.0f);
    return lod;
}

TEST(LOD, ChoosesTheChildWhoseRangeHoldsTheDistance)
{
    ref_ptr<vrn::LOD> lod = threeLevels();
    using Seen = std::vector<std::string>;
    struct Case
    {
        float distance;
        float lodScale;
        Seen expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f, {"fine"}},     {9.99f, 1.0f, {"fine"}},
        {10.0f, 1.0f, {"medium"}}, // a range includes its minimum and excludes its maximum
        {99.99f, 1.0f, {"medium"}}, {100.0f, 1.0f, {"coarse"}},
        {1000.0f, 1.0f, {}},      // beyond the last range: nothing
        {6.0f, 2.0f, {"medium"}}, // the scale stretches the distance
        {60.0f, 0.1f, {"fine"}},
    };
    for (const Case& c : cases)
    {
        Viewer v;
        // The leaves are centred on the origin, so the eye's x coordinate is the distance itself.
        v.eye = vrn::Vec3f(c.distance, 0, 0);
        v.lodScale = c.lodScale;
        lod->accept(v);
        EXPECT_EQ(v.seen, c.expected) << "distance " << c.distance << " scale " << c.lodScale;
    }
}

TEST(LOD, OverlappingRangesShowEveryMatchAndAllChildrenModeShowsAll)
{
    ref_ptr<vrn::LOD> lod = threeLevels();
    // Medium now covers 5 to 100 and fine still covers 0 to 10, so a distance of 7 lies in both.
    lod->setRange(1, 5.0f, 100.0f);
    Viewer v;
    v.eye = vrn::Vec3f(7, 0, 0);
    lod->accept(v);
    EXPECT_EQ(v.seen, (std::vector<std::string>{"fine", "medium"}));

    Viewer all;
    all.setTraversalMode(vrn::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    // A million units is past the last range, so seeing three children can only come from the
    // traversal mode.
    all.eye = vrn::Vec3f(1e6f, 0, 0);
    lod->accept(all);
    EXPECT_EQ(all.seen.size(), 3u);
}

TEST(LOD, CenterComesFromTheBoundOrTheUser)
{
    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    vrn::Node* far = new Ball(vrn::Vec3f(50, 0, 0), 1.0f);
    far->setName("child");
    lod->addChild(far, 0.0f, 10.0f);

    Viewer v;
    lod->accept(v); // 50 from the bound's centre
    EXPECT_TRUE(v.seen.empty());

    // Setting a centre also switches the centre mode. The eye is at the origin, so the distance
    // drops from 50 to 0 and the child comes into range.
    lod->setCenter(vrn::Vec3f(0, 0, 0));
    EXPECT_EQ(lod->getCenterMode(), vrn::LOD::USER_DEFINED_CENTER);
    lod->accept(v);
    EXPECT_EQ(v.seen, (std::vector<std::string>{"child"}));

    // A user radius replaces the bound; the union mode joins both.
    lod->setRadius(2.0f);
    EXPECT_FLOAT_EQ(lod->getBound().radius(), 2.0f);
    lod->setCenterMode(vrn::LOD::UNION_OF_BOUNDING_SPHERE_AND_USER_DEFINED);
    // The child spans x from 49 to 51 and the user sphere from -2 to 2, so the union runs from -2
    // to 51: 53 across, radius 26.5.
    EXPECT_FLOAT_EQ(lod->getBound().radius(), 26.5f);
    lod->setCenterMode(vrn::LOD::USE_BOUNDING_SPHERE_CENTER);
    EXPECT_FLOAT_EQ(lod->getCenter().x(), 50.0f);
}

TEST(LOD, PixelSizeModeUsesTheViewOrFallsBackToTheFinestChild)
{
    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    lod->setRangeMode(vrn::LOD::PIXEL_SIZE_ON_SCREEN);
    // Pixel ranges run opposite to distances: a larger value means a closer view, so the fine
    // child has the upper range. The shared limit of 50 belongs to it, since minimums are
    // inclusive.
    lod->addChild(leaf("coarse"), 0.0f, 50.0f);
    lod->addChild(leaf("fine"), 50.0f, 1e9f);

    Viewer v;
    v.pixels = 20.0f;
    lod->accept(v);
    EXPECT_EQ(v.seen, (std::vector<std::string>{"coarse"}));
    v.seen.clear();
    v.pixels = 50.0f;
    lod->accept(v);
    EXPECT_EQ(v.seen, (std::vector<std::string>{"fine"}));

    Viewer blind; // no view: pixel size unknown
    lod->accept(blind);
    EXPECT_EQ(blind.seen, (std::vector<std::string>{"fine"}));
}

TEST(LOD, RangesFollowTheChildren)
{
    ref_ptr<vrn::LOD> lod = threeLevels();
    // A child added without a range starts where the coarse range ends, with minimum equal to
    // maximum. Such a range matches no distance, because the maximum is excluded.
    lod->addChild(leaf("unranged"));
    ASSERT_EQ(lod->getNumRanges(), 4u);
    EXPECT_FLOAT_EQ(lod->getMinRange(3), 1000.0f);
    EXPECT_FLOAT_EQ(lod->getMaxRange(3), 1000.0f); // empty until given a range

    // Takes out fine and medium; the coarse range must move down to index 0 together with its
    // child.
    lod->removeChildren(0, 2);
    ASSERT_EQ(lod->getNumRanges(), 2u);
    EXPECT_FLOAT_EQ(lod->getMinRange(0), 100.0f);
    EXPECT_EQ(lod->getChild(0)->getName(), "coarse");

    // Inserting at the front pushes the coarse range to index 1 and gives the new child an empty
    // range of its own.
    lod->insertChild(0, leaf("inserted"));
    ASSERT_EQ(lod->getNumRanges(), 3u);
    EXPECT_FLOAT_EQ(lod->getMinRange(1), 100.0f);
    EXPECT_FLOAT_EQ(lod->getMinRange(0), lod->getMaxRange(0));

    // A range set ahead of its child is kept when the child arrives.
    ref_ptr<vrn::LOD> ahead = new vrn::LOD;
    ahead->setRange(0, 3.0f, 7.0f);
    ahead->addChild(leaf("a"));
    EXPECT_FLOAT_EQ(ahead->getMaxRange(0), 7.0f);

    ref_ptr<vrn::LOD> copy = vrn::clone(lod.get(), vrn::CopyOp::SHALLOW_COPY);
    EXPECT_EQ(copy->getRangeList(), lod->getRangeList());
    // An index past the end reads as 0 and does not fail.
    EXPECT_FLOAT_EQ(lod->getMinRange(99), 0.0f);
}

TEST(PagedLOD, ShowsTheFinestLoadedChildUntilTheNeededOneArrives)
{
    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->setCenter(vrn::Vec3f(0, 0, 0));
    plod->addChild(leaf("coarse"), 100.0f, 1e6f, "coarse.tile");
    // Index 1 gets a range and a file before it has a child, which is how a tile still to be
    // loaded is described.
    plod->setRange(1, 0.0f, 100.0f);
    plod->setFileName(1, "fine.tile");
    plod->setDatabasePath("tiles");

    EXPECT_EQ(plod->getNumFileNames(), 2u);
    EXPECT_EQ(plod->getFileName(1), "fine.tile");
    EXPECT_EQ(plod->getFileName(7), "");
    EXPECT_EQ(plod->getDatabasePath(), "tiles/");

    ref_ptr<vrn::FrameStamp> fs = new vrn::FrameStamp;
    fs->setFrameNumber(42);
    fs->setReferenceTime(3.5);
    Viewer near;
    // Distance 10 falls in the range of the absent child 1, so child 0 is shown although its own
    // range starts at 100.
    near.eye = vrn::Vec3f(10, 0, 0);
    near.setFrameStamp(fs.get());
    plod->accept(near);
    EXPECT_EQ(near.seen, (std::vector<std::string>{"coarse"})); // fine.tile not loaded yet
    // Traversal marks the child it shows with the frame number and time taken from the visitor's
    // frame stamp.
    EXPECT_EQ(plod->getFrameNumber(0), 42u);
    EXPECT_DOUBLE_EQ(plod->getTimeStamp(0), 3.5);

    plod->addChild(leaf("fine")); // the loaded tile lands in its range
    EXPECT_FLOAT_EQ(plod->getMaxRange(1), 100.0f);
    near.seen.clear();
    plod->accept(near);
    EXPECT_EQ(near.seen, (std::vector<std::string>{"fine"}));

    // Unloading keeps the range and the file for the next time.
    plod->removeChild(1u);
    EXPECT_EQ(plod->getNumRanges(), 2u);
    EXPECT_EQ(plod->getFileName(1), "fine.tile");
}

TEST(PagedLOD, NamesTheNextChildToLoadForAView)
{
    // Both ranges are files; children arrive in range order, so the coarse one is asked for first.
    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    // With a user centre the distance does not depend on which children happen to be loaded, even
    // when there are none.
    plod->setCenter(vrn::Vec3f(0, 0, 0));
    plod->setRange(0, 100.0f, 1e6f);
    plod->setFileName(0, "coarse.tile");
    plod->setRange(1, 0.0f, 100.0f);
    plod->setFileName(1, "fine.tile");

    struct Case
    {
        const char* name;
        float eyeX;
        unsigned int loaded;
        bool wanted;
        unsigned int childNo;
    } cases[] = {
        {"far, nothing loaded", 500, 0, true, 0},
        {"near, nothing loaded: the coarse child comes first", 10, 0, true, 0},
        {"far, coarse loaded", 500, 1, false, 0},
        {"near, coarse loaded", 10, 1, true, 1},
        {"near, both loaded", 10, 2, false, 0},
        {"beyond every range", 2e6f, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        // The same node serves each case, so children are added or dropped at the end until the
        // count fits. The loaded ones are therefore always the first in range order.
        while (plod->getNumChildren() > c.loaded)
            plod->removeChild(plod->getNumChildren() - 1);
        while (plod->getNumChildren() < c.loaded)
            plod->addChild(leaf("tile"));
        Viewer viewer;
        viewer.eye = vrn::Vec3f(c.eyeX, 0, 0);
        // Neither 99 nor -1 is an expected result, so an output left unset fails the checks below.
        unsigned int childNo = 99;
        float value = -1.0f;
        EXPECT_EQ(plod->getChildToLoad(viewer, childNo, value), c.wanted) << c.name;
        if (!c.wanted) continue;
        EXPECT_EQ(childNo, c.childNo) << c.name;
        // The reported value is the distance from the eye to the centre, which here equals eyeX.
        EXPECT_FLOAT_EQ(value, c.eyeX) << c.name;
    }

    // A next child without a file cannot be loaded, whatever the view needs.
    plod->removeChildren(0, plod->getNumChildren());
    // The same view with nothing loaded asked for child 0 above; only the file name has changed,
    // so it alone must turn the answer to false.
    plod->setFileName(0, "");
    Viewer near;
    near.eye = vrn::Vec3f(10, 0, 0);
    unsigned int childNo = 0;
    float value = 0.0f;
    EXPECT_FALSE(plod->getChildToLoad(near, childNo, value));
}

} // namespace
