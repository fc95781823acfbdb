#pragma once
// The waypoint queue: the hand-over point between the host's threads and the transcript worker.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Foundation/CKXSingleton.h"

class CKXWaypoint;
class CKXWaypointImp;

// Host threads queue waypoints; the worker takes them out in batches of BATCH_SIZE, oldest first. A host thread
// takes no lock: it claims the next place with one compare-and-swap, stamps the waypoint with the clock, stores the
// pointer there and, once per batch, runs the wake hook. The places form a ring of RING_SIZE entries made with
// the queue, so a host thread never allocates.
//
// Queue order is the order of the claims. Two threads may claim in one order and read the clock in the other, and
// the worker drops a waypoint stamped earlier than the one before it: so the worker, taking the waypoints in queue
// order, raises each stamp to the newest one before it, which is the stamp the waypoint would have had if stamping
// and claiming were one step. A place claimed but not yet stored ends what a take hands over, so a waypoint never
// overtakes one queued before it; the straggler is taken with the next batch or pass.
//
// The queue holds at most MAX_QUEUED waypoints, far more than the worker's safety valve lets through in any
// pass: past that, while the worker cannot run, a new waypoint is released and counted without a claim, and the
// worker logs the count when it next takes a batch. The first drop after each take wakes the worker: a take that
// stopped at a straggler may have left the queue full, and then no claim would ever complete a batch again. After
// a drained backlog the freed memory goes back to the system, once.
//
// Lock order: m_takeLock is taken inside the transcript manager's pass lock, never around it. m_hookLock is taken
// by the host thread that completes a batch, around the wake hook, which must do no more than signal the worker.
class CKXWaypointCollManager : public CKXSingleton<CKXWaypointCollManager>
{
public:
    static constexpr std::size_t BATCH_SIZE = 100;
    static constexpr std::size_t MAX_QUEUED = 1000 * BATCH_SIZE;
    // Places beyond MAX_QUEUED that only the stop's waypoints and crash reports may take, so that a full queue
    // still keeps them.
    static constexpr std::size_t RESERVED_PLACES = 64;

    using Batch = std::vector<CKXWaypointImp*>;
    // Reads the time stamps; the library's clock unless a test drives the queue's interleavings.
    using Clock = long long (*)();

    enum EKXPut
    {
        KX_PUT_HOST,  // a host's waypoint: within MAX_QUEUED
        KX_PUT_LAST,  // one of the stop's waypoints: also into the reserved places
        KX_PUT_CRASH, // a crash report, maybe from a signal handler: reserved places, no lock taken, and not
                      // released when even those are full (releasing reaches the object pool)
    };

    CKXWaypointCollManager();
    explicit CKXWaypointCollManager(Clock clock);
    // Releases every waypoint still queued, held or not.
    ~CKXWaypointCollManager();

    CKXWaypointCollManager(CKXWaypointCollManager const&) = delete;
    CKXWaypointCollManager& operator=(CKXWaypointCollManager const&) = delete;

    // Installed by the transcript manager once it can be woken, and cleared (empty function) before it goes:
    // the queue never reaches for the manager's singleton, which may be in the middle of being built or torn down.
    // Once this returns, a hook replaced or cleared is no longer running.
    void SetWaypointAvailableHook(std::function<void()> hook);

    // Stamps the waypoint and queues it; the queue owns it from then on. A null waypoint is ignored. A waypoint
    // that cannot be queued is released.
    void PutWaypoint(CKXWaypoint* waypoint, EKXPut kind = KX_PUT_HOST);
    // The next BATCH_SIZE waypoints, which the caller owns (waypoints and container), or null while fewer are
    // queued. The self checks that the facade entries left for the worker have run on every waypoint taken.
    Batch* GetWaypoints();
    // Appends every waypoint queued and not yet taken, in order, to `taken`; the caller owns them, checked as by
    // GetWaypoints. False, taking nothing, when the queue cannot be locked.
    bool TakePartialBatch(std::vector<CKXWaypointImp*>& taken);

    // Waypoints queued and not yet taken; and waypoints released at the bound since the queue was made. For
    // benchmarks, which must tell the queued path from the dropping one.
    std::uint64_t Waiting() const;
    std::uint64_t Dropped() const;

private:
    // Host threads write the claim counter, the worker the taken counter: each on a cache line of its own.
    struct alignas(64) CKXCounter
    {
        std::atomic<std::uint64_t> m_nValue{0};
    };

    std::uint64_t waiting() const;
    std::size_t filledAfterHead(std::size_t wanted) const;
    void takeFromHead(std::size_t count, std::vector<CKXWaypointImp*>& taken);
    void wakeWorker();
    static std::size_t dropStripe();
    std::size_t takeDropped();
    static void release(CKXWaypointImp* waypoint);
    static void reportDropped(std::size_t dropped);
    static void runPendingSelfChecks(Batch::iterator first, Batch::iterator last);

    // Host threads that find the queue full count where they do not meet each other.
    static constexpr std::size_t DROP_STRIPES = 16;

    // Places claimed by host threads since the queue was made; the next claim takes m_nClaimed.
    CKXCounter m_nClaimed;
    // Places taken by the worker; written under m_takeLock, read by host threads for the bound.
    CKXCounter m_nTaken;
    // Waypoints released since the worker last took a batch because MAX_QUEUED were waiting, in stripes summed
    // by the worker.
    CKXCounter m_aDropped[DROP_STRIPES];
    // Set by the first drop after a take, which wakes the worker; cleared by each take.
    std::atomic<bool> m_bDropWoke{false};
    // The ring: place n is entry n % RING_SIZE; null once taken, until a later claim of it stores a waypoint.
    static constexpr std::size_t RING_SIZE = MAX_QUEUED + RESERVED_PLACES;
    std::unique_ptr<std::atomic<CKXWaypointImp*>[]> const m_aPlaces;
    Clock const m_pClock;

    // Guards the taking side below: the worker, and the tearing-down host thread's last pass. Host threads never
    // take it.
    std::mutex m_takeLock;
    // The newest stamp handed over: stamps never go back, even when the wall clock does.
    long long m_llLastTimestamp;
    // The most waypoints found waiting at a take since the freed memory last went back to the system.
    std::uint64_t m_nBacklogSinceTrim;
    // Drops the worker has summed from the stripes.
    std::atomic<std::uint64_t> m_nDroppedTotal{0};

    // Guards m_fnWaypointAvailable.
    std::mutex m_hookLock;
    std::function<void()> m_fnWaypointAvailable;
};
