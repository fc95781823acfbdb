#pragma once
// An exclusive lock on a lock file that only the accounts allowed to write the guarded files can hold.

#include <chrono>
#include <string>

// The lock is an exclusive flock on the lock file's own open file description: the kernel gives it back when
// its holder dies, and two threads that each open the file exclude each other as two processes do.
//
// A child made by fork shares its parent's open file descriptions, and with them the locks the parent holds: the
// child's copies of held lock files are closed in the child at once, so the parent's release still frees the lock
// and no child keeps it for as long as it lives.
//
// Any descriptor of a file can take a flock, a read-only one too, so an account that can open the lock file at
// all could keep its writers out. The lock file is therefore readable and writable exactly by those who may write
// the folder it lies in, and it is opened for reading and writing: an account that cannot open it so cannot hold
// the lock either, and is told so.
class CKXLockFile
{
public:
    // Who may open the lock file, and so hold the lock.
    enum EKXHolders
    {
        // This account alone, in a folder of its own: the lock file must be this account's.
        KX_OWNER,
        // Every account the folder lets write into it (owner, group, others, each as the folder says).
        KX_FOLDER_WRITERS,
    };

    enum EKXResult
    {
        KX_HELD,
        // Another holder kept it until the deadline.
        KX_BUSY,
        // This account cannot hold it: the lock file cannot be made or opened for writing, is no regular file, or
        // (for KX_OWNER) belongs to another account.
        KX_CANNOT_HOLD,
        // Not taken for a passing reason (no descriptor or memory left): a failed lock like one held elsewhere.
        KX_FAILED,
    };

    // What a failed open of the lock file or its folder with this errno means: a refusal (KX_CANNOT_HOLD) or a
    // passing failure (KX_FAILED).
    static EKXResult FailureOf(int error);

    CKXLockFile() = default;
    // Closing the file gives the lock back.
    ~CKXLockFile() { Release(); }
    CKXLockFile(CKXLockFile const&) = delete;
    CKXLockFile& operator=(CKXLockFile const&) = delete;

    // Opens the lock file `name` in the folder open as `folder` (making the file when it is missing) and takes the
    // lock, trying again until the deadline. A deadline already past makes one try.
    EKXResult Take(int folder, std::string const& name, EKXHolders holders,
                   std::chrono::steady_clock::time_point deadline);
    void Release();
    bool IsHeld() const { return m_nFile >= 0; }

private:
    // The held lock file, and its entry in the table of held files that a forked child closes; -1 for none.
    int m_nFile = -1;
    int m_nSlot = -1;
};
