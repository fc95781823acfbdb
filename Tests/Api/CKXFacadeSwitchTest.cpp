// The facade's life cycle against the library's own threads and the host's: the switch to the trial
// participation mode, the unload hook and the start trace.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Api/CKXAPIManager.h"
#include "Api/CKXFacadeGate.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Events/CKXWaypointImp.h"
#include "Facade/CKXLoadHooks.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXString.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXQueuedWaypoints.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Transcript/CKXTranscriptManager.h"

namespace
{
// Builds a waypoint with one state and one attribute. The facade takes it over when it is handed
// in, so callers make a new one for every call.
CKXWaypoint* Event(wchar_t const* name)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(name);
    CKXState* state = CKXState::Create(L"S");
    state->AddAttribute(CKXAttribute::Create(L"K", 1));
    waypoint->AddState(state);
    return waypoint;
}

class CKXFacadeSwitchTest : public ::testing::Test
{
protected:
    void TearDown() override { CKXFacade::Uninitialize(nullptr); }

    // Stores the opt-ins (and a "Mode" text when given) before the library starts.
    static void Prepare(bool usageData, bool analytics, wchar_t const* forcedMode = nullptr)
    {
        // The mode is static and keeps the value an earlier test left, such as the R8W mode after
        // a switch, so it is set back here.
        CKXRuntimeConfig::SetZIBPath(nullptr);
        CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
        CKXConfigManager* manager = CKXConfigManager::GetInstance();
        manager->SetLX4OptIn(usageData);
        manager->SetPEXOptIn(analytics);
        if (forcedMode != nullptr)
            manager->GetStaticConfig()->SetValue(NKXConsts::CONFIG_FORCE_MODE, forcedMode, true);
        // The manager is given back before the start, so what was set has to reach the library
        // through the stored settings.
        CKXConfigManager::ReleaseInstance();
    }

    static void Start(LX4_MODE mode = LX4_MODE_RELEASE)
    {
        CKXFacade::Initialize(Event(L"HostStart"), nullptr, nullptr, L"{user}", 1033, 0, 0, 0, mode, L"SN-0001");
    }

    // The names of what reached the queue since the last call; the waypoints are released.
    static std::vector<std::string> Queued()
    {
        std::vector<CKXWaypointImp*> const taken = CKXQueuedWaypoints::TakeAll();
        std::vector<std::string> names;
        names.reserve(taken.size());
        for (CKXWaypointImp* waypoint : taken)
        {
            std::string name;
            // Names are wide strings; as UTF-8 they compare with plain literals in the tests.
            CKXString::ToUTF8(waypoint->GetName(), name);
            names.push_back(name);
        }
        // The names were copied above, since the waypoints are gone after this call.
        CKXQueuedWaypoints::Release(taken);
        return names;
    }

    CKXTestEnvironment m_environment;
};

TEST_F(CKXFacadeSwitchTest, TheSwitchHoldsOffTheWorkerAndTheTimersWhileItReplacesTheConfiguration)
{
    // Every full batch wakes the worker, whose pass reads the configuration while the switch replaces it.
    Prepare(true, true);
    Start();
    // Copied into a string, so that the comparison after the switches does not depend on storage
    // that a switch may replace.
    std::wstring const session = CKXFacade::GetLX4SessionId();
    // Forty switches with 100 waypoints before each give 4000 events, so worker passes and
    // switches have many chances to overlap.
    for (int round = 0; round < 40; ++round)
    {
        for (int i = 0; i < 100; ++i)
            CKXFacade::WaypointReached(Event(L"Busy"));
        CKXFacade::SwitchToR8W(L"trial-1");
    }
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_R8W);
    EXPECT_EQ(CKXFacade::GetLX4SessionId(), session);
    EXPECT_TRUE(CKXFacade::IsLX4Active());
}

TEST_F(CKXFacadeSwitchTest, HostCallsDuringTheSwitchAreHandledNotDropped)
{
    // Only a hang may end a wait here, whatever the machine's load.
    CKXFacadeGate::SetWaitBound(120000);
    Prepare(true, false);
    Start();
    Queued();
    constexpr int COMMANDS = 90;
    constexpr int CRASHES = 4;
    std::atomic<bool> sending{true};
    std::atomic<int> inactive{0};
    std::thread commands(
        [&]
        {
            for (int i = 0; i < COMMANDS; ++i)
            {
                CKXFacade::CommonCommandInvoked(L"Line", i, nullptr);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            sending = false;
        });
    std::thread crashes(
        [&]
        {
            for (int i = 0; i < CRASHES; ++i)
            {
                CKXFacade::OnCrash(Event(L"Crash"), 1, 2, 3);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    std::thread queries(
        [&]
        {
            while (sending)
                if (!CKXFacade::IsLX4Active())
                    ++inactive;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    CKXFacade::SwitchToR8W(L"trial-2");
    commands.join();
    crashes.join();
    queries.join();
    CKXFacadeGate::SetWaitBound(CKXFacadeGate::WAIT_MILLISECONDS);

    int invoked = 0;
    int crashed = 0;
    for (std::string const& name : Queued())
    {
        invoked += name == "COMMON.COMMAND_INVOKED" ? 1 : 0;
        crashed += name == "Crash" ? 1 : 0;
    }
    EXPECT_EQ(invoked, COMMANDS);
    EXPECT_EQ(crashed, CRASHES);
    EXPECT_EQ(inactive.load(), 0);
    // The worker books the crashes as they come (within a minute however loaded the machine).
    int booked = 0;
    for (int i = 0; i < 6000 && booked != CRASHES; ++i)
    {
        booked = CKXConfigManager::GetInstance()->GetStaticConfig()->GetInt(NKXConsts::CONFIG_LX4_CRASH_COUNT, true);
        if (booked != CRASHES)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(booked, CRASHES);
}

// Another process holds the pass lock while the worker waits for it: the switch does not wait with it, and a
// worker that passes again and again does not keep the switch out.
TEST_F(CKXFacadeSwitchTest, TheSwitchNeverWaitsForThePassLockAnotherProcessHolds)
{
    CKXTestLog log(m_environment);
    std::wstring const lockName = L"LX4_TEST_SWITCH_" + std::to_wstring(::getpid());
    CKXTranscriptManager::SetPassLockName(lockName.c_str());
    std::string const locked = m_environment.Root() + "/locked";
    std::string const done = m_environment.Root() + "/done";
    Prepare(true, false);
    Start();
    // The start's description of the machine is written first (it takes the pass lock too).
    for (int i = 0; i < 6000 && !log.Contains("si.xml"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t const holder = CKXChildProcess::Start(
        [&]
        {
            CKXGlobalFileGuard pass(lockName);
            if (!pass.IsAcquired() || !WriteWholeFile(locked, "1"))
                return 1;
            for (int i = 0; i < 6000 && ::access(done.c_str(), F_OK) != 0; ++i)
                ::usleep(10000);
            return 0;
        });
    for (int i = 0; i < 6000 && ::access(locked.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log.Clear();
    for (int i = 0; i < 100; ++i)
        CKXFacade::WaypointReached(Event(L"Busy"));
    for (int i = 0; i < 6000 && !log.Contains("Time to serialize."); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(log.Contains("Time to serialize."));
    CKXFacade::SwitchToR8W(L"trial-3");
    // The worker gives up the lock only after its bound: a switch that waited for it returns after that.
    EXPECT_FALSE(log.Contains("Failed to take the pass lock"));
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_R8W);
    WriteWholeFile(done, "1");
    EXPECT_EQ(CKXChildProcess::Wait(holder), 0);
    CKXFacade::Uninitialize(nullptr);
    CKXTranscriptManager::SetPassLockName(nullptr);
}

// Host calls that come while the start runs wait it out: the waypoint is queued, not released.
TEST_F(CKXFacadeSwitchTest, AWaypointReportedDuringTheStartIsQueued)
{
    CKXFacadeGate::SetWaitBound(120000);
    Prepare(true, false);
    std::atomic<bool> reported{false};
    std::atomic<bool> whileStarting{false};
    std::thread host(
        [&]
        {
            while (!CKXFacade::IsLX4Initialized())
                std::this_thread::yield();
            whileStarting = !CKXRuntimeConfig::m_sbInitSucceed.load();
            CKXFacade::WaypointReached(Event(L"DuringStart"));
            reported = true;
        });
    Start();
    host.join();
    CKXFacadeGate::SetWaitBound(CKXFacadeGate::WAIT_MILLISECONDS);
    ASSERT_TRUE(reported);
    if (!whileStarting)
        GTEST_SKIP() << "the start ended before the call";
    std::vector<std::string> const queued = Queued();
    EXPECT_NE(std::find(queued.begin(), queued.end(), "DuringStart"), queued.end());
}

TEST_F(CKXFacadeSwitchTest, TheSwitchTheHostAskedForWinsOverTheModeSetting)
{
    Prepare(false, false, L"normal");
    Start(LX4_MODE_BETA);
    // The stored text "normal" beats the beta mode given to Initialize, which shows that the
    // setting is in force before the switch is tried.
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_RELEASE);

    CKXFacade::SwitchToR8W(L"trial-3");
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_R8W);
    EXPECT_EQ(manager->GetR8WID(), L"trial-3");
    // Both opt-ins were stored as false, so the participation type and the active state seen here
    // come from the switch alone.
    EXPECT_EQ(manager->GetLX4ParticipationType(), 1);
    EXPECT_TRUE(CKXFacade::IsLX4Active());

    // The next start follows the setting again.
    CKXFacade::Uninitialize(nullptr);
    Start(LX4_MODE_BETA);
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_RELEASE);
}

TEST_F(CKXFacadeSwitchTest, TheUnloadHookWaitsForAnOptInHandlerInsideTheLibrary)
{
    Prepare(true, false);
    Start();
    std::atomic<bool> inside{false};
    std::atomic<bool> keptWhileInside{false};
    std::thread handler(
        [&]
        {
            // Holding the gate by hand stands for the handler. The hook has to wait until this
            // object is destroyed at the end of the thread.
            CKXFacadeGate gate(CKXFacadeGate::KX_TRY);
            inside = true;
            // Long enough for a tear-down that does not wait to have released everything.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Read while the gate is still held: a null pointer here would mean that the hook had
            // torn the library down under the handler.
            keptWhileInside = CKXAPIManager::PeekInstance() != nullptr;
        });
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called only once the handler is known to be inside; otherwise the hook could close the gate
    // first and the handler would be turned away.
    lx4Uninit();
    handler.join();
    EXPECT_TRUE(keptWhileInside.load());
    EXPECT_EQ(CKXAPIManager::PeekInstance(), nullptr);
    // A handler that comes later is turned away.
    CKXFacadeGate late(CKXFacadeGate::KX_TRY);
    EXPECT_FALSE(late.IsOpen());
    // The hook leaves the flags as they are; the next test starts the library afresh.
    CKXRuntimeConfig::m_sbInitialized = false;
}

TEST_F(CKXFacadeSwitchTest, TheStartTracePrintsTheModeAsOneOrZero)
{
    // Only plain beta prints 1. With the education flag added to beta the trace prints 0, so the
    // value is compared with the flag still in it.
    struct
    {
        int mode;
        char const* printed;
    } const cases[] = {
        {LX4_MODE_RELEASE, "0"},
        {LX4_MODE_BETA, "1"},
        {LX4_MODE_PREVIEW, "0"},
        {LX4_MODE_BETA | LX4_MODE_EDU_FLAG, "0"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.mode);
        Prepare(false, false);
        // Made anew in each pass, because the stop at the end of the pass before also ends the
        // library's logging.
        CKXTestLog log(m_environment);
        log.Clear();
        Start(static_cast<LX4_MODE>(c.mode));
        // The text after the number is part of the match, so that "mode=1" cannot be satisfied by
        // a longer number such as 16.
        EXPECT_TRUE(log.Contains(std::string("\tmode=") + c.printed + ",\n\tserialNum="));
        CKXFacade::Uninitialize(nullptr);
    }
}
} // namespace
