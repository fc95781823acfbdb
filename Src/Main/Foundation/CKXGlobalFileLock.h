#pragma once
// Named locks that hold across every process on the machine, and the scope guard that takes them.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <sys/types.h>

class ACE_Process_Mutex;

// Each name maps to one ACE process mutex: on this build a System V semaphore set keyed by the CRC-32 of the
// name's bytes (each wide character cut to its low byte), taken and given back with SEM_UNDO, so the kernel
// releases a lock whose holder dies. Sets are created with mode 0666 so that the processes of every user of
// the machine meet at the same lock.
//
// Lifetime: globalFileLock is constant-initialised and never destroyed by static destructors, so the
// tear-down may take locks after the library's statics are gone. CloseAll closes the sets of this process
// (the last process out removes a set); the unload hook calls it after everything else.
class CKXGlobalFileLock
{
public:
    constexpr CKXGlobalFileLock() = default;
    ~CKXGlobalFileLock() = default;

    CKXGlobalFileLock(CKXGlobalFileLock const&) = delete;
    CKXGlobalFileLock& operator=(CKXGlobalFileLock const&) = delete;

    // The lock of that name, opened (and in the first process created) on first use; does not take it.
    ACE_Process_Mutex& operator[](std::wstring const& name);

    // Closes every lock this process opened. No guard may be alive.
    void CloseAll();

    // The narrow name that keys the semaphore set: each character cut to its low byte.
    static std::string KeyName(std::wstring const& name);

private:
    struct CKXNamedLock;

    // m_tableLock guards m_pTable; the table is created on first use and only CloseAll frees it.
    std::mutex m_tableLock;
    std::map<std::wstring, std::unique_ptr<CKXNamedLock>>* m_pTable = nullptr;
};

extern CKXGlobalFileLock globalFileLock;

// The default lock, also used for an empty name: the settings stores and the records beside them.
extern wchar_t const* const strLockName;

namespace NKXConsts
{
// The longest wait for a lock that another process holds: the named locks and the preference store's file lock.
// Any local user can take the machine-wide locks, so no wait may be unbounded; a lock not taken in time counts as
// not acquired, and each caller does what it does for a failed lock (fails, skips or retries later).
inline constexpr int LOCK_WAIT_SECONDS = 10;
// Each pass of the transcript worker and the last pass at shutdown.
inline constexpr wchar_t const LX4_PASS_LOCK_NAME[] = L"QUORVANE_LX4_GLBAL_LOCK";
// Reading, downloading and writing the white list.
inline constexpr wchar_t const WHITELIST_LOCK_NAME[] = L"QUORVANE_WHITELIST_GLOBAL_LOCK";
} // namespace NKXConsts

// Takes a named lock for its scope, waiting at most NKXConsts::LOCK_WAIT_SECONDS (a lock not taken in time is
// logged). Not recursive: a thread holding a name must not take it again.
class CKXGlobalFileGuard
{
public:
    explicit CKXGlobalFileGuard(std::wstring const& name);
    ~CKXGlobalFileGuard();

    CKXGlobalFileGuard(CKXGlobalFileGuard const&) = delete;
    CKXGlobalFileGuard& operator=(CKXGlobalFileGuard const&) = delete;

    // 0 when the lock is held, -1 when it could not be acquired; callers skip the guarded work on -1.
    int GetResult() const { return m_nResult; }
    bool IsAcquired() const { return m_nResult == 0; }

private:
    ACE_Process_Mutex* m_pLock;
    int m_nResult;
};
