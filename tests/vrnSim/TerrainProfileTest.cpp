/*
 * Checks terrain profiles along a slice against values that can be worked out by hand. Two tests
 * cut a paged ridge scene built by the inherited fixture and read the rows back directly, as CSV
 * and as JSON. The third passes compute() ready-made samples plus a list of uncovered stretches,
 * so it needs no scene. Settings are made before the compute() call whose rows, flags and written
 * output are then examined.
 */
#include "TerrainTiles.h"

#include <vrnSim/TerrainProfile.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace
{

class TerrainProfileTest : public vrnTest::TerrainTilesTest
{
};

// Returns the first row within 1e-6 of the distance, or null if none is that close. The pointer
// refers to the profile's own rows, so callers finish with it before running compute() again.
const vrnSim::TerrainProfile::Row* rowAt(const vrnSim::TerrainProfile& profile, double distance)
{
    for (const auto& row : profile.getRows())
        if (std::fabs(row.distance - distance) < 1e-6) return &row;
    return nullptr;
}

TEST_F(TerrainProfileTest, ClearanceCurvatureAndFresnelZoneOverTheRidge)
{
    // Across the ridge: level at 10, its top 30 at distance 100; antennas 10 up at both ends.
    vrnSim::TerrainProfile profile;
    profile.setObserverHeight(10.0);
    profile.setTargetHeight(10.0);
    profile.setFrequency(1000.0);
    // The z of 100 in both end points plays no part in the expected sight line: that is ground 10
    // plus antenna 10, hence 20 at the ridge.
    ASSERT_TRUE(profile.compute(_scene.get(), vrn::Vec3d(0, 50, 100), vrn::Vec3d(200, 50, 100)));
    EXPECT_TRUE(profile.isBlocked());
    EXPECT_FALSE(profile.isFresnelClear());

    // Four thirds of the earth's radius is the usual radio allowance for refraction. The frequency
    // is set in MHz, so 1000 means 1e9 Hz and a wavelength of about 0.3 m.
    const double kR = 4.0 / 3.0 * 6371000.0;
    const double wavelength = 299792458.0 / 1e9;
    const auto* top = rowAt(profile, 100.0);
    ASSERT_NE(top, nullptr);
    EXPECT_NEAR(top->height, 30.0, 1e-4);
    EXPECT_NEAR(top->sightHeight, 20.0, 1e-9);
    EXPECT_NEAR(top->curvatureBulge, 100.0 * 100.0 / (2.0 * kR), 1e-12);
    // The bulge here is 10000 / 16989333, about 0.0006, which exceeds the 1e-4 tolerance, so
    // leaving curvature out would fail this check.
    EXPECT_NEAR(top->clearance, -10.0 - top->curvatureBulge, 1e-4);
    EXPECT_NEAR(top->fresnelRadius, std::sqrt(wavelength * 100.0 * 100.0 / 200.0), 1e-9);

    // The ridge starts at distance 80 (x = 80): still level ground, clear with its zone.
    const auto* foot = rowAt(profile, 80.0);
    ASSERT_NE(foot, nullptr);
    EXPECT_NEAR(foot->clearance, 10.0 - 80.0 * 120.0 / (2.0 * kR), 1e-4);
    EXPECT_TRUE(foot->fresnelClear);
    EXPECT_NEAR(foot->position.x(), 80.0, 1e-6);

    // Raised antennas see over the ridge but not with the whole zone.
    profile.setObserverHeight(21.0);
    // Sight height becomes 31 over the top at 30: a clearance of just under 1, positive but well
    // short of the Fresnel radius of about 3.87.
    profile.setTargetHeight(21.0);
    ASSERT_TRUE(profile.compute(_scene.get(), vrn::Vec3d(0, 50, 100), vrn::Vec3d(200, 50, 100)));
    EXPECT_FALSE(profile.isBlocked());
    EXPECT_FALSE(profile.isFresnelClear());
}

TEST_F(TerrainProfileTest, CsvAndJsonCarryTheRows)
{
    vrnSim::TerrainProfile profile;
    // No frequency is set yet, and the expected header accordingly has no Fresnel column.
    ASSERT_TRUE(profile.compute(_scene.get(), vrn::Vec3d(0, 50, 100), vrn::Vec3d(200, 50, 100)));

    std::ostringstream csv;
    profile.writeCsv(csv);
    std::istringstream lines(csv.str());
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "distance,height,x,y,z,sight_height,clearance");
    std::size_t count = 0;
    while (std::getline(lines, line))
    {
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 6) << line;
        ++count;
    }
    EXPECT_EQ(count, profile.getRows().size());

    profile.setFrequency(2400.0);
    ASSERT_TRUE(profile.compute(_scene.get(), vrn::Vec3d(0, 50, 100), vrn::Vec3d(200, 50, 100)));
    std::ostringstream json;
    profile.writeJson(json);
    const nlohmann::json doc = nlohmann::json::parse(json.str());
    EXPECT_EQ(doc["frequency_mhz"], 2400.0);
    EXPECT_EQ(doc["blocked"], true);
    ASSERT_EQ(doc["rows"].size(), profile.getRows().size());
    EXPECT_DOUBLE_EQ(doc["rows"][0]["distance"].get<double>(), profile.getRows()[0].distance);
    EXPECT_TRUE(doc["rows"][0].contains("fresnel_radius"));

    // A slice that meets nothing gives no rows.
    EXPECT_FALSE(profile.compute(_scene.get(), vrn::Vec3d(500, 500, 0), vrn::Vec3d(600, 500, 0)));
    EXPECT_TRUE(profile.getRows().empty());
}

TEST(TerrainProfileHoleTest, UnseenGroundIsUnknownUnlessKnownGroundBlocks)
{
    // Flat ground at 0 sampled every 10 m over 100 m, with nothing seen from 40 m to 60 m; a 5 m
    // bump at 20 m blocks 2 m antennas whatever the hole holds.
    struct Case
    {
        const char* name;
        double bump;
        vrnSim::TerrainProfile::Status status;
        const char* blocked;
    } cases[] = {{"flat", 0.0, vrnSim::TerrainProfile::UNKNOWN, "null"},
                 {"bump", 5.0, vrnSim::TerrainProfile::BLOCKED, "true"}};
    for (const Case& c : cases)
    {
        std::vector<std::pair<double, double>> heights;
        std::vector<vrn::Vec3d> positions;
        for (int d = 0; d <= 100; d += 10)
        {
            // Only the sample at 50 is dropped; those at 40 and 60 stay as known ground on the
            // hole's edges.
            if (d == 50) continue;
            const double h = d == 20 ? c.bump : 0.0;
            heights.emplace_back(d, h);
            positions.emplace_back(d, 0.0, h);
        }
        vrnSim::TerrainProfile profile;
        ASSERT_TRUE(profile.compute(heights, positions, {{40.0, 60.0}}, "tile.demtile: no data"));
        EXPECT_FALSE(profile.isComplete()) << c.name;
        EXPECT_EQ(profile.getStatus(), c.status) << c.name;

        // The hole's ends are rows without ground, in distance order.
        std::vector<double> unknown;
        for (std::size_t i = 0; i < profile.getRows().size(); ++i)
        {
            const auto& row = profile.getRows()[i];
            if (i)
            {
                // Equal distances are allowed because 40 and 60 each occur twice, once as a known
                // sample and once as an end of the hole.
                EXPECT_LE(profile.getRows()[i - 1].distance, row.distance) << c.name;
            }
            if (row.known) continue;
            unknown.push_back(row.distance);
            EXPECT_TRUE(std::isnan(row.height) && std::isnan(row.clearance)) << c.name;
            EXPECT_DOUBLE_EQ(row.position.x(), row.distance) << c.name;
        }
        EXPECT_EQ(unknown, (std::vector<double>{40.0, 60.0})) << c.name;

        std::ostringstream json;
        profile.writeJson(json);
        const nlohmann::json doc = nlohmann::json::parse(json.str());
        EXPECT_EQ(doc["status"], vrnSim::TerrainProfile::getStatusName(c.status)) << c.name;
        // Comparing dumped text tells null, for an undecided answer, apart from false.
        EXPECT_EQ(doc["blocked"].dump(), c.blocked) << c.name;
        EXPECT_EQ(doc["uncovered"].dump(), "[[40,60]]") << c.name;
        EXPECT_EQ(doc["uncovered_reason"], "tile.demtile: no data") << c.name;
    }
}

} // namespace
