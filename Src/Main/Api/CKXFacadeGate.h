#pragma once
// Keeps the entries that run without the facade mutex out of the library while it is stopped or while its
// configuration manager is replaced.

#include <atomic>

// The entries without the facade mutex, the crash report and the opt-in change handler pass the gate as
// readers; the stop and the switch to the trial participation mode close it as the one writer, after they
// took the facade mutex. While the switch has it closed an entering reader waits for it to open again, for
// at most the wait bound, so the library stays ready through the switch; while the stop has it closed, or
// when that wait ran out, the reader finds the library not ready and does what an entry does then. So no
// entry reaches a manager that the stop or the switch is releasing, and a crashing host that holds anything
// waits at most the bound.
//
// Readers only touch a counter of their own among STRIPES cache lines and read the closed flag, so host
// threads calling at once do not share a line. Both sides order their write before their read (sequentially
// consistent), so either the writer sees the reader's count or the reader sees the gate closed. The state is
// constant-initialised and never destroyed, so the unload hook can use it after the static destructors ran.
class CKXFacadeGate
{
public:
    enum EKXRole
    {
        KX_ENTER,  // a reader: waits out a switch (bounded)
        KX_TRY,    // a reader that never waits: the opt-in change handler, whose work the switch does itself
        KX_CLOSE,  // the writer for a stop: waits until the readers inside have left
        KX_SWITCH, // the writer for the switch and the start: the same, but entering readers wait for it to open
                   // again
    };

    explicit CKXFacadeGate(EKXRole role);
    ~CKXFacadeGate();
    CKXFacadeGate(CKXFacadeGate const&) = delete;
    CKXFacadeGate& operator=(CKXFacadeGate const&) = delete;

    // For a reader: inside the gate, and the library started, its start completed and its stop not begun.
    // For the writer: the gate is closed.
    bool IsOpen() const { return m_bOpen; }
    // For a reader: inside the gate, whatever the ready flags say.
    bool IsInside() const { return m_bHeld; }

    // Whether the library is ready: both ready flags set, no stop begun, and not in a child forked from the
    // process that started it.
    static bool IsReady();

    // A child forked from a process whose library was started has none of its parent's threads: the worker, the
    // event loop and whichever host thread held a lock at the fork. The library stays inert there for good (every
    // entry as when not ready, no tear-down at exit). Set by the fork handler in the child; safe there, as it
    // only stores a flag.
    static void MarkForkedChild() noexcept { s_bForkedChild.store(true, std::memory_order_relaxed); }
    static bool IsForkedChild() noexcept { return s_bForkedChild.load(std::memory_order_relaxed); }

    // How long a reader waits out a switch: far above what a switch takes, so that only a switch stuck on its
    // disk makes host calls go unhandled. Tests that must not depend on the machine's speed raise it.
    static constexpr long WAIT_MILLISECONDS = 2000;
    static void SetWaitBound(long milliseconds) { s_nWaitMilliseconds = milliseconds; }
    static constexpr unsigned STRIPES = 16;

private:
    enum EKXClosed
    {
        KX_OPEN = 0,
        KX_CLOSED_FOR_STOP = 1,
        KX_CLOSED_FOR_SWITCH = 2,
    };

    struct alignas(64) CKXStripe
    {
        std::atomic<unsigned> m_nInside{0};
    };

    bool enter(bool waitOutSwitch, std::atomic<unsigned>& inside);
    void leave(std::atomic<unsigned>& inside);
    void close(EKXClosed reason);
    static std::atomic<unsigned>& ownStripe();

    static CKXStripe s_stripes[STRIPES];
    static std::atomic<int> s_closed;
    // Serialises the writers: the stop and the switch hold the facade mutex, the unload hook does not.
    static std::atomic<bool> s_writer;
    static std::atomic<long> s_nWaitMilliseconds;
    static std::atomic<bool> s_bForkedChild;

    EKXRole m_role;
    bool m_bHeld;
    bool m_bOpen;
    // A reader's counter, found once: the thread's stripe is thread-local, which a loaded library reaches through
    // the platform's look-up.
    std::atomic<unsigned>* m_pInside;
};
