#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXShellCommand.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
char const HOST_SOURCE[] = LX4_TEST_SOURCE_DIR "/Tests/Host/LX4HostProgram.cpp";
char const HOST_PROJECT[] = LX4_TEST_SOURCE_DIR "/Tests/Host/InstalledHost";
char const HOST_FLAGS[] = LX4_HOST_FLAGS;

// A host is built from the library's installed files alone, once through the CMake package and once through
// pkg-config, and runs with the library it found. The installed tree is moved or unpacked away from the prefix
// it was made for, so both packages must find their files from where they are.
class CKXInstalledHostTest : public ::testing::Test
{
protected:
    // The output the host gives when built in the library's own tree.
    std::string ExpectedOutput()
    {
        std::string output;
        EXPECT_EQ(CKXChildProcess::Run({LX4_HOST_PROGRAM}, output), 0);
        return output;
    }

    void ExpectHostBuildsWithFindPackage(std::string const& prefix, std::string const& name)
    {
        std::string const build = m_environment.Root() + "/" + name;
        std::string output;
        ASSERT_EQ(CKXChildProcess::Run({"cmake", "-S", HOST_PROJECT, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix,
                                        std::string("-DLX4_HOST_SOURCE=") + HOST_SOURCE,
                                        std::string("-DCMAKE_CXX_FLAGS=") + HOST_FLAGS,
                                        std::string("-DCMAKE_EXE_LINKER_FLAGS=") + HOST_FLAGS},
                                       output),
                  0)
            << output;
        ASSERT_EQ(CKXChildProcess::Run({"cmake", "--build", build}, output), 0) << output;
        ASSERT_EQ(CKXChildProcess::Run({build + "/LX4HostProgram"}, output), 0);
        EXPECT_EQ(output, ExpectedOutput());
    }

    void ExpectHostBuildsWithPkgConfig(std::string const& prefix, std::string const& name)
    {
        m_environment.Set("PKG_CONFIG_PATH", prefix + "/lib/pkgconfig");
        std::string const host = m_environment.Root() + "/" + name;
        std::string output;
        ASSERT_EQ(RunShellCommand("c++ -std=c++17 " + std::string(HOST_FLAGS) + " " + HOST_SOURCE + " -o " + host +
                                      " $(pkg-config --cflags --libs lx4framework)"
                                      " -Wl,-rpath,$(pkg-config --variable=libdir lx4framework) 2>&1",
                                  output),
                  0)
            << output;
        ASSERT_EQ(CKXChildProcess::Run({"pkg-config", "--modversion", "lx4framework"}, output), 0);
        EXPECT_EQ(output, ProjectVersion() + "\n");
        ASSERT_EQ(CKXChildProcess::Run({host}, output), 0);
        EXPECT_EQ(output, ExpectedOutput());
    }

    CKXTestEnvironment m_environment;
};

TEST_F(CKXInstalledHostTest, AHostBuildsAgainstTheInstalledTreeBothWays)
{
    std::string const installed = m_environment.Root() + "/installed";
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({"cmake", "--install", LX4_TEST_BINARY_DIR, "--prefix", installed}, output), 0)
        << output;
    std::string const moved = m_environment.Root() + "/elsewhere/prefix";
    boost::filesystem::create_directories(m_environment.Root() + "/elsewhere");
    boost::filesystem::rename(installed, moved);
    ExpectHostBuildsWithFindPackage(moved, "cmake-host");
    ExpectHostBuildsWithPkgConfig(moved, "pkg-config-host");
}

TEST_F(CKXInstalledHostTest, TheDebianPackageHoldsTheLibraryAndAHostBuildsAgainstItBothWays)
{
    std::string const packages = m_environment.Root() + "/packages";
    std::string output;
    std::string const config = LX4_TEST_BINARY_DIR "/CPackConfig.cmake";
    ASSERT_EQ(CKXChildProcess::Run({"cpack", "--config", config, "-G", "DEB", "-B", packages}, output), 0) << output;
    std::string const package = packages + "/lx4framework_" + ProjectVersion() + "_" +
                                [&]
    {
        std::string architecture;
        CKXChildProcess::Run({"dpkg", "--print-architecture"}, architecture);
        return architecture.substr(0, architecture.find('\n'));
    }() + ".deb";
    ASSERT_TRUE(boost::filesystem::exists(package)) << output;

    // The run-time dependencies are the shared libraries the framework links, named by their packages.
    ASSERT_EQ(CKXChildProcess::Run({"dpkg-deb", "--field", package, "Depends"}, output), 0);
    for (char const* dependency : {"libc6", "libstdc++6", "libcurl4", "libssl3", "libtinyxml2.6.2v5", "libexpat1"})
        EXPECT_NE(output.find(dependency), std::string::npos) << dependency << " in " << output;

    std::string const root = m_environment.Root() + "/root";
    ASSERT_EQ(CKXChildProcess::Run({"dpkg", "-x", package, root}, output), 0) << output;
    std::string const prefix = root + "/usr";
    for (char const* file : {"/lib/libLX4Framework.so", "/include/LX4/CKXFacade.h", "/share/LX4Framework/Info.xml",
                             "/lib/cmake/LX4Framework/LX4FrameworkConfig.cmake", "/lib/pkgconfig/lx4framework.pc"})
        EXPECT_TRUE(boost::filesystem::exists(prefix + file)) << file;
    // The dialog module, where this build has one, lies beside the library that loads it.
    if (boost::filesystem::exists(LX4_TEST_BINARY_DIR "/libLX4DialogsGtk.so"))
    {
        EXPECT_TRUE(boost::filesystem::exists(prefix + "/lib/libLX4DialogsGtk.so"));
    }
    ExpectHostBuildsWithFindPackage(prefix, "cmake-host");
    ExpectHostBuildsWithPkgConfig(prefix, "pkg-config-host");
}
} // namespace
