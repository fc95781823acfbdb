// No lock wait is unbounded: a lock that another process holds for ever is given up after a bounded wait, and
// each caller fails as it does for a lock it cannot take.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Config/CKXXMLConfig.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXLogManager.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXPlatformPreferences.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXWaypoint.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Support/CKXTestText.h"

namespace
{
using namespace std::chrono_literals;

// Far above the bounded wait: only a wait without bound reaches it.
constexpr auto HANG_BOUND = std::chrono::seconds(4 * NKXConsts::LOCK_WAIT_SECONDS + 30);

// The exit code of a child running body, or -2 when it did not end within the bound (it is then killed).
int RunWithin(std::chrono::seconds bound, std::function<int()> const& body)
{
    pid_t const child = CKXChildProcess::Start(body);
    auto const deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    ::kill(child, SIGKILL);
    CKXChildProcess::Wait(child);
    return -2;
}

// A process that takes a lock through take and never lets go; killed by the destructor.
class CKXForeverHolder
{
public:
    explicit CKXForeverHolder(std::function<bool()> const& take)
    {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0)
            return;
        m_pid = CKXChildProcess::Start(
            [&take, &ends]() -> int
            {
                char const held = take() ? 1 : 0;
                static_cast<void>(::write(ends[1], &held, 1));
                for (;;)
                    ::pause();
            });
        ::close(ends[1]);
        char held = 0;
        m_bHolding = ::read(ends[0], &held, 1) == 1 && held == 1;
        ::close(ends[0]);
    }
    ~CKXForeverHolder() { Release(); }
    CKXForeverHolder(CKXForeverHolder const&) = delete;
    CKXForeverHolder& operator=(CKXForeverHolder const&) = delete;

    bool Holding() const { return m_bHolding; }
    void Release()
    {
        if (m_pid > 0)
        {
            ::kill(m_pid, SIGKILL);
            CKXChildProcess::Wait(m_pid);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_bHolding = false;
};

bool TakeNamedLock(std::wstring const& name)
{
    // Left alive on purpose: the holder keeps the lock until it is killed.
    auto* guard = new CKXGlobalFileGuard(name);
    return guard->IsAcquired();
}

bool TakeFileLock(std::string const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

class CKXLockWaitTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
    CKXTestLog m_log{m_environment};
};
} // namespace

TEST_F(CKXLockWaitTest, ALockHeldForEverIsAFailedLockForEachCaller)
{
    std::wstring const privateName = L"LX4Test.Wait." + std::to_wstring(::getpid());
    std::string const preferences =
        CKXPlatformPreferences::FilePath(SCOPE_CURRENT_USER, CKXPlatformBundle::Identifier());
    std::string const folder = preferences.substr(0, preferences.rfind('/'));
    ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST);

    struct Case
    {
        char const* name;
        // Run first, before the holder takes the lock.
        std::function<void()> prepare;
        std::function<bool()> hold;
        // Run while the holder lives: true when the caller gave up as it should.
        std::function<bool()> blocked;
        // Run after the holder is gone: true when the caller's work went through.
        std::function<bool()> afterwards;
        std::string logLine;
    };
    int stored = 0;
    std::unique_ptr<CKXXMLConfig> store;
    Case const cases[] = {
        {"a named lock", [] {}, [&] { return TakeNamedLock(privateName); },
         [&] { return !CKXGlobalFileGuard(privateName).IsAcquired(); },
         [&] { return CKXGlobalFileGuard(privateName).IsAcquired(); }, "not taken within"},
        {"a settings store keeps its unsaved value",
         [&]
         {
             store = std::make_unique<CKXXMLConfig>(3, L"/LX4/");
             store->LoadConfig();
         },
         [] { return TakeNamedLock(strLockName); },
         [&]
         {
             store->SetValue(L"LX4StartCount", L"42", true);
             return ReadWholeFile(Narrow(store->GetFilePath())).find("\"42\"") == std::string::npos;
         },
         [&] {
             return store->SaveFile() &&
                    ReadWholeFile(Narrow(store->GetFilePath())).find("\"42\"") != std::string::npos;
         },
         "Cannot lock configuration file"},
        {"the preference store writes nothing", [] {}, [&] { return TakeFileLock(preferences + ".lock"); },
         [&] { return !CKXStaticInterUtil::SetConfig<int>(SCOPE_CURRENT_USER, L"LX4OptIn", 1); },
         [&]
         {
             return CKXStaticInterUtil::SetConfig<int>(SCOPE_CURRENT_USER, L"LX4OptIn", 1) &&
                    CKXStaticInterUtil::GetConfig<int>(SCOPE_CURRENT_USER, L"LX4OptIn", stored) && stored == 1;
         },
         "not locked within"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        int const result = RunWithin(HANG_BOUND,
                                     [&c]
                                     {
                                         c.prepare();
                                         CKXForeverHolder holder(c.hold);
                                         if (!holder.Holding())
                                             return 11;
                                         if (!c.blocked())
                                             return 12;
                                         holder.Release();
                                         return c.afterwards() ? 0 : 13;
                                     });
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(m_log.Contains(c.logLine)) << m_log.Text();
    }
}

TEST_F(CKXLockWaitTest, AStartAndAStopWaitOneBudgetEachForAStoreLockHeldElsewhere)
{
    std::string const errors = m_environment.Root() + "/stderr";
    CKXForeverHolder holder([] { return TakeNamedLock(strLockName); });
    ASSERT_TRUE(holder.Holding());
    // The library runs in this process (a forked child leaves it inert); its standard error goes to a file.
    int const file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int const saved = ::dup(STDERR_FILENO);
    ASSERT_GE(file, 0);
    ASSERT_GE(::dup2(file, STDERR_FILENO), 0);
    // As in a host: no log is on before the library reads its settings.
    CKXLogManager::FreeInstance();
    std::future<void> run = std::async(std::launch::async,
                                       []
                                       {
                                           CKXFacade::Initialize(CKXWaypoint::Create(L"HostStart"), nullptr, nullptr,
                                                                 L"{user}", 1033, 0, 0, 0, LX4_MODE_RELEASE, L"SN-1");
                                           CKXFacade::Uninitialize(CKXWaypoint::Create(L"HostEnd"));
                                       });
    // A watchdog far above two budgets: a wait at each locked step took minutes.
    bool const ended = run.wait_for(HANG_BOUND) == std::future_status::ready;
    run.wait();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    EXPECT_TRUE(ended) << "the start and the stop waited for the lock at more than one step each";
    std::string const text = ReadWholeFile(errors);
    size_t waits = 0;
    for (size_t at = text.find("not taken within"); at != std::string::npos; at = text.find("not taken within", at + 1))
        ++waits;
    EXPECT_LE(waits, 2U) << text;
    EXPECT_NE(text.find("The settings of the log could not be read"), std::string::npos)
        << "the log's own settings are behind the lock, and still a line tells why\n"
        << text;
}
