/*
 * Runs CKXXMLConfig against real files on disk and compares what a store answers with what its
 * file holds. A test picks a location from 0 to 3, creates or damages the file for it, drives a
 * store through loads, reads and writes, then inspects the file directly. The last argument of
 * GetValue asks for a fresh look at the file, and the last argument of SetValue asks for an
 * immediate save; without it the write stays pending in memory until a later save or the store's
 * destruction. Several stores on one location, in this process or in child processes, share
 * nothing but the file, which is how the tests stage stale caches and competing writers.
 */
#include "Config/CKXXMLConfig.h"

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CKXConfigTestSupport.h"
#include "Config/CKXConfigCommon.h"
#include "Config/NKXConfigConsts.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXHostileXML.h"
#include "Support/CKXOtherAccount.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Support/CKXTestText.h"

using namespace NKXConfigTest;

namespace
{
// The framework builds a new fixture object for each test, so files and environment settings start
// afresh. Stores are locals of the test bodies and die before the fixture does, which matters
// because a store may still save to its folder while it is being destroyed.
class CKXXMLConfigTest : public ::testing::Test
{
protected:
    // Two calls with the same location give two independent stores with their own caches, standing
    // in for two processes. The unique_ptr lets a test end a store early with reset() and then
    // examine what its destruction wrote.
    std::unique_ptr<CKXXMLConfig> MakeStore(int location)
    {
        return std::make_unique<CKXXMLConfig>(location, RelativeFolder(location));
    }
    std::string File(int location) const { return StoreFile(m_environment, location); }
    // Leaves a new store no file to copy, so its defaults have to come from the table in
    // CKXConfigCommon.
    void RemoveBundleDefaults() { boost::filesystem::remove_all(m_environment.Resources()); }

    CKXTestEnvironment m_environment;
};
} // namespace

TEST_F(CKXXMLConfigTest, FirstLoadCreatesEachFileWithItsLocationsDefaults)
{
    // The bundle round has to come first, because removing the defaults is not undone within this
    // test.
    for (bool withBundle : {true, false})
    {
        if (!withBundle)
            RemoveBundleDefaults();
        for (int location = 0; location < CKXConfigCommon::KX_LOCATION_COUNT; ++location)
        {
            SCOPED_TRACE(::testing::Message() << "location " << location << (withBundle ? " from bundle" : ""));
            // Both base folders are cleared since a location may live under either one. Without
            // this the second round would find the files of the first and create nothing. The
            // previous store is already gone, as it is local to the loop body.
            boost::filesystem::remove_all(m_environment.UserAppSupport() + "/Quorvane");
            boost::filesystem::remove_all(m_environment.LocalAppSupport() + "/Quorvane");
            auto store = MakeStore(location);
            EXPECT_EQ(Narrow(store->GetPath()), StoreFolder(m_environment, location));
            store->LoadConfig();
            ASSERT_TRUE(boost::filesystem::is_regular_file(File(location)));
            EXPECT_TRUE(store->HasWritePermission());
            // Locations 0 and 1 are shared between users and stay readable to others, while 2 and
            // 3 belong to one user and are closed to everyone else.
            EXPECT_EQ(ModeOf(File(location)), location >= 2 ? 0600u : 0644u);
            for (CKXConfigCommon::Row const& row : CKXConfigCommon::AllRows())
            {
                std::optional<std::string> const inFile = ValueInFile(File(location), Narrow(row.key));
                // Rows of other locations are checked too: a key must be missing from the three
                // files it does not belong to, so a store that wrote the whole table into its file
                // would fail here.
                if (row.property.location != location)
                {
                    EXPECT_FALSE(inFile) << Narrow(row.key);
                    continue;
                }
                // The "<missing>" fallback keeps an absent key distinct from one whose default is
                // the empty text.
                EXPECT_EQ(inFile.value_or("<missing>"), Narrow(row.property.defValue)) << Narrow(row.key);
                EXPECT_TRUE(store->IsCached(row.key));
            }
        }
    }
}

TEST_F(CKXXMLConfigTest, AReloadReadCreatesAMissingFileFromTheBundleCopyUnchanged)
{
    // A deployment's own defaults: the bundle's file is copied as it stands.
    PutValueInFile(m_environment.Resources() + "/ProdDep_UserDep.lx4", "LogLevel", "4");
    // LoadConfig is deliberately not called, so the reading call itself has to create the file.
    // The table's default for this key is 3, so reading 4 proves that the text came from the
    // bundle copy.
    auto store = MakeStore(3);
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, true), L"4");
    // Comparing whole files also catches a store that parses the bundle file and writes it out
    // again with another layout.
    EXPECT_EQ(ReadWholeFile(File(3)), ReadWholeFile(m_environment.Resources() + "/ProdDep_UserDep.lx4"));
    EXPECT_EQ(ModeOf(File(3)), 0600u);

    // Without a bundle file of its own name, a store writes the table's defaults.
    boost::filesystem::remove(m_environment.Resources() + "/ProdInd_UserDep.lx4");
    auto other = MakeStore(2);
    EXPECT_STREQ(other->GetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, true), L"UNSET");
    EXPECT_EQ(ValueInFile(File(2), "LX4OptIn").value_or("<missing>"), "0");
}

TEST_F(CKXXMLConfigTest, BundleDefaultFilesHoldTheTableDefaults)
{
    // Reads the files in the source tree, not the test environment's copies. The macro must expand
    // to a string literal, as it is joined to the next literal at compile time.
    std::string const bundle = LX4_TEST_SOURCE_DIR "/Resources/";
    // The order is the location numbering, because the rows index this array by their location: a
    // row of location 3 is looked up in ProdDep_UserDep.lx4.
    char const* const names[] = {"ProdInd_UserInd.lx4", "ProdDep_UserInd.lx4", "ProdInd_UserDep.lx4",
                                 "ProdDep_UserDep.lx4"};
    int rows = 0;
    for (CKXConfigCommon::Row const& row : CKXConfigCommon::AllRows())
    {
        EXPECT_EQ(ValueInFile(bundle + names[row.property.location], Narrow(row.key)).value_or("<missing>"),
                  Narrow(row.property.defValue))
            << Narrow(row.key);
        ++rows;
    }
    // Nothing beyond the table's rows: count every element of the four files.
    int elements = 0;
    for (char const* name : names)
    {
        std::string const text = ReadWholeFile(bundle + name);
        // Counts attributes rather than parsing, which works as long as each element carries
        // exactly one value attribute. Starting the next search one character further on keeps it
        // from finding the same match again.
        for (std::string::size_type at = text.find(" value="); at != std::string::npos;
             at = text.find(" value=", at + 1))
            ++elements;
    }
    // The loop above shows that each row is in its file; equal totals then rule out additional
    // elements. A key added to a file but not to the table makes elements one larger than rows.
    EXPECT_EQ(elements, rows);
}

TEST_F(CKXXMLConfigTest, ReadsTheFirstAttributeWhateverItsNameAndWritesIntoIt)
{
    auto store = MakeStore(3);
    store->LoadConfig();
    // The file is replaced behind the loaded store. The root has a name of its own, and LogLevel
    // carries two attributes with the unusual one first, so a lookup by the name "value" would
    // give 1 instead of 4.
    WriteWholeFile(File(3), "<?xml version=\"1.0\" ?>\n<ANY_ROOT>\n    <LogLevel level=\"4\" value=\"1\" />\n"
                            "    <TestSession>text only</TestSession>\n</ANY_ROOT>\n");
    EXPECT_STREQ(store->GetValue(L"LogLevel", true), L"4");
    EXPECT_EQ(store->GetValue(L"TestSession", true), nullptr) << "an element without attributes has no value";
    store->SetValue(L"LogLevel", L"5", true);
    std::string const text = ReadWholeFile(File(3));
    // The write has to land in the attribute that the read used, and the second attribute must
    // survive the save.
    EXPECT_NE(text.find("level=\"5\""), std::string::npos) << text;
    EXPECT_NE(text.find("value=\"1\""), std::string::npos) << text;
}

TEST_F(CKXXMLConfigTest, EmptyTextIsAbsentFromTheCacheButPresentInTheFile)
{
    auto store = MakeStore(3);
    store->LoadConfig();
    store->SetValue(NKXConsts::CONFIG_TEST_SESSION, L"", true);
    // A cached read reports empty text as null, just as it does for an absent key, so IsCached is
    // what tells the two apart. The reload read below gives a non-null empty string for the same
    // key, so callers must be ready for both forms.
    EXPECT_EQ(store->GetValue(NKXConsts::CONFIG_TEST_SESSION, false), nullptr);
    EXPECT_TRUE(store->IsCached(NKXConsts::CONFIG_TEST_SESSION));
    wchar_t const* reloaded = store->GetValue(NKXConsts::CONFIG_TEST_SESSION, true);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_STREQ(reloaded, L"");
}

TEST_F(CKXXMLConfigTest, UnsavedWritesSurviveReloadsAndAreSavedOnDestruction)
{
    auto store = MakeStore(2);
    store->LoadConfig();
    std::string const before = ReadWholeFile(File(2));
    // The value is visible to readers of this store at once, while the file keeps its old bytes
    // until something saves.
    store->SetValue(NKXConsts::CONFIG_CUSTOMER_ID, L"{unsaved}", false);
    EXPECT_EQ(ReadWholeFile(File(2)), before);
    // Another process changes another key; a reload sees it and keeps this process's unsaved write.
    PutValueInFile(File(2), "LX4OptIn", "1");
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LX4_OPTIN, true), L"1");
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_CUSTOMER_ID, true), L"{unsaved}");
    // Checks that the reloads merged the pending write in memory only and did not slip it into the
    // file.
    EXPECT_EQ(ValueInFile(File(2), "CustomerID").value_or("<missing>"), "");
    // Destruction saves the pending key. The other process's LX4OptIn must still be 1 afterwards,
    // so that save has to merge into the current file instead of writing back the document loaded
    // at the start.
    store.reset();
    EXPECT_EQ(ValueInFile(File(2), "CustomerID").value_or("<missing>"), "{unsaved}");
    EXPECT_EQ(ValueInFile(File(2), "LX4OptIn").value_or("<missing>"), "1");
}

TEST_F(CKXXMLConfigTest, AReloadSeesEveryChangeOfTheFileHoweverQuicklyAndInWhateverWayItIsMade)
{
    // Right after a reload, as another program would change the file: in place with the same size (same inode,
    // maybe the same time stamp), in place with another size, or replaced by a new file.
    struct Case
    {
        char const* how;
        char const* value;
        bool inPlace;
    } const cases[] = {
        {"in place, same size", "4", true},
        {"in place, longer", "12", true},
        {"replaced", "2", false},
    };
    // One store runs through the cases in order, so LogLevel goes from 3 to 4 to 12 to 2. The
    // order matters: "same size" holds for the first case because it replaces one digit with one
    // digit.
    auto store = MakeStore(3);
    store->LoadConfig();
    for (Case const& check : cases)
    {
        SCOPED_TRACE(check.how);
        std::string text = ReadWholeFile(File(3));
        std::string::size_type const at = text.find("<LogLevel value=\"");
        ASSERT_NE(at, std::string::npos);
        // The searched text is 17 characters long, so from is the first character of the value.
        // For value="3" the closing quote is found at from + 1, which gives a length of 1 to
        // replace.
        std::string::size_type const from = at + 17;
        text.replace(from, text.find('"', from) - from, check.value);
        if (check.inPlace)
        {
            ASSERT_TRUE(WriteWholeFile(File(3), text));
        }
        else
        {
            // Writing beside the file and renaming over it gives the path a different inode, so a
            // store that kept watching the old file would miss the change.
            ASSERT_TRUE(WriteWholeFile(File(3) + ".new", text));
            boost::filesystem::rename(File(3) + ".new", File(3));
        }
        EXPECT_EQ(Narrow(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, true)), check.value);
        // A read of the unchanged file keeps what it read and what this process has not saved yet.
        store->SetValue(NKXConsts::CONFIG_TEST_SESSION, Wide(check.how).c_str(), false);
        EXPECT_EQ(Narrow(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, true)), check.value);
        EXPECT_EQ(Narrow(store->GetValue(NKXConsts::CONFIG_TEST_SESSION, true)), check.how);
    }
}

TEST_F(CKXXMLConfigTest, TextsHandedOutStayValidAfterTheKeyIsRewritten)
{
    auto store = MakeStore(3);
    store->LoadConfig();
    // The pointer is kept across a hundred rewrites of the same key. A store that reused or freed
    // the old buffer would leave it dangling or showing a newer number, so replaced texts have to
    // live on.
    wchar_t const* first = store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, false);
    for (int i = 0; i < 100; ++i)
        store->SetValue(NKXConsts::CONFIG_LOG_LEVEL, std::to_wstring(i).c_str(), false);
    EXPECT_STREQ(first, L"3");
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, false), L"99");
}

TEST_F(CKXXMLConfigTest, NonAsciiValuesRoundTripAsUTF8)
{
    auto store = MakeStore(3);
    store->LoadConfig();
    // Mixes a two-byte and a three-byte UTF-8 character with the characters XML treats as markup,
    // so both the encoding and the escaping must be undone exactly on reading.
    std::wstring const value = Wide("caf\xC3\xA9 \xE2\x82\xAC <&> \"quoted\" 'single'");
    store->SetValue(NKXConsts::CONFIG_TEST_SESSION, value.c_str(), true);
    EXPECT_EQ(ValueInFile(File(3), "TestSession").value_or("<missing>"), Narrow(value.c_str()));
    // A second store has an empty cache, so its answer comes from the file and not from the text
    // that was just set.
    auto other = MakeStore(3);
    other->LoadConfig();
    EXPECT_EQ(std::wstring(other->GetValue(NKXConsts::CONFIG_TEST_SESSION, false)), value);
}

TEST_F(CKXXMLConfigTest, BadStoresGiveDefaultsAndALogLineAndAreKeptAside)
{
    struct Case
    {
        char const* name;
        // A std::string and not a char pointer, because one case contains zero bytes. That case
        // passes its length of 10 explicitly; otherwise its contents would end at the leading zero
        // and be empty.
        std::string contents;
    } const cases[] = {
        {"empty", ""},
        {"truncated", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PROD_DEP_USER_DEP>\n    <LogLevel val"},
        {"not XML", "LogLevel=5\nMaxFileCount=3\n"},
        {"binary garbage", std::string("\x00\xff\xfe\x01<\x80\x81>\x00\x13", 10)},
        {"root-less", "<?xml version=\"1.0\" ?>\n<!-- nothing -->\n"},
    };
    for (Case const& check : cases)
    {
        SCOPED_TRACE(check.name);
        CKXTestLog log(m_environment);
        // The damaged file has to exist before the first store does, so the test makes the folder
        // itself.
        boost::filesystem::create_directories(StoreFolder(m_environment, 3));
        ASSERT_TRUE(WriteWholeFile(File(3), check.contents));
        auto store = MakeStore(3);
        store->LoadConfig();
        EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, false), L"3");
        EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_MAX_FILE_COUNT, true), L"500");
        // The defaults must be back in the file as well as in memory, so that the next process
        // finds a usable store.
        EXPECT_EQ(ValueInFile(File(3), "LogLevel").value_or("<missing>"), "3");
        // The rejected file is kept byte for byte under the added suffix, so a user's damaged
        // settings can still be recovered.
        EXPECT_EQ(ReadWholeFile(File(3) + ".bad"), check.contents);
        EXPECT_NE(log.Text().find("ProdDep_UserDep.lx4"), std::string::npos) << log.Text();
        store.reset();
        // Removing the set-aside copy means that the next case can pass only with a copy made
        // during that case.
        boost::filesystem::remove(File(3) + ".bad");
    }
}

TEST_F(CKXXMLConfigTest, AFolderInPlaceOfTheFileIsLeftAloneAndReadsMiss)
{
    CKXTestLog log(m_environment);
    // The folder is given a child so that it is not empty, and a plain remove or rename over it
    // would fail. The child also shows at the end whether anything was deleted.
    boost::filesystem::create_directories(File(3) + "/inside");
    auto store = MakeStore(3);
    store->LoadConfig();
    EXPECT_FALSE(store->HasWritePermission());
    // Unlike a damaged file, a folder yields no defaults at all: the read is a miss, and the
    // caller has to supply its own value.
    EXPECT_EQ(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, true), nullptr);
    // The save that is asked for here cannot succeed, but the value must still be cached, as the
    // next line checks.
    store->SetValue(NKXConsts::CONFIG_LOG_LEVEL, L"4", true);
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LOG_LEVEL, false), L"4");
    EXPECT_FALSE(store->SaveFile());
    EXPECT_TRUE(boost::filesystem::is_directory(File(3) + "/inside"));
    EXPECT_NE(log.Text().find("ProdDep_UserDep.lx4"), std::string::npos) << log.Text();
}

TEST_F(CKXXMLConfigTest, AStoreWhoseFolderCannotBeMadeKeepsWritesInMemory)
{
    // The user's Application Support folder is a plain file, so nothing can be created below it.
    std::string const blocker = m_environment.Root() + "/blocker";
    WriteWholeFile(blocker, "x");
    // Has to precede MakeStore, so that the store meets the blocked folder from its beginning.
    m_environment.Set("LX4_USER_APP_SUPPORT_DIR", blocker);
    auto store = MakeStore(2);
    store->LoadConfig();
    EXPECT_FALSE(store->HasWritePermission());
    store->SetValue(NKXConsts::CONFIG_CUSTOMER_ID, L"{in memory}", true);
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_CUSTOMER_ID, false), L"{in memory}");
    EXPECT_FALSE(store->SaveFile());
    EXPECT_EQ(ReadWholeFile(blocker), "x");
}

TEST_F(CKXXMLConfigTest, AStoreWithoutAFolderNeverHandsOutAPathNorGetsPendingWrites)
{
    // The base folder cannot be made (a plain file is in its way), or it exists and the company folder below it
    // cannot be made: either way the store is broken, names no folder and has nothing to save at its end.
    struct Case
    {
        char const* what;
        char const* variable;
        char const* blockerBelowBase;
        int location;
    } const cases[] = {
        {"user base folder", "LX4_USER_APP_SUPPORT_DIR", nullptr, 3},
        {"all-users base folder", "LX4_LOCAL_APP_SUPPORT_DIR", nullptr, 0},
        {"all-users company folder", nullptr, "/Quorvane", 1},
    };
    for (Case const& check : cases)
    {
        SCOPED_TRACE(check.what);
        // Each case has its own environment instead of the fixture's, so a variable or blocker
        // from one case cannot affect the next.
        CKXTestEnvironment environment;
        CKXTestLog log(environment);
        std::string const blocker = environment.Root() + "/blocker";
        if (check.variable != nullptr)
        {
            WriteWholeFile(blocker, "x");
            environment.Set(check.variable, blocker);
        }
        else
        {
            boost::filesystem::create_directories(environment.LocalAppSupport());
            WriteWholeFile(environment.LocalAppSupport() + check.blockerBelowBase, "x");
        }
        {
            // The inner block ends the store before the log is checked. A pending write would
            // cause a save attempt on destruction, and the failure message would then appear in
            // the log.
            CKXXMLConfig store(check.location, RelativeFolder(check.location));
            store.LoadConfig();
            if (check.variable != nullptr)
            {
                EXPECT_EQ(store.GetPath(), nullptr);
            }
            store.SetValue(NKXConsts::CONFIG_LX4_START_COUNT, L"7", false);
            store.SetValue(NKXConsts::CONFIG_CUSTOMER_ID, L"{in memory}", true);
            EXPECT_STREQ(store.GetValue(NKXConsts::CONFIG_LX4_START_COUNT, false), L"7");
            // A reload read has no file to consult here, so it must fall back on the value in
            // memory rather than miss.
            EXPECT_STREQ(store.GetValue(NKXConsts::CONFIG_LX4_START_COUNT, true), L"7");
        }
        EXPECT_FALSE(log.Contains("Save configuration file failed.")) << log.Text();
    }
}

TEST_F(CKXXMLConfigTest, APendingDefaultNeverShadowsAValueReadFromTheFile)
{
    auto store = MakeStore(3);
    store->LoadConfig();
    RemoveValueFromFile(File(3), "LastSendTimestamp");
    // Loading again after the removal makes the store see the key as missing, which is the
    // situation in which a caller writes a default back.
    store->LoadConfig();
    // A default written back without saving, then another process stores its own value.
    store->SetDefaultValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, L"0", nullptr, false);
    PutValueInFile(File(3), "LastSendTimestamp", "1700000000");
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, true), L"1700000000");
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, false), L"1700000000");
    store->LoadConfig();
    EXPECT_STREQ(store->GetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, false), L"1700000000");
    store.reset();
    EXPECT_EQ(ValueInFile(File(3), "LastSendTimestamp").value_or("<missing>"), "1700000000");
}

TEST_F(CKXXMLConfigTest, AFailedSaveLeavesTheStoredFileWhole)
{
    auto store = MakeStore(2);
    store->LoadConfig();
    store->SetValue(NKXConsts::CONFIG_LX4_OPTIN, L"1", true);
    std::string const good = ReadWholeFile(File(2));
    // The child may write no more than a few bytes per file: the disk is full for it.
    std::vector<int> const codes =
        CKXChildProcess::RunAll(1,
                                [&](int)
                                {
                                    // Going over the file size limit raises this signal, which by
                                    // default ends the process. With it ignored, the write call
                                    // fails with an error that the store can handle.
                                    std::signal(SIGXFSZ, SIG_IGN);
                                    // Far less than the store's XML needs, so a save breaks off
                                    // partway. Writing straight into the stored file would leave
                                    // it truncated, which the comparison in the parent would
                                    // reveal.
                                    struct rlimit const limit{64, 64};
                                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                                        return 3;
                                    CKXXMLConfig child(2, PI_FOLDER);
                                    child.LoadConfig();
                                    child.SetValue(NKXConsts::CONFIG_CUSTOMER_ID, L"{lost}", false);
                                    // The child's result becomes its entry in codes: 0 for the
                                    // expected failed save, 1 for an unexpected success, 3 when
                                    // the limit could not be set.
                                    return child.SaveFile() ? 1 : 0;
                                });
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_EQ(ReadWholeFile(File(2)), good);
    EXPECT_EQ(boost::filesystem::directory_iterator(StoreFolder(m_environment, 2))->path().filename().string(),
              "ProdInd_UserDep.lx4")
        << "no temporary file is left behind";
}

TEST_F(CKXXMLConfigTest, AFileThatCannotBeOpenedIsNeverReplaced)
{
    auto store = MakeStore(3);
    store->LoadConfig();
    store->SetValue(NKXConsts::CONFIG_LX4_START_COUNT, L"41", true);
    std::string const good = ReadWholeFile(File(3));
    std::vector<int> const codes =
        CKXChildProcess::RunAll(1,
                                [&](int)
                                {
                                    // Under UBSan the runtime vets each dynamic type the first time it meets it,
                                    // through a pipe it opens, and takes a failed pipe for a broken object. A
                                    // store of another file goes through a whole life first (loads, saves, a
                                    // save on destruction), so that no first meeting falls where descriptors
                                    // are gone.
                                    {
                                        CKXXMLConfig earlier(2, RelativeFolder(2));
                                        earlier.LoadConfig();
                                        earlier.GetValue(NKXConsts::CONFIG_LX4_START_COUNT, true);
                                        earlier.SetValue(NKXConsts::CONFIG_LX4_START_COUNT, L"1", true);
                                        earlier.SetValue(NKXConsts::CONFIG_LX4_CRASH_COUNT, L"1", false);
                                    }
                                    CKXXMLConfig child(3, PD_FOLDER);
                                    // Loading has to come before the limit, because the cached 41
                                    // is what the later read must fall back on.
                                    child.LoadConfig();
                                    // No descriptor left for opening the file.
                                    struct rlimit const limit{0, 0};
                                    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                                        return 3;
                                    wchar_t const* value = child.GetValue(NKXConsts::CONFIG_LX4_START_COUNT, true);
                                    if (value == nullptr || std::wstring(value) != L"41")
                                        return 4;
                                    // The failed save stays pending: the store tries it again as it goes,
                                    // still without a descriptor.
                                    child.SetValue(NKXConsts::CONFIG_LX4_CRASH_COUNT, L"1", true);
                                    return 0;
                                });
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_EQ(ReadWholeFile(File(3)), good);
}

TEST_F(CKXXMLConfigTest, ADefaultNeverRevertsAValueAnotherProcessSaved)
{
    auto first = MakeStore(2);
    first->LoadConfig();
    // The key is removed before the stale store loads and saved again by the first store
    // afterwards, so the stale cache lacks a key that the file by then contains.
    RemoveValueFromFile(File(2), "CustomerID");
    auto stale = MakeStore(2);
    stale->LoadConfig();
    EXPECT_FALSE(stale->IsCached(NKXConsts::CONFIG_CUSTOMER_ID));
    first->SetValue(NKXConsts::CONFIG_CUSTOMER_ID, L"{newer}", true);
    first->SetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, L"2.0", true);
    // The stale process writes back defaults for what it saw missing or unusable.
    stale->SetDefaultValue(NKXConsts::CONFIG_CUSTOMER_ID, L"", nullptr, true);
    // The default may replace only the text the caller says it saw. The file now holds 2.0 and not
    // "garbage", so the write is dropped.
    stale->SetDefaultValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, L"UNSET", L"garbage", true);
    stale->SetDefaultValue(NKXConsts::CONFIG_LX4_OPTIN_BETA, L"0", L"0", true);
    EXPECT_EQ(ValueInFile(File(2), "CustomerID").value_or("<missing>"), "{newer}");
    EXPECT_EQ(ValueInFile(File(2), "LastStateUpdate").value_or("<missing>"), "2.0");
    // A refused default also brings the stale cache up to date with the value that won.
    EXPECT_STREQ(stale->GetValue(NKXConsts::CONFIG_CUSTOMER_ID, false), L"{newer}");
    // A plain write always wins.
    stale->SetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, L"3.0", true);
    EXPECT_EQ(ValueInFile(File(2), "LastStateUpdate").value_or("<missing>"), "3.0");
}

TEST_F(CKXXMLConfigTest, SharedStoresKeepTheirModeAndTheUsersOwnAreNarrowed)
{
    struct Case
    {
        int location;
        mode_t existing;
        mode_t expected;
    } const cases[] = {{0, 0666, 0666}, {1, 0640, 0640}, {2, 0644, 0600}, {3, 0666, 0600}};
    for (Case const& check : cases)
    {
        SCOPED_TRACE(::testing::Message() << "location " << check.location);
        auto store = MakeStore(check.location);
        store->LoadConfig();
        // chmod sets the exact bits, whereas the mode of a newly created file is subject to the
        // umask.
        ASSERT_EQ(::chmod(File(check.location).c_str(), check.existing), 0);
        // A changed value forces a real save, which must carry over the mode of a shared file. For
        // example 0640 stays 0640 at location 1, while 0644 at location 2 becomes 0600.
        store->SetValue(L"SomeKey", L"1", true);
        store->LoadConfig();
        EXPECT_EQ(ModeOf(File(check.location)), check.expected);
    }
}

TEST_F(CKXXMLConfigTest, ConcurrentProcessesNeverLoseEachOthersKeys)
{
    constexpr int processes = 6;
    constexpr int rounds = 25;
    {
        // The file is created before the children start, so this test is about merging saves and
        // not about racing to create the store.
        auto store = MakeStore(2);
        store->LoadConfig();
    }
    // Each process loads once, then keeps saving its own counter from its ever staler document; process 0 also
    // opts in once, which every other save must keep.
    std::vector<int> const codes =
        CKXChildProcess::RunAll(processes,
                                [&](int index)
                                {
                                    CKXXMLConfig store(2, PI_FOLDER);
                                    store.LoadConfig();
                                    std::wstring const key = L"Counter" + std::to_wstring(index);
                                    for (int round = 1; round <= rounds; ++round)
                                    {
                                        // Process 0 saves its own counter 24 more times after
                                        // this, and the other five keep saving from documents that
                                        // may predate it. One save that wrote its old document
                                        // back whole would reset the key to 0.
                                        if (index == 0 && round == 2)
                                            store.SetValue(NKXConsts::CONFIG_LX4_OPTIN, L"1", true);
                                        store.SetValue(key.c_str(), std::to_wstring(round).c_str(), true);
                                    }
                                    return 0;
                                });
    // Compares the number of children as well as their results, since the expected vector holds
    // one zero per process.
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    for (int index = 0; index < processes; ++index)
        EXPECT_EQ(ValueInFile(File(2), "Counter" + std::to_string(index)).value_or("<missing>"),
                  std::to_string(rounds));
    EXPECT_EQ(ValueInFile(File(2), "LX4OptIn").value_or("<missing>"), "1");
}

TEST_F(CKXXMLConfigTest, ProcessesStartingTogetherShareOneNewFile)
{
    constexpr int processes = 6;
    std::vector<int> const codes =
        CKXChildProcess::RunAll(processes,
                                [&](int index)
                                {
                                    // No store exists beforehand, so the children race to create
                                    // the file. A loser that put its own fresh copy over the
                                    // winner's would wipe out keys already saved there.
                                    CKXXMLConfig store(3, PD_FOLDER);
                                    store.LoadConfig();
                                    std::wstring const key = L"First" + std::to_wstring(index);
                                    store.SetValue(key.c_str(), L"1", true);
                                    return store.GetValue(NKXConsts::CONFIG_LOG_LEVEL, false) != nullptr ? 0 : 1;
                                });
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    for (int index = 0; index < processes; ++index)
        EXPECT_EQ(ValueInFile(File(3), "First" + std::to_string(index)).value_or("<missing>"), "1");
    EXPECT_EQ(ValueInFile(File(3), "LogLevel").value_or("<missing>"), "3");
}

TEST_F(CKXXMLConfigTest, HostileStoresAreKeptAsideWithoutCrashingTheReader)
{
    // Location 1 is machine-wide: one planted file would reach every user's process.
    for (CKXHostileXML const& hostile : CKXHostileXML::All("PROD_DEP_USER_IND"))
    {
        SCOPED_TRACE(hostile.name);
        boost::filesystem::create_directories(StoreFolder(m_environment, 1));
        ASSERT_TRUE(WriteWholeFile(File(1), hostile.text));
        // Parsing happens in a child process, so a crash or runaway input shows up as a nonzero
        // result for this case and does not end the test run.
        EXPECT_EQ(CKXHostileXML::RunInChild(
                      [this, &hostile]
                      {
                          auto store = MakeStore(1);
                          store->LoadConfig();
                          // The file must be set aside unaltered, and a new one with the defaults
                          // must have taken its place; RealTimeAppSupport stands for those
                          // defaults.
                          return ReadWholeFile(File(1) + ".bad") == hostile.text &&
                                 ValueInFile(File(1), "RealTimeAppSupport").has_value();
                      }),
                  0);
        boost::filesystem::remove(File(1) + ".bad");
    }
}

TEST_F(CKXXMLConfigTest, AnAccountThatMayNotWriteAMachineWideStoreStillReadsIt)
{
    if (!CKXOtherAccount::Available())
        GTEST_SKIP() << "needs root to act as a second account";
    // The store of an installer's account, in a tree only that account writes; the other account passes through
    // the test's folders and may read it, but neither write it nor hold its lock.
    {
        // The block ends the store, so its saving is finished before permissions are changed and
        // the file is read for comparison.
        auto store = MakeStore(0);
        store->LoadConfig();
        store->SetValue(NKXConsts::CONFIG_MACHINE_ID, L"{machine}", true);
    }
    ::chmod(m_environment.Root().c_str(), 0711);
    // Mode 0711 lets other accounts pass through the root folder without listing it, but folders
    // above it may still bar the way, hence this check.
    if (!CKXOtherAccount::Reaches(m_environment.Root()))
        GTEST_SKIP() << "the other account cannot reach the test's folders";
    // Folders need read and search permission for the other account but no write permission, so it
    // can neither replace the file nor create anything beside it.
    for (boost::filesystem::recursive_directory_iterator it(m_environment.LocalAppSupport()), end; it != end; ++it)
        if (boost::filesystem::is_directory(it->path()))
            ::chmod(it->path().c_str(), 0755);
    // Narrow copies the path before the temporary store is destroyed at the end of the statement,
    // so no pointer into the store outlives it.
    std::string const file = Narrow(MakeStore(0)->GetFilePath());
    std::string const before = ReadWholeFile(file);
    // The other account's result tells the failures apart: 3 means that the machine ID could not
    // be read, 4 that the store wrongly claims it may write.
    pid_t const other = CKXOtherAccount::Start(
        [this]
        {
            auto store = MakeStore(0);
            store->LoadConfig();
            wchar_t const* const id = store->GetValue(NKXConsts::CONFIG_MACHINE_ID, false);
            if (id == nullptr || std::wstring(id) != L"{machine}")
                return 3;
            return store->HasWritePermission() ? 4 : 0;
        });
    EXPECT_EQ(CKXChildProcess::Wait(other), 0);
    EXPECT_EQ(ReadWholeFile(file), before) << "the reader changed nothing";
}
