#include <vrnSim/TerrainBatch.h>

#include <vrnSim/HeightAboveTerrain.h>
#include <vrnSim/LineOfSight.h>

#include "Implementation/TerrainQuery.h"

#include <vrn/PagedLOD.h>
#include <vrn/Transform.h>
#include <vrnUtil/AccelerationStructures.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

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

/// An answered query's status: OK, or UNKNOWN with the query's own reason. Answers are reused
/// across batches, so a known one drops any reason it held before.
template <class Answer> void settle(Answer& answer, bool unknown, const std::string& reason)
{
    answer.status = unknown ? QueryStatus::UNKNOWN : QueryStatus::OK;
    if (unknown)
        answer.reason = reason;
    else
        answer.reason.clear();
}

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

/// The tiles a scene would load at their finest level, with the bound each is paged in by: the
/// files of the PagedLODs whose finest range has no child loaded, found through the loaded part
/// of the graph. Subtrees under transforms are left out (their bounds are not in world
/// coordinates); those tiles simply load when a query reaches them.
class PagedTileFinder : public vrn::NodeVisitor
{
public:
    struct Tile
    {
        std::string file;
        vrn::BoundingSphere bound;
    };

    explicit PagedTileFinder(unsigned int traversalMask) : vrn::NodeVisitor(TRAVERSE_ACTIVE_CHILDREN)
    {
        setTraversalMask(traversalMask);
    }

    void apply(vrn::Transform&) override {}
    void apply(vrn::Geode&) override {}
    void apply(vrn::PagedLOD& plod) override
    {
        // The finest range, as the intersection visitor picks it.
        const vrn::LOD::RangeList& ranges = plod.getRangeList();
        const bool pixelMode = plod.getRangeMode() == vrn::LOD::PIXEL_SIZE_ON_SCREEN;
        auto finer = [pixelMode](const vrn::LOD::MinMaxPair& a, const vrn::LOD::MinMaxPair& b)
        { return pixelMode ? a.second > b.second : a.first < b.first; };
        unsigned int finest = 0;
        for (unsigned int i = 1; i < ranges.size(); ++i)
            if (!finer(ranges[finest], ranges[i])) finest = i;
        for (unsigned int i = 0; i < ranges.size(); ++i)
        {
            if (finer(ranges[finest], ranges[i]) || finer(ranges[i], ranges[finest])) continue;
            if (i < plod.getNumChildren())
                plod.getChild(i)->accept(*this);
            else if (i < plod.getNumFileNames() && !plod.getFileName(i).empty() && plod.getBound().valid())
                _tiles.push_back(Tile{plod.getDatabasePath() + plod.getFileName(i), plod.getBound()});
        }
    }

    std::vector<Tile> _tiles;
};

/// Whether the segment passes within the sphere (with a margin, since this only decides what to
/// load ahead).
bool meets(const vrn::Vec3d& start, const vrn::Vec3d& end, const vrn::BoundingSphere& bound)
{
    const vrn::Vec3d d = end - start;
    const vrn::Vec3d c = vrn::Vec3d(bound.center()) - start;
    const double length2 = d * d;
    const double t = length2 > 0.0 ? std::clamp((c * d) / length2, 0.0, 1.0) : 0.0;
    const vrn::Vec3d offset = d * t - c;
    const double r = double(bound.radius()) * (1.0 + 1e-6) + 1e-6;
    return offset * offset <= r * r;
}

/// At most this many segment-tile tests go into deciding what to load ahead: beyond that, the
/// rest of the tiles load when the queries reach them, as they would anyway.
constexpr std::size_t MAX_PREFETCH_TESTS = std::size_t(1) << 22;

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

void TerrainBatch::prefetchTiles(vrn::Node* scene, std::size_t count, const SegmentOf& segmentOf)
{
    Loomwork::Executor* executor = _executor;
    if (!scene || !_dcrc || !executor || executor->getConcurrency() < 2 || count == 0) return;

    PagedTileFinder finder(_traversalMask);
    scene->accept(finder);
    // The tiles not cached yet, each dropped from the list once a segment meets it; every segment
    // is worked out once.
    std::vector<const PagedTileFinder::Tile*> waiting;
    for (const PagedTileFinder::Tile& tile : finder._tiles)
        if (!_dcrc->isCached(tile.file)) waiting.push_back(&tile);
    std::vector<std::string> files;
    const std::size_t maxFiles = _dcrc->getMaximumNumOfFilesToCache();
    std::size_t tests = 0;
    vrn::Vec3d start, end;
    for (std::size_t i = 0; i < count && !waiting.empty() && files.size() < maxFiles; ++i)
    {
        if (tests >= MAX_PREFETCH_TESTS) break;
        if (!segmentOf(i, start, end)) continue;
        tests += waiting.size();
        for (std::size_t k = 0; k < waiting.size();)
        {
            if (!meets(start, end, waiting[k]->bound))
            {
                ++k;
                continue;
            }
            files.push_back(waiting[k]->file);
            waiting[k] = waiting.back();
            waiting.pop_back();
        }
    }
    if (files.size() > maxFiles) files.resize(maxFiles);

    // Read ahead only into the first half of the cache's memory budget, so that tiles read ahead
    // are not evicted for one another before the queries use them. Each tile's intersection
    // structures are built by the task that read it: the queries would build them one tile after
    // the other too. (The cache keeps the node alive for this thread until its next read.)
    const std::size_t budget = _dcrc->getMaximumCacheBytes() / 2;
    executor->run(files.size(),
                  [&](std::size_t i)
                  {
                      if (_dcrc->getCachedBytes() >= budget) return;
                      if (vrn::Node* tile = _dcrc->readNodeFile(files[i]))
                          vrnUtil::buildAccelerationStructures(*tile, Loomwork::SerialExecutor::instance());
                  });
}

bool TerrainBatch::computeLineOfSight(vrn::Node* scene, const std::vector<SegmentQuery>& queries,
                                      std::vector<LineOfSightAnswer>& answers)
{
    prefetchTiles(scene, queries.size(),
                  [&](std::size_t i, vrn::Vec3d& start, vrn::Vec3d& end)
                  {
                      start = queries[i].start;
                      end = queries[i].end;
                      return isFinite(start) && isFinite(end);
                  });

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
                                 answerWith(i, QueryStatus::ERROR, tooFarApart);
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
                             settle(answer, los.getStatus(k) == LineOfSight::UNKNOWN, los.getReason(k));
                         }
                     });
}

bool TerrainBatch::computeHeightAboveTerrain(vrn::Node* scene, const std::vector<vrn::Vec3d>& points,
                                             std::vector<HeightAboveTerrainAnswer>& answers)
{
    // The downward segments the queries will follow: to the lowest height, along the ellipsoid's
    // normal in a geocentric world.
    const vrn::EllipsoidModel* em = TerrainQuery::ellipsoidOf(scene);
    prefetchTiles(scene, points.size(),
                  [&](std::size_t i, vrn::Vec3d& start, vrn::Vec3d& end)
                  {
                      start = points[i];
                      if (!isFinite(start)) return false;
                      if (!em)
                      {
                          end = vrn::Vec3d(start.x(), start.y(), _lowestHeight);
                          return true;
                      }
                      double latitude = 0.0, longitude = 0.0, height = 0.0;
                      em->convertXYZToLatLongHeight(start.x(), start.y(), start.z(), latitude, longitude,
                                                    height);
                      const vrn::Vec3d up(std::cos(latitude) * std::cos(longitude),
                                          std::cos(latitude) * std::sin(longitude), std::sin(latitude));
                      end = start - up * (height - _lowestHeight);
                      return isFinite(end);
                  });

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
                             settle(answer, hat.getStatus(k) == HeightAboveTerrain::UNKNOWN,
                                    hat.getReason(k));
                         }
                     });
}

} // namespace vrnSim
