// Building and printing transcripts: waypoints of 3 states with 2 attributes each become elements of the current
// transcript, which is printed and started afresh whenever its compact size reaches the cut size of the default
// settings, so memory stays that of one transcript.
//
// The worker as a whole: a session's waypoints (3 states with 2 attributes each, names from a map file of 10,000
// names per kind) queued by the host, drained by the transcript worker through the normaliser and the serializer
// into written, scrambled transcript files, and the last pass of the stop. CPU time is the whole process's (the
// host's queueing included); syncs are the file syncs the library made.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include "CKXBenchSupport.h"

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointCollManager.h"
#include "Events/CKXWaypointImp.h"
#include "Events/EKXEventFlag.h"
#include "Foundation/CKXUtil.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"
#include "Mapping/CKXMapFile.h"
#include "Mapping/CKXWaypointNormalizer.h"
#include "Transcript/CKXTranscriptManager.h"
#include "Transcript/CKXTranscriptText.h"

namespace
{
// Two thirds of the default "MaxTranscriptFileSize" of 51200 bytes.
size_t const CUT_SIZE = 2 * 51200 / 3;

CKXWaypointImp* MakeWaypoint(int i)
{
    auto* waypoint = static_cast<CKXWaypointImp*>(CKXWaypoint::Create(L"Product.Command.Invoked"));
    waypoint->SetId(std::to_wstring(1000 + i % 500).c_str());
    waypoint->SetTimestamp(1700000000000LL + i);
    for (int s = 0; s < 3; ++s)
    {
        auto* state = static_cast<CKXStateImp*>(CKXState::Create(L"Product.Command.State"));
        state->SetId(std::to_wstring(200 + s).c_str());
        for (int a = 0; a < 2; ++a)
        {
            auto* attribute = static_cast<CKXAttributeImp*>(
                CKXAttribute::Create(a == 0 ? L"Product.Command.Name" : L"Product.Command.Source", L"Edit & Copy"));
            attribute->SetFlags(a == 0 ? 0 : KX_FLAG_UNMAPPED);
            state->AddAttribute(attribute);
        }
        waypoint->AddState(state);
    }
    return waypoint;
}

void BM_BuildAndPrintTranscripts(benchmark::State& state)
{
    std::vector<CKXWaypointImp*> waypoints;
    waypoints.reserve(100);
    for (int i = 0; i < 100; ++i)
        waypoints.push_back(MakeWaypoint(i));
    auto transcript = std::make_unique<CKXTranscriptText>();
    size_t size = transcript->CompactSize();
    std::string printed;
    size_t files = 0;
    for (auto _ : state)
    {
        for (CKXWaypointImp* waypoint : waypoints)
        {
            size += transcript->AppendWaypoint(*waypoint);
            if (size < CUT_SIZE)
                continue;
            printed = transcript->TakeFileText();
            benchmark::DoNotOptimize(printed.data());
            ++files;
            transcript = std::make_unique<CKXTranscriptText>();
            size = transcript->CompactSize();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(waypoints.size()));
    state.counters["files"] = static_cast<double>(files);
    state.counters["file_bytes"] = static_cast<double>(printed.size());
    for (CKXWaypointImp* waypoint : waypoints)
        waypoint->Dispose();
}
BENCHMARK(BM_BuildAndPrintTranscripts)->UseRealTime();

// CPU time of the whole process, in the library's own code and in the kernel (file creation above all).
struct CKXProcessTimes
{
    double user = 0;
    double system = 0;

    static CKXProcessTimes Now()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        auto seconds = [](timeval const& time)
        { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6; };
        return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
    }
    CKXProcessTimes& operator+=(CKXProcessTimes const& other)
    {
        user += other.user;
        system += other.system;
        return *this;
    }
    CKXProcessTimes operator-(CKXProcessTimes const& other) const { return {user - other.user, system - other.system}; }
};

void ReportTimes(benchmark::State& state, CKXProcessTimes const& times, long long waypoints)
{
    double const count = static_cast<double>(waypoints);
    state.counters["cpu_us_per_waypoint"] = (times.user + times.system) * 1e6 / count;
    state.counters["user_us_per_waypoint"] = times.user * 1e6 / count;
    state.counters["system_us_per_waypoint"] = times.system * 1e6 / count;
    state.counters["waypoints_per_cpu_second"] = count / (times.user + times.system);
}

// A session of count waypoints whose names come from a map of names names per kind; the session uses at most
// NAMES_PER_KIND of each kind, spread evenly over the map.
std::vector<CKXWaypoint*> MakeSession(int count, int names = NKXBench::NAMES_PER_KIND)
{
    int const step = names / NKXBench::NAMES_PER_KIND;
    auto const name = [names, step](char const* kind, int i)
    { return NKXBench::MappedName(kind, (i % NKXBench::NAMES_PER_KIND) * step, names); };
    std::vector<CKXWaypoint*> waypoints;
    waypoints.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        CKXWaypoint* waypoint = CKXWaypoint::Create(name("Waypoint", i * 7).c_str());
        for (int s = 0; s < 3; ++s)
        {
            CKXState* state = CKXState::Create(name("State", i * 3 + s).c_str());
            state->AddAttribute(CKXAttribute::Create(name("Attribute", i * 6 + s * 2).c_str(), i));
            state->AddAttribute(CKXAttribute::Create(name("Attribute", i * 6 + s * 2 + 1).c_str(), L"Edit & Copy"));
            waypoint->AddState(state);
        }
        waypoints.push_back(waypoint);
    }
    return waypoints;
}

// The worker's settings as a started library has them, with its own pass lock and the benchmark's map file, and
// a valve that never trips: every waypoint takes the valve's full path and reaches the transcripts.
CKXConfigManager* StartWorker(NKXBench::CKXBenchFolders const& folders)
{
    static std::wstring const lockName = L"LX4BenchPass-" + std::to_wstring(::getpid());
    CKXTranscriptManager::SetPassLockName(lockName.c_str());
    CKXRuntimeConfig::SetZIBPath(nullptr);
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
    CKXConfigManager* config = CKXConfigManager::GetInstance();
    config->SetLX4OptIn(true);
    config->GetStaticConfig()->SetValue(NKXConsts::CONFIG_ENABLE_LOGGING, false, true);
    CKXMapFile::GetInstance()->LoadAddInMapFile(NKXBench::WriteMapFile(folders.Root()).c_str());
    CKXWaypointNormalizer::API_INVOC_VALVE_COUNT = 120;
    CKXWaypointNormalizer::API_INVOC_VALVE_TIME_DURATION = 0;
    return config;
}

void BM_WorkerWritesTranscripts(benchmark::State& state)
{
    int const sessionSize = static_cast<int>(state.range(0));
    NKXBench::CKXBenchFolders const folders;
    CKXConfigManager* config = StartWorker(folders);

    CKXProcessTimes cpu;
    long long syncs = 0;
    long long waypointsDone = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<CKXWaypoint*> const session = MakeSession(sessionSize);
        // Each session writes files of its own, as a new session of the host would.
        std::wstring guid;
        CKXUtil::NewGuid(guid);
        config->GetRuntimeConfig()->SetSessionGuid(guid.c_str());
        CKXTranscriptManager::GetInstance();
        CKXWaypointCollManager* queue = CKXWaypointCollManager::GetInstance();
        state.ResumeTiming();

        auto const start = std::chrono::steady_clock::now();
        CKXProcessTimes const cpuStart = CKXProcessTimes::Now();
        long long const syncsStart = NKXBench::Syncs();
        for (CKXWaypoint* waypoint : session)
        {
            static_cast<CKXWaypointImp*>(waypoint)->SetHeld(true);
            queue->PutWaypoint(waypoint);
        }
        CKXTranscriptManager::CleanUp();
        cpu += CKXProcessTimes::Now() - cpuStart;
        syncs += NKXBench::Syncs() - syncsStart;
        waypointsDone += sessionSize;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(waypointsDone);
    ReportTimes(state, cpu, waypointsDone);
    state.counters["syncs_per_1000_waypoints"] = static_cast<double>(syncs) * 1000 / static_cast<double>(waypointsDone);
    CKXMapFile::FreeInstance();
    CKXConfigManager::ReleaseInstance();
}
BENCHMARK(BM_WorkerWritesTranscripts)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The first pass of a session with a product map of 100,000 names per kind, given at the start as a host gives
// it; the session's 10,000 names of each kind are met for the first time. Timed from the host's first waypoint:
// the map is read when the session starts (its header names the map), which is not part of the pass.
void BM_WorkerFirstPassWithLargeMap(benchmark::State& state)
{
    constexpr int NAMES = 100000;
    int const sessionSize = static_cast<int>(state.range(0));
    NKXBench::CKXBenchFolders const folders;
    CKXConfigManager* config = StartWorker(folders);
    boost::filesystem::create_directories(folders.Root() + "/large");
    std::wstring const mapPath = NKXBench::WriteMapFile(folders.Root() + "/large", NAMES);
    CKXProcessTimes cpu;
    long long waypointsDone = 0;
    int mapsReadBefore = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<CKXWaypoint*> const session = MakeSession(sessionSize, NAMES);
        std::wstring guid;
        CKXUtil::NewGuid(guid);
        config->GetRuntimeConfig()->SetSessionGuid(guid.c_str());
        config->GetRuntimeConfig()->SetMapFilePath(mapPath.c_str());
        CKXMapFile::FreeInstance();
        CKXWaypointCollManager* queue = CKXWaypointCollManager::GetInstance();
        CKXTranscriptManager::GetInstance();
        mapsReadBefore += CKXMapFile::PeekInstance() != nullptr ? 1 : 0;
        state.ResumeTiming();

        auto const start = std::chrono::steady_clock::now();
        CKXProcessTimes const cpuStart = CKXProcessTimes::Now();
        for (CKXWaypoint* waypoint : session)
        {
            static_cast<CKXWaypointImp*>(waypoint)->SetHeld(true);
            queue->PutWaypoint(waypoint);
        }
        CKXTranscriptManager::CleanUp();
        cpu += CKXProcessTimes::Now() - cpuStart;
        waypointsDone += sessionSize;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(waypointsDone);
    ReportTimes(state, cpu, waypointsDone);
    state.counters["maps_read_before_the_pass"] = mapsReadBefore;
    CKXMapFile::FreeInstance();
    CKXConfigManager::ReleaseInstance();
}
BENCHMARK(BM_WorkerFirstPassWithLargeMap)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A host that reports at a pace the worker keeps up with: each batch of 100 wakes the worker, whose pass drains it
// (filters, serializer, the cut when due, the sampler's trimming) before the next batch fills.
void BM_WorkerPassPerBatch(benchmark::State& state)
{
    NKXBench::CKXBenchFolders const folders;
    StartWorker(folders);
    CKXTranscriptManager* manager = CKXTranscriptManager::GetInstance();
    CKXWaypointCollManager* queue = CKXWaypointCollManager::GetInstance();
    constexpr int batch = static_cast<int>(CKXWaypointCollManager::BATCH_SIZE);

    CKXProcessTimes cpu;
    long long syncs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<CKXWaypoint*> const waypoints = MakeSession(batch);
        unsigned const passes = manager->GetPassCount();
        state.ResumeTiming();
        CKXProcessTimes const cpuStart = CKXProcessTimes::Now();
        long long const syncsStart = NKXBench::Syncs();
        for (CKXWaypoint* waypoint : waypoints)
        {
            static_cast<CKXWaypointImp*>(waypoint)->SetHeld(true);
            queue->PutWaypoint(waypoint);
        }
        while (manager->GetPassCount() == passes)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        cpu += CKXProcessTimes::Now() - cpuStart;
        syncs += NKXBench::Syncs() - syncsStart;
    }
    long long const waypoints = state.iterations() * batch;
    state.SetItemsProcessed(waypoints);
    ReportTimes(state, cpu, waypoints);
    state.counters["syncs_per_1000_waypoints"] = static_cast<double>(syncs) * 1000 / static_cast<double>(waypoints);
    CKXTranscriptManager::CleanUp();
    CKXMapFile::FreeInstance();
    CKXConfigManager::ReleaseInstance();
}
BENCHMARK(BM_WorkerPassPerBatch)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
} // namespace
