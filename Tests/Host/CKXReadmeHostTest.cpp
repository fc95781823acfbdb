#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXRunningProgram.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
char const README[] = LX4_TEST_SOURCE_DIR "/README.md";
char const README_HOST[] = LX4_TEST_SOURCE_DIR "/Tools/ReadmeHost/LX4ReadmeHost.cpp";
char const HOST_PROJECT[] = LX4_TEST_SOURCE_DIR "/Tests/Host/InstalledHost";
char const HOST_FLAGS[] = LX4_HOST_FLAGS;
// A bound on a hang only: the upload comes one timer pass (a second here) after the second start.
auto const UPLOAD_WATCHDOG = std::chrono::seconds(120);

// The map file's text form, as the readme shows it, for the names the readme's host reports.
char const MAP_TEXT[] = "_MAPFILE,5100,1\n"
                        "_WAYPOINT,NOTES.START,1\n"
                        "_WAYPOINT,NOTES.FILE_OPEN,2\n"
                        "_WAYPOINT,NOTES.END,3\n"
                        "_STATE,NOTES.NOTE,10\n"
                        "_ATTRIBUTE,NOTES.LINES,20\n";
char const PRODUCT_FILE[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<plist version=\"1.0\">\n"
                            "  <dict>\n"
                            "    <ZIB>\n"
                            "      <ProductLine id=\"NOTES\"/>\n"
                            "      <Release id=\"NOTES2027\"/>\n"
                            "      <Master id=\"NOTES2027.1\"/>\n"
                            "      <Build id=\"7\"/>\n"
                            "    </ZIB>\n"
                            "  </dict>\n"
                            "</plist>\n";
// What an installer (or a developer trying the library) puts into the product's settings, and the opt-in that
// the consent dialog stores when the person agrees.
char const SETTINGS_FILE[] = "<PROD_DEP_USER_DEP>\n"
                             "    <ReceivingHost value=\"%s\" />\n"
                             "    <LastSendTimestamp value=\"1\" />\n"
                             "    <CommunicationWaitTime value=\"1000\" />\n"
                             "    <SerializationSleepTime value=\"1000\" />\n"
                             "    <EnableLogging value=\"1\" />\n"
                             "</PROD_DEP_USER_DEP>\n";
char const OPT_IN_FILE[] = "<Preferences><Number key=\"LX4OptIn\" value=\"1\" /></Preferences>\n";

std::string Replaced(std::string text, std::string const& mark, std::string const& value)
{
    text.replace(text.find(mark), mark.size(), value);
    return text;
}

// A new user of the library follows the readme: installs it, builds the readme's host against the installed
// files, writes the product's files and settings as the readme says, and sees with the installed tool what
// reached the receiving server.
class CKXReadmeHostTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};

TEST_F(CKXReadmeHostTest, TheReadmeShowsTheHostFileAsItIs)
{
    std::string const readme = ReadWholeFile(README);
    std::string const host = ReadWholeFile(README_HOST);
    ASSERT_FALSE(host.empty());
    EXPECT_NE(readme.find("```cpp\n" + host + "```\n"), std::string::npos)
        << "the readme's code block differs from " << README_HOST;
}

TEST_F(CKXReadmeHostTest, TheReadmesHostBuiltAgainstTheInstalledTreeReachesTheReceivingServer)
{
    std::string const prefix = m_environment.Root() + "/installed";
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({"cmake", "--install", LX4_TEST_BINARY_DIR, "--prefix", prefix}, output), 0)
        << output;
    std::string const tool = prefix + "/bin/lx4scramble";
    ASSERT_EQ(CKXChildProcess::Run({tool, "--help"}, output), 0) << "the tool is installed with the headers";

    std::string const build = m_environment.Root() + "/host build";
    ASSERT_EQ(CKXChildProcess::Run({"cmake", "-S", HOST_PROJECT, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                                    std::string("-DLX4_HOST_SOURCE=") + README_HOST,
                                    std::string("-DCMAKE_CXX_FLAGS=") + HOST_FLAGS,
                                    std::string("-DCMAKE_EXE_LINKER_FLAGS=") + HOST_FLAGS},
                                   output),
              0)
        << output;
    ASSERT_EQ(CKXChildProcess::Run({"cmake", "--build", build}, output), 0) << output;

    // The product's installed files: the product-information file and the map file its build scrambled.
    std::string const product = m_environment.Root() + "/Notes/ZIB";
    boost::filesystem::create_directories(product);
    ASSERT_TRUE(WriteWholeFile(product + "/Notes.xml", PRODUCT_FILE));
    ASSERT_TRUE(WriteWholeFile(product + "/Notes.map.txt", MAP_TEXT));
    ASSERT_EQ(CKXChildProcess::Run({tool, "map", product + "/Notes.map.txt", product + "/Notes.map"}, output), 0);

    CKXReceivingServer server(m_environment.Root() + "/server", false);
    std::string const store = m_environment.UserAppSupport() + "/Quorvane/NOTES/NOTES2027/NOTES2027.1/7/LX4";
    boost::filesystem::create_directories(store);
    ASSERT_TRUE(WriteWholeFile(store + "/ProdDep_UserDep.lx4", Replaced(SETTINGS_FILE, "%s", server.URL(""))));
    ASSERT_TRUE(WriteWholeFile(m_environment.UserPreferences() + "/com.quorvane.LX4Framework.xml", OPT_IN_FILE));

    std::vector<std::string> const host = {build + "/LX4HostProgram", product + "/Notes.xml", product + "/Notes.map"};
    // A session's transcripts are written when it stops, and go out on a pass of the next session.
    EXPECT_EQ(CKXRunningProgram(host, m_environment.Root() + "/first output").Finish(), 0);
    EXPECT_TRUE(server.Uploads().empty());
    {
        CKXRunningProgram second(host, m_environment.Root() + "/second output");
        auto const deadline = std::chrono::steady_clock::now() + UPLOAD_WATCHDOG;
        while (server.Uploads().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(second.Finish(), 0);
    }
    std::vector<std::string> const uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 1u) << ReadWholeFile(store + "/Log/LX4Log");

    // The header names the product and its map file, and the waypoints went out by their ids.
    ASSERT_EQ(CKXChildProcess::Run({tool, "show", m_environment.Root() + "/server/uploads/" + uploads[0]}, output), 0);
    for (char const* text : {"<mapfile id=\"5100\" version=\"1\" />", "<level name=\"productline\" id=\"NOTES\">",
                             "<waypoint id=\"2\"", "<state id=\"10\">", "<attrib id=\"20\"><![CDATA[12]]>"})
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    EXPECT_EQ(output.find("unreg_name=\"NOTES."), std::string::npos) << output;
}
} // namespace
