// Round trips through the native format: every core class, sharing, paged children, classes of
// libraries above the core, and writes that fail.

#include <vrnDB/ReaderWriter.h>
#include <vrnDB/Registry.h>

#include "NativeFiles.h"
#include "NativeScenes.h"
#include "NotifyCapture.h"
#include "SceneCompare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using vrn::ref_ptr;
using namespace vrnTest;

namespace
{

TEST_F(NativeFormatTest, EveryCoreClassSurvivesARoundTrip)
{
    ref_ptr<vrn::Group> scene = makeFullScene();
    // Capturing begins after the scene is built, so only messages from writing, reading and
    // comparing count.
    vrnTest::NotifyCapture capture(vrn::WARN);
    ref_ptr<vrn::Node> loaded = roundTrip(*scene);
    ASSERT_TRUE(loaded.valid()) << capture.text();
    EXPECT_EQ(SceneCompare().node(scene.get(), loaded.get()), "");
    // A successful load alone is not enough, since skipped objects only cause a warning. The
    // prefix limits the check to this library's messages.
    EXPECT_FALSE(capture.contains("vrnDB::")) << capture.text();

    // Writing the loaded scene gives the same bytes: catches fields the comparison does not look at.
    ASSERT_TRUE(vrnDB::writeNodeFile(*loaded, path("again.vrns")));
    EXPECT_TRUE(readBytes(path("scene.vrns")) == readBytes(path("again.vrns")));
}

// The bytes of the scene above as an earlier build wrote them: a change in what the writer puts in
// a file, however consistent with the reader, must come with a new format version.
TEST_F(NativeFormatTest, TheFullSceneIsWrittenAsBefore)
{
    const std::string stored = std::string(VRN_TEST_DATA_DIR) + "/vrnDB/full-scene.vrns";
    // Checked first because readBytes() gives an empty vector for a missing file, which would show
    // up below as a puzzling size difference.
    ASSERT_TRUE(fs::exists(stored)) << stored;
    ASSERT_TRUE(vrnDB::writeNodeFile(*makeFullScene(), path("scene.vrns")));
    const std::vector<std::uint8_t> written = readBytes(path("scene.vrns"));
    const std::vector<std::uint8_t> expected = readBytes(stored);
    // The loop below indexes both vectors but tests only the length of the first, so equal sizes
    // are a precondition.
    ASSERT_EQ(written.size(), expected.size());
    std::size_t first = 0;
    // Stops at the first differing byte, or at the end when all agree. The offset in the failure
    // message tells which field changed, which a plain comparison of the vectors would not.
    while (first < written.size() && written[first] == expected[first])
        ++first;
    EXPECT_EQ(first, written.size()) << "the bytes differ from offset " << first;
}

TEST_F(NativeFormatTest, SharedObjectsStaySharedAndAreStoredOnce)
{
    ref_ptr<vrn::Vec3Array> vertices = makeArray<vrn::Vec3Array>("shared", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ref_ptr<vrn::StateSet> state = makeStateSet();
    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    // The two geometries share their vertices and state but own separate primitive sets, so
    // sharing is tested below the level of whole drawables too.
    for (int i = 0; i < 2; ++i)
    {
        ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
        geom->setVertexArray(vertices.get());
        geom->setStateSet(state.get());
        geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 0, 3));
        geode->addDrawable(geom.get());
    }
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->addChild(geode.get());
    root->addChild(geode.get()); // the same subgraph under two paths

    ref_ptr<vrn::Node> loaded = roundTrip(*root);
    ASSERT_TRUE(loaded.valid());
    auto* group = loaded->asGroup();
    ASSERT_EQ(group->getNumChildren(), 2u);
    // These comparisons are between pointers: two equal copies would fail them.
    EXPECT_EQ(group->getChild(0), group->getChild(1));
    auto* g = group->getChild(0)->asGeode();
    auto* a = g->getDrawable(0)->asGeometry();
    auto* b = g->getDrawable(1)->asGeometry();
    EXPECT_EQ(a->getVertexArray(), b->getVertexArray());
    EXPECT_EQ(a->getStateSet(), b->getStateSet());

    // Stored once: a second geometry sharing everything costs far less than the state set itself.
    ref_ptr<vrn::Group> single = new vrn::Group;
    ref_ptr<vrn::Geode> one = new vrn::Geode;
    one->addDrawable(geode->getDrawable(0));
    single->addChild(one.get());
    ASSERT_TRUE(vrnDB::writeNodeFile(*single, path("single.vrns")));
    // The allowance of 400 bytes covers what the larger file really adds: the second geometry's
    // own fields, its primitive set, and the references to shared objects. A second copy of the
    // state set would go past it.
    EXPECT_LT(fs::file_size(path("scene.vrns")), fs::file_size(path("single.vrns")) + 400);
}

TEST_F(NativeFormatTest, PagedChildrenResolveAgainstTheFileFolder)
{
    fs::create_directories(path("db/tiles"));
    ref_ptr<vrn::Geode> tile = new vrn::Geode;
    tile->setName("fine tile");
    // The tile is a file of its own next to the root, as a paged child is found by its name
    // relative to that folder.
    ASSERT_TRUE(vrnDB::writeNodeFile(*tile, path("db/tiles/tile_1.vrns")));

    ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
    plod->addChild(new vrn::Node, 0.0f, 500.0f);
    plod->addChild(tile.get(), 500.0f, 1000.0f, "tile_1.vrns"); // loaded: not stored again
    ASSERT_TRUE(vrnDB::writeNodeFile(*plod, path("db/tiles/root.vrns")));

    ref_ptr<vrn::Node> loaded = vrnDB::readNodeFile(path("db/tiles/root.vrns"));
    auto* paged = dynamic_cast<vrn::PagedLOD*>(loaded.get());
    ASSERT_NE(paged, nullptr);
    // The file holds one child but two file name entries. The second entry has no child behind it,
    // which is how the tile still to be loaded is recognised.
    EXPECT_EQ(paged->getNumChildren(), 1u);
    ASSERT_EQ(paged->getNumFileNames(), 2u);
    // The path is derived from where the file was read and ends in a slash, so a child's name can
    // be appended directly.
    EXPECT_EQ(paged->getDatabasePath(), path("db/tiles") + "/");

    // Whoever traverses it loads the child on demand, with the database path or through options.
    ref_ptr<vrn::Node> child = vrnDB::readNodeFile(paged->getDatabasePath() + paged->getFileName(1));
    ASSERT_TRUE(child.valid());
    EXPECT_EQ(child->getName(), "fine tile");
    ref_ptr<vrnDB::Options> options = new vrnDB::Options;
    options->setDatabasePath(paged->getDatabasePath());
    // The bare file name does not resolve from the working directory, so it is the options' path
    // that finds it.
    EXPECT_TRUE(vrnDB::readNodeFile(paged->getFileName(1), options.get()).valid());
}

TEST_F(NativeFormatTest, UnknownClassesDropOutWithAWarning)
{
    ref_ptr<vrn::Group> root = new vrn::Group;
    ref_ptr<Beacon> beacon = new Beacon;
    // The child makes the skipped object contain a nested one, and the node added after the beacon
    // shows that reading resumes at the right place.
    beacon->addChild(new vrn::Node);
    root->addChild(beacon.get());
    ref_ptr<vrn::Node> kept = new vrn::Node;
    kept->setName("kept");
    root->addChild(kept.get());

    {
        // Both sides warn: the writer because it has no serializer for the class, the reader
        // because it meets the gap left in the file. The write still counts as a success, which
        // roundTrip() expects.
        vrnTest::NotifyCapture capture(vrn::WARN);
        ref_ptr<vrn::Node> loaded = roundTrip(*root);
        EXPECT_TRUE(capture.contains("vrnDB::writeNodeFile(): " + path("scene.vrns") +
                                     ": class 'vrnTest::Beacon' cannot be stored"))
            << capture.text();
        EXPECT_TRUE(capture.contains("vrnDB::readNodeFile(): " + path("scene.vrns") +
                                     ": skipped an object of class 'vrnTest::Beacon'"))
            << capture.text();
        ASSERT_TRUE(loaded.valid());
        ASSERT_EQ(loaded->asGroup()->getNumChildren(), 1u);
        EXPECT_EQ(loaded->asGroup()->getChild(0)->getName(), "kept");
    }

    // Once the higher library registers a serializer, the class and what it inherits come back; a
    // reader without it skips the whole object.
    vrnDB::Registry::instance()->addSerializer(
        new vrnDB::ObjectSerializer("vrnTest::Beacon", &createBeacon, &writeBeacon, &readBeacon));
    // 2.5 is exact in binary, so the comparison after the round trip needs no tolerance.
    beacon->_rate = 2.5f;
    // This overwrites scene.vrns with a file in which the beacon is stored in full. The last part
    // of the test reads that same file.
    ref_ptr<vrn::Node> loaded = roundTrip(*root);
    ASSERT_TRUE(loaded.valid());
    auto* restored = dynamic_cast<Beacon*>(loaded->asGroup()->getChild(0));
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->_rate, 2.5f);
    EXPECT_EQ(restored->getNumChildren(), 1u);

    // From here the file holds a class the reader does not know, the reverse of the first part,
    // where the writer could not store it. The message accordingly says "unknown class".
    vrnDB::Registry::instance()->removeSerializer("vrnTest::Beacon");
    vrnTest::NotifyCapture capture(vrn::WARN);
    loaded = vrnDB::readNodeFile(path("scene.vrns"));
    ASSERT_TRUE(loaded.valid());
    EXPECT_EQ(loaded->asGroup()->getNumChildren(), 1u);
    EXPECT_TRUE(capture.contains("skipped an object of unknown class 'vrnTest::Beacon'")) << capture.text();
}

TEST_F(NativeFormatTest, SkippedChildrenTakeTheirSwitchValuesAndRangesWithThem)
{
    // The beacon sits between two nodes here and comes first in the LOD, so later children move up
    // in both. The values {false, true, true} must shrink to {false, true}, and the LOD must keep
    // 10 to 20: pairing by old position would give its remaining child 0 to 10.
    ref_ptr<vrn::Switch> sw = new vrn::Switch;
    sw->addChild(new vrn::Node, false);
    sw->addChild(new Beacon, true);
    sw->addChild(new vrn::Node, true);
    ref_ptr<vrn::LOD> lod = new vrn::LOD;
    lod->addChild(new Beacon, 0.0f, 10.0f);
    lod->addChild(new vrn::Node, 10.0f, 20.0f);
    ref_ptr<vrn::Group> root = new vrn::Group;
    root->addChild(sw.get());
    root->addChild(lod.get());

    vrnTest::NotifyCapture capture(vrn::WARN);
    ref_ptr<vrn::Node> loaded = roundTrip(*root);
    ASSERT_TRUE(loaded.valid());
    auto* lsw = loaded->asGroup()->getChild(0)->asSwitch();
    EXPECT_EQ(lsw->getValueList(), (vrn::Switch::ValueList{false, true}));
    auto* llod = dynamic_cast<vrn::LOD*>(loaded->asGroup()->getChild(1));
    ASSERT_EQ(llod->getNumChildren(), 1u);
    EXPECT_EQ(llod->getRangeList(), (vrn::LOD::RangeList{{10.0f, 20.0f}}));
}

TEST_F(NativeFormatTest, IndicesPastTheVerticesAreKeptButFlagged)
{
    ref_ptr<vrn::Geometry> geom = new vrn::Geometry;
    geom->setName("broken");
    geom->setVertexArray(makeArray<vrn::Vec3Array>("v", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}).get());
    // With three vertices the valid indices are 0 to 2, so 7 is out of range.
    const GLushort indices[] = {0, 1, 7};
    geom->addPrimitiveSet(new vrn::DrawElementsUShort(GL_TRIANGLES, 3, indices));
    // Starting at 1, three vertices reach index 3, one past the last. This covers the range check
    // for sets that store no indices.
    geom->addPrimitiveSet(new vrn::DrawArrays(GL_TRIANGLES, 1, 3));
    ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geom.get());

    vrnTest::NotifyCapture capture(vrn::WARN);
    ref_ptr<vrn::Node> loaded = roundTrip(*geode);
    ASSERT_TRUE(loaded.valid());
    const vrn::Geometry* lg = loaded->asGeode()->getDrawable(0)->asGeometry();
    // The bad index comes back unchanged: the reader reports it but does not clamp it or drop the
    // set.
    EXPECT_EQ(lg->getPrimitiveSet(0)->index(2), 7u);
    EXPECT_TRUE(capture.contains(
        "geometry 'broken': primitive set 0 (DrawElementsUShort) indexes past its 3 vertices"))
        << capture.text();
    EXPECT_TRUE(capture.contains("primitive set 1 (DrawArrays)")) << capture.text();
}

TEST_F(NativeFormatTest, StreamsReadAndWriteTheSameImage)
{
    ref_ptr<vrn::Group> scene = makeFullScene();
    // The upper-case spelling also checks that the lookup ignores case.
    ref_ptr<vrnDB::ReaderWriter> rw = vrnDB::Registry::instance()->getReaderWriterForExtension("VRNS");
    ASSERT_TRUE(rw.valid());
    std::stringstream buffer;
    ASSERT_TRUE(rw->writeNode(*scene, buffer).success());
    // A string stream keeps separate read and write positions, so reading starts at the first byte
    // without rewinding.
    vrnDB::ReaderWriter::ReadResult result = rw->readNode(buffer);
    ASSERT_TRUE(result.success()) << result.message();
    EXPECT_EQ(SceneCompare().node(scene.get(), result.getNode()), "");
}

TEST_F(NativeFormatTest, FailedWritesReportAndLeaveNothingBehind)
{
    ref_ptr<vrn::Group> scene = new vrn::Group;
    vrnTest::NotifyCapture capture(vrn::WARN);
    // The writer does not create folders, so a path below a missing one has to fail.
    EXPECT_FALSE(vrnDB::writeNodeFile(*scene, path("missing/dir/scene.vrns")));
    EXPECT_TRUE(capture.contains("vrnDB::writeNodeFile(): " + path("missing/dir/scene.vrns") +
                                 ": cannot create file"))
        << capture.text();
    EXPECT_FALSE(vrnDB::writeNodeFile(*scene, path("scene.xyz")));
    EXPECT_TRUE(capture.contains("no format for extension 'xyz'")) << capture.text();

    // Rewriting replaces the file whole, without temporaries left beside it.
    ASSERT_TRUE(vrnDB::writeNodeFile(*scene, path("scene.vrns")));
    ASSERT_TRUE(vrnDB::writeNodeFile(*makeFullScene(), path("scene.vrns")));
    // The count covers the whole test folder, so it would also show anything left by the two
    // failed writes above. The one entry is scene.vrns.
    EXPECT_EQ(std::distance(fs::directory_iterator(_dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(vrnDB::readNodeFile(path("scene.vrns")).valid());
}

} // namespace
