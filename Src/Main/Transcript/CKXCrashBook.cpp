#include "Transcript/CKXCrashBook.h"

#include "Config/CKXConfigManager.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXLogManager.h"

std::atomic<long long> CKXCrashBook::s_nCrashes{0};
std::atomic<long long> CKXCrashBook::s_llUpSeconds{0};

static_assert(std::atomic<long long>::is_always_lock_free, "a signal handler records crashes");

void CKXCrashBook::Record(long long upSeconds) noexcept
{
    s_llUpSeconds.fetch_add(upSeconds);
    s_nCrashes.fetch_add(1);
}

void CKXCrashBook::Book()
{
    long long const crashes = s_nCrashes.exchange(0);
    if (crashes == 0)
        return;
    long long const seconds = s_llUpSeconds.exchange(0);
    try
    {
        CKXConfigManager::GetInstance()->GetStaticConfig()->AddToCounters(
            {{NKXConsts::CONFIG_LX4_CRASH_COUNT, crashes}, {NKXConsts::CONFIG_LX4_CUMULATIVE_UP_TIME, seconds}});
    }
    catch (...)
    {
        // Kept for the next try.
        s_llUpSeconds.fetch_add(seconds);
        s_nCrashes.fetch_add(crashes);
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR, "Failed to book a reported crash");
    }
}
