/*
 * These tests check that vrn::writeFileAtomically hands the caller's writer a path beside the
 * target and puts the result in place only if the writer returns true. The fixture gives each test
 * its own empty folder, so a full directory listing can prove that no temporary was left behind.
 * The writers record the path they were given, which shows where the bytes really went. The tests
 * also cover symbolic links, file modes, devices and folders.
 */
#include <vrn/AtomicWrite.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

class AtomicWriteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keyed by the running test's name, so tests never share files. Clearing it first keeps
        // leftovers of an earlier run out of listing().
        _dir = fs::path(VRN_TEST_OUTPUT_DIR) / "AtomicWriteTest" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    std::string path(const std::string& name) const { return (_dir / name).string(); }
    static void put(const std::string& file, const std::string& bytes)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before put() returns.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static std::string get(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::set<std::string> listing() const
    {
        // Not recursive: a subfolder counts as one name and its contents stay unseen. A set makes
        // the comparison independent of directory order.
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(_dir))
            names.insert(entry.path().filename().string());
        return names;
    }
    fs::path _dir;
};

// Writes its bytes and a side file, then gives up half-way when told to.
struct HalfWriter
{
    std::string bytes;
    bool succeed;
    // Filled in by the call, so pass the object through std::ref when the test reads this
    // afterwards; a copied callable would keep the path to itself.
    std::string seenPath;
    bool operator()(const std::string& tempPath)
    {
        seenPath = tempPath;
        std::ofstream out(tempPath, std::ios::binary);
        // With succeed false, half of the 18 bytes of "brand new contents" go out, leaving "brand
        // new" in the file.
        out << bytes.substr(0, succeed ? bytes.size() : bytes.size() / 2);
        std::ofstream(tempPath + ".aux.xml") << "<side/>";
        // The explicit flush brings a failed disk write into the return value instead of losing it
        // in the stream's destructor.
        return succeed && bool(out.flush());
    }
};

TEST_F(AtomicWriteTest, ReplacesOnlyWhenTheWriterSucceeds)
{
    put(path("scene.tif"), "old contents");
    HalfWriter failing{"brand new contents", false, {}};
    std::string error;
    EXPECT_FALSE(vrn::writeFileAtomically(path("scene.tif"), std::ref(failing), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(get(path("scene.tif")), "old contents");
    EXPECT_EQ(listing(), std::set<std::string>{"scene.tif"}) << "the temporary and its side file are gone";

    // The writer sees a fresh file beside the target with the target's extension.
    EXPECT_EQ(fs::path(failing.seenPath).parent_path(), _dir);
    EXPECT_EQ(fs::path(failing.seenPath).extension(), ".tif");
    EXPECT_NE(fs::path(failing.seenPath).filename(), "scene.tif");

    HalfWriter succeeding{"brand new contents", true, {}};
    EXPECT_TRUE(vrn::writeFileAtomically(path("scene.tif"), std::ref(succeeding)));
    EXPECT_EQ(get(path("scene.tif")), "brand new contents");
    // The writer named its side file after the temporary, yet it must end up named after the
    // target.
    EXPECT_EQ(get(path("scene.tif.aux.xml")), "<side/>");
    EXPECT_EQ(listing(), (std::set<std::string>{"scene.tif", "scene.tif.aux.xml"}));
}

TEST_F(AtomicWriteTest, LinksAreWrittenThroughAndModesKept)
{
    fs::create_directories(_dir / "real");
    put(path("real/data.bin"), "old");
    ::chmod(path("real/data.bin").c_str(), 0640);
    // The link text is relative, so it resolves against the folder holding the link, not the
    // working directory.
    fs::create_symlink("real/data.bin", _dir / "link.bin");
    fs::create_symlink("real/new.bin", _dir / "dangling.bin");

    auto write = [](const std::string& text)
    {
        // Captured by value, because the returned lambda outlives this call's parameter.
        return [text](const std::string& tempPath)
        {
            std::ofstream(tempPath, std::ios::binary) << text;
            return true;
        };
    };
    ASSERT_TRUE(vrn::writeFileAtomically(path("link.bin"), write("through the link")));
    EXPECT_TRUE(fs::is_symlink(_dir / "link.bin"));
    EXPECT_EQ(get(path("real/data.bin")), "through the link");
    // The 0640 set above must survive the replacement, even though the bytes arrived through a new
    // file.
    EXPECT_EQ(fs::status(_dir / "real/data.bin").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    ASSERT_TRUE(vrn::writeFileAtomically(path("dangling.bin"), write("created")));
    EXPECT_TRUE(fs::is_symlink(_dir / "dangling.bin"));
    EXPECT_EQ(get(path("real/new.bin")), "created");

    // The process-wide mask is pinned so the expected mode does not depend on the environment:
    // 0666 without 022 is 0644. It is restored straight after the call.
    mode_t previous = ::umask(022);
    ASSERT_TRUE(vrn::writeFileAtomically(path("fresh.bin"), write("x")));
    ::umask(previous);
    EXPECT_EQ(fs::status(_dir / "fresh.bin").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    EXPECT_EQ(listing(), (std::set<std::string>{"dangling.bin", "fresh.bin", "link.bin", "real"}));
    // Just data.bin and new.bin: a temporary left beside the links' targets would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir / "real"), fs::directory_iterator()), 2);
}

TEST_F(AtomicWriteTest, DevicesGetTheWriterDirectlyAndFoldersAreRefused)
{
    std::string seen;
    auto writer = [&seen](const std::string& target)
    {
        seen = target;
        return bool(std::ofstream(target) << "discarded");
    };
    EXPECT_TRUE(vrn::writeFileAtomically("/dev/null", writer));
    EXPECT_EQ(seen, "/dev/null");

    vrnTest::NotifyCapture capture(vrn::WARN);
    // The device case left "/dev/null" here; without clearing, the check that the writer never ran
    // would fail.
    seen.clear();
    EXPECT_FALSE(vrn::writeFileAtomically(_dir.string(), writer));
    EXPECT_FALSE(vrn::writeFileAtomically(path("missing/file.bin"), writer));
    EXPECT_EQ(seen, "") << "the writer never runs when there is nowhere to write";
    EXPECT_TRUE(capture.contains("it is a folder") && capture.contains("cannot create file"))
        << capture.text();
    EXPECT_TRUE(listing().empty());
}

} // namespace
