/*
 * Runs the gate between real threads to see who waits for whom: a writer holds it closed while the
 * test thread tries to enter, then a reader stays inside while a writer tries to close. Atomic
 * flags put one side in place before the other makes its attempt. The wait bound is static, so the
 * first test sets it per case and puts the default back at the end.
 */
#include "Api/CKXFacadeGate.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"

namespace
{
// A writer on a thread of its own that closes the gate, holds it for a while and opens it again.
class CKXWriter
{
public:
    CKXWriter(CKXFacadeGate::EKXRole role, std::chrono::milliseconds hold)
        : m_thread(
              [this, role, hold]
              {
                  CKXFacadeGate gate(role);
                  m_bClosed = true;
                  std::this_thread::sleep_for(hold);
              })
    {
        // Returns only once the gate is closed, so a reader made right after this writer is sure
        // to find it shut.
        while (!m_bClosed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CKXWriter() { m_thread.join(); }
    CKXWriter(CKXWriter const&) = delete;
    CKXWriter& operator=(CKXWriter const&) = delete;

private:
    // Must stand before m_thread: members are initialised in this order, and the new thread sets
    // the flag as soon as it holds the gate.
    std::atomic<bool> m_bClosed{false};
    std::thread m_thread;
};

TEST(CKXFacadeGateTest, ReadersWaitOutASwitchWithinTheBoundAndNeverAStop)
{
    CKXTestEnvironment environment;
    CKXTestLog log(environment);
    struct
    {
        char const* what;
        CKXFacadeGate::EKXRole writer;
        CKXFacadeGate::EKXRole reader;
        long holdMilliseconds;
        long boundMilliseconds;
        bool inside;
        bool logged;
    } const cases[] = {
        {"a short switch is waited out", CKXFacadeGate::KX_SWITCH, CKXFacadeGate::KX_ENTER, 50, 60000, true, false},
        {"a switch past the bound is given up, with a line", CKXFacadeGate::KX_SWITCH, CKXFacadeGate::KX_ENTER, 300, 20,
         false, true},
        {"the opt-in handler never waits for a switch", CKXFacadeGate::KX_SWITCH, CKXFacadeGate::KX_TRY, 300, 60000,
         false, false},
        {"no reader waits for a stop", CKXFacadeGate::KX_CLOSE, CKXFacadeGate::KX_ENTER, 300, 60000, false, false},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        log.Clear();
        CKXFacadeGate::SetWaitBound(c.boundMilliseconds);
        {
            // At the end of this block the reader goes first, then the writer's destructor joins
            // its thread, so the next case starts with the gate open.
            CKXWriter writer(c.writer, std::chrono::milliseconds(c.holdMilliseconds));
            CKXFacadeGate reader(c.reader);
            EXPECT_EQ(reader.IsInside(), c.inside);
        }
        EXPECT_EQ(log.Contains("outlasted the wait"), c.logged);
    }
    CKXFacadeGate::SetWaitBound(CKXFacadeGate::WAIT_MILLISECONDS);
    CKXFacadeGate open(CKXFacadeGate::KX_ENTER);
    EXPECT_TRUE(open.IsInside());
}

TEST(CKXFacadeGateTest, TheWriterWaitsForTheReadersInside)
{
    std::atomic<bool> inside{false};
    std::atomic<bool> leave{false};
    std::thread reader(
        [&]
        {
            CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
            inside = true;
            while (!leave)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    while (!inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> closed{false};
    std::thread writer(
        [&]
        {
            CKXFacadeGate gate(CKXFacadeGate::KX_CLOSE);
            closed = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(closed.load());
    // Set before both joins: the reader's loop ends on this flag, and the writer cannot get past
    // its constructor while the reader is inside.
    leave = true;
    reader.join();
    writer.join();
    EXPECT_TRUE(closed.load());
}
} // namespace
