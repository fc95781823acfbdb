#include "Analytics/CKXAvroLogManager.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <ace/Reactor.h>

#include "Analytics/CKXAvroLogJV.h"
#include "Analytics/CKXWhiteListManager.h"
#include "Config/CKXConfigManager.h"
#include "Events/CKXWaypointImp.h"
#include "Foundation/CKXException.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXReactor.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Foundation/NKXConsts.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Platform/CKXPlatformProcess.h"

std::atomic<int32_t> CKXAvroLogManager::s_nLastTransactionalId{0};
std::atomic<bool> CKXAvroLogManager::s_bWhiteListUpdated{false};

namespace
{
wchar_t const IDENTITY_WAYPOINT[] = L"COMMON.FENWIX_INFO";
wchar_t const DOCUMENT_WAYPOINT[] = L"COMMON.JV_DOCUMENT";
// The timer fires once: its interval outlasts any process. A recurring timer (rather than one without an
// interval) stays in the reactor's queue after it fired, so cancelling it at the stop still reaches handle_close.
long long const TIMER_INTERVAL_SECONDS = 4294967295LL;
long long const DEFAULT_DELAY_MICROSECONDS = 120LL * 1000 * 1000;
std::atomic<long long> s_llTimerDelay{DEFAULT_DELAY_MICROSECONDS};

CKXLogManager* Log()
{
    return CKXSingleton<CKXLogManager>::GetInstance();
}

bool NameIs(CKXWaypointImp const& waypoint, wchar_t const* name)
{
    return waypoint.GetName() != nullptr && std::wcscmp(waypoint.GetName(), name) == 0;
}

// Runs one write of the log; a failed file loses the event, never reaches the caller.
template <typename Write> void Guarded(Write const& write)
{
    try
    {
        write();
    }
    catch (CKXException const& failure)
    {
        failure.LogException();
    }
}

bool IsExecutableFile(std::string const& path)
{
    struct stat status = {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}
} // namespace

CKXAvroLogManager::CKXAvroLogManager()
{
    Log()->Log(CKXLogManager::KX_LOG_DEVDBG, "CKXAvroLogManager: JVO is enabled.");
    CKXAvroLogJV::CompileSchema();
    // No folder, no log: the logger then writes nothing.
    if (wchar_t const* folder = CKXSingleton<CKXConfigManager>::GetInstance()->GetAvroLogFilePath())
        m_sFolder = std::wstring(folder) + NKXConsts::PATH_SEPARATOR;
    m_pLogger = std::make_unique<CKXAvroLogJV>(m_sFolder);
    if (isActive())
        Guarded([this] { m_pLogger->SerializeSessionStartEvent(); });
    // The manager is built under g_singletonLock.
    CKXSingletonLock::RunUnlocked(
        []
        {
            if (CKXAvroLogManager* manager = PeekInstance())
                manager->scheduleTimer();
        });
}

template <> void CKXSingleton<CKXAvroLogManager>::FreeInstance()
{
    // Freed without the stop (the unload hook, or a reactor still running): the reactor must not keep a timer of
    // a manager that is gone.
    if (CKXAvroLogManager* manager = PeekInstance())
        manager->cancelTimer();
    CKXSingletonLock guard;
    delete s_instance.exchange(nullptr, std::memory_order_acq_rel);
}

void CKXAvroLogManager::scheduleTimer()
{
    ACE_Reactor* reactor = CKXReactor::instance();
    if (reactor == nullptr || m_bTimerScheduled.exchange(true))
        return;
    long long const microseconds = s_llTimerDelay.load();
    ACE_Time_Value const delay(static_cast<time_t>(microseconds / 1000000),
                               static_cast<suseconds_t>(microseconds % 1000000));
    m_nTimerId =
        reactor->schedule_timer(this, nullptr, delay, ACE_Time_Value(static_cast<time_t>(TIMER_INTERVAL_SECONDS)));
}

void CKXAvroLogManager::cancelTimer()
{
    long const id = m_nTimerId.exchange(-1);
    if (id == -1)
        return;
    if (ACE_Reactor* reactor = CKXReactor::instance())
        reactor->cancel_timer(id, nullptr, 1);
}

CKXAvroLogManager::~CKXAvroLogManager()
{
    CKXAvroLogJV::SetSessionEnd();
    if (isActive())
    {
        writeClosingEvents();
        m_pLogger->Archive();
        launchDispatcher();
    }
    for (auto& entry : m_mapTransactional)
        entry.second->Dispose();
    m_mapTransactional.clear();
    m_pLogger.reset();
}

bool CKXAvroLogManager::isActive()
{
    return CKXSingleton<CKXConfigManager>::GetInstance()->IsPEXActive();
}

void CKXAvroLogManager::SerializeCallEvents(std::vector<CKXWaypointImp*>* waypoints)
{
    // The whole batch is marked before anything is written: a write that throws (a full disk, a record too large)
    // must not let identity or document waypoints through to the transcripts.
    if (waypoints != nullptr)
    {
        for (CKXWaypointImp* waypoint : *waypoints)
        {
            if (waypoint != nullptr && (NameIs(*waypoint, IDENTITY_WAYPOINT) || NameIs(*waypoint, DOCUMENT_WAYPOINT)))
                waypoint->SetJVOnly(true);
        }
    }
    bool const active = isActive();
    if (active && !m_bSIWritten)
    {
        m_pLogger->SerializeSIEvent();
        m_bSIWritten = true;
    }
    if (waypoints == nullptr || !active)
        return;
    for (CKXWaypointImp* waypoint : *waypoints)
    {
        if (waypoint == nullptr)
            continue;
        if (NameIs(*waypoint, IDENTITY_WAYPOINT))
            m_pLogger->SerializeFenwixEvents(waypoint);
        else if (NameIs(*waypoint, DOCUMENT_WAYPOINT))
            m_pLogger->SerializeDocumentEvent(waypoint);
        else
            m_pLogger->SerializeCallEvent(waypoint);
    }
}

int CKXAvroLogManager::AddTransactionalWaypoint(CKXWaypoint* waypoint)
{
    auto* timed = dynamic_cast<CKXWaypointImp*>(waypoint);
    if (timed == nullptr || !isActive())
        return -1;
    timed->SetStartTime(CKXUtil::GetGTMTimestamp());
    int32_t const id = ++s_nLastTransactionalId;
    m_mapTransactional[id] = timed;
    return id;
}

CKXWaypoint* CKXAvroLogManager::RemoveTransactionalWaypoint(int id)
{
    if (!isActive())
        return nullptr;
    auto const found = m_mapTransactional.find(id);
    if (found == m_mapTransactional.end())
        return nullptr;
    CKXWaypointImp* waypoint = found->second;
    m_mapTransactional.erase(found);
    waypoint->SetEndTime(CKXUtil::GetGTMTimestamp());
    return waypoint;
}

void CKXAvroLogManager::RemoveAllTransactionalWaypoints(std::vector<CKXWaypointImp*>& waypoints)
{
    if (!isActive())
        return;
    long long const now = CKXUtil::GetGTMTimestamp();
    for (auto& entry : m_mapTransactional)
    {
        entry.second->SetEndTime(now);
        waypoints.push_back(entry.second);
    }
    m_mapTransactional.clear();
}

void CKXAvroLogManager::SerializeLicenseEvent()
{
    if (isActive())
        Guarded([this] { m_pLogger->SerializeSessionAttributesLicenseEvent(); });
}

int CKXAvroLogManager::handle_timeout(ACE_Time_Value const&, void const* act)
{
    CKXReactor::CKXTimerCall call;
    // "%D" prints the local time of now, which is the timer's expiry give or take the loop's latency.
    Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXAvroLogManager::handle_timeout(current_time=%D, act=%@)", act);
    if (s_bWhiteListUpdated.exchange(true))
        return 0;
    Log()->Log(CKXLogManager::KX_LOG_INFO, "CKXAvroLogManager::UpdateWhiteList()");
    CKXSingleton<CKXWhiteListManager>::GetInstance()->UpdateWhiteList();
    return 0;
}

int CKXAvroLogManager::handle_close(ACE_HANDLE handle, ACE_Reactor_Mask closeMask)
{
    Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXAvroLogManager::handle_close(handle=%u, close_mask=%u)",
                 static_cast<unsigned>(handle), static_cast<unsigned>(closeMask));
    // The reactor no longer holds the timer.
    m_nTimerId = -1;
    FreeInstance();
    return 0;
}

void CKXAvroLogManager::CleanUp()
{
    // The close callback frees the manager under the reactor's locks: that order is the only one, since no timer
    // is scheduled or cancelled under g_singletonLock.
    CKXAvroLogManager* manager = GetInstance();
    ACE_Reactor* reactor = CKXReactor::instance();
    if (manager->m_nTimerId != -1 && reactor != nullptr && reactor->cancel_timer(manager, 0) > 0)
        return;
    FreeInstance();
}

void CKXAvroLogManager::SetTimerDelay(ACE_Time_Value const& delay)
{
    s_llTimerDelay = static_cast<long long>(delay.sec()) * 1000000 + delay.usec();
}

void CKXAvroLogManager::writeClosingEvents()
{
    Guarded([this] { m_pLogger->SerializeMetricsEvent(); });
    Guarded([this] { m_pLogger->SerializeSessionEndEvent(); });
    Guarded([this] { m_pLogger->Close(); });
}

void CKXAvroLogManager::launchDispatcher()
{
    std::string const program = CKXPlatformBundle::PathForResource(DISPATCHER_RESOURCE, "");
    if (!IsExecutableFile(program))
    {
        Log()->Log(CKXLogManager::KX_LOG_ERROR, "CKXAvroLogManager: JVDispatcherService cannot be found.");
        return;
    }
    std::string error;
    if (CKXPlatformProcess::StartDetached(program, {"-f", CKXString::UTF8Of(m_sFolder)}, error))
        Log()->Log(CKXLogManager::KX_LOG_INFO, "CKXAvroLogManager: launch dispatcher to send JVO payload.");
    else
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "CKXAvroLogManager: cannot start the dispatcher %s: %s",
                     program.c_str(), error.c_str());
}
