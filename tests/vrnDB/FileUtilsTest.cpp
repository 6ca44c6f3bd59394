/*
 * Checks how file names are split and joined, how data files are searched for, and what is
 * reported when a node file cannot be read. The name tests work on strings alone; the search tests
 * run on a small folder tree made afresh for each of them. The search consults a path list held by
 * the registry, which is shared by the whole process, so the fixture saves that list and puts it
 * back.
 */
#include <vrnDB/FileNameUtils.h>
#include <vrnDB/FileUtils.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/Registry.h>

#include "NotifyCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

TEST(FileNameUtilsTest, SplitsNames)
{
    struct Case
    {
        const char* name;
        const char* extension;
        const char* path;
        const char* simple;
        const char* lessExtension;
    };
    // Only the last dot of the last component starts an extension, so the dot in "dir.v2/name"
    // does not count and "c.tar.gz" yields "gz". A backslash separates folders just as a slash
    // does, and a file directly under the root keeps "/" as its path.
    const Case cases[] = {
        {"dir/sub/name.Ext", "Ext", "dir/sub", "name.Ext", "dir/sub/name"},
        {"name", "", "", "name", "name"},
        {"dir.v2/name", "", "dir.v2", "name", "dir.v2/name"},
        {"/root.vrns", "vrns", "/", "root.vrns", "/root"},
        {"a\\b\\c.tar.gz", "gz", "a\\b", "c.tar.gz", "a\\b\\c.tar"},
        {"dir/", "", "dir", "", "dir/"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vrnDB::getFileExtension(c.name), c.extension);
        EXPECT_EQ(vrnDB::getFilePath(c.name), c.path);
        EXPECT_EQ(vrnDB::getSimpleFileName(c.name), c.simple);
        EXPECT_EQ(vrnDB::getNameLessExtension(c.name), c.lessExtension);
    }
    EXPECT_EQ(vrnDB::getLowerCaseFileExtension("Tile.VRNS"), "vrns");
    EXPECT_EQ(vrnDB::getStrippedName("dir/tile_3.vrns"), "tile_3");
}

TEST(FileNameUtilsTest, ConcatenatesWithOneSeparator)
{
    EXPECT_EQ(vrnDB::concatPaths("a", "b"), "a/b");
    EXPECT_EQ(vrnDB::concatPaths("a/", "b"), "a/b");
    // A leading slash on the second part does not make it replace the first; the two slashes
    // become one.
    EXPECT_EQ(vrnDB::concatPaths("a/", "/b"), "a/b");
    // An empty side adds no separator, so "b" does not turn into the absolute path "/b".
    EXPECT_EQ(vrnDB::concatPaths("", "b"), "b");
    EXPECT_EQ(vrnDB::concatPaths("a", ""), "a");
    EXPECT_TRUE(vrnDB::isAbsolutePath("/x"));
    EXPECT_TRUE(vrnDB::isAbsolutePath("C:\\x"));
    EXPECT_FALSE(vrnDB::isAbsolutePath("x/y"));
}

// Sets up two folders, first and second, that are searched in this order. Both hold a plain.txt,
// so the path returned tells which folder won.
class FindDataFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int counter = 0;
        // The process id keeps test programs running at the same time apart, and the counter
        // separates the tests within one process.
        _dir = (fs::temp_directory_path() /
                ("vrnDB-find-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                   .string();
        fs::create_directories(_dir + "/first");
        fs::create_directories(_dir + "/second/Shaders");
        fs::create_directories(_dir + "/second/shaders.vert"); // a folder with a file's name
        touch("second/Shaders/Overlay.VERT");
        touch("second/plain.txt");
        touch("first/plain.txt");
        // Saved before it is replaced, for TearDown() to restore.
        _saved = vrnDB::Registry::instance()->getDataFilePathList();
        vrnDB::Registry::instance()->setDataFilePathList(vrnDB::FilePathList{dir("first"), dir("second")});
    }
    void TearDown() override
    {
        vrnDB::Registry::instance()->setDataFilePathList(_saved);
        // With an error code the removal does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    // The stream is a temporary and closes at the end of the statement, so the file is complete on
    // return. The folder must already exist, since opening a stream does not create one.
    void touch(const std::string& name) { std::ofstream(_dir + "/" + name) << "x"; }
    std::string dir(const std::string& name) const { return _dir + "/" + name; }

    std::string _dir;
    vrnDB::FilePathList _saved;
};

TEST_F(FindDataFileTest, SearchesThePathListInOrder)
{
    EXPECT_EQ(vrnDB::findDataFile("plain.txt"), dir("first/plain.txt"));
    EXPECT_EQ(vrnDB::findDataFile("Shaders/Overlay.VERT"), dir("second/Shaders/Overlay.VERT"));
    // An absolute name is used as it is, which is why the copy in the first folder does not win
    // here.
    EXPECT_EQ(vrnDB::findDataFile(dir("second/plain.txt")), dir("second/plain.txt"));
    EXPECT_EQ(vrnDB::findDataFile("missing.txt"), "");
    EXPECT_EQ(vrnDB::findDataFile(dir("first/missing.txt")), "");
    EXPECT_EQ(vrnDB::findDataFile(""), "");
    EXPECT_EQ(vrnDB::findDataFile("shaders.vert"), "") << "a folder is not a data file";
    // Stops the test on failure, because the checks that follow need the pipe to be there.
    ASSERT_EQ(::mkfifo(dir("first/pipe.vrns").c_str(), 0600), 0);
    EXPECT_EQ(vrnDB::findDataFile("pipe.vrns"), "") << "a loader must never open a pipe and wait on it";
    // The plain existence check has no such restriction: it is true for a pipe, while the search
    // skips it.
    EXPECT_TRUE(vrnDB::fileExists(dir("first/pipe.vrns")));

    // The options' database paths come before the data path list.
    vrn::ref_ptr<vrnDB::Options> options = new vrnDB::Options;
    options->setDatabasePath(dir("second"));
    EXPECT_EQ(vrnDB::findDataFile("plain.txt", options.get()), dir("second/plain.txt"));
}

TEST_F(FindDataFileTest, CaseInsensitiveMatchesEachComponent)
{
    // Needs a file system that tells case apart; otherwise the lower-case name would open the same
    // file.
    EXPECT_EQ(vrnDB::findDataFile("shaders/overlay.vert", vrnDB::CASE_SENSITIVE), "");
    EXPECT_EQ(vrnDB::findDataFile("shaders/overlay.vert", vrnDB::CASE_INSENSITIVE),
              dir("second/Shaders/Overlay.VERT"));
    EXPECT_EQ(vrnDB::findDataFile("SHADERS/OVERLAY.vert", vrnDB::CASE_INSENSITIVE),
              dir("second/Shaders/Overlay.VERT"));
    EXPECT_EQ(vrnDB::findDataFile(dir("second/shaders/overlay.vert"), vrnDB::CASE_INSENSITIVE),
              dir("second/Shaders/Overlay.VERT"));
    EXPECT_EQ(vrnDB::findDataFile("shaders/other.vert", vrnDB::CASE_INSENSITIVE), "");
    // An exact match anywhere wins over a case variant in an earlier folder.
    fs::create_directories(dir("first/shaders"));
    touch("first/shaders/overlay.vert");
    EXPECT_EQ(vrnDB::findDataFile("Shaders/Overlay.VERT", vrnDB::CASE_INSENSITIVE),
              dir("second/Shaders/Overlay.VERT"));
    // No folder has this exact spelling, so the order of the list decides again and the first
    // folder wins.
    EXPECT_EQ(vrnDB::findDataFile("shaders/OVERLAY.vert", vrnDB::CASE_INSENSITIVE),
              dir("first/shaders/overlay.vert"));
}

TEST_F(FindDataFileTest, TheEnvironmentGivesTheInitialPathList)
{
    // The empty entry between the two colons must be dropped, not kept as a folder with no name.
    const std::string paths = dir("second") + "::" + dir("first");
    ::setenv("VRN_FILE_PATH", paths.c_str(), 1);
    // The variable is read during this call, so it can be removed straight afterwards. The folders
    // are in the reverse of the fixture's order, to show that the old list has been replaced.
    vrnDB::Registry::instance()->initDataFilePathList();
    ::unsetenv("VRN_FILE_PATH");
    EXPECT_EQ(vrnDB::Registry::instance()->getDataFilePathList(),
              (vrnDB::FilePathList{dir("second"), dir("first")}));
    EXPECT_EQ(vrnDB::findDataFile("plain.txt"), dir("second/plain.txt"));

    // With the variable gone the list becomes empty; the previous entries are not kept.
    vrnDB::Registry::instance()->initDataFilePathList();
    EXPECT_TRUE(vrnDB::Registry::instance()->getDataFilePathList().empty());
    EXPECT_EQ(vrnDB::findDataFile("plain.txt"), "");
}

TEST_F(FindDataFileTest, ReadNodeFileReportsWhatItCouldNotDo)
{
    struct Case
    {
        std::string name;
        std::string message;
    };
    // plain.txt does exist, so it gets as far as the choice of a format. No file is called
    // "noextension", yet the missing extension is what gets reported.
    const Case cases[] = {
        {"nowhere.vrns", "vrnDB::readNodeFile(): nowhere.vrns: file not found"},
        {"plain.txt", "vrnDB::readNodeFile(): plain.txt: no format for extension 'txt'"},
        {"noextension", "vrnDB::readNodeFile(): noextension: no file extension to choose a format by"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so a message from an earlier row cannot satisfy a later one.
        vrnTest::NotifyCapture capture(vrn::WARN);
        EXPECT_FALSE(vrnDB::readNodeFile(c.name).valid());
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
    }
}

} // namespace
