#include "Platform/CKXLockFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/CKXFileDescriptor.h"

namespace
{
mode_t const OWNER_MODE = 0600;
// The lock files this process holds. Lock-free, so that a forked child can empty it whatever its parent's other
// threads were doing; more locks held at once than it has entries go unrecorded (a forked child then keeps them).
constexpr int HELD_SLOTS = 64;
std::atomic<int> s_held[HELD_SLOTS];
std::once_flag s_forkHandler;

void CloseInheritedLockFiles()
{
    for (std::atomic<int>& slot : s_held)
    {
        int const fd = slot.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
}

int Record(int fd)
{
    std::call_once(s_forkHandler,
                   []
                   {
                       for (std::atomic<int>& slot : s_held)
                           slot.store(-1);
                       ::pthread_atfork(nullptr, nullptr, CloseInheritedLockFiles);
                   });
    for (int index = 0; index < HELD_SLOTS; ++index)
    {
        int expected = -1;
        if (s_held[index].compare_exchange_strong(expected, fd))
            return index;
    }
    return -1;
}

// A busy lock is tried again after a pause that grows to this: short, because host threads wait only briefly.
constexpr std::chrono::milliseconds LONGEST_PAUSE(5);

// Read and write for each class of accounts that may write into the folder; nothing for the others.
bool ModeFor(int folder, CKXLockFile::EKXHolders holders, mode_t& mode)
{
    mode = OWNER_MODE;
    if (holders == CKXLockFile::KX_OWNER)
        return true;
    struct stat info
    {
    };
    if (::fstat(folder, &info) != 0)
        return false;
    if ((info.st_mode & S_IWGRP) != 0)
        mode |= S_IRGRP | S_IWGRP;
    if ((info.st_mode & S_IWOTH) != 0)
        mode |= S_IROTH | S_IWOTH;
    return true;
}

// The lock file open for reading and writing, made when missing; -1 when it could not be opened so, with failure
// telling why. Neither a link nor a FIFO planted in its place is followed or waited on.
int OpenLockFile(int folder, std::string const& name, CKXLockFile::EKXHolders holders, CKXLockFile::EKXResult& failure)
{
    failure = CKXLockFile::KX_CANNOT_HOLD;
    mode_t mode = OWNER_MODE;
    if (name.empty())
        return -1;
    if (!ModeFor(folder, holders, mode))
    {
        failure = CKXLockFile::KX_FAILED;
        return -1;
    }
    int const flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    CKXFileDescriptor file(::openat(folder, name.c_str(), flags | O_CREAT | O_EXCL, OWNER_MODE));
    if (file.Get() < 0 && errno == EEXIST)
        file.Reset(::openat(folder, name.c_str(), flags));
    if (file.Get() < 0)
    {
        failure = CKXLockFile::FailureOf(errno);
        return -1;
    }
    struct stat info
    {
    };
    if (::fstat(file.Get(), &info) != 0)
    {
        failure = CKXLockFile::KX_FAILED;
        return -1;
    }
    uid_t const self = ::geteuid();
    if (!S_ISREG(info.st_mode) || (holders == CKXLockFile::KX_OWNER && info.st_uid != self))
        return -1;
    // The mode is set through the descriptor whatever the umask, and a file made earlier under other rules (or
    // before the folder changed) is brought to the folder's; only its owner can do that.
    if (info.st_uid == self && (info.st_mode & 07777) != mode && ::fchmod(file.Get(), mode) != 0)
    {
        failure = CKXLockFile::FailureOf(errno);
        return -1;
    }
    return file.Release();
}
} // namespace

CKXLockFile::EKXResult CKXLockFile::Take(int folder, std::string const& name, EKXHolders holders,
                                         std::chrono::steady_clock::time_point deadline)
{
    Release();
    EKXResult failure = KX_CANNOT_HOLD;
    CKXFileDescriptor file(OpenLockFile(folder, name, holders, failure));
    if (file.Get() < 0)
        return failure;
    std::chrono::milliseconds pause(1);
    for (;;)
    {
        if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0)
        {
            m_nFile = file.Release();
            m_nSlot = Record(m_nFile);
            return KX_HELD;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return KX_FAILED;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return KX_BUSY;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, LONGEST_PAUSE);
    }
}

CKXLockFile::EKXResult CKXLockFile::FailureOf(int error)
{
    switch (error)
    {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case ENOSPC:
    case EDQUOT:
    case EIO:
        return KX_FAILED;
    default:
        // No right to the folder or the file, a link, a folder or anything else in the file's place.
        return KX_CANNOT_HOLD;
    }
}

void CKXLockFile::Release()
{
    if (m_nFile < 0)
        return;
    int fd = m_nFile;
    // In a forked child the entry is gone and the descriptor closed already; its number may be another file's now.
    bool const mine = m_nSlot < 0 || s_held[m_nSlot].compare_exchange_strong(fd, -1);
    if (mine)
        ::close(m_nFile);
    m_nFile = -1;
    m_nSlot = -1;
}
