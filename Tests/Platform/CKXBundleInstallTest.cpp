#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
class CKXBundleInstallTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};
} // namespace

// The library looks for its bundle in share/LX4Framework of its prefix: the install must put the Info file
// and the default settings files there.
TEST_F(CKXBundleInstallTest, InstallPutsTheBundleBesideTheLibrary)
{
    std::string const prefix = m_environment.Root() + "/prefix";
    int const code = CKXChildProcess::Wait(CKXChildProcess::Start(
        [&prefix]
        {
            // Quiet: the install lists every file it copies.
            if (::freopen("/dev/null", "w", stdout) == nullptr)
                return 3;
            ::execlp("cmake", "cmake", "--install", LX4_TEST_BINARY_DIR, "--prefix", prefix.c_str(),
                     static_cast<char*>(nullptr));
            return 4;
        }));
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(boost::filesystem::exists(prefix + "/" LX4_INSTALL_LIBDIR "/libLX4Framework.so"));
    std::string const bundle = prefix + "/share/LX4Framework";
    EXPECT_EQ(ReadWholeFile(bundle + "/Info.xml"), ReadWholeFile(LX4_TEST_BINARY_DIR "/Resources/Info.xml"));
    EXPECT_EQ(ReadWholeFile(bundle + "/Info.xml").find('@'), std::string::npos);
    for (char const* name :
         {"ProdInd_UserInd.lx4", "ProdDep_UserInd.lx4", "ProdInd_UserDep.lx4", "ProdDep_UserDep.lx4"})
        EXPECT_EQ(ReadWholeFile(bundle + "/" + name),
                  ReadWholeFile(std::string(LX4_TEST_SOURCE_DIR "/Resources/") + name))
            << name;
    EXPECT_FALSE(boost::filesystem::exists(bundle + "/Info.xml.in"));
}
