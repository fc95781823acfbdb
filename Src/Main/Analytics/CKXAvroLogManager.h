#pragma once
// The analytics channel of one library session: its log, the host's open timed waypoints, the white-list update
// on the event loop and the hand-over of the closed log to the dispatcher program.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ace/Event_Handler.h>
#include <ace/Time_Value.h>

#include "Foundation/CKXSingleton.h"

class CKXAvroLogJV;
class CKXWaypoint;
class CKXWaypointImp;

// Every writing entry asks the enable rule (CKXConfigManager::IsPEXActive) anew, so a change of the analytics
// opt-in takes effect at once. Errors of the log file are caught in each entry (the event in progress is lost),
// except in SerializeCallEvents, whose caller, the transcript worker's pass, catches them.
//
// Threads: host threads construct the manager, call the timed-waypoint entries and the stop under the facade
// mutex (which serialises m_mapTransactional) and the licence entry; the transcript worker calls
// SerializeCallEvents and alone touches m_bSIWritten; the event loop runs handle_timeout, which touches no member.
class CKXAvroLogManager : public ACE_Event_Handler, public CKXSingleton<CKXAvroLogManager>
{
public:
    CKXAvroLogManager();
    ~CKXAvroLogManager() override;

    CKXAvroLogManager(CKXAvroLogManager const&) = delete;
    CKXAvroLogManager& operator=(CKXAvroLogManager const&) = delete;

    // The events of one batch of the transcript worker; identity and document waypoints are marked for this
    // channel only whether or not it is active.
    void SerializeCallEvents(std::vector<CKXWaypointImp*>* waypoints);
    // The new id of an open timed waypoint (its start time set), or -1 when the channel is off.
    int AddTransactionalWaypoint(CKXWaypoint* waypoint);
    // The waypoint of the id with its end time set, now the caller's; null when the channel is off or the id is
    // not open.
    CKXWaypoint* RemoveTransactionalWaypoint(int id);
    // Hands every open timed waypoint to the caller in ascending id order, each with its end time set.
    void RemoveAllTransactionalWaypoints(std::vector<CKXWaypointImp*>& waypoints);
    void SerializeLicenseEvent();

    // The white-list update, once per process.
    int handle_timeout(ACE_Time_Value const& currentTime, void const* act) override;
    // Frees the manager once the reactor has let go of its timer.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask closeMask) override;
    // The facade's stop: cancels the timer, which frees the manager through handle_close; without a timer the
    // manager is freed here, so no later start reuses it.
    static void CleanUp();

    // The timer's delay, 120 seconds; tests shorten it.
    static void SetTimerDelay(ACE_Time_Value const& delay);

    // The resource name of the dispatcher program in the library's bundle.
    static constexpr char const DISPATCHER_RESOURCE[] = "JVDispatcherService";

private:
    friend class CKXSingleton<CKXAvroLogManager>;

    static bool isActive();
    // Both outside g_singletonLock (see CKXSingletonLock); the timer is scheduled at most once per manager.
    void scheduleTimer();
    void cancelTimer();
    void writeClosingEvents();
    // Starts the dispatcher on the log's folder.
    void launchDispatcher();

    std::unique_ptr<CKXAvroLogJV> m_pLogger;
    std::wstring m_sFolder;
    // The map owns its waypoints.
    std::map<int32_t, CKXWaypointImp*> m_mapTransactional;
    bool m_bSIWritten = false;
    // -1 when no timer is scheduled.
    std::atomic<long> m_nTimerId{-1};
    std::atomic<bool> m_bTimerScheduled{false};

    static std::atomic<int32_t> s_nLastTransactionalId;
    static std::atomic<bool> s_bWhiteListUpdated;
};

// Cancels the timer before it takes g_singletonLock, then releases the manager under the lock.
template <> void CKXSingleton<CKXAvroLogManager>::FreeInstance();
