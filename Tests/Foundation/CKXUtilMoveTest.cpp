/*
 * Checks that CKXUtil moves files without losing them, both where a rename is enough and where the
 * target lies on another file system and the data must be copied before the source goes. The
 * fixture holds a place on a second file system, and an empty path there means the machine has
 * none, so a test asks for that before using it. After a move the tests look at the source, the
 * target and the names in the folders, since a failure must leave the source whole and no
 * temporary file behind.
 */
#include "Foundation/CKXUtil.h"

#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/CKXFolderTest.h"
#include "Support/CKXOtherFileSystem.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestText.h"

namespace fs = boost::filesystem;

namespace
{
// A move within one file system, and one to another (skipped where the machine has none).
struct FileSystems
{
    // Serves as the trace text and as part of folder names, so it must differ between cases.
    char const* what;
    bool acrossFileSystems;
};
FileSystems const FILE_SYSTEMS[] = {{"same file system", false}, {"across file systems", true}};

class CKXUtilMoveTest : public CKXFolderTest
{
protected:
    // The base class is constructed before m_other, so m_sDir must be usable by then.
    CKXUtilMoveTest() : m_other(m_sDir) {}

    // A folder on another file system, or a skip when this machine has none.
    std::string OtherFolder(std::string const& name) const
    {
        // Call this only when m_other.Path() is not empty; an empty path would turn "x" into "/x",
        // a folder at the root.
        std::string folder = m_other.Path() + "/" + name;
        fs::create_directories(folder);
        return folder;
    }

    CKXOtherFileSystem m_other;
};
} // namespace

TEST_F(CKXUtilMoveTest, AMoveToAnotherFileSystemCopiesSyncsAndRemovesTheSource)
{
    if (m_other.Path().empty())
        GTEST_SKIP() << "no second file system on this machine";
    struct Case
    {
        char const* what;
        // True moves from the fixture's folder to the other file system, false the other way
        // round, so each side serves once as source and once as target.
        bool outward;
    } const cases[] = {{"disk to memory", true}, {"memory to disk", false}};
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string const here = MakeFolder(std::string("here-") + c.what);
        std::string const there = OtherFolder(c.what);
        std::string const from = (c.outward ? here : there) + "/{a}-i1.kxt";
        std::string const to = (c.outward ? there : here) + "/{a}-i1.kxt";
        ASSERT_TRUE(WriteWholeFile(from, std::string(100000, 's')));
        ASSERT_EQ(::chmod(from.c_str(), 0600), 0);
        // An older file of the same name is replaced whole.
        ASSERT_TRUE(WriteWholeFile(to, "older"));
        EXPECT_TRUE(CKXUtil::MoveFileOrDirectory(Wide(from).c_str(), Wide(to).c_str()));
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(ReadWholeFile(to), std::string(100000, 's'));
        EXPECT_EQ(ModeOf(to), 0600U);
        EXPECT_EQ(NamesIn(c.outward ? there : here), std::vector<std::string>{"{a}-i1.kxt"}) << "no temporary file";
    }
}

TEST_F(CKXUtilMoveTest, AMoveThatCannotCompleteKeepsTheSource)
{
    for (FileSystems const& c : FILE_SYSTEMS)
    {
        SCOPED_TRACE(c.what);
        // Skips only this round, so the move within one file system is still tested on a machine
        // without a second one.
        if (c.acrossFileSystems && m_other.Path().empty())
            continue;
        std::string const from = MakeFile(std::string("keep-") + c.what + "/t.kxt", "unsent");
        std::string const targetFolder = c.acrossFileSystems ? OtherFolder(c.what) : MakeFolder(c.what);
        // A folder of the target's name: neither a rename nor a copy can put the file there.
        std::string const to = targetFolder + "/t.kxt";
        // The folder has contents, so it cannot be replaced as an empty one might be.
        fs::create_directories(to + "/inside");
        EXPECT_FALSE(CKXUtil::MoveFileOrDirectory(Wide(from).c_str(), Wide(to).c_str()));
        EXPECT_EQ(ReadWholeFile(from), "unsent");
        EXPECT_TRUE(fs::is_directory(to + "/inside"));
        EXPECT_EQ(NamesIn(targetFolder), std::vector<std::string>{"t.kxt"});
    }
}

TEST_F(CKXUtilMoveTest, MovingAFolderOfFilesGoesOnPastWhatItCannotMove)
{
    for (FileSystems const& c : FILE_SYSTEMS)
    {
        SCOPED_TRACE(c.what);
        if (c.acrossFileSystems && m_other.Path().empty())
            continue;
        std::string const from = MakeFolder(std::string("from-") + c.what);
        std::string const to = c.acrossFileSystems ? OtherFolder(c.what) : MakeFolder(std::string("to-") + c.what);
        std::string const secret = MakeFile(std::string("secret-") + c.what, "not a transcript");
        // Each file holds its own name, which shows later whether the right contents arrived.
        for (char const* name : {"a.kxt", "c.kxt", "e.kxt"})
            ASSERT_TRUE(WriteWholeFile(from + "/" + name, name));
        // Sorted among the files: a dangling link, a link to a file elsewhere, a folder, and a file whose target
        // name is taken by a folder.
        ASSERT_EQ(::symlink((from + "/gone").c_str(), (from + "/b.kxt").c_str()), 0);
        ASSERT_EQ(::symlink(secret.c_str(), (from + "/d.kxt").c_str()), 0);
        fs::create_directories(from + "/sub");
        fs::create_directories(to + "/e.kxt");
        // The plain sub-folder is not what makes this false, since leaving one behind still counts
        // as success; the links and the blocked e.kxt remain as causes.
        EXPECT_FALSE(CKXUtil::MoveFiles(Wide(from).c_str(), Wide(to).c_str())) << "not every file could be moved";
        // Only a.kxt and c.kxt leave. The links stay as they are, and e.kxt in the target list
        // below is still the folder that blocked the file.
        EXPECT_EQ(NamesIn(from), (std::vector<std::string>{"b.kxt", "d.kxt", "e.kxt", "sub"}));
        EXPECT_EQ(NamesIn(to), (std::vector<std::string>{"a.kxt", "c.kxt", "e.kxt"}));
        EXPECT_EQ(ReadWholeFile(to + "/c.kxt"), "c.kxt");
        EXPECT_TRUE(fs::is_directory(to + "/e.kxt"));
        EXPECT_EQ(ReadWholeFile(from + "/e.kxt"), "e.kxt");
        // Moving d.kxt through its link would have taken or changed this file.
        EXPECT_EQ(ReadWholeFile(secret), "not a transcript");
    }
}
