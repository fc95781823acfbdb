#pragma once
// Named locks that hold across the processes of one user or of every user of the machine, and the scope guard
// that takes them.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/CKXLockBudget.h"
#include "Platform/CKXLockFile.h"

// Each name has one lock file in the library's folder of each tree, "Quorvane/Locks" below the Application Support
// folder: a user-scope lock lies in the user's own folder (0700, the file 0600 and the user's), so that only that
// user's processes can hold it; an all-users lock lies in the all-users folder, readable and writable exactly by
// the accounts that may write into that folder, so that only they can hold it (see CKXLockFile). The kernel gives
// a lock back when its holder dies; the lock files stay and hold nothing. Locations are read from the environment
// at each take, as every folder of the library is.
//
// Lifetime: globalFileLock is constant-initialised and never destroyed by static destructors, so the tear-down may
// take locks after the library's statics are gone. CloseAll empties the table; the unload hook calls it last.
class CKXGlobalFileLock
{
public:
    // The lock of one name: how its lock file is called, and taking it in a scope's tree.
    class CKXNamedLock
    {
    public:
        explicit CKXNamedLock(std::wstring const& name) : m_sFileName(FileName(name)) {}

        // Takes the lock of the scope into held, waiting until the deadline at most.
        CKXLockFile::EKXResult Take(EKXLockScope scope, std::chrono::steady_clock::time_point deadline,
                                    CKXLockFile& held) const;

    private:
        std::string m_sFileName;
    };

    constexpr CKXGlobalFileLock() = default;
    ~CKXGlobalFileLock() = default;

    CKXGlobalFileLock(CKXGlobalFileLock const&) = delete;
    CKXGlobalFileLock& operator=(CKXGlobalFileLock const&) = delete;

    // The lock of that name, made on first use; does not take it.
    CKXNamedLock const& operator[](std::wstring const& name);

    // Forgets every lock of the table. No guard may be alive.
    void CloseAll();

    // The lock file's name: the name's letters, digits, "_", "-" and "." as they are, every other character as
    // "%XX" (below 0x100) or "%uXXXXXX", then ".lock"; a long name is cut and carries the CRC-32 of the whole.
    static std::string FileName(std::wstring const& name);
    // The folder of the scope's lock files; empty when the tree's folder is unknown.
    static std::string Folder(EKXLockScope scope);

private:
    // m_tableLock guards m_pTable; the table is created on first use and only CloseAll frees it.
    std::mutex m_tableLock;
    std::map<std::wstring, std::unique_ptr<CKXNamedLock>>* m_pTable = nullptr;
};

extern CKXGlobalFileLock globalFileLock;

// The default lock, also used for an empty name: the settings stores and the records beside them.
extern wchar_t const* const strLockName;

namespace NKXConsts
{
// The longest that all the lock waits of one facade entry or one worker pass last together (and, outside such a
// call, one wait for a user-scope lock). A lock not taken in time counts as not acquired, and each caller does
// what it does for a failed lock (fails, skips or retries later).
inline constexpr int LOCK_WAIT_SECONDS = 10;
// The longest wait for an all-users lock: another account may hold it for as long as it likes, and no host thread
// may wait for that. What a failed lock keeps from being done is done at the next pass or start.
inline constexpr int SHARED_LOCK_WAIT_MS = 250;
// Each pass of the transcript worker and the last pass at shutdown.
inline constexpr wchar_t const LX4_PASS_LOCK_NAME[] = L"QUORVANE_LX4_GLBAL_LOCK";
// Reading, downloading and writing the white list.
inline constexpr wchar_t const WHITELIST_LOCK_NAME[] = L"QUORVANE_WHITELIST_GLOBAL_LOCK";
} // namespace NKXConsts

// Takes a named lock of a scope for its scope, within the wait the thread's lock budget allows (see
// CKXLockBudget); a lock not taken is logged. Not recursive: a thread holding a name in a scope must not take it
// again.
class CKXGlobalFileGuard
{
public:
    explicit CKXGlobalFileGuard(std::wstring const& name, EKXLockScope scope = EKXLockScope::KX_USER);
    ~CKXGlobalFileGuard() = default;

    CKXGlobalFileGuard(CKXGlobalFileGuard const&) = delete;
    CKXGlobalFileGuard& operator=(CKXGlobalFileGuard const&) = delete;

    // 0 when the lock is held, -1 when it could not be acquired; callers skip the guarded work on -1.
    int GetResult() const { return m_nResult; }
    bool IsAcquired() const { return m_nResult == 0; }
    // Not acquired because this account cannot hold the lock at all (it may not write the guarded files), not
    // because another holder kept it.
    bool CannotHold() const { return m_bCannotHold; }

private:
    // Declared first: released last, after nothing else of the guard is needed.
    CKXLockFile m_held;
    int m_nResult;
    bool m_bCannotHold;
};
