#pragma once

#include <vrnSim/Export.h>

#include <vrn/Node.h>
#include <vrn/ref_ptr.h>
#include <vrnUtil/DatabasePager.h>
#include <vrnUtil/IntersectionVisitor.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace vrnSim
{

/// The read callback the terrain queries hand to their intersection visitor: it loads the tiles a
/// PagedLOD names by file (through vrnDB with the registry's default options) and keeps them, keyed
/// by file name, so that repeated queries over one area load each tile once.
///
///   ref_ptr<DatabaseCacheReadCallback> cache = new DatabaseCacheReadCallback;
///   los.setDatabaseCacheReadCallback(cache.get());
///   hat.setDatabaseCacheReadCallback(cache.get());   // both queries now share the tiles
///
/// Two limits bound what the cache keeps: a number of files (2000 by default) and an estimate of
/// the memory the tiles hold (512 MiB by default, estimated as the database pager counts its
/// budget), so that a long batch of queries over a large raster stays within a known footprint.
/// The file limit is soft: once it is reached, each new tile evicts at most one cached tile, the first
/// by file name that nobody but the cache references. Tiles still used elsewhere (by the scene,
/// by a traversal under way) are never evicted, so the cache may grow past the limit. The memory
/// limit evicts, in the same order, as many unused tiles as it takes to make room for a new one;
/// tiles in use are never evicted for it either.
///
/// Threads: one cache may serve queries on several threads. A single lock covers every lookup,
/// insertion, eviction and clearing (lookups of cached tiles share it with one another); files
/// are loaded outside it, so a slow load holds up only the
/// threads that want that very file: a thread that misses a file another thread is loading waits
/// for that load and shares its outcome (the tile, or the reason it could not be read), so a batch
/// starting on many threads over the same area reads each tile once and builds its intersection
/// structures once. (A tile the pager loader took away meanwhile may be loaded again and stored
/// over it; the later store wins.) The node last handed
/// to a thread stays referenced until that thread's next read (or until this cache is cleared or
/// destroyed on that thread), so that no other thread's eviction frees it before the visitor has
/// taken hold of it; while held so, it is not evicted.
///
/// Messages: lookups and insertions are traced at level 4, evictions at level 3. A file that
/// cannot be loaded returns null and is not cached; the loader itself reports why, and
/// readNodeFileWithReason() hands that reason back.
class VRNSIM_EXPORT DatabaseCacheReadCallback : public vrnUtil::IntersectionVisitor::ReadCallback
{
public:
    DatabaseCacheReadCallback();
    ~DatabaseCacheReadCallback() override;

    DatabaseCacheReadCallback(const DatabaseCacheReadCallback&) = delete;
    DatabaseCacheReadCallback& operator=(const DatabaseCacheReadCallback&) = delete;

    void setMaximumNumOfFilesToCache(unsigned int maxNumFilesToCache);
    unsigned int getMaximumNumOfFilesToCache() const;

    void setMaximumCacheBytes(std::size_t bytes);
    std::size_t getMaximumCacheBytes() const;
    /// The estimated memory of the tiles cached now.
    std::size_t getCachedBytes() const;

    /// The tile named by filename, from the cache or freshly loaded; null when it cannot be
    /// loaded. The node stays owned by the cache.
    vrn::Node* readNodeFile(const std::string& filename) override;

    /// As readNodeFile(); on failure reason holds the file and the loader's message, which the
    /// terrain queries report with their unknown answers.
    vrn::Node* readNodeFileWithReason(const std::string& filename, std::string& reason) override;

    /// Whether the tile named by filename is cached now.
    bool isCached(const std::string& filename) const;

    /// Drops every cached tile; the next read of any file loads it again.
    void clearDatabaseCache();

    /// Kept for callers that prune between frames; eviction already happens as tiles come in.
    void pruneUnusedDatabaseCache();

    /// A loader for a database pager that draws the scene these queries run on, so that the two
    /// load each tile once between them: a tile already in this cache is handed over to the pager
    /// (and forgotten here, since the scene holds it from then on and queries find it there), any
    /// other is read with the registry's default options without being cached. The loader keeps
    /// this cache alive.
    vrn::ref_ptr<vrnUtil::DatabasePager::Loader> createPagerLoader();

protected:
    class PagerLoader;
    /// A load under way, and its outcome for the threads that wait for it.
    struct PendingLoad;
    /// The cached node of filename, removed from the cache; null when it is not cached.
    vrn::ref_ptr<vrn::Node> takeFromCache(const std::string& filename);
    /// Drops filename's share of the cached memory; called with the lock held.
    void forgetBytes(const std::string& filename);
    /// Marks a load finished for its waiters (who are woken after the lock is released); called
    /// with the lock held.
    void finishLoad(const std::string& filename, PendingLoad& pending);

    using FileNameSceneMap = std::map<std::string, vrn::ref_ptr<vrn::Node>>;

    unsigned int _maxNumFilesToCache;
    std::size_t _maxCacheBytes;
    mutable std::shared_mutex _mutex;
    FileNameSceneMap _filesLoaded;
    std::map<std::string, std::size_t> _fileBytes;
    std::size_t _cachedBytes = 0;
    std::map<std::string, std::shared_ptr<PendingLoad>> _loading;
    std::condition_variable_any _loaded;
};

} // namespace vrnSim
