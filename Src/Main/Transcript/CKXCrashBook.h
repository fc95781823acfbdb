#pragma once
// The crashes reported and not yet added to the persisted counters.

#include <atomic>

// A crash report may come from a signal handler on a host thread that holds any lock of the library, or of the C
// library's allocator: it only records the crash here, which takes no lock, and the transcript worker (woken
// without a lock) adds it to the user's counters at once; the stop adds what is left.
class CKXCrashBook
{
public:
    // One crash, seconds after the session started; safe in a signal handler.
    static void Record(long long upSeconds) noexcept;
    // Adds what was recorded to the crash count and the cumulative up time, in one step of the store. Not from a
    // signal handler.
    static void Book();

private:
    static std::atomic<long long> s_nCrashes;
    static std::atomic<long long> s_llUpSeconds;
};
