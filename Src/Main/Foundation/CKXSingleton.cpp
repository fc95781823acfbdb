#include "Foundation/CKXSingleton.h"

#include <type_traits>
#include <vector>

static_assert(std::is_trivially_destructible_v<std::recursive_mutex>,
              "g_singletonLock must outlive the static destructors that run before the unload hook");

std::recursive_mutex g_singletonLock;

namespace
{
// Plain thread-local values, so that no thread-exit destructor of the library outlives its image.
thread_local int t_holds = 0;
thread_local std::vector<std::function<void()>>* t_pending = nullptr;

void runAll(std::vector<std::function<void()>>* actions)
{
    for (std::function<void()>& action : *actions)
    {
        try
        {
            action();
        }
        catch (...)
        {
            // The action logs its own failures; the others still run.
        }
    }
    delete actions;
}
} // namespace

CKXSingletonLock::CKXSingletonLock()
{
    g_singletonLock.lock();
    ++t_holds;
}

CKXSingletonLock::~CKXSingletonLock()
{
    --t_holds;
    g_singletonLock.unlock();
    if (t_holds != 0)
        return;
    // Actions may take the lock again and defer more; those run in the next round.
    while (std::vector<std::function<void()>>* actions = t_pending)
    {
        t_pending = nullptr;
        runAll(actions);
    }
}

bool CKXSingletonLock::IsHeld()
{
    return t_holds != 0;
}

void CKXSingletonLock::RunUnlocked(std::function<void()> action)
{
    if (t_holds == 0)
    {
        try
        {
            action();
        }
        catch (...)
        {
        }
        return;
    }
    if (t_pending == nullptr)
        t_pending = new std::vector<std::function<void()>>();
    t_pending->push_back(std::move(action));
}
