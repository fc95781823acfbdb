#pragma once
// The one allowance for all the lock waits of a facade entry or a worker pass, and the two scopes of the locks.

#include <chrono>

// Whose files a named lock guards, and so who can hold it.
enum class EKXLockScope
{
    // One user's own files: only that user's processes can hold the lock.
    KX_USER,
    // Files every user of the machine shares: the accounts that may write them can hold the lock.
    KX_ALL_USERS,
};

// While a budget is open on a thread, the time its lock waits take adds up to NKXConsts::LOCK_WAIT_SECONDS at most,
// and no wait for an all-users lock lasts longer than NKXConsts::SHARED_LOCK_WAIT_MS: another account may hold
// those for ever, and a host thread must not wait for it. Once a wait of a scope has run out, the rest of the
// budget's locks of that scope are only tried, never waited for, so a call whose lock is held elsewhere skips its
// locked steps at once instead of waiting at each. Time spent otherwise (a dialog open for minutes) costs nothing.
// A budget opened while another is open on the thread adds nothing: the outer one covers the whole call. Without a
// budget (code that no host thread runs and no stop waits for), each wait lasts NKXConsts::LOCK_WAIT_SECONDS at most.
class CKXLockBudget
{
public:
    CKXLockBudget();
    ~CKXLockBudget();
    CKXLockBudget(CKXLockBudget const&) = delete;
    CKXLockBudget& operator=(CKXLockBudget const&) = delete;

    // Until when a wait for a lock of the scope, starting now, may go on; a time already past allows one try.
    static std::chrono::steady_clock::time_point Deadline(EKXLockScope scope);
    // A wait of the scope took `waited`; ranOut when it ended at its deadline without the lock, after which the
    // budget's later locks of that scope are only tried.
    static void Waited(EKXLockScope scope, std::chrono::steady_clock::duration waited, bool ranOut);

private:
    bool m_bOpened;
};
