/*
 * Drives the transcript manager's worker against a local receiving server and judges it by its
 * pass counter, its log, the files in two folders and the uploads. The usual path is to queue
 * waypoints with names of their own, wake the worker through a full batch, a timer call or a
 * send-now request, wait for the pass count, and then look at the results. Manager, configuration,
 * serializer and sampler are process-wide singletons, so the fixture prepares them before a case
 * and releases them in a set order after it. Child processes stand in for a second holder of the
 * pass lock, for an earlier session and for a process that cannot write.
 */
#include "Transcript/CKXTranscriptManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include "Analytics/CKXAvroLogManager.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Events/CKXWaypointCollManager.h"
#include "Events/CKXWaypointImp.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXReactor.h"
#include "Foundation/CKXUtil.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "Mapping/CKXMapFile.h"
#include "Mapping/CKXWaypointNormalizer.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXSmallFileSystem.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Support/CKXTestText.h"
#include "Transcript/CKXSerializer.h"
#include "Transcript/CKXTranscriptSampler.h"

namespace
{
using namespace std::chrono_literals;

// Polls until the condition holds; false after a generous bound, so a fault fails the test instead of hanging it.
bool WaitFor(std::function<bool()> const& condition)
{
    // The steady clock is not moved by changes of the system time, so the bound is a real 60
    // seconds.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition())
    {
        // The deadline is looked at after the condition has failed, so a condition that holds at
        // once succeeds without a sleep.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string PathIn(std::string const& folder, std::string const& name)
{
    std::string path = folder;
    path += '/';
    path += name;
    return path;
}

bool EndsWith(std::string const& text, std::string const& end)
{
    // The size test has to come first: for a text shorter than the ending the subtraction would
    // wrap round, and compare would throw for a position past the end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Gives each case a pass lock, settings and folders of its own, plus helpers that read transcripts
// from disk and from received uploads.
class CKXTranscriptManagerTest : public ::testing::Test
{
protected:
    // Process id and test name make the lock name unique, so test programs running side by side do
    // not wait for each other. A child started by a case works under the same name, which is how
    // the two come to compete for one lock.
    CKXTranscriptManagerTest()
        : m_sLockName(Wide("LX4_TEST_PASS_" + std::to_string(::getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          m_savedMode(CKXRuntimeConfig::s_mode.load())
    {
        // The name is handed over as a pointer into m_sLockName. That member outlives its use,
        // because the destructor sets the name back to null before the members are destroyed.
        CKXTranscriptManager::SetPassLockName(m_sLockName.c_str());
        CKXRuntimeConfig::m_sbIsUninitializing = false;
        // Without this opt-in a pass writes no transcripts and sends nothing.
        Manager()->SetLX4OptIn(true);
        // Sent just now: only a send-now request sends.
        Settings().SetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, CKXUtil::GetGTMTimestamp() / 1000, true);
    }
    ~CKXTranscriptManagerTest() override
    {
        // The manager goes first, because releasing it runs a last pass that still needs the
        // settings, the folders and the lock name. The configuration is released near the end, and
        // the run mode is put back after that.
        CKXTranscriptManager::FreeInstance();
        CKXReactor::StopReactor();
        CKXAvroLogManager::FreeInstance();
        CKXTranscriptManager::SetPassLockName(nullptr);
        m_server.reset();
        CKXMapFile::FreeInstance();
        CKXConfigManager::ReleaseInstance();
        CKXRuntimeConfig::s_mode = m_savedMode;
        CKXTranscriptSampler::PAYLOAD_FILE_COUNT = 0;
    }

    // Rebuilds the configuration for another run mode, the user opted in and sent just now; groups of `perGroup`
    // files and transcripts cut every few waypoints.
    static void UseMode(LX4_MODE mode, int perGroup)
    {
        // Sampler and configuration are dropped before the mode changes, so the next access builds
        // them under the new mode.
        CKXTranscriptSampler::FreeInstance();
        CKXConfigManager::ReleaseInstance();
        CKXRuntimeConfig::s_mode = mode;
        // This call already reaches a new configuration instance, so opt-in and last send time are
        // entered again.
        Manager()->SetLX4OptIn(true);
        Settings().SetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, CKXUtil::GetGTMTimestamp() / 1000, true);
        // The low size limit spreads even a hundred waypoints over several transcripts, which
        // gives the sampler something to group.
        Settings().SetValue(NKXConsts::CONFIG_MAX_TRANSCRIPT_FILE_SIZE, 3000LL, true);
        // The header counts as a member of its group: 3 means a header and two transcripts.
        CKXTranscriptSampler::PAYLOAD_FILE_COUNT = perGroup;
    }

    // How often the server received each waypoint "TEST.<prefix><n>", n from 0 to count - 1, over every payload.
    std::vector<int> Received(std::string const& prefix, int count)
    {
        // Unpacks one upload after the other, joins the readable text of the transcripts and
        // counts the names in it. A result of 1 means delivered once, 0 lost, and 2 sent twice.
        std::string text;
        std::string const folder = m_environment.Root() + "/unzipped";
        for (std::string const& upload : m_server->Uploads())
        {
            // The folder is emptied for each archive; files left over from the one before would be
            // counted again.
            boost::filesystem::remove_all(folder);
            std::string const zip = m_environment.Root() + "/received.zip";
            EXPECT_TRUE(WriteWholeFile(zip, m_server->Upload(upload)));
            std::string output;
            EXPECT_EQ(CKXChildProcess::Run({"unzip", "-q", "-o", zip, "-d", folder}, output), 0);
            // Headers and files ending in -si.kxt are left out, so only the numbered transcripts
            // are searched. They are stored scrambled and have to be unmasked before a name can be
            // found.
            for (std::string const& name : NamesIn(folder))
                if (EndsWith(name, ".kxt") && !EndsWith(name, "-H.kxt") && !EndsWith(name, "-si.kxt"))
                    text += ReadUnscrambledFile(PathIn(folder, name), CKXUtil::TRANSCRIPT_XOR_MASK_DATA);
        }
        std::vector<int> counts;
        counts.reserve(static_cast<size_t>(count));
        // The closing quote belongs to the search text, otherwise waypoint 1 would also be found
        // in 10, 11 and 100.
        for (int i = 0; i < count; ++i)
            counts.push_back(static_cast<int>(Count(text, "unreg_name=\"TEST." + prefix + std::to_string(i) + "\"")));
        return counts;
    }

    // The accessors fetch their singleton anew at each call. UseMode releases the configuration,
    // so a reference kept from Settings() would point to a destroyed object afterwards.
    static CKXConfigManager* Manager() { return CKXConfigManager::GetInstance(); }
    static CKXStaticConfig& Settings() { return *Manager()->GetStaticConfig(); }
    static std::string Transcripts() { return Narrow(Manager()->GetTranscriptFilePath()); }
    static std::string Payloads() { return Narrow(Manager()->GetPayloadFilePath()); }
    static std::string Session() { return Narrow(Manager()->GetRuntimeConfig()->GetSessionGuid()); }
    // GetInstance creates the manager when there is none, so a bare Worker() call in a case is
    // what starts it.
    static CKXTranscriptManager* Worker() { return CKXTranscriptManager::GetInstance(); }

    CKXReceivingServer& StartServer(std::string const& name = "server")
    {
        // The old server has to be gone before the new one is built. The assignment below alone
        // would construct the new one first and destroy the old one after it.
        m_server.reset();
        m_server = std::make_unique<CKXReceivingServer>(m_environment.Root() + "/" + name, false);
        // Both host settings point to this server, so a case works the same in release and in beta
        // mode.
        for (wchar_t const* key : {NKXConsts::CONFIG_RECEIVING_HOST, NKXConsts::CONFIG_RECEIVING_HOST_BETA})
            Settings().SetValue(key, Wide("http://127.0.0.1:" + std::to_string(m_server->Port())).c_str(), true);
        return *m_server;
    }

    // Queues waypoints as the host's threads do, each with a name of its own ("TEST.<prefix><n>").
    static void Queue(std::string const& prefix, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            CKXWaypoint* waypoint = CKXWaypoint::Create(Wide("TEST." + prefix + std::to_string(i)).c_str());
            // Waypoints go into the queue marked as held. Code that takes them out again clears
            // the mark before Dispose, as the cases below do with a partial batch.
            static_cast<CKXWaypointImp*>(waypoint)->SetHeld(true);
            CKXWaypointCollManager::GetInstance()->PutWaypoint(waypoint);
        }
    }

    static bool WaitForPasses(unsigned count)
    {
        // At least, not exactly: another wake-up may have finished one more pass by the time the
        // counter is read.
        return WaitFor([count] { return Worker()->GetPassCount() >= count; });
    }

    // The transcript files (".kxt") of a folder; none when the folder does not exist yet.
    static std::vector<std::string> TranscriptsIn(std::string const& folder)
    {
        std::vector<std::string> names;
        // Listing is skipped for a folder that is missing, which is normal before the first pass
        // has written something.
        if (!CKXUtil::FileExist(Wide(folder).c_str()))
            return names;
        for (std::string const& name : NamesIn(folder))
            if (EndsWith(name, ".kxt"))
                names.push_back(name);
        return names;
    }

    // Every waypoint name written in the session's numbered transcripts of the folder, in the clear.
    std::string NumberedTranscriptText(std::string const& folder) const
    {
        std::string text;
        // A search by rfind from position 0 can match only at the start of the name, so this picks
        // files of the running session. Its header is left out because it has no number.
        for (std::string const& name : TranscriptsIn(folder))
            if (name.rfind(Session() + "-", 0) == 0 && name != Session() + "-H.kxt")
                text += ReadUnscrambledFile(PathIn(folder, name), CKXUtil::TRANSCRIPT_XOR_MASK_DATA);
        return text;
    }

    static size_t Count(std::string const& text, std::string const& part)
    {
        size_t count = 0;
        // Continues behind each match, so matches do not overlap. The part must not be empty, as
        // the search would then stay where it is.
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    // The names in a ZIP archive, as unzip lists them.
    std::vector<std::string> ZipEntries(std::string const& bytes)
    {
        std::string const path = m_environment.Root() + "/received.zip";
        // unzip reads from disk, so the received bytes are written to a file first.
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        std::string listing;
        EXPECT_EQ(CKXChildProcess::Run({"unzip", "-Z1", path}, listing), 0);
        std::vector<std::string> names;
        size_t start = 0;
        // unzip ends each name with a line feed. The loop cuts at these, and an empty listing
        // gives no names.
        for (size_t end = listing.find('\n'); end != std::string::npos; end = listing.find('\n', start))
        {
            names.push_back(listing.substr(start, end - start));
            start = end + 1;
        }
        return names;
    }

    // The environment is declared first, so it is built before the log, which needs it, and
    // destroyed after the server and the log.
    CKXTestEnvironment m_environment;
    CKXTestLog m_log{m_environment};
    std::wstring m_sLockName;
    LX4_MODE m_savedMode;
    std::unique_ptr<CKXReceivingServer> m_server;
};

// Follows one send from the queue to the server: the pass writes, packs, uploads and then removes
// what went out.
TEST_F(CKXTranscriptManagerTest, SendNowWritesSamplesZipsUploadsAndDeletesWhatWasSent)
{
    CKXReceivingServer& server = StartServer();
    // An archive that an earlier pass left behind when its process died, and a file that is none of ours.
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Transcripts()).c_str()));
    // The first name is an id in braces and the second is not. That difference decides below which
    // of the two archives is removed.
    ASSERT_TRUE(WriteWholeFile(PathIn(Transcripts(), "{5d0c7a1e-2b3f-4c4d-8e9f-0a1b2c3d4e5f}.zip"), "PK"));
    ASSERT_TRUE(WriteWholeFile(PathIn(Transcripts(), "notes.zip"), "PK"));
    // 150 waypoints make one full batch of 100 and a partial batch of 50.
    Queue("SENT", 150);
    CKXTranscriptManager* worker = Worker();
    worker->OnSendNow();

    // The upload alone is not enough to go on: the pass deletes the sent files after it, so the
    // end of the pass is awaited as well.
    ASSERT_TRUE(WaitFor([&server] { return server.Uploads().size() == 1; }));
    ASSERT_TRUE(WaitForPasses(1));
    EXPECT_TRUE(m_log.Contains("CKXTranscriptManager::OnSendNow()"));
    std::vector<std::string> const uploads = server.Uploads();
    // Indexing the first upload is possible because the assertion above has ended the case unless
    // there was exactly one.
    std::vector<std::string> const entries = ZipEntries(server.Upload(uploads[0]));
    EXPECT_NE(std::find(entries.begin(), entries.end(), Session() + "-H.kxt"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), Session() + "-1.kxt"), entries.end());

    // What went out is gone from both folders; the archives were removed, the stale one too.
    EXPECT_TRUE(TranscriptsIn(Payloads()).empty());
    for (std::string const& name : NamesIn(Transcripts()))
        EXPECT_TRUE(!EndsWith(name, ".zip") || name == "notes.zip") << name;
    EXPECT_TRUE(CKXUtil::FileExist(Wide(PathIn(Transcripts(), "notes.zip")).c_str()));
    EXPECT_EQ(NumberedTranscriptText(Transcripts()), "");
    EXPECT_TRUE(m_log.Contains("Time to send."));
    EXPECT_TRUE(m_log.Contains("Remove transcript file"));
}

// Partly written files are recognised by name and age together; a young one may still be in the
// hands of a writer.
TEST_F(CKXTranscriptManagerTest, APassStartsByRemovingLeftoversOfInterruptedWrites)
{
    std::string const g = "{5d0c7a1e-2b3f-4c4d-8e9f-0a1b2c3d4e5f}";
    std::string const g2 = "{0a1b2c3d-4e5f-4c4d-8e9f-5d0c7a1e2b3f}";
    // Two shapes of temporary name: an archive with a second id and .part, and a transcript with
    // six characters behind its extension. The latter is tried in both folders.
    std::vector<std::string> const leftovers = {PathIn(Transcripts(), g + ".zip." + g2 + ".part"),
                                                PathIn(Transcripts(), g + "-4.kxt.Q7w8E9"),
                                                PathIn(Payloads(), g + "-H.kxt.a1B2c3")};
    // Same shape of name as the old transcripts, but it keeps the current time, so its survival is
    // due to its age alone.
    std::string const fresh = PathIn(Transcripts(), g2 + "-1.kxt.r4T5y6");
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Payloads()).c_str()));
    // Older than a pass by a day: left by a process that died mid-write.
    struct timeval const yesterday[2] = {{static_cast<time_t>(std::time(nullptr) - 86400), 0},
                                         {static_cast<time_t>(std::time(nullptr) - 86400), 0}};
    for (std::string const& path : leftovers)
    {
        ASSERT_TRUE(WriteWholeFile(path, "half"));
        // The time is set after writing, since the write itself would make the file new again. The
        // two entries are access and modification time, 86400 seconds back.
        ASSERT_EQ(::utimes(path.c_str(), yesterday), 0);
    }
    ASSERT_TRUE(WriteWholeFile(fresh, "being written"));
    Queue("KEPT", 3);
    // Three waypoints do not fill a batch, so the wake-up that a full batch would cause is made by
    // hand.
    Worker()->OnWaypointAvailable();
    ASSERT_TRUE(WaitForPasses(1));
    for (std::string const& path : leftovers)
        EXPECT_FALSE(boost::filesystem::exists(path)) << path;
    EXPECT_TRUE(boost::filesystem::exists(fresh));

    // One sweep a pass period is enough: the full-batch passes in between leave the folders alone, the next timer
    // pass sweeps them.
    std::string const later = PathIn(Transcripts(), g + "-5.kxt.Z1x2C3");
    ASSERT_TRUE(WriteWholeFile(later, "half"));
    ASSERT_EQ(::utimes(later.c_str(), yesterday), 0);
    // A hundred waypoints fill a batch and wake the worker without help.
    Queue("BATCH", 100);
    ASSERT_TRUE(WaitForPasses(2));
    EXPECT_EQ(Worker()->GetReason(), KX_REASON_WAYPOINT_AVAILABLE);
    EXPECT_TRUE(boost::filesystem::exists(later));
    // No reactor runs in this case, so the timer callback is called directly, which counts as a
    // timer pass all the same.
    Worker()->handle_timeout(ACE_Time_Value(), nullptr);
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_FALSE(boost::filesystem::exists(later));
    EXPECT_TRUE(boost::filesystem::exists(fresh));
}

TEST_F(CKXTranscriptManagerTest, FullBatchWakesAPassThatLeavesThePartialBatchQueued)
{
    CKXReceivingServer& server = StartServer();
    // Zero stands for a client that has not started its send clock yet.
    Settings().SetValue(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, 0LL, true);
    // The worker is there before the queue fills, so the full batch finds someone to wake.
    Worker();
    long long const before = CKXUtil::GetGTMTimestamp() / 1000;
    // 130 waypoints: numbers 0 to 99 fill a batch, 100 to 129 stay behind as a partial one.
    Queue("FULL", 130);

    ASSERT_TRUE(WaitForPasses(1));
    EXPECT_EQ(Worker()->GetReason(), KX_REASON_WAYPOINT_AVAILABLE);
    EXPECT_TRUE(m_log.Contains("CKXTranscriptManager::OnWaypointAvailable()"));
    std::vector<CKXWaypointImp*> partial;
    // Taking the batch hands the waypoints to the test, which then has to release them. It also
    // keeps them out of the last pass below.
    ASSERT_TRUE(CKXWaypointCollManager::GetInstance()->TakePartialBatch(partial));
    EXPECT_EQ(partial.size(), 30U);
    for (CKXWaypointImp* waypoint : partial)
    {
        waypoint->SetHeld(false);
        waypoint->Dispose();
    }
    // A last send time of 0 only starts the clock: nothing goes out.
    long long const stamp = Settings().GetLongLong(NKXConsts::CONFIG_LAST_SEND_TIMESTAMP, true);
    // The stored time lies between two readings of the clock, so it was set during this case.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, CKXUtil::GetGTMTimestamp() / 1000);

    // The full batch is in the transcript that the tear-down writes, the partial batch not.
    CKXTranscriptManager::CleanUp();
    std::string const written = NumberedTranscriptText(Transcripts());
    EXPECT_EQ(Count(written, "unreg_name=\"TEST.FULL"), 100U);
    EXPECT_EQ(Count(written, "unreg_name=\"TEST.FULL99\""), 1U);
    // Number 99 is the last of the full batch and 100 the first of the rest, so these two lines
    // check the cut itself.
    EXPECT_EQ(Count(written, "unreg_name=\"TEST.FULL100\""), 0U);
    // Not a single request arrived, so no send was even begun.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CKXTranscriptManagerTest, ASendNowRequestIsNotLostToALaterWakeUp)
{
    CKXReceivingServer& server = StartServer();
    // Holding the pass lock here stops the worker at a known point, between logging its start and
    // doing its work.
    auto held = std::make_unique<CKXGlobalFileGuard>(m_sLockName);
    ASSERT_TRUE(held->IsAcquired());
    Worker();
    Queue("FIRST", 100);
    // The full-batch pass waits for the lock; meanwhile a send-now request and another full batch arrive.
    ASSERT_TRUE(WaitFor([this] { return m_log.Contains("Time to serialize."); }));
    // The order matters: the send-now request comes first and the full batch second, so the weaker
    // reason arrives last and could replace the stronger one.
    Worker()->OnSendNow();
    Queue("SECOND", 100);
    // Now the waiting pass can finish, and the second one has to start with the send-now reason
    // still standing.
    held.reset();

    ASSERT_TRUE(WaitForPasses(2));
    EXPECT_EQ(Worker()->GetReason(), KX_REASON_SEND_NOW);
    ASSERT_EQ(server.Uploads().size(), 1U);
}

TEST_F(CKXTranscriptManagerTest, TimerPassesDrainThePartialBatchAndClosingTheLoopReleasesTheManager)
{
    CKXReceivingServer& server = StartServer();
    // A period of zero is raised to MIN_TIMER_PERIOD, which is checked below and also keeps the
    // case short.
    Settings().SetValue(NKXConsts::CONFIG_SERIALIZATION_SLEEP_TIME, 0LL, true);
    // The loop runs before the manager is created, so that the manager's timer has something to
    // run on.
    CKXReactor::StartReactor();
    ASSERT_NE(CKXReactor::instance(), nullptr);
    // Five waypoints stay far below a full batch, which leaves the timer as the one thing to wake
    // the worker.
    Queue("TIMED", 5);
    CKXTranscriptManager* worker = Worker();
    EXPECT_EQ(worker->GetTimerPeriod(), CKXTranscriptManager::MIN_TIMER_PERIOD);

    ASSERT_TRUE(WaitForPasses(1));
    EXPECT_EQ(worker->GetReason(), KX_REASON_TIMER);
    EXPECT_TRUE(m_log.Contains("CKXTranscriptManager::handle_timeout("));
    std::vector<CKXWaypointImp*> partial;
    ASSERT_TRUE(CKXWaypointCollManager::GetInstance()->TakePartialBatch(partial));
    // Unlike after a full-batch pass, nothing is left in the queue.
    EXPECT_TRUE(partial.empty());

    // Closing the loop calls the timer's close callback, which releases the manager with its last pass.
    CKXReactor::StopReactor();
    // PeekInstance looks without creating; GetInstance would make a new manager and hide the
    // release. The worker pointer from above must not be used from here on.
    EXPECT_EQ(CKXTranscriptManager::PeekInstance(), nullptr);
    EXPECT_TRUE(m_log.Contains("CKXTranscriptManager::handle_close("));
    EXPECT_EQ(Count(NumberedTranscriptText(Transcripts()), "unreg_name=\"TEST.TIMED"), 5U);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CKXTranscriptManagerTest, TearDownJoinsTheWorkerWritesEverythingSendsNothingAndTrims)
{
    CKXReceivingServer& server = StartServer();
    CKXReactor::StartReactor();
    // An old session over the file limit, which the last pass trims.
    std::string const oldSession = "{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}";
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Transcripts()).c_str()));
    // 30 transcripts and a header stand against the limit of 10 set below.
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(WriteWholeFile(Transcripts() + "/" + oldSession + "-" + std::to_string(i) + ".kxt", "old"));
    ASSERT_TRUE(WriteWholeFile(Transcripts() + "/" + oldSession + "-H.kxt", "old"));
    Settings().SetValue(NKXConsts::CONFIG_MAX_FILE_COUNT, 10, true);
    Worker();
    // 250 waypoints are two full batches and 50 more, so the last pass has to take the partial
    // batch as well.
    Queue("LAST", 250);

    // CleanUp returns after the worker has ended, so no waiting for passes is needed before
    // looking at files and singletons.
    CKXTranscriptManager::CleanUp();
    EXPECT_EQ(CKXTranscriptManager::PeekInstance(), nullptr);
    EXPECT_EQ(CKXWaypointCollManager::PeekInstance(), nullptr);
    EXPECT_EQ(CKXSerializer::PeekInstance(), nullptr);
    EXPECT_EQ(CKXTranscriptSampler::PeekInstance(), nullptr);
    EXPECT_EQ(CKXWaypointNormalizer::PeekInstance(), nullptr);

    // Every waypoint was written before the trim, which keeps at most one payload's worth in the payload folder.
    EXPECT_TRUE(m_log.Contains("Serializing file"));
    EXPECT_FALSE(m_log.Contains("Time to send."));
    EXPECT_TRUE(server.Requests().empty());
    size_t kept = 0;
    for (std::string const& name : TranscriptsIn(Transcripts()))
        kept += name.rfind(oldSession, 0) == 0 ? 1 : 0;
    // The limit would leave room for some of the old files, yet the whole old session is gone.
    EXPECT_EQ(kept, 0U);
    EXPECT_LE(TranscriptsIn(Payloads()).size(), 2U * (CKXTranscriptSampler::PAYLOAD_FILE_COUNT + 1));
    EXPECT_FALSE(TranscriptsIn(Payloads()).empty());

    // The next manager starts a new serializer, numbering from 1 again.
    Worker();
    EXPECT_NE(CKXSerializer::PeekInstance(), nullptr);
}

TEST_F(CKXTranscriptManagerTest, ALastPassWithoutThePassLockWritesThisSessionAndTrimsNothing)
{
    // Another process takes the pass lock and never lets go.
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    std::wstring const lockName = m_sLockName;
    pid_t const holder = CKXChildProcess::Start(
        [&ends, &lockName]() -> int
        {
            // The guard is deliberately not deleted: the child keeps the lock until it is killed.
            auto* held = new CKXGlobalFileGuard(lockName);
            char const taken = held->IsAcquired() ? 1 : 0;
            // One byte is enough, 1 for taken and 0 for not.
            static_cast<void>(::write(ends[1], &taken, 1));
            for (;;)
                ::pause();
        });
    ::close(ends[1]);
    char taken = 0;
    // The read blocks until the child has tried the lock. This process has closed its own write
    // end, so a child that dies early gives an end of file, and the assertion fails instead of
    // hanging.
    ASSERT_EQ(::read(ends[0], &taken, 1), 1);
    ::close(ends[0]);
    ASSERT_EQ(taken, 1);

    std::string const oldSession = "{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}";
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Transcripts()).c_str()));
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(WriteWholeFile(Transcripts() + "/" + oldSession + "-" + std::to_string(i) + ".kxt", "old"));
    Settings().SetValue(NKXConsts::CONFIG_MAX_FILE_COUNT, 10, true);
    Worker();
    Queue("LAST", 40);

    // The lock cannot become free during this call, so the last pass has to give up waiting and
    // still return.
    CKXTranscriptManager::CleanUp();
    ::kill(holder, SIGKILL);
    // Collects the killed child. Its status is of no interest, as it ended by the signal.
    CKXChildProcess::Wait(holder);

    EXPECT_TRUE(m_log.Contains("only this session's transcripts are written")) << m_log.Text();
    std::string const written = NumberedTranscriptText(Transcripts());
    // All 40 are on disk, because writing the own session's files goes ahead without the lock.
    EXPECT_EQ(Count(written, "unreg_name=\"TEST.LAST"), 40U);
    size_t kept = 0;
    for (std::string const& name : TranscriptsIn(Transcripts()))
        kept += name.rfind(oldSession, 0) == 0 ? 1 : 0;
    // 30 files are well over the limit of 10. They stay, because trimming touches files that other
    // processes may be using.
    EXPECT_EQ(kept, 30U);
}

TEST_F(CKXTranscriptManagerTest, FullBatchPassesLeaveTheDiskLimitsToTheTimerUntilMuchWasWritten)
{
    StartServer();
    // An old session over the file limit.
    std::string const oldSession = "{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}";
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Transcripts()).c_str()));
    for (int i = 1; i <= 30; ++i)
        ASSERT_TRUE(WriteWholeFile(Transcripts() + "/" + oldSession + "-" + std::to_string(i) + ".kxt", "old"));
    ASSERT_TRUE(WriteWholeFile(Transcripts() + "/" + oldSession + "-H.kxt", "old"));
    Settings().SetValue(NKXConsts::CONFIG_MAX_FILE_COUNT, 10, true);
    // Counts the old session's files afresh at each call, the header included, which makes 31 at
    // the start.
    auto const oldFiles = [&oldSession]
    {
        size_t count = 0;
        for (std::string const& name : TranscriptsIn(Transcripts()))
            count += name.rfind(oldSession, 0) == 0 ? 1 : 0;
        return count;
    };

    Worker();
    // Exactly one full batch, so the first pass runs for that reason and not for the timer.
    Queue("BATCH", 100);
    ASSERT_TRUE(WaitForPasses(1));
    EXPECT_EQ(Worker()->GetReason(), KX_REASON_WAYPOINT_AVAILABLE);
    EXPECT_EQ(oldFiles(), 31U) << "a full-batch pass that wrote little does not look at the folders";

    // The folders and the limit are the same as before; the reason for the pass is what makes the
    // difference between 31 files and none.
    Worker()->handle_timeout(ACE_Time_Value(), nullptr);
    ASSERT_TRUE(WaitForPasses(2));
    EXPECT_EQ(Worker()->GetReason(), KX_REASON_TIMER);
    EXPECT_EQ(oldFiles(), 0U) << "the timer pass trims";
}

// Runs the same send-now request with the usage data channel off, once with the analytics channel
// on and once with both off.
TEST_F(CKXTranscriptManagerTest, WithoutTheUsageDataChannelNothingIsWrittenOrSent)
{
    struct Case
    {
        char const* name;
        bool analytics;
    };
    for (Case const& c : {Case{"analytics channel only: drained, written nowhere", true},
                          Case{"neither channel: the pass does nothing", false}})
    {
        SCOPED_TRACE(c.name);
        CKXReceivingServer& server = StartServer();
        // Takes back the opt-in of the fixture, so the two rows differ in the analytics channel
        // alone.
        Manager()->SetLX4OptIn(false);
        Manager()->SetPEXOptIn(c.analytics);
        Queue("OFF", 10);
        // The count is read instead of assumed, and one more is awaited. A pass is counted even
        // when it has nothing to do.
        unsigned const passes = Worker()->GetPassCount();
        Worker()->OnSendNow();
        ASSERT_TRUE(WaitForPasses(passes + 1));

        std::vector<CKXWaypointImp*> partial;
        ASSERT_TRUE(CKXWaypointCollManager::GetInstance()->TakePartialBatch(partial));
        // With analytics on, the pass has taken all 10 waypoints; with both channels off they are
        // still in the queue.
        EXPECT_EQ(partial.size(), c.analytics ? 0U : 10U);
        // What was taken from the queue belongs to the test and is released here; in the analytics
        // row this loop has no work.
        for (CKXWaypointImp* waypoint : partial)
        {
            waypoint->SetHeld(false);
            waypoint->Dispose();
        }
        EXPECT_EQ(CKXAvroLogManager::PeekInstance() != nullptr, c.analytics);
        // Manager and log manager are released inside the loop, so the second row does not find
        // the log manager of the first.
        CKXTranscriptManager::CleanUp();
        CKXAvroLogManager::FreeInstance();
        EXPECT_TRUE(TranscriptsIn(Transcripts()).empty());
        EXPECT_TRUE(server.Requests().empty());
        m_server.reset();
    }
}

TEST_F(CKXTranscriptManagerTest, PassesOfTwoProcessesExcludeEachOtherThroughThePassLock)
{
    CKXReceivingServer& server = StartServer();
    // The upload's answer comes late, so the child's pass holds the lock through the network exchange.
    server.SetScenario(R"({"upload": {"delay": 1}})");
    std::string const childMarker = "Time to serialize.";
    // The lock is taken before the child starts, so the child cannot slip through its pass
    // unnoticed.
    auto held = std::make_unique<CKXGlobalFileGuard>(m_sLockName);
    ASSERT_TRUE(held->IsAcquired());

    pid_t const child = CKXChildProcess::Start(
        []
        {
            Queue("CHILD", 20);
            CKXTranscriptManager* worker = Worker();
            worker->OnSendNow();
            // The status tells the outcomes apart: 2 for a pass that did not end in time, 0 for
            // success.
            if (!WaitForPasses(1))
                return 2;
            CKXTranscriptManager::CleanUp();
            return 0;
        });
    // While this process holds the lock, the child's pass waits before it writes or sends anything.
    ASSERT_TRUE(WaitFor([this, &childMarker] { return m_log.Contains(childMarker); }));
    // The pause gives a child that ignored the lock time to write or send. Without it, the empty
    // results below would say little.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(NumberedTranscriptText(Transcripts()), "");
    held.reset();

    // Once the child's upload is under way, this process gets the lock only after the child's pass has ended.
    ASSERT_TRUE(WaitFor([&server] { return server.Requests().size() >= 2; }));
    {
        // This waits for the child's pass to end. Both checks inside hold at once only if upload
        // and deletion lie within the locked stretch.
        CKXGlobalFileGuard again(m_sLockName);
        ASSERT_TRUE(again.IsAcquired());
        EXPECT_EQ(server.Uploads().size(), 1U);
        EXPECT_TRUE(m_log.Contains("Remove transcript file"));
    }
    EXPECT_EQ(CKXChildProcess::Wait(child), 0);
}

TEST_F(CKXTranscriptManagerTest, AFailingServerKeepsTheFilesForTheNextSend)
{
    CKXReceivingServer& server = StartServer();
    // The server dies in the middle of the upload: the connection closes without an answer.
    server.SetScenario(R"({"upload": {"status": 503, "close": true}})");
    Queue("KEPT", 40);
    Worker()->OnSendNow();
    ASSERT_TRUE(WaitForPasses(1));
    // An upload broken off half-way is not listed by the server.
    EXPECT_TRUE(server.Uploads().empty());
    // The pass had already moved the transcripts to the payload folder. They stay there as they
    // are, while the archive made from them is removed.
    std::string const kept = NumberedTranscriptText(Payloads());
    EXPECT_EQ(Count(kept, "unreg_name=\"TEST.KEPT"), 40U);
    for (std::string const& name : NamesIn(Transcripts()))
        EXPECT_FALSE(EndsWith(name, ".zip")) << name;
    EXPECT_FALSE(m_log.Contains("Remove transcript file"));
    EXPECT_TRUE(m_log.Contains("handshake failed"));

    // The server recovers: the next send delivers what was kept.
    server.SetScenario("{}");
    // No new waypoints are queued, so whatever this send delivers comes from the files kept on
    // disk.
    Worker()->OnSendNow();
    ASSERT_TRUE(WaitForPasses(2));
    ASSERT_EQ(server.Uploads().size(), 1U);
    EXPECT_EQ(NumberedTranscriptText(Payloads()), "");
}

TEST_F(CKXTranscriptManagerTest, AFullDiskSendsNothingAndLosesNothingStored)
{
    CKXReceivingServer& server = StartServer();
    // A transcript of an earlier pass, waiting to be sent.
    std::string const earlier = Transcripts() + "/{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}-1.kxt";
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Transcripts()).c_str()));
    // The file need not be a real transcript. Its 4096 equal bytes serve to show whether it
    // survived uncut.
    std::string const contents(4096, 'x');
    ASSERT_TRUE(WriteWholeFile(earlier, contents));
    ASSERT_TRUE(WriteWholeFile(Transcripts() + "/{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}-H.kxt", contents));

    // The limit set below applies to a whole process, so it is confined to a child and the test
    // can go on writing.
    pid_t const child = CKXChildProcess::Start(
        []
        {
            // Queue and worker are set up before the limit takes effect, so it is the pass that
            // meets the failing writes.
            Queue("FULLDISK", 10);
            CKXTranscriptManager* worker = Worker();
            // From here every file write fails as on a full disk.
            ::signal(SIGXFSZ, SIG_IGN);
            // No file may grow beyond 64 bytes. With SIGXFSZ ignored, a longer write returns an
            // error instead of ending the process.
            rlimit const limit{64, 64};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 3;
            worker->OnSendNow();
            if (!WaitForPasses(1))
                return 2;
            CKXTranscriptManager::CleanUp();
            return 0;
        });
    // Zero means that the pass and the tear-down both came to a normal end although nothing could
    // be stored.
    ASSERT_EQ(CKXChildProcess::Wait(child), 0);
    EXPECT_TRUE(server.Uploads().empty());
    std::string found;
    // The pass may have moved the file before its writes failed, so both folders are searched.
    for (std::string const& folder : {Transcripts(), Payloads()})
        for (std::string const& name : NamesIn(folder))
        {
            EXPECT_FALSE(EndsWith(name, ".zip")) << name;
            if (name == "{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}-1.kxt")
                found = ReadWholeFile(PathIn(folder, name));
        }
    EXPECT_EQ(found, contents);
}
TEST_F(CKXTranscriptManagerTest, AGroupThatFailedKeepsTheHeaderItNeedsAndIsSentAgain)
{
    // Beta: every transcript is sent, a session spread over groups of a header and two transcripts.
    UseMode(LX4_MODE_BETA, 3);
    CKXReceivingServer& server = StartServer();
    // The first upload is accepted and the second gets status 500, so the refused group has an
    // accepted one before it and, as checked below, another after it.
    server.SetScenario(R"({"uploads": [{}, {"status": 500}]})");
    int const count = 120;
    Queue("GROUPED", count);
    Worker()->OnSendNow();
    ASSERT_TRUE(WaitForPasses(1));
    // The refused upload is not in the list, so two accepted ones mean at least three groups, and
    // that the pass went on after the refusal.
    ASSERT_GE(server.Uploads().size(), 2U) << "more than two groups";

    // The server recovers: the group it refused goes out with its header.
    server.SetScenario("{}");
    Worker()->OnSendNow();
    ASSERT_TRUE(WaitForPasses(2));
    std::vector<int> const received = Received("GROUPED", count);
    // Exactly one of each: a 0 would be a waypoint lost with the refused group, a 2 one from an
    // accepted group that was sent again.
    EXPECT_EQ(received, std::vector<int>(count, 1))
        << std::count(received.begin(), received.end(), 0) << " of " << count << " waypoints lost";
    EXPECT_EQ(NumberedTranscriptText(Payloads()), "");
    EXPECT_EQ(NumberedTranscriptText(Transcripts()), "");
}
TEST_F(CKXTranscriptManagerTest, APayloadFolderThatFillsPartWayLosesNothingOnceSpaceIsFreed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    struct Case
    {
        char const* what;
        LX4_MODE mode;
    } const cases[] = {{"release", LX4_MODE_RELEASE}, {"beta", LX4_MODE_BETA}};
    // Fewer than the high-frequency valve lets through in one burst.
    int const count = 100;
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        UseMode(entry.mode, 40);
        // Each row gets a server folder of its own, so uploads of the release row are not counted
        // in the beta row.
        StartServer(std::string("server-") + entry.what);
        // A session that ended before, its transcripts waiting to be sent.
        pid_t const child = CKXChildProcess::Start(
            []
            {
                // The child writes its transcripts through the last pass alone and sends nothing,
                // which leaves them waiting in the transcript folder.
                Queue("SPACE", count);
                Worker();
                CKXTranscriptManager::CleanUp();
                return 0;
            });
        ASSERT_EQ(CKXChildProcess::Wait(child), 0);
        // There must be more files than the small mount can take, or the folder would not fill
        // part-way.
        ASSERT_GE(TranscriptsIn(Transcripts()).size(), 4U);
        UseMode(entry.mode, 40);
        // The payload folder holds a few transcripts only.
        CKXSmallFileSystem payload(Payloads(), 16384);
        ASSERT_TRUE(payload.Mounted());
        Worker()->OnSendNow();
        ASSERT_TRUE(WaitForPasses(1));
        std::vector<int> received = Received("SPACE", count);
        // Some waypoints have to be missing at this point; otherwise the folder was large enough
        // and the rest would prove nothing.
        ASSERT_GT(std::count(received.begin(), received.end(), 0), 0) << "the folder filled part-way";

        // From 16384 bytes to 4 MiB, 256 times the space, with the files already in the folder
        // left in place.
        ASSERT_TRUE(payload.Resize(4 * 1024 * 1024));
        Worker()->OnSendNow();
        ASSERT_TRUE(WaitForPasses(2));
        // Received goes over the uploads of both passes, so 1 means that a waypoint went out in
        // one of them and was not repeated in the other.
        received = Received("SPACE", count);
        EXPECT_EQ(received, std::vector<int>(count, 1))
            << std::count(received.begin(), received.end(), 0) << " of " << count << " waypoints lost";
        // The manager is released while the small file system is still mounted; that object ends
        // with the loop body, right after this.
        CKXTranscriptManager::FreeInstance();
    }
}
TEST_F(CKXTranscriptManagerTest, AHostStreamingWhileTheServerIsSlowLosesNothingAtTheQueueBound)
{
    CKXReceivingServer& server = StartServer();
    // The server takes about ten seconds for the payload: 100 kB/s for a megabyte that does not compress.
    server.SetScenario(R"({"read_rate": 100000})");
    UseMode(LX4_MODE_RELEASE, 20);
    ASSERT_TRUE(CKXStaticInterUtil::CreateDirectoryThruPath(Wide(Transcripts()).c_str()));
    std::string const earlier = "{0b6e2f1c-3a47-4d5e-9f80-1a2b3c4d5e6f}-";
    // The fixed seed gives the same noise in each run, so the size of the payload does not vary.
    std::mt19937 random(7);
    for (std::string const& suffix : {std::string("H")})
        ASSERT_TRUE(WriteWholeFile(PathIn(Transcripts(), earlier + suffix + ".kxt"), "header"));
    // 20 files of 51200 bytes are 1024000 bytes; at 100000 bytes a second the upload takes a
    // little over ten seconds.
    for (int i = 1; i <= 20; ++i)
    {
        std::string noise(50 * 1024, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        ASSERT_TRUE(WriteWholeFile(PathIn(Transcripts(), earlier + std::to_string(i) + ".kxt"), noise));
    }

    // The host streams 20000 waypoints a second, a fifth of what the queue holds, until the payload arrived.
    std::atomic<bool> streaming{true};
    // 200 waypoints every 10 ms for about ten seconds come to some 200000, twice the 100000 that
    // the queue holds. They fit only if the queue is emptied while the upload is still going on.
    std::thread host(
        [&streaming]
        {
            while (streaming)
            {
                Queue("STREAM", 200);
                std::this_thread::sleep_for(10ms);
            }
        });
    Worker()->OnSendNow();
    // The result is kept and asserted later. A failing assertion here would leave the function
    // with the thread still joinable, and its destructor would end the program.
    bool const arrived = WaitFor([&server] { return server.Uploads().size() == 1; });
    streaming = false;
    host.join();
    ASSERT_TRUE(arrived);
    // A last pass takes what is queued and reports what the bound dropped.
    CKXTranscriptManager::FreeInstance();
    std::string const text = m_log.Text();
    std::string const line = " waypoints were dropped: the queue was full";
    unsigned long dropped = 0;
    // More than one pass may report dropped waypoints, so the numbers are added up.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
    {
        // The searched text begins with the blank behind the number, so the number lies between
        // that blank and the one before it: in "42 waypoints were dropped" this cuts out 42.
        size_t const start = text.rfind(' ', at - 1) + 1;
        dropped += std::stoul(text.substr(start, at - start));
    }
    RecordProperty("WaypointsDropped", static_cast<int>(dropped));
    EXPECT_EQ(dropped, 0UL);
}
} // namespace
