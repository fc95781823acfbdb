#include <string>

#include <gtest/gtest.h>

#include "CKXHostSettings.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXSilentServer.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
// A print scheduler that takes the connection and never answers, behind its socket and behind a port: the stop of a
// host whose description is due still returns (the watchdog is far above the query's bound), and the description
// has no printers.
TEST(CKXSilentSchedulerTest, AStopWhoseDescriptionIsDueDoesNotWaitForASilentScheduler)
{
    for (CKXSilentServer::EKXKind const kind : {CKXSilentServer::KX_UNIX_SOCKET, CKXSilentServer::KX_TCP})
    {
        SCOPED_TRACE(kind == CKXSilentServer::KX_TCP ? "TCP" : "socket");
        CKXTestEnvironment environment;
        CKXSilentServer scheduler(kind, environment.Root());
        environment.Set("CUPS_SERVER", scheduler.Address());
        CKXHostSettings::Prepare(true, false, true);
        std::string output;
        ASSERT_EQ(CKXChildProcess::Run({"timeout", "60", LX4_LIFE_CYCLE_HOST, "sessions", "1"}, output), 0);
        EXPECT_GT(scheduler.Accepted(), 0);
        std::string const description = ReadWholeFile(CKXHostSettings::SystemInfoFile());
        ASSERT_NE(description.find("COMMON.OUTPUT_DEVICE_INFO"), std::string::npos) << description;
        EXPECT_EQ(description.find("COMMON.INSTALLED_PRINTER_2"), std::string::npos);
        std::string const log = ReadWholeFile(CKXHostSettings::LogFile());
        EXPECT_NE(log.find("The print scheduler did not answer"), std::string::npos);
    }
}
} // namespace
