/*
 * Runs batches of line-of-sight and height queries over tiled terrain and compares them with
 * single queries, a serial batch or the ridge's height formula. Answers are matched to queries by
 * index, so both results and their order are checked. A false return here goes with a cancelled
 * batch, while trouble with one query shows in that answer's status and reason. Executor, chunk
 * size and callback are set before the compute call they should affect. Tile loads add up over a
 * test, so the order of calls matters wherever they are counted.
 */
#include "TerrainTiles.h"

#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/LineOfSight.h>
#include <vrnSim/TerrainBatch.h>

#include <Loomwork/Executor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <vector>

namespace
{

class TerrainBatchTest : public vrnTest::TerrainTilesTest
{
protected:
    // Segments across the ridge and along it, some clear above it, in all four tiles.
    static std::vector<vrnSim::SegmentQuery> segments(std::size_t count)
    {
        // The fixed seed restarts the sequence on each call, so segments(3) gives the first three
        // of segments(700), and repeated calls within a test agree.
        std::mt19937 rng(7);
        // Heights from 5 to 40 start below the level ground at 10, so the set mixes blocked and
        // clear segments.
        std::uniform_real_distribution<double> xy(1.0, 199.0), z(5.0, 40.0);
        std::vector<vrnSim::SegmentQuery> queries(count);
        for (vrnSim::SegmentQuery& q : queries)
        {
            q.start = vrn::Vec3d(xy(rng), xy(rng), z(rng));
            q.end = vrn::Vec3d(xy(rng), xy(rng), z(rng));
        }
        return queries;
    }
};

// Compares intersections exactly, without a tolerance, because chunking and threads must not
// change a result. The reason text is left out, so a test that cares about it has to check it
// separately.
bool sameAnswers(const std::vector<vrnSim::LineOfSightAnswer>& a,
                 const std::vector<vrnSim::LineOfSightAnswer>& b)
{
    // Must come first: the loop indexes b by a's size.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].status != b[i].status || a[i].intersections != b[i].intersections) return false;
    return true;
}

TEST_F(TerrainBatchTest, LineOfSightIsTheSameForAnyExecutorAndMatchesSingleQueries)
{
    // With chunks of 64, 700 queries make ten full chunks and a last one of 60, so a partial chunk
    // is covered too.
    const std::vector<vrnSim::SegmentQuery> queries = segments(700);

    vrnSim::TerrainBatch serial;
    serial.setChunkSize(64);
    std::vector<vrnSim::LineOfSightAnswer> expected;
    ASSERT_TRUE(serial.computeLineOfSight(_scene.get(), queries, expected));
    // One cache for the whole batch: every tile loaded once.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(loads(i, j), 1);

    // Counts the blocked segments so that the comparison cannot pass on a one-sided set: more than
    // 50 must be blocked and more than 50 clear. The single queries run after the load counts were
    // checked, so whatever they read does not disturb those.
    std::size_t blocked = 0;
    for (std::size_t i = 0; i < queries.size(); ++i)
    {
        ASSERT_EQ(expected[i].status, vrnSim::QueryStatus::OK);
        EXPECT_EQ(expected[i].intersections,
                  vrnSim::LineOfSight::computeIntersections(_scene.get(), queries[i].start, queries[i].end))
            << "segment " << i;
        blocked += expected[i].intersections.empty() ? 0 : 1;
    }
    EXPECT_GT(blocked, 50u);
    EXPECT_LT(blocked, queries.size() - 50u);

    for (unsigned threads : {1u, 3u, 7u})
    {
        // Declared before the batch, which holds a plain pointer to it, so the pool is destroyed
        // after the batch.
        Loomwork::ThreadPool pool(threads);
        vrnSim::TerrainBatch parallel;
        parallel.setChunkSize(64);
        parallel.setExecutor(&pool);
        std::vector<vrnSim::LineOfSightAnswer> answers;
        ASSERT_TRUE(parallel.computeLineOfSight(_scene.get(), queries, answers));
        EXPECT_TRUE(sameAnswers(answers, expected)) << threads << " threads";
    }
}

TEST_F(TerrainBatchTest, UnanswerableSegmentsAreErrorsNotUnknowns)
{
    // Neither kind is missing terrain: both are the query's own fault, and the others are answered.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<vrnSim::SegmentQuery> queries = segments(3);
    queries[0].end = vrn::Vec3d(10.0, nan, 0.0);
    // Both ends are finite, but their difference of 2e308 exceeds the largest double (about
    // 1.8e308) and overflows to infinity. Checking the coordinates alone would not catch this
    // segment.
    queries[1].start = vrn::Vec3d(10.0, 10.0, 1e308);
    queries[1].end = vrn::Vec3d(10.0, 10.0, -1e308);
    vrnSim::TerrainBatch batch;
    std::vector<vrnSim::LineOfSightAnswer> answers;
    // Queries that cannot be answered do not fail the batch; it still returns true and answers the
    // third one.
    ASSERT_TRUE(batch.computeLineOfSight(_scene.get(), queries, answers));
    for (int i : {0, 1})
    {
        EXPECT_EQ(answers[i].status, vrnSim::QueryStatus::ERROR) << i;
        EXPECT_FALSE(answers[i].reason.empty()) << i;
    }
    EXPECT_EQ(answers[2].status, vrnSim::QueryStatus::OK);
}

TEST_F(TerrainBatchTest, HeightAboveTerrainKeepsInputOrderAcrossThreads)
{
    // The strides scatter neighbouring points: i = 1 gives (37.5, 53.5, 51). Positions repeat
    // after 199 points, but z has then moved on in its cycle of 7 (i = 0 has z 50, i = 199 has
    // 53), so answers in the wrong place tend to show up as wrong heights.
    std::vector<vrn::Vec3d> points;
    for (int i = 0; i < 300; ++i)
        points.emplace_back(0.5 + (i * 37) % 199, 0.5 + (i * 53) % 199, 50.0 + i % 7);
    // With chunks of 16 this point falls inside the second chunk (16 to 31), so its neighbours
    // there show that one bad point leaves the rest of its chunk intact.
    points[17] = vrn::Vec3d(10.0, std::numeric_limits<double>::quiet_NaN(), 20.0);

    Loomwork::ThreadPool pool(4);
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    batch.setChunkSize(16);
    std::vector<vrnSim::HeightAboveTerrainAnswer> answers;
    ASSERT_TRUE(batch.computeHeightAboveTerrain(_scene.get(), points, answers));
    ASSERT_EQ(answers.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        if (i == 17)
        {
            EXPECT_EQ(answers[i].status, vrnSim::QueryStatus::ERROR);
            EXPECT_FALSE(answers[i].reason.empty());
            // The expected height would be NaN here, and a comparison with NaN cannot succeed.
            continue;
        }
        ASSERT_EQ(answers[i].status, vrnSim::QueryStatus::OK) << i;
        EXPECT_NEAR(answers[i].height, points[i].z() - vrnTest::ridgeHeight(points[i].x(), points[i].y()),
                    1e-4)
            << "point " << i;
    }
}

TEST_F(TerrainBatchTest, ProgressCountsEveryQueryAndCanCancel)
{
    const std::vector<vrnSim::SegmentQuery> queries = segments(100);
    vrnSim::TerrainBatch batch;
    batch.setChunkSize(10);

    std::vector<std::size_t> reports;
    batch.setProgressCallback(
        [&](std::size_t done, std::size_t total)
        {
            EXPECT_EQ(total, 100u);
            reports.push_back(done);
            return true;
        });
    std::vector<vrnSim::LineOfSightAnswer> answers;
    ASSERT_TRUE(batch.computeLineOfSight(_scene.get(), queries, answers));
    // One report per chunk: 100 queries in chunks of 10 give ten, and the last one carries the
    // full count.
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports.back(), 100u);

    // Cancelled after the third chunk: the rest are unknown, and the batch says so.
    batch.setProgressCallback([](std::size_t done, std::size_t) { return done < 30; });
    // The callback returns true at 10 and 20 and false at 30. That report comes after its chunk is
    // done, so answers 0 to 29 stay valid, and the answers still cover all 100 queries.
    EXPECT_FALSE(batch.computeLineOfSight(_scene.get(), queries, answers));
    ASSERT_EQ(answers.size(), 100u);
    for (std::size_t i = 0; i < 100; ++i)
        EXPECT_EQ(answers[i].status, i < 30 ? vrnSim::QueryStatus::OK : vrnSim::QueryStatus::UNKNOWN) << i;

    // A cancelled batch does not poison the next one.
    batch.setProgressCallback({});
    EXPECT_TRUE(batch.computeLineOfSight(_scene.get(), queries, answers));
}

// The batch's own chunking (which shrinks towards the end) answers as fixed chunks do, and a
// batch written into answers left by another batch leaves nothing of them behind.
TEST_F(TerrainBatchTest, DefaultChunksAndReusedAnswersMatchAFreshBatch)
{
    const std::vector<vrnSim::SegmentQuery> queries = segments(3000);
    vrnSim::TerrainBatch fixed;
    fixed.setChunkSize(64);
    std::vector<vrnSim::LineOfSightAnswer> expected;
    ASSERT_TRUE(fixed.computeLineOfSight(_scene.get(), queries, expected));

    // Answers of a longer batch: other segments, and ones that cannot be answered.
    std::vector<vrnSim::SegmentQuery> other(
        40, {vrn::Vec3d(std::numeric_limits<double>::infinity(), 1, 1), vrn::Vec3d(2, 2, 2)});
    // The earlier batch has 3040 queries: 40 errors, then the segments in reverse, so that answer
    // i belongs to queries[3039 - i]. Reusing its answers for 3000 queries needs the vector to
    // shrink and old errors, reasons and intersections to be replaced.
    other.insert(other.end(), queries.rbegin(), queries.rend());
    Loomwork::ThreadPool pool(5);
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    // Zero stands for the batch choosing its own chunk sizes.
    EXPECT_EQ(batch.getChunkSize(), 0u);
    std::vector<vrnSim::LineOfSightAnswer> answers;
    ASSERT_TRUE(batch.computeLineOfSight(_scene.get(), other, answers));

    std::size_t reported = 0;
    batch.setProgressCallback(
        [&](std::size_t done, std::size_t total)
        {
            reported = done;
            // Returning false cancels, so a total left over from the earlier batch of 3040 would
            // fail the assertion below.
            return total == queries.size();
        });
    ASSERT_TRUE(batch.computeLineOfSight(_scene.get(), queries, answers));
    EXPECT_EQ(reported, queries.size());
    ASSERT_TRUE(sameAnswers(answers, expected));
    // Needed besides sameAnswers, which ignores reasons: a text left by one of the 40 errors would
    // show here.
    for (const vrnSim::LineOfSightAnswer& answer : answers)
        ASSERT_TRUE(answer.reason.empty()) << answer.reason;

    // Cancelled at once: whatever the answers held before, the skipped ones say so.
    batch.setExecutor(nullptr);
    batch.setProgressCallback([](std::size_t, std::size_t) { return false; });
    EXPECT_FALSE(batch.computeLineOfSight(_scene.get(), queries, answers));
    // Work finished before the first report keeps its answers, so the check starts at 256 rather
    // than at 0.
    for (std::size_t i = 256; i < answers.size(); ++i)
    {
        ASSERT_EQ(answers[i].status, vrnSim::QueryStatus::UNKNOWN) << i;
        ASSERT_EQ(answers[i].reason, "cancelled") << i;
        ASSERT_TRUE(answers[i].intersections.empty()) << i;
    }
}

// On several threads the batch reads its tiles ahead: each tile a segment meets once, no other.
TEST_F(TerrainBatchTest, ParallelBatchReadsTheTilesItMeetsOnceAndNoOthers)
{
    std::vector<vrnSim::SegmentQuery> queries = segments(400);
    for (vrnSim::SegmentQuery& q : queries)
    {
        // Squeezes y from 1..199 to 0.1..19.9, which keeps the segments within the lower row of
        // tiles while x still spans both columns.
        q.start.y() *= 0.1;
        q.end.y() *= 0.1;
    }
    Loomwork::ThreadPool pool(4);
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    std::vector<vrnSim::LineOfSightAnswer> answers;
    // The lower two tiles read as often as given, the upper two never.
    auto expectLoads = [&](int lower)
    {
        EXPECT_EQ(loads(0, 0), lower);
        EXPECT_EQ(loads(1, 0), lower);
        EXPECT_EQ(loads(0, 1), 0);
        EXPECT_EQ(loads(1, 1), 0);
    };
    ASSERT_TRUE(batch.computeLineOfSight(_scene.get(), queries, answers));
    expectLoads(1);

    // Heights follow their downward segments: a fresh cache reads the same two tiles once more.
    std::vector<vrn::Vec3d> points;
    for (const vrnSim::SegmentQuery& q : queries)
        points.push_back(q.start);
    vrnSim::TerrainBatch heights;
    heights.setExecutor(&pool);
    std::vector<vrnSim::HeightAboveTerrainAnswer> found;
    ASSERT_TRUE(heights.computeHeightAboveTerrain(_scene.get(), points, found));
    expectLoads(2);

    // Samples every 37th segment, and only after the last load check, so that reads by single
    // queries are not counted.
    for (std::size_t i = 0; i < queries.size(); i += 37)
        EXPECT_EQ(answers[i].intersections,
                  vrnSim::LineOfSight::computeIntersections(_scene.get(), queries[i].start, queries[i].end))
            << "segment " << i;
    EXPECT_NEAR(found[5].height, points[5].z() - vrnTest::ridgeHeight(points[5].x(), points[5].y()), 1e-4);
}

TEST_F(TerrainBatchTest, MissingTilesGiveUnknownAnswersWithTheirReason)
{
    std::filesystem::remove(path(vrnTest::tileName(1, 0)));
    Loomwork::ThreadPool pool(2);
    vrnSim::TerrainBatch batch;
    batch.setExecutor(&pool);
    // Puts each query in a chunk of its own, so the missing tile is met from separate chunks.
    batch.setChunkSize(1);
    const std::vector<vrnSim::SegmentQuery> queries = {
        {vrn::Vec3d(20, 50, 15), vrn::Vec3d(180, 50, 15)},   // blocked by the ridge's west flank
        {vrn::Vec3d(150, 20, 50), vrn::Vec3d(180, 80, 5)},   // clear only because the tile is gone
        {vrn::Vec3d(20, 150, 50), vrn::Vec3d(180, 150, 50)}, // clear over loaded tiles
    };
    std::vector<vrnSim::LineOfSightAnswer> answers;
    ASSERT_TRUE(batch.computeLineOfSight(_scene.get(), queries, answers));
    // This segment also runs on over the missing tile, but a hit found on loaded terrain already
    // settles that it is blocked.
    EXPECT_EQ(answers[0].status, vrnSim::QueryStatus::OK);
    EXPECT_FALSE(answers[0].intersections.empty());
    EXPECT_EQ(answers[1].status, vrnSim::QueryStatus::UNKNOWN);
    EXPECT_NE(answers[1].reason.find("tile_1_0.vrns"), std::string::npos) << answers[1].reason;
    // Finding no hit over a missing tile must not pass for a clear line.
    EXPECT_FALSE(answers[1].isClear());
    EXPECT_TRUE(answers[2].isClear());

    std::vector<vrnSim::HeightAboveTerrainAnswer> heights;
    ASSERT_TRUE(batch.computeHeightAboveTerrain(_scene.get(),
                                                {vrn::Vec3d(150, 50, 50), vrn::Vec3d(50, 50, 50)}, heights));
    EXPECT_EQ(heights[0].status, vrnSim::QueryStatus::UNKNOWN);
    EXPECT_NE(heights[0].reason.find("tile_1_0.vrns"), std::string::npos);
    EXPECT_EQ(heights[1].status, vrnSim::QueryStatus::OK);
    // The level ground here is at 10, so a point at 50 stands 40 above it.
    EXPECT_NEAR(heights[1].height, 40.0, 1e-4);
}

} // namespace
