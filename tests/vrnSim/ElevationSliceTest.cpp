/*
 * Checks height profiles along a slice at two levels: the merging of loose pieces into one
 * uppermost surface, and whole slices cut through flat, ellipsoidal and tiled scenes. The merging
 * tests form a chain of comparisons: hand-written results check the SegmentSet route, that route
 * checks buildProfile, buildProfile checks ProfileStream::add, and add checks addRun. The slice
 * tests set a start and an end, call computeIntersections and read back two parallel lists,
 * positions and (distance, height) pairs. Results stay in the slice until the next computation, so
 * some tests run one slice repeatedly to see old results replaced.
 */
#include <vrnSim/ElevationSlice.h>

#include "../../src/vrnSim/Implementation/ElevationProfileMerge.h"

#include "TerrainTiles.h"

#include <NotifyCapture.h>
#include <Scenes.h>

#include <vrn/Array.h>
#include <vrn/CoordinateSystemNode.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/MatrixTransform.h>
#include <vrn/PrimitiveSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using vrn::ref_ptr;
using vrn::Vec3d;
using vrnSim::ElevationSlice;

namespace
{

using DistanceHeight = std::pair<double, double>;
using Profile = std::vector<DistanceHeight>;

// ---------------------------------------------------------------------------------------------
// Merging

ElevationSliceUtils::Segment segment(DistanceHeight a, DistanceHeight b)
{
    // The position repeats the distance in x and the height in z, with y left at 0. merge() relies
    // on this to check that a point cut in halfway along a segment gets a position interpolated
    // together with its distance and height.
    return ElevationSliceUtils::Segment(
        new ElevationSliceUtils::Point(a.first, a.second, Vec3d(a.first, 0, a.second)),
        new ElevationSliceUtils::Point(b.first, b.second, Vec3d(b.first, 0, b.second)));
}

// Sends the pairs through the set-based route: insert as segments, merge in place, then copy out.
// The order in the input list does not matter to the cases, because the set arranges the segments
// itself before mergeSegments walks them.
Profile merge(const std::vector<std::pair<DistanceHeight, DistanceHeight>>& input)
{
    ElevationSliceUtils::SegmentSet segments;
    for (const auto& s : input)
        segments.insert(segment(s.first, s.second));
    ElevationSliceUtils::mergeSegments(segments);
    std::vector<Vec3d> positions;
    Profile profile;
    ElevationSliceUtils::copyOutProfile(segments, positions, profile);
    // The positions ride along with the (distance, height) pairs.
    EXPECT_EQ(positions.size(), profile.size());
    // The size check above does not stop the function, so the loop is bounded by both lists and
    // stays in range even when they differ in length.
    for (std::size_t i = 0; i < positions.size() && i < profile.size(); ++i)
    {
        EXPECT_NEAR(positions[i].x(), profile[i].first, 1e-9);
        EXPECT_NEAR(positions[i].z(), profile[i].second, 1e-9);
    }
    return profile;
}

void expectProfile(const Profile& actual, const Profile& expected)
{
    // A fatal check here leaves only this helper, which keeps the loop below from indexing past a
    // shorter profile. The calling test carries on with its next case.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-9) << "point " << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << "point " << i;
    }
}

struct MergeCase
{
    const char* name;
    // Segments may be listed in any order and with either end first; the case with the same
    // segment given twice has its second copy running from 10 back to 0.
    std::vector<std::pair<DistanceHeight, DistanceHeight>> segments;
    // Points run by rising distance. A vertical step appears as two points at one distance, the
    // level being left first and the level being entered second, so (40, 10), (40, 15) is a step
    // up and (60, 15), (60, 10) a step down.
    Profile expected;
};

TEST(ElevationProfileMerge, KeepsTheUppermostSurface)
{
    // In the crossing overlap the surfaces are h = d and h = 15 - d, which meet at 7.5. The
    // profile follows the first to (5, 5), steps up to (5, 10), comes down the second to (7.5,
    // 7.5), then climbs the first to its end at (10, 10) and drops to (10, 5). In the snapping
    // case the segments overlap by just 0.02 in distance and differ by 0.02 in height, so they
    // become one joint at (10.02, 5) instead of a tiny step.
    const MergeCase cases[] = {
        {"enclosed segment above is cut in",
         {{{0, 10}, {100, 10}}, {{40, 15}, {60, 15}}},
         {{0, 10}, {40, 10}, {40, 15}, {60, 15}, {60, 10}, {100, 10}}},
        {"enclosed segment below is dropped",
         {{{0, 10}, {100, 10}}, {{40, 5}, {60, 5}}},
         {{0, 10}, {100, 10}}},
        {"chained segments share their joint",
         {{{0, 0}, {10, 0}}, {{10, 0}, {20, 5}}},
         {{0, 0}, {10, 0}, {20, 5}}},
        {"a step at one distance keeps both levels",
         {{{0, 0}, {10, 0}}, {{10, 3}, {20, 3}}},
         {{0, 0}, {10, 0}, {10, 3}, {20, 3}}},
        {"crossing overlap switches surface at the crossing",
         {{{0, 0}, {10, 10}}, {{5, 10}, {15, 0}}},
         {{0, 0}, {5, 5}, {5, 10}, {7.5, 7.5}, {10, 10}, {10, 5}, {15, 0}}},
        {"overlap ending just past the next start is snapped onto it",
         {{{0, 5}, {10.02, 5}}, {{10, 5.02}, {20, 5.02}}},
         {{0, 5}, {10.02, 5}, {20, 5.02}}},
        {"lower overlapping follower is trimmed",
         {{{0, 10}, {10, 10}}, {{5, 2}, {15, 2}}},
         {{0, 10}, {10, 10}, {10, 2}, {15, 2}}},
        {"higher overlapping follower trims the first",
         {{{0, 2}, {10, 2}}, {{5, 10}, {15, 10}}},
         {{0, 2}, {5, 2}, {5, 10}, {15, 10}}},
        {"enclosed segment crossing the encloser",
         {{{0, 10}, {100, 10}}, {{40, 0}, {60, 20}}},
         {{0, 10}, {50, 10}, {60, 20}, {60, 10}, {100, 10}}},
        {"equal ranges keep the higher", {{{0, 0}, {10, 0}}, {{0, 4}, {10, 4}}}, {{0, 4}, {10, 4}}},
        {"encloser starting together and running on is cut behind",
         {{{0, 0}, {100, 0}}, {{0, 5}, {50, 5}}},
         {{0, 5}, {50, 5}, {50, 0}, {100, 0}}},
        {"encloser ending together is cut before",
         {{{0, 0}, {100, 0}}, {{50, 5}, {100, 5}}},
         {{0, 0}, {50, 0}, {50, 5}, {100, 5}}},
        {"enclosed segment crossing down through the encloser",
         {{{0, 10}, {100, 10}}, {{40, 20}, {60, 0}}},
         {{0, 10}, {40, 10}, {40, 20}, {50, 10}, {100, 10}}},
        {"lower segment inside a longer one from the same start is dropped",
         {{{0, 0}, {10, 0}}, {{0, 1}, {20, 1}}},
         {{0, 1}, {20, 1}}},
        {"rising segment from the same start as a longer one cuts it",
         {{{0, 0}, {10, 5}}, {{0, 0}, {20, 0}}},
         {{0, 0}, {10, 5}, {10, 0}, {20, 0}}},
        {"segment from the same start crossing up through a longer one",
         {{{0, 0}, {10, 10}}, {{0, 5}, {20, 5}}},
         {{0, 5}, {5, 5}, {10, 10}, {10, 5}, {20, 5}}},
        {"three stacked levels",
         {{{0, 0}, {100, 0}}, {{20, 5}, {80, 5}}, {{40, 10}, {60, 10}}},
         {{0, 0}, {20, 0}, {20, 5}, {40, 5}, {40, 10}, {60, 10}, {60, 5}, {80, 5}, {80, 0}, {100, 0}}},
        {"the same segment twice is one", {{{0, 1}, {10, 2}}, {{10, 2}, {0, 1}}}, {{0, 1}, {10, 2}}},
        {"nothing in, nothing out", {}, {}},
    };
    for (const MergeCase& c : cases)
    {
        // Failures are reported from inside expectProfile, where the line number is the same for
        // every case, so the trace supplies the case's name.
        SCOPED_TRACE(c.name);
        expectProfile(merge(c.segments), c.expected);
    }
}

TEST(ElevationProfileMerge, RelationsOfSegmentPairs)
{
    using namespace ElevationSliceUtils;
    struct Case
    {
        std::pair<DistanceHeight, DistanceHeight> first, second;
        // The relation is read from the first segment's side: ENCLOSING means that the first spans
        // the second, ENCLOSED that the first lies within the second.
        Relation expected;
    };
    // Touching in distance is not enough to be chained. Ends that differ by 0.0005 in both
    // distance and height are CHAINED, while ends that share distance 10 but lie at heights 0 and
    // 3 are APART. Comparisons with NaN are false, so a segment with such an end matches none of
    // the range tests and must come out as NO_RELATION.
    const Case cases[] = {
        {{{0, 0}, {10, 0}}, {{0, 0}, {10, 0}}, SAME},
        {{{0, 0}, {10, 0}}, {{10.0005, 0.0005}, {20, 0}}, CHAINED},
        {{{0, 0}, {10, 0}}, {{10, 3}, {20, 3}}, APART},
        {{{0, 0}, {10, 0}}, {{11, 0}, {20, 0}}, APART},
        {{{0, 0}, {10, 0}}, {{5, 0}, {15, 0}}, OVERLAPPING},
        {{{0, 0}, {10, 0}}, {{2, 0}, {8, 1}}, ENCLOSING},
        {{{0, 0}, {10, 0}}, {{0, 1}, {20, 1}}, ENCLOSED},
        {{{0, 0}, {NAN, 0}}, {{5, 0}, {15, 0}}, NO_RELATION},
    };
    for (const Case& c : cases)
        EXPECT_EQ(segment(c.first.first, c.first.second).classify(segment(c.second.first, c.second.second)),
                  c.expected)
            << c.first.first.first << ".." << c.first.second.first << " vs " << c.second.first.first << ".."
            << c.second.second.first;
}

TEST(ElevationProfileMerge, IntersectionOutsideTheSegmentFallsBackToTheNearerEnd)
{
    vrnTest::NotifyCapture capture(vrn::NOTICE);
    // Runs level at height 0 from distance 0 to 10. The line through (-5, -1) and (-4, 1) meets
    // that height at -4.5, before the start, and the line through (14, -1) and (15, 1) meets it at
    // 14.5, past the end, so the results are clamped to the first and the second point.
    ElevationSliceUtils::Segment a = segment({0, 0}, {10, 0});

    ref_ptr<ElevationSliceUtils::Point> before = a.createIntersectionPoint(segment({-5, -1}, {-4, 1}));
    // The pointers are compared, not the values: the fallback hands back the segment's own end
    // point rather than an equal copy.
    EXPECT_EQ(before.get(), a.getP1());
    ref_ptr<ElevationSliceUtils::Point> after = a.createIntersectionPoint(segment({14, -1}, {15, 1}));
    EXPECT_EQ(after.get(), a.getP2());
    EXPECT_TRUE(
        capture.contains("ElevationSlideUtils::Segment::createIntersectionPoint(): error intersection "
                         "point outwith segment, r ="));

    // Both segments are level, so there is no crossing to solve for. The result is the second
    // point, together with a message of its own.
    ref_ptr<ElevationSliceUtils::Point> parallel = a.createIntersectionPoint(segment({0, 1}, {10, 1}));
    EXPECT_EQ(parallel.get(), a.getP2());
    EXPECT_TRUE(capture.contains(
        "ElevationSlideUtils::Segment::createIntersectionPoint(): error Segments are parallel."));

    // A point on a segment of no distance span must not come out as NaN.
    ElevationSliceUtils::Segment vertical = segment({5, 0}, {5, 2});
    // Interpolating here would divide by a span of 5 - 5 = 0. The requested distance 7 is kept as
    // it is, and the height is that of the segment's first point, 0.
    ref_ptr<ElevationSliceUtils::Point> p = vertical.createPoint(7);
    EXPECT_DOUBLE_EQ(p->_distance, 7);
    EXPECT_DOUBLE_EQ(p->_height, 0);
}

TEST(ElevationProfileMerge, PiecesByValueGiveWhatTheSegmentSetGives)
{
    using ElevationSliceUtils::DistanceHeightXYZ;
    using ElevationSliceUtils::ProfilePiece;
    // Two overlapping tiles of a rolling surface, the second a little higher, and a roof above
    // both; each piece's position carries its own tag so that a different choice among equal
    // pieces shows.
    std::vector<ProfilePiece> pieces;
    // The tag goes into the position's y, which plays no part in distance or height. Two pieces
    // with equal ends are then told apart only by the positions list.
    auto add = [&](double d0, double h0, double d1, double h1, double tag)
    {
        pieces.push_back(ProfilePiece{DistanceHeightXYZ(d0, h0, Vec3d(d0, tag, h0)),
                                      DistanceHeightXYZ(d1, h1, Vec3d(d1, tag, h1))});
    };
    // The same function gives both ends that meet at a joint, so neighbouring pieces of one tile
    // agree there exactly, without relying on the joint tolerance.
    auto surface = [](double d, double lift) { return 5.0 * std::sin(d / 7.0) + lift; };
    // Gives 24 pieces, starting at 0, 2.5 and so on up to 57.5. The orders that cut the list to 24
    // entries depend on this tile being added first. The step 2.5 is exact in binary, so the
    // distances carry no rounding error.
    for (double d = 0; d < 60; d += 2.5)
        add(d, surface(d, 0.0), d + 2.5, surface(d + 2.5, 0.0), 1);
    for (double d = 40; d < 100; d += 2.5)
        add(d, surface(d, 0.2), d + 2.5, surface(d + 2.5, 0.2), 2);
    add(30, 12, 45, 12, 3);
    add(45, 12, 30, 12, 4); // the roof again, ends swapped
    // Repeats the first tile's piece from 7.5 to 10 with its ends swapped and another tag, so the
    // choice between two equal pieces is exercised within the surface as well as on the roof.
    add(10, surface(10, 0.0), 7.5, surface(7.5, 0.0), 5);

    // The reference route. It makes a Point for each end, lets the ordered set sort and drop equal
    // segments, and merges there; buildProfile has to arrive at the same answer from plain values.
    auto bySet = [](const std::vector<ProfilePiece>& in, std::vector<Vec3d>& positions, Profile& profile)
    {
        ElevationSliceUtils::SegmentSet segments;
        for (const ProfilePiece& p : in)
            segments.insert(ElevationSliceUtils::Segment(
                new ElevationSliceUtils::Point(p._p1._distance, p._p1._height, p._p1._position),
                new ElevationSliceUtils::Point(p._p2._distance, p._p2._height, p._p2._position)));
        ElevationSliceUtils::mergeSegments(segments);
        ElevationSliceUtils::copyOutProfile(segments, positions, profile);
    };
    struct Order
    {
        const char* name;
        std::function<void(std::vector<ProfilePiece>&)> arrange;
    };
    const Order orders[] = {
        {"as cut", [](std::vector<ProfilePiece>&) {}},
        {"reversed", [](std::vector<ProfilePiece>& v) { std::reverse(v.begin(), v.end()); }},
        {"interleaved",
         [](std::vector<ProfilePiece>& v)
         {
             std::vector<ProfilePiece> even, odd;
             for (std::size_t i = 0; i < v.size(); ++i)
                 (i % 2 ? odd : even).push_back(v[i]);
             // The result is the even-numbered pieces going forwards followed by the odd-numbered
             // ones going backwards: 0, 2, 4 and so on, then ending 5, 3, 1. Neighbours along the
             // profile are thus far apart in the input.
             v = even;
             v.insert(v.end(), odd.rbegin(), odd.rend());
         }},
        {"one tile, in order", [](std::vector<ProfilePiece>& v) { v.resize(24); }},
        {"one tile, reversed",
         [](std::vector<ProfilePiece>& v)
         {
             // Keeps just the first tile, pieces 0 to 24 * 2.5 = 60, which has neither overlap nor
             // roof. Walked back, it is a plain chain met from its far end.
             v.resize(24);
             std::reverse(v.begin(), v.end());
         }},
    };
    auto check = [&](std::vector<ProfilePiece> in)
    {
        std::vector<Vec3d> expectedPositions, positions;
        Profile expected, profile;
        bySet(in, expectedPositions, expected);
        ElevationSliceUtils::buildProfile(in, positions, profile);
        // Two empty profiles would compare equal and prove nothing, so the reference has to
        // contain points first.
        ASSERT_FALSE(expected.empty());
        // Compared exactly, with no tolerance. Both routes must pick the same pieces and do the
        // same arithmetic in the same order, so a change that merely alters rounding in one of
        // them fails here.
        EXPECT_EQ(profile, expected);
        EXPECT_EQ(positions, expectedPositions);
    };
    for (const Order& order : orders)
    {
        SCOPED_TRACE(order.name);
        std::vector<ProfilePiece> in = pieces;
        order.arrange(in);
        check(in);
    }

    // Three tiles side by side, met out of order, each cut walked either way; the middle one has
    // a piece left out.
    std::vector<std::vector<ProfilePiece>> tiles(3);
    for (int t = 0; t < 3; ++t)
    {
        // The list is reused as scratch space. The order lambdas above work on copies of it and
        // have already run, so clearing it here does not affect them.
        pieces.clear();
        // Tile t covers 50 * t to 50 * (t + 1) in 20 pieces. The middle tile lacks the piece from
        // 60 to 62.5, and comparing d with 60.0 is reliable because sums of 2.5 are exact.
        for (double d = 50.0 * t; d < 50.0 * (t + 1); d += 2.5)
            if (t != 1 || d != 60.0) add(d, surface(d, 0.0), d + 2.5, surface(d + 2.5, 0.0), t);
        tiles[t] = pieces;
    }
    for (bool reversed : {false, true})
    {
        SCOPED_TRACE(reversed ? "tiles out of order, each walked back" : "tiles out of order");
        std::vector<ProfilePiece> in;
        // The input starts at 100, jumps back to 0 and then goes on at 50, so the last tile read
        // has to fit between the two before it.
        for (int t : {2, 0, 1})
        {
            std::vector<ProfilePiece> tile = tiles[t];
            // The middle tile keeps its forward order, so the reversed round mixes both directions
            // in one input.
            if (reversed && t != 1) std::reverse(tile.begin(), tile.end());
            in.insert(in.end(), tile.begin(), tile.end());
        }
        check(in);
    }
}

TEST(ElevationProfileMerge, AStreamOfPiecesGivesWhatBuildProfileGivesOrStops)
{
    using ElevationSliceUtils::DistanceHeightXYZ;
    using ElevationSliceUtils::ProfilePiece;
    auto piece = [](double d0, double h0, double d1, double h1)
    {
        // Here y tells a piece's two ends apart, 1 for the first and 2 for the second. At a joint
        // the positions therefore show which of the two meeting ends was kept.
        return ProfilePiece{DistanceHeightXYZ(d0, h0, Vec3d(d0, 1, h0)),
                            DistanceHeightXYZ(d1, h1, Vec3d(d1, 2, h1))};
    };
    auto surface = [](double d) { return 5.0 * std::sin(d / 7.0); };
    // One cut along a rolling surface, its pieces' ends given either way round.
    std::vector<ProfilePiece> cut;
    for (double d = 0; d < 60; d += 2.5)
    {
        cut.push_back(piece(d, surface(d), d + 2.5, surface(d + 2.5)));
        // Pieces 1, 3, 5 and so on have their ends swapped: piece 1 runs from 5 down to 2.5. A
        // stream has to put the ends in order itself, and direction within a piece is no reason to
        // refuse it.
        if (int(d / 2.5) % 2) std::swap(cut.back()._p1, cut.back()._p2);
    }
    struct Case
    {
        const char* name;
        std::function<void(std::vector<ProfilePiece>&)> change;
        // True when every piece can be added in the order given; false when add has to refuse one
        // of them.
        bool streams;
    };
    // A stream can only go forwards. Leaving out piece 7 opens a gap from 17.5 to 20, which is
    // allowed. After the rotation the input runs from 25 to 60 and then returns to 0, which is
    // refused. The roof starts at 28 although the profile has already reached 30, so it overlaps
    // what was written and needs a real merge.
    const Case cases[] = {
        {"in order", [](std::vector<ProfilePiece>&) {}, true},
        {"a piece left out", [](std::vector<ProfilePiece>& v) { v.erase(v.begin() + 7); }, true},
        {"a joint off by less than the tolerance",
         [](std::vector<ProfilePiece>& v) { v[4]._p1._height += 1e-4; }, true},
        {"walked back", [](std::vector<ProfilePiece>& v) { std::reverse(v.begin(), v.end()); }, false},
        {"a piece from further on first, apart from the next",
         [](std::vector<ProfilePiece>& v) { std::rotate(v.begin(), v.begin() + 10, v.end()); }, false},
        {"a roof over the middle",
         [&](std::vector<ProfilePiece>& v) { v.insert(v.begin() + 12, piece(28, 12, 45, 12)); }, false},
        {"a height that is not a number",
         [](std::vector<ProfilePiece>& v) { v[9]._p2._height = std::nan(""); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ProfilePiece> in = cut;
        c.change(in);
        std::vector<Vec3d> positions, expectedPositions;
        Profile profile, expected;
        ElevationSliceUtils::ProfileStream stream(positions, profile);
        bool streamed = true;
        // Stops at the first refusal, as a caller would have to: after it, the lists hold only
        // part of a profile.
        for (const ProfilePiece& p : in)
            if (!(streamed = stream.add(p._p1, p._p2))) break;
        EXPECT_EQ(streamed, c.streams);
        // After a refusal there is no complete stream result to compare; the full input would need
        // buildProfile.
        if (!streamed) continue;
        ElevationSliceUtils::buildProfile(in, expectedPositions, expected);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(profile, expected);
        EXPECT_EQ(positions, expectedPositions);
    }
}

TEST(ElevationProfileMerge, ARunOfPointsGivesWhatItsStepsAddedOneByOneGive)
{
    using ElevationSliceUtils::DistanceHeightXYZ;
    // Steps steeper than 10 stay off the profile, as a slice leaves walls out.
    auto keep = [](double dh, double dd) { return std::fabs(dh / dd) < 10.0; };
    std::vector<double> distances, heights;
    for (double d = 0; d < 40; d += 2.0)
    {
        distances.push_back(d);
        heights.push_back(5.0 * std::sin(d / 7.0));
    }
    struct Case
    {
        const char* name;
        std::function<void(std::vector<double>&, std::vector<double>&)> change;
        bool reversed;
    };
    using V = std::vector<double>;
    // The wall lifts point 8 by 100, so the steps into and out of it have slopes of about 50 over
    // a spacing of 2 and both are dropped. Moving point 9 to d[7] - 0.5 = 13.5 puts it behind
    // point 8 at 16. With an infinite distance the slope works out as 0, so keep lets the step
    // through and the decision falls to the stream.
    const Case cases[] = {
        {"in order", [](V&, V&) {}, false},
        {"from the far end", [](V&, V&) {}, true},
        {"a point within a millimetre of the one before", [](V& d, V&) { d[6] = d[5] + 1e-4; }, false},
        {"two points at one distance", [](V& d, V&) { d[6] = d[5]; }, false},
        {"a wall", [](V&, V& h) { h[8] += 100.0; }, false},
        {"a point back along the profile", [](V& d, V&) { d[9] = d[7] - 0.5; }, false},
        {"a point that is not a number", [](V&, V& h) { h[11] = std::nan(""); }, false},
        {"a distance without end", [](V& d, V&) { d[12] = std::numeric_limits<double>::infinity(); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        V d = distances, h = heights;
        c.change(d, h);
        std::vector<Vec3d> at;
        // The point's index is stored in y, so the positions reveal which input points reached the
        // profile even where distances or heights coincide.
        for (std::size_t i = 0; i < d.size(); ++i)
            at.emplace_back(d[i], double(i), h[i]);

        std::vector<Vec3d> positions, expectedPositions;
        Profile profile, expected;
        ElevationSliceUtils::ProfileStream run(positions, profile);
        // keep is passed in as well, so addRun has to leave out the same steps as the loop below,
        // which applies it by hand.
        const bool ran = run.addRun(d.data(), h.data(), at.data(), d.size(), c.reversed, keep);

        ElevationSliceUtils::ProfileStream steps(expectedPositions, expected);
        bool added = true;
        const std::size_t n = d.size();
        for (std::size_t k = 1; k < n && added; ++k)
        {
            // Here j is the point already reached and i the next one. With 20 points the first
            // step goes from 0 to 1, or from 19 to 18 when reversed, so the differences passed to
            // keep are always next minus reached.
            const std::size_t i = c.reversed ? n - 1 - k : k, j = c.reversed ? i + 1 : i - 1;
            // The test for equal distances has to come first, because keep would divide by zero. A
            // skipped step does not end the run; the next step starts afresh from its own two
            // points.
            if (d[j] == d[i] || !keep(h[i] - h[j], d[i] - d[j])) continue;
            added = steps.add(DistanceHeightXYZ(d[j], h[j], at[j]), DistanceHeightXYZ(d[i], h[i], at[i]));
        }
        // Both must agree on refusal too. The lists are compared even then, so addRun has to leave
        // behind exactly what the single steps had written before the one that was refused.
        EXPECT_EQ(ran, added);
        EXPECT_EQ(profile, expected);
        EXPECT_EQ(positions, expectedPositions);
    }
}

// ---------------------------------------------------------------------------------------------
// Slices

/// Two counter-clockwise triangles per cell of the grid xs × ys, vertex (i, j) at point(xs[i], ys[j]).
/// Vertices are stored relative to origin, which the caller puts back with a transform.
ref_ptr<vrn::Geode> makeTerrain(const std::vector<double>& xs, const std::vector<double>& ys,
                                const std::function<Vec3d(double, double)>& point,
                                const Vec3d& origin = Vec3d())
{
    return vrnTest::makeGeode(vrnTest::makeGrid(xs, ys, point, origin).get());
}

std::vector<double> range(double from, double to, double step)
{
    std::vector<double> values;
    // The small allowance keeps the last value when repeated adding lands slightly above it. If
    // the step does not divide the span, the values stop short: 300 to 1100 by 7.3 ends at 1095.7.
    // The step must be positive, or the loop does not end.
    for (double v = from; v <= to + 1e-9; v += step)
        values.push_back(v);
    return values;
}

ref_ptr<vrn::Geode> makeHeightField(double x0, double x1, double y0, double y1, double step,
                                    const std::function<double(double, double)>& height)
{
    return makeTerrain(range(x0, x1, step), range(y0, y1, step),
                       [&](double x, double y) { return Vec3d(x, y, height(x, y)); });
}

double hills(double x, double y)
{
    // Heights stay between 2 and 58, and the slope is at most 20/60 + 8/45, about 0.51, so no step
    // on these hills is steep enough to be left out of a profile.
    return 20.0 * std::sin(x / 60.0) + 8.0 * std::cos(y / 45.0) + 30.0;
}

void expectOrderedAndMatching(const ElevationSlice& slice)
{
    const auto& positions = slice.getIntersections();
    const auto& dh = slice.getDistanceHeightIntersections();
    ASSERT_EQ(positions.size(), dh.size());
    // Equal distances are allowed because a vertical step has two points at one distance; the
    // tolerance covers rounding in the computed distances.
    for (std::size_t i = 1; i < dh.size(); ++i)
        EXPECT_LE(dh[i - 1].first, dh[i].first + 1e-9) << "point " << i;
}

TEST(ElevationSlice, FlatTerrainOnFlatWorld)
{
    // The rows lie at y = -55, 45 and 145, so a slice along y = 0 runs through the inside of the
    // cells and not along their edges. In x the terrain reaches 100 beyond both ends of the slice,
    // which makes the profile end at the slice's own ends.
    ref_ptr<vrn::Geode> terrain =
        makeHeightField(-100, 1100, -55, 145, 100, [](double, double) { return 0.0; });
    ElevationSlice slice;
    slice.setStartPoint(Vec3d(0, 0, 100));
    slice.setEndPoint(Vec3d(1000, 0, 100));
    slice.computeIntersections(terrain.get());

    expectOrderedAndMatching(slice);
    const auto& dh = slice.getDistanceHeightIntersections();
    ASSERT_GE(dh.size(), 2u);
    EXPECT_NEAR(dh.front().first, 0.0, 1e-6);
    EXPECT_NEAR(dh.back().first, 1000.0, 1e-6);
    for (std::size_t i = 0; i < dh.size(); ++i)
    {
        const Vec3d& p = slice.getIntersections()[i];
        EXPECT_NEAR(dh[i].second, 0.0, 1e-9);
        EXPECT_NEAR(p.y(), 0.0, 1e-6);
        EXPECT_NEAR(p.z(), 0.0, 1e-9);
        // The slice starts at x = 0 and runs along x, so distance and x are the same number.
        EXPECT_NEAR(p.x(), dh[i].first, 1e-6);
    }

    // The one-shot form gives the same positions.
    std::vector<Vec3d> once =
        ElevationSlice::computeElevationSlice(terrain.get(), slice.getStartPoint(), slice.getEndPoint());
    EXPECT_EQ(once, slice.getIntersections());
}

TEST(ElevationSlice, HillyTerrainFollowsTheSurfaceAlongADiagonal)
{
    ref_ptr<vrn::Geode> terrain = makeHeightField(-200, 1200, -200, 1200, 10, hills);
    ElevationSlice slice;
    // The ends lie far above and below the hills, at 500 and -50. Their heights must not affect
    // the result: the cut is a vertical plane, and distance is measured horizontally, here
    // hypot(885, 660), about 1104.
    const Vec3d start(15, 40, 500), end(900, 700, -50);
    slice.setStartPoint(start);
    slice.setEndPoint(end);
    slice.computeIntersections(terrain.get());

    expectOrderedAndMatching(slice);
    const auto& dh = slice.getDistanceHeightIntersections();
    const double length = std::hypot(end.x() - start.x(), end.y() - start.y());
    ASSERT_GE(dh.size(), 100u);
    EXPECT_NEAR(dh.front().first, 0.0, 1e-3);
    EXPECT_NEAR(dh.back().first, length, 1e-3);
    // A horizontal unit vector at right angles to the slice, (660, -885) / 1104. Its dot product
    // with the direction (885, 660) is zero, so the product below is a point's sideways distance
    // from the slice plane.
    const Vec3d across = Vec3d(end.y() - start.y(), start.x() - end.x(), 0) / length;
    for (std::size_t i = 0; i < dh.size(); ++i)
    {
        const Vec3d& p = slice.getIntersections()[i];
        EXPECT_NEAR((p - start) * across, 0.0, 1e-3) << "off the slice plane, point " << i;
        EXPECT_NEAR(dh[i].first, std::hypot(p.x() - start.x(), p.y() - start.y()), 1e-6);
        EXPECT_NEAR(dh[i].second, p.z(), 1e-9);
        // Flat facets 10 units across stray from the curved hills by up to about a quarter.
        EXPECT_NEAR(dh[i].second, hills(p.x(), p.y()), 0.3) << "point " << i;
    }
}

TEST(ElevationSlice, OverlappingTilesGiveTheHigherOne)
{
    // The upper tile sits 5 above the lower where they overlap (300..700), on a grid of another
    // phase, so the pieces overlap partly as well as wholly.
    ref_ptr<vrn::Group> scene = new vrn::Group;
    scene->addChild(makeHeightField(-100, 700, -100, 100, 10, hills).get());
    scene->addChild(makeTerrain(range(300, 1100, 7.3), range(-100, 100, 7.3),
                                [](double x, double y) { return Vec3d(x, y, hills(x, y) + 5.0); })
                        .get());

    ElevationSlice slice;
    slice.setStartPoint(Vec3d(0, 3, 0));
    slice.setEndPoint(Vec3d(1000, 3, 0));
    slice.computeIntersections(scene.get());

    expectOrderedAndMatching(slice);
    const auto& dh = slice.getDistanceHeightIntersections();
    ASSERT_GE(dh.size(), 100u);
    EXPECT_NEAR(dh.front().first, 0.0, 1e-6);
    EXPECT_NEAR(dh.back().first, 1000.0, 1e-6);
    unsigned int upperInOverlap = 0;
    for (std::size_t i = 0; i < dh.size(); ++i)
    {
        // The slice starts at x = 0 and runs along x, so the distance serves as x for the ground
        // height.
        const double x = dh[i].first;
        const double ground = hills(x, 3);
        // Distances from 299 to 301 are left unchecked, because the profile steps from the lower
        // to the upper tile at 300 and has points at both levels there.
        if (x < 299.0)
            EXPECT_NEAR(dh[i].second, ground, 0.3) << "at " << x;
        else if (x > 301.0)
        {
            EXPECT_NEAR(dh[i].second, ground + 5.0, 0.3) << "at " << x;
            // Counted only where both tiles exist. Columns 7.3 apart give over 50 crossings
            // between 301 and 700, so a count above 40 shows that the upper tile was really
            // followed there rather than the height check passing for lack of points.
            if (x < 700.0) ++upperInOverlap;
        }
    }
    EXPECT_GT(upperInOverlap, 40u);
}

TEST(ElevationSlice, StepsSteeperThanOneInAHundredAreNotJoined)
{
    // A cliff from 0 to 50 over 0.2 in x.
    std::vector<double> xs = range(-100, 400, 50);
    // The two extra columns must keep the list ascending. They form one narrow cell in which the
    // ground rises 50 over 0.2, a slope of 250, beyond the limit of 100.
    xs.push_back(499.9);
    xs.push_back(500.1);
    for (double x : range(550, 1100, 50))
        xs.push_back(x);
    auto height = [](double x) { return x < 500.0 ? 0.0 : 50.0; };
    ref_ptr<vrn::Geode> terrain =
        makeTerrain(xs, range(-50, 50, 25), [&](double x, double y) { return Vec3d(x, y, height(x)); });

    ElevationSlice slice;
    slice.setStartPoint(Vec3d(0, 10, 200));
    slice.setEndPoint(Vec3d(1000, 10, 200));
    slice.computeIntersections(terrain.get());

    expectOrderedAndMatching(slice);
    const auto& dh = slice.getDistanceHeightIntersections();
    // Starts at an index no point has, so the check after the loop fails both when the foot was
    // not found and when nothing follows it.
    std::size_t foot = dh.size();
    for (std::size_t i = 0; i < dh.size(); ++i)
    {
        // The terrain has just the levels 0 and 50, so any height between them can only come from
        // the cliff face.
        EXPECT_TRUE(std::fabs(dh[i].second) < 1e-6 || std::fabs(dh[i].second - 50.0) < 1e-6)
            << "a point on the cliff face at " << dh[i].first;
        if (std::fabs(dh[i].first - 499.9) < 1e-3) foot = i;
    }
    ASSERT_LT(foot + 1, dh.size());
    EXPECT_NEAR(dh[foot].second, 0.0, 1e-6);
    // The point right after the foot must already be the top edge. The profile jumps from 499.9 to
    // 500.1 with nothing in between.
    EXPECT_NEAR(dh[foot + 1].first, 500.1, 1e-3);
    EXPECT_NEAR(dh[foot + 1].second, 50.0, 1e-6);
}

TEST(ElevationSlice, MissingEverythingEmptiesEarlierResults)
{
    ref_ptr<vrn::Geode> terrain = makeHeightField(0, 100, 0, 100, 10, [](double, double) { return 0.0; });
    ElevationSlice slice;
    slice.setStartPoint(Vec3d(10, 50, 10));
    slice.setEndPoint(Vec3d(90, 50, 10));
    slice.computeIntersections(terrain.get());
    // Without a result to begin with, finding empty lists later would not show that they had been
    // emptied.
    ASSERT_FALSE(slice.getIntersections().empty());

    struct Case
    {
        const char* name;
        Vec3d start, end;
        vrn::Node* scene;
    };
    // In the third case the ends differ in height alone, so the horizontal length is zero, as when
    // both ends are equal, and the slice has no direction. The last case uses ends that work and
    // takes away the scene instead.
    const Case cases[] = {
        {"beside the terrain", Vec3d(500, 50, 10), Vec3d(900, 50, 10), terrain.get()},
        {"start and end equal", Vec3d(50, 50, 10), Vec3d(50, 50, 10), terrain.get()},
        {"end straight above start", Vec3d(50, 50, 10), Vec3d(50, 50, 90), terrain.get()},
        {"no scene", Vec3d(10, 50, 10), Vec3d(90, 50, 10), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        slice.setStartPoint(Vec3d(10, 50, 10));
        slice.setEndPoint(Vec3d(90, 50, 10));
        // Fills the slice again before each case, so each one has earlier results to clear and
        // does not depend on the case before it.
        slice.computeIntersections(terrain.get());
        ASSERT_FALSE(slice.getIntersections().empty());

        vrnTest::NotifyCapture capture(vrn::NOTICE);
        slice.setStartPoint(c.start);
        slice.setEndPoint(c.end);
        slice.computeIntersections(c.scene);
        EXPECT_TRUE(slice.getIntersections().empty());
        EXPECT_TRUE(slice.getDistanceHeightIntersections().empty());
        EXPECT_TRUE(capture.contains("No intersections found."));
    }
}

TEST(ElevationSlice, TileCacheIsKeptSharedAndReplaceable)
{
    ElevationSlice slice;
    ASSERT_NE(slice.getDatabaseCacheReadCallback(), nullptr);
    ElevationSlice copy(slice);
    // Copying a slice shares the cache object instead of making a second one, so tiles loaded
    // through one slice are available to the other.
    EXPECT_EQ(copy.getDatabaseCacheReadCallback(), slice.getDatabaseCacheReadCallback());

    ref_ptr<vrnSim::DatabaseCacheReadCallback> shared = new vrnSim::DatabaseCacheReadCallback;
    slice.setDatabaseCacheReadCallback(shared.get());
    EXPECT_EQ(slice.getDatabaseCacheReadCallback(), shared.get());
    slice.setDatabaseCacheReadCallback(nullptr);
    EXPECT_EQ(slice.getDatabaseCacheReadCallback(), nullptr);
    // With the cache set to null, clearing has to be harmless; there is nothing to clear.
    slice.clearDatabaseCache();

    // Without a cache the geometry present is still cut.
    ref_ptr<vrn::Geode> terrain = makeHeightField(0, 100, 0, 100, 10, [](double, double) { return 2.0; });
    slice.setStartPoint(Vec3d(10, 50, 10));
    slice.setEndPoint(Vec3d(90, 50, 10));
    slice.computeIntersections(terrain.get());
    EXPECT_FALSE(slice.getIntersections().empty());
}

// ---------------------------------------------------------------------------------------------
// Slices on the ellipsoid

/// The point at a height above the ellipsoid below (east, north) of the tangent plane at
/// (latitude, longitude).
Vec3d pointAt(const vrn::EllipsoidModel& em, double latitude, double longitude, double east, double north,
              double height)
{
    vrn::Matrixd frame;
    em.computeLocalToWorldTransformFromLatLongHeight(latitude, longitude, 0.0, frame);
    Vec3d tangent = frame.preMult(Vec3d(east, north, 0.0));
    double lat, lon, h;
    // The tangent plane leaves the curved surface as the distance grows, by roughly 785 m at 100
    // km on an Earth-sized ellipsoid. That height comes back in h and is dropped; latitude and
    // longitude are kept and the wanted height is applied to them.
    em.convertXYZToLatLongHeight(tangent.x(), tangent.y(), tangent.z(), lat, lon, h);
    double x, y, z;
    em.convertLatLongHeightToXYZ(lat, lon, height, x, y, z);
    return Vec3d(x, y, z);
}

/// A patch of terrain at a constant height above the ellipsoid over [-5, 65] km east and [-5, 85] km
/// north of (latitude, longitude), vertices stored relative to that point under a transform so that
/// floats keep millimetres.
ref_ptr<vrn::Node> makeEllipsoidPatch(const vrn::EllipsoidModel& em, double latitude, double longitude,
                                      double step, double height)
{
    const Vec3d origin = pointAt(em, latitude, longitude, 0.0, 0.0, 0.0);
    ref_ptr<vrn::MatrixTransform> transform = new vrn::MatrixTransform(vrn::Matrixd::translate(origin));
    transform->addChild(
        makeTerrain(
            range(-5000.0, 65000.0, step), range(-5000.0, 85000.0, step),
            [&](double u, double v) { return pointAt(em, latitude, longitude, u, v, height); }, origin)
            .get());
    return transform;
}

/// The surface distance between the directions of two points along the great circle, by a fine
/// trapezoid sum over the ellipsoid's radius in each direction.
double greatCircleSurfaceDistance(const vrn::EllipsoidModel& em, Vec3d from, Vec3d to)
{
    // Both points are copies, so the caller's values are untouched. Only their directions count,
    // which makes the result independent of the heights of the two ends.
    from.normalize();
    to.normalize();
    const double a = em.getRadiusEquator(), b = em.getRadiusPolar();
    // The length r at which r * u lies on the ellipsoid, from (x² + y²) / a² + z² / b² = 1. A
    // direction along the axis gives b, one in the equatorial plane gives a.
    auto radius = [&](const Vec3d& u)
    { return 1.0 / std::sqrt((u.x() * u.x() + u.y() * u.y()) / (a * a) + u.z() * u.z() / (b * b)); };
    // The two directions must differ and must not be opposite, because sin(angle) is a divisor
    // below. For 100 km the angle is about 0.0157.
    const double angle = std::acos(from * to);
    const int steps = 4000;
    double sum = 0.0;
    double previous = radius(from);
    for (int i = 1; i <= steps; ++i)
    {
        // Spherical interpolation between the two directions.
        const double t = angle * i / steps;
        Vec3d u = from * (std::sin(angle - t) / std::sin(angle)) + to * (std::sin(t) / std::sin(angle));
        const double r = radius(u);
        // Mean radius times the angular step, which is an arc of about 25 m for a 100 km slice.
        // The radius is carried over in previous, so it is worked out once per step.
        sum += 0.5 * (r + previous) * (angle / steps);
        previous = r;
    }
    return sum;
}

TEST(ElevationSlice, EllipsoidalDatabaseMeasuresAlongTheSurface)
{
    struct Case
    {
        const char* name;
        double latitude, longitude;
    };
    // Slices of 100 km, long enough to span several steps of the arc table; from the pole the
    // start point lies on the polar axis itself.
    const Case cases[] = {
        {"mid latitudes", 0.8, 0.3},
        {"equator", 0.0, -1.2},
        {"north pole", vrn::PI_2, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The coordinate system node above the terrain is what makes the slice ellipsoidal; the
        // flat tests have no such node. The reference em points into the model the node holds, so
        // csn has to outlive its uses.
        ref_ptr<vrn::CoordinateSystemNode> csn = new vrn::CoordinateSystemNode;
        const vrn::EllipsoidModel& em = *csn->getEllipsoidModel();
        csn->addChild(makeEllipsoidPatch(em, c.latitude, c.longitude, 1000.0, 30.0).get());

        // At the pole the start is written out directly, since going through the cosine of PI_2
        // can leave tiny values in x and y instead of exact zeros.
        const Vec3d start = c.latitude == vrn::PI_2 ? Vec3d(0.0, 0.0, em.getRadiusPolar() + 100.0)
                                                    : pointAt(em, c.latitude, c.longitude, 0.0, 0.0, 100.0);
        // 60 km east and 80 km north make a slice of 100 km that ends 5 km inside the patch on
        // both axes.
        const Vec3d end = pointAt(em, c.latitude, c.longitude, 60000.0, 80000.0, 100.0);
        ElevationSlice slice;
        slice.setStartPoint(start);
        slice.setEndPoint(end);
        vrnTest::NotifyCapture capture(vrn::NOTICE);
        slice.computeIntersections(csn.get());

        EXPECT_TRUE(capture.contains("start_lat = ")) << capture.text();
        EXPECT_TRUE(capture.contains("start_height = 100"));
        EXPECT_TRUE(capture.contains("end_lat = "));
        expectOrderedAndMatching(slice);
        const auto& dh = slice.getDistanceHeightIntersections();
        ASSERT_GE(dh.size(), 50u);
        // Facets of 1 km sag about 2 cm below the curved surface.
        for (std::size_t i = 0; i < dh.size(); ++i)
            EXPECT_NEAR(dh[i].second, 30.0, 0.1) << "point " << i;

        // The ends of the profile sit below the ends of the slice, a fraction of a metre aside
        // where the ellipsoid's normal leans off the radius.
        EXPECT_NEAR(dh.front().first, 0.0, 0.5);
        // The expected length is taken on the ellipsoid itself, at height 0. Measured at the ends'
        // height of 100 it would be 0.0157 * 100, about 1.6 m longer, so the tolerance of 1 m
        // tells the two apart.
        EXPECT_NEAR(dh.back().first, greatCircleSurfaceDistance(em, start, end), 1.0);
    }
}

} // namespace

using ElevationSliceTilesTest = vrnTest::TerrainTilesTest;

TEST_F(ElevationSliceTilesTest, MissingTilesAreReportedAsUncoveredStretches)
{
    ElevationSlice slice;
    slice.setStartPoint(Vec3d(10, 50, 100));
    slice.setEndPoint(Vec3d(190, 50, 100));
    slice.computeIntersections(_scene.get());
    // The first computation has all its tiles. It shows that the gap found below comes from the
    // broken tile and not from the scene.
    EXPECT_TRUE(slice.isComplete());
    EXPECT_TRUE(slice.getUncoveredReason().empty());

    breakTiles();
    // The first computation left the tiles in the slice's cache. Without clearing it they would be
    // served from there, and the missing file would go unnoticed.
    slice.clearDatabaseCache();
    slice.computeIntersections(_scene.get());
    // Tile (1, 0)'s bound, centre 140 along the slice with radius 75, up to the slice's end.
    ASSERT_EQ(slice.getUncoveredRanges().size(), 1u);
    // The bound spans 140 - 75 = 65 to 140 + 75 = 215, cut off at the slice's length of 190 - 10 =
    // 180. It is a sphere around the tile, so the reported stretch begins before the tile's own
    // edge and overlaps ground that the profile still covers up to 90.
    EXPECT_NEAR(slice.getUncoveredRanges()[0].first, 65.0, 1e-3);
    EXPECT_NEAR(slice.getUncoveredRanges()[0].second, 180.0, 1e-3);
    EXPECT_NE(slice.getUncoveredReason().find("tile_1_0.vrns"), std::string::npos)
        << slice.getUncoveredReason();
    // What was loaded still shows: the profile runs over tile (0, 0) up the ridge.
    ASSERT_FALSE(slice.getDistanceHeightIntersections().empty());
    EXPECT_NEAR(slice.getDistanceHeightIntersections().front().first, 0.0, 1e-6);
    // Distance 90 is x = 100, since the slice starts at x = 10. The profile ends there at the
    // ridge's height of 30, although the slice goes on to 180.
    EXPECT_NEAR(slice.getDistanceHeightIntersections().back().first, 90.0, 1e-4);
    EXPECT_NEAR(slice.getDistanceHeightIntersections().back().second, 30.0, 1e-4);
}
