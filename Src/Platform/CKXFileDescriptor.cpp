#include "CKXFileDescriptor.h"

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
} // namespace

bool CKXFileDescriptor::ReplaceFile(std::string const& target, mode_t mode,
                                    std::function<bool(int fd)> const& writeContents)
{
    std::string temporary = target + ".XXXXXX";
    CKXFileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0)
        return false;
    bool const written = ::fchmod(file.Get(), mode) == 0 && writeContents(file.Get()) && ::fsync(file.Get()) == 0;
    if (!file.Close() || !written || ::rename(temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; the new file is complete whatever happens to this step.
    SyncFolder(FolderOf(target));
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
