// What a host thread pays to build a waypoint and hand it to a started library, from one and from eight threads,
// and to convert names to UTF-8. CPU time is per host thread: the transcript worker's share is not in it.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CKXBenchSupport.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXString.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

namespace
{
NKXBench::CKXBenchFolders* g_folders = nullptr;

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
}

void StopLibrary(benchmark::State const&)
{
    CKXFacade::Uninitialize(nullptr);
    delete g_folders;
    g_folders = nullptr;
}

// One state of six attributes: three texts, two integers and a double.
CKXWaypoint* BuildWaypoint()
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(L"Product.CommandInvoked");
    CKXState* state = CKXState::Create(L"Product.Command");
    state->AddAttribute(CKXAttribute::Create(L"Product.CommandName", L"Edit.Paste"));
    state->AddAttribute(CKXAttribute::Create(L"Product.CommandSource", L"Menu"));
    state->AddAttribute(CKXAttribute::Create(L"Product.DocumentKind", L"Drawing"));
    state->AddAttribute(CKXAttribute::Create(L"Product.SelectionCount", 12));
    state->AddAttribute(CKXAttribute::Create(L"Product.CommandContext", 40961LL));
    state->AddAttribute(CKXAttribute::Create(L"Product.Elapsed", 1.25));
    waypoint->AddState(state);
    return waypoint;
}

void BuildAndReachWaypoint(benchmark::State& state)
{
    for (auto _ : state)
        CKXFacade::WaypointReached(BuildWaypoint());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildAndReachWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(1)->Threads(8);

// The hand-over alone: the waypoints of a round are built with the clock stopped.
void ReachBuiltWaypoint(benchmark::State& state)
{
    constexpr std::size_t ROUND = 1000;
    std::vector<CKXWaypoint*> built(ROUND);
    for (auto _ : state)
    {
        state.PauseTiming();
        for (CKXWaypoint*& waypoint : built)
            waypoint = BuildWaypoint();
        state.ResumeTiming();
        for (CKXWaypoint* waypoint : built)
            CKXFacade::WaypointReached(waypoint);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(ROUND));
}
BENCHMARK(ReachBuiltWaypoint)->Setup(StartLibrary)->Teardown(StopLibrary)->Threads(1)->Threads(8);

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
