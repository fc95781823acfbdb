#include "Events/CKXWaypointCollManager.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Events/CKXWaypointImp.h"
#include "Foundation/CKXUtil.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"

namespace
{
std::atomic<int> g_released{0};

// A waypoint that counts its release, so the tests see what the queue frees.
class CKXCountedWaypoint : public CKXWaypointImp
{
public:
    CKXCountedWaypoint(int producer, int sequence)
        : CKXWaypointImp(L"Counted"), m_producer(producer), m_sequence(sequence)
    {
    }
    ~CKXCountedWaypoint() override { g_released.fetch_add(1); }

    CKXCountedWaypoint(CKXCountedWaypoint const&) = delete;
    CKXCountedWaypoint& operator=(CKXCountedWaypoint const&) = delete;

    int Producer() const { return m_producer; }
    int Sequence() const { return m_sequence; }

private:
    int m_producer;
    int m_sequence;
};

CKXCountedWaypoint* Counted(CKXWaypointImp* waypoint)
{
    return static_cast<CKXCountedWaypoint*>(waypoint);
}

// As the working API object hands them over: held by the library.
CKXCountedWaypoint* Held(int producer, int sequence)
{
    auto* waypoint = new CKXCountedWaypoint(producer, sequence);
    waypoint->SetHeld(true);
    return waypoint;
}

void Dispose(std::vector<CKXWaypointImp*> const& waypoints)
{
    for (CKXWaypointImp* waypoint : waypoints)
    {
        waypoint->SetHeld(false);
        waypoint->Dispose();
    }
}

std::vector<int> Sequences(std::vector<CKXWaypointImp*> const& waypoints)
{
    std::vector<int> sequences;
    sequences.reserve(waypoints.size());
    for (CKXWaypointImp* waypoint : waypoints)
        sequences.push_back(Counted(waypoint)->Sequence());
    return sequences;
}

std::vector<int> Range(int first, int count)
{
    std::vector<int> range(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        range[static_cast<size_t>(i)] = first + i;
    return range;
}

class CKXWaypointCollManagerTest : public ::testing::Test
{
protected:
    CKXWaypointCollManagerTest()
    {
        g_released = 0;
        m_queue.SetWaypointAvailableHook([this] { ++m_wakes; });
    }

    void Put(int count, int first = 0)
    {
        for (int i = 0; i < count; ++i)
            m_queue.PutWaypoint(Held(0, first + i));
    }

    // Every full batch, oldest first, as one list; the containers are freed.
    std::vector<CKXWaypointImp*> TakeFullBatches(int& batches)
    {
        std::vector<CKXWaypointImp*> taken;
        batches = 0;
        while (CKXWaypointCollManager::Batch* batch = m_queue.GetWaypoints())
        {
            EXPECT_EQ(batch->size(), CKXWaypointCollManager::BATCH_SIZE);
            taken.insert(taken.end(), batch->begin(), batch->end());
            delete batch;
            ++batches;
        }
        return taken;
    }

    CKXTestEnvironment m_environment;
    CKXWaypointCollManager m_queue;
    std::atomic<int> m_wakes{0};
};

TEST_F(CKXWaypointCollManagerTest, TheHundredthWaypointFillsTheBatchAndWakesTheWorkerOnce)
{
    Put(99);
    EXPECT_EQ(m_wakes, 0);
    EXPECT_EQ(m_queue.GetWaypoints(), nullptr);

    Put(1, 99);
    EXPECT_EQ(m_wakes, 1);
    int batches = 0;
    std::vector<CKXWaypointImp*> const taken = TakeFullBatches(batches);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(Sequences(taken), Range(0, 100));

    std::vector<CKXWaypointImp*> partial;
    ASSERT_TRUE(m_queue.TakePartialBatch(partial));
    EXPECT_TRUE(partial.empty());
    Dispose(taken);
}

TEST_F(CKXWaypointCollManagerTest, FullAndPartialBatchesAreTakenInTheOrderQueued)
{
    Put(250);
    EXPECT_EQ(m_wakes, 2);
    int batches = 0;
    std::vector<CKXWaypointImp*> taken = TakeFullBatches(batches);
    EXPECT_EQ(batches, 2);

    // The partial batch is appended to what the caller already holds.
    ASSERT_TRUE(m_queue.TakePartialBatch(taken));
    EXPECT_EQ(Sequences(taken), Range(0, 250));
    std::vector<CKXWaypointImp*> again;
    ASSERT_TRUE(m_queue.TakePartialBatch(again));
    EXPECT_TRUE(again.empty());

    // Queuing goes on into the emptied batch, and a batch fills again after another hundred.
    Put(100, 250);
    EXPECT_EQ(m_wakes, 3);
    std::vector<CKXWaypointImp*> const later = TakeFullBatches(batches);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(Sequences(later), Range(250, 100));
    Dispose(taken);
    Dispose(later);
    EXPECT_EQ(g_released, 350);
}

TEST_F(CKXWaypointCollManagerTest, ManyFullBatchesWaitWhileTheWorkerDoesNotRun)
{
    // More batches fill than the pool holds containers: new ones are made, and nothing is lost.
    Put(1000);
    EXPECT_EQ(m_wakes, 10);
    int batches = 0;
    std::vector<CKXWaypointImp*> const taken = TakeFullBatches(batches);
    EXPECT_EQ(batches, 10);
    EXPECT_EQ(Sequences(taken), Range(0, 1000));
    Dispose(taken);
}

// A worker that cannot run for a long time must not cost the host all its memory: past the bound, new waypoints
// are released at once and counted, the worker logs the count when it next takes a batch, and what was queued
// before arrives complete and in order.
TEST_F(CKXWaypointCollManagerTest, PastTheBoundNewWaypointsAreReleasedAndCounted)
{
    CKXTestLog log(m_environment);
    constexpr int BOUND = static_cast<int>(CKXWaypointCollManager::MAX_QUEUED);
    Put(BOUND + 50);
    EXPECT_EQ(g_released, 50);
    EXPECT_FALSE(log.Contains("dropped"));

    CKXWaypointCollManager::Batch* first = m_queue.GetWaypoints();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(log.Contains("CKXWaypointCollManager: 50 waypoints were dropped: the queue was full."));
    std::vector<CKXWaypointImp*> taken(first->begin(), first->end());
    delete first;
    int batches = 0;
    std::vector<CKXWaypointImp*> const rest = TakeFullBatches(batches);
    taken.insert(taken.end(), rest.begin(), rest.end());
    EXPECT_EQ(Sequences(taken), Range(0, BOUND));

    // Room again: the next waypoint is queued, and the count is not logged a second time.
    log.Clear();
    Put(1, BOUND + 50);
    ASSERT_TRUE(m_queue.TakePartialBatch(taken));
    EXPECT_EQ(m_queue.GetWaypoints(), nullptr);
    EXPECT_FALSE(log.Contains("dropped"));
    EXPECT_EQ(taken.size(), static_cast<size_t>(BOUND) + 1);
    Dispose(taken);
    EXPECT_EQ(g_released, BOUND + 51);
}

// Host threads that find the queue full count their drops apart; the worker logs them as one sum, once.
TEST_F(CKXWaypointCollManagerTest, DropsOfManyHostThreadsAreLoggedAsOneCount)
{
    CKXTestLog log(m_environment);
    constexpr int BOUND = static_cast<int>(CKXWaypointCollManager::MAX_QUEUED);
    constexpr int THREADS = 6;
    constexpr int PER_THREAD = 40;
    Put(BOUND);
    std::vector<std::thread> producers;
    for (int p = 1; p <= THREADS; ++p)
        producers.emplace_back(
            [this, p]
            {
                for (int i = 0; i < PER_THREAD; ++i)
                    m_queue.PutWaypoint(Held(p, i));
            });
    for (std::thread& producer : producers)
        producer.join();
    EXPECT_EQ(g_released, THREADS * PER_THREAD);

    int batches = 0;
    std::vector<CKXWaypointImp*> const taken = TakeFullBatches(batches);
    EXPECT_EQ(batches, BOUND / 100);
    EXPECT_TRUE(log.Contains("CKXWaypointCollManager: 240 waypoints were dropped: the queue was full."));
    log.Clear();
    EXPECT_EQ(m_queue.GetWaypoints(), nullptr);
    EXPECT_FALSE(log.Contains("dropped"));
    Dispose(taken);
}

// The self check a facade entry left for the worker runs when the waypoint is taken, in a full batch or in the
// partial one, once, under the name of the first entry that asked for it.
TEST_F(CKXWaypointCollManagerTest, TakenWaypointsHaveRunTheSelfCheckLeftForTheWorker)
{
    auto const emptyStateWaypoint = [](char const* checkingFunction)
    {
        CKXCountedWaypoint* waypoint = Held(0, 0);
        waypoint->AddState(CKXState::Create(L"E"));
        if (checkingFunction != nullptr)
            waypoint->SetCheckingFunction(checkingFunction);
        return waypoint;
    };
    auto const checkedBy = [](CKXWaypointImp* waypoint)
    {
        auto const& states = waypoint->GetStates();
        if (states.size() < 2)
            return std::wstring(L"unchecked");
        CKXAttribute* attribute = states.back()->GetFirstAttribute();
        return std::wstring(attribute != nullptr ? attribute->GetValue() : L"");
    };
    CKXCountedWaypoint* first = emptyStateWaypoint("WaypointReachedStart");
    first->SetCheckingFunction("WaypointReachedEnd");
    m_queue.PutWaypoint(first);
    m_queue.PutWaypoint(emptyStateWaypoint(nullptr));
    for (int i = 2; i < 100; ++i)
        m_queue.PutWaypoint(emptyStateWaypoint("WaypointReached"));
    m_queue.PutWaypoint(emptyStateWaypoint("UnregisterAddIn"));

    CKXWaypointCollManager::Batch* full = m_queue.GetWaypoints();
    ASSERT_NE(full, nullptr);
    std::vector<CKXWaypointImp*> taken(full->begin(), full->end());
    delete full;
    EXPECT_EQ(checkedBy(taken[0]), L"WaypointReachedStart");
    EXPECT_EQ(checkedBy(taken[1]), L"unchecked");
    EXPECT_EQ(checkedBy(taken[99]), L"WaypointReached");
    ASSERT_TRUE(m_queue.TakePartialBatch(taken));
    ASSERT_EQ(taken.size(), 101u);
    EXPECT_EQ(checkedBy(taken[100]), L"UnregisterAddIn");
    // Run once: a later request finds nothing left to do.
    taken[0]->RunPendingSelfCheck();
    EXPECT_EQ(taken[0]->GetStates().size(), 2u);
    Dispose(taken);
}

TEST_F(CKXWaypointCollManagerTest, NullWaypointLeavesTheQueueUnchanged)
{
    for (int i = 0; i < 150; ++i)
        m_queue.PutWaypoint(nullptr);
    EXPECT_EQ(m_wakes, 0);
    EXPECT_EQ(m_queue.GetWaypoints(), nullptr);
    std::vector<CKXWaypointImp*> partial;
    ASSERT_TRUE(m_queue.TakePartialBatch(partial));
    EXPECT_TRUE(partial.empty());
}

TEST_F(CKXWaypointCollManagerTest, WaypointsAreStampedWhenQueued)
{
    long long const before = CKXUtil::GetGTMTimestamp();
    Put(150);
    long long const after = CKXUtil::GetGTMTimestamp();
    int batches = 0;
    std::vector<CKXWaypointImp*> taken = TakeFullBatches(batches);
    ASSERT_TRUE(m_queue.TakePartialBatch(taken));
    ASSERT_EQ(taken.size(), 150U);
    long long previous = before;
    for (CKXWaypointImp* waypoint : taken)
    {
        EXPECT_GE(waypoint->GetTimestamp(), previous);
        EXPECT_LE(waypoint->GetTimestamp(), after);
        previous = waypoint->GetTimestamp();
    }
    Dispose(taken);
}

TEST_F(CKXWaypointCollManagerTest, ClearedHookIsNoLongerCalled)
{
    m_queue.SetWaypointAvailableHook({});
    Put(200);
    EXPECT_EQ(m_wakes, 0);
    int batches = 0;
    std::vector<CKXWaypointImp*> const taken = TakeFullBatches(batches);
    EXPECT_EQ(batches, 2);
    Dispose(taken);
}

// Eight host threads queue while a worker, woken by the hook, takes the full batches: every waypoint arrives
// once, each thread's in its own order, and the stamps never go back along the queue.
TEST_F(CKXWaypointCollManagerTest, ManyHostThreadsLoseNothingAndKeepTheStampOrder)
{
    constexpr int PRODUCERS = 8;
    constexpr int PER_PRODUCER = 5000;
    std::mutex wakeLock;
    std::condition_variable wakeUp;
    int pendingWakes = 0;
    bool producersDone = false;
    m_queue.SetWaypointAvailableHook(
        [&]
        {
            std::lock_guard<std::mutex> guard(wakeLock);
            ++pendingWakes;
            wakeUp.notify_one();
        });

    std::vector<CKXWaypointImp*> taken;
    int wakesSeen = 0;
    std::thread worker(
        [&]
        {
            for (;;)
            {
                std::unique_lock<std::mutex> lock(wakeLock);
                wakeUp.wait(lock, [&] { return pendingWakes > 0 || producersDone; });
                wakesSeen += std::exchange(pendingWakes, 0);
                bool const done = producersDone;
                lock.unlock();
                while (CKXWaypointCollManager::Batch* batch = m_queue.GetWaypoints())
                {
                    taken.insert(taken.end(), batch->begin(), batch->end());
                    delete batch;
                }
                if (done)
                    return;
            }
        });

    std::vector<std::thread> producers;
    producers.reserve(PRODUCERS);
    for (int p = 0; p < PRODUCERS; ++p)
        producers.emplace_back(
            [this, p]
            {
                for (int i = 0; i < PER_PRODUCER; ++i)
                    m_queue.PutWaypoint(Held(p, i));
            });
    for (std::thread& producer : producers)
        producer.join();
    {
        std::lock_guard<std::mutex> guard(wakeLock);
        producersDone = true;
        wakeUp.notify_one();
    }
    worker.join();
    ASSERT_TRUE(m_queue.TakePartialBatch(taken));

    constexpr int TOTAL = PRODUCERS * PER_PRODUCER;
    ASSERT_EQ(taken.size(), static_cast<size_t>(TOTAL));
    EXPECT_EQ(wakesSeen, TOTAL / 100);
    std::map<int, int> nextOf;
    long long previous = 0;
    for (CKXWaypointImp* waypoint : taken)
    {
        CKXCountedWaypoint const* counted = Counted(waypoint);
        EXPECT_EQ(counted->Sequence(), nextOf[counted->Producer()]++) << "producer " << counted->Producer();
        EXPECT_GE(waypoint->GetTimestamp(), previous);
        previous = waypoint->GetTimestamp();
    }
    for (int p = 0; p < PRODUCERS; ++p)
        EXPECT_EQ(nextOf[p], PER_PRODUCER);
    Dispose(taken);
    EXPECT_EQ(g_released, TOTAL);
}

TEST(CKXWaypointCollManagerReleaseTest, FreeingTheQueueReleasesEveryWaypointHeldOrNot)
{
    CKXTestEnvironment environment;
    g_released = 0;
    CKXWaypointCollManager* queue = CKXWaypointCollManager::GetInstance();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(CKXWaypointCollManager::GetInstance(), queue);
    for (int i = 0; i < 150; ++i)
    {
        auto* waypoint = new CKXCountedWaypoint(0, i);
        // Crash waypoints are queued without the held flag.
        waypoint->SetHeld(i % 2 == 0);
        queue->PutWaypoint(waypoint);
    }
    CKXWaypointCollManager::FreeInstance();
    EXPECT_EQ(g_released, 150);
    EXPECT_EQ(CKXWaypointCollManager::PeekInstance(), nullptr);
}

// A clock that holds the thread that calls it first between its claim of a place and its store there, as a host
// thread preempted at that point is held.
std::atomic<bool> g_bHoldFirst{false};
std::atomic<bool> g_bHeldFirst{false};
std::atomic<bool> g_bReleaseFirst{false};

long long HoldingClock()
{
    if (g_bHoldFirst.exchange(false))
    {
        g_bHeldFirst = true;
        while (!g_bReleaseFirst)
            std::this_thread::yield();
    }
    return CKXUtil::GetGTMTimestamp();
}

// A take stops at the straggler; the other threads fill the queue, and every put after that is dropped. The worker
// must still be woken, or it sleeps until its timer while everything is dropped.
TEST(CKXWaypointCollManagerInterleavingTest, AFullQueueBehindAStragglerStillWakesTheWorker)
{
    CKXTestEnvironment environment;
    g_released = 0;
    g_bHoldFirst = true;
    g_bHeldFirst = false;
    g_bReleaseFirst = false;
    CKXWaypointCollManager queue(&HoldingClock);
    std::atomic<int> wakes{0};
    queue.SetWaypointAvailableHook([&wakes] { ++wakes; });
    std::thread straggler([&queue] { queue.PutWaypoint(Held(1, 0)); });
    while (!g_bHeldFirst)
        std::this_thread::yield();
    constexpr int BOUND = static_cast<int>(CKXWaypointCollManager::MAX_QUEUED);
    for (int i = 1; i < BOUND; ++i)
        queue.PutWaypoint(Held(0, i));
    // The worker wakes, and its take stops at the place still empty.
    EXPECT_GT(wakes.load(), 0);
    EXPECT_EQ(queue.GetWaypoints(), nullptr);
    wakes = 0;
    g_bReleaseFirst = true;
    straggler.join();
    EXPECT_EQ(wakes.load(), 0) << "the straggler completed no batch";
    for (int i = 0; i < 10; ++i)
        queue.PutWaypoint(Held(0, BOUND + i));
    EXPECT_EQ(g_released, 10);
    EXPECT_EQ(wakes.load(), 1) << "the first drop wakes the worker, once";

    // Woken, the worker takes everything in order.
    std::vector<CKXWaypointImp*> taken;
    ASSERT_TRUE(queue.TakePartialBatch(taken));
    EXPECT_EQ(Sequences(taken), Range(0, BOUND));
    Dispose(taken);
    // After a take, the next drop wakes it again.
    for (int i = 0; i < BOUND + 1; ++i)
        queue.PutWaypoint(Held(0, i));
    EXPECT_GE(wakes.load(), 2);
}

// A full queue still takes the stop's own waypoints and crash reports, up to the reserved places; a crash report
// wakes nobody.
TEST_F(CKXWaypointCollManagerTest, AFullQueueKeepsRoomForTheStopsWaypointsAndCrashReports)
{
    constexpr int BOUND = static_cast<int>(CKXWaypointCollManager::MAX_QUEUED);
    constexpr int RESERVED = static_cast<int>(CKXWaypointCollManager::RESERVED_PLACES);
    Put(BOUND + 1);
    EXPECT_EQ(g_released, 1);
    int const wakes = m_wakes;
    for (int i = 0; i < RESERVED / 2; ++i)
        m_queue.PutWaypoint(Held(0, BOUND + i), CKXWaypointCollManager::KX_PUT_CRASH);
    EXPECT_EQ(m_wakes, wakes);
    for (int i = RESERVED / 2; i < RESERVED + 1; ++i)
        m_queue.PutWaypoint(Held(0, BOUND + i), CKXWaypointCollManager::KX_PUT_LAST);
    EXPECT_EQ(g_released, 2) << "only the waypoint past the reserved places";
    std::vector<CKXWaypointImp*> taken;
    ASSERT_TRUE(m_queue.TakePartialBatch(taken));
    EXPECT_EQ(Sequences(taken), Range(0, BOUND + RESERVED));
    Dispose(taken);
}
} // namespace
