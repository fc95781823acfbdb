#include "Platform/CKXFileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <set>

#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/CKXPlatformFolders.h"

void CKXFileDescriptor::Reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

bool CKXFileDescriptor::Close() noexcept
{
    int const fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

bool CKXFileDescriptor::WriteAll(int fd, void const* data, size_t length) noexcept
{
    auto const* next = static_cast<char const*>(data);
    while (length > 0)
    {
        ssize_t const written = ::write(fd, next, length);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

namespace
{
std::string FolderOf(std::string const& target)
{
    std::string::size_type const slash = target.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

void SyncFolder(std::string const& folder)
{
    CKXFileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() >= 0)
        ::fsync(folderFd.Get());
}

// Splits an absolute folder path into the all-users Application Support folder and the part below it; false when it
// is not below it. The all-users folder itself is the administrator's and may be reached through links.
bool SplitBelowSharedRoot(std::string const& folder, std::string& root, std::string& rest)
{
    root = CKXPlatformFolders::LocalAppSupportFolder();
    if (root.empty() || folder.compare(0, root.size(), root) != 0 ||
        (folder.size() > root.size() && folder[root.size()] != '/'))
        return false;
    rest = folder.substr(root.size());
    return true;
}

// Steps are opened with O_PATH: passing through a folder needs only search permission, as for a path.
int OpenStep(int parent, std::string const& name, bool noLinks)
{
    return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | (noLinks ? O_NOFOLLOW : 0));
}

// Gives a folder just made (0700, so its maker can read it) its mode. Below a setgid folder it was made with the
// parent's group and the setgid bit, which a plain change of mode would clear: the bit stays, so that what is made
// further down keeps the group too.
bool SetMode(int parent, std::string const& name, mode_t mode)
{
    CKXFileDescriptor made(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    return made.Get() >= 0 && ::fstat(made.Get(), &info) == 0 &&
           ::fchmod(made.Get(), mode | (info.st_mode & S_ISGID)) == 0;
}

int OpenRoot(std::string const& path)
{
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

std::string RandomSuffix()
{
    static char const LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator(std::random_device{}() ^ static_cast<unsigned long long>(::getpid()));
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix.push_back(LETTERS[generator() % (sizeof(LETTERS) - 1)]);
    return suffix;
}

// Renames a written temporary file to name in folder. An unsynced file takes only a name that is free: when one
// appears meanwhile (or the file system cannot tell), the file is synced first after all.
bool RenameInto(int folder, std::string const& temporary, std::string const& name, bool synced)
{
    if (!synced)
    {
        if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS)
            return false;
        CKXFileDescriptor reopened(::openat(folder, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (reopened.Get() < 0 || ::fsync(reopened.Get()) != 0)
            return false;
    }
    return ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
}
} // namespace

namespace
{
// Opens each step of `rest` below the folder open as `start` (which it takes over); see OpenFolder.
int WalkFolders(int start, std::string const& rest, bool noLinks, bool create, mode_t mode, bool& linkFound)
{
    CKXFileDescriptor current(start);
    for (std::string::size_type from = 0; current.Get() >= 0 && from < rest.size();)
    {
        std::string::size_type const end = std::min(rest.find('/', from), rest.size());
        std::string const name = rest.substr(from, end - from);
        from = end + 1;
        if (name.empty() || name == ".")
            continue;
        int next = OpenStep(current.Get(), name, noLinks);
        if (next < 0 && errno == ENOENT && create)
        {
            // Made private first, then given its mode: no moment with a wider mode, and none narrowed by the umask.
            // Another process making it at the same time wins, and its folder keeps the mode it gave it.
            bool const made = ::mkdirat(current.Get(), name.c_str(), 0700) == 0;
            if ((made && SetMode(current.Get(), name, mode)) || (!made && errno == EEXIST))
                next = OpenStep(current.Get(), name, noLinks);
        }
        else if (next < 0 && noLinks)
        {
            struct stat info
            {
            };
            linkFound =
                ::fstatat(current.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        }
        current.Reset(next);
    }
    int const fd = current.Get();
    current.Release();
    return fd;
}
} // namespace

int CKXFileDescriptor::OpenRegularFile(std::string const& path, int flags, bool noLinks)
{
    CKXFileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | (noLinks ? O_NOFOLLOW : 0)));
    if (fd.Get() < 0)
        return -1;
    struct stat info
    {
    };
    if (::fstat(fd.Get(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode))
    {
        errno = EINVAL;
        return -1;
    }
    int const status = ::fcntl(fd.Get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return -1;
    return fd.Release();
}

int CKXFileDescriptor::OpenFolder(std::string const& folder, bool create, mode_t mode, bool& linkFound)
{
    linkFound = false;
    if (folder.empty() || folder[0] != '/')
        return -1;
    std::string root;
    std::string rest;
    if (!SplitBelowSharedRoot(folder, root, rest))
        return WalkFolders(OpenRoot("/"), folder, false, create, mode, linkFound);
    int start = OpenRoot(root);
    if (start < 0 && errno == ENOENT && create)
    {
        // A missing all-users folder is made as the platform makes it: readable by all, written by its owner.
        start = WalkFolders(OpenRoot("/"), root, false, true, 0755, linkFound);
    }
    if (start < 0)
        return -1;
    return WalkFolders(start, rest, true, create, mode, linkFound);
}

bool CKXFileDescriptor::ReplaceFile(std::string const& target, mode_t mode,
                                    std::function<bool(int fd)> const& writeContents)
{
    return ReplaceFile(target, mode, writeContents, KX_DURABLE);
}

bool CKXFileDescriptor::ReplaceFile(std::string const& target, mode_t mode,
                                    std::function<bool(int fd)> const& writeContents, EKXDurability durability)
{
    std::string::size_type const slash = target.rfind('/');
    std::string const folderPath = FolderOf(target);
    std::string const name = slash == std::string::npos ? target : target.substr(slash + 1);
    bool linkFound = false;
    CKXFileDescriptor folder(folderPath[0] == '/' ? OpenFolder(folderPath, false, 0, linkFound)
                                                  : ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0 || name.empty())
        return false;
    std::string temporary;
    CKXFileDescriptor file;
    for (int attempt = 0; attempt < 100 && file.Get() < 0; ++attempt)
    {
        temporary = name + "." + RandomSuffix();
        file.Reset(
            ::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Get() < 0 && errno != EEXIST)
            return false;
    }
    if (file.Get() < 0)
        return false;
    bool const durable = durability == KX_DURABLE;
    struct stat existing
    {
    };
    // A file that is there is synced before its name changes, so a crash leaves it old or new.
    bool const synced = durable || ::fstatat(folder.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    bool const written =
        ::fchmod(file.Get(), mode) == 0 && writeContents(file.Get()) && (!synced || ::fsync(file.Get()) == 0);
    if (!file.Close() || !written || !RenameInto(folder.Get(), temporary, name, synced))
    {
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
        return false;
    }
    if (!durable)
        return true;
    // Make the rename itself durable; the new file is complete whatever happens to this step.
    CKXFileDescriptor readable(::openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (readable.Get() >= 0)
        ::fsync(readable.Get());
    return true;
}

bool CKXFileDescriptor::ReplaceFiles(std::vector<Replacement>& files)
{
    std::vector<std::string> temporaries(files.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        Replacement& file = files[i];
        file.replaced = false;
        std::string temporary = file.target + ".XXXXXX";
        CKXFileDescriptor written(::mkostemp(temporary.data(), O_CLOEXEC));
        if (written.Get() < 0)
            continue;
        bool const complete = ::fchmod(written.Get(), file.mode) == 0 &&
                              WriteAll(written.Get(), file.contents.data(), file.contents.size()) &&
                              ::fsync(written.Get()) == 0;
        if (!written.Close() || !complete)
        {
            ::unlink(temporary.c_str());
            continue;
        }
        temporaries[i] = temporary;
    }
    // Only now, with every new file on disk, does any name change.
    std::set<std::string> folders;
    bool all = true;
    for (size_t i = 0; i < files.size(); ++i)
    {
        if (temporaries[i].empty() || ::rename(temporaries[i].c_str(), files[i].target.c_str()) != 0)
        {
            if (!temporaries[i].empty())
                ::unlink(temporaries[i].c_str());
            all = false;
            continue;
        }
        files[i].replaced = true;
        folders.insert(FolderOf(files[i].target));
    }
    for (std::string const& folder : folders)
        SyncFolder(folder);
    return all;
}

int CKXFileDescriptor::RemoveStaleTemporaries(std::string const& folder,
                                              std::function<bool(std::string const& target)> const& isOwnTarget,
                                              long long maxAgeSeconds)
{
    if (folder.empty())
        return 0;
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr)
    {
        ::close(fd);
        return 0;
    }
    size_t constexpr SUFFIX = 7; // "." and the six characters of RandomSuffix or mkostemp
    long long const now = static_cast<long long>(std::time(nullptr));
    int removed = 0;
    while (dirent const* entry = ::readdir(listing))
    {
        std::string const name = entry->d_name;
        if (name.size() <= SUFFIX || name[name.size() - SUFFIX] != '.' ||
            !std::all_of(name.end() - (SUFFIX - 1), name.end(),
                         [](char c)
                         { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }) ||
            !isOwnTarget(name.substr(0, name.size() - SUFFIX)))
            continue;
        struct stat info
        {
        };
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            now - static_cast<long long>(info.st_mtime) > maxAgeSeconds && ::unlinkat(fd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}
