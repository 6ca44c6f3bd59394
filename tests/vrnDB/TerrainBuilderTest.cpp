// The tile builder: the quadtree as native files in a folder that appears only when complete.

#include "NotifyCapture.h"
#include "RasterFiles.h"

#include <vrn/CoordinateSystemNode.h>
#include <vrn/PagedLOD.h>
#include <vrnDB/Options.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/TerrainDatabase.h>

#include <Loomwork/Executor.h>

#include <gtest/gtest.h>

#include <fstream>

namespace
{

namespace fs = std::filesystem;

// Lists one level only, without entering subfolders. A directory iterator gives no fixed order, so
// the names are sorted to let two listings be compared with ==.
std::vector<std::string> folderEntries(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The steps depend on their order: the listing of the parent folder comes before the second build
// adds a folder of its own, and the rename comes last because the earlier checks read from the old
// path.
TEST(TerrainBuilderTest, WritesEveryTileAndSubtreeAndRenamesTheFolderIntoPlace)
{
    vrnTest::TemporaryFolder folder("builder");
    vrnTest::RasterDescription raster;
    raster.width = 70;
    raster.height = 50;
    raster.surface = [](double x, double y) { return 0.01 * x - 0.02 * y + 100000.0; };
    const std::string dem = folder.file("dem.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));

    // At 16 to a tile, 70 columns need 5 tiles and 50 rows need 4, which makes 20. Each coarser
    // level halves both and rounds up: 3 x 2, 2 x 1, 1 x 1, so 20 + 6 + 2 + 1 = 29.
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options("tileSize=16");
    // Each call is packed into one number as done * 1000 + total, which stays readable because the
    // total is below 1000. The last one, 29 of 29, is 29029. The vector has no lock, and the build
    // on the pool gets an empty callback.
    std::vector<std::uint64_t> progress;
    const std::string out = folder.file("db");
    vrnDB::TerrainBuildResult result = vrnDB::buildTerrainDatabase(
        dem, out, options.get(),
        [&](std::uint64_t done, std::uint64_t total) { progress.push_back(done * 1000 + total); });
    ASSERT_TRUE(result.success) << result.message;

    // 5 x 4 finest tiles, 3 x 2, 2 x 1 and the root: 29 tiles, a subtree for each of the 9 coarser
    // ones, and root.vrns.
    EXPECT_EQ(result.tiles, 29u);
    EXPECT_EQ(result.files, 29u + 9u + 1u);
    ASSERT_EQ(progress.size(), 29u);
    EXPECT_EQ(progress.back(), 29u * 1000 + 29u);
    const std::vector<std::string> entries = folderEntries(out);
    // The reported file and byte counts are held against what is really on disk, not just against
    // the expected numbers.
    EXPECT_EQ(entries.size(), result.files);
    std::uint64_t bytes = 0;
    for (const std::string& name : entries)
        bytes += fs::file_size(out + "/" + name);
    EXPECT_EQ(bytes, result.bytes);
    EXPECT_EQ(folderEntries(folder.path()), (std::vector<std::string>{"db", "dem.tif"}))
        << "nothing is left beside the folder";

    // Built on several threads, every file comes out byte for byte the same.
    Loomwork::ThreadPool pool(3);
    const std::string parallel = folder.file("parallel");
    vrnDB::TerrainBuildResult pooled = vrnDB::buildTerrainDatabase(dem, parallel, options.get(), {}, &pool);
    ASSERT_TRUE(pooled.success) << pooled.message;
    EXPECT_EQ(pooled.tiles, result.tiles);
    // Has to be an ASSERT: the loop below opens each name in both folders, and a file that cannot
    // be opened reads as an empty string instead of failing.
    ASSERT_EQ(folderEntries(parallel), entries);
    auto bytesOf = [](const std::string& path)
    {
        // Binary mode keeps line ends from being translated, so the strings hold the exact bytes.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const std::string& name : entries)
        EXPECT_EQ(bytesOf(parallel + "/" + name), bytesOf(out + "/" + name)) << name;
    fs::remove_all(parallel);

    // Paths inside are relative: the database still reads after the folder moves.
    fs::rename(out, folder.file("moved"));
    vrn::ref_ptr<vrn::Node> root = vrnDB::readNodeFile(folder.file("moved/root.vrns"));
    auto* csn = dynamic_cast<vrn::CoordinateSystemNode*>(root.get());
    ASSERT_NE(csn, nullptr);
    auto* plod = dynamic_cast<vrn::PagedLOD*>(csn->getChild(0));
    ASSERT_NE(plod, nullptr);
    // Loading the root does not prove that its links work, so the finer level is read too. The two
    // parts are joined without a separator, so the database path has to bring its own. A path into
    // the old folder would fail here, as that folder is gone.
    EXPECT_TRUE(vrnDB::readNodeFile(plod->getDatabasePath() + plod->getFileName(1)).valid());
}

// Each case breaks one thing and leaves the other argument usable, so the reason and failure code
// can be tied to it.
TEST(TerrainBuilderTest, FailuresLeaveNothingBehind)
{
    vrnTest::TemporaryFolder folder("builder");
    vrnTest::RasterDescription raster;
    raster.width = 20;
    raster.height = 20;
    const std::string dem = folder.file("dem.tif");
    ASSERT_TRUE(vrnTest::writeRaster(dem, raster));
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the builder opens it.
    std::ofstream(folder.file("text.tif")) << "no raster\n";
    fs::create_directory(folder.file("exists"));

    struct Case
    {
        std::string dem;
        std::string out;
        const char* reason;
        vrnDB::TerrainBuildResult::Failure failure;
    };
    // The first two cases have bad input and a free output name; "missing.tif" is never created.
    // The last two use the good raster with an output that already exists or whose parent does
    // not.
    const Case cases[] = {
        {folder.file("text.tif"), folder.file("a"), "not a raster",
         vrnDB::TerrainBuildResult::INPUT_UNREADABLE},
        {folder.file("missing.tif"), folder.file("b"), "cannot be opened",
         vrnDB::TerrainBuildResult::INPUT_UNREADABLE},
        {dem, folder.file("exists"), "already exists", vrnDB::TerrainBuildResult::BAD_ARGUMENT},
        {dem, folder.file("no/such/parent"), "does not exist", vrnDB::TerrainBuildResult::OUTPUT_UNWRITABLE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.dem + " -> " + c.out);
        // Taken anew for each case, so something left by one case is blamed on that case alone.
        // Comparing the whole listing also catches a leftover under a name the test does not know,
        // such as a temporary folder.
        const std::vector<std::string> before = folderEntries(folder.path());
        vrnDB::TerrainBuildResult result = vrnDB::buildTerrainDatabase(c.dem, c.out);
        EXPECT_FALSE(result.success);
        // Looks for a part of the message, so the rest of the wording may change.
        EXPECT_NE(result.message.find(c.reason), std::string::npos) << result.message;
        EXPECT_EQ(result.failure, c.failure) << result.message;
        EXPECT_EQ(folderEntries(folder.path()), before);
    }
}

} // namespace
