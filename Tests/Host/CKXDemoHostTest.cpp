#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CKXDemoUpload.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
class CKXDemoHostTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};

TEST_F(CKXDemoHostTest, TheHelpListsEveryOptionAndExitsWithSuccess)
{
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({LX4_DEMO_HOST, "--help"}, output), 0) << output;
    for (char const* option : {"--root DIR", "--server URL", "--sessions N", "--seconds S", "--log", "--product FILE",
                               "--product-folder PATH", "--map FILE", "--help"})
        EXPECT_NE(output.find(option), std::string::npos) << option << "\n" << output;
    EXPECT_EQ(CKXChildProcess::Run({LX4_DEMO_HOST, "--no-such-option"}, output), 2);
    EXPECT_EQ(output, "");
}

TEST_F(CKXDemoHostTest, TheSecondSessionUploadsWhatTheFirstOneWrote)
{
    CKXReceivingServer server(m_environment.Root() + "/server", false);
    std::string const output = RunDemoHostAgainst(server, m_environment.Root() + "/demo");
    std::vector<std::string> const uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 1u) << output;
    std::string listing;
    ASSERT_EQ(CKXChildProcess::Run({"unzip", "-l", m_environment.Root() + "/server/uploads/" + uploads[0]}, listing),
              0);
    // The first session's header and transcript, with the machine's description.
    std::string::size_type const session = output.find("session 1: ");
    ASSERT_NE(session, std::string::npos) << output;
    std::string const first = output.substr(session + 11, 38);
    for (std::string const& name : {first + "-H.kxt", first + "-1.kxt", std::string("-si.kxt")})
        EXPECT_NE(listing.find(name), std::string::npos) << name << "\n" << listing;
}
} // namespace
