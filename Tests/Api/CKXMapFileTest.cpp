/*
 * Checks how a map file is scrambled, loaded, queried, merged with add-in files and reported in
 * the log. A typical test writes a small text through the fixture, builds a CKXMapFile on the path
 * it gets back, then compares the load result, the id and version pairs and the ids found by name.
 * The expectations sit in tables of cases, and shared helpers turn a row into checks. Where steps
 * share one map file object, their order matters, because a merge changes what later look-ups and
 * loads answer. The last test goes through the singleton and has to release it, since that state
 * outlives a test body.
 */
#include "Mapping/CKXMapFile.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXUtil.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXHostLocale.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Support/CKXTestText.h"

namespace
{
// One query and the answer expected for it. The kind picks the table, so the same name can be
// asked of two tables and has to be found in only one of them.
struct Lookup
{
    char kind; // 'W', 'S' or 'A'
    wchar_t const* name;
    // 0 is also the answer for a name that isn't known, so an expected 0 can't tell a missing name
    // from one stored with id 0.
    int id;
};

// The pair that identifies a map file. The product file has one, and so does each base map file
// and each merged add-in.
struct IdVersion
{
    int id;
    int version;
};

// Gives a test its own environment, whose root directory holds the map files it writes. Two calls
// with the same file name write to the same path, which the looping tests use to replace the file
// for the next case.
class CKXMapFileTest : public ::testing::Test
{
protected:
    // Writes the plain text scrambled with the map-file mask, as the product's build ships it.
    std::wstring MapFile(std::string const& name, std::string const& text)
    {
        std::string const path = m_environment.Root() + "/" + name;
        // A failed write is recorded without leaving the function, as an ASSERT can't be used in a
        // function that returns a value. The path still comes back, and the load that follows is
        // then likely to fail as well.
        EXPECT_TRUE(WriteScrambledFile(path, text, CKXUtil::MAP_FILE_XOR_MASK_DATA));
        return Wide(path);
    }
    // Gives a path in the test's own root that no test here writes to, so a load from it has no
    // file to open.
    std::wstring Missing() const
    {
        std::string const path = m_environment.Root() + "/missing.map";
        return Wide(path);
    }

    CKXTestEnvironment m_environment;
};

// Sends a table row to the getter for its kind, so that one list of look-ups can cover the three
// name tables.
int LookUp(CKXMapFile& mapFile, Lookup const& lookup)
{
    switch (lookup.kind)
    {
    case 'W':
        return mapFile.GetMappedWaypointID(lookup.name);
    case 'S':
        return mapFile.GetMappedStateID(lookup.name);
    // Any kind other than 'W' and 'S' ends here, so a mistyped kind in a row is asked as an
    // attribute and isn't reported.
    default:
        return mapFile.GetMappedAttribID(lookup.name);
    }
}

// Checks the product pair, then the base pairs in order, then the answers for indexes out of
// range. After a failed load the callers pass the result code as both id and version, with an
// empty base list.
void ExpectIdentities(CKXMapFile& mapFile, IdVersion product, std::vector<IdVersion> const& bases)
{
    EXPECT_EQ(mapFile.GetMapFileID(), product.id);
    EXPECT_EQ(mapFile.GetMapFileVersion(), product.version);
    // Stops here when the counts differ, as the loop below would then compare the wrong entries.
    // An ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(mapFile.GetBaseProductMapCount(), static_cast<int>(bases.size()));
    for (size_t i = 0; i < bases.size(); ++i)
    {
        EXPECT_EQ(mapFile.GetBaseProductMapFileID(static_cast<int>(i)), bases[i].id);
        EXPECT_EQ(mapFile.GetBaseProductMapFileVersion(static_cast<int>(i)), bases[i].version);
    }
    int const past = static_cast<int>(bases.size());
    // Tries one index below the range, the first past the end and one further out. With one base
    // these are -1, 1 and 6; with none they are -1, 0 and 5. An index out of range answers 0, not
    // an error code.
    for (int outside : {-1, past, past + 5})
    {
        EXPECT_EQ(mapFile.GetBaseProductMapFileID(outside), 0);
        EXPECT_EQ(mapFile.GetBaseProductMapFileVersion(outside), 0);
    }
}

// A small valid file: header, one base, then one waypoint and one state. The space in "File Open"
// and the lower-case "_state" are deliberate inputs, as the first load case relies on the space
// being removed.
std::string const EXAMPLE = "_MAPFILE,1001,3\n_BASE_MAPFILE,900,1\n_WAYPOINT,File Open,17\n_state,Dialog,5\n";
} // namespace

TEST_F(CKXMapFileTest, ProductFilesThatLoad)
{
    struct Case
    {
        char const* what;
        std::string text;
        IdVersion product;
        std::vector<IdVersion> bases;
        std::vector<Lookup> lookups;
    };
    // In the case with non-ASCII letters the name is split into two literals because a hex escape
    // takes as many hex digits as follow it: "\xB6ffnen" in one piece would read the two letters f
    // as part of the number. There the query with the capital letter finds nothing, since only a
    // to z are folded.
    std::vector<Case> const cases = {
        {"names lose their spaces and are found in any case; a query keeps its spaces",
         EXAMPLE,
         {1001, 3},
         {{900, 1}},
         {{'W', L"FileOpen", 17},
          {'W', L"fileopen", 17},
          {'W', L"File Open", 0},
          {'S', L"Dialog", 5},
          {'S', L"DIALOG", 5},
          {'W', L"Dialog", 0},
          {'A', L"Dialog", 0}}},
        {"carriage returns, blank lines and a last line without a line feed",
         "\r\n\n_MAPFILE,1001,3\r\n_BASE_MAPFILE,900,1\r\n\r\n_WAYPOINT,File Open,17\r\n\n_state,Dialog,5",
         {1001, 3},
         {{900, 1}},
         {{'W', L"FILEOPEN", 17}, {'S', L"dialog", 5}}},
        {"a repeated name keeps its last id; extra fields are ignored",
         "_MAPFILE,1,1\n_WAYPOINT,A,1\n_WAYPOINT,A,2,99\n_ATTRIBUTE,B,3,x,y\n",
         {1, 1},
         {},
         {{'W', L"a", 2}, {'A', L"b", 3}}},
        {"ids of zero and below are taken as they stand",
         "_MAPFILE,1,1\n_ATTRIBUTE,X,0\n_ATTRIBUTE,Y,-5\n",
         {1, 1},
         {},
         {{'A', L"X", 0}, {'A', L"Y", -5}}},
        {"several base map files, lower-case keywords, entries in any order",
         "_mapfile,10,2\n_base_mapfile,11,1\n_Base_MapFile,12,4\n_state,S,1\n_waypoint,W,2\n_attribute,A,3\n_state,T,"
         "4\n",
         {10, 2},
         {{11, 1}, {12, 4}},
         {{'S', L"s", 1}, {'W', L"w", 2}, {'A', L"a", 3}, {'S', L"t", 4}}},
        {"only ASCII letters are upper-cased, in the file and in the query",
         "_MAPFILE,1,1\n_WAYPOINT,\xC3\xB6"
         "ffnen,3\n",
         {1, 1},
         {},
         {{'W', L"\u00F6FFNEN", 3}, {'W', L"\u00F6ffnen", 3}, {'W', L"\u00D6ffnen", 0}}},
        {"a number that does not start as one reads as 0",
         "_MAPFILE,1,1\n_WAYPOINT,A,x7\n_STATE,B,7x\n",
         {1, 1},
         {},
         {{'W', L"A", 0}, {'S', L"B", 7}}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new object for each row, so names and accepted pairs from the row before can't answer
        // for this one. Several rows share the pair 1,1, which a single object would refuse the
        // second time.
        CKXMapFile mapFile(MapFile("product.map", c.text));
        EXPECT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_OK);
        ExpectIdentities(mapFile, c.product, c.bases);
        for (Lookup const& lookup : c.lookups)
        {
            SCOPED_TRACE(testing::Message() << lookup.kind << " " << lookup.name);
            EXPECT_EQ(LookUp(mapFile, lookup), lookup.id);
        }
        // A null name is a valid query and answers 0, as an unknown name does.
        EXPECT_EQ(mapFile.GetMappedWaypointID(nullptr), 0);
    }
}

TEST_F(CKXMapFileTest, ProductFilesThatFail)
{
    struct Case
    {
        char const* what;
        std::string text;
        // False makes the loop overwrite the scrambled file with the plain text, so the loader
        // reads bytes that the mask was never applied to.
        bool scrambled;
        int result;
    };
    // Most rows break one rule of the line order or of the fields. The blank-lines row has content
    // but no header and is invalid, while a file of no bytes counts as missing. The row with a
    // lone tab shows that such a line isn't skipped like a blank one, although a good entry
    // follows it.
    std::vector<Case> const cases = {
        {"an entry before the header", "_WAYPOINT,A,1\n_MAPFILE,1,1\n", true, CKXMapFile::LOAD_INVALID},
        {"a base map file after an entry", "_MAPFILE,1,1\n_WAYPOINT,A,1\n_BASE_MAPFILE,2,1\n", true,
         CKXMapFile::LOAD_INVALID},
        {"a second header", "_MAPFILE,1,1\n_MAPFILE,2,1\n", true, CKXMapFile::LOAD_INVALID},
        {"a header among the entries", "_MAPFILE,1,1\n_STATE,S,1\n_MAPFILE,2,1\n", true, CKXMapFile::LOAD_INVALID},
        {"an entry with an empty name", "_MAPFILE,1,1\n_STATE,,4\n", true, CKXMapFile::LOAD_INVALID},
        {"an entry without an id", "_MAPFILE,1,1\n_STATE,X\n", true, CKXMapFile::LOAD_INVALID},
        {"an entry with a keyword only", "_MAPFILE,1,1\n_ATTRIBUTE\n", true, CKXMapFile::LOAD_INVALID},
        {"an unknown keyword", "_MAPFILE,1,1\n_EVENT,A,1\n", true, CKXMapFile::LOAD_INVALID},
        {"a header without a version", "_MAPFILE,1\n_STATE,S,1\n", true, CKXMapFile::LOAD_INVALID},
        {"a header whose id is text", "_MAPFILE,abc,1\n", true, CKXMapFile::LOAD_INVALID},
        {"a base map file without a version", "_MAPFILE,1,1\n_BASE_MAPFILE,2\n", true, CKXMapFile::LOAD_INVALID},
        {"a line whose keyword cannot be read", "_MAPFILE,1,1\n\t\n_STATE,S,1\n", true, CKXMapFile::LOAD_INVALID},
        {"blank lines only", "\n\r\n  \n", true, CKXMapFile::LOAD_INVALID},
        {"a file that was not scrambled", EXAMPLE, false, CKXMapFile::LOAD_INVALID},
        {"an empty file", "", true, CKXMapFile::LOAD_MISSING},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::wstring path = MapFile("product.map", c.text);
        if (!c.scrambled)
        {
            // Writes to the path MapFile has just returned, so the load below sees the plain text
            // in place of the scrambled one.
            ASSERT_TRUE(WriteWholeFile(m_environment.Root() + "/product.map", c.text));
        }
        CKXMapFile mapFile(path);
        EXPECT_EQ(mapFile.GetLoadResult(), c.result);
        // The code stands in for the identity, and nothing of the file is kept.
        ExpectIdentities(mapFile, {c.result, c.result}, {});
        // Some rows hold a good entry for A or S ahead of the bad line. With "_WAYPOINT,A,1"
        // followed by a late base line, A would answer 1 if entries were stored as they are
        // parsed.
        EXPECT_EQ(mapFile.GetMappedWaypointID(L"A"), 0);
        EXPECT_EQ(mapFile.GetMappedStateID(L"S"), 0);
    }
    // An empty path gives the same result as a path with no file behind it.
    for (std::wstring const& path : {Missing(), std::wstring()})
    {
        CKXMapFile mapFile(path);
        EXPECT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_MISSING);
        ExpectIdentities(mapFile, {CKXMapFile::LOAD_MISSING, CKXMapFile::LOAD_MISSING}, {});
    }
}

TEST_F(CKXMapFileTest, AnInvalidFileChangesNothingItWasLoadedInto)
{
    // Loading this file makes the pair 1,1 known to the object. The second LoadMapText call below
    // depends on that to be refused as seen before.
    CKXMapFile mapFile(MapFile("product.map", "_MAPFILE,1,1\n_WAYPOINT,A,1\n"));
    std::vector<MFIdVersion> idVersions = {{5, 5}};
    // The outputs start filled, so the checks can tell outputs that were emptied from outputs that
    // were left alone.
    CKXMapFile::MapTable waypoints = {{"OLD", 1}};
    CKXMapFile::MapTable states;
    CKXMapFile::MapTable attributes;
    // Lines before the bad one were parsed, yet the whole load is undone.
    EXPECT_EQ(mapFile.LoadMapText("_MAPFILE,2,1\n_BASE_MAPFILE,3,1\n_WAYPOINT,B,2\n_OOPS\n", idVersions, waypoints,
                                  states, attributes),
              CKXMapFile::LOAD_INVALID);
    // An invalid text empties the outputs, including what they held before the call: neither the
    // old pair 5,5 nor the parsed 2,1 and 3,1 remain.
    EXPECT_TRUE(idVersions.empty());
    EXPECT_TRUE(waypoints.empty());
    // The pair seen before leaves the outputs as they were.
    idVersions = {{5, 5}};
    waypoints = {{"OLD", 1}};
    EXPECT_EQ(mapFile.LoadMapText("_MAPFILE,1,1\n_WAYPOINT,B,2\n", idVersions, waypoints, states, attributes),
              CKXMapFile::LOAD_SEEN_BEFORE);
    ASSERT_EQ(idVersions.size(), 1U);
    EXPECT_EQ(idVersions[0].id, 5);
    EXPECT_EQ(waypoints.size(), 1U);
}

TEST_F(CKXMapFileTest, AddInFilesMergeFirstComeFirstKept)
{
    // The steps below build on this object. Its base 90,2 stays first in the list of bases, and
    // its waypoint A keeps id 2 when the first add-in offers 9.
    CKXMapFile mapFile(MapFile("product.map", "_MAPFILE,100,1\n_BASE_MAPFILE,90,2\n_WAYPOINT,A,2\n_STATE,S,1\n"));
    ASSERT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_OK);

    struct Step
    {
        char const* what;
        std::string text;
        int result;
        // The whole list expected after the step, not just what the step adds. A refused or
        // invalid add-in therefore repeats the list of the step before.
        std::vector<IdVersion> bases;
        std::vector<Lookup> lookups;
    };
    // The rows run in order on one object. An accepted add-in appends its own pair and then its
    // bases, so after the first row the list is 90, 200, 201. The last two rows go together: 400,1
    // is accepted only if the invalid attempt before it didn't record that pair as seen.
    std::vector<Step> const steps = {
        {"an add-in adds new names and keeps the product's",
         "_MAPFILE,200,1\n_BASE_MAPFILE,201,1\n_WAYPOINT,A,9\n_WAYPOINT,B,3\n_ATTRIBUTE,X,4\n",
         CKXMapFile::LOAD_OK,
         {{90, 2}, {200, 1}, {201, 1}},
         {{'W', L"A", 2}, {'W', L"B", 3}, {'A', L"X", 4}, {'S', L"S", 1}}},
        {"a later add-in cannot change an earlier one's names",
         "_MAPFILE,300,1\n_WAYPOINT,B,4\n_WAYPOINT,C,5\n",
         CKXMapFile::LOAD_OK,
         {{90, 2}, {200, 1}, {201, 1}, {300, 1}},
         {{'W', L"B", 3}, {'W', L"C", 5}}},
        {"the same add-in again is refused",
         "_MAPFILE,300,1\n_WAYPOINT,D,6\n",
         CKXMapFile::LOAD_SEEN_BEFORE,
         {{90, 2}, {200, 1}, {201, 1}, {300, 1}},
         {{'W', L"D", 0}}},
        {"an add-in with the product file's identity is refused",
         "_MAPFILE,100,1\n_WAYPOINT,E,7\n",
         CKXMapFile::LOAD_SEEN_BEFORE,
         {{90, 2}, {200, 1}, {201, 1}, {300, 1}},
         {{'W', L"E", 0}}},
        {"an invalid add-in merges nothing",
         "_MAPFILE,400,1\n_WAYPOINT,F,8\n_STATE,,1\n",
         CKXMapFile::LOAD_INVALID,
         {{90, 2}, {200, 1}, {201, 1}, {300, 1}},
         {{'W', L"F", 0}}},
        {"its corrected file with the same identity loads later",
         "_MAPFILE,400,1\n_WAYPOINT,F,8\n",
         CKXMapFile::LOAD_OK,
         {{90, 2}, {200, 1}, {201, 1}, {300, 1}, {400, 1}},
         {{'W', L"F", 8}}},
    };
    int index = 0;
    for (Step const& step : steps)
    {
        SCOPED_TRACE(step.what);
        // The counter gives each step its own file, addin0.map, addin1.map and so on, so a refusal
        // can't come from the path and has to come from the identity in the text.
        EXPECT_EQ(mapFile.LoadAddInMapFile(MapFile("addin" + std::to_string(index++) + ".map", step.text).c_str()),
                  step.result);
        ExpectIdentities(mapFile, {100, 1}, step.bases);
        for (Lookup const& lookup : step.lookups)
        {
            SCOPED_TRACE(testing::Message() << lookup.kind << " " << lookup.name);
            EXPECT_EQ(LookUp(mapFile, lookup), lookup.id);
        }
    }
    EXPECT_EQ(mapFile.LoadAddInMapFile(Missing().c_str()), CKXMapFile::LOAD_MISSING);
    // A null path is reported as missing, like a path without a file.
    EXPECT_EQ(mapFile.LoadAddInMapFile(nullptr), CKXMapFile::LOAD_MISSING);
}

TEST_F(CKXMapFileTest, IdentityQueriesBeforeAndAfterLoads)
{
    // Without a product file its code answers for the identity until an add-in file fills entry 0.
    CKXMapFile mapFile(std::wstring{});
    ExpectIdentities(mapFile, {CKXMapFile::LOAD_MISSING, CKXMapFile::LOAD_MISSING}, {});
    ASSERT_EQ(
        mapFile.LoadAddInMapFile(MapFile("addin.map", "_MAPFILE,7,2\n_BASE_MAPFILE,8,1\n_WAYPOINT,A,1\n").c_str()),
        CKXMapFile::LOAD_OK);
    // The add-in's header pair now answers as the product identity, and its base 8,1 is base index
    // 0. Had a product file been loaded, 7,2 would have joined the bases instead.
    ExpectIdentities(mapFile, {7, 2}, {{8, 1}});
    // The load result still tells of the file given to the constructor; a later add-in that loads
    // doesn't change it.
    EXPECT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_MISSING);
    EXPECT_EQ(mapFile.GetMappedWaypointID(L"a"), 1);
}

TEST_F(CKXMapFileTest, MissingAndInvalidFilesAreLogged)
{
    CKXTestLog log(m_environment);
    struct Case
    {
        char const* what;
        std::wstring path;
        char const* line;
    };
    std::vector<Case> const cases = {
        {"missing", Missing(), "The map file doesn't exist or has error with the size."},
        {"invalid", MapFile("bad.map", "_STATE,S,1\n"), "The map file is invalid."},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Emptied before each load, so a line found afterwards was written by this case and not by
        // an earlier one.
        log.Clear();
        CKXMapFile mapFile(c.path);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
    CKXMapFile mapFile(MapFile("good.map", EXAMPLE));
    // Cleared after the good file has loaded, so the empty log checked below covers the refused
    // add-in alone. Being seen before isn't logged as an error.
    log.Clear();
    EXPECT_EQ(mapFile.LoadAddInMapFile(MapFile("again.map", EXAMPLE).c_str()), CKXMapFile::LOAD_SEEN_BEFORE);
    EXPECT_EQ(log.Text(), "");
}

TEST_F(CKXMapFileTest, TheLogLineNamesTheFileAndWhatIsWrongWithIt)
{
    CKXTestLog log(m_environment);
    std::string const plain = m_environment.Root() + "/plain.map";
    ASSERT_TRUE(WriteWholeFile(plain, EXAMPLE));
    struct Case
    {
        char const* what;
        std::wstring path;
        char const* reason;
    };
    std::vector<Case> const cases = {
        {"not scrambled", Wide(plain), "is not scrambled"},
        {"entry first", MapFile("entry.map", "_WAYPOINT,A,1\n"),
         "line 1: the first line must be \"_MAPFILE,id,version\""},
        {"header without a version", MapFile("header.map", "\n_MAPFILE,1\n"),
         "line 2: \"_MAPFILE\" needs an id and a version"},
        {"base after an entry", MapFile("base.map", "_MAPFILE,1,1\n_STATE,S,1\n_BASE_MAPFILE,2,1\n"),
         "line 3: \"_BASE_MAPFILE\" must come right after \"_MAPFILE\""},
        {"entry without an id", MapFile("id.map", "_MAPFILE,1,1\n_STATE,X\n"),
         "line 2: \"_STATE\" needs a name and an id"},
        {"unknown keyword", MapFile("keyword.map", "_MAPFILE,1,1\n_WAYPIONT,A,1\n"),
         "line 2: unknown keyword \"_WAYPIONT\""},
        {"empty", MapFile("blank.map", "\n\n"), "no \"_MAPFILE\" line"},
        {"missing", Missing(), "missing.map"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        log.Clear();
        CKXMapFile mapFile(c.path);
        std::string const text = log.Text();
        // The path is searched for apart from the reason, so the wording between the two may
        // change without breaking the test.
        EXPECT_NE(text.find(Narrow(c.path)), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

TEST_F(CKXMapFileTest, TheHostsLocaleChangesNothing)
{
    // Created before the load, so that both the parsing and the look-ups below run with it in
    // place.
    CKXHostLocale locale;
    // Grouped digits would read "1.234" as 1234 and a locale's toupper could change bytes above 127.
    CKXMapFile mapFile(MapFile("product.map", "_MAPFILE,1,1\n_WAYPOINT,A,1.234\n_STATE,\xE4\xF6,2\n_ATTRIBUTE,i,3\n"));
    // The state's name is two bytes that aren't valid UTF-8, and the load still succeeds.
    ASSERT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_OK);
    // The number ends at the first character that isn't a digit, so "1.234" reads as 1.
    EXPECT_EQ(mapFile.GetMappedWaypointID(L"a"), 1);
    EXPECT_EQ(mapFile.GetMappedAttribID(L"I"), 3);
    EXPECT_EQ(mapFile.GetMappedAttribID(L"i"), 3);
    std::string upper = "ab\xE4\xF6z";
    // Works in place and byte by byte: a, b and z change, while the two bytes above 127 stay as
    // they are.
    MAPFILE::touppercase(upper);
    EXPECT_EQ(upper, "AB\xE4\xF6Z");
}

TEST_F(CKXMapFileTest, NamesLookedUpAgainFollowEveryMerge)
{
    // The normaliser's look-ups remember interned names; a merge must make a name known before as unknown, or
    // known under an id, answer afresh. Names too long to be interned are owned by their objects.
    CKXMapFile mapFile(MapFile("product.map", "_MAPFILE,100,1\n_WAYPOINT,A,2\n"));
    ASSERT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_OK);
    // 300 characters make the name too long to be interned, which gives the test both kinds of
    // CKXName.
    std::wstring const longName(300, L'L');
    CKXName interned;
    interned.Assign(L"B");
    CKXName owned;
    owned.Assign(longName.c_str());
    // A different address shows that the object holds its own copy and doesn't point into the
    // caller's string.
    ASSERT_NE(owned.c_str(), longName.c_str());

    struct Step
    {
        char const* what;
        std::string addIn; // empty: none loaded
        int interned;      // the id of "B"
        int owned;         // the id of the long name
    };
    // The "asked again" rows load nothing and repeat the question, so an answer remembered from
    // the row before can be used. The third row then changes both names from unknown to known, and
    // the last offers 9 for B, which has to stay 3.
    Step const steps[] = {
        {"neither known", "", 0, 0},
        {"asked again", "", 0, 0},
        {"both known after an add-in", "_MAPFILE,200,1\n_WAYPOINT,B,3\n_WAYPOINT," + std::string(300, 'L') + ",4\n", 3,
         4},
        {"asked again", "", 3, 4},
        {"a later add-in keeps them", "_MAPFILE,300,1\n_WAYPOINT,B,9\n", 3, 4},
    };
    int index = 0;
    for (Step const& step : steps)
    {
        SCOPED_TRACE(step.what);
        // Only rows with an add-in load a file and advance the counter.
        if (!step.addIn.empty())
        {
            std::wstring const path = MapFile("addin" + std::to_string(index++) + ".map", step.addIn);
            ASSERT_EQ(mapFile.LoadAddInMapFile(path.c_str()), CKXMapFile::LOAD_OK);
        }
        for (auto const& [name, expected] :
             {std::make_pair(interned.c_str(), step.interned), std::make_pair(owned.c_str(), step.owned)})
        {
            EXPECT_EQ(mapFile.GetMappedWaypointID(name), expected);
            // The overload giving the id's text is for callers that hold the map lock, as the normaliser does.
            std::lock_guard<std::recursive_mutex> const lock(g_mapfileLock);
            // Starts as null, so after a look-up that finds an id the pointer must have been set
            // by the call.
            CKXName const* text = nullptr;
            EXPECT_EQ(mapFile.GetMappedWaypointID(name, text), expected);
            // The text exists only for an id above 0 and is its decimal form, so id 3 comes with
            // "3".
            if (expected > 0)
            {
                ASSERT_NE(text, nullptr);
                EXPECT_EQ(std::wstring(text->c_str()), std::to_wstring(expected));
            }
            else
            {
                EXPECT_EQ(text, nullptr);
            }
            // Both names were merged as waypoints only, so the state table must not know them even
            // after a waypoint answer has been remembered for the same name.
            EXPECT_EQ(mapFile.GetMappedStateID(name, text), 0) << "the kinds stay apart";
        }
    }
}

TEST_F(CKXMapFileTest, ManyAndLongNames)
{
    std::string const longName(300, 'n');
    // The state's name starts with the three UTF-8 bytes of U+20AC, which the wide query below
    // gives as one character.
    std::string text = "_MAPFILE,1,1\n_WAYPOINT," + longName + ",77\n_STATE,\xE2\x82\xAC" + longName + ",78\n";
    // Ids start at 1, because an id of 0 would look the same as a name that wasn't found.
    for (int i = 0; i < 5000; ++i)
        text += "_ATTRIBUTE,Name" + std::to_string(i) + "," + std::to_string(i + 1) + "\n";
    CKXMapFile mapFile(MapFile("product.map", text));
    ASSERT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_OK);
    EXPECT_EQ(mapFile.GetMappedWaypointID(std::wstring(300, L'N').c_str()), 77);
    // One character short finds nothing, so long names are compared at full length and not by a
    // shared beginning.
    EXPECT_EQ(mapFile.GetMappedWaypointID(std::wstring(299, L'N').c_str()), 0);
    EXPECT_EQ(mapFile.GetMappedStateID((L"\u20AC" + std::wstring(300, L'n')).c_str()), 78);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(mapFile.GetMappedAttribID((L"name" + std::to_wstring(i)).c_str()), i + 1) << i;
    // The first name past the 5000 written, Name0 to Name4999.
    EXPECT_EQ(mapFile.GetMappedAttribID(L"name5000"), 0);
}

TEST_F(CKXMapFileTest, TheScrambleToolWritesFilesTheLibraryReads)
{
    std::string const plain = m_environment.Root() + "/plain.txt";
    std::string const scrambled = m_environment.Root() + "/tool.map";
    std::string const back = m_environment.Root() + "/back.txt";
    ASSERT_TRUE(WriteWholeFile(plain, EXAMPLE));
    std::string const tool = LX4_TEST_BINARY_DIR "/Tools/Scramble/lx4scramble";
    std::string output;
    // The tool takes a kind, an input and an output path, and its exit status is 0 on success.
    ASSERT_EQ(CKXChildProcess::Run({tool, "map", plain, scrambled}, output), 0);
    CKXMapFile mapFile(Wide(scrambled));
    EXPECT_EQ(mapFile.GetLoadResult(), CKXMapFile::LOAD_OK);
    EXPECT_EQ(mapFile.GetMappedWaypointID(L"fileopen"), 17);
    EXPECT_EQ(ReadUnscrambledFile(scrambled, CKXUtil::MAP_FILE_XOR_MASK_DATA), EXAMPLE);
    // The same command restores the plain text, since applying an XOR mask twice gives back the
    // input.
    ASSERT_EQ(CKXChildProcess::Run({tool, "map", scrambled, back}, output), 0);
    EXPECT_EQ(ReadWholeFile(back), EXAMPLE);
    // A kind the tool doesn't know ends with status 2, so a build script can tell it from success.
    EXPECT_EQ(CKXChildProcess::Run({tool, "other", plain, back}, output), 2);
}

TEST_F(CKXMapFileTest, TheSingletonLoadsTheFileTheHostGave)
{
    std::wstring const path = MapFile("product.map", EXAMPLE);
    // The path has to be set before the first GetInstance, as that call creates the object and
    // loads the file.
    CKXConfigManager::GetInstance()->GetRuntimeConfig()->SetMapFilePath(path.c_str());
    CKXMapFile* mapFile = CKXMapFile::GetInstance();
    ASSERT_NE(mapFile, nullptr);
    EXPECT_EQ(mapFile->GetLoadResult(), CKXMapFile::LOAD_OK);
    EXPECT_EQ(mapFile->GetMapFileID(), 1001);
    EXPECT_EQ(mapFile->GetMappedWaypointID(L"FileOpen"), 17);
    // A new start loads again: the tables and the accepted pairs go with the instance.
    CKXMapFile::FreeInstance();
    // The path is still in the runtime config, so the new instance finds the same file. If the
    // accepted pairs had survived, 1001,3 would be refused as seen before and the id wouldn't be
    // 1001.
    EXPECT_EQ(CKXMapFile::GetInstance()->GetMapFileID(), 1001);
    // Frees the instance created by the line above, so that no later test meets its tables.
    CKXMapFile::FreeInstance();
    CKXConfigManager::ReleaseInstance();
}
