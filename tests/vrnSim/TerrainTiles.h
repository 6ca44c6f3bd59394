#pragma once

// A small paged terrain on disk, shared by the terrain query tests.
//
// Four tiles of 100 x 100 cover [0, 200]^2, tile (i, j) over [100i, 100i + 100] x [100j, 100j + 100],
// each in its own native file "tile_<i>_<j>.vrns". The ground lies at z = 10 with a ridge along
// x = 100: z = 10 + max(0, 20 - |x - 100|). The grid step of 10 puts every crease of the ridge on
// a grid line, so every triangle is planar and crossings are known in closed form: at z = 15 a
// line along x enters the ridge at x = 85 and leaves it at x = 115, one hit in each of the two
// lower tiles.
//
// "root.vrns" holds a group of four PagedLODs, one per tile, that only name their files; read
// through the loader, their database path is the folder. A reader registered over the native
// format counts how often each file is really loaded.

#include "NotifyCapture.h"

#include <vrn/Array.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Group.h>
#include <vrn/PagedLOD.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/ref_ptr.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/ReaderWriter.h>
#include <vrnDB/Registry.h>
#include <vrnDB/WriteFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace vrnTest
{

inline double ridgeHeight(double x, double /*y*/)
{
    return 10.0 + std::max(0.0, 20.0 - std::fabs(x - 100.0));
}

/// A height field of 10 x 10 cells of size 10 from (x0, y0), two triangles per cell.
inline vrn::ref_ptr<vrn::Geode> makeTerrainTile(double x0, double y0)
{
    const unsigned int n = 10;
    const double step = 10.0;
    vrn::ref_ptr<vrn::Vec3Array> vertices = new vrn::Vec3Array;
    for (unsigned int j = 0; j <= n; ++j)
        for (unsigned int i = 0; i <= n; ++i)
        {
            const double x = x0 + i * step;
            const double y = y0 + j * step;
            vertices->push_back(vrn::Vec3f(float(x), float(y), float(ridgeHeight(x, y))));
        }
    vrn::ref_ptr<vrn::DrawElementsUInt> triangles = new vrn::DrawElementsUInt(GL_TRIANGLES);
    for (unsigned int j = 0; j < n; ++j)
        for (unsigned int i = 0; i < n; ++i)
        {
            const unsigned int a = j * (n + 1) + i;
            const unsigned int b = a + 1;
            const unsigned int c = a + n + 1;
            const unsigned int d = c + 1;
            for (unsigned int v : {a, b, d, a, d, c})
                triangles->push_back(v);
        }
    vrn::ref_ptr<vrn::Geometry> geometry = new vrn::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(triangles.get());
    vrn::ref_ptr<vrn::Geode> geode = new vrn::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

inline std::string tileName(int i, int j)
{
    return "tile_" + std::to_string(i) + "_" + std::to_string(j) + ".vrns";
}

/// The native reader with a count of the files it was asked to load, by file name without folder.
class CountingNativeReader : public vrnDB::ReaderWriter
{
public:
    CountingNativeReader() = default;
    explicit CountingNativeReader(vrnDB::ReaderWriter* native) : _native(native)
    {
        supportsExtension("vrns", "Native scene format, counted");
    }
    CountingNativeReader(const CountingNativeReader& rhs, const vrn::CopyOp& copyop = vrn::CopyOp())
        : vrnDB::ReaderWriter(rhs, copyop), _native(rhs._native)
    {
    }
    VRN_OBJECT(vrnTest, CountingNativeReader)

    ReadResult readNode(const std::string& fileName, const vrnDB::Options* options = nullptr) const override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            ++_loads[std::filesystem::path(fileName).filename().string()];
        }
        return _native ? _native->readNode(fileName, options) : ReadResult(ReadResult::FILE_NOT_HANDLED);
    }

    int loads(const std::string& name) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto itr = _loads.find(name);
        return itr == _loads.end() ? 0 : itr->second;
    }
    int totalLoads() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int total = 0;
        for (const auto& entry : _loads)
            total += entry.second;
        return total;
    }

protected:
    ~CountingNativeReader() override = default;

    vrn::ref_ptr<vrnDB::ReaderWriter> _native;
    mutable std::mutex _mutex;
    mutable std::map<std::string, int> _loads;
};

/// Writes the tiles and the root into a fresh folder and counts the loads until the test ends.
class TerrainTilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vrnsim-terrain-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _dir = pattern;

        vrn::ref_ptr<vrn::Group> root = new vrn::Group;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                vrn::ref_ptr<vrn::Geode> tile = makeTerrainTile(100.0 * i, 100.0 * j);
                ASSERT_TRUE(vrnDB::writeNodeFile(*tile, path(tileName(i, j))));

                vrn::ref_ptr<vrn::PagedLOD> plod = new vrn::PagedLOD;
                plod->setCenter(vrn::Vec3f(100.0f * i + 50.0f, 100.0f * j + 50.0f, 20.0f));
                plod->setRadius(75.0f);
                plod->setRange(0, 0.0f, 1e9f);
                plod->setFileName(0, tileName(i, j));
                root->addChild(plod.get());
            }
        ASSERT_TRUE(vrnDB::writeNodeFile(*root, path("root.vrns")));

        vrnDB::Registry* registry = vrnDB::Registry::instance();
        vrn::ref_ptr<vrnDB::ReaderWriter> native = registry->getReaderWriterForExtension("vrns");
        ASSERT_TRUE(native.valid());
        _reader = new CountingNativeReader(native.get());
        registry->addReaderWriter(_reader.get());

        _scene = vrnDB::readNodeFile(path("root.vrns"));
        ASSERT_TRUE(_scene.valid());
        _scene->getBound();
        // The root itself does not count as a tile load.
        _rootLoads = _reader->loads("root.vrns");
    }

    void TearDown() override
    {
        _scene = nullptr;
        if (_reader) vrnDB::Registry::instance()->removeReaderWriter(_reader.get());
        std::error_code ec;
        if (!_dir.empty()) std::filesystem::remove_all(_dir, ec);
    }

    std::string path(const std::string& name) const { return (std::filesystem::path(_dir) / name).string(); }

    int loads(int i, int j) const { return _reader->loads(tileName(i, j)); }

    /// Takes tile (1, 0) away and cuts tile (0, 1) to half its bytes, as a copy broken off early
    /// leaves them.
    void breakTiles()
    {
        std::filesystem::remove(path(tileName(1, 0)));
        const std::string truncated = path(tileName(0, 1));
        std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
    }
    int tileLoads() const { return _reader->totalLoads() - _rootLoads; }

    std::string _dir;
    vrn::ref_ptr<CountingNativeReader> _reader;
    vrn::ref_ptr<vrn::Node> _scene;
    int _rootLoads = 0;
};

/// True when a message of exactly this level and text (its line end aside) was written.
inline bool hasMessage(const NotifyCapture& capture, vrn::NotifySeverity severity, const std::string& text)
{
    for (const auto& message : capture.messages())
    {
        std::string body = message.second;
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.pop_back();
        if (message.first == severity && body == text) return true;
    }
    return false;
}

} // namespace vrnTest
