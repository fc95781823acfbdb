#include "Config/CKXRuntimeConfig.h"

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "Support/CKXHostileXML.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestText.h"

namespace
{
// The ZIB part of a product-information file; the rest of the file is the host's and never read.
std::string ZIBFile(std::string const& levels)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Other</key>"
           "<ZIB>" +
           levels + "</ZIB></dict></plist>\n";
}

// The ids are pasted in without escaping, so a test can pass character references, entities or
// broken bytes straight through to the reader.
std::string Levels(std::string const& productLine, std::string const& release, std::string const& master,
                   std::string const& build)
{
    return "<ProductLine id=\"" + productLine + "\"/><Release id=\"" + release + "\"/><Master id=\"" + master +
           "\"/><Build id=\"" + build + "\"/>";
}

// Builds the expected text, nested from product line down to build. Results are compared character
// by character, so the spacing and the attribute order here are part of the check. The
// requestingapp attribute appears in the host product's snippet but not in the value of a single
// file.
std::wstring ZIBValueOf(std::string const& productLine, std::string const& release, std::string const& master,
                        std::string const& build, bool requestingApp = false)
{
    return Wide(std::string("<zibvalue version=\"1.0\" type=\"product\"") +
                (requestingApp ? " requestingapp=\"true\"" : "") + "><level name=\"productline\" id=\"" + productLine +
                "\"><level name=\"release\" id=\"" + release + "\"><level name=\"master\" id=\"" + master +
                "\"><level name=\"build\" id=\"" + build + "\" /></level></level></level></zibvalue>");
}

// The snippet of an unusable file: one word, such as MissingZIBConfig, takes the place of all four
// ids.
std::wstring SnippetOf(std::string const& word)
{
    return L"<zibpackage>" + ZIBValueOf(word, word, word, word, true) + L"</zibpackage>";
}

class CKXRuntimeConfigTest : public ::testing::Test
{
protected:
    // The blank in the folder name shows that a fallback folder takes the name over unchanged.
    CKXRuntimeConfigTest() : m_sProductFolder(m_environment.Root() + "/Applications/Prod Uct")
    {
        boost::filesystem::create_directories(m_sProductFolder + "/ZIB");
    }
    // The path outlives the fixture because it belongs to the process. Without this reset the next
    // test would start with a path into this test's folder.
    ~CKXRuntimeConfigTest() override { CKXRuntimeConfig::SetZIBPath(nullptr); }

    // Writes the host product's file and makes it the process's product-information path.
    std::string UseProductFile(std::string const& contents)
    {
        std::string path = m_sProductFolder + "/ZIB/zib.xml";
        // EXPECT is used because a fatal ASSERT returns without a value and so cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(WriteWholeFile(path, contents));
        CKXRuntimeConfig::SetZIBPath(Wide(path).c_str());
        return path;
    }

    // Declared before m_sProductFolder because members are initialised in this order and the
    // folder is built from Root().
    CKXTestEnvironment m_environment;
    std::string const m_sProductFolder;
};
} // namespace

TEST_F(CKXRuntimeConfigTest, AFreshInstanceKnowsNothingButItsSession)
{
    CKXRuntimeConfig runtime;
    // Text facts start as UNKNOWN and numeric ones as -1, so a host that reported nothing can be
    // told from one that reported 0. The info version starts at 0 because it counts updates.
    CKXRuntimeConfig::LicenseInfo const license = runtime.GetLicenseInfo();
    EXPECT_EQ(license.m_productKey, L"UNKNOWN");
    EXPECT_EQ(license.m_featureName, L"UNKNOWN");
    EXPECT_EQ(license.m_featureVersion, L"UNKNOWN");
    EXPECT_EQ(license.m_serialNumber, L"UNKNOWN");
    EXPECT_EQ(license.m_licenseBehavior, -1);
    EXPECT_EQ(license.m_licenseUsage, -1);
    EXPECT_EQ(license.m_licenseExpiration, -1);
    EXPECT_EQ(license.m_licenseInfoVersion, 0);
    EXPECT_EQ(runtime.GetSubscriptionStatus(), -1);
    EXPECT_EQ(runtime.GetRuntimeLocaleID(), 0);
    EXPECT_EQ(runtime.GetMapFilePath(), L"");
    EXPECT_FALSE(runtime.m_bSending);
    EXPECT_FALSE(runtime.m_bViewLogAfterSend);
    std::vector<CKXRuntimeConfig::RuntimeProductInfo> products;
    // The returned 0 is the number of changes made so far, not the size of the stack. The two
    // differ as soon as something is popped.
    EXPECT_EQ(runtime.GetProductInfoStack(products), 0);
    EXPECT_TRUE(products.empty());

    std::wstring const guid = runtime.GetSessionGuid();
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_TRUE(
        std::regex_match(guid, std::wregex(L"\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}")));
    EXPECT_NE(CKXRuntimeConfig().GetSessionGuid(), guid);
}

TEST_F(CKXRuntimeConfigTest, HostFactsKeepWhatTheHostLastGave)
{
    CKXRuntimeConfig runtime;
    runtime.SetRuntimeLocaleID(1031, false);
    // The cast picks the overload that takes a text. With a null text the whole call is ignored,
    // so 2052 is not taken and 1031 stays.
    runtime.SetRuntimeLocaleID(2052, static_cast<wchar_t const*>(nullptr));
    EXPECT_EQ(runtime.GetRuntimeLocaleID(), 1031);
    runtime.SetRuntimeLocaleID(1033, L"en_US");
    EXPECT_EQ(runtime.GetRuntimeLocaleID(), 1033);

    // Null texts leave their fields as they were while the other arguments are still taken over,
    // so the feature name remains UNKNOWN next to the new version 2.0.
    runtime.UpdateLicenseInfo(L"key", nullptr, L"2.0", nullptr, 1, 2, 3);
    runtime.SetSerialNumber(nullptr);
    runtime.SetSerialNumber(L"SN-1");
    CKXRuntimeConfig::LicenseInfo const license = runtime.GetLicenseInfo();
    EXPECT_EQ(license.m_productKey, L"key");
    EXPECT_EQ(license.m_featureName, L"UNKNOWN");
    EXPECT_EQ(license.m_featureVersion, L"2.0");
    EXPECT_EQ(license.m_serialNumber, L"SN-1");
    EXPECT_EQ(license.m_licenseBehavior, 1);
    EXPECT_EQ(license.m_licenseUsage, 2);
    EXPECT_EQ(license.m_licenseExpiration, 3);
    // Two updates counted: UpdateLicenseInfo and the serial number SN-1. The null serial number
    // changed nothing and does not count.
    EXPECT_EQ(license.m_licenseInfoVersion, 2);

    runtime.SetSubscriptionStatus(4);
    EXPECT_EQ(runtime.GetSubscriptionStatus(), 4);
    runtime.SetMapFilePath(L"/maps/product.map");
    runtime.SetMapFilePath(nullptr);
    EXPECT_EQ(runtime.GetMapFilePath(), L"/maps/product.map");
    runtime.SetSessionGuid(L"{kept}");
    EXPECT_STREQ(runtime.GetSessionGuid(), L"{kept}");

    // The facade mutex is a plain one: a second lock by its holder is refused.
    ASSERT_EQ(pthread_mutex_lock(&CKXRuntimeConfig::m_sFacadeCS), 0);
    // With a recursive mutex the holder's second attempt would succeed and return 0. Code that
    // holds this mutex must therefore not lock it again.
    EXPECT_NE(pthread_mutex_trylock(&CKXRuntimeConfig::m_sFacadeCS), 0);
    EXPECT_EQ(pthread_mutex_unlock(&CKXRuntimeConfig::m_sFacadeCS), 0);
}

TEST_F(CKXRuntimeConfigTest, TheProductStackKeepsPushOrderAndCountsEachChange)
{
    std::string const valid = UseProductFile(ZIBFile(Levels("A1", "R2", "M3", "B4")));
    CKXRuntimeConfig runtime;
    // Taken before the push, so that the recorded push time can be bounded from both sides without
    // knowing it exactly.
    long long const before = CKXUtil::GetGTMTimestamp();
    runtime.PushProductInfo(Wide(valid).c_str());
    runtime.PushProductInfo(Wide(valid).c_str());
    runtime.PushProductInfo(nullptr);
    runtime.PushProductInfo(L"");
    runtime.PopProductInfo(L"/never/pushed");
    runtime.PopProductInfo(nullptr);
    std::vector<CKXRuntimeConfig::RuntimeProductInfo> products;
    // Of the six calls above only the first changes the stack. Pushing the same path again,
    // pushing null or empty, and popping an unknown or null path are neither applied nor counted.
    EXPECT_EQ(runtime.GetProductInfoStack(products), 1);
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0].m_zibValue, ZIBValueOf("A1", "R2", "M3", "B4"));
    EXPECT_GE(products[0].m_pushTime, before);
    EXPECT_LE(products[0].m_pushTime, CKXUtil::GetGTMTimestamp());

    // A path without a file is pushed all the same; its value then carries the word for a missing
    // file.
    runtime.PushProductInfo(L"/missing/second");
    runtime.PushProductInfo(L"/missing/third");
    runtime.PopProductInfo(L"/missing/second");
    // One earlier change, two pushes and one pop make 4, while two entries remain. The vector
    // still held one entry from the previous call, so the call replaces its contents instead of
    // appending.
    EXPECT_EQ(runtime.GetProductInfoStack(products), 4);
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].m_zibValue, ZIBValueOf("A1", "R2", "M3", "B4"));
    EXPECT_EQ(products[1].m_zibValue,
              ZIBValueOf("MissingZIBConfig", "MissingZIBConfig", "MissingZIBConfig", "MissingZIBConfig"));
    // Paths are compared exactly.
    runtime.PushProductInfo(L"/MISSING/THIRD");
    // The path differs from an entry on the stack only in case, so it counts as a new product: the
    // change count rises to 5 and the stack to 3.
    EXPECT_EQ(runtime.GetProductInfoStack(products), 5);
    EXPECT_EQ(products.size(), 3u);
}

TEST_F(CKXRuntimeConfigTest, AddInIdsAreNeverReused)
{
    std::string const valid = UseProductFile(ZIBFile(Levels("A1", "", "M3", "B4")));
    CKXRuntimeConfig runtime;
    int const first = runtime.RegisterAddIn(Wide(valid).c_str());
    int const second = runtime.RegisterAddIn(L"/no/such/file");
    ASSERT_GT(first, 0);
    // A missing file does not stop a registration; the add-in still gets the next id.
    EXPECT_EQ(second, first + 1);
    // The four ids are joined by & from product line to build, and the empty release id is shown
    // as "unknown".
    EXPECT_EQ(runtime.GetAddInProductInfo(first), L"A1&unknown&M3&B4");
    EXPECT_EQ(runtime.GetAddInProductInfo(second),
              L"MissingZIBConfig&MissingZIBConfig&MissingZIBConfig&MissingZIBConfig");
    runtime.UnregisterAddIn(first);
    // An id that was never handed out is ignored.
    runtime.UnregisterAddIn(12345);
    EXPECT_EQ(runtime.GetAddInProductInfo(first), L"unknown_addin");
    // Also across instances: the counter belongs to the process.
    CKXRuntimeConfig rebuilt;
    // Even a null path uses up a number. The new instance continues the count but, as the next
    // check shows, does not know the add-ins registered with the first one.
    EXPECT_EQ(rebuilt.RegisterAddIn(nullptr), second + 1);
    EXPECT_EQ(rebuilt.GetAddInProductInfo(second), L"unknown_addin");
}

TEST_F(CKXRuntimeConfigTest, TheClientVersionComesFromTheBundle)
{
    std::string const info = m_environment.Resources() + "/Info.xml";
    // Kept so that the same bundle information can be put back after the lookup without it.
    std::string const builtInfo = ReadWholeFile(info);
    ASSERT_TRUE(boost::filesystem::remove(info));
    CKXRuntimeConfig runtime;
    // A failed lookup gives an empty text and must not be remembered as the answer.
    EXPECT_STREQ(runtime.GetClientVersion(), L"");
    // The next call looks again.
    ASSERT_TRUE(WriteWholeFile(info, builtInfo));
    EXPECT_EQ(runtime.GetClientVersion(), Wide(ProjectVersion()));

    // The version here has 260 digits. The result has to be empty, not a shortened version that
    // would look genuine.
    ASSERT_TRUE(WriteWholeFile(info, "<Info><CFBundleIdentifier>com.quorvane.LX4Framework</CFBundleIdentifier>"
                                     "<CFBundleShortVersionString>" +
                                         std::string(260, '9') + "</CFBundleShortVersionString></Info>"));
    EXPECT_STREQ(CKXRuntimeConfig().GetClientVersion(), L"");
}

TEST_F(CKXRuntimeConfigTest, TheProductDirectoryNameIsTheFolderAboveTheProductInformation)
{
    // The folder is found by a marker after it, either /ZIB/ or a name starting with zibconfig, in
    // exactly that case. In /Apps/First/ZIB/Second/zibconfig the earlier marker wins, giving
    // First. Relative paths and the names ".", "..", empty and LX4 are refused, since the name
    // later becomes part of a data folder and LX4 is the name of the product-independent tree.
    struct
    {
        wchar_t const* path;
        wchar_t const* name;
    } const cases[] = {
        {L"/Applications/Prod/ZIB/zib.xml", L"Prod"},
        {L"/Applications/Prod/zibconfig.xml", L"Prod"},
        {L"/Apps/First/ZIB/Second/zibconfig", L"First"},
        {L"/Apps/Caf\u00e9 App/ZIB/z", L"Caf\u00e9 App"},
        {L"", L"Unknown Product"},
        {L"/Applications/Prod/zib.xml", L"Unknown Product"},
        {L"/Applications/Prod/zib/zib.xml", L"Unknown Product"},
        {L"/ZIB/zib.xml", L"Unknown Product"},
        {L"Prod/ZIB/zib.xml", L"Unknown Product"},
        {L"/a/./ZIB/z", L"Unknown Product"},
        {L"/a/../ZIB/z", L"Unknown Product"},
        {L"//ZIB/z", L"Unknown Product"},
        {L"/a/LX4/ZIB/z", L"Unknown Product"},
    };
    for (auto const& c : cases)
    {
        CKXRuntimeConfig::SetZIBPath(c.path);
        EXPECT_STREQ(CKXRuntimeConfig().getProductDirectoryName(), c.name) << CKXString(c.path).ToUTF8();
    }
    // A null path clears the setting, and the getter then gives an empty text.
    CKXRuntimeConfig::SetZIBPath(nullptr);
    EXPECT_EQ(CKXRuntimeConfig::GetZIBPath(), L"");
}

TEST_F(CKXRuntimeConfigTest, AValidFileNamesTheProductsDataFolders)
{
    std::string const path = UseProductFile(ZIBFile(Levels("A1", "R2", "M3", "B4")));
    CKXRuntimeConfig runtime;
    // The product-independent folder is the same whatever the ids are; the product-dependent one
    // is built from all four, ending in the same LX4 folder.
    EXPECT_STREQ(runtime.GetPILX4Folder(), L"/LX4/");
    EXPECT_STREQ(runtime.GetPDLX4Folder(), L"/A1/R2/M3/B4/LX4/");
    EXPECT_EQ(runtime.GetZIBStatus(), CKXRuntimeConfig::KX_ZIB_VALID);
    EXPECT_EQ(runtime.GetProductLineId(), L"A1");
    EXPECT_EQ(runtime.GetReleaseId(), L"R2");
    EXPECT_EQ(runtime.GetZIBSnippet(), L"<zibpackage>" + ZIBValueOf("A1", "R2", "M3", "B4", true) + L"</zibpackage>");
    EXPECT_EQ(CKXRuntimeConfig::GetZIBValue(Wide(path).c_str()), ZIBValueOf("A1", "R2", "M3", "B4"));

    // Every data folder: the product-independent and the product-dependent tree in both Application Support
    // folders.
    std::wstring user;
    std::wstring allUsers;
    ASSERT_TRUE(CKXStaticInterUtil::GetUserAppDataFolder(user));
    ASSERT_TRUE(CKXStaticInterUtil::GetAllUserAppDataFolder(allUsers));
    // The folder texts begin and end with a slash, so they are appended to the company folder as
    // they are, and a file name can follow directly.
    std::wstring const company = NKXConsts::CONFIG_COMPANY_FOLDER;
    EXPECT_EQ(user + company + runtime.GetPILX4Folder(), Wide(m_environment.UserAppSupport() + "/Quorvane/LX4/"));
    EXPECT_EQ(user + company + runtime.GetPDLX4Folder(),
              Wide(m_environment.UserAppSupport() + "/Quorvane/A1/R2/M3/B4/LX4/"));
    EXPECT_EQ(allUsers + company + runtime.GetPILX4Folder(), Wide(m_environment.LocalAppSupport() + "/Quorvane/LX4/"));
    EXPECT_EQ(allUsers + company + runtime.GetPDLX4Folder(),
              Wide(m_environment.LocalAppSupport() + "/Quorvane/A1/R2/M3/B4/LX4/"));

    // Read once per instance: a later change of the file shows only in a new instance.
    wchar_t const* snippet = runtime.GetZIBSnippet();
    UseProductFile(ZIBFile(Levels("X", "R2", "M3", "B4")));
    // Both sides are pointers here, so this compares addresses: a repeated call must return the
    // same buffer, not just an equal text. A caller's pointer therefore survives further calls on
    // the same instance.
    EXPECT_EQ(runtime.GetZIBSnippet(), snippet);
    EXPECT_STREQ(runtime.GetPDLX4Folder(), L"/A1/R2/M3/B4/LX4/");
    EXPECT_STREQ(CKXRuntimeConfig().GetPDLX4Folder(), L"/X/R2/M3/B4/LX4/");
}

TEST_F(CKXRuntimeConfigTest, MissingAndInvalidFilesFallBackToTheProductDirectory)
{
    std::string const goodLevels = Levels("A1", "R2", "M3", "B4");
    struct
    {
        char const* what;
        std::optional<std::string> contents; // nullopt: no file
        int status;
        // The word expected at every level of the value and of the snippet.
        std::string word;
    } const cases[] = {
        {"missing file", std::nullopt, CKXRuntimeConfig::KX_ZIB_MISSING, "MissingZIBConfig"},
        {"no Master", ZIBFile("<ProductLine id=\"A1\"/><Release id=\"R2\"/><Build id=\"B4\"/>"),
         CKXRuntimeConfig::KX_ZIB_INVALID, "InvalidZIBConfig"},
        {"Build without attribute", ZIBFile("<ProductLine id=\"A1\"/><Release id=\"R2\"/><Master id=\"M3\"/><Build/>"),
         CKXRuntimeConfig::KX_ZIB_INVALID, "InvalidZIBConfig"},
        {"no ZIB", "<plist><dict>" + goodLevels + "</dict></plist>", CKXRuntimeConfig::KX_ZIB_INVALID,
         "InvalidZIBConfig"},
        {"no dict", "<plist><ZIB>" + goodLevels + "</ZIB></plist>", CKXRuntimeConfig::KX_ZIB_INVALID,
         "InvalidZIBConfig"},
        {"not XML", "ProductLine=A1", CKXRuntimeConfig::KX_ZIB_INVALID, "InvalidZIBConfig"},
        {"truncated", ZIBFile(goodLevels).substr(0, 90), CKXRuntimeConfig::KX_ZIB_INVALID, "InvalidZIBConfig"},
        {"empty", "", CKXRuntimeConfig::KX_ZIB_INVALID, "InvalidZIBConfig"},
        {"an id holds zib_error", ZIBFile(Levels("A1", "R2", "zib_error", "B4")), CKXRuntimeConfig::KX_ZIB_INVALID,
         "InvalidZIBConfig"},
        {"an id that is not UTF-8", ZIBFile(Levels("A1", "R\xC3", "M3", "B4")), CKXRuntimeConfig::KX_ZIB_INVALID,
         "InvalidZIBConfig"},
    };
    // The truncated case keeps 90 characters. The text up to and including the opening ZIB tag
    // takes 87, so the file breaks off three characters into the ProductLine element.
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string const path = m_sProductFolder + "/ZIB/zib.xml";
        // Clears what the previous case wrote; otherwise the case without contents would find a
        // file.
        boost::filesystem::remove(path);
        // No contents and empty contents are different cases: the first leaves no file and is
        // reported as missing, the second creates an empty file and is reported as invalid.
        if (c.contents)
            UseProductFile(*c.contents);
        else
            CKXRuntimeConfig::SetZIBPath(Wide(path).c_str());
        CKXRuntimeConfig runtime;
        // The fallback name is taken from the path alone, so it works even when there is no file
        // to read.
        EXPECT_STREQ(runtime.GetPDLX4Folder(), L"/Prod Uct/LX4/");
        EXPECT_STREQ(runtime.GetPILX4Folder(), L"/LX4/");
        EXPECT_EQ(runtime.GetZIBStatus(), c.status);
        EXPECT_EQ(runtime.GetZIBSnippet(), SnippetOf(c.word));
        // The ids stay empty in place of the fallback word, so a caller cannot mistake that word
        // for a real product line.
        EXPECT_EQ(runtime.GetProductLineId(), L"");
        EXPECT_EQ(runtime.GetReleaseId(), L"");
        // The value of a file, unlike the host product's snippet, takes a "zib_error" id as it stands.
        bool const zibError = c.contents && c.contents->find("zib_error") != std::string::npos;
        EXPECT_EQ(CKXRuntimeConfig::GetZIBValue(Wide(path).c_str()),
                  zibError ? ZIBValueOf("A1", "R2", "zib_error", "B4") : ZIBValueOf(c.word, c.word, c.word, c.word));
    }
    // A folder, or a pipe that would block a reader, in place of the file is invalid and never opened.
    std::string const path = m_sProductFolder + "/ZIB/zib.xml";
    // The name must be free before a folder can take it.
    boost::filesystem::remove(path);
    boost::filesystem::create_directory(path);
    CKXRuntimeConfig::SetZIBPath(Wide(path).c_str());
    EXPECT_EQ(CKXRuntimeConfig().GetZIBStatus(), CKXRuntimeConfig::KX_ZIB_INVALID);
    std::string const pipe = m_sProductFolder + "/ZIB/pipe.xml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading waits for a writer and none exists here, so a reader that opened
    // it would hang instead of failing this check.
    EXPECT_EQ(CKXRuntimeConfig::GetZIBValue(Wide(pipe).c_str()),
              ZIBValueOf("InvalidZIBConfig", "InvalidZIBConfig", "InvalidZIBConfig", "InvalidZIBConfig"));
    // A null path counts as missing, not as invalid.
    EXPECT_EQ(CKXRuntimeConfig::GetZIBValue(nullptr),
              ZIBValueOf("MissingZIBConfig", "MissingZIBConfig", "MissingZIBConfig", "MissingZIBConfig"));
}

TEST_F(CKXRuntimeConfigTest, IdsFromTheFileNeverLeadOutOfTheLibrarysFolders)
{
    struct
    {
        char const* what;
        std::string levels;
        wchar_t const* folder;
    } const cases[] = {
        {"empty release id", Levels("A1", "", "M3", "B4"), L"/A1/Prod Uct-release/M3/B4/LX4/"},
        {"parent folder", Levels("..", "..", "..", ".."),
         L"/Prod Uct-productline/Prod Uct-release/Prod Uct-master/Prod Uct-build/LX4/"},
        {"current folder", Levels("A1", ".", "M3", "B4"), L"/A1/Prod Uct-release/M3/B4/LX4/"},
        {"a path", Levels("../../../../etc", "R2", "/abs", "B4"), L"/Prod Uct-productline/R2/Prod Uct-master/B4/LX4/"},
        {"a slash as a character reference", Levels("A1", "x&#47;y", "M3", "B4"), L"/A1/Prod Uct-release/M3/B4/LX4/"},
        {"the product-independent tree's name first", Levels("LX4", "R2", "M3", "B4"),
         L"/Prod Uct-productline/R2/M3/B4/LX4/"},
        {"that name further down is harmless", Levels("A1", "LX4", "M3", "B4"), L"/A1/LX4/M3/B4/LX4/"},
        {"entities and blanks stay in one folder", Levels("A&amp;B", "R 2", "&lt;M&gt;", "B4"),
         L"/A&B/R 2/<M>/B4/LX4/"},
        {"the id is the first attribute, whatever its name",
         "<ProductLine value=\"A1\" id=\"no\"/><Release id=\"R2\"/><Master id=\"M3\"/><Build id=\"B4\"/>",
         L"/A1/R2/M3/B4/LX4/"},
    };
    std::wstring user;
    ASSERT_TRUE(CKXStaticInterUtil::GetUserAppDataFolder(user));
    // Ends in a slash so that the prefix check below cannot be met by a sibling folder whose name
    // merely starts with the company's.
    std::wstring const tree = user + NKXConsts::CONFIG_COMPANY_FOLDER + L"/";
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        UseProductFile(ZIBFile(c.levels));
        CKXRuntimeConfig runtime;
        // An id that cannot be used as a folder does not invalidate the file; only that level of
        // the folder is replaced.
        EXPECT_EQ(runtime.GetZIBStatus(), CKXRuntimeConfig::KX_ZIB_VALID);
        // A refused id becomes the product directory name plus the level, so an empty release
        // gives "Prod Uct-release". LX4 is refused at the first level alone, where it would lead
        // into the product-independent tree /LX4/.
        EXPECT_STREQ(runtime.GetPDLX4Folder(), c.folder);
        // The product folder brings its own leading slash, so the one at the end of tree is
        // dropped. Keeping both would fail the check for a doubled slash.
        std::wstring const folder = tree.substr(0, tree.size() - 1) + runtime.GetPDLX4Folder();
        // Resolves "." and ".." by text alone, without needing the folders to exist. Ids of ".."
        // taken literally would climb out of the tree here and lose the prefix.
        std::wstring const normal = boost::filesystem::path(folder).lexically_normal().wstring();
        EXPECT_EQ(normal.compare(0, tree.size(), tree), 0);
        EXPECT_EQ(folder.find(L"//"), std::wstring::npos);
    }
    // A NUL as a character reference never cuts the path short.
    UseProductFile(ZIBFile(Levels("A1", "R&#x0;2", "M3", "B4")));
    CKXRuntimeConfig runtime;
    std::wstring const folder = runtime.GetPDLX4Folder();
    EXPECT_EQ(folder.find(L'\0'), std::wstring::npos);
    // The last five characters are the closing /LX4/. A path cut off at the NUL in the release id
    // would lack them.
    EXPECT_EQ(folder.substr(folder.size() - 5), L"/LX4/");
}

TEST_F(CKXRuntimeConfigTest, HostileProductFilesAreInvalidWithoutCrashingTheReader)
{
    // The argument names the root element, so the hostile texts are built for the root this reader
    // looks for.
    for (CKXHostileXML const& hostile : CKXHostileXML::All("plist"))
    {
        SCOPED_TRACE(hostile.name);
        std::string const path = UseProductFile(hostile.text);
        // Parsing in a child turns a crash into a non-zero result for one case, and the loop goes
        // on. 0 stands for a lambda that returned true, so both ways of reading the file have to
        // call it invalid.
        EXPECT_EQ(CKXHostileXML::RunInChild(
                      [&path]
                      {
                          CKXRuntimeConfig runtime;
                          return runtime.GetZIBStatus() == CKXRuntimeConfig::KX_ZIB_INVALID &&
                                 CKXRuntimeConfig::GetZIBValue(Wide(path).c_str()) ==
                                     ZIBValueOf("InvalidZIBConfig", "InvalidZIBConfig", "InvalidZIBConfig",
                                                "InvalidZIBConfig");
                      }),
                  0);
    }
}
