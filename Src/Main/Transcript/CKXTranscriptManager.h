#pragma once
// The background worker of the usage-data channel: its thread, its timer and its passes over the waypoint queue.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <semaphore.h>

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include "Foundation/CKXSingleton.h"
#include "Transcript/CKXTranscriptSampler.h"
#include "Transcript/EKXSerializationReason.h"

class CKXConfigManager;
class CKXGlobalFileGuard;
class CKXSerializer;
class CKXWaypointCollManager;
class CKXWaypointFilter;
class CKXWaypointImp;
class CKXWaypointNormalizer;

// One pass drains the waypoint queue through the filters into the serializer and then either sends or trims the
// transcript folders, all under the pass lock that every process of the machine shares, so passes of two processes
// never overlap and a pass never overlaps another of its own process (there is one worker).
//
// The upload of a send runs on a thread of its own, so that a slow network never stops the serialising: the pass
// selects the payload groups and hands them over together with a share of the pass lock, which this process keeps
// until the upload and the return of the installer transcripts have ended. Meanwhile the worker's passes share
// that hold and only serialise: nothing is selected, sent or trimmed until the upload ends.
//
// Threads: the worker runs the passes; the event loop runs handle_timeout; host threads call OnWaypointAvailable
// (through the queue's wake hook, with the queue's lock held), OnSendNow, CleanUp and FreeInstance. The wake-ups
// only record why and signal the worker, so no host thread ever waits on disk or network.
//
// Tear-down: FreeInstance stops and joins the worker before it takes g_singletonLock, so a pass that still has to
// build a singleton can finish; the destructor then runs the last pass on the releasing thread with g_singletonLock
// held, as the other managers expect. The worker holds pointers to the queue, normaliser, serializer and sampler
// taken when it was built and never reaches for this manager's own singleton.
class CKXTranscriptManager : public ACE_Event_Handler, public CKXSingleton<CKXTranscriptManager>
{
public:
    CKXTranscriptManager();
    ~CKXTranscriptManager() override;

    CKXTranscriptManager(CKXTranscriptManager const&) = delete;
    CKXTranscriptManager& operator=(CKXTranscriptManager const&) = delete;

    // A batch of the queue filled: the worker drains the full batches.
    void OnWaypointAvailable();
    // A crash was reported: the worker books it. Takes no lock, so it may run in a signal handler.
    void OnCrashReported() noexcept;
    // Everything is written and sent at once, whatever the last send time says; the log is shown afterwards.
    void OnSendNow();

    // The periodic timer: returns 0 so that it keeps running.
    int handle_timeout(ACE_Time_Value const& currentTime, void const* act) override;
    // The reactor let go of the timer (the loop is closing): frees the manager, with its last pass.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask closeMask) override;

    // Holds the worker between passes: waits for the part of a pass under way and for an upload under way to end
    // (never for the pass lock, which the worker waits for outside the hold), and the next one starts only after
    // ResumePasses: the worker
    // sees the request before it takes the hold again. The switch to the trial participation mode replaces the
    // configuration the passes use in between; wake-ups that come meanwhile are kept. Both from one thread, never from
    // the worker.
    static void PausePasses();
    static void ResumePasses();

    // The facade's stop: cancels the timer and frees the manager, with its last pass, on the calling thread.
    // Does nothing when there is no manager.
    static void CleanUp();

    // Uploads the sampler's payload groups.
    static void sendFile();
    bool isTimeToSend() const;

    // The timer's period in milliseconds, as the constructor read it; 0 when no timer was scheduled.
    long long GetTimerPeriod() const { return m_llTimerPeriod; }
    EKXSerializationReason GetReason() const { return m_reason.load(); }
    // Passes of the worker that have ended, for callers that wait for one.
    unsigned GetPassCount() const { return m_nPasses.load(); }

    // The name of the pass lock of managers built from now on; null gives back the shared name. Tests give each run
    // its own so that parallel runs do not wait for each other. The text must outlive those managers.
    static void SetPassLockName(wchar_t const* name) { s_pPassLockName = name; }

    // Shortest timer period: the settings allow 0, which would make the timer fire once or spin.
    static constexpr long long MIN_TIMER_PERIOD = 1000;
    // The name the worker gives its thread.
    static constexpr char const THREAD_NAME[] = "Transcript Manager";

private:
    friend class CKXSingleton<CKXTranscriptManager>;

    struct CKXPassLockShare;
    class CKXPassLockHold;

    void DaemonThreadFunc();
    // Writes the description of the machine when it is due, before the first pass: so the stop need not make
    // it on the host's thread.
    void describeWhenDue();
    // Adds the crashes reported since the last call to the persisted counters.
    void bookCrashes();
    // True when the pass handed an upload over, which ends the pass when it ends.
    bool process();
    // Starts the upload of the sampler's payload groups on the upload thread, with its share of the pass lock.
    // installerLock: the all-users pass lock over the installer transcripts, held until the upload ends.
    bool startUpload(std::wstring const& payloads, std::wstring const& installer,
                     std::shared_ptr<CKXGlobalFileGuard> installerLock);
    static void upload(CKXTranscriptSampler::CKXPayloadGroups const& groups, std::wstring const& payloads,
                       std::wstring const& installer);
    void finishUpload();
    static void sendGroups(CKXTranscriptSampler::CKXPayloadGroups groups);
    void serializeWaypoints();
    void filterWaypoints(std::vector<CKXWaypointImp*>* waypoints);
    // Hands one batch to the filters, the analytics channel and the serializer; the batch is empty afterwards.
    void serializeBatch(std::vector<CKXWaypointImp*>* waypoints);
    // Runs the sampler's trimming of the transcript and payload folders.
    void trim();
    // Records the wake-up (one of the WAKE_* bits) and signals the worker; never throws.
    void signal(int wakeBit) noexcept;
    // Removes the archives that a pass which ended abruptly (a crash, a kill) left in the transcript folder: their
    // names are a GUID and ".zip", which the sampler never considers, so nothing else would ever remove them.
    static void removeStalePayloads(std::wstring const& folder);
    // Removes what interrupted writes left in the transcript folders, once older than a pass (passMilliseconds).
    static void removeStaleLeftovers(CKXConfigManager& config, long long passMilliseconds);
    // The longest time between two passes: the timer's period.
    static long long passPeriod(CKXConfigManager& config);
    // Stops the timer and the worker; called before g_singletonLock is taken. Safe to call more than once. False
    // when the worker did not end within JOIN_SECONDS and was left running.
    bool stop();
    static constexpr int JOIN_SECONDS = 60;
    // Outside g_singletonLock (see CKXSingletonLock); at most once per manager.
    void scheduleTimer(long long period);
    void cancelTimer();

    // The wake-up event: auto-reset. Posting takes no lock, so any thread, and a crash report from a signal
    // handler, can wake the worker; m_bSignalled keeps the count at one.
    sem_t m_event;
    std::atomic<bool> m_bSignalled{false};
    // The wake-ups since the worker last woke, one bit each (see signal); consumed as a whole at each wake-up so
    // that a send-now request is not lost to a later wake-up of lesser weight.
    std::atomic<int> m_nPending{0};
    std::thread m_worker;
    std::atomic<bool> m_bWorkerEnded{false};
    // Started by a pass, joined by the next start or by stop; runs one upload.
    std::thread m_uploader;
    // An upload is under way: set by the worker, cleared by the upload thread when it ends.
    std::atomic<bool> m_bUploading{false};
    // A send-now request came during an upload: the upload thread signals it again when it ends.
    std::atomic<bool> m_bSendAfterUpload{false};
    std::unique_ptr<CKXPassLockShare> m_pPassLock;
    std::atomic<bool> m_bStop{false};
    // Why the current pass runs: written only by the worker, from the pending wake-ups when it wakes, and by the
    // last pass once the worker has ended, so it stays the same throughout a pass.
    std::atomic<EKXSerializationReason> m_reason{KX_REASON_BATCH};
    std::vector<CKXWaypointFilter*> m_filters;
    std::wstring m_sLockName;

    CKXWaypointCollManager* m_pQueue = nullptr;
    CKXWaypointNormalizer* m_pNormalizer = nullptr;
    CKXSerializer* m_pSerializer = nullptr;
    CKXTranscriptSampler* m_pSampler = nullptr;

    std::atomic<unsigned> m_nPasses{0};
    // Bytes of transcript files written since the sampler last enforced the disk limits; a full-batch pass trims
    // only past TRIM_AFTER_BYTES (a tenth of the default disk allowance), the other passes always.
    size_t m_nUntrimmedBytes = 0;
    static constexpr size_t TRIM_AFTER_BYTES = 512 * 1024;
    // When the worker last swept the leftovers (milliseconds since the epoch; 0: not yet).
    long long m_llLastSweep = 0;
    std::atomic<long long> m_llTimerPeriod{0};
    // -1 while no timer is scheduled.
    std::atomic<long> m_nTimerId{-1};

    static std::atomic<wchar_t const*> s_pPassLockName;
};

// Stops the worker (and the timer) of the manager outside g_singletonLock, then releases it under the lock.
template <> void CKXSingleton<CKXTranscriptManager>::FreeInstance();
