#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
// Runs the life-cycle host in hostFolder, its output thrown away; its exit status.
int RunHostIn(std::string const& hostFolder)
{
    pid_t const host = CKXChildProcess::Start(
        [&]
        {
            int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (::chdir(hostFolder.c_str()) != 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
                return 126;
            ::execl("/usr/bin/timeout", "timeout", "60", LX4_LIFE_CYCLE_HOST, "cycle", static_cast<char*>(nullptr));
            return 127;
        });
    return CKXChildProcess::Wait(host);
}

bool Exists(std::string const& path)
{
    struct stat info
    {
    };
    return ::lstat(path.c_str(), &info) == 0;
}

TEST(CKXNoStoreFolderTest, ARelativeFolderVariableIsIgnoredAndNothingLandsInTheCurrentOrASystemFolder)
{
    // The system folders a bad machine-wide variable must not fall back to.
    std::vector<std::string> const systemFiles = {"/etc/xdg/com.quorvane.LX4Framework.xml", "/var/lib/Quorvane"};
    struct Case
    {
        char const* what;
        char const* variable;
        char const* value;
    } const cases[] = {
        {"a relative user preference folder", "LX4_USER_PREFERENCES_DIR", "rel/prefs"},
        {"the current folder as the user's data folder", "LX4_USER_APP_SUPPORT_DIR", "."},
        {"a relative user data folder", "LX4_USER_APP_SUPPORT_DIR", "data"},
        {"a relative host preference folder", "LX4_HOST_PREFERENCES_DIR", "rel/hostprefs"},
        {"a relative all-users data folder", "LX4_LOCAL_APP_SUPPORT_DIR", "rel/local"},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        CKXTestEnvironment environment;
        // The user consented to both channels, so the library writes everything it keeps.
        for (std::string const& folder : {environment.UserPreferences(), environment.Root() + "/host"})
            ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
        ASSERT_TRUE(WriteWholeFile(environment.UserPreferences() + "/com.quorvane.LX4Framework.xml",
                                   "<Preferences><Number key=\"LX4OptIn\" value=\"1\" />"
                                   "<Number key=\"PEXOptIn\" value=\"1\" /></Preferences>\n"));
        std::vector<bool> existedBefore;
        existedBefore.reserve(systemFiles.size());
        for (std::string const& file : systemFiles)
            existedBefore.push_back(Exists(file));
        environment.Set(entry.variable, entry.value);
        std::string const hostFolder = environment.Root() + "/host";
        EXPECT_EQ(RunHostIn(hostFolder), 0);
        EXPECT_EQ(NamesIn(hostFolder), std::vector<std::string>{});
        for (size_t i = 0; i < systemFiles.size(); ++i)
            EXPECT_TRUE(existedBefore[i] || !Exists(systemFiles[i])) << systemFiles[i];
    }
}

TEST(CKXNoStoreFolderTest, AHostWhoseUserFolderCannotBeMadeFindsNothingInItsCurrentFolder)
{
    CKXTestEnvironment environment;
    // The user's Application Support folder cannot be made; the user consented to both channels, which the
    // preference store still tells.
    std::string const blocker = environment.Root() + "/blocker";
    ASSERT_TRUE(WriteWholeFile(blocker, "x"));
    environment.Set("LX4_USER_APP_SUPPORT_DIR", blocker);
    ASSERT_EQ(::mkdir(environment.UserPreferences().c_str(), 0700) == 0 || errno == EEXIST, true);
    ASSERT_TRUE(WriteWholeFile(environment.UserPreferences() + "/com.quorvane.LX4Framework.xml",
                               "<Preferences><Number key=\"LX4OptIn\" value=\"1\" />"
                               "<Number key=\"PEXOptIn\" value=\"1\" /></Preferences>\n"));
    std::string const hostFolder = environment.Root() + "/host";
    ASSERT_EQ(::mkdir(hostFolder.c_str(), 0700), 0);
    EXPECT_EQ(RunHostIn(hostFolder), 0);
    EXPECT_EQ(NamesIn(hostFolder), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(blocker), "x");
}
} // namespace
