#include "Events/CKXWaypointCollManager.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "Events/CKXObjectPool.h"
#include "Events/CKXWaypointImp.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXUtil.h"
#include "Platform/CKXPlatformMemory.h"

namespace
{
// A drained backlog gives its memory back once, when at least this many waypoints waited at once. A queue that
// only ever holds a few batches, however many pass through it, keeps its blocks: the next ones reuse them, where
// memory given back would be faulted in again by the next burst.
constexpr std::uint64_t TRIM_AFTER_BACKLOG = 100 * CKXWaypointCollManager::BATCH_SIZE;

using TakeLock = std::unique_lock<std::mutex>;

std::atomic<unsigned> g_nextDropStripe{0};
thread_local int t_dropStripe = -1;

// An unowned lock when the mutex cannot be taken (the platform refused it), so that callers take their failure
// path instead of throwing into a host or worker thread.
TakeLock LockTaking(std::mutex& mutex)
{
    try
    {
        return TakeLock(mutex);
    }
    catch (std::system_error const&)
    {
        return TakeLock();
    }
}
} // namespace

CKXWaypointCollManager::CKXWaypointCollManager() : CKXWaypointCollManager(&CKXUtil::GetGTMTimestamp) {}

CKXWaypointCollManager::CKXWaypointCollManager(Clock clock)
    : m_aPlaces(new std::atomic<CKXWaypointImp*>[RING_SIZE]()), m_pClock(clock), m_llLastTimestamp(0),
      m_nBacklogSinceTrim(0)
{
}

CKXWaypointCollManager::~CKXWaypointCollManager()
{
    TakeLock lock = LockTaking(m_takeLock);
    if (!lock.owns_lock())
        return;
    try
    {
        // No host thread queues during the tear-down, so every claimed place holds its waypoint.
        std::uint64_t const claimed = m_nClaimed.m_nValue.load(std::memory_order_acquire);
        for (std::uint64_t place = m_nTaken.m_nValue.load(std::memory_order_relaxed); place < claimed; ++place)
            release(m_aPlaces[place % RING_SIZE].exchange(nullptr, std::memory_order_acquire));
        m_nTaken.m_nValue.store(claimed, std::memory_order_release);
    }
    catch (...)
    {
        // A waypoint that throws while it is released ends the release; what is left stays allocated rather
        // than an exception leaving a destructor.
    }
}

void CKXWaypointCollManager::SetWaypointAvailableHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_hookLock);
    m_fnWaypointAvailable = std::move(hook);
}

void CKXWaypointCollManager::PutWaypoint(CKXWaypoint* waypoint, EKXPut kind)
{
    if (waypoint == nullptr)
        return;
    auto* queued = static_cast<CKXWaypointImp*>(waypoint);
    std::size_t const bound = kind == KX_PUT_HOST ? MAX_QUEUED : RING_SIZE;
    // A crash report wakes nobody: the hook's lock and the worker's wake-up may be held by the thread it
    // interrupted. The next batch or pass takes it.
    bool const wakes = kind != KX_PUT_CRASH;
    std::uint64_t place = m_nClaimed.m_nValue.load(std::memory_order_relaxed);
    do
    {
        // Acquire: the worker emptied the place before it counted it taken. A place read before the worker took
        // past it is stale, not a full queue: the exchange below fails and reads it again.
        std::uint64_t const taken = m_nTaken.m_nValue.load(std::memory_order_acquire);
        if (place >= taken && place - taken >= bound)
        {
            m_aDropped[dropStripe()].m_nValue.fetch_add(1, std::memory_order_relaxed);
            // A crash report that finds even the reserved places taken is left to the operating system: its
            // release would reach the object pool, which the thread it interrupted may be in the middle of.
            if (kind != KX_PUT_CRASH)
                release(queued);
            if (wakes && !m_bDropWoke.load(std::memory_order_relaxed) && !m_bDropWoke.exchange(true))
                wakeWorker();
            return;
        }
    } while (!m_nClaimed.m_nValue.compare_exchange_weak(place, place + 1, std::memory_order_relaxed));
    // The worker raises the stamp where an earlier claim carries a later one.
    queued->SetTimestamp(m_pClock());
    m_aPlaces[place % RING_SIZE].store(queued, std::memory_order_release);
    if (wakes && (place + 1) % BATCH_SIZE == 0)
        wakeWorker();
}

CKXWaypointCollManager::Batch* CKXWaypointCollManager::GetWaypoints()
{
    TakeLock lock = LockTaking(m_takeLock);
    if (!lock.owns_lock())
        return nullptr;
    m_bDropWoke.store(false);
    std::size_t const dropped = takeDropped();
    if (filledAfterHead(BATCH_SIZE) < BATCH_SIZE)
    {
        // The worker has released every batch it took before asking again, so a drained backlog is free now.
        bool const trim = m_nBacklogSinceTrim >= TRIM_AFTER_BACKLOG;
        if (trim)
            m_nBacklogSinceTrim = 0;
        lock.unlock();
        reportDropped(dropped);
        if (trim)
        {
            CKXObjectPool::ReturnFreeSlabs();
            CKXPlatformMemory::ReturnFreeMemory();
        }
        return nullptr;
    }
    std::unique_ptr<Batch> batch;
    try
    {
        batch = std::make_unique<Batch>();
        batch->reserve(BATCH_SIZE);
    }
    catch (std::bad_alloc const&)
    {
        // The waypoints stay queued for the next try.
        m_nDroppedTotal.fetch_sub(dropped, std::memory_order_relaxed);
        m_aDropped[0].m_nValue.fetch_add(dropped, std::memory_order_relaxed);
        return nullptr;
    }
    m_nBacklogSinceTrim = std::max(m_nBacklogSinceTrim, waiting());
    takeFromHead(BATCH_SIZE, *batch);
    lock.unlock();
    reportDropped(dropped);
    runPendingSelfChecks(batch->begin(), batch->end());
    return batch.release();
}

bool CKXWaypointCollManager::TakePartialBatch(std::vector<CKXWaypointImp*>& taken)
{
    TakeLock lock = LockTaking(m_takeLock);
    if (!lock.owns_lock())
        return false;
    m_bDropWoke.store(false);
    std::size_t const first = taken.size();
    takeFromHead(filledAfterHead(RING_SIZE), taken);
    lock.unlock();
    runPendingSelfChecks(taken.begin() + static_cast<std::ptrdiff_t>(first), taken.end());
    return true;
}

// How many places from the first untaken one on hold a waypoint without a gap, up to wanted. Under m_takeLock.
std::size_t CKXWaypointCollManager::filledAfterHead(std::size_t wanted) const
{
    std::uint64_t const head = m_nTaken.m_nValue.load(std::memory_order_relaxed);
    std::uint64_t const claimed = m_nClaimed.m_nValue.load(std::memory_order_acquire);
    std::size_t const limit = std::min<std::uint64_t>(wanted, claimed - head);
    std::size_t count = 0;
    while (count < limit && m_aPlaces[(head + count) % RING_SIZE].load(std::memory_order_acquire) != nullptr)
        ++count;
    return count;
}

// Moves count filled places, from the first untaken one on, to taken, raising stamps so that they never go back
// along the queue, and frees the places for later claims. Under m_takeLock; taken has room for count more.
void CKXWaypointCollManager::takeFromHead(std::size_t count, std::vector<CKXWaypointImp*>& taken)
{
    std::uint64_t const head = m_nTaken.m_nValue.load(std::memory_order_relaxed);
    taken.reserve(taken.size() + count);
    for (std::size_t i = 0; i < count; ++i)
    {
        CKXWaypointImp* waypoint = m_aPlaces[(head + i) % RING_SIZE].exchange(nullptr, std::memory_order_acquire);
        m_llLastTimestamp = std::max(waypoint->GetTimestamp(), m_llLastTimestamp);
        waypoint->SetTimestamp(m_llLastTimestamp);
        taken.push_back(waypoint);
    }
    // Release: a host thread that sees the places counted taken finds them empty.
    m_nTaken.m_nValue.store(head + count, std::memory_order_release);
}

std::size_t CKXWaypointCollManager::dropStripe()
{
    if (t_dropStripe < 0)
        t_dropStripe = static_cast<int>(g_nextDropStripe.fetch_add(1, std::memory_order_relaxed) % DROP_STRIPES);
    return static_cast<std::size_t>(t_dropStripe);
}

std::size_t CKXWaypointCollManager::takeDropped()
{
    std::size_t dropped = 0;
    for (CKXCounter& stripe : m_aDropped)
        dropped += stripe.m_nValue.exchange(0, std::memory_order_relaxed);
    m_nDroppedTotal.fetch_add(dropped, std::memory_order_relaxed);
    return dropped;
}

std::uint64_t CKXWaypointCollManager::Waiting() const
{
    return waiting();
}

std::uint64_t CKXWaypointCollManager::waiting() const
{
    std::uint64_t const taken = m_nTaken.m_nValue.load(std::memory_order_acquire);
    std::uint64_t const claimed = m_nClaimed.m_nValue.load(std::memory_order_acquire);
    return claimed > taken ? claimed - taken : 0;
}

std::uint64_t CKXWaypointCollManager::Dropped() const
{
    std::uint64_t dropped = m_nDroppedTotal.load(std::memory_order_relaxed);
    for (CKXCounter const& stripe : m_aDropped)
        dropped += stripe.m_nValue.load(std::memory_order_relaxed);
    return dropped;
}

void CKXWaypointCollManager::wakeWorker()
{
    std::lock_guard<std::mutex> guard(m_hookLock);
    if (m_fnWaypointAvailable)
        m_fnWaypointAvailable();
}

// The self checks the facade entries left to the worker, so that host threads do not pay for them.
void CKXWaypointCollManager::runPendingSelfChecks(Batch::iterator first, Batch::iterator last)
{
    for (; first != last; ++first)
    {
        try
        {
            (*first)->RunPendingSelfCheck();
        }
        catch (std::bad_alloc const&)
        {
            // The waypoint goes on as the host built it; a transcript's own check tries again.
        }
    }
}

void CKXWaypointCollManager::reportDropped(std::size_t dropped)
{
    if (dropped == 0)
        return;
    CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR,
                                        "CKXWaypointCollManager: %lu waypoints were dropped: the queue was full.\n",
                                        static_cast<unsigned long>(dropped));
}

void CKXWaypointCollManager::release(CKXWaypointImp* waypoint)
{
    if (waypoint == nullptr)
        return;
    waypoint->SetHeld(false);
    waypoint->Dispose();
}
