// The whole facade under load: host threads calling every event entry while the library switches its mode,
// another process changes an opt-in, and the library stops. Hangs are bounded by the test's timeout; sanitizer
// builds check for races, lock-order cycles and waypoints that were neither kept nor released.
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Api/CKXAPIManager.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXLogManager.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"

namespace
{
constexpr int HOST_THREADS = 8;
constexpr int ROUNDS = 60;

CKXWaypoint* Event(wchar_t const* name, int value)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(name);
    CKXState* state = CKXState::Create(L"STRESS.STATE");
    state->AddAttribute(CKXAttribute::Create(L"STRESS.VALUE", value));
    state->AddAttribute(CKXAttribute::Create(L"STRESS.TEXT", L"text"));
    waypoint->AddState(state);
    return waypoint;
}

// One round of every event entry, as a host thread makes them.
void CallEveryEntry(int thread, int round)
{
    int const value = thread * 1000 + round;
    int const addIn = CKXFacade::RegisterAddIn(L"/no/such/addin.xml");
    CKXFacade::WaypointReached(Event(L"STRESS.PLAIN", value));
    CKXFacade::WaypointReached(Event(L"STRESS.ADDIN", value), addIn);
    int const timed = CKXFacade::WaypointReachedStart(Event(L"STRESS.TIMED", value), addIn);
    CKXFacade::CommonFileInput(L"dwg", value, round % 2 == 0, 1, 2, 3, 4, 5, 6, 7, 8, L"Line", nullptr, L"Feature",
                               Event(L"STRESS.CARRIER", value), addIn);
    CKXFacade::CommonFileCreate(L"dwg", L"new", Event(L"STRESS.CARRIER", value));
    CKXFacade::CommonCommandStart(L"Line", value, nullptr, addIn);
    CKXFacade::CommonCommandInvoked(L"Line", value, Event(L"STRESS.CARRIER", value));
    CKXFacade::CommonCommandEnd(L"Line", nullptr);
    if (round % 20 == thread % 20)
        CKXFacade::OnCrash(Event(L"STRESS.CRASH", value), 1, 2, 3);
    CKXFacade::IsLX4Active();
    CKXFacade::WaypointReachedEnd(timed);
    CKXFacade::UnregisterAddIn(addIn);
}

bool WaitFor(CKXTestLog const& log, std::string const& text)
{
    for (int i = 0; i < 6000; ++i)
    {
        if (log.Contains(text))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(CKXFacadeStressTest, HostThreadsSwitchOptInChangeAndStopTogether)
{
    CKXTestEnvironment environment;
    CKXRuntimeConfig::SetZIBPath(nullptr);
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
    CKXConfigManager* settings = CKXConfigManager::GetInstance();
    settings->SetLX4OptIn(true);
    settings->SetPEXOptIn(true);
    CKXConfigManager::ReleaseInstance();

    // The other process is forked while this one runs no thread of the library; it changes the analytics opt-in
    // as a consent dialog does once told to.
    std::string const go = environment.Root() + "/go";
    pid_t const other = CKXChildProcess::Start(
        [&go]
        {
            for (int i = 0; i < 6000 && ::access(go.c_str(), F_OK) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CKXConfigManager* manager = CKXConfigManager::GetInstance();
            manager->SetPEXOptIn(false);
            CKXAPIManager::GetInstance();
            manager->OnOptInStatusChange(false);
            CKXAPIManager::FreeInstance();
            CKXConfigManager::ReleaseInstance();
            return 0;
        });

    CKXTestLog log(environment);
    CKXFacade::Initialize(Event(L"STRESS.START", 0), nullptr, nullptr, L"{user}", 1033, 0, 0, 0, LX4_MODE_RELEASE,
                          L"SN-0001");
    ASSERT_TRUE(CKXFacade::IsLX4Active());

    std::atomic<bool> stopped{false};
    std::atomic<int> roundsDone{0};
    std::vector<std::thread> hosts;
    hosts.reserve(HOST_THREADS);
    for (int thread = 0; thread < HOST_THREADS; ++thread)
        hosts.emplace_back(
            [thread, &stopped, &roundsDone]
            {
                // Every thread makes its rounds, and goes on calling until the library has stopped.
                for (int round = 0; round < ROUNDS || !stopped; ++round)
                {
                    CallEveryEntry(thread, round);
                    roundsDone.fetch_add(1);
                }
            });

    auto waitForRounds = [&roundsDone](int count)
    {
        for (int i = 0; i < 60000 && roundsDone < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitForRounds(HOST_THREADS * ROUNDS / 4);
    CKXFacade::SwitchToR8W(L"trial-stress");
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_R8W);
    std::ofstream(go).put('1');
    EXPECT_EQ(CKXChildProcess::Wait(other), 0);
    EXPECT_TRUE(WaitFor(log, "Process OptinChangeNotification"));
    waitForRounds(HOST_THREADS * ROUNDS);
    CKXFacade::Uninitialize(Event(L"STRESS.END", 0));
    stopped = true;
    for (std::thread& host : hosts)
        host.join();

    EXPECT_FALSE(CKXFacade::IsLX4Initialized());
    EXPECT_EQ(CKXAPIManager::PeekInstance(), nullptr);
    EXPECT_EQ(CKXConfigManager::PeekInstance(), nullptr);
}
} // namespace
