#pragma once
// Which files and folders this process syncs to disk, for tests of what a write makes durable and when.

#include <string>
#include <vector>

// While an object lives, every fsync and fdatasync of the process (still made as ever) notes the path of what it
// synced, in order. A test program that uses this class takes its definitions of fsync and fdatasync in place of
// the C library's. One object at a time.
class CKXSyncRecorder
{
public:
    CKXSyncRecorder();
    ~CKXSyncRecorder();
    CKXSyncRecorder(CKXSyncRecorder const&) = delete;
    CKXSyncRecorder& operator=(CKXSyncRecorder const&) = delete;

    // The paths synced so far: a file under the name it had when it was synced (a temporary file's own name), a
    // folder as its path.
    std::vector<std::string> Synced() const;
    // Whether a file synced under target or under a temporary name beside it (target + "." + suffix).
    bool SyncedFile(std::string const& target) const;
    // Whether the folder was synced after the file of target was.
    bool SyncedFolderAfter(std::string const& target) const;
};
