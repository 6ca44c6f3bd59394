// Writes a raster's whole terrain quadtree as native scene files, so a database can be shared and
// read without GDAL.

#include "Implementation/RasterTerrain.h"

#include <vrnDB/FileNameUtils.h>
#include <vrnDB/Options.h>
#include <vrnDB/TerrainDatabase.h>
#include <vrnDB/WriteFile.h>

#include <Loomwork/Executor.h>
#include <vrn/Notify.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <unistd.h>

namespace vrnDB
{

namespace
{

namespace fs = std::filesystem;
using RasterTerrain::TileKey;

// Names both the files and, passed to the tile builders, the links between them, so the two always
// agree. Level 2, x 3, y 1 gives L2_X3_Y1.vrns, and its subtree L2_X3_Y1_sub.vrns.
std::string relativeName(const TileKey& key)
{
    if (key.kind == TileKey::NO_DATA)
    {
        // Read by no file: the raster reader answers every such name with "no data".
        RasterTerrain::Source none;
        none.raster = "nodata";
        return RasterTerrain::formatTileName(none, key);
    }
    return "L" + std::to_string(key.level) + "_X" + std::to_string(key.x) + "_Y" + std::to_string(key.y) +
           (key.kind == TileKey::SUBTREE ? "_sub" : "") + ".vrns";
}

/// A new folder beside target, created exclusively, that becomes target once complete.
bool makeTemporaryFolder(const fs::path& target, fs::path& folder, std::string& error)
{
    static std::atomic<unsigned int> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        folder = target;
        // The process id and the counter keep concurrent builds apart, and the random part avoids
        // folders left by earlier runs.
        folder += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
                  std::to_string(random() % 100000);
        std::error_code ec;
        if (fs::create_directory(folder, ec)) return true;
        // create_directory() returns false without an error when the folder already exists; only
        // then is another name tried.
        if (ec)
        {
            error = "cannot create a folder beside it: " + ec.message();
            return false;
        }
    }
    error = "cannot find a free temporary name beside it";
    return false;
}

/// Writes the tree: the root first, then every tile (and the subtree file of each tile above the
/// finest level) as one task of the executor. Each task reads through a raster of its own, since an
/// open raster serves one thread at a time.
class Build
{
public:
    // Keeps references to raster, progress and result, which must outlive the Build.
    Build(RasterTerrain::Raster& raster, const fs::path& folder, const TerrainBuildProgress& progress,
          TerrainBuildResult& result)
        : _raster(raster), _folder(folder), _progress(progress), _result(result)
    {
    }

    bool run(Loomwork::Executor& executor)
    {
        if (!write(RasterTerrain::buildRoot(_raster, relativeName).get(), "root.vrns")) return false;
        if (_raster.boundLow() > _raster.boundHigh()) return true; // every cell no-data: the root is all

        std::vector<TileKey> keys{TileKey()};
        // Lists the tree breadth first by appending children to the list being walked; it ends
        // when no key adds more. The loop uses an index because push_back() may reallocate keys.
        for (std::size_t i = 0; i < keys.size(); ++i)
            for (const TileKey& child : _raster.children(keys[i]))
                keys.push_back(child);
        // The tasks borrow keys and this, so both must stay alive until the last task has
        // finished.
        executor.run(keys.size(), [this, &keys](std::size_t i) { writeTile(keys[i], keys.size()); });
        return !_failed;
    }

private:
    void writeTile(const TileKey& key, std::size_t total)
    {
        // After the first failure the remaining tasks return at once, since the folder will be
        // thrown away.
        if (_failed) return;
        std::string error;
        RasterTerrain::Raster raster;
        if (!raster.open(_raster.source(), error))
        {
            fail(_raster.source().raster + " " + error, TerrainBuildResult::INPUT_UNREADABLE);
            return;
        }
        std::vector<std::string> warnings;
        vrn::ref_ptr<vrn::Node> tile = RasterTerrain::buildTile(raster, key, relativeName, error, warnings);
        if (!tile)
        {
            fail(_raster.source().raster + " " + error, TerrainBuildResult::INPUT_UNREADABLE);
            return;
        }
        for (const std::string& w : warnings)
            if (vrn::isNotifyEnabled(vrn::WARN))
                vrn::notify(vrn::WARN)
                    << "vrnDB::buildTerrainDatabase(): " << _raster.source().raster << ": " << w << std::endl;
        if (!write(tile.get(), relativeName(key))) return;
        // Tiles of the finest level have nothing below them and get no subtree file.
        if (key.level < raster.depth())
        {
            TileKey subtree = key;
            subtree.kind = TileKey::SUBTREE;
            if (!write(RasterTerrain::buildSubtree(raster, subtree, relativeName).get(),
                       relativeName(subtree)))
                return;
        }
        // The lock comes only now because write() takes the same non-recursive mutex. The callback
        // runs under it, so calls never overlap and the count rises by one each time; total counts
        // tiles, not files.
        std::lock_guard<std::mutex> lock(_mutex);
        ++_result.tiles;
        if (_progress) _progress(_result.tiles, total);
    }

    bool write(vrn::Node* node, const std::string& name)
    {
        const fs::path path = _folder / name;
        if (!node || !writeNodeFile(*node, path.string()))
        {
            fail("cannot write " + path.string(), TerrainBuildResult::OUTPUT_UNWRITABLE);
            return false;
        }
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(path, ec);
        // Only the totals are locked, so tasks can write their files in parallel. A file whose
        // size can't be read still counts as a file, with 0 bytes.
        std::lock_guard<std::mutex> lock(_mutex);
        _result.bytes += ec ? 0 : size;
        ++_result.files;
        return true;
    }

    void fail(const std::string& message, TerrainBuildResult::Failure failure)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Several tasks can fail together; the first one's message and failure kind are kept as a
        // pair.
        if (!_failed)
        {
            _result.message = message;
            _result.failure = failure;
        }
        _failed = true;
    }

    RasterTerrain::Raster& _raster;
    fs::path _folder;
    const TerrainBuildProgress& _progress;
    TerrainBuildResult& _result;
    std::mutex _mutex;
    // Atomic because writeTile() and run() read it without the lock.
    std::atomic<bool> _failed{false};
};

} // namespace

// Checks the input and the target name, builds everything in a temporary folder beside the target,
// and renames it at the end. A failed build therefore never leaves a partial database under the
// requested name.
TerrainBuildResult buildTerrainDatabase(const std::string& demFile, const std::string& outDir,
                                        const Options* options, const TerrainBuildProgress& progress,
                                        Loomwork::Executor* executor)
{
    TerrainBuildResult result;
    auto fail =
        [&result](const std::string& file, const std::string& what, TerrainBuildResult::Failure failure)
    {
        result.success = false;
        result.failure = failure;
        result.message = file + ": " + what;
        return result;
    };

    std::error_code ec;
    // Gives an absolute path with links resolved and fails if the file doesn't exist. The tasks
    // reopen the raster through this path.
    const fs::path canonical = fs::canonical(demFile, ec);
    if (ec) return fail(demFile, "cannot be opened: " + ec.message(), TerrainBuildResult::INPUT_UNREADABLE);
    RasterTerrain::Source source;
    source.raster = canonical.string();
    std::string error;
    std::vector<std::string> warnings;
    if (!RasterTerrain::parseOptions(options, source, error, warnings))
        return fail(demFile, error, TerrainBuildResult::BAD_ARGUMENT);
    RasterTerrain::Raster raster;
    if (!raster.open(source, error)) return fail(demFile, error, TerrainBuildResult::INPUT_UNREADABLE);
    for (const std::string& w : warnings)
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "vrnDB::buildTerrainDatabase(): " << demFile << ": " << w << std::endl;
    for (const std::string& w : raster.openWarnings())
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN) << "vrnDB::buildTerrainDatabase(): " << demFile << ": " << w << std::endl;

    fs::path target = fs::absolute(outDir, ec);
    if (ec || outDir.empty()) return fail(outDir, "not a folder name", TerrainBuildResult::BAD_ARGUMENT);
    target = target.lexically_normal();
    // A trailing slash leaves an empty last part: /data/out/ becomes /data/out. Otherwise the
    // temporary folder would be placed inside the target instead of beside it.
    if (target.has_filename() == false) target = target.parent_path();
    // symlink_status() doesn't follow links, so even a dangling link counts as existing.
    if (fs::exists(fs::symlink_status(target, ec)))
        return fail(outDir, "already exists; choose a new folder", TerrainBuildResult::BAD_ARGUMENT);
    // The parent must exist, since create_directory() makes only one level.
    if (!fs::is_directory(target.parent_path(), ec))
        return fail(outDir, "its parent folder " + target.parent_path().string() + " does not exist",
                    TerrainBuildResult::OUTPUT_UNWRITABLE);

    fs::path folder;
    if (!makeTemporaryFolder(target, folder, error))
        return fail(outDir, error, TerrainBuildResult::OUTPUT_UNWRITABLE);
    Build build(raster, folder, progress, result);
    bool ok = build.run(executor ? *executor : Loomwork::SerialExecutor::instance());
    // Build has already filled in the message and failure kind; only the folder name is added.
    if (!ok) result.message = outDir + ": " + result.message;
    if (ok)
    {
        // rename() would replace an empty folder that appeared meanwhile; refuse that instead.
        if (fs::exists(fs::symlink_status(target, ec)))
        {
            ok = false;
            result.failure = TerrainBuildResult::OUTPUT_UNWRITABLE;
            result.message = outDir + ": appeared while the database was being built";
        }
        else
        {
            // Both names share a parent folder, so this is a rename and not a copy.
            fs::rename(folder, target, ec);
            if (ec)
            {
                ok = false;
                result.failure = TerrainBuildResult::OUTPUT_UNWRITABLE;
                result.message = outDir + ": cannot rename the finished folder into place: " + ec.message();
            }
        }
    }
    // Removes the partial output on any failure after the folder was made. Passing ec keeps a
    // cleanup error from throwing and hiding the original message.
    if (!ok) fs::remove_all(folder, ec);
    result.success = ok;
    return result;
}

} // namespace vrnDB
