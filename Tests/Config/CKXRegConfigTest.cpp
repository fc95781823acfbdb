#include "Config/CKXRegConfig.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXString.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXPlatformPreferences.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
using Prefs = CKXPlatformPreferences;

// Reads the store without going through a mirror. An empty optional means that nothing is stored,
// which is how the tests prove that a write was refused or went to another scope.
std::optional<Prefs::Value> Stored(int scope, std::string const& key)
{
    return Prefs::Copy(scope, CKXPlatformBundle::Identifier(), key);
}

// Plants a value in whatever form the caller picks, including forms that a mirror would not write
// for that key.
bool Store(int scope, std::string const& key, Prefs::Value const& value)
{
    return Prefs::Set(scope, CKXPlatformBundle::Identifier(), key, value);
}

// Turns null into a visible text, so that null and empty stay distinct and contents are compared
// instead of addresses. Building a std::wstring from null would be undefined behaviour.
std::wstring TextOf(wchar_t const* text)
{
    return text != nullptr ? std::wstring(text) : std::wstring(L"<null>");
}

class CKXRegConfigTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};
} // namespace

TEST_F(CKXRegConfigTest, LocationsMapToTheirScopes)
{
    // Indexed by location number: 0 and 1 are machine-wide, 2 and 3 belong to the user.
    int const expected[] = {SCOPE_ANY_USER_CURRENT_HOST, SCOPE_ANY_USER_CURRENT_HOST, SCOPE_CURRENT_USER,
                            SCOPE_CURRENT_USER};
    for (int location = 0; location < 4; ++location)
        EXPECT_EQ(CKXRegConfig(location).GetScope(), expected[location]) << location;
    // 4 is the first number past the table. Such a mirror has scope -1, and a write through it
    // must leave both scopes untouched.
    CKXRegConfig outside(4);
    EXPECT_EQ(outside.GetScope(), -1);
    outside.SetValue(NKXConsts::CONFIG_LX4_OPTIN, L"1", true);
    EXPECT_EQ(Stored(SCOPE_CURRENT_USER, "LX4OptIn"), std::nullopt);
    EXPECT_EQ(Stored(SCOPE_ANY_USER_CURRENT_HOST, "LX4OptIn"), std::nullopt);
}

TEST_F(CKXRegConfigTest, WritesReachTheStoreInTheFormOfTheRowsType)
{
    struct
    {
        char const* what;
        wchar_t const* key;
        wchar_t const* text;
        std::optional<Prefs::Value> stored; // in the current user's scope
        wchar_t const* reloaded;            // GetValue with reload afterwards
    } const cases[] = {
        {"bool row as an int number", NKXConsts::CONFIG_LX4_OPTIN, L"1", Prefs::Value(std::int64_t{1}), L"1"},
        {"int row, leading number", NKXConsts::CONFIG_PARTICIPATION_TYPE, L" 2 and more", Prefs::Value(std::int64_t{2}),
         L"2"},
        {"string row holding a number stays a text", NKXConsts::CONFIG_NEXT_DISPLAY_DATE, L"1700000000",
         Prefs::Value(std::string("1700000000")), L"1700000000"},
        {"string row, non-ASCII", NKXConsts::CONFIG_LAST_STATE_UPDATE, L"1.0 \u00e9",
         Prefs::Value(std::string("1.0 \xC3\xA9")), L"1.0 \u00e9"},
        {"long long row of another location", NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, L"1099511627776",
         Prefs::Value(std::int64_t{1099511627776LL}), L"1099511627776"},
        {"text without a number is not written to an int row", NKXConsts::CONFIG_LX4_REPROMPTED, L"yes", std::nullopt,
         L"yes"},
        {"number too wide for an int row is not written", NKXConsts::CONFIG_PARTICIPATION_TYPE_BETA, L"99999999999",
         std::nullopt, L"99999999999"},
        // A key outside the table has no row to read it by.
        {"key outside the table is only cached", L"NotASetting", L"7", std::nullopt, nullptr},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new mirror for each case keeps texts cached by earlier cases out of the fallback
        // checked below.
        CKXRegConfig mirror(CKXConfigCommon::KX_PROD_IND_USER_DEP);
        // Although the last argument is false, the value must already be readable from the store
        // two statements later.
        mirror.SetValue(c.key, c.text, false);
        std::string utf8;
        ASSERT_TRUE(CKXString::ToUTF8(c.key, utf8));
        // For example, " 2 and more" in an int row is stored as the number 2: the leading blank is
        // skipped and the rest is ignored. 99999999999 is above 2147483647, so nothing is stored.
        EXPECT_EQ(Stored(SCOPE_CURRENT_USER, utf8), c.stored);
        EXPECT_EQ(Stored(SCOPE_ANY_USER_CURRENT_HOST, utf8), std::nullopt);
        // The cache holds the text as written, and a reload that finds nothing answers from it.
        EXPECT_EQ(TextOf(mirror.GetValue(c.key, false)), c.text);
        // This has to follow the cached read above, because a successful reload replaces the
        // cached text with the stored form: " 2 and more" becomes "2".
        EXPECT_EQ(TextOf(mirror.GetValue(c.key, true)), TextOf(c.reloaded));
        // Where the reload gave null, the cache must still hold the written text, so NotASetting
        // goes on answering "7".
        EXPECT_EQ(TextOf(mirror.GetValue(c.key, false)), TextOf(c.reloaded != nullptr ? c.reloaded : c.text));
    }
}

TEST_F(CKXRegConfigTest, ReadsWithoutReloadComeFromTheCache)
{
    CKXRegConfig mirror(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    EXPECT_EQ(mirror.GetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, false), nullptr);
    // An empty text is a value of its own: the key reads as null before this write and as an empty
    // text after it.
    mirror.SetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, L"", true);
    ASSERT_NE(mirror.GetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, false), nullptr);
    EXPECT_STREQ(mirror.GetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, false), L"");

    // Another process changes the store: only a reload sees it.
    mirror.SetValue(NKXConsts::CONFIG_LX4_OPTIN, L"0", true);
    // Waiting for the child before reading ensures that its write has happened. The child builds
    // its own mirror, so the parent's cache can learn of the change only through the store.
    int const code = CKXChildProcess::Wait(CKXChildProcess::Start(
        []
        {
            CKXRegConfig other(CKXConfigCommon::KX_PROD_IND_USER_DEP);
            other.SetValue(NKXConsts::CONFIG_LX4_OPTIN, L"1", true);
            return 0;
        }));
    ASSERT_EQ(code, 0);
    // The order of these three reads matters: the cache still says 0, the reload fetches 1, and
    // from then on the cache says 1 as well.
    EXPECT_STREQ(mirror.GetValue(NKXConsts::CONFIG_LX4_OPTIN, false), L"0");
    EXPECT_STREQ(mirror.GetValue(NKXConsts::CONFIG_LX4_OPTIN, true), L"1");
    EXPECT_STREQ(mirror.GetValue(NKXConsts::CONFIG_LX4_OPTIN, false), L"1");
    EXPECT_EQ(mirror.GetValue(nullptr, true), nullptr);
}

TEST_F(CKXRegConfigTest, ReloadOfAValueOfTheWrongFormReadsAsAbsent)
{
    CKXRegConfig mirror(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    ASSERT_TRUE(Store(SCOPE_CURRENT_USER, "LX4OptIn", Prefs::Value(std::string("1"))));
    // 1 << 40 is 1099511627776, a valid stored number that does not fit the int row it is planted
    // under.
    ASSERT_TRUE(Store(SCOPE_CURRENT_USER, "LX4ParticipationType", Prefs::Value(std::int64_t{1} << 40)));
    ASSERT_TRUE(Store(SCOPE_CURRENT_USER, "LastStateUpdate", Prefs::Value(std::int64_t{3})));
    // Nothing was cached in this mirror, so a null here cannot be hidden by the cache answering in
    // place of the store.
    for (wchar_t const* key :
         {NKXConsts::CONFIG_LX4_OPTIN, NKXConsts::CONFIG_PARTICIPATION_TYPE, NKXConsts::CONFIG_LAST_STATE_UPDATE})
        EXPECT_EQ(mirror.GetValue(key, true), nullptr) << TextOf(key);
    // A load takes the same forms: only the value of the row's form reaches the cache.
    ASSERT_TRUE(Store(SCOPE_CURRENT_USER, "PEXOptIn", Prefs::Value(std::int64_t{1})));
    CKXRegConfig loaded(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    loaded.LoadConfig();
    for (wchar_t const* key :
         {NKXConsts::CONFIG_LX4_OPTIN, NKXConsts::CONFIG_PARTICIPATION_TYPE, NKXConsts::CONFIG_LAST_STATE_UPDATE})
        EXPECT_EQ(loaded.GetValue(key, false), nullptr) << TextOf(key);
    // The one value of the right form shows that the load did run and that the nulls above are
    // refusals.
    EXPECT_STREQ(loaded.GetValue(NKXConsts::CONFIG_PEX_OPTIN, false), L"1");
}

TEST_F(CKXRegConfigTest, LoadCarriesOnlyTheMirroredKeysOfItsLocation)
{
    // Machine-wide: a mirrored key of location 0, a location-0 key that is not mirrored, and a location-2 key.
    ASSERT_TRUE(Store(SCOPE_ANY_USER_CURRENT_HOST, "LX4Enabled", Prefs::Value(std::int64_t{0})));
    ASSERT_TRUE(Store(SCOPE_ANY_USER_CURRENT_HOST, "ActiveNotificationWaitTimeRelease", Prefs::Value(std::int64_t{9})));
    ASSERT_TRUE(Store(SCOPE_ANY_USER_CURRENT_HOST, "MachineID", Prefs::Value(std::string("{x}"))));
    ASSERT_TRUE(Store(SCOPE_ANY_USER_CURRENT_HOST, "LX4OptIn", Prefs::Value(std::int64_t{1})));
    CKXRegConfig machine(CKXConfigCommon::KX_PROD_IND_USER_IND);
    // An entry cached before the load must still read "kept" after it.
    machine.SetValue(NKXConsts::CONFIG_ACTIVE_NOTIFY, L"kept", false);
    machine.LoadConfig();
    EXPECT_STREQ(machine.GetValue(NKXConsts::CONFIG_LX4_ENABLED, false), L"0");
    EXPECT_STREQ(machine.GetValue(NKXConsts::CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R, false), L"9");
    EXPECT_STREQ(machine.GetValue(NKXConsts::CONFIG_ACTIVE_NOTIFY, false), L"kept");
    EXPECT_EQ(machine.GetValue(NKXConsts::CONFIG_MACHINE_ID, false), nullptr);
    // LX4OptIn sits in the scope this mirror reads, yet it belongs to location 2 and is left out.
    EXPECT_EQ(machine.GetValue(NKXConsts::CONFIG_LX4_OPTIN, false), nullptr);

    // The user's mirror reads the user's scope only.
    CKXRegConfig user(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    // The machine-wide LX4OptIn from above is still stored, so a null shows that the user's mirror
    // does not fall back to the machine's scope.
    user.LoadConfig();
    EXPECT_EQ(user.GetValue(NKXConsts::CONFIG_LX4_OPTIN, false), nullptr);
    ASSERT_TRUE(Store(SCOPE_CURRENT_USER, "DisplayUnexpectedCloseDialog", Prefs::Value(std::int64_t{0})));
    ASSERT_TRUE(Store(SCOPE_CURRENT_USER, "CustomerID", Prefs::Value(std::string("{y}"))));
    // Loading the same mirror again picks up what was stored since the first load.
    user.LoadConfig();
    EXPECT_STREQ(user.GetValue(NKXConsts::CONFIG_UNEXPECTED_CLOSE_DIALOG, false), L"0");
    EXPECT_EQ(user.GetValue(NKXConsts::CONFIG_CUSTOMER_ID, false), nullptr);
}

TEST_F(CKXRegConfigTest, ThreadsShareOneMirror)
{
    CKXRegConfig mirror(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    std::vector<std::thread> threads;
    // One key per thread makes the final values predictable, while the threads still contend for
    // the mirror itself. The keys cover number and text rows.
    wchar_t const* const keys[] = {NKXConsts::CONFIG_LX4_OPTIN, NKXConsts::CONFIG_PEX_OPTIN,
                                   NKXConsts::CONFIG_NOTIFY_REMIND_ON, NKXConsts::CONFIG_LAST_STATE_UPDATE};
    for (wchar_t const* key : keys)
    {
        threads.emplace_back(
            [&mirror, key]
            {
                // The last round has i = 19, which is odd, so each thread's final write is "0",
                // the value expected after the join.
                for (int i = 0; i < 20; ++i)
                {
                    mirror.SetValue(key, i % 2 == 0 ? L"1" : L"0", true);
                    wchar_t const* cached = mirror.GetValue(key, false);
                    // Copying reads the characters while other threads write their own keys, so
                    // the returned text has to stay readable during those writes.
                    std::wstring const copy = cached != nullptr ? cached : L"";
                    mirror.GetValue(key, true);
                    static_cast<void>(copy);
                }
            });
    }
    // The threads hold a reference to the mirror and must end before it does. Destroying a
    // std::thread that is still joinable would also terminate the process.
    for (std::thread& thread : threads)
        thread.join();
    for (wchar_t const* key : keys)
        EXPECT_STREQ(mirror.GetValue(key, true), L"0") << TextOf(key);
}
