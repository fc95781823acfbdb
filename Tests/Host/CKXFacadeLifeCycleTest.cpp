#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Api/CKXAPIManager.h"
#include "CKXHostSettings.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
class CKXFacadeLifeCycleTest : public ::testing::Test
{
protected:
    // The path is looked up once: the look-up releases the log, which this process's own opt-in change handler
    // may be writing to.
    std::string Log() const
    {
        if (m_sLogFile.empty())
            m_sLogFile = CKXHostSettings::LogFile();
        return ReadWholeFile(m_sLogFile);
    }

    // Waits (up to a minute, for loaded machines) until the host's log holds text.
    bool WaitForLog(std::string const& text) const
    {
        for (int i = 0; i < 6000; ++i)
        {
            if (Log().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    CKXTestEnvironment m_environment;
    mutable std::string m_sLogFile;
};

std::vector<std::string> Lines(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

std::string SessionOf(std::string const& line)
{
    std::string::size_type const at = line.find("session=");
    return at == std::string::npos ? std::string("?") : line.substr(at + 8);
}

// The session headers among the transcript files: one per session whose transcripts reached the disk.
int Headers(std::string const& folder)
{
    int count = 0;
    if (access(folder.c_str(), F_OK) != 0)
        return 0;
    for (std::string const& name : NamesIn(folder))
        if (name.size() > 6 && name.compare(name.size() - 6, 6, "-H.kxt") == 0)
            ++count;
    return count;
}

int Counter(wchar_t const* key)
{
    return CKXHostSettings::ReadInt(key);
}

TEST_F(CKXFacadeLifeCycleTest, StartReportCrashStopAndStartAgain)
{
    CKXHostSettings::Prepare(true, false, true);
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({"timeout", "60", LX4_LIFE_CYCLE_HOST, "cycle"}, output), 0);
    std::vector<std::string> const lines = Lines(output);
    ASSERT_EQ(lines.size(), 6u) << output;
    EXPECT_EQ(lines[0], "before initialized=0 session=");
    EXPECT_EQ(lines[1].rfind("started initialized=1 session={", 0), 0u) << lines[1];
    EXPECT_EQ(SessionOf(lines[1]).size(), 38u);
    // A second start changes nothing, whatever its arguments.
    EXPECT_EQ(SessionOf(lines[2]), SessionOf(lines[1]));
    EXPECT_EQ(lines[3], "stopped initialized=0 session=");
    EXPECT_EQ(lines[4].rfind("restarted initialized=1 session={", 0), 0u) << lines[4];
    EXPECT_NE(SessionOf(lines[4]), SessionOf(lines[1]));
    EXPECT_EQ(lines[5], "stopped again initialized=0 session=");

    // Two sessions started; the crashed one ends without a clean close, the second one cleanly.
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_START_COUNT), 2);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CRASH_COUNT), 1);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT), 1);

    // Each stop's last pass wrote its session's transcripts; the first session's holds the crash.
    std::string const first = SessionOf(lines[1]);
    std::string const second = SessionOf(lines[4]);
    std::vector<std::string> const files = NamesIn(CKXHostSettings::TranscriptFolder());
    for (std::string const& name : {first + "-H.kxt", first + "-1C.kxt", second + "-H.kxt", second + "-1.kxt"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;

    std::string const log = Log();
    for (char const* line : {"LX4 is starting up...", "LX4 active, APIImp used.", "Crash occurred in product.",
                             "LX4 is shutting down...", "Invalid waypoint reached.", "\tserialNum=****0042)"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("SERIAL-0042"), std::string::npos) << "the serial number reached the log";
}

TEST_F(CKXFacadeLifeCycleTest, BothChannelsOffMakeTheLibraryInert)
{
    CKXHostSettings::Prepare(false, false, true);
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({"timeout", "60", LX4_LIFE_CYCLE_HOST, "cycle"}, output), 0);
    std::string const log = Log();
    for (char const* line :
         {"Dummy API used.", "CKXDummyAPI::WaypointReached(waypoint=", "CKXDummyAPI::OnCrash(\n\twaypoint="})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("APIImp used."), std::string::npos);
    for (wchar_t const* key : {NKXConsts::CONFIG_LX4_START_COUNT, NKXConsts::CONFIG_LX4_CRASH_COUNT,
                               NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT})
        EXPECT_EQ(Counter(key), 0);
}

TEST_F(CKXFacadeLifeCycleTest, AnOptInInAnotherProcessSwitchesTheRunningHostOn)
{
    CKXHostSettings::Prepare(false, false, true);
    std::string const go = m_environment.Root() + "/go";
    pid_t const host = CKXChildProcess::Start(
        [&go]
        {
            std::string output;
            int const result = CKXChildProcess::Run({"timeout", "90", LX4_LIFE_CYCLE_HOST, "wait", go}, output);
            return result == 0 && output == "started\nstopped\n" ? 0 : 1;
        });
    ASSERT_TRUE(WaitForLog("Dummy API used."));
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_START_COUNT), 0);

    // This process opts in as a consent dialog does: the setting, then the announcement to every process.
    CKXRuntimeConfig::SetZIBPath(nullptr);
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    manager->SetLX4OptIn(true);
    CKXAPIManager::GetInstance();
    manager->OnOptInStatusChange(true);
    bool const switched = WaitForLog("LX4 active, APIImp used.");
    CKXAPIManager::FreeInstance();
    CKXConfigManager::ReleaseInstance();
    EXPECT_TRUE(switched);
    EXPECT_TRUE(WaitForLog("Process OptinChangeNotification"));
    // The working object was built when the notification arrived, not at the start.
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_START_COUNT), 1);

    std::ofstream(go).put('1');
    EXPECT_EQ(CKXChildProcess::Wait(host), 0);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT), 1);
}

TEST_F(CKXFacadeLifeCycleTest, HostsStartingAndStoppingAtOnceLoseNoCount)
{
    // Each process adds to the same counters of the user's store at its starts and stops.
    CKXHostSettings::Prepare(true, false, false);
    constexpr int hosts = 8;
    constexpr int sessions = 3;
    pid_t const group = CKXChildProcess::Start(
        []
        {
            std::vector<int> const codes = CKXChildProcess::RunAll(
                hosts,
                [](int)
                {
                    std::string output;
                    return CKXChildProcess::Run(
                        {"timeout", "120", LX4_LIFE_CYCLE_HOST, "sessions", std::to_string(sessions)}, output);
                });
            return codes == std::vector<int>(hosts, 0) ? 0 : 1;
        });
    EXPECT_EQ(CKXChildProcess::Wait(group), 0);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_START_COUNT), hosts * sessions);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT), hosts * sessions);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CRASH_COUNT), 0);
}

struct UnloadCase
{
    char const* program;
    char const* mode;
    char const* lastLine; // what the host prints last begins so
    int cleanCloses;      // the tear-down books the session's end, after its last pass wrote the transcripts
    bool holdPassLock;    // the test holds the pass lock for the first seconds of the host
};

// Holds the user's pass lock from now until a few seconds have passed: a worker pass that began meanwhile goes on
// only then, after the host has closed the library, and cuts a transcript, describing the machine on the way.
class CKXEarlyPassLock
{
public:
    CKXEarlyPassLock()
        : m_holder(
              [this]
              {
                  CKXGlobalFileGuard pass(NKXConsts::LX4_PASS_LOCK_NAME);
                  m_nHeld = pass.IsAcquired() ? 1 : -1;
                  std::this_thread::sleep_for(std::chrono::seconds(3));
              })
    {
        while (m_nHeld == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CKXEarlyPassLock() { m_holder.join(); }
    CKXEarlyPassLock(CKXEarlyPassLock const&) = delete;
    CKXEarlyPassLock& operator=(CKXEarlyPassLock const&) = delete;

    bool Held() const { return m_nHeld > 0; }

private:
    std::atomic<int> m_nHeld{0};
    std::thread m_holder;
};

TEST_F(CKXFacadeLifeCycleTest, UnloadingWithoutStopTearsTheLibraryDown)
{
    UnloadCase const cases[] = {
        {LX4_LOADING_HOST, "dlclose", "closed threads=1", 1, false},
        // Closed while a worker's pass waits for the pass lock, which it then takes and cuts a transcript.
        {LX4_LOADING_HOST, "busy", "closed threads=1", 1, true},
        {LX4_LOADING_HOST, "exit", "running threads=", 1, false},
        {LX4_LOADING_HOST, "idle", "closed threads=1", 0, false},
        {LX4_LIFE_CYCLE_HOST, "exit", "leaving", 1, false},
    };
    for (UnloadCase const& unload : cases)
    {
        SCOPED_TRACE(std::string(unload.program) + " " + unload.mode);
        CKXTestEnvironment environment;
        // What the library keeps for the whole process is never freed, by design; once dlclose has unmapped it,
        // the leak check of a sanitizer build can no longer reach those blocks and would report them.
        environment.Set("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        CKXHostSettings::Prepare(true, false, false);
        std::vector<std::string> arguments = {"timeout", "60", unload.program};
        if (unload.program == std::string(LX4_LOADING_HOST))
            arguments.push_back(LX4_FRAMEWORK_LIBRARY);
        arguments.push_back(unload.mode);
        std::string output;
        {
            std::optional<CKXEarlyPassLock> passLock;
            if (unload.holdPassLock)
            {
                passLock.emplace();
                ASSERT_TRUE(passLock->Held());
            }
            EXPECT_EQ(CKXChildProcess::Run(arguments, output), 0) << output;
        }
        std::vector<std::string> const lines = Lines(output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(unload.lastLine, 0), 0u) << lines.back();
        EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT), unload.cleanCloses);
        EXPECT_EQ(Headers(CKXHostSettings::TranscriptFolder()), unload.cleanCloses);
    }
}
TEST_F(CKXFacadeLifeCycleTest, EachLoadCycleGivesBackWhatItMade)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks in quarantine and the pool is left out";
#endif
    // The first cycles settle what the process keeps once: the allocator's arenas, the C library's own caches.
    constexpr int SETTLING = 10;
    constexpr int CYCLES = 40;
    // Well under the smallest thing a cycle made and did not give back: a thread's block lists (28 KB) on the
    // heap, one slab (64 KB) among the mappings, where the allocator's arenas also grow and shrink by pages.
    constexpr long long HEAP_BOUND = 4096;
    constexpr long long MAPPED_BOUND = 32768;
    struct CKXCycleCase
    {
        char const* mode;
        bool optedIn;
    };
    CKXCycleCase const cases[] = {{"stop", true}, {"keep", true}, {"keep", false}};
    for (CKXCycleCase const& cycle : cases)
    {
        SCOPED_TRACE(std::string(cycle.mode) + (cycle.optedIn ? " opted in" : " opted out"));
        CKXTestEnvironment environment;
        CKXHostSettings::Prepare(cycle.optedIn, false, false);
        std::string output;
        ASSERT_EQ(CKXChildProcess::Run({"timeout", "600", LX4_LOADING_HOST, LX4_FRAMEWORK_LIBRARY, "cycles",
                                        std::to_string(SETTLING + CYCLES), cycle.mode},
                                       output),
                  0)
            << output;
        std::vector<long long> heap;
        std::vector<long long> mapped;
        for (std::string const& line : Lines(output))
        {
            std::string::size_type const inUse = line.find(" heap=");
            std::string::size_type const anonymous = line.find(" mapped=");
            if (line.rfind("cycle ", 0) == 0 && inUse != std::string::npos && anonymous != std::string::npos)
            {
                heap.push_back(std::stoll(line.substr(inUse + 6)));
                mapped.push_back(std::stoll(line.substr(anonymous + 8)));
            }
        }
        ASSERT_EQ(heap.size(), static_cast<std::size_t>(SETTLING + CYCLES)) << output;
        EXPECT_LT((heap.back() - heap[SETTLING - 1]) / CYCLES, HEAP_BOUND) << output;
        EXPECT_LT((mapped.back() - mapped[SETTLING - 1]) / CYCLES, MAPPED_BOUND) << output;
    }
}

TEST_F(CKXFacadeLifeCycleTest, AChildForkedWhileHostThreadsReportLeavesTheLibraryAlone)
{
#if defined(__SANITIZE_ADDRESS__)
    // This toolchain's address sanitizer keeps its allocator's locks across a fork: a child of a process whose
    // threads allocate may hang in any allocation, the library's or not (the C library's own allocator is safe).
    GTEST_SKIP() << "the sanitizer's allocator is not safe in a forked child";
#endif
    struct CKXForkCase
    {
        char const* mode;
        int children;
    };
    // With fresh names the parent's threads keep taking the locks of the name and block stores, which a child
    // forked meanwhile must still be able to take.
    CKXForkCase const cases[] = {{"fork", 5}, {"forknames", 100}};
    for (CKXForkCase const& forking : cases)
    {
        SCOPED_TRACE(forking.mode);
        CKXTestEnvironment environment;
        // The environment's ASan options would report the child's leaks of the parent's copied objects.
        environment.Set("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        CKXHostSettings::Prepare(true, false, false);
        std::string output;
        ASSERT_EQ(CKXChildProcess::Run(
                      {"timeout", "120", LX4_LIFE_CYCLE_HOST, forking.mode, std::to_string(forking.children)}, output),
                  0)
            << output;
        std::vector<std::string> const lines = Lines(output);
        std::vector<std::string> ended;
        for (std::string const& line : lines)
        {
            if (line.rfind("child active=", 0) == 0)
            {
                EXPECT_EQ(line, "child active=0");
            }
            else if (line.rfind("child ", 0) == 0)
            {
                ended.push_back(line);
            }
        }
        EXPECT_EQ(ended, std::vector<std::string>(static_cast<std::size_t>(forking.children), "child exit=0"))
            << output;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "stopped");
        // Only the parent's session books its end and writes its transcripts.
        EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT), 1);
        EXPECT_EQ(Headers(CKXHostSettings::TranscriptFolder()), 1);
    }
}
// A host whose crash handler runs on threads that were reporting, wherever a signal stops them: every report
// returns, the crash count holds them all once the session ends, and the session is not booked as a clean close.
TEST_F(CKXFacadeLifeCycleTest, CrashReportsFromSignalHandlersOnReportingThreadsNeverHang)
{
    CKXHostSettings::Prepare(true, false, false);
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({"timeout", "120", LX4_LIFE_CYCLE_HOST, "signals", "300"}, output), 0) << output;
    std::vector<std::string> const lines = Lines(output);
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[0], "crashes=300");
    EXPECT_EQ(lines[1], "stopped");
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CRASH_COUNT), 300);
    EXPECT_EQ(Counter(NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT), 0);
}
} // namespace
