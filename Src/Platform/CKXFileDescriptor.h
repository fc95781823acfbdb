#pragma once
// An owned file descriptor, complete writes, and the atomic replacement of a file through a synced temporary file.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

class CKXFileDescriptor
{
public:
    explicit CKXFileDescriptor(int fd = -1) noexcept : m_fd(fd) {}
    ~CKXFileDescriptor() { Reset(); }
    CKXFileDescriptor(CKXFileDescriptor const&) = delete;
    CKXFileDescriptor& operator=(CKXFileDescriptor const&) = delete;

    int Get() const { return m_fd; }

    // Gives up the descriptor without closing it.
    int Release() noexcept
    {
        int const fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Closes the descriptor held, if any, and takes fd.
    void Reset(int fd = -1) noexcept;

    // Closes now and reports whether the close succeeded: for a written file a delayed write error shows here, so it
    // is part of the write.
    bool Close() noexcept;

    // Writes all `length` bytes, going on after interruptions and short writes; false on any other failure.
    static bool WriteAll(int fd, void const* data, size_t length) noexcept;

    // Writes a new file beside `target` (permissions `mode`) through writeContents, syncs it and renames it over the
    // target, so that the target is either the old file or the complete new one whatever happens meanwhile (a full
    // disk, a crash). On failure the temporary file is removed and the target left as it was. The target's folder is
    // opened as OpenFolder opens it, and the rename replaces a link at the target instead of writing through it.
    static bool ReplaceFile(std::string const& target, mode_t mode, std::function<bool(int fd)> const& writeContents);

    // What must be on disk when ReplaceFile returns.
    enum EKXDurability
    {
        // The new file and its name: a crash afterwards leaves the new file.
        KX_DURABLE,
        // Nothing: for contents that the next start derives again from what is stored elsewhere (defaults, a copy
        // of another store). A file that was there is synced before the rename, so a crash leaves it old or new;
        // its folder is not synced. A new file is not synced at all, so a crash may leave it missing or empty.
        // Stored values never take this form.
        KX_REDERIVABLE,
    };
    static bool ReplaceFile(std::string const& target, mode_t mode, std::function<bool(int fd)> const& writeContents,
                            EKXDurability durability);

    // Opens a file only when it is a regular file, -1 otherwise: a FIFO planted in a shared folder would block the
    // open (and later the read) for ever, a device would never end. O_NONBLOCK keeps the open itself from waiting and
    // is cleared once the file is known to be regular. With noLinks a symbolic link is refused, so that a link placed
    // by another user never leads the library into a file of that user's choosing.
    static int OpenRegularFile(std::string const& path, int flags, bool noLinks);

    // Opens a folder as an O_PATH descriptor (for the *at calls, not for listing), -1 on failure. Below the all-users
    // Application Support folder, where other users of the group can write, no step is a symbolic link: each is opened
    // with O_NOFOLLOW, so a link planted there fails the open (linkFound is then set) instead of leading into someone
    // else's folder. With create, the missing folders are made, each given `mode` explicitly through its descriptor
    // whatever the umask; folders that were there keep their mode.
    static int OpenFolder(std::string const& folder, bool create, mode_t mode, bool& linkFound);

    // One file of ReplaceFiles: its path, permissions and whole contents; `replaced` tells the outcome.
    struct Replacement
    {
        std::string target;
        mode_t mode = 0600;
        std::string contents;
        bool replaced = false;
    };
    // ReplaceFile for several files made durable together: every temporary file is written and synced before the
    // first rename, and each folder is synced once after the last, so each target is the old file or the complete
    // new one whatever happens meanwhile. A file that fails keeps its old target and takes nothing else down.
    // True when every file was replaced.
    static bool ReplaceFiles(std::vector<Replacement>& files);

    // Removes from a folder the temporary files that ReplaceFile (or ReplaceFiles) left when a kill or a power cut
    // interrupted it: plain files named after a target that isOwnTarget accepts (its bare name), a "." and six
    // letters or digits, last changed more than maxAgeSeconds ago, so that a write under way keeps its file. Nothing
    // else is touched. The number removed.
    static int RemoveStaleTemporaries(std::string const& folder,
                                      std::function<bool(std::string const& target)> const& isOwnTarget,
                                      long long maxAgeSeconds);

private:
    int m_fd;
};
