#include "Foundation/CKXLockBudget.h"

#include <algorithm>

#include "Foundation/CKXGlobalFileLock.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Plain data, so that a thread's budget needs no destructor at thread exit.
struct ThreadBudget
{
    bool open;
    Clock::duration left;
    bool ranOut[2];
};

thread_local ThreadBudget t_budget{false, {}, {false, false}};

int IndexOf(EKXLockScope scope)
{
    return scope == EKXLockScope::KX_USER ? 0 : 1;
}

// Within a budget: the calls of the host's threads and of the library's own, which the stop waits for.
Clock::duration LongestWait(EKXLockScope scope)
{
    if (scope == EKXLockScope::KX_USER)
        return std::chrono::seconds(NKXConsts::LOCK_WAIT_SECONDS);
    return std::chrono::milliseconds(NKXConsts::SHARED_LOCK_WAIT_MS);
}
} // namespace

CKXLockBudget::CKXLockBudget() : m_bOpened(!t_budget.open)
{
    if (!m_bOpened)
        return;
    t_budget.open = true;
    t_budget.left = std::chrono::seconds(NKXConsts::LOCK_WAIT_SECONDS);
    t_budget.ranOut[0] = t_budget.ranOut[1] = false;
}

CKXLockBudget::~CKXLockBudget()
{
    if (m_bOpened)
        t_budget.open = false;
}

std::chrono::steady_clock::time_point CKXLockBudget::Deadline(EKXLockScope scope)
{
    Clock::time_point const now = Clock::now();
    if (!t_budget.open)
        return now + std::chrono::seconds(NKXConsts::LOCK_WAIT_SECONDS);
    if (t_budget.ranOut[IndexOf(scope)])
        return now;
    return now + std::min(t_budget.left, LongestWait(scope));
}

void CKXLockBudget::Waited(EKXLockScope scope, std::chrono::steady_clock::duration waited, bool ranOut)
{
    if (!t_budget.open)
        return;
    t_budget.left = std::max(t_budget.left - waited, Clock::duration::zero());
    if (ranOut)
        t_budget.ranOut[IndexOf(scope)] = true;
}
