// Normalising: the safety valve and the name-to-id mapping over batches of 100 waypoints of 3 states with 2
// attributes each, against map files of 10,000 names per kind.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CKXBenchSupport.h"
#include "Config/CKXConfigManager.h"
#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointImp.h"
#include "Mapping/CKXMapFile.h"
#include "Mapping/CKXWaypointNormalizer.h"

namespace
{
int const BATCH = 100;

using NKXBench::MappedName;

std::vector<CKXWaypointImp*> MakeBatch(int first)
{
    std::vector<CKXWaypointImp*> batch;
    for (int i = first; i < first + BATCH; ++i)
    {
        auto* waypoint = static_cast<CKXWaypointImp*>(CKXWaypoint::Create(MappedName("Waypoint", i * 7).c_str()));
        for (int s = 0; s < 3; ++s)
        {
            CKXState* state = CKXState::Create(MappedName("State", i * 3 + s).c_str());
            for (int a = 0; a < 2; ++a)
                state->AddAttribute(CKXAttribute::Create(MappedName("Attribute", i * 6 + s * 2 + a).c_str(), i));
            waypoint->AddState(state);
        }
        waypoint->SetHeld(true);
        batch.push_back(waypoint);
    }
    return batch;
}

void BM_FilterWaypoints(benchmark::State& state)
{
    NKXBench::CKXBenchFolders const folders;
    std::wstring const path = NKXBench::WriteMapFile(folders.Root());
    CKXMapFile::GetInstance()->LoadAddInMapFile(path.c_str());
    CKXWaypointNormalizer::API_INVOC_VALVE_COUNT = 120;
    CKXWaypointNormalizer::API_INVOC_VALVE_TIME_DURATION = 30000;
    CKXWaypointNormalizer normalizer;
    std::vector<CKXWaypointImp*> batch = MakeBatch(0);
    // One waypoint a second: the window fills and stays below the valve's rate, so every waypoint passes
    // through the full path (window, name checks, mapping) and the batch keeps its waypoints.
    long long stamp = 0;
    for (auto _ : state)
    {
        for (CKXWaypointImp* waypoint : batch)
            waypoint->SetTimestamp(stamp += 1000);
        normalizer.FilterWaypoints(&batch);
        benchmark::DoNotOptimize(batch.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long long>(batch.size()));
    for (CKXWaypointImp* waypoint : batch)
    {
        waypoint->SetHeld(false);
        waypoint->Dispose();
    }
    CKXMapFile::FreeInstance();
    CKXConfigManager::ReleaseInstance();
}
BENCHMARK(BM_FilterWaypoints)->UseRealTime();
} // namespace
