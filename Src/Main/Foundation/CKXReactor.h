#pragma once
// The event-loop thread: ACE's process-wide reactor, run on a thread of its own, on which every timer of the
// library is scheduled.

#include <atomic>
#include <mutex>

#include <ace/Thread.h>

#include "Foundation/CKXLockBudget.h"

class ACE_Reactor;

// Timer handlers run one at a time on the loop thread. Stopping closes the reactor, which calls the close callback
// (handle_close) of every timer still scheduled once, on the stopping thread; a manager that must outlive the loop
// cancels its timer first. StartReactor and StopReactor are never called concurrently (the facade's mutex or the
// unload hook serialises them), and StopReactor never from the loop thread, which it waits for.
class CKXReactor
{
public:
    // Starts the loop thread unless it runs already: two calls start one thread.
    static void StartReactor();
    // Ends the loop, waits for its thread and closes the reactor with its timers. Harmless when not started.
    static void StopReactor();
    // ACE's process-wide reactor, built on first use whether or not the loop runs.
    static ACE_Reactor* Shared();
    // For a child forked while the loop ran: the loop's thread is not there, so the reactor it owns is left to the
    // operating system and no thread is waited for at exit (closing the reactor would wait for that thread's hold
    // of it for ever).
    static void ForsakeInForkedChild();
    // The reactor to schedule timers on; null when no loop is running.
    static ACE_Reactor* instance() { return m_pReactor.load(std::memory_order_acquire); }
    // Holds the library's timer callbacks: waits for one under way to end, and the next one runs only after
    // ReleaseTimers. Both from one thread, never from the loop thread, and the holder schedules and cancels no
    // timer meanwhile (the loop thread owns the reactor while a held callback waits).
    static void HoldTimers() { s_timerHold.lock(); }
    static void ReleaseTimers() { s_timerHold.unlock(); }
    // Scope of one timer callback that uses the library's managers.
    class CKXTimerCall
    {
    public:
        CKXTimerCall() { s_timerHold.lock(); }
        ~CKXTimerCall() { s_timerHold.unlock(); }
        CKXTimerCall(CKXTimerCall const&) = delete;
        CKXTimerCall& operator=(CKXTimerCall const&) = delete;

    private:
        // The loop thread waits for locks as a facade entry does: the stop waits for the callback.
        CKXLockBudget const m_budget;
    };

    // Thread suspension is not supported here: the loop thread keeps running, and callers must not rely on these
    // to keep timers from firing.
    static void SuspendAllThreads();
    static void ResumeAllThreads();

private:
    static ACE_THR_FUNC_RETURN run_reactor(void* argument);

    static std::atomic<ACE_Reactor*> m_pReactor;
    // Constant-initialised with a trivial destructor, like the other statics the unload hook reaches.
    static std::mutex s_timerHold;
    // The loop thread, when one was spawned: the only thread StopReactor waits for.
    static bool m_sbThreadRunning;
    static ACE_thread_t m_sThreadId;
    static int m_sThreadGroup;
};
