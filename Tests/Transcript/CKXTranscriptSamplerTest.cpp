#include "Transcript/CKXTranscriptSampler.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/time.h>
#include <unistd.h>

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXUtil.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "LX4/LX4Mode.h"
#include "Support/CKXOtherFileSystem.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Support/CKXTestText.h"
#include "Transcript/CKXTranscriptSamplerBeta.h"

namespace
{
// A session id whose first eight digits are the letter, e.g. Session('a') = "aaaaaaaa-0000-4000-8000-000000000000".
std::string Session(char letter)
{
    // The letter need not be a hexadecimal digit: tests also use 'x', 'z', capitals and digits, so
    // they rely on the sampler accepting such ids.
    return std::string(8, letter) + "-0000-4000-8000-000000000000";
}

// The file name of a session's transcript: Name('a', "H") = "{aaaaaaaa-...}-H.kxt".
std::string Name(char letter, std::string const& suffix)
{
    return "{" + Session(letter) + "}-" + suffix + ".kxt";
}

// Both ends are included and the order is numeric: Numbered('a', 1, 3) gives the names ending in
// -1, -2 and -3. A last below first gives an empty list.
std::vector<std::string> Numbered(char letter, int first, int last)
{
    std::vector<std::string> names;
    for (int i = first; i <= last; ++i)
        names.push_back(Name(letter, std::to_string(i)));
    return names;
}

// Works on its own copy, so the caller's list keeps its order. The order is by character, not by
// number: "-10" comes before "-2", and digits come before "H", so a header follows the numbered
// transcripts of its session.
std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order of the parts and drops no duplicates, so a header listed in three groups appears
// three times in the result.
std::vector<std::string> Join(std::vector<std::vector<std::string>> const& parts)
{
    std::vector<std::string> joined;
    for (auto const& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The bare names of a list of paths, in order.
std::vector<std::string> BareNames(std::vector<std::wstring> const& paths)
{
    std::vector<std::string> names;
    for (std::wstring const& path : paths)
    {
        std::string const narrow = Narrow(path.c_str());
        // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole string is kept.
        names.push_back(narrow.substr(narrow.rfind('/') + 1));
    }
    return names;
}

// A sampler of either class that keeps what it chose before the files are moved, when the groups still hold the
// order in which the files were taken.
template <class Base> class CKXRecordingSampler : public Base
{
public:
    void persistPayloads(int nRSFlag) override
    {
        // The copy must come before the base call, which moves the files and leaves the groups
        // sorted by name. The "this->" is required because the member belongs to a base that
        // depends on the template parameter.
        m_chosen = this->m_payloadGroups;
        Base::persistPayloads(nRSFlag);
    }

    // One list of names per group, in the order taken. It is empty until a selection has reached
    // persistPayloads.
    std::vector<std::vector<std::string>> Chosen() const
    {
        std::vector<std::vector<std::string>> chosen;
        for (auto const& group : m_chosen)
            chosen.push_back(BareNames(group));
        return chosen;
    }

private:
    CKXTranscriptSampler::CKXPayloadGroups m_chosen;
};

// Fixture that gives each test its own folders and log and starts it with no payload file count
// worked out. Tests either use the shared instance through GetInstance, where the run mode picks
// the class, or build a sampler of a named class on the stack.
class CKXTranscriptSamplerTest : public ::testing::Test
{
protected:
    CKXTranscriptSamplerTest()
        : m_log(m_environment), m_sTranscripts(m_environment.Root() + "/Transcripts"),
          m_sPayload(m_sTranscripts + "/Payload"), m_sInstaller(m_environment.Root() + "/Installer"),
          m_savedMode(CKXRuntimeConfig::s_mode.load())
    {
        // The count is static and worked out only while it is 0, so a value left by an earlier
        // test would otherwise decide how many files this one may take.
        CKXTranscriptSampler::PAYLOAD_FILE_COUNT = 0;
    }

    ~CKXTranscriptSamplerTest() override
    {
        // This body runs before the members are destroyed, so the shared instances go while the
        // test's folders and log still exist. The mode is put back after they are gone, and the
        // next GetInstance then chooses by the restored mode.
        CKXTranscriptSampler::FreeInstance();
        CKXConfigManager::ReleaseInstance();
        CKXRuntimeConfig::s_mode = m_savedMode;
        CKXTranscriptSampler::PAYLOAD_FILE_COUNT = 0;
    }

    // Frees both shared instances first, because a living sampler keeps its class when the mode
    // changes. Pointers from an earlier GetInstance must not be used afterwards. The payload file
    // count is left as it is, so a test that needs it recomputed has to reset it too.
    static void UseMode(LX4_MODE mode)
    {
        CKXTranscriptSampler::FreeInstance();
        CKXConfigManager::ReleaseInstance();
        CKXRuntimeConfig::s_mode = mode;
    }

    // Asks the manager at each call instead of keeping a reference, since UseMode releases the
    // manager. Settings have to be changed after UseMode, not before it.
    static CKXStaticConfig& Settings() { return *CKXConfigManager::GetInstance()->GetStaticConfig(); }

    // The assertion ends only this helper: after a failed write the test is marked as failed but
    // goes on. The folder is expected to be there already, from Clear or from an earlier
    // selection.
    static void Make(std::string const& folder, std::vector<std::string> const& names, size_t size = 16)
    {
        std::string const contents(size, 'x');
        for (std::string const& name : names)
        {
            std::string path = folder;
            path.append("/").append(name);
            ASSERT_TRUE(WriteWholeFile(path, contents)) << name;
        }
    }

    // The files of a folder, without the payload folder.
    static std::vector<std::string> Files(std::string const& folder)
    {
        std::vector<std::string> names = NamesIn(folder);
        // The payload folder lies inside the transcript folder, so it would otherwise show up as
        // an entry in nearly every comparison of that folder.
        names.erase(std::remove(names.begin(), names.end(), "Payload"), names.end());
        return names;
    }

    // Empties the folders between the cases of a table; the settings stay.
    void Clear() const
    {
        for (std::string const& folder : {m_sPayload, m_sTranscripts, m_sInstaller})
        {
            CKXUtil::RemoveFilesInDirectory(Wide(folder).c_str(), false);
            // Also covers the first case of a table, when no selection has made the folders yet.
            CKXStaticInterUtil::CreateDirectoryThruPath(Wide(folder).c_str());
        }
    }

    // Flag 0 makes a selection for sending whatever the amount of files, while flag 1 trims only
    // when a limit is exceeded. Without withInstaller the sampler gets a null installer folder.
    // The wide strings are temporaries that live until the call returns.
    void Run(CKXTranscriptSampler& sampler, int flag, bool withInstaller = false)
    {
        sampler.PerformRandomSelection(Wide(m_sTranscripts).c_str(), Wide(m_sPayload).c_str(),
                                       withInstaller ? Wide(m_sInstaller).c_str() : nullptr, flag);
    }

    // The order of these members matters: the log is built from the environment, the folder paths
    // from its root, and the payload path from the transcript path.
    CKXTestEnvironment m_environment;
    CKXTestLog m_log;
    std::string m_sTranscripts;
    std::string m_sPayload;
    std::string m_sInstaller;
    LX4_MODE m_savedMode;
};

// Needs no fixture, since both functions under test are static and look only at the text of a
// name.
TEST(CKXTranscriptSamplerNameTest, OnlyNamesOfTheTranscriptFormAreAccepted)
{
    std::string const guid = "{" + Session('a') + "}";
    struct Case
    {
        std::string name;
        int id; // -2: refused
    };
    // The accepted forms are H, XC, a number, and i with or without a number. A single crash mark
    // C may follow a number or the i forms, but not H or XC. The extension matches in any letter
    // case and a leading path with either kind of slash is ignored. A number too large for an int
    // is held at INT_MAX, and a bare i reads as 0, the same id as a header.
    Case const cases[] = {
        {guid + "-H.kxt", 0},
        {guid + "-XC.kxt", -1},
        {guid + "-12.kxt", 12},
        {guid + "-12C.kxt", 12},
        {guid + "-i3.kxt", 3},
        {guid + "-i.kxt", 0},
        {guid + "-iC.kxt", 0},
        {guid + "-i12C.KXT", 12},
        {guid + "-7.KXT", 7},
        {guid + "-7.Kxt", 7},
        {"/home/u/Transcripts/" + guid + "-7.kxt", 7},
        {"C:\\Transcripts\\" + guid + "-8.kxt", 8},
        {guid + "-99999999999999.kxt", INT_MAX},
        {guid + "-si.kxt", -2},
        {guid + "-12.txt", -2},
        {guid + "-H.kxt.bak", -2},
        {guid + ".zip", -2},
        {"x" + guid + "-1.kxt", -2},
        {"/folder/x" + guid + "-1.kxt", -2},
        {guid + "-HC.kxt", -2},
        {guid + "-XCC.kxt", -2},
        {guid + "-12CC.kxt", -2},
        {guid + "-.kxt", -2},
        {guid + "-1.kxtx", -2},
        {guid + "-1.kx", -2},
        {guid + "-1", -2},
        {guid + "_1.kxt", -2},
        {"{aaaaaaaa_0000-4000-8000-000000000000}-1.kxt", -2},
        {"{aaaaaaaa-0000-4000-8000-00000000000}-1.kxt", -2},
        {"{1234}-1.kxt", -2},
        {"}" + Session('a') + "{-1.kxt", -2},
        {Session('a') + "-1.kxt", -2},
        {"", -2},
    };
    for (Case const& c : cases)
    {
        // One column serves both checks: only -2 means refused, so XC with its id of -1 still has
        // to count as a valid name.
        EXPECT_EQ(CKXTranscriptSampler::isValidTranscriptName(Wide(c.name)), c.id != -2) << c.name;
        EXPECT_EQ(CKXTranscriptSampler::extractTranscriptId(Wide(c.name)), c.id) << c.name;
    }
}

TEST_F(CKXTranscriptSamplerTest, TheRunModeChoosesTheClass)
{
    struct Case
    {
        LX4_MODE mode;
        bool beta;
    };
    for (Case const c : {Case{LX4_MODE_RELEASE, false}, Case{LX4_MODE_BETA, true}, Case{LX4_MODE_PREVIEW, true},
                         Case{LX4_MODE_R8W, true}})
    {
        // Without the release done here, the second round would get the sampler made in the first
        // and the class check would fail.
        UseMode(c.mode);
        CKXTranscriptSampler* sampler = CKXTranscriptSampler::GetInstance();
        // The cast gives null for the plain sampler, so the comparison fails both for a missing
        // beta class and for an unwanted one.
        EXPECT_EQ(dynamic_cast<CKXTranscriptSamplerBeta*>(sampler) != nullptr, c.beta) << c.mode;
        // A later change of the mode keeps the instance.
        CKXRuntimeConfig::s_mode = c.beta ? LX4_MODE_RELEASE : LX4_MODE_BETA;
        EXPECT_EQ(CKXTranscriptSampler::GetInstance(), sampler);
    }
}

TEST_F(CKXTranscriptSamplerTest, PayloadFileCountComesFromTheLimitsOncePerProcess)
{
    struct Case
    {
        char const* what;
        LX4_MODE mode;
        long long payloadLimit;
        int ratio;
        long long transcriptSize;
        int count;
    };
    // The expected counts follow payload limit times ratio divided by transcript size: 102400 * 10
    // / 51200 = 20 and 512000 * 10 / 51200 = 100. For 10240 * 1 / 51200 the whole-number result is
    // 0, which is raised to 2. A size of 0 is replaced by 51200 and gives 20 again.
    Case const cases[] = {
        {"release defaults", LX4_MODE_RELEASE, 102400, 10, 51200, 20},
        {"beta defaults (its own limit)", LX4_MODE_BETA, 512000, 10, 51200, 100},
        {"never below 2", LX4_MODE_RELEASE, 10240, 1, 51200, 2},
        {"a transcript size of 0 reads as the default instead of dividing by zero", LX4_MODE_RELEASE, 102400, 10, 0,
         20},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        UseMode(c.mode);
        // Otherwise the 20 from the first case would be kept for all the later ones.
        CKXTranscriptSampler::PAYLOAD_FILE_COUNT = 0;
        // The beta mode reads its limit from a setting of its own, so writing the release one
        // would leave the beta case untested.
        Settings().SetValue(c.mode == LX4_MODE_RELEASE ? NKXConsts::CONFIG_MAX_PAYLOAD_SIZE
                                                       : NKXConsts::CONFIG_MAX_PAYLOAD_SIZE_BETA,
                            c.payloadLimit, true);
        Settings().SetValue(NKXConsts::CONFIG_EXPECTED_COMPRESSION_RATIO, c.ratio, true);
        Settings().SetValue(NKXConsts::CONFIG_MAX_TRANSCRIPT_FILE_SIZE, c.transcriptSize, true);
        Run(*CKXTranscriptSampler::GetInstance(), 0);
        EXPECT_EQ(CKXTranscriptSampler::PAYLOAD_FILE_COUNT, c.count);

        // A tenfold ratio or more would change the result if it were worked out again, for example
        // to 102400 * 100 / 51200 = 200 in the first case, so an unchanged count shows that the
        // first value is kept.
        Settings().SetValue(NKXConsts::CONFIG_EXPECTED_COMPRESSION_RATIO, 100, true);
        Run(*CKXTranscriptSampler::GetInstance(), 0);
        EXPECT_EQ(CKXTranscriptSampler::PAYLOAD_FILE_COUNT, c.count) << "computed once";
    }
}

// The check of each session, seen through the beta send, which sends every session the check keeps.
TEST_F(CKXTranscriptSamplerTest, BrokenSessionsAreDeletedAndTheRestOrdered)
{
    struct Case
    {
        char const* what;
        std::vector<std::string> transcripts;
        std::vector<std::string> payload;
        std::vector<std::vector<std::string>> groups; // as chosen, before the files are moved
        std::vector<std::string> leftInTranscripts;
        std::string message;
    };
    std::string const b = "{" + Session('b') + "}";
    UseMode(LX4_MODE_BETA);
    // Empty groups together with nothing left in the transcript folder mean that the whole session
    // was deleted, header included. The numbers must follow each other but may start anywhere: 3,
    // 4, 5 passes, while 3, 4, 6 is dropped and 5 is reported as missing. A header with nothing
    // but an unexpected-close transcript is deleted without a message.
    Case const cases[] = {
        {"a lone header",
         {Name('b', "H")},
         {},
         {},
         {},
         "Session " + Session('b') + " should contain at least 2 transcripts including header.\n"},
        {"transcript 5 missing",
         {Name('b', "H"), Name('b', "3"), Name('b', "4"), Name('b', "6")},
         {},
         {},
         {},
         "Transcript with ID 5 in session " + Session('b') + " is missing.\n"},
        {"numbered transcripts need not start at 1",
         {Name('b', "5"), Name('b', "3"), Name('b', "H"), Name('b', "4")},
         {},
         {{Name('b', "H"), Name('b', "3"), Name('b', "4"), Name('b', "5")}},
         {},
         ""},
        {"no header",
         {Name('b', "1"), Name('b', "2")},
         {},
         {},
         {},
         "Header transcript missing in session " + Session('b') + "\n"},
        {"a header with only an unexpected-close transcript", {Name('b', "H"), Name('b', "XC")}, {}, {}, {}, ""},
        {"the unexpected-close transcript goes first, the crash mark counts as its number",
         {Name('b', "2C"), Name('b', "H"), Name('b', "XC"), Name('b', "1")},
         {},
         {{Name('b', "XC"), Name('b', "H"), Name('b', "1"), Name('b', "2C")}},
         {},
         ""},
        {"a lone unexpected-close transcript stays a session of its own",
         {Name('b', "XC")},
         {},
         {{Name('b', "XC")}},
         {},
         ""},
        {"a lone unexpected-close transcript joins the front of a marked payload session",
         {Name('b', "XC")},
         {Name('b', "1C"), Name('b', "H")},
         {{Name('b', "XC"), Name('b', "H"), Name('b', "1C")}},
         {},
         ""},
        {"a payload session gets its unexpected-close transcript and header in front",
         {},
         {Name('b', "1"), Name('b', "H"), Name('b', "XC")},
         {{Name('b', "XC"), Name('b', "H"), Name('b', "1")}},
         {},
         ""},
        {"other files are neither sent nor touched",
         {b + ".zip", b + "-si.kxt", "notes.txt", b + "-1.txt"},
         {},
         {},
         Sorted({b + "-1.txt", b + "-si.kxt", b + ".zip", "notes.txt"}),
         ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Clear();
        m_log.Clear();
        Make(m_sTranscripts, c.transcripts);
        Make(m_sPayload, c.payload);
        // A new sampler for each case, so no groups carry over. The beta class is named here, not
        // picked through the run mode.
        CKXRecordingSampler<CKXTranscriptSamplerBeta> sampler;
        Run(sampler, 0);
        EXPECT_EQ(sampler.Chosen(), c.groups);
        EXPECT_EQ(Files(m_sTranscripts), c.leftInTranscripts);
        // The payload folder must hold exactly the chosen files, which also shows that nothing of
        // a broken session stays there. No group in this table repeats a header, so the joined
        // list names each file once.
        EXPECT_EQ(Files(m_sPayload), Sorted(Join(c.groups)));
        if (!c.message.empty())
        {
            EXPECT_TRUE(m_log.Contains("CKXTranscriptSampler::checkTranscriptsInfo(): " + c.message)) << m_log.Text();
        }
        // For a case without a message, the name of the checking function must not appear in the
        // log at all, so an unexpected complaint fails the test as well.
        EXPECT_EQ(m_log.Contains("checkTranscriptsInfo"), !c.message.empty()) << m_log.Text();
    }
}

TEST_F(CKXTranscriptSamplerTest, SymbolicLinksAndFoldersNamedLikeTranscriptsAreLeftAlone)
{
    UseMode(LX4_MODE_BETA);
    // Nothing has made the folders yet. This selection on an empty environment creates them, so
    // that the files and links below can be placed.
    Run(*CKXTranscriptSampler::GetInstance(), 0);
    Make(m_sTranscripts, {Name('c', "H"), Name('c', "1")});
    std::string const secret = m_environment.Root() + "/secret";
    ASSERT_TRUE(WriteWholeFile(secret, "private"));
    // If the link were followed, it would count as transcript 2 of session c and be chosen along
    // with 1 and the header.
    ASSERT_EQ(::symlink(secret.c_str(), (m_sTranscripts + "/" + Name('c', "2")).c_str()), 0);
    ASSERT_EQ(::symlink(secret.c_str(), (m_sTranscripts + "/" + Name('d', "H")).c_str()), 0);
    Make(m_sTranscripts, {Name('d', "1")});
    ASSERT_EQ(::mkdir((m_sTranscripts + "/" + Name('e', "H")).c_str(), 0700), 0);
    Run(*CKXTranscriptSampler::GetInstance(), 0);
    // Asserted, not just expected, because the next check reads group 0.
    ASSERT_EQ(CKXTranscriptSampler::GetInstance()->GetPayloadGroups().size(), 1U);
    EXPECT_EQ(BareNames(CKXTranscriptSampler::GetInstance()->GetPayloadGroups()[0]),
              (std::vector<std::string>{Name('c', "1"), Name('c', "H")}));
    // The session whose header is a link has no header: its real file is deleted, the link stays.
    EXPECT_EQ(Files(m_sTranscripts), Sorted({Name('c', "2"), Name('d', "H"), Name('e', "H")}));
    EXPECT_EQ(ReadWholeFile(secret), "private");
}

TEST_F(CKXTranscriptSamplerTest, ReleaseSendKeepsOnePayloadAndDeletesTheRest)
{
    // The expected walk starts at the crash and goes towards older transcripts: 25C plus 24 down
    // to 6 makes 1 + 19 = 20 numbered ones, which uses up the limit. Transcripts 1 to 5 and the
    // newer 26 to 30 are therefore not taken.
    std::vector<std::string> walk = {Name('a', "H"), Name('a', "25C")};
    for (int i = 24; i >= 6; --i)
        walk.push_back(Name('a', std::to_string(i)));
    std::vector<std::string> crashed =
        Join({{Name('a', "H")}, Numbered('a', 1, 24), {Name('a', "25C")}, Numbered('a', 26, 30)});
    struct Case
    {
        char const* what;
        std::vector<std::string> transcripts;
        std::vector<std::string> payload;
        std::vector<std::string> firstChosen; // the first files taken
        size_t numbered;                      // how many numbered transcripts are taken
    };
    // Only numbered transcripts use up the limit of 20. In the second case session b takes 2 of
    // them, which leaves 18 for session a. In the third the 5 of session a are all there is, and
    // in the last 20 are taken out of 3 + 30.
    Case const cases[] = {
        {"a crash starts the walk: back to the oldest, 20 numbered transcripts", crashed, {}, walk, 20},
        {"crash-marked sessions go first, their header and unexpected-close transcript free",
         Join({{Name('b', "XC"), Name('b', "H"), Name('b', "1"), Name('b', "2C")},
               {Name('a', "H")},
               Numbered('a', 1, 40)}),
         {},
         {Name('b', "XC"), Name('b', "H"), Name('b', "2C"), Name('b', "1")},
         20},
        {"a lone unexpected-close transcript goes alone and does not count",
         Join({{Name('x', "XC")}, {Name('a', "H")}, Numbered('a', 1, 5)}),
         {},
         {Name('x', "XC"), Name('a', "H")},
         5},
        {"sessions already in the payload folder take part",
         {},
         Join({{Name('a', "H")}, Numbered('a', 1, 3), {Name('b', "H")}, Numbered('b', 1, 30)}),
         {},
         20},
    };
    UseMode(LX4_MODE_RELEASE);
    // The picks are partly random, so the same expectations are checked under several seeds. They
    // have to hold whatever the engine draws.
    for (std::uint32_t seed : {1U, 2U, 3U})
    {
        for (Case const& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            Clear();
            Make(m_sTranscripts, c.transcripts);
            Make(m_sPayload, c.payload);
            CKXRecordingSampler<CKXTranscriptSampler> sampler;
            sampler.SeedRandomEngine(seed);
            Run(sampler, 0);
            ASSERT_EQ(sampler.Chosen().size(), 1U);
            std::vector<std::string> const chosen = sampler.Chosen()[0];
            // Guards the next line, where the iterator would run past the end if fewer files had
            // been chosen than expected.
            ASSERT_GE(chosen.size(), c.firstChosen.size());
            EXPECT_EQ(std::vector<std::string>(chosen.begin(), chosen.begin() + c.firstChosen.size()), c.firstChosen);
            // Files that were not chosen must be gone too, not just the ones that moved to the
            // payload folder.
            EXPECT_EQ(Files(m_sTranscripts), std::vector<std::string>{});
            EXPECT_EQ(Files(m_sPayload), Sorted(chosen));
            EXPECT_EQ(BareNames(sampler.GetPayloadGroups()[0]), Sorted(chosen));

            // At most 20 numbered transcripts, each session with its header, numbered ones in one unbroken run.
            std::set<char> sessions;
            std::map<char, std::vector<int>> numbers;
            for (std::string const& name : chosen)
            {
                // A name begins with "{", so the character at index 1 is the letter of its
                // session.
                char const letter = name[1];
                int const id = CKXTranscriptSampler::extractTranscriptId(Wide(name));
                // Id 0 means a header here, since no installer transcripts take part. The -1 of an
                // unexpected-close transcript falls through both branches, as it needs no header
                // and uses none of the limit.
                if (id == 0)
                    sessions.insert(letter);
                else if (id > 0)
                    numbers[letter].push_back(id);
            }
            size_t total = 0;
            for (auto& entry : numbers)
            {
                EXPECT_EQ(sessions.count(entry.first), 1U) << entry.first;
                std::sort(entry.second.begin(), entry.second.end());
                // A payload session keeps the folder's order, so only a transcript session's run is unbroken.
                if (c.payload.empty())
                {
                    // Distinct numbers form an unbroken run exactly when last - first + 1 equals
                    // their count, for example 25 - 6 + 1 = 20.
                    EXPECT_EQ(entry.second.back() - entry.second.front() + 1, static_cast<int>(entry.second.size()));
                }
                total += entry.second.size();
            }
            EXPECT_EQ(total, c.numbered);
        }
    }
}

TEST_F(CKXTranscriptSamplerTest, TheSeedDecidesTheRandomPicks)
{
    UseMode(LX4_MODE_RELEASE);
    std::vector<std::string> const layout =
        Join({{Name('a', "H")}, Numbered('a', 1, 60), {Name('b', "H")}, Numbered('b', 1, 60)});
    std::set<std::vector<std::string>> outcomes;
    // Seed 7 comes twice, right at the start. On the second round the set holds just the result of
    // the first, so finding the new result there proves that both were the same.
    for (std::uint32_t seed : {7U, 7U, 8U, 9U, 10U, 11U, 12U})
    {
        Clear();
        CKXTranscriptSampler sampler;
        Make(m_sTranscripts, layout);
        sampler.SeedRandomEngine(seed);
        Run(sampler, 0);
        std::vector<std::string> const kept = Files(m_sPayload);
        if (seed == 7U && !outcomes.empty())
        {
            EXPECT_EQ(outcomes.count(kept), 1U) << "the same seed, the same picks";
        }
        outcomes.insert(kept);
    }
    // Six different seeds have to give at least three different results. Asking for six would be
    // too strict, since two seeds may happen to pick the same files.
    EXPECT_GT(outcomes.size(), 2U);
}

TEST_F(CKXTranscriptSamplerTest, TrimmingStartsOnlyBeyondTheLimits)
{
    struct Case
    {
        char const* what;
        LX4_MODE mode;
        int sessions;          // each a header and 9 numbered transcripts
        size_t size;           // bytes per file
        long long maxDiskSize; // -1: the default
        bool trimmed;
        size_t maxNumbered;
        char const* message;
    };
    // A session is 10 files, so 40, 50 and 60 sessions make 400, 500 and 600 files. In the byte
    // case 5 * 10 * 300 = 15000 bytes exceed the limit of 10000. The maxNumbered of 20 and 100 are
    // the payload file counts of the two modes under default settings.
    Case const cases[] = {
        {"400 files under the limits", LX4_MODE_RELEASE, 40, 16, -1, false, 0, nullptr},
        {"500 files are not yet too many", LX4_MODE_RELEASE, 50, 16, -1, false, 0, nullptr},
        {"600 files", LX4_MODE_RELEASE, 60, 16, -1, true, 20, "Transcript count reached max file count limit.\n"},
        {"too many bytes", LX4_MODE_RELEASE, 5, 300, 10000, true, 20, "Max disk space reached.\n"},
        {"the beta mode trims as the release mode", LX4_MODE_BETA, 60, 16, -1, true, 100,
         "Transcript count reached max file count limit.\n"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Clear();
        UseMode(c.mode);
        // The beta case needs a count of 100, but the 20 from the release cases would stay in
        // force without this.
        CKXTranscriptSampler::PAYLOAD_FILE_COUNT = 0;
        Settings().SetValue(NKXConsts::CONFIG_MAX_DISK_ALLOWABLE_SIZE, c.maxDiskSize >= 0 ? c.maxDiskSize : 5242880LL,
                            true);
        std::vector<std::string> all;
        for (int s = 0; s < c.sessions; ++s)
        {
            // Gives each session a character of its own: 0 to 25 become a to z, 26 to 51 become A
            // to Z, and 52 to 59 become 0 to 7. A repeated one would merge two sessions and lower
            // the file count.
            char const letter = static_cast<char>(s < 26 ? 'a' + s : s < 52 ? 'A' + s - 26 : '0' + s - 52);
            std::vector<std::string> const names = Join({{Name(letter, "H")}, Numbered(letter, 1, 9)});
            // Splitting the sessions shows that both folders count together. With 60 sessions each
            // folder holds just 300 files, and in the byte case they hold 9000 and 6000 bytes, so
            // neither would exceed its limit alone.
            Make(s % 2 == 0 ? m_sTranscripts : m_sPayload, names, c.size);
            all.insert(all.end(), names.begin(), names.end());
        }
        // A file of another form, which has to survive the trimming.
        Make(m_sTranscripts, {"notes.txt"});
        std::vector<std::string> const before = Join({Files(m_sTranscripts), Files(m_sPayload)});
        m_log.Clear();
        Run(*CKXTranscriptSampler::GetInstance(), 1);

        EXPECT_EQ(m_log.Contains("Random selection process occurred.\n"), c.trimmed);
        if (c.message != nullptr)
        {
            EXPECT_TRUE(m_log.Contains(c.message));
        }
        if (!c.trimmed)
        {
            // Below the limits nothing may even be moved to the payload folder, so each folder is
            // compared with its earlier contents.
            EXPECT_EQ(Join({Files(m_sTranscripts), Files(m_sPayload)}), before);
            continue;
        }
        EXPECT_EQ(Files(m_sTranscripts), std::vector<std::string>{"notes.txt"});
        size_t numbered = 0;
        std::set<char> headers;
        std::set<char> withNumbered;
        for (std::string const& name : Files(m_sPayload))
        {
            if (CKXTranscriptSampler::extractTranscriptId(Wide(name)) == 0)
                headers.insert(name[1]);
            else
            {
                ++numbered;
                withNumbered.insert(name[1]);
            }
        }
        EXPECT_GT(numbered, 0U);
        EXPECT_LE(numbered, c.maxNumbered);
        // Fails for numbered transcripts without their header as well as for a header kept with
        // nothing to go with it.
        EXPECT_EQ(headers, withNumbered);
        ASSERT_EQ(CKXTranscriptSampler::GetInstance()->GetPayloadGroups().size(), 1U);
        EXPECT_EQ(BareNames(CKXTranscriptSampler::GetInstance()->GetPayloadGroups()[0]), Files(m_sPayload));
    }
}

TEST_F(CKXTranscriptSamplerTest, InstallerTranscriptsGoFirstAndComeBackWhenUnsent)
{
    UseMode(LX4_MODE_RELEASE);
    CKXTranscriptSampler* sampler = CKXTranscriptSampler::GetInstance();
    Clear();
    std::vector<std::string> const installer = {Name('b', "i"), Name('a', "i10"), Name('a', "i2")};
    // Has the form of an ordinary transcript, so it must stay in the installer folder although it
    // lies among the installer transcripts.
    ASSERT_TRUE(WriteWholeFile(m_sInstaller + "/" + Name('z', "1"), "not an installer transcript"));
    Make(m_sInstaller, installer);
    Make(m_sTranscripts, Join({{Name('c', "H")}, Numbered('c', 1, 30)}));
    Run(*sampler, 0, true);
    ASSERT_EQ(sampler->GetPayloadGroups().size(), 1U);
    std::vector<std::string> const sent = BareNames(sampler->GetPayloadGroups()[0]);
    // The 3 installer transcripts count towards the limit of 20, even the one without a number,
    // which leaves 17 for session c. Its header comes on top, giving 21 files.
    EXPECT_EQ(sent.size(), 3U + 1U + 17U);
    for (std::string const& name : installer)
        EXPECT_EQ(std::count(sent.begin(), sent.end(), name), 1) << name;
    EXPECT_EQ(Files(m_sInstaller), std::vector<std::string>{Name('z', "1")});

    // After the uploads the installer transcripts still in the payload folder go back, with or without a "/".
    for (std::string const& folder : {m_sInstaller, m_sInstaller + "/"})
    {
        sampler->RestoreInstallerTranscripts(Wide(m_sPayload).c_str(), Wide(folder).c_str());
        EXPECT_EQ(Files(m_sInstaller), Sorted(Join({installer, {Name('z', "1")}})));
        // The 18 left are the header and 17 numbered transcripts of session c. The second round
        // finds nothing more to move back and must change neither folder.
        EXPECT_EQ(Files(m_sPayload).size(), 18U);
    }

    // The installer transcripts alone can fill the payload, in the order of session and number.
    std::vector<std::string> many;
    for (int i = 1; i <= 25; ++i)
        many.push_back(Name('d', "i" + std::to_string(i)));
    Make(m_sInstaller, many);
    CKXRecordingSampler<CKXTranscriptSampler> recording;
    Run(recording, 0, true);
    // The three restored transcripts and 17 of the 25 new ones fill the limit of 20, so session c
    // gets no place. Within a session the order is by number, i2 before i10, unlike the order of
    // the names.
    std::vector<std::string> const expected = Join({{Name('a', "i2"), Name('a', "i10"), Name('b', "i")},
                                                    std::vector<std::string>(many.begin(), many.begin() + 17)});
    ASSERT_EQ(recording.Chosen().size(), 1U);
    EXPECT_EQ(recording.Chosen()[0], expected);
}

TEST_F(CKXTranscriptSamplerTest, InstallerTranscriptsOnAnotherFileSystemAreMovedNeverLost)
{
    // The machine-wide installer folder and the user's payload folder lie on different file systems, so no move
    // can be a rename.
    CKXOtherFileSystem other(m_environment.Root());
    // Without a second file system the case can't be set up, so the test is skipped and not
    // failed.
    if (other.Path().empty())
        GTEST_SKIP() << "no second file system on this machine";
    // Has to be set before Clear, which then makes the installer folder on the other file system.
    m_sInstaller = other.Path() + "/Installer";
    UseMode(LX4_MODE_RELEASE);
    CKXTranscriptSampler* sampler = CKXTranscriptSampler::GetInstance();
    Clear();
    std::vector<std::string> installer;
    for (int i = 1; i <= 25; ++i)
        installer.push_back(Name('d', "i" + std::to_string(i)));
    // A size other than the default, so that the later content checks notice a copy that was cut
    // short.
    Make(m_sInstaller, installer, 100);
    Make(m_sTranscripts, Join({{Name('c', "H")}, Numbered('c', 1, 3)}));
    Run(*sampler, 0, true);
    ASSERT_EQ(sampler->GetPayloadGroups().size(), 1U);
    std::vector<std::string> const sent = BareNames(sampler->GetPayloadGroups()[0]);
    std::vector<std::string> const first(installer.begin(), installer.begin() + 20);
    EXPECT_EQ(sent, Sorted(first));
    EXPECT_EQ(Files(m_sPayload), Sorted(first));
    for (std::string const& name : first)
        EXPECT_EQ(ReadWholeFile(m_sPayload + "/" + name), std::string(100, 'x')) << name;
    // Installer transcripts beyond the limit of 20 stay in their folder for a later selection,
    // whereas ordinary transcripts that aren't chosen are deleted.
    EXPECT_EQ(Files(m_sInstaller), Sorted(std::vector<std::string>(installer.begin() + 20, installer.end())));

    // Unsent, they go back across the file systems whole.
    sampler->RestoreInstallerTranscripts(Wide(m_sPayload).c_str(), Wide(m_sInstaller).c_str());
    EXPECT_EQ(Files(m_sInstaller), Sorted(installer));
    EXPECT_EQ(ReadWholeFile(m_sInstaller + "/" + installer.front()), std::string(100, 'x'));
    EXPECT_TRUE(Files(m_sPayload).empty());
}

TEST_F(CKXTranscriptSamplerTest, AFileThatCannotBeMovedStaysWhereItIs)
{
    UseMode(LX4_MODE_BETA);
    CKXTranscriptSampler* sampler = CKXTranscriptSampler::GetInstance();
    Clear();
    Make(m_sTranscripts, Join({{Name('a', "H")}, Numbered('a', 1, 3)}));
    Make(m_sInstaller, {Name('b', "i1"), Name('b', "i2")});
    // Folders in the payload folder take the names of one transcript and one installer transcript.
    for (std::string const& name : {Name('a', "2"), Name('b', "i2")})
        ASSERT_TRUE(boost::filesystem::create_directories(m_sPayload + "/" + name + "/inside"));
    Run(*sampler, 0, true);
    ASSERT_EQ(sampler->GetPayloadGroups().size(), 1U);
    // The session's files from the one that cannot move on stay behind with a copy of the header, an unbroken run
    // the next selection sends.
    EXPECT_EQ(BareNames(sampler->GetPayloadGroups()[0]), Sorted({Name('a', "H"), Name('a', "1"), Name('b', "i1")}));
    EXPECT_EQ(Files(m_sTranscripts), Sorted({Name('a', "H"), Name('a', "2"), Name('a', "3")}));
    EXPECT_EQ(Files(m_sInstaller), std::vector<std::string>{Name('b', "i2")});

    // An installer transcript that cannot go back stays in the payload folder for the next selection.
    boost::filesystem::remove(m_sInstaller + "/" + Name('b', "i2"));
    ASSERT_TRUE(boost::filesystem::create_directories(m_sInstaller + "/" + Name('b', "i1") + "/inside"));
    sampler->RestoreInstallerTranscripts(Wide(m_sPayload).c_str(), Wide(m_sInstaller).c_str());
    EXPECT_TRUE(boost::filesystem::is_regular_file(m_sPayload + "/" + Name('b', "i1")));
}

TEST_F(CKXTranscriptSamplerTest, LeftoversOfInterruptedWritesAreRemovedOnceOlderThanAPass)
{
    Clear();
    std::string const g = "{" + Session('a') + "}";
    std::string const g2 = "{" + Session('b') + "}";
    // An entry is removed only if it is both old and of a leftover form: an archive name followed
    // by a second id and ".part", or a transcript or archive name followed by a dot and exactly
    // six letters or digits. So "abc12" with five characters and "abc-12" with a hyphen are kept.
    struct Entry
    {
        std::string name;
        bool old;
        bool removed;
    } const entries[] = {
        {g + ".zip" + "." + g2 + ".part", true, true},
        {g + "-1.kxt.AbC123", true, true},
        {g + "-H.kxt.xYz789", true, true},
        {g + "-i4C.kxt.000000", true, true},
        {g + ".zip.q1w2e3", true, true},
        {g2 + "-si.kxt.Zz9Zz9", true, true},
        // A write that may still be going on.
        {g + "-2.kxt.fresh1", false, false},
        {g + ".zip." + g + ".part", false, false},
        // Names of other forms.
        {g + "-1.kxt", true, false},
        {g + ".zip", true, false},
        {"notes.txt.abcdef", true, false},
        {g + "-1.txt.abcdef", true, false},
        {g + ".zip." + g2 + ".partial", true, false},
        {g + "-1.kxt.abc12", true, false},
        {g + "-1.kxt.abc-12", true, false},
        {"x" + g + ".zip." + g2 + ".part", true, false},
    };
    // The timestamp is in milliseconds, while the file times below are in seconds.
    long long const now = CKXUtil::GetGTMTimestamp() / 1000;
    auto age = [&](std::string const& path, bool old)
    {
        // Access and modification time both go back one hour, far beyond the limit of 60 seconds
        // used below. Entries that are not old keep the time of their creation.
        struct timeval const times[2] = {{static_cast<time_t>(now - 3600), 0}, {static_cast<time_t>(now - 3600), 0}};
        if (old)
        {
            // Changes the time of a link itself, not of its target. With a call that follows
            // links, the link below would stay new and be spared for its age, not for being a
            // link.
            ASSERT_EQ(::lutimes(path.c_str(), times), 0) << path;
        }
    };
    for (Entry const& entry : entries)
    {
        ASSERT_TRUE(WriteWholeFile(m_sTranscripts + "/" + entry.name, "partial"));
        age(m_sTranscripts + "/" + entry.name, entry.old);
    }
    // A folder and a link of the leftover forms are not ours to remove.
    std::string const folder = m_sTranscripts + "/" + g2 + ".zip." + g + ".part";
    // The name has the ".part" form and the folder is made old as well, so being a folder is the
    // only thing that can save it.
    ASSERT_TRUE(boost::filesystem::create_directories(folder));
    age(folder, true);
    std::string const elsewhere = m_environment.Root() + "/elsewhere";
    ASSERT_TRUE(WriteWholeFile(elsewhere, "someone's"));
    // "linked" has six letters, so the name alone would mark it as a leftover.
    std::string const link = m_sTranscripts + "/" + g + "-3.kxt.linked";
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);
    age(link, true);

    CKXTranscriptSampler::RemoveStaleLeftovers(Wide(m_sTranscripts).c_str(), 60);
    for (Entry const& entry : entries)
        EXPECT_EQ(boost::filesystem::exists(m_sTranscripts + "/" + entry.name), !entry.removed) << entry.name;
    EXPECT_TRUE(boost::filesystem::is_directory(folder));
    EXPECT_TRUE(boost::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(elsewhere), "someone's");
    // A null folder has to be accepted without a crash.
    CKXTranscriptSampler::RemoveStaleLeftovers(nullptr, 60);
}

TEST_F(CKXTranscriptSamplerTest, BetaSendSpreadsEverySessionOverGroupsWithItsHeader)
{
    struct Case
    {
        char const* what;
        std::vector<std::string> transcripts;
        std::vector<std::vector<std::string>> groups;
    };
    UseMode(LX4_MODE_BETA);
    // A group holds at most 100 files, header included. With 250 transcripts that is 99 for the
    // first group (1 to 99), 99 for the second (100 to 198) and the last 52 for the third. An
    // unexpected-close transcript takes one more place in the first group, so that one ends at 98.
    Case const cases[] = {
        {"a header and 250 numbered transcripts",
         Join({{Name('a', "H")}, Numbered('a', 1, 250)}),
         {Join({{Name('a', "H")}, Numbered('a', 1, 99)}), Join({{Name('a', "H")}, Numbered('a', 100, 198)}),
          Join({{Name('a', "H")}, Numbered('a', 199, 250)})}},
        {"the unexpected-close transcript only in the first group",
         Join({{Name('a', "XC"), Name('a', "H")}, Numbered('a', 1, 150)}),
         {Join({{Name('a', "XC"), Name('a', "H")}, Numbered('a', 1, 98)}),
          Join({{Name('a', "H")}, Numbered('a', 99, 150)})}},
        {"sessions share a group",
         Join({{Name('a', "H")}, Numbered('a', 1, 3), {Name('b', "H")}, Numbered('b', 1, 2)}),
         {Join({{Name('a', "H")}, Numbered('a', 1, 3), {Name('b', "H")}, Numbered('b', 1, 2)})}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        Clear();
        Make(m_sTranscripts, c.transcripts);
        CKXRecordingSampler<CKXTranscriptSamplerBeta> sampler;
        Run(sampler, 0);
        EXPECT_EQ(sampler.Chosen(), c.groups);
        // Every group lists files now in the payload folder; a header moved for the first group stays in the others.
        ASSERT_EQ(sampler.GetPayloadGroups().size(), c.groups.size());
        for (size_t g = 0; g < c.groups.size(); ++g)
        {
            EXPECT_EQ(BareNames(sampler.GetPayloadGroups()[g]), Sorted(c.groups[g]));
            // Searching backwards from position 0 can match only at the very start, so this checks
            // that the path begins with the payload folder.
            for (std::wstring const& path : sampler.GetPayloadGroups()[g])
                EXPECT_EQ(Narrow(path.c_str()).rfind(m_sPayload + "/", 0), 0U);
        }
        EXPECT_EQ(Files(m_sTranscripts), std::vector<std::string>{});
        // Compared with the input and not with the joined groups, because a header listed in
        // several groups is still just one file.
        EXPECT_EQ(Files(m_sPayload), Sorted(c.transcripts));
    }
}

TEST_F(CKXTranscriptSamplerTest, AFolderThatCannotBeMadeEndsTheCallUntouched)
{
    UseMode(LX4_MODE_RELEASE);
    CKXTranscriptSampler* sampler = CKXTranscriptSampler::GetInstance();
    std::string const fresh = m_environment.Root() + "/New/Transcripts";
    sampler->PerformRandomSelection(Wide(fresh).c_str(), Wide(fresh + "/Payload").c_str(), nullptr, 0);
    // Uses NamesIn because Files would hide the payload folder, whose creation is checked here
    // along with that of its parent.
    EXPECT_EQ(NamesIn(fresh), std::vector<std::string>{"Payload"});
    EXPECT_TRUE(m_log.Contains("CKXTranscriptSampler::PerformRandomSelection(): Specified transcript directory " +
                               fresh + " does not exist, created.\n"));

    Make(fresh, Join({{Name('a', "H")}, Numbered('a', 1, 30)}));
    ASSERT_TRUE(WriteWholeFile(m_environment.Root() + "/file", ""));
    struct Case
    {
        char const* what;
        std::string payload;
        char const* message;
    };
    // Two ways to fail, each with its own message: a path below a plain file can't be created,
    // while a path that is itself a plain file exists but is no folder.
    Case const cases[] = {
        {"below a file", m_environment.Root() + "/file/Payload", " does not exist, creation failed.\n"},
        {"a file in its place", m_environment.Root() + "/file", " is not a folder"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        sampler->PerformRandomSelection(Wide(fresh).c_str(), Wide(c.payload).c_str(), nullptr, 0);
        EXPECT_TRUE(m_log.Contains(c.payload + c.message)) << m_log.Text();
        // The header and 30 numbered transcripts are all still there. A selection that went ahead
        // would have kept 20 of the numbered ones and deleted the others, so the call has to end
        // before it touches a file.
        EXPECT_EQ(Files(fresh).size(), 31U);
        EXPECT_TRUE(sampler->GetPayloadGroups().empty());
    }
}
} // namespace
