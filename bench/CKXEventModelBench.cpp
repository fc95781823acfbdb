// What a host thread pays to build a waypoint and hand it to a started library, from one and from eight threads,
// and to convert names to UTF-8. CPU time is per host thread: the transcript worker's share is not in it.
//
// The queued benchmarks take the path a host takes: the worker drains the queue while the host reports, and a
// host thread waits (clock stopped) whenever the queue holds more than a round, so nothing is dropped at the
// queue's bound; "dropped" reports what was, and must stay 0. The drop path, far past the bound, is its own
// benchmark.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "CKXBenchSupport.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Events/CKXWaypointCollManager.h"
#include "Foundation/CKXString.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

namespace
{
NKXBench::CKXBenchFolders* g_folders = nullptr;
std::uint64_t g_nDroppedAtStart = 0;

CKXWaypointCollManager& Queue()
{
    return *CKXWaypointCollManager::GetInstance();
}

// A library started as a host starts it, with the usage-data channel on and the analytics channel off, so the
// waypoints go through the queue to the transcript worker.
void StartLibrary(benchmark::State const&)
{
    g_folders = new NKXBench::CKXBenchFolders();
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    manager->SetLX4OptIn(true);
    manager->SetPEXOptIn(false);
    CKXConfigManager::ReleaseInstance();
    CKXFacade::Initialize(CKXWaypoint::Create(L"HostStart"), nullptr, nullptr, L"{user}", 1033, 0, 0, 0,
                          LX4_MODE_RELEASE, L"SN-0001");
    g_nDroppedAtStart = Queue().Dropped();
}

void StopLibrary(benchmark::State const&)
{
    CKXFacade::Uninitialize(nullptr);
    delete g_folders;
    g_folders = nullptr;
}

// One state of six attributes as a document application reports them: three texts, two integers and a double.
CKXWaypoint* BuildWaypoint()
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(L"Product.DocumentSaved");
    CKXState* state = CKXState::Create(L"Product.Document");
    state->AddAttribute(CKXAttribute::Create(L"Product.DocumentPath", L"/home/user/report.pdf"));
    state->AddAttribute(CKXAttribute::Create(L"Product.DocumentTitle", L"Quarterly report"));
    state->AddAttribute(CKXAttribute::Create(L"Product.DocumentFormat", L"application/pdf"));
    state->AddAttribute(CKXAttribute::Create(L"Product.PageCount", 12));
    state->AddAttribute(CKXAttribute::Create(L"Product.ByteCount", 48213LL));
    state->AddAttribute(CKXAttribute::Create(L"Product.SaveSeconds", 1.25));
    waypoint->AddState(state);
    return waypoint;
}

// Waypoints a thread queues between two looks at the queue: eight threads' rounds stay below the bound.
constexpr std::uint64_t ROUND = 10000;

// With the clock stopped, waits until the worker has taken all but a round's worth.
void WaitForTheWorker(benchmark::State& state)
{
    state.PauseTiming();
    while (Queue().Waiting() > ROUND)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.ResumeTiming();
}

void ReportDrops(benchmark::State& state)
{
    if (state.thread_index() == 0)
        state.counters["dropped"] = static_cast<double>(Queue().Dropped() - g_nDroppedAtStart);
}

void BuildAndReachWaypoint(benchmark::State& state)
{
    std::uint64_t inRound = 0;
    for (auto _ : state)
    {
        CKXFacade::WaypointReached(BuildWaypoint());
        if (++inRound == ROUND)
        {
            inRound = 0;
            WaitForTheWorker(state);
        }
    }
    state.SetItemsProcessed(state.iterations());
    ReportDrops(state);
}
// The worker writes a few hundred thousand waypoints a second: fixed counts keep the runs to seconds.
BENCHMARK(BuildAndReachWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(1)->Iterations(300000);
BENCHMARK(BuildAndReachWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(8)->Iterations(50000);

// The hand-over alone: the waypoints of a round are built with the clock stopped.
void ReachBuiltWaypoint(benchmark::State& state)
{
    constexpr std::size_t BUILT = 1000;
    std::vector<CKXWaypoint*> built(BUILT);
    std::uint64_t inRound = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (CKXWaypoint*& waypoint : built)
            waypoint = BuildWaypoint();
        if ((inRound += BUILT) >= ROUND)
        {
            inRound = 0;
            while (Queue().Waiting() > ROUND)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.ResumeTiming();
        for (CKXWaypoint* waypoint : built)
            CKXFacade::WaypointReached(waypoint);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(BUILT));
    ReportDrops(state);
}
BENCHMARK(ReachBuiltWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(1)->Iterations(300);
BENCHMARK(ReachBuiltWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(8)->Iterations(50);

// Far past the queue's bound: the worker cannot keep up, so nearly every waypoint is built and released on the
// host thread at the bound.
void BuildAndDropWaypoint(benchmark::State& state)
{
    for (auto _ : state)
        CKXFacade::WaypointReached(BuildWaypoint());
    state.SetItemsProcessed(state.iterations());
    ReportDrops(state);
}
BENCHMARK(BuildAndDropWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(1)->Threads(8);

// Eight host threads queue a backlog of the queue's size at once; the worker drains it and writes it. Reports the
// resident memory the process keeps afterwards above what it held after a first round of a hundredth of that
// (which met the names, the threads' first blocks and the worker's first transcript). The lowest figure over a few
// seconds after the drain counts: the worker gives memory back once it has released the last batch.
void ResidentAfterDrainedBacklog(benchmark::State& state)
{
    constexpr int THREADS = 8;
    constexpr std::uint64_t BACKLOG = CKXWaypointCollManager::MAX_QUEUED;
    auto const report = [](std::uint64_t count)
    {
        std::vector<std::thread> threads;
        threads.reserve(THREADS);
        for (int t = 0; t < THREADS; ++t)
            threads.emplace_back(
                [count]
                {
                    for (std::uint64_t i = 0; i < count / THREADS; ++i)
                        CKXFacade::WaypointReached(BuildWaypoint());
                });
        for (std::thread& thread : threads)
            thread.join();
    };
    auto const drained = []
    {
        while (Queue().Waiting() >= CKXWaypointCollManager::BATCH_SIZE)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto const lowestResident = []
    {
        double lowest = NKXBench::ResidentBytes();
        for (int i = 0; i < 30; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lowest = std::min(lowest, NKXBench::ResidentBytes());
        }
        return lowest;
    };
    double kept = 0;
    for (auto _ : state)
    {
        report(BACKLOG / 100);
        drained();
        double const before = lowestResident();
        report(BACKLOG);
        drained();
        kept = lowestResident() - before;
    }
    state.counters["resident_kept_MB"] = kept / (1024.0 * 1024.0);
    ReportDrops(state);
}
BENCHMARK(ResidentAfterDrainedBacklog)
    ->Setup(StartLibrary)
    ->Teardown(StopLibrary)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Building and releasing without the library: the event model alone.
void BuildAndDisposeWaypoint(benchmark::State& state)
{
    for (auto _ : state)
    {
        CKXWaypoint* waypoint = BuildWaypoint();
        benchmark::DoNotOptimize(waypoint->GetLastState());
        waypoint->Dispose();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildAndDisposeWaypoint)->Threads(1)->Threads(8);

void ConvertNonASCIIName(benchmark::State& state)
{
    std::wstring const name = L"Dokument \u00f6ffnen";
    for (auto _ : state)
    {
        CKXString view(name.c_str());
        benchmark::DoNotOptimize(view.ToUTF8());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ConvertNonASCIIName)->UseRealTime()->Threads(1)->Threads(4);
} // namespace
