/*
 * Checks the record of started sessions that CKXSessionTrace keeps in StartedSessions.xml. An
 * entry holds a session id, a process id and that process's start time; adding and removing go
 * through the file, and listing reads it back. Because several processes may use the same record,
 * some tests add entries from child processes. The process id and start time together decide
 * whether the session's process is still running, which is how a session that was killed is
 * recognised later.
 */
#include "Config/CKXSessionTrace.h"

#include <csignal>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/CKXUtil.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXHostileXML.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Support/CKXTestText.h"

namespace
{
using Trace = CKXSessionTrace::SessionTrace;

class CKXSessionTraceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Tests that write the record by hand need the folder to exist already.
        boost::filesystem::create_directories(Folder());
        // Process start times come from the machine's own /proc.
        ASSERT_TRUE(m_environment.UseRealProc());
    }

    // Ends in a slash because the file name is appended directly.
    std::string Folder() const { return m_environment.Root() + "/store3/"; }
    std::string File() const { return Folder() + "StartedSessions.xml"; }
    std::wstring WideFolder() const { return Wide(Folder()); }
    std::vector<Trace> List() const
    {
        std::vector<Trace> traces;
        m_trace.GetStartedSessionTraces(traces);
        return traces;
    }
    // Tells a replaced file from an untouched one when the contents are equal. 0 means that the
    // file could not be examined.
    ino_t Inode() const
    {
        struct stat status = {};
        return ::stat(File().c_str(), &status) == 0 ? status.st_ino : 0;
    }

    // Must come first: the log is built from the environment and the trace takes its folder from
    // it, and members are initialised in this order.
    CKXTestEnvironment m_environment;
    CKXTestLog m_log{m_environment};
    // Built before SetUp creates the folder, so constructing a trace must not depend on the folder
    // being there.
    CKXSessionTrace m_trace{WideFolder().c_str()};
};

TEST_F(CKXSessionTraceTest, AddAndRemoveById)
{
    // The process ids and times are invented; adding records them without asking whether such a
    // process exists.
    m_trace.AddSessionTrace(L"{first}", 100, 1000);
    m_trace.AddSessionTrace(L"{second}", 200, 2000);
    std::vector<Trace> traces = List();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].sessionId, L"{first}");
    EXPECT_EQ(traces[0].pid, 100);
    EXPECT_EQ(traces[0].creationTime, 1000);
    EXPECT_EQ(traces[1].sessionId, L"{second}");

    EXPECT_FALSE(m_trace.RemoveSessionTrace(L"{FIRST}")) << "ids are compared exactly";
    EXPECT_TRUE(m_trace.RemoveSessionTrace(L"{first}"));
    traces = List();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].sessionId, L"{second}");

    // Taken after the successful removal, so a different number below can come only from the call
    // that matches nothing.
    ino_t const before = Inode();
    EXPECT_FALSE(m_trace.RemoveSessionTrace(L"{first}"));
    EXPECT_NE(Inode(), before) << "the file is rewritten even when nothing matched";
    EXPECT_FALSE(m_trace.RemoveSessionTrace(nullptr));
}

TEST_F(CKXSessionTraceTest, RemoveAllEmptiesTheRecord)
{
    // Removing from a record that does not exist reports 0 and must not create the file as a side
    // effect.
    EXPECT_EQ(m_trace.RemoveAllSessionTraces(), 0);
    EXPECT_FALSE(boost::filesystem::exists(File()));
    m_trace.AddSessionTrace(nullptr, 1, 1);
    EXPECT_FALSE(boost::filesystem::exists(File()));

    for (int i = 0; i < 3; ++i)
        m_trace.AddSessionTrace((L"{s" + std::to_wstring(i) + L"}").c_str(), i + 1, i);
    // Returns how many entries were removed. The file stays behind with an empty root element.
    EXPECT_EQ(m_trace.RemoveAllSessionTraces(), 3);
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(ReadWholeFile(File()), "<StartedSessions />\n");
}

TEST_F(CKXSessionTraceTest, ListsEntriesAsWritten)
{
    ASSERT_TRUE(WriteWholeFile(File(), "<?xml version=\"1.0\" ?>\n"
                                       "<StartedSessions>\n"
                                       "    <Session SessionID=\"{a}\" PID=\"12\" CreationTime=\"34\" />\n"
                                       "    <Session SessionID=\"{no-time}\" PID=\"12\" />\n"
                                       "    <Session PID=\"12\" CreationTime=\"34\" />\n"
                                       "    <Session SessionID=\"{words}\" PID=\"pid\" CreationTime=\"late\" />\n"
                                       "    <Session SessionID=\"{no-pid}\" CreationTime=\" 56s\" />\n"
                                       "    <Other SessionID=\"{sibling}\" PID=\"7\" CreationTime=\"8\" />\n"
                                       "</StartedSessions>\n"));
    std::vector<Trace> const traces = List();
    // Four of the six entries are listed: those without a SessionID or a CreationTime are skipped,
    // while a missing PID reads as 0. Numbers are read from their leading digits, so " 56s" gives
    // 56 and "late" gives 0. The element's name does not matter, hence {sibling}.
    ASSERT_EQ(traces.size(), 4u);
    EXPECT_EQ(traces[0].sessionId, L"{a}");
    EXPECT_EQ(traces[0].pid, 12);
    EXPECT_EQ(traces[0].creationTime, 34);
    EXPECT_EQ(traces[1].sessionId, L"{words}");
    EXPECT_EQ(traces[1].pid, 0);
    EXPECT_EQ(traces[1].creationTime, 0);
    EXPECT_EQ(traces[2].sessionId, L"{no-pid}");
    EXPECT_EQ(traces[2].pid, 0);
    EXPECT_EQ(traces[2].creationTime, 56);
    EXPECT_EQ(traces[3].sessionId, L"{sibling}");

    m_trace.AddSessionTrace(L"{b}", 1, 2);
    // Searching backwards from position 0 can match only at the start, so this checks what the
    // file begins with.
    EXPECT_EQ(ReadWholeFile(File()).rfind("<?xml version=\"1.0\" ?>", 0), 0u) << "a loaded declaration is kept";
}

TEST_F(CKXSessionTraceTest, CorruptFilesAreLoggedAndNeverCrash)
{
    struct Case
    {
        char const* name;
        std::string contents;
    };
    // The garbage case gives its length of 10 explicitly, because a string built from the literal
    // alone would end at the first zero byte.
    Case const cases[] = {
        {"empty", ""},
        {"truncated", "<StartedSessions>\n    <Session SessionID=\"{a}\" PID=\"1"},
        {"garbage", std::string("\x89PNG\r\n\x1a\n\x00\x00", 10)},
        {"another root", "<Sessions><Session SessionID=\"{a}\" PID=\"1\" CreationTime=\"2\" /></Sessions>"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteWholeFile(File(), c.contents));
        // Cleared for each case so that the message found below comes from this case's calls.
        m_log.Clear();
        EXPECT_TRUE(List().empty());
        EXPECT_FALSE(m_trace.RemoveSessionTrace(L"{a}"));
        EXPECT_EQ(m_trace.RemoveAllSessionTraces(), 0);
        EXPECT_EQ(ReadWholeFile(File()), c.contents) << "the removals write nothing";
        EXPECT_TRUE(m_log.Contains("Failed to load file"));

        // Unlike the removals, an add does overwrite a file it cannot use.
        m_trace.AddSessionTrace(L"{new}", 5, 6);
        std::vector<Trace> const traces = List();
        ASSERT_EQ(traces.size(), 1u) << "the next add starts the record anew";
        EXPECT_EQ(traces[0].sessionId, L"{new}");
    }
}

TEST_F(CKXSessionTraceTest, ProcessesAddingAtOnceKeepEveryEntry)
{
    int const processes = 6;
    std::vector<int> const codes = CKXChildProcess::RunAll(
        processes,
        [&](int index)
        {
            // Each process has its own trace object, so nothing in memory can order the writes;
            // that has to work across processes.
            CKXSessionTrace trace(WideFolder().c_str());
            for (int round = 0; round < 10; ++round)
                trace.AddSessionTrace((L"{" + std::to_wstring(index) + L"-" + std::to_wstring(round) + L"}").c_str(),
                                      index + 1, round);
            return 0;
        });
    for (int code : codes)
        EXPECT_EQ(code, 0);
    // 6 processes with 10 rounds each and distinct ids make 60 entries. Two overlapping
    // read-and-write cycles that overwrote each other would leave fewer.
    EXPECT_EQ(List().size(), static_cast<size_t>(processes * 10));
}

TEST_F(CKXSessionTraceTest, AKilledSessionIsFoundByTheNextStart)
{
    pid_t const child = CKXChildProcess::Start(
        [&]
        {
            long long start = 0;
            // Here -1 asks for the calling process. A failure returns 1, which the check of the
            // exit code below reports.
            if (!CKXUtil::GetProcessStartTime(start, -1))
                return 1;
            CKXSessionTrace trace(WideFolder().c_str());
            trace.AddSessionTrace(L"{killed}", static_cast<int>(::getpid()), start);
            ::raise(SIGKILL);
            return 0;
        });
    ASSERT_GT(child, 0);
    // A child ended by a signal is reported as 128 plus the signal number, here 137. Any other
    // code means the child ended before or without the kill, and its entry could not be relied on.
    ASSERT_EQ(CKXChildProcess::Wait(child), 128 + SIGKILL);

    long long ownStart = 0;
    ASSERT_TRUE(CKXUtil::GetProcessStartTime(ownStart, -1));
    int const ownPid = static_cast<int>(::getpid());
    m_trace.AddSessionTrace(L"{own}", ownPid, ownStart);

    std::vector<Trace> const traces = List();
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].sessionId, L"{killed}");
    EXPECT_EQ(traces[0].pid, child);
    EXPECT_GT(traces[0].creationTime, 0);
    // The child has been waited for, so its process id is free again. Should the system have given
    // it to a new process, the recorded start time would still tell them apart.
    EXPECT_FALSE(CKXSessionTrace::IsSessionProcessRunning(traces[0]));
    // The living test process is the counterpart that shows the check does not simply answer
    // false.
    EXPECT_TRUE(CKXSessionTrace::IsSessionProcessRunning(traces[1]));

    EXPECT_TRUE(m_trace.RemoveSessionTrace(L"{killed}"));
    ASSERT_EQ(List().size(), 1u);
}

TEST_F(CKXSessionTraceTest, StartTimesMatchWithinOneSecond)
{
    long long start = 0;
    ASSERT_TRUE(CKXUtil::GetProcessStartTime(start, -1));
    int const pid = static_cast<int>(::getpid());
    struct Case
    {
        char const* name;
        Trace trace;
        bool running;
    };
    // The recorded time may differ by one second either way. A difference of 5 seconds means that
    // another process now has the same id, and a recorded time of 0 never matches. The id -1 must
    // not be taken for the calling process, as it is in GetProcessStartTime.
    Case const cases[] = {
        {"the same time", {L"{a}", pid, start}, true},
        {"a second earlier", {L"{a}", pid, start - 1}, true},
        {"a second later", {L"{a}", pid, start + 1}, true},
        {"a reused process id", {L"{a}", pid, start - 5}, false},
        {"no time recorded", {L"{a}", pid, 0}, false},
        {"process id 0", {L"{a}", 0, start}, false},
        {"process id -1 is not this process", {L"{a}", -1, start}, false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CKXSessionTrace::IsSessionProcessRunning(c.trace), c.running);
    }
}
} // namespace

TEST_F(CKXSessionTraceTest, HostileRecordsListNothingWithoutCrashingTheReader)
{
    for (CKXHostileXML const& hostile : CKXHostileXML::All("StartedSessions"))
    {
        SCOPED_TRACE(hostile.name);
        ASSERT_TRUE(WriteWholeFile(File(), hostile.text));
        // The child returns 0 when the list is empty. A crash while parsing would show as another
        // value and leave the remaining cases running.
        EXPECT_EQ(CKXHostileXML::RunInChild([this] { return List().empty(); }), 0);
    }
}
