#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Foundation/CKXUtil.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXPrintScheduler.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
// The account a Debian system keeps for unprivileged work.
char const ORDINARY_USER[] = "65534";

class CKXOrdinaryUserPrintersTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};

// The scheduler's queue list is readable by anyone, unlike its configuration: a host run by an ordinary user
// describes the printers the scheduler knows.
TEST_F(CKXOrdinaryUserPrintersTest, TheDescriptionOfAnOrdinaryUsersHostListsTheSchedulersPrinters)
{
    if (!CKXPrintScheduler::Available())
        GTEST_SKIP() << "no print scheduler can run here (cups-daemon, as root)";
    // The ordinary user passes through the test's folders to the scheduler's socket and its own.
    ::chmod(m_environment.Root().c_str(), 0711);
    std::string const schedulerFolder = m_environment.Root() + "/scheduler";
    CKXPrintScheduler scheduler(m_environment, schedulerFolder,
                                {{"Lab", "Laser 1", false}, {"Desk", "Ink 2", true}, {"Hall", "", false}});
    ::chmod(schedulerFolder.c_str(), 0711);
    std::string const demo = m_environment.Root() + "/demo";
    boost::filesystem::create_directories(demo);
    ::chmod(demo.c_str(), 0777);
    // The build tree may lie where the ordinary user cannot enter (a checkout in a private home folder): the
    // host and the library it loads are copied into the test's folder and run from there.
    std::string const programs = m_environment.Root() + "/programs";
    boost::filesystem::create_directories(programs);
    ::chmod(programs.c_str(), 0755);
    std::string const host = programs + "/" + boost::filesystem::path(LX4_DEMO_HOST).filename().string();
    boost::filesystem::copy_file(LX4_DEMO_HOST, host);
    boost::filesystem::copy_file(LX4_FRAMEWORK_LIBRARY, programs + "/" LX4_FRAMEWORK_SONAME);
    m_environment.Set("LD_LIBRARY_PATH", programs);

    // Opted in through the server setting; nothing listens there, so the description stays on disk. The host's
    // named locks are its own (an IPC namespace of its own), so it neither waits for nor holds up the other hosts
    // of this machine, nor meets locks that another account made.
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({"unshare", "--ipc", "setpriv", std::string("--reuid=") + ORDINARY_USER,
                                    std::string("--regid=") + ORDINARY_USER, "--clear-groups", "timeout", "120", host,
                                    "--root", demo + "/user", "--server",
                                    "http://127.0.0.1:" + std::to_string(UnusedLoopbackPort()), "--sessions", "1",
                                    "--seconds", "1"},
                                   output),
              0)
        << output;
    std::string description;
    for (boost::filesystem::recursive_directory_iterator it(demo + "/user/LocalAppSupport"), end; it != end; ++it)
    {
        std::string const name = it->path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "-si.kxt") == 0)
            description = ReadUnscrambledFile(it->path().string(), CKXUtil::SI_FILE_XOR_MASK_DATA);
    }
    ASSERT_FALSE(description.empty()) << output;
    for (char const* printer : {"unreg_name=\"COMMON.INSTALLED_PRINTER_DEFAULT\"><![CDATA[Desk Ink 2]]>",
                                "unreg_name=\"COMMON.INSTALLED_PRINTER_2\"><![CDATA[Hall Local Raw Printer]]>",
                                "unreg_name=\"COMMON.INSTALLED_PRINTER_3\"><![CDATA[Lab Laser 1]]>"})
        EXPECT_NE(description.find(printer), std::string::npos) << printer << "\n" << description;
}
} // namespace
