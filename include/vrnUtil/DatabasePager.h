#pragma once

#include <vrnUtil/DatabaseRequestHandler.h>
#include <vrnUtil/Export.h>

#include <vrn/Node.h>
#include <vrn/PagedLOD.h>
#include <vrn/Referenced.h>
#include <vrn/ref_ptr.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vrn
{
class FrameStamp;
}

namespace vrnUtil
{

/// Keeps the paged children of a scene loaded for the views that draw it.
///
/// The cull records which paged children its view needs (this class is its DatabaseRequestHandler);
/// background threads read them with the Loader handed in by the application; between frames
/// updateSceneGraph() adds what has arrived to its PagedLOD and, while the tiles merged exceed the
/// memory budget, takes out the ones the last frame did not use, least recently used first. A frame
/// never waits for a load: until a finer child arrives the PagedLOD draws the finest one it has.
/// A child whose own PagedLODs come without anything to draw (their first child is a file too) is
/// merged only together with those first children, read on the same thread, so that switching to
/// the finer level never leaves a hole.
///
/// The library starts no threads by itself. Whoever owns the viewer creates the pager, hands it a
/// loader, starts its threads, and gives it to the view:
///
///   vrn::ref_ptr<vrnUtil::DatabasePager> pager = new vrnUtil::DatabasePager(loader);
///   pager->startThreads(2);
///   view->setDatabasePager(pager.get());      // SceneView::frame() calls updateSceneGraph()
///   ...
///   pager->stopThreads();                     // or let the destructor do it
///
/// The loader is called on the pager's threads, several at a time, and must be safe for that. To
/// share tiles with the terrain queries, hand in a loader that takes a tile from the queries' tile
/// cache when it is there (the scene holds it from then on) and reads it otherwise, so that each
/// tile is loaded once between them; queries over the scene find merged tiles in the scene itself.
///
/// Threads and the scene: the scene changes only inside updateSceneGraph(), on the thread that
/// calls it (SceneView::frame()'s thread), and never while a QueryLock is held. An application
/// that runs intersection queries over the paged scene on other threads holds a QueryLock on this
/// pager for each query (any number may be held at once); updateSceneGraph() then leaves the scene
/// alone for that frame and merges at the next frame where no query holds one, so neither the
/// frame nor the queries wait for each other. Queries on the frame's own thread, between frames,
/// need no lock. Several views may share one pager and one frame stamp; each view's frame() calls
/// updateSceneGraph(), and the cull's requests may come from several threads at once.
///
/// What is counted against the budget is an estimate of the memory of each merged subgraph (its
/// arrays, indices and images). Children a PagedLOD marks as never to expire, and everything that
/// came with the scene itself, are not counted and never taken out. When the budget is full of
/// children that are all in use, no new loads start until some fall out of use.
class VRNUTIL_EXPORT DatabasePager : public DatabaseRequestHandler
{
public:
    /// Reads the file a PagedLOD names; called on the pager's threads, possibly several at once.
    class VRNUTIL_EXPORT Loader : public vrn::Referenced
    {
    public:
        /// The subgraph stored in fileName, or null when it cannot be read (the loader says why).
        virtual vrn::ref_ptr<vrn::Node> readNodeFile(const std::string& fileName) = 0;

    protected:
        ~Loader() override;
    };

    /// Holds off updateSceneGraph()'s changes to the scene while a query on another thread runs
    /// over it. Cheap; any number may be held at once, on any threads.
    class VRNUTIL_EXPORT QueryLock
    {
    public:
        explicit QueryLock(DatabasePager& pager);
        ~QueryLock();
        QueryLock(const QueryLock&) = delete;
        QueryLock& operator=(const QueryLock&) = delete;

    private:
        DatabasePager& _pager;
    };

    /// What the pager has done so far.
    struct Statistics
    {
        unsigned int numRequested = 0; ///< distinct requests taken
        unsigned int numLoaded = 0;    ///< files read
        unsigned int numFailed = 0;    ///< files the loader could not read
        unsigned int numMerged = 0;    ///< children added to the scene
        unsigned int numExpired = 0;   ///< children taken out again
    };

    static constexpr std::size_t DEFAULT_TARGET_MAXIMUM_BYTES = std::size_t(512) * 1024 * 1024;

    explicit DatabasePager(Loader* loader = nullptr);

    DatabasePager(const DatabasePager&) = delete;
    DatabasePager& operator=(const DatabasePager&) = delete;

    /// The loader; changed only while no thread runs (ignored otherwise, with a warning).
    void setLoader(Loader* loader);
    Loader* getLoader() { return _loader.get(); }

    /// Starts numThreads loading threads (at least one). False, and nothing started, when threads
    /// already run or there is no loader.
    bool startThreads(unsigned int numThreads = 1);
    /// Lets each thread finish the file it is reading and joins them; requests not yet begun stay
    /// queued for the next startThreads(). The destructor calls it.
    void stopThreads();
    bool isRunning() const;

    /// The memory the merged children may take, in bytes (512 MiB by default).
    void setTargetMaximumBytes(std::size_t bytes);
    std::size_t getTargetMaximumBytes() const;
    /// The memory a subgraph holds as the budget counts it: its arrays, index lists and texture
    /// images, each once however often it is shared, plus a small overhead per node and drawable.
    static std::size_t estimateMemory(vrn::Node& node);
    /// The estimated memory of the merged children still in the scene.
    std::size_t getResidentBytes() const;
    /// The merged children still in the scene.
    unsigned int getNumResidentChildren() const;

    /// The cull's entry: plod needs child childNo. Cheap for a child already asked for.
    void requestNodeFile(vrn::PagedLOD& plod, unsigned int childNo, float priority,
                         const vrn::FrameStamp* frameStamp) override;

    /// Between frames, on the thread that owns the scene, with the stamp of the frame about to be
    /// drawn: merges the children that have arrived, forgets requests the last frame's cull did not
    /// make again, and takes out unused children while over the budget. Never waits for a load.
    void updateSceneGraph(const vrn::FrameStamp& frameStamp);

    /// Requests waiting for a thread, being read, or read and waiting to be merged.
    unsigned int getNumRequestsOutstanding() const;
    /// True when nothing is being read or waiting to be merged, and nothing is waiting for a thread
    /// (or what waits is held back by a budget full of children in use): another frame would change
    /// nothing by itself. Asked on the scene's thread, between frames. False while threads are
    /// stopped and requests wait.
    bool isIdle() const;
    /// Blocks until no file is being read and nothing waits for a thread (or what waits is held back
    /// by a full budget). For offline renders that want the finished picture; returns at once when
    /// no thread runs. Frames never call it.
    void waitForLoads();

    Statistics getStatistics() const;

    /// Forgets every request and every merged child (the scene keeps what was merged, and those
    /// children are neither counted nor expired any more). For when the views get another scene:
    /// until then the pager holds on to the old scene's paged nodes.
    void clear();

protected:
    ~DatabasePager() override;

    struct RequestKey
    {
        const vrn::PagedLOD* plod;
        unsigned int childNo;
        bool operator==(const RequestKey& other) const
        {
            return plod == other.plod && childNo == other.childNo;
        }
    };
    struct RequestKeyHash
    {
        std::size_t operator()(const RequestKey& key) const;
    };

    struct Request
    {
        enum State
        {
            QUEUED,
            LOADING,
            LOADED,
            FAILED
        };
        // Kept alive until merged or dropped; requests are only ever released on the scene's thread.
        vrn::ref_ptr<vrn::PagedLOD> plod;
        unsigned int childNo = 0;
        std::string fileName;
        float priority = 0.0f;
        unsigned int frameNumber = 0;
        State state = QUEUED;
        bool cancelled = false; // its PagedLOD left the scene while the file was read
        bool reported = false;  // a failure has been reported
        vrn::ref_ptr<vrn::Node> node;
        /// The first children of the PagedLODs in node that came without one, read along with it.
        struct FirstChild
        {
            vrn::ref_ptr<vrn::PagedLOD> plod;
            vrn::ref_ptr<vrn::Node> node;
        };
        std::vector<FirstChild> firstChildren;
        std::size_t bytes = 0;
    };

    /// A child this pager merged, with what it counts against the budget.
    struct Resident
    {
        vrn::ref_ptr<vrn::PagedLOD> plod;
        unsigned int childNo = 0;
        vrn::ref_ptr<vrn::Node> node;
        std::size_t bytes = 0;
    };

    void threadLoop();
    /// The queued request with the highest priority, or null; the mutex is held.
    Request* nextRequest();
    bool budgetFull() const { return _residentBytes >= _targetMaximumBytes; }
    bool settled() const;
    /// Whether r may be taken out at the frame numbered frameNumber; reads the scene.
    static bool expirable(const Resident& r, unsigned int frameNumber);
    void merge(std::vector<std::unique_ptr<Request>>& arrived, unsigned int frameNumber);
    void expire(unsigned int frameNumber, std::vector<vrn::ref_ptr<vrn::Node>>& released);

    vrn::ref_ptr<Loader> _loader;

    mutable std::mutex _mutex;
    std::condition_variable _wakeThreads;
    std::condition_variable _loadsDone;
    std::vector<std::thread> _threads;
    bool _stopping = false;

    std::unordered_map<RequestKey, std::unique_ptr<Request>, RequestKeyHash> _requests;
    unsigned int _numQueued = 0;
    unsigned int _numLoading = 0;
    unsigned int _numArrived = 0;

    std::vector<Resident> _residents;
    std::size_t _residentBytes = 0;
    unsigned int _lastFrameNumber = 0;
    std::size_t _targetMaximumBytes = DEFAULT_TARGET_MAXIMUM_BYTES;
    Statistics _statistics;

    std::shared_mutex _sceneMutex;
};

} // namespace vrnUtil
