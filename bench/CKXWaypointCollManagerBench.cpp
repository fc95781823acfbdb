// What a host thread pays to queue a waypoint, from one and from eight threads, while a worker woken by the
// queue takes the full batches as the transcript worker would; and what a queued waypoint costs in memory, and
// how much of it a drained backlog gives back.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "CKXBenchSupport.h"
#include "Events/CKXWaypointCollManager.h"
#include "Events/CKXWaypointImp.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"

namespace
{
// The queue and a worker that frees the containers it takes. The waypoints belong to the producing threads,
// which queue the same one again and again, so the worker must not release them.
class CKXQueueWithWorker
{
public:
    CKXQueueWithWorker()
    {
        m_queue.SetWaypointAvailableHook(
            [this]
            {
                std::lock_guard<std::mutex> guard(m_wakeLock);
                m_bWoken = true;
                m_wakeUp.notify_one();
            });
        m_worker = std::thread([this] { run(); });
    }

    ~CKXQueueWithWorker()
    {
        {
            std::lock_guard<std::mutex> guard(m_wakeLock);
            m_bStopping = true;
            m_wakeUp.notify_one();
        }
        m_worker.join();
        drain();
        std::vector<CKXWaypointImp*> partial;
        m_queue.TakePartialBatch(partial);
    }

    CKXQueueWithWorker(CKXQueueWithWorker const&) = delete;
    CKXQueueWithWorker& operator=(CKXQueueWithWorker const&) = delete;

    CKXWaypointCollManager& Queue() { return m_queue; }

private:
    void run()
    {
        for (;;)
        {
            std::unique_lock<std::mutex> lock(m_wakeLock);
            m_wakeUp.wait(lock, [this] { return m_bWoken || m_bStopping; });
            m_bWoken = false;
            if (m_bStopping)
                return;
            lock.unlock();
            drain();
        }
    }

    void drain()
    {
        while (CKXWaypointCollManager::Batch* batch = m_queue.GetWaypoints())
            delete batch;
    }

    CKXWaypointCollManager m_queue;
    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    bool m_bWoken = false;
    bool m_bStopping = false;
    std::thread m_worker;
};

std::unique_ptr<CKXQueueWithWorker> g_queue;

void StartQueue(benchmark::State const&)
{
    g_queue = std::make_unique<CKXQueueWithWorker>();
}

void StopQueue(benchmark::State const&)
{
    g_queue.reset();
}

// Queued again and again by one thread; when the queue is full it releases the waypoint, which stays.
class CKXReusedWaypoint : public CKXWaypointImp
{
public:
    CKXReusedWaypoint() : CKXWaypointImp(L"CommandInvoked") {}
    void Dispose() override {}
};

// One per producing thread; they outlive the queue, which still lists them when it is taken down.
CKXReusedWaypoint g_waypoints[8];

void PutWaypoint(benchmark::State& state)
{
    CKXReusedWaypoint& waypoint = g_waypoints[state.thread_index()];
    waypoint.SetHeld(true);
    CKXWaypointCollManager& queue = g_queue->Queue();
    for (auto _ : state)
        queue.PutWaypoint(&waypoint);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PutWaypoint)->Setup(StartQueue)->Teardown(StopQueue)->UseRealTime()->Threads(1)->Threads(8);

// Distinct waypoint and state names.
constexpr int NAME_COUNT = 50;

// Three states of two attributes each, a text and an integer; names repeat across waypoints as a host's do.
CKXWaypoint* BuildWaypoint(int i)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create((L"Product.Waypoint " + std::to_wstring(i % NAME_COUNT)).c_str());
    for (int s = 0; s < 3; ++s)
    {
        CKXState* state = CKXState::Create((L"Product.State " + std::to_wstring((i + s) % NAME_COUNT)).c_str());
        state->AddAttribute(CKXAttribute::Create(L"Product.CommandName", L"Edit.Paste"));
        state->AddAttribute(CKXAttribute::Create(L"Product.SelectionCount", i % 1000));
        waypoint->AddState(state);
    }
    static_cast<CKXWaypointImp*>(waypoint)->SetHeld(true);
    return waypoint;
}

void Release(CKXWaypointImp* waypoint)
{
    waypoint->SetHeld(false);
    waypoint->Dispose();
}

// A backlog of queued waypoints that no worker takes, then drained as the worker would. Reports the memory per
// queued waypoint (the resident growth: the pool maps its slabs itself, past the allocator's counts) and the
// resident memory the process still holds after the drain, above what it held before.
// The names are met once before: the table that keeps them is the process's, whatever the backlog (its first
// blocks are about 1 MB).
void QueuedWaypointMemory(benchmark::State& state)
{
    constexpr int BACKLOG = 100000;
    double perWaypoint = 0;
    double keptAfterDrain = 0;
    for (int i = 0; i < NAME_COUNT; ++i)
        Release(static_cast<CKXWaypointImp*>(BuildWaypoint(i)));
    for (auto _ : state)
    {
        double const residentBefore = NKXBench::ResidentBytes();
        auto queue = std::make_unique<CKXWaypointCollManager>();
        double const residentQueue = NKXBench::ResidentBytes();
        for (int i = 0; i < BACKLOG; ++i)
            queue->PutWaypoint(BuildWaypoint(i));
        perWaypoint = (NKXBench::ResidentBytes() - residentQueue) / BACKLOG;
        while (CKXWaypointCollManager::Batch* batch = queue->GetWaypoints())
        {
            for (CKXWaypointImp* waypoint : *batch)
                Release(waypoint);
            delete batch;
        }
        std::vector<CKXWaypointImp*> partial;
        queue->TakePartialBatch(partial);
        for (CKXWaypointImp* waypoint : partial)
            Release(waypoint);
        keptAfterDrain = NKXBench::ResidentBytes() - residentBefore;
        queue.reset();
    }
    state.counters["bytes_per_waypoint"] = perWaypoint;
    state.counters["resident_kept_MB"] = keptAfterDrain / (1024.0 * 1024.0);
}
BENCHMARK(QueuedWaypointMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
