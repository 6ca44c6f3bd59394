#include <vrnSim/DatabaseCacheReadCallback.h>

#include <vrn/Notify.h>
#include <vrnDB/ReadFile.h>
#include <vrnDB/Registry.h>

#include <vector>

namespace vrnSim
{

namespace
{

// The node last handed out on this thread, with the cache that handed it out. readNodeFile()
// returns a bare pointer and only then does the visitor take its own reference; in between,
// another thread's eviction (or a racing store of the same file) could release the node's last
// reference. Keeping it here until this thread's next read closes that gap, and by then the
// visitor holds the node itself. It is released before the next lookup so that it never stands in
// the way of evicting a tile the caller has finished with.
struct LastReturned
{
    const DatabaseCacheReadCallback* owner = nullptr;
    vrn::ref_ptr<vrn::Node> node;
};

LastReturned& lastReturned()
{
    thread_local LastReturned last;
    return last;
}

void releaseLastReturned(const DatabaseCacheReadCallback* owner)
{
    LastReturned& last = lastReturned();
    if (owner && last.owner != owner) return;
    last.owner = nullptr;
    last.node = nullptr;
}

} // namespace

struct DatabaseCacheReadCallback::PendingLoad
{
    bool done = false;
    vrn::ref_ptr<vrn::Node> node;
    std::string reason;
};

DatabaseCacheReadCallback::DatabaseCacheReadCallback()
    : _maxNumFilesToCache(2000), _maxCacheBytes(vrnUtil::DatabasePager::DEFAULT_TARGET_MAXIMUM_BYTES)
{
}

void DatabaseCacheReadCallback::setMaximumCacheBytes(std::size_t bytes)
{
    std::unique_lock<std::shared_mutex> lock(_mutex);
    _maxCacheBytes = bytes;
}

std::size_t DatabaseCacheReadCallback::getMaximumCacheBytes() const
{
    std::unique_lock<std::shared_mutex> lock(_mutex);
    return _maxCacheBytes;
}

std::size_t DatabaseCacheReadCallback::getCachedBytes() const
{
    std::unique_lock<std::shared_mutex> lock(_mutex);
    return _cachedBytes;
}

DatabaseCacheReadCallback::~DatabaseCacheReadCallback()
{
    releaseLastReturned(this);
}

void DatabaseCacheReadCallback::setMaximumNumOfFilesToCache(unsigned int maxNumFilesToCache)
{
    _maxNumFilesToCache = maxNumFilesToCache;
}

unsigned int DatabaseCacheReadCallback::getMaximumNumOfFilesToCache() const
{
    return _maxNumFilesToCache;
}

vrn::Node* DatabaseCacheReadCallback::readNodeFile(const std::string& filename)
{
    std::string reason;
    return readNodeFileWithReason(filename, reason);
}

vrn::Node* DatabaseCacheReadCallback::readNodeFileWithReason(const std::string& filename, std::string& reason)
{
    releaseLastReturned(nullptr);

    // Hands out a cached tile; called with the lock held, shared or not.
    auto fromCache = [&](vrn::Node* node)
    {
        if (vrn::isNotifyEnabled(vrn::INFO))
            vrn::notify(vrn::INFO) << "Getting from cache " << filename << std::endl;
        LastReturned& last = lastReturned();
        last.owner = this;
        last.node = node;
        return node;
    };

    {
        // Lookups share the lock: threads looking up the tiles they pass over hold up nobody.
        std::shared_lock<std::shared_mutex> lock(_mutex);
        FileNameSceneMap::iterator itr = _filesLoaded.find(filename);
        if (itr != _filesLoaded.end()) return fromCache(itr->second.get());
    }

    std::shared_ptr<PendingLoad> pending;
    {
        std::unique_lock<std::shared_mutex> lock(_mutex);
        FileNameSceneMap::iterator itr = _filesLoaded.find(filename);
        if (itr != _filesLoaded.end()) return fromCache(itr->second.get());
        std::shared_ptr<PendingLoad>& loading = _loading[filename];
        if (loading)
        {
            // Another thread is reading this file: its outcome is ours too. The pending record
            // holds the node, so no eviction frees it before this thread takes hold of it.
            pending = loading;
            _loaded.wait(lock, [&] { return pending->done; });
            if (pending->node) return fromCache(pending->node.get());
            reason = pending->reason;
            return nullptr;
        }
        loading = std::make_shared<PendingLoad>();
        pending = loading;
    }

    // Loading may take long; other threads keep looking up their tiles meanwhile.
    vrn::ref_ptr<vrnDB::Options> options = vrnDB::Registry::instance()->getOptions();
    vrn::ref_ptr<vrn::Node> node = vrnDB::readNodeFile(filename, options.get(), &reason);
    if (!node)
    {
        if (reason.empty()) reason = filename + ": could not be read";
        {
            std::unique_lock<std::shared_mutex> lock(_mutex);
            pending->reason = reason;
            finishLoad(filename, *pending);
        }
        _loaded.notify_all();
        return nullptr;
    }

    // Several visitors may run over this tile at once; they need its bounds settled beforehand.
    node->getBound();
    const std::size_t bytes = vrnUtil::DatabasePager::estimateMemory(*node);

    // Whatever leaves the cache is released after the lock, so that tearing down a large tile
    // keeps nobody waiting.
    std::vector<vrn::ref_ptr<vrn::Node>> evicted;
    vrn::ref_ptr<vrn::Node> replaced;
    {
        std::unique_lock<std::shared_mutex> lock(_mutex);
        if (_filesLoaded.size() < _maxNumFilesToCache)
        {
            if (vrn::isNotifyEnabled(vrn::INFO))
                vrn::notify(vrn::INFO) << "Inserting into cache " << filename << std::endl;
        }
        else
        {
            for (FileNameSceneMap::iterator itr = _filesLoaded.begin(); itr != _filesLoaded.end(); ++itr)
            {
                if (itr->second->referenceCount() != 1) continue;
                if (vrn::isNotifyEnabled(vrn::NOTICE))
                    vrn::notify(vrn::NOTICE) << "Erasing " << itr->first << std::endl;
                evicted.push_back(itr->second);
                forgetBytes(itr->first);
                _filesLoaded.erase(itr);
                break;
            }
            if (vrn::isNotifyEnabled(vrn::INFO))
                vrn::notify(vrn::INFO) << "And the replacing with " << filename << std::endl;
        }

        // Room by memory: unused tiles go, in the same order, until the new one fits.
        for (FileNameSceneMap::iterator itr = _filesLoaded.begin();
             _cachedBytes + bytes > _maxCacheBytes && itr != _filesLoaded.end();)
        {
            if (itr->second->referenceCount() != 1 || itr->first == filename)
            {
                ++itr;
                continue;
            }
            if (vrn::isNotifyEnabled(vrn::NOTICE))
                vrn::notify(vrn::NOTICE) << "Erasing " << itr->first << " for memory" << std::endl;
            evicted.push_back(itr->second);
            forgetBytes(itr->first);
            itr = _filesLoaded.erase(itr);
        }

        // A thread that loaded the same file meanwhile stored it first; the later store wins.
        vrn::ref_ptr<vrn::Node>& slot = _filesLoaded[filename];
        replaced = slot;
        slot = node;
        forgetBytes(filename);
        _fileBytes[filename] = bytes;
        _cachedBytes += bytes;
        pending->node = node;
        finishLoad(filename, *pending);
    }
    _loaded.notify_all();

    LastReturned& last = lastReturned();
    last.owner = this;
    last.node = node;
    return node.get();
}

bool DatabaseCacheReadCallback::isCached(const std::string& filename) const
{
    std::shared_lock<std::shared_mutex> lock(_mutex);
    return _filesLoaded.count(filename) != 0;
}

void DatabaseCacheReadCallback::clearDatabaseCache()
{
    releaseLastReturned(this);

    FileNameSceneMap released;
    {
        std::unique_lock<std::shared_mutex> lock(_mutex);
        released.swap(_filesLoaded);
        _fileBytes.clear();
        _cachedBytes = 0;
    }
}

void DatabaseCacheReadCallback::pruneUnusedDatabaseCache() {}

class DatabaseCacheReadCallback::PagerLoader : public vrnUtil::DatabasePager::Loader
{
public:
    explicit PagerLoader(DatabaseCacheReadCallback* cache) : _cache(cache) {}

    vrn::ref_ptr<vrn::Node> readNodeFile(const std::string& fileName) override
    {
        vrn::ref_ptr<vrn::Node> node = _cache->takeFromCache(fileName);
        if (node.valid()) return node;
        vrn::ref_ptr<vrnDB::Options> options = vrnDB::Registry::instance()->getOptions();
        return vrnDB::readNodeFile(fileName, options.get());
    }

private:
    vrn::ref_ptr<DatabaseCacheReadCallback> _cache;
};

vrn::ref_ptr<vrn::Node> DatabaseCacheReadCallback::takeFromCache(const std::string& filename)
{
    vrn::ref_ptr<vrn::Node> node;
    std::unique_lock<std::shared_mutex> lock(_mutex);
    FileNameSceneMap::iterator itr = _filesLoaded.find(filename);
    if (itr == _filesLoaded.end()) return node;
    node = itr->second;
    forgetBytes(filename);
    _filesLoaded.erase(itr);
    return node;
}

void DatabaseCacheReadCallback::finishLoad(const std::string& filename, PendingLoad& pending)
{
    pending.done = true;
    std::map<std::string, std::shared_ptr<PendingLoad>>::iterator itr = _loading.find(filename);
    if (itr != _loading.end() && itr->second.get() == &pending) _loading.erase(itr);
}

void DatabaseCacheReadCallback::forgetBytes(const std::string& filename)
{
    std::map<std::string, std::size_t>::iterator itr = _fileBytes.find(filename);
    if (itr == _fileBytes.end()) return;
    _cachedBytes -= itr->second;
    _fileBytes.erase(itr);
}

vrn::ref_ptr<vrnUtil::DatabasePager::Loader> DatabaseCacheReadCallback::createPagerLoader()
{
    return new PagerLoader(this);
}

} // namespace vrnSim
