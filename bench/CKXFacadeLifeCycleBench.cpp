// Starting and stopping the library through the facade, as a host does: Initialize with the folders and stores of
// an earlier session in place (the user opted in to the usage data), Initialize on a first start (no folder, no
// store, no consent yet), Initialize with the user's store as an installer leaves it (opted in, a few keys, every
// other setting missing) beside an earlier session's files and on a first start, and Uninitialize after a few
// waypoints with no server to reach. Each iteration's time is
// the one entry alone; syncs are the file syncs the library made in it.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>
#include <tinyxml.h>

#include "CKXBenchSupport.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

namespace
{
CKXWaypoint* MakeWaypoint(wchar_t const* name, int value)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(name);
    CKXState* state = CKXState::Create(L"Bench.State");
    state->AddAttribute(CKXAttribute::Create(L"Bench.Value", value));
    waypoint->AddState(state);
    return waypoint;
}

void Start()
{
    CKXFacade::Initialize(MakeWaypoint(L"Bench.Start", 0), nullptr, nullptr, L"{bench-user}", 1033, 0, 3600, 7200,
                          LX4_MODE_RELEASE, L"SERIAL-0042");
}

void Stop()
{
    for (int i = 0; i < 10; ++i)
        CKXFacade::WaypointReached(MakeWaypoint(L"Bench.Command", i));
    CKXFacade::Uninitialize(MakeWaypoint(L"Bench.End", 0));
}

// The stores as an opted-in user's earlier session leaves them; uploads would go to a closed loopback port.
void PrepareEarlierSession()
{
    CKXRuntimeConfig::SetZIBPath(nullptr);
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    manager->SetLX4OptIn(true);
    manager->GetStaticConfig()->SetValue(NKXConsts::CONFIG_ENABLE_LOGGING, false, true);
    manager->GetStaticConfig()->SetValue(NKXConsts::CONFIG_RECEIVING_HOST, L"https://127.0.0.1:9", true);
    CKXConfigManager::ReleaseInstance();
    Start();
    Stop();
}

template <typename Entry> void Measure(benchmark::State& state, Entry const& entry, double& seconds, long long& syncs)
{
    long long const syncsBefore = NKXBench::Syncs();
    auto const start = std::chrono::steady_clock::now();
    entry();
    double const elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    syncs += NKXBench::Syncs() - syncsBefore;
    seconds += elapsed;
    state.SetIterationTime(elapsed);
}

void Report(benchmark::State& state, long long syncs)
{
    state.counters["syncs"] = static_cast<double>(syncs) / static_cast<double>(state.iterations());
}

// Measures Initialize after prepare(root) in the same folders, which an earlier session left (each iteration a
// stop and a start again), or, for first starts, in new folders each iteration.
template <typename Prepare> void MeasureStarts(benchmark::State& state, bool firstStarts, Prepare const& prepare)
{
    std::unique_ptr<NKXBench::CKXBenchFolders> folders;
    if (!firstStarts)
    {
        folders = std::make_unique<NKXBench::CKXBenchFolders>();
        PrepareEarlierSession();
    }
    double seconds = 0;
    long long syncs = 0;
    for (auto _ : state)
    {
        if (firstStarts)
            folders = std::make_unique<NKXBench::CKXBenchFolders>();
        prepare(folders->Root());
        Measure(state, Start, seconds, syncs);
        Stop();
    }
    Report(state, syncs);
}

void NothingMore(std::string const&) {}

void BM_InitializeWithExistingFolders(benchmark::State& state)
{
    MeasureStarts(state, false, NothingMore);
}
BENCHMARK(BM_InitializeWithExistingFolders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_InitializeOnFirstStart(benchmark::State& state)
{
    MeasureStarts(state, true, NothingMore);
}
BENCHMARK(BM_InitializeOnFirstStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The user's own store of the earlier session, cut to what an installer writes: the consent and the two settings
// that keep the bench off the network and the log.
void LeaveUserStoreAsInstalled(std::string const& root)
{
    for (boost::filesystem::recursive_directory_iterator entry(root), end; entry != end; ++entry)
    {
        if (entry->path().filename() != "ProdInd_UserDep.lx4")
            continue;
        TiXmlDocument earlier;
        std::string const path = entry->path().string();
        if (!earlier.LoadFile(path.c_str()) || earlier.RootElement() == nullptr)
            throw std::runtime_error("cannot read " + path);
        TiXmlDocument installed;
        installed.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        auto* store = new TiXmlElement(earlier.RootElement()->Value());
        for (auto const& [key, value] : {std::pair<char const*, char const*>{"LX4OptIn", "1"},
                                         {"EnableLogging", "0"},
                                         {"ReceivingHost", "https://127.0.0.1:9"}})
        {
            auto* element = new TiXmlElement(key);
            element->SetAttribute("value", value);
            store->LinkEndChild(element);
        }
        installed.LinkEndChild(store);
        if (!installed.SaveFile(path.c_str()))
            throw std::runtime_error("cannot write " + path);
        return;
    }
    throw std::runtime_error("no user store below " + root);
}

void BM_InitializeWithInstalledUserStore(benchmark::State& state)
{
    MeasureStarts(state, false, LeaveUserStoreAsInstalled);
}
BENCHMARK(BM_InitializeWithInstalledUserStore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Only the installer's user store is there: every other folder and file is made by this start.
void BM_InitializeOnFirstStartWithInstalledUserStore(benchmark::State& state)
{
    MeasureStarts(state, true,
                  [](std::string const& root)
                  {
                      PrepareEarlierSession();
                      LeaveUserStoreAsInstalled(root);
                      std::vector<boost::filesystem::path> others;
                      for (boost::filesystem::recursive_directory_iterator entry(root), end; entry != end; ++entry)
                      {
                          if (boost::filesystem::is_regular_file(entry->path()) &&
                              entry->path().filename() != "ProdInd_UserDep.lx4")
                              others.push_back(entry->path());
                      }
                      for (boost::filesystem::path const& other : others)
                          boost::filesystem::remove(other);
                  });
}
BENCHMARK(BM_InitializeOnFirstStartWithInstalledUserStore)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_UninitializeWithoutNetwork(benchmark::State& state)
{
    NKXBench::CKXBenchFolders const folders;
    PrepareEarlierSession();
    double seconds = 0;
    long long syncs = 0;
    for (auto _ : state)
    {
        Start();
        for (int i = 0; i < 10; ++i)
            CKXFacade::WaypointReached(MakeWaypoint(L"Bench.Command", i));
        Measure(
            state, [] { CKXFacade::Uninitialize(MakeWaypoint(L"Bench.End", 0)); }, seconds, syncs);
    }
    Report(state, syncs);
}
BENCHMARK(BM_UninitializeWithoutNetwork)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
