/*
 * Runs line-of-sight segments against paged terrain tiles and compares the hits, statuses and
 * number of tile loads with known answers. Each query object collects segments by index, computes
 * them all against a scene, and then hands back hits, a status and a reason for each index. The
 * fixture supplies the scene and counts how often each tile is read, which is how the tests see
 * whether a cache was kept, shared, emptied or absent. Results belong to the last computation, so
 * a changed segment needs another run before its answers are read.
 */
#include "TerrainTiles.h"

#include <vrnSim/LineOfSight.h>

#include <vrn/MatrixTransform.h>

#include <limits>
#include <vector>

using vrn::ref_ptr;
using vrn::Vec3d;
using vrnSim::DatabaseCacheReadCallback;
using vrnSim::LineOfSight;

namespace
{

using LineOfSightTest = vrnTest::TerrainTilesTest;

// Compares hit lists in order, so a right set of points in the wrong order fails. The size check
// is an ASSERT because it leaves this helper before the loop could index past the shorter list;
// the calling test carries on. The name tells table rows apart in the output.
void expectPoints(const std::vector<Vec3d>& actual, const std::vector<Vec3d>& expected, const char* name)
{
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR(actual[i].x(), expected[i].x(), 1e-4) << name << ", hit " << i;
        EXPECT_NEAR(actual[i].y(), expected[i].y(), 1e-4) << name << ", hit " << i;
        EXPECT_NEAR(actual[i].z(), expected[i].z(), 1e-4) << name << ", hit " << i;
    }
}

struct Segment
{
    const char* name;
    Vec3d start;
    Vec3d end;
    // Expected hits, ordered from start to end; empty means the segment is clear.
    std::vector<Vec3d> hits;
};

// Over the ridge along x = 100 (see TerrainTiles.h), all in the two lower tiles.
const std::vector<Segment> segments = {
    {"passes above the ridge: clear", Vec3d(50, 50, 50), Vec3d(150, 50, 50), {}},
    {"dips through the ridge: entry and exit",
     Vec3d(50, 50, 15),
     Vec3d(150, 50, 15),
     {Vec3d(85, 50, 15), Vec3d(115, 50, 15)}},
    {"the other way: nearest the start first",
     Vec3d(150, 50, 15),
     Vec3d(50, 50, 15),
     {Vec3d(115, 50, 15), Vec3d(85, 50, 15)}},
    {"straight down onto the ground", Vec3d(40, 40, 100), Vec3d(40, 40, -100), {Vec3d(40, 40, 10)}},
};

} // namespace

TEST_F(LineOfSightTest, FindsWhereEachSegmentMeetsThePagedTerrain)
{
    LineOfSight los;
    // addLOS() returns the new record's index, counting from 0, so the table index can later be
    // used to fetch that segment's results.
    for (unsigned int i = 0; i < segments.size(); ++i)
        EXPECT_EQ(los.addLOS(segments[i].start, segments[i].end), i);
    ASSERT_EQ(los.getNumLOS(), segments.size());

    // A second run gives the same lists, replacing the first run's, and loads nothing again.
    for (int run = 0; run < 2; ++run)
    {
        los.computeIntersections(_scene.get());
        for (unsigned int i = 0; i < segments.size(); ++i)
            expectPoints(los.getIntersections(i), segments[i].hits, segments[i].name);
    }
    EXPECT_EQ(loads(0, 0), 1);
    EXPECT_EQ(loads(1, 0), 1);
    // The upper tiles lie beyond every segment: never read.
    EXPECT_EQ(loads(0, 1) + loads(1, 1), 0);

    // Moving a record's points takes effect at the next computation.
    los.setStartPoint(0, Vec3d(50, 150, 15));
    los.setEndPoint(0, Vec3d(150, 150, 15));
    EXPECT_EQ(los.getStartPoint(0), Vec3d(50, 150, 15));
    EXPECT_EQ(los.getEndPoint(0), Vec3d(150, 150, 15));
    los.computeIntersections(_scene.get());
    expectPoints(los.getIntersections(0), {Vec3d(85, 150, 15), Vec3d(115, 150, 15)},
                 "moved to the upper tiles");

    los.clear();
    EXPECT_EQ(los.getNumLOS(), 0u);
    // After clear() the numbering starts at 0 again. These end points are only placeholders,
    // replaced below before anything is computed.
    EXPECT_EQ(los.addLOS(Vec3d(), Vec3d(1, 0, 0)), 0u);

    // A smaller batch after a larger one keeps nothing of it.
    los.setStartPoint(0, segments[0].start);
    los.setEndPoint(0, segments[0].end);
    los.computeIntersections(_scene.get());
    // Record 0 last held the two hits at x = 85 and x = 115, so an empty list and a CLEAR status
    // show that the old results were dropped.
    EXPECT_TRUE(los.getIntersections(0).empty());
    EXPECT_EQ(los.getStatus(0), LineOfSight::CLEAR);
}

TEST_F(LineOfSightTest, HitsUnderATransformComeBackInWorldCoordinates)
{
    // Lifting the scene by 100 puts the ridge section at height 15 at world height 115. The hits
    // must come back with z = 115; a result left in the scene's own coordinates would say 15.
    ref_ptr<vrn::MatrixTransform> raised = new vrn::MatrixTransform(vrn::Matrixd::translate(0.0, 0.0, 100.0));
    raised->addChild(_scene.get());

    LineOfSight los;
    los.addLOS(Vec3d(50, 50, 115), Vec3d(150, 50, 115));
    los.computeIntersections(raised.get());
    expectPoints(los.getIntersections(0), {Vec3d(85, 50, 115), Vec3d(115, 50, 115)}, "raised by 100");
}

TEST_F(LineOfSightTest, TheTileCacheIsKeptSharedOrLeftOut)
{
    const Segment& dip = segments[1];

    // The one-shot form starts from an empty cache every time.
    for (int call = 0; call < 2; ++call)
        expectPoints(LineOfSight::computeIntersections(_scene.get(), dip.start, dip.end), dip.hits, dip.name);
    // Load counts add up over the whole test, so the later figures build on this one: two one-shot
    // calls, two reads of the tile.
    EXPECT_EQ(loads(0, 0), 2);

    // Two queries (and a copy) sharing one cache load each tile once between them.
    ref_ptr<DatabaseCacheReadCallback> shared = new DatabaseCacheReadCallback;
    LineOfSight first;
    LineOfSight second;
    first.setDatabaseCacheReadCallback(shared.get());
    second.setDatabaseCacheReadCallback(shared.get());
    EXPECT_EQ(second.getDatabaseCacheReadCallback(), shared.get());
    first.addLOS(dip.start, dip.end);
    second.addLOS(dip.start, dip.end);
    // Copied after addLOS(), so the copy brings along the segment as well as the pointer to the
    // shared cache. It can be computed without adding anything.
    LineOfSight copy(first);
    EXPECT_EQ(copy.getDatabaseCacheReadCallback(), shared.get());
    first.computeIntersections(_scene.get());
    second.computeIntersections(_scene.get());
    copy.computeIntersections(_scene.get());
    expectPoints(copy.getIntersections(0), dip.hits, "copy");
    // Three computations cost one read, taking the total from 2 to 3.
    EXPECT_EQ(loads(0, 0), 3);

    // Clearing through one query empties the cache they share.
    second.clearDatabaseCache();
    first.computeIntersections(_scene.get());
    EXPECT_EQ(loads(0, 0), 4);

    // Without a cache the paged tiles stay unloaded and only the scene at hand is searched.
    LineOfSight uncached;
    // A null callback is a valid setting that turns the cache off, and clearing the cache is then
    // harmless. The segment that had two hits before now finds none, and the load count stays at
    // 4.
    uncached.setDatabaseCacheReadCallback(nullptr);
    EXPECT_EQ(uncached.getDatabaseCacheReadCallback(), nullptr);
    uncached.clearDatabaseCache();
    uncached.addLOS(dip.start, dip.end);
    uncached.computeIntersections(_scene.get());
    EXPECT_TRUE(uncached.getIntersections(0).empty());
    EXPECT_EQ(loads(0, 0), 4);
}

TEST_F(LineOfSightTest, MissingTilesMakeClearAnswersUnknownAndLeaveRealHitsBlocked)
{
    // Must come before the first computation, since a tile already in a query's cache would not be
    // read again.
    breakTiles();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* name;
        Vec3d s, e;
        LineOfSight::Status status;
        std::size_t hits;
        const char* reason;
    };
    // The third row would have a second hit at x = 115, where the ridge falls inside the missing
    // tile. Only the entry at x = 85 is found, and that is enough for BLOCKED: a real hit settles
    // the answer whatever else could not be read. Without a hit, the same gap gives UNKNOWN rather
    // than CLEAR.
    const Case cases[] = {
        {"through the missing tile only", Vec3d(150, 20, 50), Vec3d(180, 80, 5), LineOfSight::UNKNOWN, 0,
         "tile_1_0.vrns"},
        {"through the truncated tile only", Vec3d(20, 150, 50), Vec3d(80, 150, 0), LineOfSight::UNKNOWN, 0,
         "tile_0_1.vrns"},
        {"into the ridge, then the missing tile", Vec3d(20, 50, 15), Vec3d(180, 50, 15), LineOfSight::BLOCKED,
         1, ""},
        {"over loaded terrain", Vec3d(10, 10, 50), Vec3d(80, 80, 50), LineOfSight::CLEAR, 0, ""},
        {"not a number", Vec3d(nan, 10, 50), Vec3d(80, 80, 50), LineOfSight::UNKNOWN, 0, "not finite"},
    };
    LineOfSight los;
    for (const Case& c : cases)
        los.addLOS(c.s, c.e);
    for (int run = 0; run < 2; ++run) // the cache holds no failure over
    {
        los.computeIntersections(_scene.get());
        for (unsigned int i = 0; i < los.getNumLOS(); ++i)
        {
            const Case& c = cases[i];
            EXPECT_EQ(los.getStatus(i), c.status) << c.name;
            EXPECT_EQ(los.getIntersections(i).size(), c.hits) << c.name;
            // Searching for an empty string succeeds in any text, so rows with an empty reason
            // prove nothing here. The check below covers them by requiring the reason itself to be
            // empty.
            EXPECT_NE(los.getReason(i).find(c.reason), std::string::npos)
                << c.name << ": " << los.getReason(i);
            if (c.status != LineOfSight::UNKNOWN)
            {
                EXPECT_TRUE(los.getReason(i).empty()) << c.name;
            }
        }
    }
    expectPoints(los.getIntersections(2), {Vec3d(85, 50, 15)}, "the real hit");
}
