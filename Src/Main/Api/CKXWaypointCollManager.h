#pragma once
// The waypoint queue: the hand-over point between the host's threads and the transcript worker.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "Foundation/CKXSingleton.h"

class CKXWaypoint;
class CKXWaypointImp;

// Host threads queue waypoints; the worker takes them out in batches of BATCH_SIZE, oldest first. A host thread
// only stamps the waypoint, stores a pointer and, once per batch, moves a batch pointer and runs the wake hook;
// containers for new batches come from a pool that the worker refills, so a host thread rarely allocates.
//
// The queue holds at most MAX_QUEUED waypoints, far more than the worker's safety valve lets through in any
// pass: past that, while the worker cannot run, a new waypoint is released and counted, and the worker logs the
// count when it next takes a batch. After a drained backlog the freed memory goes back to the system.
//
// Lock order: m_lock is taken inside the transcript manager's pass lock, never around it. The wake hook runs with
// m_lock held, so it must do no more than signal the worker.
class CKXWaypointCollManager : public CKXSingleton<CKXWaypointCollManager>
{
public:
    static constexpr std::size_t BATCH_SIZE = 100;
    static constexpr std::size_t MAX_QUEUED = 1000 * BATCH_SIZE;

    using Batch = std::vector<CKXWaypointImp*>;

    CKXWaypointCollManager();
    // Releases every waypoint still queued, held or not.
    ~CKXWaypointCollManager();

    CKXWaypointCollManager(CKXWaypointCollManager const&) = delete;
    CKXWaypointCollManager& operator=(CKXWaypointCollManager const&) = delete;

    // Installed by the transcript manager once it can be woken, and cleared (empty function) before it goes:
    // the queue never reaches for the manager's singleton, which may be in the middle of being built or torn down.
    void SetWaypointAvailableHook(std::function<void()> hook);

    // Stamps the waypoint and queues it; the queue owns it from then on. A null waypoint is ignored. A waypoint
    // that cannot be queued is released.
    void PutWaypoint(CKXWaypoint* waypoint);
    // The oldest full batch, which the caller owns (waypoints and container), or null when there is none.
    // The self checks that the facade entries left for the worker have run on every waypoint taken.
    Batch* GetWaypoints();
    // Appends the waypoints of the batch being filled, in order, to `taken` and empties it; the caller owns
    // them, checked as by GetWaypoints. False, taking nothing, when the queue cannot be locked.
    bool TakePartialBatch(std::vector<CKXWaypointImp*>& taken);

private:
    static Batch* newBatch();
    void rotateCurrentBatch();
    long long nextTimestamp(long long now);
    static void release(CKXWaypointImp* waypoint);
    static void reportDropped(std::size_t dropped);
    static void runPendingSelfChecks(Batch::iterator first, Batch::iterator last);

    // Everything below is guarded by m_lock, which host threads take for a few instructions only; nothing that
    // holds it reaches the queue again.
    std::size_t m_nCount;
    // Entries below m_nCount are valid.
    Batch* m_pCurrent;
    // Oldest at the front; each holds BATCH_SIZE waypoints. Batches wait here while the worker cannot run.
    std::deque<Batch*> m_dqFull;
    std::deque<Batch*> m_dqSpare;
    // The newest stamp given: stamps never go back, even when the wall clock does.
    long long m_llLastTimestamp;
    // Waypoints released since the worker last took a batch because MAX_QUEUED were waiting.
    std::size_t m_nDropped;
    // Full batches taken since the freed memory last went back to the system.
    std::size_t m_nTakenSinceTrim;
    std::function<void()> m_fnWaypointAvailable;
    std::mutex m_lock;
};
