/*
 * Checks the file functions of CKXUtil against real files, folders, links and FIFOs. A test builds
 * what it needs under the fixture's folder, passes wide paths to the function, and then compares
 * both the returned value and what is left on disk, since a refusal must also leave existing data
 * alone. Listing a folder's names afterwards reveals temporary files that were left behind. Calls
 * that could hang, or that need a lowered process limit, run in a child process and report through
 * its exit code.
 */
#include "Foundation/CKXUtil.h"

#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXFolderTest.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestText.h"

namespace fs = boost::filesystem;

namespace
{
class CKXUtilFileTest : public CKXFolderTest
{
};
} // namespace

// Existence, size and time are those of a link's target, but IsRegularFile looks at the path
// itself. The link to five.txt therefore has size 5 and the file's time, yet is not a regular
// file.
TEST_F(CKXUtilFileTest, FactsOfPathsFollowLinks)
{
    std::string const file = MakeFile("five.txt", "12345");
    // Both the access and the modification time get a fixed value, so the result can be compared
    // exactly.
    utimbuf const times{1500000000, 1500000000};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    std::string const folder = MakeFolder("folder");
    std::string const nonAscii = MakeFile("\xC3\xA9t\xC3\xA9.txt", "abc");
    ASSERT_EQ(::symlink(file.c_str(), Path("link").c_str()), 0);
    // The target "gone" is never created, so the link exists as an entry but leads nowhere.
    ASSERT_EQ(::symlink(Path("gone").c_str(), Path("dangling").c_str()), 0);

    struct Case
    {
        char const* what;
        std::string path;
        bool exists;
        unsigned long long size;
        // -1 is the function's own answer for failure, so the marker for an unchecked time has to
        // be another value.
        long long modified; // -2: any time
        bool regular;       // the path itself, links not followed
    } const cases[] = {
        {"a file", file, true, 5, 1500000000, true},
        {"a folder has size 0", folder, true, 0, -2, false},
        {"a non-ASCII name", nonAscii, true, 3, -2, true},
        {"a link to a file", Path("link"), true, 5, 1500000000, false},
        {"a missing path", Path("missing"), false, 0, -1, false},
        {"a dangling link does not exist", Path("dangling"), false, 0, -1, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::wstring const path = Wide(c.path);
        EXPECT_EQ(CKXUtil::FileExist(path.c_str()), c.exists);
        EXPECT_EQ(CKXUtil::GetFileSize(path.c_str()), c.size);
        EXPECT_EQ(CKXUtil::IsRegularFile(path.c_str()), c.regular);
        // A folder or file just made has the current time, which cannot be known in advance, so it
        // need only be positive.
        if (c.modified == -2)
            EXPECT_GT(CKXUtil::GetFileModifyTime(path.c_str()), 0);
        else
            EXPECT_EQ(CKXUtil::GetFileModifyTime(path.c_str()), c.modified);
    }
    EXPECT_FALSE(CKXUtil::FileExist(nullptr));
    EXPECT_FALSE(CKXUtil::IsRegularFile(nullptr));
    EXPECT_EQ(CKXUtil::GetFileSize(nullptr), 0U);
    EXPECT_EQ(CKXUtil::GetFileModifyTime(nullptr), -1);
}

TEST_F(CKXUtilFileTest, RemoveFileDeletesFilesAndEmptyFoldersOnly)
{
    MakeFile("full/x", "x");
    // MakeFile and MakeFolder run while the table is being filled, so the paths are on disk before
    // the loop starts.
    struct Case
    {
        char const* what;
        std::string path;
        bool removed;
    } const cases[] = {
        {"a file", MakeFile("a.txt", "a"), true},
        {"an empty folder", MakeFolder("empty"), true},
        {"a folder with contents", Path("full"), false},
        {"a missing path", Path("missing"), false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // This is read before the call because a missing path must not count as kept. The full
        // folder gives true && !false, so it must remain; the missing path gives false either way.
        bool const existed = fs::exists(c.path);
        EXPECT_EQ(CKXUtil::RemoveFile(Wide(c.path).c_str()), c.removed);
        EXPECT_EQ(fs::exists(c.path), existed && !c.removed);
    }
    EXPECT_FALSE(CKXUtil::RemoveFile(nullptr));
}

TEST_F(CKXUtilFileTest, MoveFileOrDirectoryRenames)
{
    // The path does not exist, yet moving it to itself succeeds: equal texts are answered without
    // looking at the disk. With a different target the same source fails.
    std::wstring const missing = Wide(Path("missing"));
    EXPECT_TRUE(CKXUtil::MoveFileOrDirectory(missing.c_str(), missing.c_str())) << "equal texts touch nothing";
    EXPECT_FALSE(CKXUtil::MoveFileOrDirectory(missing.c_str(), Wide(Path("other")).c_str()));
    EXPECT_FALSE(CKXUtil::MoveFileOrDirectory(nullptr, missing.c_str()));
    EXPECT_FALSE(CKXUtil::MoveFileOrDirectory(missing.c_str(), nullptr));

    std::string const from = MakeFile("from.txt", "new");
    // The target already exists, so the move has to replace its contents rather than refuse.
    std::string const to = MakeFile("to.txt", "old");
    EXPECT_TRUE(CKXUtil::MoveFileOrDirectory(Wide(from).c_str(), Wide(to).c_str()));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(ReadWholeFile(to), "new");

    // Only the outer folder is named in the move; finding inner under the new name shows that the
    // contents went with it.
    std::string const folder = MakeFolder("folder/inner");
    EXPECT_TRUE(CKXUtil::MoveFileOrDirectory(Wide(Path("folder")).c_str(), Wide(Path("renamed")).c_str()));
    EXPECT_TRUE(fs::is_directory(Path("renamed/inner")));
}

TEST_F(CKXUtilFileTest, MoveFilesMovesFilesAndLeavesSubfolders)
{
    MakeFile("from/a.txt", "new a");
    MakeFile("from/b.txt", "b");
    MakeFile("from/sub/c.txt", "c");
    // a.txt is in both folders, so the move must overwrite the old one, while b.txt is simply
    // added.
    MakeFile("to/a.txt", "old a");
    std::wstring const from = Wide(Path("from"));
    std::wstring const to = Wide(Path("to"));

    EXPECT_TRUE(CKXUtil::MoveFiles(from.c_str(), to.c_str()));
    // The sub-folder is left where it was and does not make the call fail.
    EXPECT_EQ(NamesIn(Path("from")), std::vector<std::string>({"sub"}));
    EXPECT_TRUE(fs::exists(Path("from/sub/c.txt")));
    EXPECT_EQ(NamesIn(Path("to")), std::vector<std::string>({"a.txt", "b.txt"}));
    EXPECT_EQ(ReadWholeFile(Path("to/a.txt")), "new a");

    // Source and target being the same folder counts as success. A missing target folder is not
    // created, and a source that is a file, not a folder, is refused.
    EXPECT_TRUE(CKXUtil::MoveFiles(from.c_str(), from.c_str()));
    EXPECT_FALSE(CKXUtil::MoveFiles(from.c_str(), Wide(Path("missing")).c_str()));
    EXPECT_FALSE(CKXUtil::MoveFiles(Wide(Path("to/a.txt")).c_str(), to.c_str()));
    EXPECT_FALSE(CKXUtil::MoveFiles(nullptr, to.c_str()));
}

TEST_F(CKXUtilFileTest, CopyFileOrDirectoryCopiesTheContentsOfATree)
{
    MakeFile("source/a.txt", "a");
    MakeFile("source/sub/b.txt", "b");
    // The target folder exists beforehand, and the contents of the source go straight into it.
    std::string const target = MakeFolder("T");

    EXPECT_TRUE(CKXUtil::CopyFileOrDirectory(Wide(Path("source")).c_str(), Wide(target).c_str()));
    EXPECT_EQ(NamesIn(target), std::vector<std::string>({"a.txt", "sub"})) << "no folder named after the source";
    EXPECT_EQ(ReadWholeFile(target + "/a.txt"), "a");
    EXPECT_EQ(ReadWholeFile(target + "/sub/b.txt"), "b");
    EXPECT_TRUE(fs::exists(Path("source/sub/b.txt")));
}

TEST_F(CKXUtilFileTest, CopyFileOrDirectoryOfOneFileReportsWhetherItCopied)
{
    std::wstring const file = Wide(MakeFile("one.txt", "one"));
    std::string const target = MakeFolder("target");

    EXPECT_TRUE(CKXUtil::CopyFileOrDirectory(file.c_str(), Wide(target).c_str()));
    EXPECT_EQ(ReadWholeFile(target + "/one.txt"), "one");

    // For a single file the target must be an existing folder. It is not created, and the false
    // result keeps a caller from assuming that a copy exists.
    EXPECT_FALSE(CKXUtil::CopyFileOrDirectory(file.c_str(), Wide(Path("no-such-folder")).c_str()))
        << "nothing was copied";
    EXPECT_FALSE(fs::exists(Path("no-such-folder")));
    EXPECT_FALSE(CKXUtil::CopyFileOrDirectory(Wide(Path("missing.txt")).c_str(), Wide(target).c_str()));
    EXPECT_FALSE(CKXUtil::CopyFileOrDirectory(nullptr, Wide(target).c_str()));
}

TEST_F(CKXUtilFileTest, CopyFileReplacesTheTargetOnlyWithACompleteCopy)
{
    std::string const source = MakeFile("source.txt", "new contents");
    // The mode is set explicitly so that the check below can tell a copied mode from the one the
    // old target had.
    ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
    std::string const target = MakeFile("target.txt", "old");

    EXPECT_TRUE(CKXUtil::CopyFile(Wide(source).c_str(), Wide(target).c_str()));
    EXPECT_EQ(ReadWholeFile(target), "new contents");
    EXPECT_EQ(ModeOf(target), 0640U) << "the copy has the source's permissions";

    // Opening the target for writing would cut the source to nothing here, so this case must not
    // take the ordinary path blindly.
    EXPECT_TRUE(CKXUtil::CopyFile(Wide(source).c_str(), Wide(source).c_str())) << "a copy onto itself keeps it";
    EXPECT_EQ(ReadWholeFile(source), "new contents");

    // The first copy replaced the target, so it is set back to "old" before the failing copies are
    // tried.
    WriteWholeFile(target, "old");
    EXPECT_FALSE(CKXUtil::CopyFile(Wide(Path("missing")).c_str(), Wide(target).c_str()));
    EXPECT_FALSE(CKXUtil::CopyFile(Wide(MakeFolder("folder")).c_str(), Wide(target).c_str()));
    EXPECT_EQ(ReadWholeFile(target), "old") << "a failed copy keeps the old target";
    EXPECT_FALSE(CKXUtil::CopyFile(nullptr, Wide(target).c_str()));
    // The name "folder" is expected because the refused folder copy above created it as its
    // source.
    EXPECT_EQ(NamesIn(m_sDir), std::vector<std::string>({"folder", "source.txt", "target.txt"}))
        << "no temporary file is left";
}

TEST_F(CKXUtilFileTest, CopyFileThatRunsOutOfSpaceKeepsTheOldTarget)
{
    // 65536 bytes are far more than the limit of 1024, so the copy begins but cannot end.
    std::string const source = MakeFile("big.txt", std::string(64 * 1024, 'x'));
    std::string const target = MakeFile("target.txt", "old");
    // A file-size limit makes the write fail part-way, as a full disk would, also for root.
    int const code = CKXChildProcess::Wait(CKXChildProcess::Start(
        [&]
        {
            ::signal(SIGXFSZ, SIG_IGN);
            // SIGXFSZ is ignored first, otherwise the signal would end the child before CopyFile
            // could report anything. The lowered limit stays within the child.
            rlimit const limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // Success becomes 1, so an exit code of 0 means that CopyFile returned false.
            return CKXUtil::CopyFile(Wide(source).c_str(), Wide(target).c_str()) ? 1 : 0;
        }));
    EXPECT_EQ(code, 0) << "the copy reports failure";
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(NamesIn(m_sDir), std::vector<std::string>({"big.txt", "target.txt"}));
}

TEST_F(CKXUtilFileTest, PlantedFifosAndLinksAreNeverReadThrough)
{
    // What another user can place in a shared folder instead of a file: a FIFO nobody writes (an open or read
    // would wait for ever) and a link to a file that only this user may read.
    std::string const secret = MakeFile("private/secret", "only mine");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    std::string const fifo = Path("shared/cached.kxt");
    MakeFolder("shared");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::string const link = Path("shared/linked.kxt");
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    MakeFolder("tree");
    ASSERT_EQ(::symlink(secret.c_str(), Path("tree/linked.kxt").c_str()), 0);
    std::string const target = MakeFolder("payload");
    // The key has one byte and its ending zero. An empty key would be refused for its own sake and
    // hide how the FIFO is treated.
    unsigned char const key[] = "k";

    struct Case
    {
        char const* name;
        // Returns true when the call refused, so the cases read alike although the functions
        // report failure differently, as false or as a count of 0.
        std::function<bool()> refused;
    };
    Case const cases[] = {
        {"CopyFile of a FIFO", [&] { return !CKXUtil::CopyFile(Wide(fifo).c_str(), Wide(target + "/f").c_str()); }},
        {"CopyFile of a link", [&] { return !CKXUtil::CopyFile(Wide(link).c_str(), Wide(target + "/l").c_str()); }},
        {"CopyFileOrDirectory of a FIFO",
         [&] { return !CKXUtil::CopyFileOrDirectory(Wide(fifo).c_str(), Wide(target).c_str()); }},
        {"CopyFileOrDirectory of a link",
         [&] { return !CKXUtil::CopyFileOrDirectory(Wide(link).c_str(), Wide(target).c_str()); }},
        {"CopyFileOrDirectory of a tree holding a link",
         [&] { return !CKXUtil::CopyFileOrDirectory(Wide(Path("tree")).c_str(), Wide(target).c_str()); }},
        {"EncodeFile of a FIFO", [&] { return !CKXUtil::EncodeFile(Wide(fifo).c_str(), key); }},
        {"EncodeFileToBuffer of a FIFO",
         [&]
         {
             char buffer[64];
             return CKXUtil::EncodeFileToBuffer(Wide(fifo).c_str(), buffer, sizeof buffer, key) == 0;
         }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // In a child, so that an open that waits for a writer is caught instead of hanging the tests.
        pid_t const child = CKXChildProcess::Start([&c] { return c.refused() ? 0 : 1; });
        // -1 stands for a child that has not ended yet.
        int result = -1;
        // 3000 waits of 10000 microseconds give a child about 30 seconds.
        for (int waited = 0; waited < 3000 && result < 0; ++waited)
        {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs, and its process id once it has
            // ended and been reaped. A child ended by a signal has no exit code and gets 128,
            // which fails the check.
            if (::waitpid(child, &status, WNOHANG) == child)
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            else
                ::usleep(10000);
        }
        // A child still waiting is killed and then waited for, so that it leaves no zombie. The
        // result stays -1 and the check below fails.
        if (result < 0)
        {
            ::kill(child, SIGKILL);
            CKXChildProcess::Wait(child);
        }
        EXPECT_EQ(result, 0);
    }
    // The folder must be wholly empty, so the refused tree may not leave part of itself there
    // either.
    EXPECT_TRUE(NamesIn(target).empty()) << "nothing of the secret was copied";
}

TEST_F(CKXUtilFileTest, RemoveFilesInDirectoryEmptiesAFolder)
{
    for (bool withSubfolders : {false, true})
    {
        SCOPED_TRACE(withSubfolders ? "with sub-folders" : "without sub-folders");
        std::string const folder = Path(withSubfolders ? "with" : "without");
        // MakeFile takes a path relative to the fixture's folder, so that prefix and its slash are
        // cut off: "/tmp/x/with" becomes "with".
        MakeFile(folder.substr(m_sDir.size() + 1) + "/a.txt", "a");
        MakeFile(folder.substr(m_sDir.size() + 1) + "/sub/b.txt", "b");
        EXPECT_TRUE(CKXUtil::RemoveFilesInDirectory(Wide(folder).c_str(), withSubfolders));
        EXPECT_TRUE(fs::is_directory(folder));
        // The folder itself stays in both cases. Without sub-folders only a.txt goes, and sub
        // keeps its b.txt.
        EXPECT_EQ(NamesIn(folder), withSubfolders ? std::vector<std::string>() : std::vector<std::string>({"sub"}));
        EXPECT_EQ(fs::exists(folder + "/sub/b.txt"), !withSubfolders);
    }
    EXPECT_FALSE(CKXUtil::RemoveFilesInDirectory(Wide(MakeFile("file", "x")).c_str(), true));
    EXPECT_FALSE(CKXUtil::RemoveFilesInDirectory(Wide(Path("missing")).c_str(), true));
    EXPECT_FALSE(CKXUtil::RemoveFilesInDirectory(nullptr, true));
}

TEST_F(CKXUtilFileTest, RemoveFilesInDirectoryNeverFollowsALink)
{
    std::string const outside = MakeFile("outside/keep.txt", "keep");
    std::string const folder = MakeFolder("shared");
    MakeFile("shared/sub/inner.txt", "x");
    // The links cover the ways out of the folder: to a folder at the top level, to a folder one
    // level down, to a file, and to nothing.
    ASSERT_EQ(::symlink(Path("outside").c_str(), (folder + "/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("outside").c_str(), (folder + "/sub/nested-link").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/file-link").c_str()), 0);
    ASSERT_EQ(::symlink(Path("gone").c_str(), (folder + "/dangling").c_str()), 0);

    // The first pass removes the file link and the dangling one; the second, with sub-folders,
    // must remove the folder links as links while it descends into sub.
    EXPECT_TRUE(CKXUtil::RemoveFilesInDirectory(Wide(folder).c_str(), false));
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>({"folder-link", "sub"}))
        << "a link to a folder counts as a folder";

    EXPECT_TRUE(CKXUtil::RemoveFilesInDirectory(Wide(folder).c_str(), true));
    EXPECT_TRUE(NamesIn(folder).empty());
    // keep.txt could be reached through three of the links, so its text shows that none was
    // followed.
    EXPECT_EQ(ReadWholeFile(outside), "keep") << "the links were removed, not what they point to";
}

TEST_F(CKXUtilFileTest, GetFilenameFromAbsolutePathGivesTheLastElement)
{
    std::string const existing = MakeFile("c\xC3\xA9.kxt", "x");
    // Without mustExist the answer comes from the text alone. A trailing slash gives "." instead
    // of the folder's name, and the root gives "/", so callers cannot count on a usable file name.
    struct Case
    {
        char const* what;
        std::string path;
        bool mustExist;
        std::string name;
    } const cases[] = {
        {"a file", "/a/b/c.kxt", false, "c.kxt"},
        {"a bare name", "name", false, "name"},
        {"a trailing slash", "/a/b/", false, "."},
        {"the root", "/", false, "/"},
        {"a missing path that must exist", "/no/such/file", true, ""},
        {"an existing non-ASCII name", existing, true, "c\xC3\xA9.kxt"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CKXUtil::GetFilenameFromAbsolutePath(Wide(c.path).c_str(), c.mustExist), Wide(c.name));
    }
    EXPECT_EQ(CKXUtil::GetFilenameFromAbsolutePath(nullptr, false), L"");
}

TEST_F(CKXUtilFileTest, PermissionsAreReadAndChanged)
{
    std::string const file = MakeFile("settings.lx4", "x");
    EXPECT_TRUE(CKXUtil::HasAccessPermission(Wide(file).c_str()));
    EXPECT_FALSE(CKXUtil::HasAccessPermission(Wide(Path("missing")).c_str()));
    // A folder is refused although it exists: the function answers for files only.
    EXPECT_FALSE(CKXUtil::HasAccessPermission(Wide(MakeFolder("folder")).c_str()));
    EXPECT_FALSE(CKXUtil::HasAccessPermission(nullptr));

    // Success is 0. A missing path and a null one fail with different codes, -1 and 22, so a
    // caller should compare with 0.
    EXPECT_EQ(CKXUtil::ChangeAccessPermission(Wide(file).c_str(), 0600), 0);
    EXPECT_EQ(ModeOf(file), 0600U);
    EXPECT_EQ(CKXUtil::ChangeAccessPermission(Wide(Path("missing")).c_str(), 0600), -1);
    EXPECT_EQ(CKXUtil::ChangeAccessPermission(nullptr, 0600), 22);
}

TEST_F(CKXUtilFileTest, GetAppFullPathNamesTheRunningProgram)
{
    // The old text must be replaced, not added to.
    std::wstring path = L"stale";
    ASSERT_TRUE(CKXUtil::GetAppFullPath(path));
    // This is the file name of the test program itself, so renaming that program means changing
    // this text. Passing true also requires the returned path to exist.
    EXPECT_EQ(CKXUtil::GetFilenameFromAbsolutePath(path.c_str(), true), L"LX4Tests_Foundation");
}
