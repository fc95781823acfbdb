#include "Events/CKXObjectPool.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Events/CKXAttributeImp.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointCollManager.h"
#include "Events/CKXWaypointImp.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
std::wstring Text(char const* kind, int producer, int i)
{
    return std::wstring(kind, kind + std::char_traits<char>::length(kind)) + L"." + std::to_wstring(producer) + L"." +
           std::to_wstring(i);
}

// Blocks travel as they do in a host: made on host threads that end, released on the worker's thread, made
// again from the recycled blocks. A block handed out twice, or reused while its object lives, shows up as a
// waypoint whose texts belong to another.
TEST(CKXObjectPoolTest, ObjectsMadeOnHostThreadsAndReleasedByTheWorkerKeepTheirTexts)
{
    CKXTestEnvironment environment;
    constexpr int PRODUCERS = 4;
    constexpr int ROUNDS = 3;
    constexpr int PER_PRODUCER = 3000;
    std::atomic<int> wrong{0};
    std::atomic<int> checked{0};
    for (int round = 0; round < ROUNDS; ++round)
    {
        CKXWaypointCollManager queue;
        std::vector<std::thread> producers;
        producers.reserve(PRODUCERS);
        for (int p = 0; p < PRODUCERS; ++p)
            producers.emplace_back(
                [&queue, p]
                {
                    for (int i = 0; i < PER_PRODUCER; ++i)
                    {
                        CKXWaypoint* waypoint = CKXWaypoint::Create(Text("W", p, i).c_str());
                        for (int s = 0; s < 3; ++s)
                        {
                            CKXState* state = CKXState::Create(Text("S", p, s).c_str());
                            state->AddAttribute(CKXAttribute::Create(Text("A", p, s).c_str(), i));
                            state->AddAttribute(CKXAttribute::Create(L"Long", Text("V", p, i).c_str()));
                            waypoint->AddState(state);
                        }
                        static_cast<CKXWaypointImp*>(waypoint)->SetHeld(true);
                        queue.PutWaypoint(waypoint);
                    }
                });
        // Set once every producer has queued all it makes: a take after that which finds nothing means a
        // waypoint was lost, and the counts below fail instead of the worker waiting for it.
        std::atomic<bool> produced{false};
        std::thread worker(
            [&]
            {
                int seen = 0;
                while (seen < PRODUCERS * PER_PRODUCER)
                {
                    bool const last = produced.load();
                    std::vector<CKXWaypointImp*> taken;
                    while (CKXWaypointCollManager::Batch* batch = queue.GetWaypoints())
                    {
                        taken.insert(taken.end(), batch->begin(), batch->end());
                        delete batch;
                    }
                    queue.TakePartialBatch(taken);
                    for (CKXWaypointImp* waypoint : taken)
                    {
                        std::wstring const name = waypoint->GetName();
                        std::size_t const dot = name.find(L'.', 2);
                        int const p = std::stoi(name.substr(2, dot - 2));
                        int const i = std::stoi(name.substr(dot + 1));
                        int s = 0;
                        for (CKXState* state : waypoint->GetStates())
                        {
                            auto const& attributes = static_cast<CKXStateImp*>(state)->GetAttrs();
                            if (state->GetName() != Text("S", p, s) || attributes.size() != 2 ||
                                attributes[0]->GetName() != Text("A", p, s) ||
                                attributes[0]->GetValue() != std::to_wstring(i) ||
                                attributes[1]->GetValue() != Text("V", p, i))
                                ++wrong;
                            ++s;
                        }
                        if (s != 3)
                            ++wrong;
                        waypoint->SetHeld(false);
                        waypoint->Dispose();
                        ++checked;
                    }
                    seen += static_cast<int>(taken.size());
                    if (taken.empty() && last)
                        break;
                    if (taken.empty())
                        std::this_thread::yield();
                }
            });
        for (std::thread& producer : producers)
            producer.join();
        produced = true;
        worker.join();
    }
    EXPECT_EQ(checked, ROUNDS * PRODUCERS * PER_PRODUCER);
    EXPECT_EQ(wrong, 0);
}

// Giving slabs back after a drained backlog must spare every slab that still holds a live object: objects that
// outlive the trim keep their texts while the memory around them is handed out again, on this thread and others.
TEST(CKXObjectPoolTest, ObjectsThatOutliveAGiveBackKeepTheirTexts)
{
    CKXTestEnvironment environment;
    constexpr int BACKLOG = 20000;
    constexpr int KEEP_EVERY = 997;
    std::vector<CKXWaypoint*> kept;
    {
        std::vector<CKXWaypoint*> backlog;
        backlog.reserve(BACKLOG);
        for (int i = 0; i < BACKLOG; ++i)
        {
            CKXWaypoint* waypoint = CKXWaypoint::Create(Text("W", 0, i).c_str());
            CKXState* state = CKXState::Create(Text("S", 0, i).c_str());
            state->AddAttribute(CKXAttribute::Create(L"A", i));
            waypoint->AddState(state);
            backlog.push_back(waypoint);
        }
        // Released on another thread, as the worker does.
        std::thread worker(
            [&backlog, &kept]
            {
                for (std::size_t i = 0; i < backlog.size(); ++i)
                {
                    if (i % KEEP_EVERY == 0)
                        kept.push_back(backlog[i]);
                    else
                        backlog[i]->Dispose();
                }
                CKXObjectPool::ReturnFreeSlabs();
            });
        worker.join();
    }
    CKXObjectPool::ReturnFreeSlabs();
    std::vector<CKXWaypoint*> again;
    for (int i = 0; i < BACKLOG; ++i)
    {
        CKXWaypoint* waypoint = CKXWaypoint::Create(L"Again");
        CKXState* state = CKXState::Create(L"Again");
        state->AddAttribute(CKXAttribute::Create(L"Again", -1));
        waypoint->AddState(state);
        again.push_back(waypoint);
    }
    int wrong = 0;
    for (std::size_t k = 0; k < kept.size(); ++k)
    {
        int const i = static_cast<int>(k) * KEEP_EVERY;
        CKXState* state = kept[k]->GetFirstState();
        CKXAttribute* attribute = state != nullptr ? state->GetFirstAttribute() : nullptr;
        if (kept[k]->GetName() != Text("W", 0, i) || state == nullptr || state->GetName() != Text("S", 0, i) ||
            attribute == nullptr || attribute->GetValue() != std::to_wstring(i))
            ++wrong;
        kept[k]->Dispose();
    }
    for (CKXWaypoint* waypoint : again)
        waypoint->Dispose();
    EXPECT_EQ(wrong, 0);
}
} // namespace
