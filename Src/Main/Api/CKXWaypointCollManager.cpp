#include "Api/CKXWaypointCollManager.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "Api/CKXWaypointImp.h"
#include "CKXPlatformMemory.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXUtil.h"

namespace
{
constexpr std::size_t INITIAL_SPARE_COUNT = 2;
// A drained backlog of at least this many batches gives its memory back; smaller ones are soon reused.
constexpr std::size_t TRIM_AFTER_BATCHES = 100;

using QueueLock = std::unique_lock<std::mutex>;

// An unowned lock when the mutex cannot be taken (the platform refused it), so that callers take their failure
// path instead of throwing into a host or worker thread.
QueueLock LockQueue(std::mutex& mutex)
{
    try
    {
        return QueueLock(mutex);
    }
    catch (std::system_error const&)
    {
        return QueueLock();
    }
}

void LogError(char const* text)
{
    CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR, text);
}
} // namespace

CKXWaypointCollManager::CKXWaypointCollManager()
    : m_nCount(0), m_pCurrent(nullptr), m_llLastTimestamp(0), m_nDropped(0), m_nTakenSinceTrim(0)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pCurrent = newBatch();
    for (std::size_t i = 0; i < INITIAL_SPARE_COUNT; ++i)
        m_dqSpare.push_back(newBatch());
}

CKXWaypointCollManager::~CKXWaypointCollManager()
{
    QueueLock lock = LockQueue(m_lock);
    if (!lock.owns_lock())
        return;
    try
    {
        for (Batch* spare : m_dqSpare)
            delete spare;
        m_dqSpare.clear();
        while (!m_dqFull.empty())
        {
            Batch* full = m_dqFull.front();
            m_dqFull.pop_front();
            for (CKXWaypointImp* waypoint : *full)
                release(waypoint);
            delete full;
        }
        std::size_t const count = std::exchange(m_nCount, 0);
        for (std::size_t i = 0; i < count; ++i)
            release((*m_pCurrent)[i]);
        delete std::exchange(m_pCurrent, nullptr);
    }
    catch (...)
    {
        // A waypoint that throws while it is released ends the release; what is left stays allocated rather
        // than an exception leaving a destructor.
    }
}

void CKXWaypointCollManager::SetWaypointAvailableHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_fnWaypointAvailable = std::move(hook);
}

void CKXWaypointCollManager::PutWaypoint(CKXWaypoint* waypoint)
{
    if (waypoint == nullptr)
        return;
    auto* queued = static_cast<CKXWaypointImp*>(waypoint);
    // The clock is read before the lock is taken, so that host threads hold it only for a few instructions.
    long long const now = CKXUtil::GetGTMTimestamp();
    QueueLock lock = LockQueue(m_lock);
    if (!lock.owns_lock())
    {
        // The caller handed the waypoint over; dropping it without a release would leak it.
        release(queued);
        LogError("CKXWaypointCollManager::PutWaypoint: the queue cannot be locked, waypoint dropped.\n");
        return;
    }
    if (m_dqFull.size() * BATCH_SIZE + m_nCount >= MAX_QUEUED)
    {
        ++m_nDropped;
        lock.unlock();
        release(queued);
        return;
    }
    // Stamped and stored under one hold of the lock: the order of the queue is the order of the stamps.
    queued->SetTimestamp(nextTimestamp(now));
    (*m_pCurrent)[m_nCount] = queued;
    if (++m_nCount < BATCH_SIZE)
        return;
    try
    {
        rotateCurrentBatch();
    }
    catch (std::bad_alloc const&)
    {
        // No container for the next batch: this waypoint gives up its place, so the batch stays below full and
        // the next waypoint tries again.
        --m_nCount;
        release(queued);
        LogError("CKXWaypointCollManager::PutWaypoint: out of memory, waypoint dropped.\n");
        return;
    }
    if (m_fnWaypointAvailable)
        m_fnWaypointAvailable();
}

CKXWaypointCollManager::Batch* CKXWaypointCollManager::GetWaypoints()
{
    QueueLock lock = LockQueue(m_lock);
    if (!lock.owns_lock())
        return nullptr;
    std::size_t const dropped = std::exchange(m_nDropped, 0);
    if (m_dqFull.empty())
    {
        // The worker has released every batch it took before asking again, so a drained backlog is free now.
        bool const trim = m_nTakenSinceTrim >= TRIM_AFTER_BATCHES;
        if (trim)
            m_nTakenSinceTrim = 0;
        lock.unlock();
        reportDropped(dropped);
        if (trim)
            CKXPlatformMemory::ReturnFreeMemory();
        return nullptr;
    }
    ++m_nTakenSinceTrim;
    try
    {
        m_dqSpare.push_back(newBatch());
    }
    catch (std::bad_alloc const&)
    {
        // The pool only saves host threads an allocation; the batch still goes to the worker.
    }
    Batch* oldest = m_dqFull.front();
    m_dqFull.pop_front();
    lock.unlock();
    reportDropped(dropped);
    runPendingSelfChecks(oldest->begin(), oldest->end());
    return oldest;
}

bool CKXWaypointCollManager::TakePartialBatch(std::vector<CKXWaypointImp*>& taken)
{
    QueueLock lock = LockQueue(m_lock);
    if (!lock.owns_lock())
        return false;
    std::size_t const first = taken.size();
    taken.insert(taken.end(), m_pCurrent->begin(), m_pCurrent->begin() + static_cast<std::ptrdiff_t>(m_nCount));
    m_nCount = 0;
    lock.unlock();
    runPendingSelfChecks(taken.begin() + static_cast<std::ptrdiff_t>(first), taken.end());
    return true;
}

CKXWaypointCollManager::Batch* CKXWaypointCollManager::newBatch()
{
    return new Batch(BATCH_SIZE, nullptr);
}

// Moves the filled current batch to the full list and makes a spare (or, with none left, a new container) the
// current batch. Throws std::bad_alloc with nothing changed.
void CKXWaypointCollManager::rotateCurrentBatch()
{
    bool const fromPool = !m_dqSpare.empty();
    Batch* next = fromPool ? m_dqSpare.front() : newBatch();
    try
    {
        m_dqFull.push_back(m_pCurrent);
    }
    catch (std::bad_alloc const&)
    {
        if (!fromPool)
            delete next;
        throw;
    }
    if (fromPool)
        m_dqSpare.pop_front();
    m_pCurrent = next;
    m_nCount = 0;
}

// The worker drops a waypoint stamped earlier than one before it, so a wall clock stepped back (or a thread that
// read the clock just before another) would otherwise cost waypoints, the crash and shutdown ones included.
long long CKXWaypointCollManager::nextTimestamp(long long now)
{
    m_llLastTimestamp = std::max(now, m_llLastTimestamp);
    return m_llLastTimestamp;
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
