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
                             const std::function<void(std::size_t first, std::size_t last)>& chunk)
{
    Loomwork::Executor& executor = _executor ? *_executor : Loomwork::SerialExecutor::instance();
    const std::size_t chunkSize = _chunkSize;
    const std::size_t numChunks = (total + chunkSize - 1) / chunkSize;
    std::mutex progressMutex;
    std::size_t done = 0;
    std::vector<char> ran(numChunks, 0);

    executor.run(numChunks,
                 [&](std::size_t c)
                 {
                     if (_cancelled.load(std::memory_order_relaxed)) return;
                     const std::size_t first = c * chunkSize;
                     const std::size_t last = std::min(total, first + chunkSize);
                     chunk(first, last);
                     ran[c] = 1;
                     if (_progress)
                     {
                         std::lock_guard<std::mutex> lock(progressMutex);
                         done += last - first;
                         if (!_progress(done, total)) _cancelled = true;
                     }
                 });

    const bool complete = std::all_of(ran.begin(), ran.end(), [](char r) { return r != 0; });
    _cancelled = false;
    return complete;
}

bool TerrainBatch::computeLineOfSight(vrn::Node* scene, const std::vector<SegmentQuery>& queries,
                                      std::vector<LineOfSightAnswer>& answers)
{
    answers.assign(queries.size(), LineOfSightAnswer());
    for (LineOfSightAnswer& answer : answers)
    {
        answer.status = QueryStatus::UNKNOWN;
        answer.reason = cancelled;
    }

    return runChunks(queries.size(),
                     [&](std::size_t first, std::size_t last)
                     {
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
                                 answers[i].status = QueryStatus::ERROR;
                                 answers[i].reason = notFinite;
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
                             answer.intersections = los.getIntersections(k);
                             // A blocked segment is answered even where tiles are missing elsewhere on it.
                             const bool unknown = los.getStatus(k) == LineOfSight::UNKNOWN;
                             answer.status = unknown ? QueryStatus::UNKNOWN : QueryStatus::OK;
                             answer.reason = unknown ? los.getReason(k) : std::string();
                         }
                     });
}

bool TerrainBatch::computeHeightAboveTerrain(vrn::Node* scene, const std::vector<vrn::Vec3d>& points,
                                             std::vector<HeightAboveTerrainAnswer>& answers)
{
    answers.assign(points.size(), HeightAboveTerrainAnswer());
    for (HeightAboveTerrainAnswer& answer : answers)
    {
        answer.status = QueryStatus::UNKNOWN;
        answer.reason = cancelled;
    }

    return runChunks(points.size(),
                     [&](std::size_t first, std::size_t last)
                     {
                         HeightAboveTerrain hat;
                         hat.setDatabaseCacheReadCallback(_dcrc.get());
                         hat.setLowestHeight(_lowestHeight);
                         std::vector<std::size_t> indices;
                         indices.reserve(last - first);
                         for (std::size_t i = first; i < last; ++i)
                         {
                             if (!isFinite(points[i]))
                             {
                                 answers[i].status = QueryStatus::ERROR;
                                 answers[i].reason = notFinite;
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
                             answer.reason = unknown ? hat.getReason(k) : std::string();
                         }
                     });
}

} // namespace vrnSim
