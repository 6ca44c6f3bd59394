/*
 * Reads the files behind PagedLOD children on background threads and attaches the results to the
 * scene between frames, within a byte budget. requestNodeFile() records what a view wants,
 * threadLoop() reads the most urgent entry without holding a lock, and updateSceneGraph() then
 * merges finished tiles and takes out unused ones. _mutex guards the request table, the residents
 * and the counters, which must change together with the request states. _sceneMutex keeps graph
 * changes away from running queries, and is taken before _mutex where both are needed. A loader
 * must be set before startThreads() can succeed.
 */
#include <vrnUtil/DatabasePager.h>

#include <vrn/Array.h>
#include <vrn/FrameStamp.h>
#include <vrn/Geode.h>
#include <vrn/Geometry.h>
#include <vrn/Image.h>
#include <vrn/NodeVisitor.h>
#include <vrn/Notify.h>
#include <vrn/PrimitiveSet.h>
#include <vrn/StateSet.h>
#include <vrn/Texture2D.h>

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace vrnUtil
{

namespace
{

// What a node or a drawable costs beyond its arrays: the objects themselves, their lists and
// bounds. Rough, but it keeps a scene of many tiny tiles from looking free.
constexpr std::size_t NODE_OVERHEAD_BYTES = 256;

// Primitive sets without an index list cost nothing here. For the others it is index count times
// index width: 300 GL_UNSIGNED_SHORT indices give 2 * 300 = 600 bytes, and a type other than byte
// or short is taken as 4 bytes wide.
std::size_t indexBytes(const vrn::PrimitiveSet& primitives)
{
    const vrn::DrawElements* elements = primitives.getDrawElements();
    if (!elements) return 0;
    std::size_t width = elements->getDataType() == GL_UNSIGNED_BYTE    ? 1
                        : elements->getDataType() == GL_UNSIGNED_SHORT ? 2
                                                                       : 4;
    return width * elements->getNumIndices();
}

/// Adds up the memory a loaded subgraph holds: arrays, index lists and texture images, each
/// counted once however often it is shared within the subgraph.
class MemoryEstimateVisitor : public vrn::NodeVisitor
{
public:
    MemoryEstimateVisitor() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(vrn::Node& node) override
    {
        _bytes += NODE_OVERHEAD_BYTES;
        addStateSet(node.getStateSet());
        traverse(node);
    }

    // Drawables are handled in this loop rather than by traversal. One already in _seen is skipped
    // whole, so a drawable shared by two geodes adds its overhead, state and arrays once.
    void apply(vrn::Geode& geode) override
    {
        _bytes += NODE_OVERHEAD_BYTES;
        addStateSet(geode.getStateSet());
        for (unsigned int i = 0; i < geode.getNumDrawables(); ++i)
        {
            const vrn::Drawable* drawable = geode.getDrawable(i);
            if (!drawable || !_seen.insert(drawable).second) continue;
            _bytes += NODE_OVERHEAD_BYTES;
            addStateSet(drawable->getStateSet());
            if (const vrn::Geometry* geometry = dynamic_cast<const vrn::Geometry*>(drawable))
                addGeometry(*geometry);
        }
    }

    std::size_t bytes() const { return _bytes; }

private:
    void addArray(const vrn::Array* array)
    {
        if (array && _seen.insert(array).second) _bytes += array->getTotalDataSize();
    }

    // Needs no check of the geometry itself, because apply() has already entered it in _seen.
    // Arrays and primitive sets are still checked one by one, since different geometries may share
    // them.
    void addGeometry(const vrn::Geometry& geometry)
    {
        addArray(geometry.getVertexArray());
        addArray(geometry.getNormalArray());
        addArray(geometry.getColorArray());
        addArray(geometry.getSecondaryColorArray());
        addArray(geometry.getFogCoordArray());
        for (const auto& array : geometry.getTexCoordArrayList())
            addArray(array.get());
        for (unsigned int i = 0; i < geometry.getNumPrimitiveSets(); ++i)
        {
            const vrn::PrimitiveSet* primitives = geometry.getPrimitiveSet(i);
            if (primitives && _seen.insert(primitives).second) _bytes += indexBytes(*primitives);
        }
    }

    // Both the state set and the image go through _seen: two textures that use the same image add
    // its bytes once. A unit without a Texture2D makes the cast yield null and adds nothing.
    void addStateSet(const vrn::StateSet* stateset)
    {
        if (!stateset || !_seen.insert(stateset).second) return;
        for (unsigned int unit = 0; unit < stateset->getTextureAttributeList().size(); ++unit)
        {
            const vrn::Texture2D* texture = dynamic_cast<const vrn::Texture2D*>(
                stateset->getTextureAttribute(unit, vrn::StateAttribute::TEXTURE));
            const vrn::Image* image = texture ? texture->getImage() : nullptr;
            if (image && _seen.insert(image).second) _bytes += image->getTotalSizeInBytes();
        }
    }

    std::size_t _bytes = 0;
    // Holds addresses of drawables, arrays, primitive sets, state sets and images alike, hence the
    // untyped pointer. It lives as long as the visitor, so several subgraphs run through one
    // visitor are also counted without repeats between them.
    std::unordered_set<const void*> _seen;
};

/// The PagedLODs of a subgraph that have nothing to draw yet and whose first child is a file.
class CollectEmptyPagedLODsVisitor : public vrn::NodeVisitor
{
public:
    CollectEmptyPagedLODsVisitor() : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(vrn::PagedLOD& plod) override
    {
        if (plod.getNumChildren() == 0 && !plod.getFileName(0).empty()) found.push_back(&plod);
        traverse(plod);
    }
    // Plain pointers that hold no reference; they stay good only while the visited subgraph is
    // kept alive.
    std::vector<vrn::PagedLOD*> found;
};

/// Every PagedLOD of a subgraph, loaded children included.
class CollectPagedLODsVisitor : public vrn::NodeVisitor
{
public:
    explicit CollectPagedLODsVisitor(std::unordered_set<const vrn::PagedLOD*>& found)
        : vrn::NodeVisitor(TRAVERSE_ALL_CHILDREN), _found(found)
    {
    }
    void apply(vrn::PagedLOD& plod) override
    {
        _found.insert(&plod);
        traverse(plod);
    }

private:
    // The caller's set, filled in place, so the caller can empty and reuse it for one subgraph
    // after another.
    std::unordered_set<const vrn::PagedLOD*>& _found;
};

// Tells whether the file name recorded with a request is still the one the PagedLOD gives for that
// child, without building the joined string. The length test has to come first: with path "tiles/"
// (6) and name "a_1.vrn" (7) only a 13 character name goes on, so the later compare() cannot start
// past the end and throw.
bool isNamed(const std::string& fileName, const vrn::PagedLOD& plod, unsigned int childNo)
{
    const std::string& path = plod.getDatabasePath();
    return fileName.size() == path.size() + plod.getFileName(childNo).size() &&
           fileName.compare(0, path.size(), path) == 0 &&
           fileName.compare(path.size(), std::string::npos, plod.getFileName(childNo)) == 0;
}

} // namespace

DatabasePager::Loader::~Loader() = default;

// While one of these exists, updateSceneGraph() fails to get the scene for itself and neither
// merges nor expires. It does not wait, so a long query delays new tiles but does not stall the
// frame. Several queries can hold the lock at once.
DatabasePager::QueryLock::QueryLock(DatabasePager& pager) : _pager(pager)
{
    _pager._sceneMutex.lock_shared();
}

DatabasePager::QueryLock::~QueryLock()
{
    _pager._sceneMutex.unlock_shared();
}

// Mixes the child number into the pointer's hash so that children of one PagedLOD get different
// values. Child 0 multiplies to 0 and leaves the pointer's hash as it is.
std::size_t DatabasePager::RequestKeyHash::operator()(const RequestKey& key) const
{
    return std::hash<const void*>()(key.plod) ^ (std::size_t(key.childNo) * 0x9e3779b97f4a7c15ull);
}

DatabasePager::DatabasePager(Loader* loader) : _loader(loader) {}

// The threads use the members, and destroying a std::thread that has not been joined ends the
// program, so they are joined before any member goes.
DatabasePager::~DatabasePager()
{
    stopThreads();
}

void DatabasePager::setLoader(Loader* loader)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_threads.empty())
    {
        if (vrn::isNotifyEnabled(vrn::WARN))
            vrn::notify(vrn::WARN)
                << "Warning: vrnUtil::DatabasePager::setLoader(): the loading threads run; "
                   "stop them before changing the loader."
                << std::endl;
        return;
    }
    _loader = loader;
}

// Returns false and changes nothing when threads already run or no loader is set. A count of 0
// still starts one thread. The new threads block on _mutex until this method returns.
bool DatabasePager::startThreads(unsigned int numThreads)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_threads.empty() || !_loader) return false;
    _stopping = false;
    for (unsigned int i = 0; i < std::max(1u, numThreads); ++i)
        _threads.emplace_back(&DatabasePager::threadLoop, this);
    return true;
}

// A thread that is reading finishes that file and stores the result before it sees _stopping, so
// this can take as long as one load. Queued requests stay in the table for a later startThreads().
// Calling it again finds no threads and joins nothing.
void DatabasePager::stopThreads()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        threads.swap(_threads);
    }
    // Joining must happen without _mutex, because each thread needs that mutex to wake up and
    // leave its loop.
    _wakeThreads.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    // With no threads left settled() no longer depends on the queue, so anyone in waitForLoads()
    // must look again.
    _loadsDone.notify_all();
}

bool DatabasePager::isRunning() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return !_threads.empty();
}

void DatabasePager::setTargetMaximumBytes(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _targetMaximumBytes = bytes;
    }
    // A higher limit can let the loading threads go on, while a lower one can turn the remaining
    // queue into work that is held back, which counts as settled. So both kinds of waiters are
    // woken.
    _wakeThreads.notify_all();
    _loadsDone.notify_all();
}

std::size_t DatabasePager::getTargetMaximumBytes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _targetMaximumBytes;
}

std::size_t DatabasePager::estimateMemory(vrn::Node& node)
{
    MemoryEstimateVisitor estimate;
    node.accept(estimate);
    return estimate.bytes();
}

std::size_t DatabasePager::getResidentBytes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _residentBytes;
}

unsigned int DatabasePager::getNumResidentChildren() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<unsigned int>(_residents.size());
}

// Called again for a child that is already in the table, it only refreshes priority and frame
// number, whatever the state. That refresh keeps the entry from going stale, and it also means a
// failed file is not queued again while it is still wanted.
void DatabasePager::requestNodeFile(vrn::PagedLOD& plod, unsigned int childNo, float priority,
                                    const vrn::FrameStamp* frameStamp)
{
    const unsigned int frameNumber = frameStamp ? frameStamp->getFrameNumber() : 0u;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The lookup inserts an empty pointer for a new key, so a null slot means a first request.
        std::unique_ptr<Request>& slot = _requests[RequestKey{&plod, childNo}];
        if (slot)
        {
            // The newest frame's view decides; views culling the same frame share the highest.
            if (frameNumber > slot->frameNumber)
                slot->priority = priority;
            else
                slot->priority = std::max(slot->priority, priority);
            slot->frameNumber = std::max(slot->frameNumber, frameNumber);
            return;
        }
        slot.reset(new Request);
        slot->plod = &plod;
        slot->childNo = childNo;
        slot->fileName = plod.getDatabasePath() + plod.getFileName(childNo);
        slot->priority = priority;
        slot->frameNumber = frameNumber;
        ++_numQueued;
        ++_statistics.numRequested;
        queued = true;
    }
    if (queued) _wakeThreads.notify_one();
}

// Needs _mutex held. Priorities change in place between calls, so the highest is searched for at
// the moment of picking; among equals the first one met wins. Returns null when nothing is queued.
DatabasePager::Request* DatabasePager::nextRequest()
{
    Request* best = nullptr;
    for (auto& entry : _requests)
    {
        Request* request = entry.second.get();
        if (request->state != Request::QUEUED) continue;
        if (!best || request->priority > best->priority) best = request;
    }
    return best;
}

void DatabasePager::threadLoop()
{
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;)
    {
        // Stopping wins over queued work. With a full budget the threads sleep even though
        // requests wait, until updateSceneGraph() or setTargetMaximumBytes() wakes them to check
        // again.
        _wakeThreads.wait(lock, [this] { return _stopping || (_numQueued > 0 && !budgetFull()); });
        if (_stopping) return;
        Request* request = nextRequest();
        if (!request) continue;
        request->state = Request::LOADING;
        --_numQueued;
        ++_numLoading;
        const std::string fileName = request->fileName;
        // Own reference, because the read runs without the lock: once stopThreads() has emptied
        // _threads, setLoader() may replace _loader while this read is still going on.
        vrn::ref_ptr<Loader> loader = _loader;
        lock.unlock();

        // The request stays in the table while it is LOADING: nobody but this thread removes it.
        vrn::ref_ptr<vrn::Node> node = loader->readNodeFile(fileName);
        std::vector<Request::FirstChild> firstChildren;
        std::size_t bytes = 0;
        if (node.valid())
        {
            // Bounds are computed lazily; settle them here rather than in the frame that merges.
            node->getBound();
            // The same visitor later runs over the first children too, so arrays and images they
            // share with the tile are counted once in the total.
            MemoryEstimateVisitor estimate;
            node->accept(estimate);

            // Tiles that arrive with nothing to draw would leave a hole where the coarser level
            // was until their own first child came: read those first children now, and merge
            // them together with the tile. The node may be shared (a query's cache handed it
            // over), so it is left as it is until the merge.
            CollectEmptyPagedLODsVisitor empty;
            node->accept(empty);
            for (vrn::PagedLOD* plod : empty.found)
            {
                vrn::ref_ptr<vrn::Node> child =
                    loader->readNodeFile(plod->getDatabasePath() + plod->getFileName(0));
                // A first child that cannot be read does not fail the tile, which then arrives
                // with that PagedLOD still empty.
                if (!child) continue;
                child->getBound();
                child->accept(estimate);
                firstChildren.push_back(Request::FirstChild{plod, child});
            }
            bytes = estimate.bytes();
        }

        lock.lock();
        request->node = node;
        request->firstChildren.swap(firstChildren);
        request->bytes = bytes;
        request->state = node.valid() ? Request::LOADED : Request::FAILED;
        if (node.valid())
        {
            ++_statistics.numLoaded;
            ++_numArrived;
        }
        else
        {
            ++_statistics.numFailed;
        }
        // The request moves from loading to arrived within one locked section, so
        // getNumRequestsOutstanding() cannot catch it missing from both counters.
        --_numLoading;
        _loadsDone.notify_all();
    }
}

// Only the last child qualifies, because taking out an earlier one would shift the numbers of
// those behind it. A child last used in frame 8 is still kept in frame 9 (8 + 1 < 9 is false) and
// may go in frame 10.
bool DatabasePager::expirable(const Resident& r, unsigned int frameNumber)
{
    return r.childNo + 1 == r.plod->getNumChildren() &&
           r.childNo >= r.plod->getNumChildrenThatCannotBeExpired() &&
           r.plod->getFrameNumber(r.childNo) + 1 < frameNumber;
}

// True when the threads can do nothing more for now: no read is running and the queue is empty,
// held back by the budget, or without threads to serve it. Loaded tiles may still wait for their
// merge. Needs _mutex held.
bool DatabasePager::settled() const
{
    return _numLoading == 0 && (_numQueued == 0 || budgetFull() || _threads.empty());
}

unsigned int DatabasePager::getNumRequestsOutstanding() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _numQueued + _numLoading + _numArrived;
}

// Stricter than settled(): tiles waiting to be merged count as work, and so do queued requests
// that have no threads to serve them. Failed requests do not count.
bool DatabasePager::isIdle() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_numArrived > 0 || _numLoading > 0) return false;
    if (_numQueued == 0) return true;
    if (!budgetFull() || _threads.empty()) return false;
    // Held back by a full budget: the next frame may make room by taking out what this one left unused.
    for (const Resident& r : _residents)
        if (expirable(r, _lastFrameNumber + 1)) return false;
    return true;
}

void DatabasePager::waitForLoads()
{
    std::unique_lock<std::mutex> lock(_mutex);
    _loadsDone.wait(lock, [this] { return settled(); });
}

DatabasePager::Statistics DatabasePager::getStatistics() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _statistics;
}

// Meant to run once per frame with rising frame numbers, since both staleness and expiry are
// measured against them. If a query holds the scene, stale requests are still dropped, while
// loaded tiles stay in the table for a later call.
void DatabasePager::updateSceneGraph(const vrn::FrameStamp& frameStamp)
{
    const unsigned int frameNumber = frameStamp.getFrameNumber();
    // Anything released here is destroyed after the lock, on this thread.
    std::vector<std::unique_ptr<Request>> arrived;
    std::vector<std::unique_ptr<Request>> dropped;
    std::vector<vrn::ref_ptr<vrn::Node>> released;

    std::unique_lock<std::shared_mutex> scene(_sceneMutex, std::try_to_lock);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastFrameNumber = frameNumber;
        for (auto itr = _requests.begin(); itr != _requests.end();)
        {
            Request& request = *itr->second;
            if (request.state == Request::FAILED && !request.reported)
            {
                // Kept while the view still asks for it, so that a missing file is not read again
                // every frame.
                request.reported = true;
                if (vrn::isNotifyEnabled(vrn::WARN))
                    vrn::notify(vrn::WARN)
                        << "Warning: vrnUtil::DatabasePager::updateSceneGraph(): could not load '"
                        << request.fileName << "'; the coarser level stays." << std::endl;
            }
            // Not asked for by the last frame's cull: the view has moved on.
            const bool stale = request.frameNumber + 1 < frameNumber;
            // A request last made in frame 10 survives the update of frame 11 and is stale in
            // frame 12. Staleness does not drop a LOADED tile: it has been read already and goes
            // to merge(). A LOADING one stays, because its thread still writes to it.
            const bool take =
                (request.state == Request::LOADED && scene.owns_lock()) ||
                (stale && (request.state == Request::QUEUED || request.state == Request::FAILED));
            if (!take)
            {
                ++itr;
                continue;
            }
            if (request.state == Request::QUEUED) --_numQueued;
            if (request.state == Request::LOADED)
            {
                --_numArrived;
                arrived.push_back(std::move(itr->second));
            }
            else
            {
                dropped.push_back(std::move(itr->second));
            }
            itr = _requests.erase(itr);
        }

        if (scene.owns_lock())
        {
            // Merging comes first so that the bytes of the new tiles are part of the total that
            // expire() holds against the budget.
            merge(arrived, frameNumber);
            expire(frameNumber, released);
        }
    }
    if (scene.owns_lock()) scene.unlock();
    _wakeThreads.notify_all();
    _loadsDone.notify_all();
}

// Needs both the scene lock and _mutex. Children are appended, so child 2 is merged only while
// exactly children 0 and 1 are present; otherwise the request is given up and the view has to ask
// again.
void DatabasePager::merge(std::vector<std::unique_ptr<Request>>& arrived, unsigned int frameNumber)
{
    for (std::unique_ptr<Request>& request : arrived)
    {
        vrn::PagedLOD& plod = *request->plod;
        // Its tile expired while it was read, or another child took the place meanwhile (added by
        // hand, or the file name changed).
        if (request->cancelled || plod.getNumChildren() != request->childNo ||
            !isNamed(request->fileName, plod, request->childNo))
            continue;
        // Done before the tile itself is attached, so it enters the scene with something to draw.
        // A PagedLOD that has gained a child since the read is left alone, as the loader may hand
        // out the same node more than once. First children get no Resident of their own: their
        // bytes are part of the tile's and leave with it.
        for (const Request::FirstChild& first : request->firstChildren)
        {
            if (first.plod->getNumChildren() != 0) continue;
            first.plod->addChild(first.node.get());
            first.plod->setFrameNumber(0, frameNumber);
        }
        plod.addChild(request->node.get());
        // Counts as used now, so that a full budget does not take it out before it is first drawn.
        plod.setFrameNumber(request->childNo, frameNumber);
        Resident resident;
        resident.plod = request->plod;
        resident.childNo = request->childNo;
        resident.node = request->node;
        resident.bytes = request->bytes;
        _residentBytes += resident.bytes;
        _residents.push_back(std::move(resident));
        ++_statistics.numMerged;
    }
}

// Needs both the scene lock and _mutex. Nodes taken out are handed to the caller in released, so
// that destroying them does not happen under the locks.
void DatabasePager::expire(unsigned int frameNumber, std::vector<vrn::ref_ptr<vrn::Node>>& released)
{
    // Children taken out of the scene by someone else no longer count.
    auto gone = [](const Resident& r)
    { return r.plod->getNumChildren() <= r.childNo || r.plod->getChild(r.childNo) != r.node.get(); };
    for (auto itr = _residents.begin(); itr != _residents.end();)
    {
        if (!gone(*itr))
        {
            ++itr;
            continue;
        }
        _residentBytes -= itr->bytes;
        released.push_back(itr->node);
        itr = _residents.erase(itr);
    }

    // Children that could go stay in the scene as long as the budget has room, ready in case the
    // view returns.
    if (!budgetFull() || _residents.empty()) return;

    // A child can go when it is its PagedLOD's last (children stand in range order), may expire,
    // and was not drawn by the last frame. Least recently used first; among equals the one merged
    // first, which is the coarser, and takes whatever was merged below it along.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < _residents.size(); ++i)
    {
        if (expirable(_residents[i], frameNumber)) candidates.push_back(i);
    }
    // The sort must be stable: _residents is kept in merge order, and that order decides between
    // children last used in the same frame.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](std::size_t a, std::size_t b)
                     {
                         const Resident& ra = _residents[a];
                         const Resident& rb = _residents[b];
                         return ra.plod->getFrameNumber(ra.childNo) < rb.plod->getFrameNumber(rb.childNo);
                     });

    // Removals are only marked at first, because erasing from _residents would shift the indices
    // stored in candidates.
    std::vector<bool> removed(_residents.size(), false);
    std::unordered_set<const vrn::PagedLOD*> inside;
    for (std::size_t index : candidates)
    {
        // With a limit of 100 and 130 resident, candidates of 20, 15 and 40 bring the total to 110
        // and then 95, and the third stays.
        if (_residentBytes <= _targetMaximumBytes) break;
        if (removed[index]) continue;
        Resident& r = _residents[index];
        r.plod->removeChildren(r.childNo, 1);
        ++_statistics.numExpired;
        removed[index] = true;
        _residentBytes -= r.bytes;

        // Whatever was merged below it left with it.
        inside.clear();
        // r.node still holds a reference, so the detached subgraph can be walked after its parent
        // has let go of it.
        CollectPagedLODsVisitor collect(inside);
        r.node->accept(collect);
        if (inside.empty()) continue;
        for (std::size_t j = 0; j < _residents.size(); ++j)
        {
            if (removed[j] || !inside.count(_residents[j].plod.get())) continue;
            // Marking these keeps a later candidate from the same subgraph from being taken off
            // the total twice.
            removed[j] = true;
            _residentBytes -= _residents[j].bytes;
        }
        for (auto itr = _requests.begin(); itr != _requests.end();)
        {
            Request& request = *itr->second;
            if (!inside.count(request.plod.get()))
            {
                ++itr;
                continue;
            }
            if (request.state == Request::LOADING)
            {
                // The loading thread still holds a plain pointer to this request, so it cannot be
                // erased. merge() discards the result once it has arrived.
                request.cancelled = true;
                ++itr;
                continue;
            }
            if (request.state == Request::QUEUED) --_numQueued;
            if (request.state == Request::LOADED) --_numArrived;
            // Keeps a loaded node alive past the locked section; for a queued or failed request
            // this is just a null reference.
            released.push_back(request.node);
            itr = _requests.erase(itr);
        }
    }

    // Moves the survivors forward without changing their order, since the next call again relies
    // on _residents being in merge order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < _residents.size(); ++i)
    {
        if (removed[i])
        {
            released.push_back(_residents[i].node);
            continue;
        }
        if (kept != i) _residents[kept] = std::move(_residents[i]);
        ++kept;
    }
    _residents.resize(kept);
}

// Forgets requests and residents but leaves merged children in the scene, where they no longer
// count against the budget or expire. A LOADING request stays because its thread will still write
// to it, and its tile can be merged by a later updateSceneGraph(). The two local lists are
// declared outside the locked block so that nodes are released after the unlock.
void DatabasePager::clear()
{
    std::vector<std::unique_ptr<Request>> dropped;
    std::vector<Resident> residents;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto itr = _requests.begin(); itr != _requests.end();)
        {
            if (itr->second->state == Request::LOADING)
            {
                ++itr;
                continue;
            }
            dropped.push_back(std::move(itr->second));
            itr = _requests.erase(itr);
        }
        _numQueued = 0;
        _numArrived = 0;
        residents.swap(_residents);
        _residentBytes = 0;
    }
    _loadsDone.notify_all();
}

} // namespace vrnUtil
