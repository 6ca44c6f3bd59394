#include <vrnSim/TerrainBatch.h>

#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/LineOfSight.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vrnSim
{

namespace
{

bool isFinite(const vrn::Vec3d& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

const char* const notFinite = "coordinates are not finite";
const char* const tooFarApart = "the ends lie too far apart for a double";
const char* const cancelled = "cancelled";

constexpr std::size_t FULL_CHUNK = 256;
constexpr std::size_t SMALLEST_CHUNK = 32;

/// Where each chunk of a batch of total queries begins, then total. A fixed size cuts the batch
/// evenly. Otherwise chunks are full while plenty is left, then a sixteenth of what remains (down
/// to the smallest size), so that up to sixteen threads reach the end of the batch together
/// instead of waiting for the one that took the last full chunk.
std::vector<std::size_t> chunkStarts(std::size_t total, std::size_t fixed)
{
    std::vector<std::size_t> starts;
    for (std::size_t first = 0; first < total;)
    {
        starts.push_back(first);
        const std::size_t size =
            fixed > 0 ? fixed : std::clamp((total - first) / 16, SMALLEST_CHUNK, FULL_CHUNK);
        first += std::min(size, total - first);
    }
    starts.push_back(total);
    return starts;
}

} // namespace

const char* toString(QueryStatus status)
{
    switch (status)
    {
    case QueryStatus::OK:
        return "ok";
    case QueryStatus::UNKNOWN:
        return "unknown";
    case QueryStatus::ERROR:
        return "error";
    }
    return "error";
}

TerrainBatch::TerrainBatch()
    : _dcrc(new DatabaseCacheReadCallback), _lowestHeight(HeightAboveTerrain().getLowestHeight())
{
}

bool TerrainBatch::runChunks(std::size_t total,
                             const std::function<void(std::size_t first, std::size_t last, bool run)>& chunk)
{
    Loomwork::Executor& executor = _executor ? *_executor : Loomwork::SerialExecutor::instance();
    const std::vector<std::size_t> starts = chunkStarts(total, _chunkSize);
    std::mutex progressMutex;
    std::size_t done = 0;
    std::atomic<bool> skipped{false};

    executor.run(starts.size() - 1,
                 [&](std::size_t c)
                 {
                     const std::size_t first = starts[c], last = starts[c + 1];
                     const bool run = !_cancelled.load(std::memory_order_relaxed);
                     chunk(first, last, run);
                     if (!run)
                     {
                         skipped.store(true, std::memory_order_relaxed);
                         return;
                     }
                     if (_progress)
                     {
                         std::lock_guard<std::mutex> lock(progressMutex);
                         done += last - first;
                         if (!_progress(done, total)) _cancelled = true;
                     }
                 });

    _cancelled = false;
    return !skipped.load(std::memory_order_relaxed);
}

bool TerrainBatch::computeLineOfSight(vrn::Node* scene, const std::vector<SegmentQuery>& queries,
                                      std::vector<LineOfSightAnswer>& answers)
{
    // Each chunk writes every field of its answers, so the vector is only resized here and the
    // answers of a previous batch keep their storage.
    answers.resize(queries.size());
    return runChunks(queries.size(),
                     [&](std::size_t first, std::size_t last, bool run)
                     {
                         auto answerWith = [&](std::size_t i, QueryStatus status, const char* reason)
                         {
                             answers[i].status = status;
                             answers[i].reason = reason;
                             answers[i].intersections.clear();
                         };
                         if (!run)
                         {
                             for (std::size_t i = first; i < last; ++i)
                                 answerWith(i, QueryStatus::UNKNOWN, cancelled);
                             return;
                         }
                         // Each task owns its query object; only the tile cache is shared.
                         LineOfSight los;
                         los.setDatabaseCacheReadCallback(_dcrc.get());
                         std::vector<std::size_t> indices;
                         indices.reserve(last - first);
                         for (std::size_t i = first; i < last; ++i)
                         {
                             // Ends so far apart that their difference overflows are as unanswerable as
                             // non-finite ones: the query's fault, not missing terrain.
                             if (!isFinite(queries[i].start) || !isFinite(queries[i].end))
                             {
                                 answerWith(i, QueryStatus::ERROR, notFinite);
                                 continue;
                             }
                             if (!isFinite(queries[i].end - queries[i].start))
                             {
                                 answers[i].status = QueryStatus::ERROR;
                                 answers[i].reason = tooFarApart;
                                 continue;
                             }
                             los.addLOS(queries[i].start, queries[i].end);
                             indices.push_back(i);
                         }
                         if (indices.empty()) return;
                         los.computeIntersections(scene, _traversalMask);
                         for (unsigned int k = 0; k < los.getNumLOS(); ++k)
                         {
                             LineOfSightAnswer& answer = answers[indices[k]];
                             const LineOfSight::Intersections& hits = los.getIntersections(k);
                             answer.intersections.assign(hits.begin(), hits.end());
                             // A blocked segment is answered even where tiles are missing elsewhere on it.
                             const bool unknown = los.getStatus(k) == LineOfSight::UNKNOWN;
                             answer.status = unknown ? QueryStatus::UNKNOWN : QueryStatus::OK;
                             if (unknown)
                                 answer.reason = los.getReason(k);
                             else
                                 answer.reason.clear();
                         }
                     });
}

bool TerrainBatch::computeHeightAboveTerrain(vrn::Node* scene, const std::vector<vrn::Vec3d>& points,
                                             std::vector<HeightAboveTerrainAnswer>& answers)
{
    answers.resize(points.size());
    return runChunks(points.size(),
                     [&](std::size_t first, std::size_t last, bool run)
                     {
                         auto answerWith = [&](std::size_t i, QueryStatus status, const char* reason)
                         {
                             answers[i].status = status;
                             answers[i].reason = reason;
                             answers[i].height = 0.0;
                         };
                         if (!run)
                         {
                             for (std::size_t i = first; i < last; ++i)
                                 answerWith(i, QueryStatus::UNKNOWN, cancelled);
                             return;
                         }
                         HeightAboveTerrain hat;
                         hat.setDatabaseCacheReadCallback(_dcrc.get());
                         hat.setLowestHeight(_lowestHeight);
                         std::vector<std::size_t> indices;
                         indices.reserve(last - first);
                         for (std::size_t i = first; i < last; ++i)
                         {
                             if (!isFinite(points[i]))
                             {
                                 answerWith(i, QueryStatus::ERROR, notFinite);
                                 continue;
                             }
                             hat.addPoint(points[i]);
                             indices.push_back(i);
                         }
                         if (indices.empty()) return;
                         hat.computeIntersections(scene, _traversalMask);
                         for (unsigned int k = 0; k < hat.getNumPoints(); ++k)
                         {
                             HeightAboveTerrainAnswer& answer = answers[indices[k]];
                             answer.height = hat.getHeightAboveTerrain(k);
                             const bool unknown = hat.getStatus(k) == HeightAboveTerrain::UNKNOWN;
                             answer.status = unknown ? QueryStatus::UNKNOWN : QueryStatus::OK;
                             if (unknown)
                                 answer.reason = hat.getReason(k);
                             else
                                 answer.reason.clear();
                         }
                     });
}

} // namespace vrnSim
