#pragma once
// The working API object, in use while either channel is on: it queues the waypoints and keeps the per-user
// counters of starts, clean closes, crashes and up time, and the record of this running session.

#include <atomic>

#include "Api/CKXAPI.h"
#include "Foundation/CKXSingleton.h"
#include "LX4/CKXAttribute.h"

// Built at most once per API manager, on the first choice that finds a channel on, and released with the
// manager; a choice that turns to the inert object leaves it alive for the next turn back.
//
// Counters are settings read afresh from their store and saved at once, so every process of the user adds to
// the same numbers.
class CKXAPIImp : public CKXAPI, public CKXSingleton<CKXAPIImp>
{
public:
    CKXAPIImp();
    // Books the end of the session: a clean close unless a crash was reported.
    ~CKXAPIImp() override;
    CKXAPIImp(CKXAPIImp const&) = delete;
    CKXAPIImp& operator=(CKXAPIImp const&) = delete;

    void WaypointReached(CKXWaypoint* waypoint) override;
    // Queues the waypoint flagged as a crash with a crash metrics waypoint, and has the worker book the crash at
    // once. Takes no lock and builds no object, so a host may call it from a signal handler.
    void OnCrash(CKXWaypoint* waypoint, unsigned int nCrashCount, long long upTime, long long calUpTime) override;
    void SendNow() override;

    // Names of the crash metrics waypoint.
    static constexpr wchar_t const METRICS_WAYPOINT[] = L"COMMON.ZOR_METRICS";
    static constexpr wchar_t const METRICS_STATE[] = L"COMMON.ZOR_METRICS.STATE";
    static constexpr wchar_t const METRICS_USER_GUID[] = L"COMMON.ZOR_USER_GUID";
    static constexpr wchar_t const METRICS_CRASH_COUNT[] = L"COMMON.ZOR_CRASH_COUNT";
    static constexpr wchar_t const METRICS_UPTIME[] = L"COMMON.ZOR_UPTIME";
    static constexpr wchar_t const METRICS_CAL_UPTIME[] = L"COMMON.ZOR_CAL_UPTIME";

private:
    // A crash metrics waypoint built at the start, whose numbers a crash report fills in: a report from a signal
    // handler must not build objects through the pool or the name table, whose locks the interrupted thread may
    // hold.
    struct CKXCrashMetrics
    {
        CKXWaypoint* m_pWaypoint = nullptr;
        CKXAttribute* m_pCrashCount = nullptr;
        CKXAttribute* m_pUpTime = nullptr;
        CKXAttribute* m_pCalUpTime = nullptr;
    };
    // Reports beyond this many in one session queue no metrics waypoint.
    static constexpr int CRASH_RESERVE = 4;

    // Whether this session is kept in the started-sessions record until its clean close.
    static bool tracksSession();
    // Whole seconds since the object was built, truncated.
    long long secondsSinceStart() const;

    // Milliseconds since 1970 UTC when the object was built.
    long long m_llSessionStartTime;
    std::atomic<bool> m_bCrashed;
    CKXCrashMetrics m_aCrashMetrics[CRASH_RESERVE];
    // The next entry of m_aCrashMetrics a report takes.
    std::atomic<int> m_nCrashMetricsTaken{0};
};
