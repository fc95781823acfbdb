#include "CKXDemoUpload.h"

#include <gtest/gtest.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXReceivingServer.h"

std::string RunDemoHostAgainst(CKXReceivingServer const& server, std::string const& root)
{
    std::string output;
    EXPECT_EQ(CKXChildProcess::Run({"timeout", "120", LX4_DEMO_HOST, "--root", root, "--server", server.URL(""),
                                    "--sessions", "2", "--seconds", "2"},
                                   output),
              0)
        << output;
    return output;
}
