/*
 * Runs the settings store against real files and preference folders that a test environment
 * supplies, and checks both what a typed read returns and what is left on disk. A typical test
 * prepares the files, builds a config as a process start would, reads or writes through it, then
 * looks at the files with independent helpers. Destroying a config is part of the protocol,
 * because values held back from saving reach their file then. Locations 0 and 1 are the
 * machine-wide files, 2 and 3 the user's own, and some keys are also mirrored in a preference
 * store that wins at the next start. Later tests use child processes, threads, inotify and a sync
 * recorder to check concurrent saves, write counts and durability.
 */
#include "Config/CKXStaticConfig.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <tinyxml.h>
#include <unistd.h>

#include "CKXConfigTestSupport.h"
#include "Config/CKXConfigCommon.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRegConfig.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXPlatformPreferences.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXWaypoint.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXSyncRecorder.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestText.h"

using namespace NKXConfigTest;
using Row = CKXConfigCommon::Row;

namespace
{
// A text that the row's reader must refuse, or null for a string row (whose only unusable form is no value).
char const* UnusableText(Row const& row)
{
    // The text depends on the row's type first and, for numbers, on its validator, so that range
    // checks are exercised and not just parsing: 101 is one past a percentage, and -1 is one below
    // the non-negative range.
    switch (row.property.type)
    {
    case CKXConfigCommon::KX_SETTING_BOOL:
        return "yes";
    case CKXConfigCommon::KX_SETTING_INT:
        switch (row.property.validator)
        {
        case CKXConfigCommon::KX_VALIDATE_PERCENT:
            return "101";
        case CKXConfigCommon::KX_VALIDATE_LOG_LEVEL:
            return "9";
        case CKXConfigCommon::KX_VALIDATE_NON_NEGATIVE:
            return "-1";
        // The text must not begin with digits. The reader takes a leading number, so "12abc" would
        // be read as 12 and accepted.
        default:
            return "abc";
        }
    case CKXConfigCommon::KX_SETTING_LONGLONG:
        return row.property.validator == CKXConfigCommon::KX_VALIDATE_NON_NEGATIVE ? "-5" : "x12";
    default:
        return nullptr;
    }
}

// A usable text different from the default.
std::string UsableText(Row const& row)
{
    // The text has to pass the row's validator and also differ from its default. Otherwise a read
    // that wrongly fell back to the default would look the same as a correct one.
    switch (row.property.type)
    {
    case CKXConfigCommon::KX_SETTING_BOOL:
        return std::wstring(row.property.defValue) == L"1" ? "0" : "1";
    case CKXConfigCommon::KX_SETTING_INT:
        // 100 is the top of the percentage range and is also valid for the other integer rows. Log
        // levels end at 5, so they need a text of their own.
        return row.property.validator == CKXConfigCommon::KX_VALIDATE_LOG_LEVEL ? "5" : "100";
    case CKXConfigCommon::KX_SETTING_LONGLONG:
        // Larger than 2147483647, so a read that went through a 32-bit integer would not give this
        // text back.
        return "123456789012";
    default:
        // The key is part of the text, so a value returned for the wrong string row would not
        // match.
        return "text of " + Narrow(row.key);
    }
}

// What a typed read of the row gives, as text.
std::string TypedRead(CKXStaticConfig& config, Row const& row, bool reload)
{
    // Picks the getter by the row's type and turns the result into the text the files use, with
    // "1" and "0" for a bool. The result can then be compared directly with defaults and with
    // ValueInFile.
    switch (row.property.type)
    {
    case CKXConfigCommon::KX_SETTING_BOOL:
        return config.GetBool(row.key, reload) ? "1" : "0";
    case CKXConfigCommon::KX_SETTING_INT:
        return std::to_string(config.GetInt(row.key, reload));
    case CKXConfigCommon::KX_SETTING_LONGLONG:
        return std::to_string(config.GetLongLong(row.key, reload));
    default:
        return Narrow(config.GetString(row.key, reload));
    }
}

// The tests that loop over the whole table skip this row. CreateFilesWithoutMirror has set it to
// false, and overwriting it with a test value could switch the preference mirror back on in the
// middle of the test.
bool IsAffinity(Row const& row)
{
    // One side has to be a std::wstring so that the characters are compared and not the two
    // pointers.
    return std::wstring(row.key) == NKXConsts::CONFIG_WINDOWS_REG_AFFINITY;
}

// Google Test builds a new fixture for each test, so each one has its own environment object.
// Configs are locals of the test body and are therefore destroyed before m_environment, which
// matters because their release may still write to the folders.
class CKXStaticConfigTest : public ::testing::Test
{
protected:
    // Each call stands for one more process start: the new object reads the files itself and
    // shares no cached values with an earlier one. When the result is used as a temporary, it is
    // released, and its pending values saved, at the end of that statement.
    std::unique_ptr<CKXStaticConfig> MakeConfig()
    {
        return std::make_unique<CKXStaticConfig>(NKXConfigTest::PI_FOLDER, NKXConfigTest::PD_FOLDER);
    }
    std::string File(int location) const { return StoreFile(m_environment, location); }
    // The files as a first start leaves them, with the preference-store mirror switched off.
    void CreateFilesWithoutMirror() { MakeConfig()->SetValue(NKXConsts::CONFIG_WINDOWS_REG_AFFINITY, false, true); }
    // Takes one stamp per location, in location order, so that two snapshots can be compared as a
    // whole. A save puts a new file in place of the old one, which changes the inode, so equal
    // snapshots mean that nothing was saved in between.
    std::vector<std::optional<FileStamp>> Stamps() const
    {
        std::vector<std::optional<FileStamp>> stamps;
        stamps.reserve(CKXConfigCommon::KX_LOCATION_COUNT);
        for (int location = 0; location < CKXConfigCommon::KX_LOCATION_COUNT; ++location)
            stamps.push_back(StampOf(File(location)));
        return stamps;
    }

    CKXTestEnvironment m_environment;
};
} // namespace

TEST_F(CKXStaticConfigTest, FreshFoldersGetAllFourFiles)
{
    auto config = MakeConfig();
    for (int location = 0; location < CKXConfigCommon::KX_LOCATION_COUNT; ++location)
    {
        EXPECT_TRUE(boost::filesystem::is_regular_file(File(location))) << location;
        EXPECT_EQ(Narrow(config->GetPath(location)), StoreFolder(m_environment, location));
    }
    // Valid locations run from 0 to 3. The values just outside at both ends must give null and not
    // a neighbour's path.
    EXPECT_EQ(config->GetPath(-1), nullptr);
    EXPECT_EQ(config->GetPath(4), nullptr);
    // The mirror is on by default, which is why tests that are about the files alone start with
    // CreateFilesWithoutMirror.
    EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_WINDOWS_REG_AFFINITY, false));
}

TEST_F(CKXStaticConfigTest, EverySettingReadsItsDefaultInPlaceOfAnUnusableValueAndWritesItBack)
{
    // With the mirror on, the preference store's values would replace the ones planted in the
    // files at the next start, and the reader would never meet the unusable texts.
    CreateFilesWithoutMirror();
    for (Row const& row : CKXConfigCommon::AllRows())
    {
        if (IsAffinity(row))
            continue;
        std::string const file = File(row.property.location);
        // A string row has no text that its reader refuses, so for these the value is removed and
        // the missing entry has to lead to the default.
        if (char const* unusable = UnusableText(row))
            PutValueInFile(file, Narrow(row.key), unusable);
        else
            RemoveValueFromFile(file, Narrow(row.key));
    }
    // Built only after the files were changed, so its first load already finds the unusable
    // values.
    auto config = MakeConfig();
    for (Row const& row : CKXConfigCommon::AllRows())
    {
        if (IsAffinity(row))
            continue;
        SCOPED_TRACE(Narrow(row.key));
        // The read asks for a reload, and in that case the default must be in the file as soon as
        // the read returns. This is why the file can be checked on the next line without releasing
        // the config.
        EXPECT_EQ(TypedRead(*config, row, true), Narrow(row.property.defValue));
        EXPECT_EQ(ValueInFile(File(row.property.location), Narrow(row.key)).value_or("<missing>"),
                  Narrow(row.property.defValue));
    }
}

TEST_F(CKXStaticConfigTest, EverySettingReadsAUsableValueAsStoredAndWritesNothing)
{
    CreateFilesWithoutMirror();
    for (Row const& row : CKXConfigCommon::AllRows())
    {
        if (!IsAffinity(row))
            PutValueInFile(File(row.property.location), Narrow(row.key), UsableText(row));
    }
    auto config = MakeConfig();
    // Taken after the config exists, so a write made by its construction is not counted against
    // the reads.
    auto const before = Stamps();
    for (Row const& row : CKXConfigCommon::AllRows())
    {
        if (IsAffinity(row))
            continue;
        SCOPED_TRACE(Narrow(row.key));
        // The cached read comes first and the reloading one second, so both paths must return the
        // stored text, and neither may save it again.
        EXPECT_EQ(TypedRead(*config, row, false), UsableText(row));
        EXPECT_EQ(TypedRead(*config, row, true), UsableText(row));
    }
    EXPECT_EQ(Stamps(), before);
}

TEST_F(CKXStaticConfigTest, ADefaultWrittenBackByAReadWithoutReloadWaitsForTheNextSave)
{
    // Each case follows one stored text through three moments: the read, the file right after it,
    // and the file after release. For "9" as log level, the read gives the default 3, the file
    // still says "9", and only the release turns it into "3". "12abc" counts as usable, reads as
    // 12 and is never rewritten, while 99999999999 does not fit an int and gives 0.
    struct Case
    {
        wchar_t const* key;
        char const* stored;
        long long read;
        // The file right after the read and after the store is released.
        char const* afterRead;
        char const* afterRelease;
    } const cases[] = {
        {NKXConsts::CONFIG_LOG_LEVEL, "9", 3, "9", "3"},
        {NKXConsts::CONFIG_LOG_LEVEL, "-1", 3, "-1", "3"},
        {NKXConsts::CONFIG_CPU_UTIL_THRESHOLD, "101", 7, "101", "7"},
        {NKXConsts::CONFIG_MAX_FILE_COUNT, "12abc", 12, "12abc", "12abc"},
        {NKXConsts::CONFIG_LX4_START_COUNT, "99999999999", 0, "99999999999", "0"},
        // A missing value is a miss, whose default is always saved at once.
        {NKXConsts::CONFIG_COMM_WAIT_TIME, "", 86400000, "86400000", "86400000"},
    };
    CreateFilesWithoutMirror();
    for (Case const& check : cases)
    {
        SCOPED_TRACE(Narrow(check.key));
        PutValueInFile(File(3), Narrow(check.key), check.stored);
        // A new config for each case, because one that had already cached the key would not see
        // the text just put into the file.
        auto config = MakeConfig();
        // The table decides which getter applies, since the cases mix int and long long keys. Both
        // results are compared as long long.
        bool const isInt = CKXConfigCommon::FindRow(check.key)->property.type == CKXConfigCommon::KX_SETTING_INT;
        EXPECT_EQ(isInt ? config->GetInt(check.key, false) : config->GetLongLong(check.key, false), check.read);
        EXPECT_EQ(ValueInFile(File(3), Narrow(check.key)).value_or("<missing>"), check.afterRead);
        // Destroying the config is what saves the default that the read had only corrected in
        // memory.
        config.reset();
        EXPECT_EQ(ValueInFile(File(3), Narrow(check.key)).value_or("<missing>"), check.afterRelease);
    }
}

TEST_F(CKXStaticConfigTest, KeysOutsideTheTableReadEmptyAndWriteNothing)
{
    CreateFilesWithoutMirror();
    auto config = MakeConfig();
    auto const before = Stamps();
    // An unknown key gives the empty value of the requested type, never null: an empty string,
    // false or 0. Callers can use the string without a check.
    EXPECT_STREQ(config->GetString(L"NoSuchSetting", true), L"");
    EXPECT_FALSE(config->GetBool(L"NoSuchSetting", true));
    EXPECT_EQ(config->GetInt(L"NoSuchSetting", false), 0);
    EXPECT_EQ(config->GetLongLong(L"NoSuchSetting", true), 0);
    config->SetValue(L"NoSuchSetting", L"1", true);
    // A location outside the range is answered differently from an unknown key: here the string is
    // null. The write to location -1 that follows must be dropped without touching a file.
    EXPECT_EQ(config->GetString(7, NKXConsts::CONFIG_LOG_LEVEL, false), nullptr);
    config->SetValue(-1, NKXConsts::CONFIG_LOG_LEVEL, L"1", true);
    EXPECT_EQ(Stamps(), before);
}

TEST_F(CKXStaticConfigTest, EmptyDefaultsAreNotSavedAgainOnEveryRead)
{
    CreateFilesWithoutMirror();
    auto config = MakeConfig();
    auto const before = Stamps();
    // An empty default is easily confused with a missing value. If it were, each of these 200
    // reads (20 rounds, 5 keys, 2 overloads) could trigger a save, and the stamps would differ.
    for (int i = 0; i < 20; ++i)
    {
        for (wchar_t const* key :
             {NKXConsts::CONFIG_TEST_SESSION, NKXConsts::CONFIG_MACHINE_ID, NKXConsts::CONFIG_CUSTOMER_ID,
              NKXConsts::CONFIG_FORCE_MODE, NKXConsts::CONFIG_REALTIME_APP})
        {
            EXPECT_STREQ(config->GetString(key, false), L"");
            // The overload with a location is given the key's own store, so it must find the same
            // empty value as the lookup by key alone.
            EXPECT_STREQ(config->GetString(CKXConfigCommon::GetConfigLocation(key), key, false), L"");
        }
    }
    EXPECT_EQ(Stamps(), before);
}

TEST_F(CKXStaticConfigTest, ReadsWithoutReloadNeverTouchTheFiles)
{
    CreateFilesWithoutMirror();
    auto config = MakeConfig();
    std::vector<std::string> first;
    // Reads each setting once while the files are still there, to have the values that the cached
    // reads must repeat.
    for (Row const& row : CKXConfigCommon::AllRows())
        first.push_back(TypedRead(*config, row, false));
    // With both folders moved away, a read that opened its file would find nothing, and a read
    // that saved would create the folder again. The two checks at the end look for the second
    // case.
    boost::filesystem::rename(m_environment.UserAppSupport() + "/Quorvane", m_environment.Root() + "/userMoved");
    boost::filesystem::rename(m_environment.LocalAppSupport() + "/Quorvane", m_environment.Root() + "/localMoved");
    size_t index = 0;
    // Relies on AllRows giving the rows in the same order as in the loop above, since the index is
    // the only link between a row and its first value.
    for (Row const& row : CKXConfigCommon::AllRows())
        EXPECT_EQ(TypedRead(*config, row, false), first[index++]) << Narrow(row.key);
    EXPECT_FALSE(boost::filesystem::exists(m_environment.UserAppSupport() + "/Quorvane"));
    EXPECT_FALSE(boost::filesystem::exists(m_environment.LocalAppSupport() + "/Quorvane"));
}

TEST_F(CKXStaticConfigTest, WritesUseTheValueTextsOfTheirType)
{
    CreateFilesWithoutMirror();
    auto config = MakeConfig();
    config->SetValue(NKXConsts::CONFIG_ENABLE_LOGGING, true, true);
    // The negative number is stored as given: writing does not apply the key's range, although
    // adding to this counter later treats a negative stored value as 0.
    config->SetValue(NKXConsts::CONFIG_LX4_START_COUNT, -42, true);
    config->SetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, 1234567890123LL, true);
    // Written without saving, so the new text is visible to reads of this config while the file
    // still shows the old value. The release further down carries it to the file.
    config->SetValue(NKXConsts::CONFIG_TEST_SESSION, L"session", false);
    EXPECT_EQ(ValueInFile(File(3), "EnableLogging").value_or(""), "1");
    EXPECT_EQ(ValueInFile(File(3), "LX4StartCount").value_or(""), "-42");
    EXPECT_EQ(ValueInFile(File(3), "LastSendTimestamp").value_or(""), "1234567890123");
    EXPECT_EQ(ValueInFile(File(3), "TestSession").value_or(""), "");
    EXPECT_STREQ(config->GetString(NKXConsts::CONFIG_TEST_SESSION, false), L"session");
    config.reset();
    EXPECT_EQ(ValueInFile(File(3), "TestSession").value_or(""), "session");
}

TEST_F(CKXStaticConfigTest, AnotherProcessesValueIsSeenWithReload)
{
    CreateFilesWithoutMirror();
    auto reader = MakeConfig();
    EXPECT_EQ(reader->GetInt(NKXConsts::CONFIG_LX4_START_COUNT, false), 0);
    // A second config plays the other process. It saves 5 at once and is gone at the end of the
    // statement.
    MakeConfig()->SetValue(NKXConsts::CONFIG_LX4_START_COUNT, 5, true);
    // The reader still answers from its own copy. Only a reload fetches the 5, and that reload
    // also refreshes the copy, so the last read gives 5 without one.
    EXPECT_EQ(reader->GetInt(NKXConsts::CONFIG_LX4_START_COUNT, false), 0);
    EXPECT_EQ(reader->GetInt(NKXConsts::CONFIG_LX4_START_COUNT, true), 5);
    EXPECT_EQ(reader->GetInt(NKXConsts::CONFIG_LX4_START_COUNT, false), 5);
}

TEST_F(CKXStaticConfigTest, UnwritableMachineWideStoresFallBackToTheUsersOwn)
{
    CreateFilesWithoutMirror();
    // A folder where a machine-wide file should be: it cannot be written, also when the tests run as root.
    for (int location : {0, 1})
    {
        boost::filesystem::remove(File(location));
        // Saving renames a finished file over the target, and a file cannot be renamed over a
        // directory. Changing permissions would not be enough, as root ignores them.
        boost::filesystem::create_directories(File(location));
    }
    // The mode belongs to location 1, which is blocked here, so its value is planted in the user's
    // counterpart, location 3. In the same way location 2 stands in for location 0.
    PutValueInFile(File(3), "Mode", "from-user-store");
    auto config = MakeConfig();
    config->SetValue(NKXConsts::CONFIG_MACHINE_ID, L"{machine}", true);
    EXPECT_EQ(ValueInFile(File(2), "MachineID").value_or("<missing>"), "{machine}");
    EXPECT_STREQ(config->GetString(NKXConsts::CONFIG_MACHINE_ID, false), L"{machine}");
    EXPECT_STREQ(config->GetString(NKXConsts::CONFIG_FORCE_MODE, false), L"from-user-store");

    // Naming the location turns the fallback off. The value is kept in memory for location 0 and
    // can be read back from there, but it is not diverted into the user's file, which still holds
    // "{machine}".
    config->SetValue(0, NKXConsts::CONFIG_MACHINE_ID, L"{direct}", true);
    EXPECT_STREQ(config->GetString(0, NKXConsts::CONFIG_MACHINE_ID, false), L"{direct}");
    EXPECT_EQ(ValueInFile(File(2), "MachineID").value_or("<missing>"), "{machine}");
    EXPECT_TRUE(boost::filesystem::is_directory(File(0)));
}

TEST_F(CKXStaticConfigTest, AReloadMissInThePreferenceStoreKeepsTheValueOfTheFiles)
{
    // The preference folders cannot be written (the machine-wide one never can for a user who is not the
    // administrator): the mirrors know the switches only from the settings files.
    MakeConfig();
    // Both values are the opposite of their defaults (enabled is 1, opt-in is 0), so a read that
    // lost them and fell back to the default would be noticed.
    PutValueInFile(File(0), "LX4Enabled", "0");
    PutValueInFile(File(2), "LX4OptIn", "1");
    // An ordinary file is used as the preferences folder. Nothing can be created beneath a path
    // that is not a directory, whoever runs the test.
    std::string const blocker = m_environment.Root() + "/blocker";
    WriteWholeFile(blocker, "x");
    m_environment.Set("LX4_HOST_PREFERENCES_DIR", blocker);
    m_environment.Set("LX4_USER_PREFERENCES_DIR", blocker);
    auto config = MakeConfig();
    // The last round, without reload, shows that the failed lookup in the preference store during
    // the second round did not replace the cached values with defaults.
    for (bool reload : {false, true, false})
    {
        SCOPED_TRACE(reload);
        EXPECT_FALSE(config->GetBool(NKXConsts::CONFIG_LX4_ENABLED, reload));
        EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_LX4_OPTIN, reload));
    }
    config.reset();
    // Releasing the config must not write the default over the value in the file either.
    EXPECT_EQ(ValueInFile(File(0), "LX4Enabled").value_or("<missing>"), "0");
}

TEST_F(CKXStaticConfigTest, ModeTextsForceTheirRunMode)
{
    // The comparison ignores case but covers the whole text: "Beta" gives 1, while " beta" with a
    // leading space and "beta2" give -1, the answer for no forced mode.
    struct Case
    {
        wchar_t const* text;
        int mode;
    } const cases[] = {{L"normal", 0}, {L"Beta", 1}, {L"PREVIEW", 2}, {L"R8W", 3},    {L"r8w", 3},
                       {L"", -1},      {L"foo", -1}, {L" beta", -1},  {L"beta2", -1}, {L"release", -1}};
    for (Case const& check : cases)
        EXPECT_EQ(CKXStaticConfig::ForcedMode(check.text), check.mode) << Narrow(check.text);
}

namespace
{
// The preference store's value of a key, read through a fresh mirror of the key's location.
std::optional<std::string> Preference(wchar_t const* key)
{
    // The mirror is built on the spot and asked to reload, so the answer comes from the store and
    // not from what the config under test has cached. A null value, meaning the key is absent,
    // becomes nullopt.
    CKXRegConfig mirror(CKXConfigCommon::GetConfigLocation(key));
    wchar_t const* value = mirror.GetValue(key, true);
    return value != nullptr ? std::optional<std::string>(Narrow(value)) : std::nullopt;
}
} // namespace

TEST_F(CKXStaticConfigTest, AFirstStartMirrorsTheTwentyFourKeysWithTheirDefaults)
{
    auto config = MakeConfig();
    int mirrored = 0;
    for (Row const& row : CKXConfigCommon::AllRows())
    {
        SCOPED_TRACE(Narrow(row.key));
        if (!row.property.inReg)
        {
            // Keys that are not marked for mirroring must be absent from the preference store, not
            // merely hold a default there.
            EXPECT_FALSE(Preference(row.key));
            continue;
        }
        ++mirrored;
        EXPECT_EQ(Preference(row.key).value_or("<missing>"), Narrow(row.property.defValue));
        EXPECT_EQ(ValueInFile(File(row.property.location), Narrow(row.key)).value_or("<missing>"),
                  Narrow(row.property.defValue));
    }
    // Pins the number of mirrored rows. The loop takes the flag from the table itself, so it would
    // not notice a row whose flag was changed.
    EXPECT_EQ(mirrored, 24);
}

namespace
{
// The writes of each file in folders while action runs. Every file is replaced by renaming a temporary file of its
// name and a random suffix: the temporary names renamed away are the writes (each is distinct, so the kernel never
// folds two into one event).
std::map<std::string, int> WritesWhile(std::vector<std::string> const& folders, std::function<void()> const& action)
{
    // Non-blocking, so that the read loop ends once the queue is empty. A blocking descriptor
    // would wait there for ever, since no further event is coming.
    int const watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0)
        throw std::runtime_error("no inotify");
    std::map<int, std::string> folderOf;
    for (std::string const& folder : folders)
    {
        // inotify can only watch a folder that exists, and before a first start some of them may
        // not. Creating them up front also means that no rename is missed.
        boost::filesystem::create_directories(folder);
        int const id = ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_FROM);
        if (id < 0)
            throw std::runtime_error("cannot watch " + folder);
        folderOf[id] = folder;
    }
    // Events are queued by the kernel from the moment each watch is added, so they can be
    // collected after the action has finished. Whatever the action's own cleanup writes is counted
    // too.
    action();
    std::map<std::string, int> writes;
    // The kernel fills the buffer with inotify_event records, and the cast below needs the
    // alignment of that type.
    alignas(inotify_event) char buffer[16384];
    for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;)
    {
        for (char* next = buffer; next < buffer + length;)
        {
            auto const* event = reinterpret_cast<inotify_event const*>(next);
            std::string const name = event->len > 0 ? event->name : "";
            // Cuts the random suffix off at the last dot, so that a temporary name such as
            // "a.xml.Xy12" is counted under "a.xml" in its folder. The event carries only a watch
            // number, which folderOf turns back into the path.
            ++writes[folderOf[event->wd] + "/" + name.substr(0, name.rfind('.'))];
            // Records differ in length: the fixed part is followed by len bytes that hold the name
            // and its padding.
            next += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    return writes;
}
} // namespace

TEST_F(CKXStaticConfigTest, AFirstStartWritesEachFileOnce)
{
    std::vector<std::string> folders = {m_environment.UserPreferences(), m_environment.HostPreferences()};
    for (int location = 0; location < CKXConfigCommon::KX_LOCATION_COUNT; ++location)
        folders.push_back(StoreFolder(m_environment, location));
    // The config is a temporary inside the action, so its release falls within the watched time
    // and a second save at that point would be counted.
    std::map<std::string, int> const writes = WritesWhile(folders, [this] { MakeConfig(); });
    // Four settings files and the two preference files, one for the user and one for the host.
    EXPECT_EQ(writes.size(), 6U);
    for (auto const& [file, count] : writes)
        EXPECT_EQ(count, 1) << file;
}

// An installer leaves the user's store with the consent and a few settings: the start that follows finds every
// other setting missing and writes the defaults back, and the preference store's values into the files. It writes
// each file once (the ids and counters it stores carry the defaults along), not once a missing key.
TEST_F(CKXStaticConfigTest, AStartWritesEachFileAtMostOnceHoweverManySettingsItFindsMissing)
{
    // Kept as a function object because it runs twice: once to create the files and once, under
    // observation, against the trimmed user store.
    auto const start = []
    {
        CKXFacade::Initialize(CKXWaypoint::Create(L"HostStart"), nullptr, nullptr, L"{user}", 1033, 0, 0, 0,
                              LX4_MODE_RELEASE, L"SN-0001");
    };
    // The run mode and this path are static and belong to the whole test process, so they are set
    // explicitly and not taken over from an earlier test.
    CKXRuntimeConfig::SetZIBPath(nullptr);
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
    CKXConfigManager::GetInstance()->SetLX4OptIn(true);
    // Releasing the shared instance makes the start below build its own from the files, with the
    // consent already given.
    CKXConfigManager::ReleaseInstance();
    start();
    CKXFacade::Uninitialize(nullptr);
    std::string const userStore = File(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    TiXmlDocument earlier;
    ASSERT_TRUE(earlier.LoadFile(userStore.c_str()) && earlier.RootElement() != nullptr);
    TiXmlDocument installed;
    installed.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    // The root element takes its name from the file just written, so the trimmed file keeps the
    // form the store expects. TinyXML's LinkEndChild takes ownership of the node, so these
    // elements are not deleted here.
    auto* store = new TiXmlElement(earlier.RootElement()->Value());
    for (char const* key : {"LX4OptIn", "EnableLogging"})
    {
        auto* element = new TiXmlElement(key);
        element->SetAttribute("value", key == std::string("LX4OptIn") ? "1" : "0");
        store->LinkEndChild(element);
    }
    installed.LinkEndChild(store);
    ASSERT_TRUE(installed.SaveFile(userStore.c_str()));
    std::vector<std::string> folders;
    for (std::string const& top : {m_environment.UserAppSupport(), m_environment.LocalAppSupport(),
                                   m_environment.UserPreferences(), m_environment.HostPreferences()})
    {
        // An inotify watch covers a single folder and not its subfolders, so each folder of the
        // four trees has to be listed for WritesWhile.
        folders.push_back(top);
        for (boost::filesystem::recursive_directory_iterator entry(top), end; entry != end; ++entry)
        {
            if (boost::filesystem::is_directory(entry->path()))
                folders.push_back(entry->path().string());
        }
    }
    std::map<std::string, int> const writes = WritesWhile(folders, start);
    CKXFacade::Uninitialize(nullptr);
    // Guards the loop that follows: "at most one write" would also hold if the start had written
    // nothing at all.
    EXPECT_EQ(writes.count(userStore), 1U) << "the defaults reach the user's store";
    for (auto const& [file, count] : writes)
        EXPECT_LE(count, 1) << file;
    // This setting was left out of the trimmed file, so its presence shows that the defaults were
    // written back. The consent that was in the file must survive the same write.
    EXPECT_TRUE(ValueInFile(userStore, "LX4ParticipationType").has_value());
    EXPECT_EQ(ValueInFile(userStore, "LX4OptIn").value_or("<missing>"), "1");
}

TEST_F(CKXStaticConfigTest, AFirstStartSyncsNothingAndEveryStoredValueReachesTheDiskBeforeTheWriteReturns)
{
    // A first start writes defaults, the bundle's copies and the mirrors' copies of the files' values: all of it
    // is derived again at the next start, so none of it waits for the disk.
    for (bool const withBundle : {true, false})
    {
        SCOPED_TRACE(withBundle ? "defaults from the bundle" : "defaults from the table");
        for (std::string const& folder :
             {m_environment.UserAppSupport() + "/Quorvane", m_environment.LocalAppSupport() + "/Quorvane",
              m_environment.UserPreferences(), m_environment.HostPreferences()})
            boost::filesystem::remove_all(folder);
        if (!withBundle)
            boost::filesystem::remove_all(m_environment.Resources());
        // Created before the config, so syncs made during construction are recorded as well.
        CKXSyncRecorder const recorder;
        auto config = MakeConfig();
        for (int location = 0; location < CKXConfigCommon::KX_LOCATION_COUNT; ++location)
            EXPECT_TRUE(boost::filesystem::is_regular_file(File(location))) << location;
        EXPECT_EQ(Preference(NKXConsts::CONFIG_LX4_OPTIN).value_or("<missing>"), "0");
        // The list must be empty: a single synced path would mean that a first start waits for the
        // disk.
        EXPECT_EQ(recorder.Synced(), std::vector<std::string>());
    }

    // What a caller stores is on disk, file before name, when the write returns.
    auto config = MakeConfig();
    std::string const userPreferences =
        CKXPlatformPreferences::FilePath(SCOPE_CURRENT_USER, CKXPlatformBundle::Identifier());
    std::string const hostPreferences =
        CKXPlatformPreferences::FilePath(SCOPE_ANY_USER_CURRENT_HOST, CKXPlatformBundle::Identifier());
    // The cases reach each of the six files once. The two mirrored keys are checked against their
    // preference files, the other four against locations 0 to 3.
    struct Case
    {
        wchar_t const* key;
        wchar_t const* value;
        std::string file;
    } const cases[] = {
        {NKXConsts::CONFIG_LX4_OPTIN, L"1", userPreferences},    {NKXConsts::CONFIG_LX4_ENABLED, L"0", hostPreferences},
        {NKXConsts::CONFIG_MACHINE_ID, L"{machine}", File(0)},   {NKXConsts::CONFIG_REALTIME_APP, L"app", File(1)},
        {NKXConsts::CONFIG_CUSTOMER_ID, L"{customer}", File(2)}, {NKXConsts::CONFIG_LOG_LEVEL, L"5", File(3)},
    };
    for (Case const& check : cases)
    {
        SCOPED_TRACE(Narrow(check.key));
        // A new recorder for each case, so that a sync done for an earlier write cannot satisfy
        // the checks of this one.
        CKXSyncRecorder const recorder;
        config->SetValue(check.key, check.value, true);
        EXPECT_TRUE(recorder.SyncedFile(check.file));
        // Syncing the file secures its contents, but the rename that gives it its final name is
        // recorded in the folder. The folder therefore has to be synced as well, and after the
        // file.
        EXPECT_TRUE(recorder.SyncedFolderAfter(check.file));
    }
}

TEST_F(CKXStaticConfigTest, WhatAKilledFirstStartLeftUnsyncedIsDerivedAgainAndItsStoredValueKept)
{
    std::string const userPreferences =
        CKXPlatformPreferences::FilePath(SCOPE_CURRENT_USER, CKXPlatformBundle::Identifier());
    std::string const hostPreferences =
        CKXPlatformPreferences::FilePath(SCOPE_ANY_USER_CURRENT_HOST, CKXPlatformBundle::Identifier());
    std::vector<std::string> const files = {File(0), File(1), File(2), File(3), userPreferences, hostPreferences};
    // A crash loses what never reached the disk: an unsynced new file comes back empty or cut short, or its name
    // is gone.
    enum ELoss
    {
        EMPTY,
        CUT_IN_HALF,
        GONE
    };
    for (ELoss const loss : {EMPTY, CUT_IN_HALF, GONE})
    {
        SCOPED_TRACE(loss == EMPTY ? "unsynced files left empty" : loss == GONE ? "unsynced files gone" : "cut");
        for (std::string const& folder :
             {m_environment.UserAppSupport() + "/Quorvane", m_environment.LocalAppSupport() + "/Quorvane",
              m_environment.UserPreferences(), m_environment.HostPreferences()})
            boost::filesystem::remove_all(folder);
        std::string const synced = m_environment.Root() + "/synced";
        // The start runs in a child because it has to die without cleanup. SIGKILL runs no
        // destructors, so nothing the config still held back is saved on the way out.
        pid_t const host = CKXChildProcess::Start(
            [&]
            {
                CKXSyncRecorder const recorder;
                auto config = MakeConfig();
                config->SetValue(NKXConsts::CONFIG_CUSTOMER_ID, L"{customer}", true);
                std::string list;
                // The recorder's list lives in the child's memory and would vanish with it, so it
                // is handed to the parent through a file.
                for (std::string const& path : recorder.Synced())
                    list += path + "\n";
                // Ending with 1 instead of the signal makes the check on the wait result fail, so
                // the parent does not go on with an incomplete list.
                if (!WriteWholeFile(synced, list))
                    return 1;
                ::kill(::getpid(), SIGKILL);
                return 1;
            });
        // Uses the shell's convention for a process ended by a signal: 128 + 9 = 137.
        ASSERT_EQ(CKXChildProcess::Wait(host), 128 + SIGKILL);
        std::string const list = ReadWholeFile(synced);
        int lost = 0;
        for (std::string const& file : files)
        {
            // Files are synced under their temporary name, which is the final name, a dot and a
            // suffix. Searching for the name with the dot therefore finds the files that did reach
            // the disk, and these are left as they are.
            if (list.find(file + ".") != std::string::npos)
                continue;
            ++lost;
            std::string const contents = ReadWholeFile(file);
            if (loss == GONE)
                boost::filesystem::remove(file);
            else
                ASSERT_TRUE(WriteWholeFile(file, loss == EMPTY ? "" : contents.substr(0, contents.size() / 2)));
        }
        // Of the six files only the one for location 2, where the customer ID was stored, was
        // synced. If the number differed, the test would be damaging the wrong files.
        EXPECT_EQ(lost, 5);

        auto config = MakeConfig();
        EXPECT_STREQ(config->GetString(NKXConsts::CONFIG_CUSTOMER_ID, true), L"{customer}");
        EXPECT_FALSE(config->GetBool(NKXConsts::CONFIG_LX4_OPTIN, true));
        EXPECT_EQ(config->GetInt(NKXConsts::CONFIG_LOG_LEVEL, true), 3);
        EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_LX4_ENABLED, true));
        // The files that were emptied, cut or removed must be complete documents again, so each
        // one has to contain an XML declaration.
        for (std::string const& file : files)
            EXPECT_NE(ReadWholeFile(file).find("<?xml"), std::string::npos) << file;
        // Every setting is in its file again, with its default or the value stored.
        for (Row const& row : CKXConfigCommon::AllRows())
        {
            // The customer ID is the one setting with a stored value. The others must be back at
            // their table defaults, including those that shared its file.
            bool const stored = std::wstring(row.key) == NKXConsts::CONFIG_CUSTOMER_ID;
            EXPECT_EQ(ValueInFile(File(row.property.location), Narrow(row.key)).value_or("<missing>"),
                      stored ? "{customer}" : Narrow(row.property.defValue))
                << Narrow(row.key);
        }
        EXPECT_EQ(Preference(NKXConsts::CONFIG_LX4_OPTIN).value_or("<missing>"), "0");
        EXPECT_EQ(Preference(NKXConsts::CONFIG_LX4_ENABLED).value_or("<missing>"), "1");
    }
}

TEST_F(CKXStaticConfigTest, ThePreferenceStoreWinsOverTheFilesAtTheNextStart)
{
    MakeConfig();
    // Writes to the preference store directly, as another program could, while no config is alive.
    // The argument is a location: 2 for the user's scope and 0 for the machine-wide one.
    CKXRegConfig(2).SetValue(NKXConsts::CONFIG_LX4_OPTIN, L"1", true);
    CKXRegConfig(0).SetValue(NKXConsts::CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R, L"9", true);
    // File and preference now disagree, with 1 against 0. The preference must win even though its
    // value equals the default, so "non-default wins" would not be a correct rule.
    PutValueInFile(File(2), "PEXOptIn", "1");
    CKXRegConfig(2).SetValue(NKXConsts::CONFIG_PEX_OPTIN, L"0", true);
    auto config = MakeConfig();
    EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_LX4_OPTIN, false));
    EXPECT_EQ(config->GetInt(NKXConsts::CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R, false), 9);
    EXPECT_FALSE(config->GetBool(NKXConsts::CONFIG_PEX_OPTIN, false));
    // Reconciling at the start must also bring the files up to date, not only the values in
    // memory.
    EXPECT_EQ(ValueInFile(File(2), "LX4OptIn").value_or("<missing>"), "1");
    EXPECT_EQ(ValueInFile(File(2), "PEXOptIn").value_or("<missing>"), "0");
    EXPECT_EQ(ValueInFile(File(0), "ActiveNotificationWaitTimeRelease").value_or("<missing>"), "9");
}

TEST_F(CKXStaticConfigTest, MirroredReadsAndWritesGoThroughThePreferenceStore)
{
    MakeConfig();
    PutValueInFile(File(0), "LX4Enabled", "yes");
    // Bypasses the mirror class to plant a text that is no bool in the preference store too. With
    // both copies unusable, the read has to give the default and repair the preference.
    CKXStaticInterUtil::SetConfig<wchar_t const*>(SCOPE_ANY_USER_CURRENT_HOST, NKXConsts::CONFIG_LX4_ENABLED, L"yes");
    auto config = MakeConfig();
    EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_LX4_ENABLED, true));
    EXPECT_EQ(Preference(NKXConsts::CONFIG_LX4_ENABLED).value_or("<missing>"), "1");

    config->SetValue(NKXConsts::CONFIG_NOTIFY_REMIND_ON, false, false);
    // Although the write was made without saving, a mirrored key reaches the preference store at
    // once. The flag only holds back the settings file.
    EXPECT_EQ(Preference(NKXConsts::CONFIG_NOTIFY_REMIND_ON).value_or("<missing>"), "0");
    config->SetValue(NKXConsts::CONFIG_NEXT_DISPLAY_DATE, 1700000000LL, false);
    std::wstring stored;
    EXPECT_TRUE(
        CKXStaticInterUtil::GetConfig<std::wstring>(SCOPE_CURRENT_USER, NKXConsts::CONFIG_NEXT_DISPLAY_DATE, stored));
    // Numbers are kept in the preference store as text, here read back as a string.
    EXPECT_EQ(stored, L"1700000000");
    // Another process's preference is seen with reload.
    CKXRegConfig(2).SetValue(NKXConsts::CONFIG_PEX_REPROMPTED, L"1", true);
    EXPECT_FALSE(config->GetBool(NKXConsts::CONFIG_PEX_REPROMPTED, false));
    EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_PEX_REPROMPTED, true));
}

TEST_F(CKXStaticConfigTest, WithoutAffinityTheFilesAloneHoldTheMirroredKeys)
{
    CreateFilesWithoutMirror();
    auto const preferences = {
        CKXPlatformPreferences::FilePath(SCOPE_CURRENT_USER, CKXPlatformBundle::Identifier()),
        CKXPlatformPreferences::FilePath(SCOPE_ANY_USER_CURRENT_HOST, CKXPlatformBundle::Identifier())};
    // The first start inside CreateFilesWithoutMirror still ran with the mirror on and created
    // these files. They are removed so that finding them at the end could only mean that this
    // config wrote them.
    for (std::string const& path : preferences)
        boost::filesystem::remove(path);
    auto config = MakeConfig();
    config->SetValue(NKXConsts::CONFIG_LX4_OPTIN, true, true);
    EXPECT_TRUE(config->GetBool(NKXConsts::CONFIG_LX4_OPTIN, true));
    EXPECT_EQ(ValueInFile(File(2), "LX4OptIn").value_or("<missing>"), "1");
    for (std::string const& path : preferences)
        EXPECT_FALSE(boost::filesystem::exists(path)) << path;
}

TEST_F(CKXStaticConfigTest, MachineWideKeysAreReconciledIntoTheUsersStoreWhenTheirsCannotBeWritten)
{
    MakeConfig();
    boost::filesystem::remove(File(0));
    boost::filesystem::create_directories(File(0));
    // Removed from the fallback file first, so that a value found there later must have come from
    // the reconciliation.
    RemoveValueFromFile(File(2), "LX4Enabled");
    CKXRegConfig(0).SetValue(NKXConsts::CONFIG_LX4_ENABLED, L"0", true);
    auto config = MakeConfig();
    // The preference says 0 and the key's own file is blocked by a folder, so the start has to
    // store the 0 in the user's file, location 2.
    EXPECT_EQ(ValueInFile(File(2), "LX4Enabled").value_or("<missing>"), "0");
    EXPECT_FALSE(config->GetBool(NKXConsts::CONFIG_LX4_ENABLED, false));
}

TEST_F(CKXStaticConfigTest, ProcessesSavingTheirOwnCountersKeepEveryOnesLastValue)
{
    // The six keys share the file at location 3, but each process changes only its own. A save
    // that rewrote the whole file from one process's older copy would undo the counts of the
    // others.
    wchar_t const* const keys[] = {NKXConsts::CONFIG_LX4_START_COUNT,     NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT,
                                   NKXConsts::CONFIG_LX4_CRASH_COUNT,     NKXConsts::CONFIG_LX4_CUMULATIVE_UP_TIME,
                                   NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, NKXConsts::CONFIG_MAX_FILE_COUNT};
    constexpr int rounds = 20;
    CreateFilesWithoutMirror();
    std::vector<int> const codes = CKXChildProcess::RunAll(static_cast<int>(std::size(keys)),
                                                           [&](int index)
                                                           {
                                                               // Constructed inside the child, so each process has
                                                               // its own cached copy of the file, as separate
                                                               // programs would.
                                                               CKXStaticConfig config(PI_FOLDER, PD_FOLDER);
                                                               for (int round = 1; round <= rounds; ++round)
                                                               {
                                                                   // Each round reads the newest value and adds to it,
                                                                   // as the start and close counters do.
                                                                   int const value = config.GetInt(keys[index], true);
                                                                   config.SetValue(keys[index], value + 1, true);
                                                               }
                                                               return 0;
                                                           });
    EXPECT_EQ(codes, std::vector<int>(std::size(keys), 0));
    for (size_t index = 0; index < std::size(keys); ++index)
    {
        // The counters start at 0 and end at 20, but the file count starts at its default of 500
        // and must end at 520.
        int const start = std::wstring(keys[index]) == NKXConsts::CONFIG_MAX_FILE_COUNT ? 500 : 0;
        EXPECT_EQ(ValueInFile(File(3), Narrow(keys[index])).value_or("<missing>"), std::to_string(start + rounds))
            << Narrow(keys[index]);
    }
}

struct CounterCase
{
    wchar_t const* key;
    char const* stored; // null: the file holds no value
    long long delta;
    char const* expected;
};

TEST_F(CKXStaticConfigTest, CountersAddToWhatTheFileHoldsNow)
{
    // Text that is no number and negative numbers count as 0, so "abc" and "-1" both become "1".
    // Sums stop at the limit of the key's type and do not wrap: the start count stays at
    // 2147483647, and 9223372036854775800 + 600 becomes 9223372036854775807. The up time is a long
    // long and may pass the 32-bit limit.
    CounterCase const cases[] = {
        {NKXConsts::CONFIG_LX4_START_COUNT, "41", 1, "42"},
        {NKXConsts::CONFIG_LX4_START_COUNT, nullptr, 1, "1"},
        {NKXConsts::CONFIG_LX4_START_COUNT, "abc", 1, "1"},
        {NKXConsts::CONFIG_LX4_START_COUNT, "-1", 1, "1"},
        {NKXConsts::CONFIG_LX4_START_COUNT, "2147483647", 1, "2147483647"},
        {NKXConsts::CONFIG_LX4_CUMULATIVE_UP_TIME, "9000000000", 600, "9000000600"},
        {NKXConsts::CONFIG_LX4_CUMULATIVE_UP_TIME, "9223372036854775800", 600, "9223372036854775807"},
    };
    CreateFilesWithoutMirror();
    for (CounterCase const& counter : cases)
    {
        auto config = MakeConfig();
        // Another process's value, written after this process read the file.
        config->GetInt(NKXConsts::CONFIG_LX4_START_COUNT, true);
        if (counter.stored != nullptr)
            PutValueInFile(File(3), Narrow(counter.key), counter.stored);
        else
            RemoveValueFromFile(File(3), Narrow(counter.key));
        // The config has already cached the file as it was before the change above, so adding to
        // the cached number would give a wrong sum.
        config->AddToCounters({{counter.key, counter.delta}});
        EXPECT_EQ(ValueInFile(File(3), Narrow(counter.key)).value_or("<missing>"), counter.expected)
            << Narrow(counter.key) << " " << (counter.stored != nullptr ? counter.stored : "<missing>");
        // The cached copy must take over the new sum as well. GetLongLong is used for both kinds
        // of key, so the int counters are read through it too.
        EXPECT_EQ(std::to_string(config->GetLongLong(counter.key, false)), counter.expected);
    }
}

TEST_F(CKXStaticConfigTest, CountersOfOneStoreAreSavedInOneWrite)
{
    CreateFilesWithoutMirror();
    auto config = MakeConfig();
    std::optional<FileStamp> const before = StampOf(File(3));
    config->AddToCounters(
        {{NKXConsts::CONFIG_LX4_CLEAN_CLOSE_COUNT, 1}, {NKXConsts::CONFIG_LX4_CUMULATIVE_UP_TIME, 30}});
    std::optional<FileStamp> const after = StampOf(File(3));
    ASSERT_TRUE(before && after);
    // A save replaces the file with a new one, so a different inode shows that the store was
    // written.
    EXPECT_NE(before->inode, after->inode);
    EXPECT_EQ(ValueInFile(File(3), "LX4CleanCloseCount").value_or("<missing>"), "1");
    EXPECT_EQ(ValueInFile(File(3), "LX4CumulativeCalendarUptime").value_or("<missing>"), "30");
}

// Here all processes add to the same two keys, unlike the test where each has its own. Reading,
// adding and saving must therefore be one step across processes: if two of them read 41 at once,
// both would save 42 and one count would be lost.
TEST_F(CKXStaticConfigTest, ProcessesCountingAtOnceLoseNoUpdate)
{
    constexpr int processes = 8;
    constexpr int rounds = 10;
    CreateFilesWithoutMirror();
    std::vector<int> const codes =
        CKXChildProcess::RunAll(processes,
                                [&](int)
                                {
                                    for (int round = 0; round < rounds; ++round)
                                        MakeConfig()->AddToCounters({{NKXConsts::CONFIG_LX4_START_COUNT, 1},
                                                                     {NKXConsts::CONFIG_LX4_CUMULATIVE_UP_TIME, 2}});
                                    return 0;
                                });
    EXPECT_EQ(codes, std::vector<int>(processes, 0));
    // 8 processes of 10 rounds give 80 starts and, at 2 per round, 160 for the up time.
    EXPECT_EQ(ValueInFile(File(3), "LX4StartCount").value_or("<missing>"), std::to_string(processes * rounds));
    EXPECT_EQ(ValueInFile(File(3), "LX4CumulativeCalendarUptime").value_or("<missing>"),
              std::to_string(2 * processes * rounds));
}

TEST_F(CKXStaticConfigTest, ThreadsReadWhileOthersWriteTheSameKeys)
{
    CreateFilesWithoutMirror();
    auto config = MakeConfig();
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    threads.reserve(6);
    for (int writer = 0; writer < 2; ++writer)
        threads.emplace_back(
            [&, writer]
            {
                for (int i = 0; i < 300; ++i)
                {
                    config->SetValue(NKXConsts::CONFIG_TEST_SESSION, (L"session-" + std::to_wstring(i)).c_str(), false);
                    // Most writes stay in memory. Writer 0 saves at i = 0, 50, 100 and so on,
                    // writer 1 one step later, which gives each 6 saves in 300 rounds and mixes
                    // saving with the readers' reloads.
                    config->SetValue(NKXConsts::CONFIG_LOG_LEVEL, i % 6, i % 50 == writer);
                }
            });
    for (int reader = 0; reader < 4; ++reader)
        threads.emplace_back(
            [&, reader]
            {
                // The readers have no fixed number of rounds, so they keep reading for as long as
                // the writers are at work.
                while (!stop.load())
                {
                    std::wstring const session(config->GetString(NKXConsts::CONFIG_TEST_SESSION, reader == 0));
                    // An empty text is accepted because a reader may run before the first write.
                    // Anything else must begin with the 8 characters that each written session
                    // has, or the read caught a mixture.
                    if (!session.empty() && session.compare(0, 8, L"session-") != 0)
                        ++badReads;
                    // Reader 0 reloads the session and reader 1 the level, while the others use
                    // the cache. The writers store only i % 6, so a level outside 0 to 5 was never
                    // written.
                    int const level = config->GetInt(NKXConsts::CONFIG_LOG_LEVEL, reader == 1);
                    if (level < 0 || level > 5)
                        ++badReads;
                }
            });
    // The writers were added first and are threads 0 and 1. They must be joined before stop is
    // set, as the readers would otherwise end while writes are still going on.
    threads[0].join();
    threads[1].join();
    stop = true;
    for (size_t i = 2; i < threads.size(); ++i)
        threads[i].join();
    EXPECT_EQ(badReads.load(), 0);
}

TEST_F(CKXStaticConfigTest, TheModeSettingSetsTheRunModeOfTheProcess)
{
    // Each case gives the run mode before the start and the one expected after it. Texts that name
    // no mode leave it unchanged. The file's permissions matter only for "r8w", which is ignored
    // when the group (0664) or others (0646) may write, while "beta" takes effect even at 0666.
    struct Case
    {
        char const* text;
        mode_t fileMode;
        LX4_MODE before;
        LX4_MODE after;
    } const cases[] = {
        {"Beta", 0644, LX4_MODE_RELEASE, LX4_MODE_BETA},
        {"R8W", 0644, LX4_MODE_RELEASE, LX4_MODE_R8W},
        {"preview", 0644, LX4_MODE_BETA, LX4_MODE_PREVIEW},
        {"Normal", 0644, LX4_MODE_BETA, LX4_MODE_RELEASE},
        {"", 0644, LX4_MODE_BETA, LX4_MODE_BETA},
        {"foo", 0644, LX4_MODE_PREVIEW, LX4_MODE_PREVIEW},
        // A file that other users can write never forces the mode that assumes consent.
        {"r8w", 0664, LX4_MODE_RELEASE, LX4_MODE_RELEASE},
        {"r8w", 0646, LX4_MODE_BETA, LX4_MODE_BETA},
        {"beta", 0666, LX4_MODE_RELEASE, LX4_MODE_BETA},
    };
    CreateFilesWithoutMirror();
    for (Case const& check : cases)
    {
        SCOPED_TRACE(::testing::Message() << check.text << " in a file of mode " << std::oct << check.fileMode);
        PutValueInFile(File(1), "Mode", check.text);
        // Set after the value is written, because writing can put a new file in place with
        // permissions of its own, and before the start that looks at them.
        ASSERT_EQ(::chmod(File(1).c_str(), check.fileMode), 0);
        CKXRuntimeConfig::s_mode = check.before;
        MakeConfig();
        EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), check.after);
    }
    // The run mode is static and outlives this test, so it is put back to release for the tests
    // that run later in the same process.
    CKXRuntimeConfig::s_mode = LX4_MODE_RELEASE;
}
