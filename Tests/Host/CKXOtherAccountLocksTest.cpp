// Another account on the machine holds every lock of the library it can open, for as long as it likes: a host of
// this account still starts, answers a dialog, uploads and stops without waiting for it.

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/CKXGlobalFileLock.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXOtherAccount.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
class CKXOtherAccountLocksTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};

// A process of the other account that takes every lock of the library in both trees and keeps what it got until
// it is killed; it says how many it holds through the pipe.
pid_t StartHolder(int report)
{
    return CKXOtherAccount::Start(
        [report]() -> int
        {
            char held = 0;
            for (std::wstring const& name : {std::wstring(strLockName), std::wstring(NKXConsts::LX4_PASS_LOCK_NAME),
                                             std::wstring(NKXConsts::WHITELIST_LOCK_NAME)})
                for (EKXLockScope const scope : {EKXLockScope::KX_USER, EKXLockScope::KX_ALL_USERS})
                {
                    // Left alive on purpose: the locks stay held until the process is killed.
                    auto* guard = new CKXGlobalFileGuard(name, scope);
                    held = static_cast<char>(held + (guard->IsAcquired() ? 1 : 0));
                }
            static_cast<void>(::write(report, &held, 1));
            for (;;)
                ::pause();
        });
}
} // namespace

TEST_F(CKXOtherAccountLocksTest, AHostStartsAnswersUploadsAndStopsWhileAnotherAccountHoldsEveryLock)
{
    if (!CKXOtherAccount::Available())
        GTEST_SKIP() << "needs root to act as a second account";
    // Both accounts write the machine-wide stores: the other account made the all-users tree and lets this one in
    // (root may write it anyway). This account's own tree stays closed to it.
    ::chmod(m_environment.Root().c_str(), 0711);
    if (!CKXOtherAccount::Reaches(m_environment.Root()))
        GTEST_SKIP() << "the other account cannot reach the test's folders";
    std::string const demo = m_environment.Root() + "/demo";
    for (char const* folder : {"home", "UserAppSupport", "LocalAppSupport", "UserPreferences", "HostPreferences"})
        boost::filesystem::create_directories(demo + "/" + folder);
    ::chmod((demo + "/UserAppSupport").c_str(), 0700);
    ASSERT_EQ(::chown((demo + "/LocalAppSupport").c_str(), CKXOtherAccount::ID, CKXOtherAccount::ID), 0);
    // The layout the demonstration host gives its root, for the holder and the presenter host alike.
    m_environment.Set("HOME", demo + "/home");
    m_environment.Set("XDG_DATA_HOME", demo + "/home/.local/share");
    m_environment.Set("XDG_CONFIG_HOME", demo + "/home/.config");
    for (auto const& [variable, folder] :
         {std::pair<char const*, char const*>{"LX4_USER_APP_SUPPORT_DIR", "UserAppSupport"},
          {"LX4_LOCAL_APP_SUPPORT_DIR", "LocalAppSupport"},
          {"LX4_USER_PREFERENCES_DIR", "UserPreferences"},
          {"LX4_HOST_PREFERENCES_DIR", "HostPreferences"}})
        m_environment.Set(variable, demo + "/" + folder);

    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    pid_t const holder = StartHolder(ends[1]);
    char held = 0;
    ASSERT_EQ(::read(ends[0], &held, 1), 1);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(held, 3) << "the other account holds the all-users locks, and none of this account's";

    // Generous watchdogs: a host that waited at each locked step took minutes.
    std::string output;
    EXPECT_EQ(CKXChildProcess::Run({"timeout", "60", LX4_PRESENTER_HOST, "yes"}, output), 0) << output;
    EXPECT_NE(output.find("open 0\n"), std::string::npos) << output;
    EXPECT_NE(ReadWholeFile(demo + "/UserPreferences/com.quorvane.LX4Framework.xml")
                  .find("<Number key=\"LX4OptIn\" value=\"1\""),
              std::string::npos)
        << "the answer was stored";

    CKXReceivingServer server(m_environment.Root() + "/server", false);
    EXPECT_EQ(CKXChildProcess::Run({"timeout", "60", LX4_DEMO_HOST, "--root", demo, "--server", server.URL(""),
                                    "--sessions", "2", "--seconds", "3"},
                                   output),
              0)
        << output;
    EXPECT_GE(server.Uploads().size(), 1u) << output;

    ::kill(holder, SIGKILL);
    CKXChildProcess::Wait(holder);
}
