#pragma once

#include <vrnSim/DatabaseCacheReadCallback.h>
#include <vrnSim/Export.h>

#include <Loomwork/Executor.h>
#include <vrn/Node.h>
#include <vrn/Vec3d.h>
#include <vrn/ref_ptr.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vrnSim
{

/// How far a batch answer can be trusted.
enum class QueryStatus
{
    /// The answer is exact on the terrain that was there (a blocked line of sight is OK even
    /// where tiles elsewhere on it were missing: its hits are real).
    OK,
    /// Terrain the query needed could not be loaded, or the batch was cancelled first; a height
    /// keeps the value the query gave it.
    UNKNOWN,
    ERROR ///< the query itself cannot be answered (coordinates that are not finite)
};

/// "ok", "unknown" or "error", as batch outputs print them.
VRNSIM_EXPORT const char* toString(QueryStatus status);

/// One segment of a line-of-sight batch.
struct VRNSIM_EXPORT SegmentQuery
{
    vrn::Vec3d start;
    vrn::Vec3d end;
};

struct VRNSIM_EXPORT LineOfSightAnswer
{
    QueryStatus status = QueryStatus::OK;
    std::string reason;                    ///< why the status is not OK
    std::vector<vrn::Vec3d> intersections; ///< world points, nearest the start first
    bool isClear() const { return status == QueryStatus::OK && intersections.empty(); }
};

struct VRNSIM_EXPORT HeightAboveTerrainAnswer
{
    QueryStatus status = QueryStatus::OK;
    std::string reason;
    double height = 0.0;
};

/// Line-of-sight and height-above-terrain batches of any length, on the caller's executor.
///
///   Loomwork::ThreadPool pool;
///   TerrainBatch batch;
///   batch.setExecutor(&pool);
///   std::vector<LineOfSightAnswer> answers;
///   batch.computeLineOfSight(terrain.get(), segments, answers);
///
/// The batch is cut into chunks; each chunk is one task that runs its own query object over the
/// tile cache the whole batch shares, so tiles load once however many threads ask. By default
/// chunks hold 256 queries (one traversal of the scene per chunk is then a small share of the
/// work) and shrink over the last few thousand queries of the batch, so that threads run out of
/// work at nearly the same time; setChunkSize() fixes the size instead. Chunks depend only on the
/// batch's length, never on the executor, so the answers are identical, bit for bit, for any
/// number of threads, and come back in input order. Memory beyond the answers is what the shared
/// cache holds (its file limit bounds it) plus one chunk per running task. Answers are written
/// over in place, so a batch run again into the same vector of answers reuses their storage.
///
/// On an executor of several threads, the paged tiles the queries pass near (at the finest level
/// of the loaded part of the graph, outside transforms) that the cache lacks are first read, and
/// their intersection structures built, one task per tile: the chunks would otherwise meet them in
/// the same order and wait for one another's reads tile after tile. Reading ahead stops at the
/// cache's file limit and half its memory budget; tiles it leaves out load as queries reach them.
///
/// The progress callback, when set, is called after every chunk with the queries done so far and
/// the total, one call at a time from whichever thread finished the chunk; returning false
/// cancels the batch, as cancel() does from any thread. Chunks not yet started are then skipped:
/// their answers are UNKNOWN with the reason "cancelled", and compute*() returns false.
///
/// One batch at a time per object.
class VRNSIM_EXPORT TerrainBatch
{
public:
    using ProgressCallback = std::function<bool(std::size_t done, std::size_t total)>;

    TerrainBatch();

    /// Null selects the serial executor. The executor must outlive the batches run on it.
    void setExecutor(Loomwork::Executor* executor) { _executor = executor; }
    Loomwork::Executor* getExecutor() const { return _executor; }

    /// Shared by every task of a batch; a new one is made at construction. Null is allowed:
    /// paged children then stay unloaded.
    void setDatabaseCacheReadCallback(DatabaseCacheReadCallback* dcrc) { _dcrc = dcrc; }
    DatabaseCacheReadCallback* getDatabaseCacheReadCallback() const { return _dcrc.get(); }

    void setTraversalMask(unsigned int mask) { _traversalMask = mask; }
    unsigned int getTraversalMask() const { return _traversalMask; }

    /// Queries per task; 0 (the default) lets the batch choose, as described above.
    void setChunkSize(std::size_t size) { _chunkSize = size; }
    std::size_t getChunkSize() const { return _chunkSize; }

    /// For height above terrain: where every downward segment ends (see HeightAboveTerrain).
    void setLowestHeight(double lowestHeight) { _lowestHeight = lowestHeight; }
    double getLowestHeight() const { return _lowestHeight; }

    void setProgressCallback(const ProgressCallback& callback) { _progress = callback; }

    /// Stops the batch under way (or the next one, if none runs) after the chunks already started.
    void cancel() { _cancelled = true; }

    /// False when the batch was cancelled; answers always has one entry per query.
    bool computeLineOfSight(vrn::Node* scene, const std::vector<SegmentQuery>& queries,
                            std::vector<LineOfSightAnswer>& answers);
    bool computeHeightAboveTerrain(vrn::Node* scene, const std::vector<vrn::Vec3d>& points,
                                   std::vector<HeightAboveTerrainAnswer>& answers);

private:
    /// On several threads, reads the tiles the queries will need into the cache first, each on a
    /// thread of its own: the threads of a batch meet the tiles in the same order, and would
    /// otherwise wait for each other's reads one tile after the other.
    /// segmentOf(i, start, end) gives query i's segment, false for one that cannot be answered.
    using SegmentOf = std::function<bool(std::size_t i, vrn::Vec3d& start, vrn::Vec3d& end)>;
    void prefetchTiles(vrn::Node* scene, std::size_t count, const SegmentOf& segmentOf);
    /// Runs chunk(first, last, run) over the whole batch; run is false for chunks skipped because
    /// the batch was cancelled, which must still write their answers.
    bool runChunks(std::size_t total,
                   const std::function<void(std::size_t first, std::size_t last, bool run)>& chunk);

    Loomwork::Executor* _executor = nullptr;
    vrn::ref_ptr<DatabaseCacheReadCallback> _dcrc;
    unsigned int _traversalMask = 0xffffffff;
    std::size_t _chunkSize = 0;
    double _lowestHeight;
    ProgressCallback _progress;
    std::atomic<bool> _cancelled{false};
};

} // namespace vrnSim
