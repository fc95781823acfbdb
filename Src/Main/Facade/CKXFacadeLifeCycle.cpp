#include "LX4/CKXFacade.h"

#include <string>
#include <vector>

#include <ace/Init_ACE.h>

#include "Analytics/CKXAvroLogBase.h"
#include "Analytics/CKXAvroLogManager.h"
#include "Analytics/CKXWhiteListManager.h"
#include "Api/CKXAPI.h"
#include "Api/CKXAPIManager.h"
#include "Api/CKXFacadeGate.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Consent/CKXStaticDisplayDialogLogic.h"
#include "Events/CKXWaypointImp.h"
#include "Facade/CKXArgumentTrace.h"
#include "Facade/CKXFacadeSync.h"
#include "Facade/CKXLoadHooks.h"
#include "Facade/NKXFacadeEntry.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXReactor.h"
#include "Frameworks/CKXPlatformPrinters.h"
#include "Frameworks/CKXPlatformXDisplays.h"
#include "LX4/CKXWaypoint.h"
#include "LX4Framework/CKXDialogSession.h"
#include "Mapping/CKXMapFile.h"
#include "Transcript/CKXTranscriptHeader.h"
#include "Transcript/CKXTranscriptManager.h"

// The life-cycle entries: start, switch, stop, crash report and the ready queries.

using namespace NKXFacadeEntry;

namespace
{
// Holds the library's own threads off the configuration manager while the switch replaces it: the worker's
// passes first, while host calls still pass the gate (a pass may wait for another process or the network), then
// the timer callbacks.
class CKXOwnThreadsHold
{
public:
    CKXOwnThreadsHold()
    {
        CKXTranscriptManager::PausePasses();
        CKXReactor::HoldTimers();
    }
    ~CKXOwnThreadsHold() { Release(); }
    CKXOwnThreadsHold(CKXOwnThreadsHold const&) = delete;
    CKXOwnThreadsHold& operator=(CKXOwnThreadsHold const&) = delete;

    void Release()
    {
        if (!m_bHeld)
            return;
        m_bHeld = false;
        CKXReactor::ReleaseTimers();
        CKXTranscriptManager::ResumePasses();
    }

private:
    bool m_bHeld = true;
};
} // namespace

void CKXFacade::Initialize(CKXWaypoint* waypoint, wchar_t const* zibPath, wchar_t const* mapPath,
                           wchar_t const* userGuid, int localeID, unsigned int nCrashCount, long long upTime,
                           long long calUpTime, LX4_MODE mode, wchar_t const* serialNum)
{
    runGuarded("CKXFacade::Initialize",
               [&]
               {
                   CKXFacadeSync sync;
                   // Defaults a start writes back for missing settings go to each store with one save.
                   CKXStaticConfig::CKXHeldSaves heldSaves;
                   // A call that does nothing still takes the waypoint: the host handed it over.
                   if (CKXRuntimeConfig::m_sbInitialized.load() || CKXFacadeGate::IsForkedChild())
                   {
                       SafeDispose(waypoint);
                       return;
                   }
                   // Host calls that come during the start wait it out, as they wait out a switch, rather than
                   // find the library not yet ready.
                   CKXFacadeGate starting(CKXFacadeGate::KX_SWITCH);
                   CKXRuntimeConfig::m_sbInitialized = true;
                   CKXRuntimeConfig::m_sbIsUninitializing = false;
                   CKXRuntimeConfig::s_bSwitchedToR8W = false;
                   CKXAvroLogBase::SetSessionStart();
                   CKXTranscriptHeader::s_upTime = upTime;
                   CKXTranscriptHeader::s_calUpTime = calUpTime;
                   CKXTranscriptHeader::s_crashCount = nCrashCount;
                   if (ACE::init() == -1)
                   {
                       SafeDispose(waypoint);
                       return;
                   }
                   RegisterTearDownAtExit();
                   CKXTranscriptHeader::s_userGuid = (userGuid != nullptr && *userGuid != L'\0') ? userGuid : UNSET;
                   CKXRuntimeConfig::SetZIBPath(zibPath);
                   int const modeValue = static_cast<int>(mode);
                   CKXRuntimeConfig::s_bIsEDUProduct = (modeValue & LX4_MODE_EDU_FLAG) != 0;
                   CKXRuntimeConfig::s_mode = static_cast<LX4_MODE>(modeValue & ~LX4_MODE_EDU_FLAG);
                   if (CKXRuntimeConfig::s_bIsEDUProduct.load())
                   {
                       CKXConfigManager* manager = CKXConfigManager::GetInstance();
                       if (manager->IsNotificationRemindOn())
                           manager->GetStaticConfig()->SetValue(NKXConsts::CONFIG_LX4_REPROMPTED, false, true);
                   }
                   CKXRuntimeConfig::s_bIsInstallerMode = false;
                   CKXRuntimeConfig& runtime = runtimeConfig();
                   runtime.SetRuntimeLocaleID(localeID, false);
                   runtime.SetMapFilePath(mapPath);
                   runtime.SetSerialNumber(serialNum);

                   log().Log(CKXLogManager::KX_LOG_INFO, "LX4 is starting up...\n");
                   if (isDevLogged())
                       CKXArgumentTrace("CKXFacade::Initialize", ",\n")
                           .Pointer("waypoint", waypoint)
                           .Text("zibPath", zibPath)
                           .Text("mapPath", mapPath)
                           .Text("userGuid", userGuid)
                           .Number("localeID", localeID)
                           .Number("nCrashCount", nCrashCount)
                           .Number("upTime", upTime)
                           .Number("calUpTime", calUpTime)
                           .Number("mode", modeValue == LX4_MODE_BETA ? 1 : 0)
                           .Secret("serialNum", serialNum)
                           .Write();

                   // Here, before the worker runs: loading takes the platform loader's lock, which an unload holds
                   // while it waits for the worker.
                   CKXPlatformPrinters::LoadClient();
                   CKXPlatformXDisplays::LoadClient();
                   CKXReactor::StartReactor();
                   CKXAPIManager::GetInstance()->AllocateAPI();
                   if (waypoint != nullptr)
                       handToAPI(waypoint);
                   else
                       log().Log(CKXLogManager::KX_LOG_ERROR, INVALID_WAYPOINT);
                   CKXStaticDisplayDialogLogic::GetInstance().Init();
                   publishSessionId(runtime.GetSessionGuid());
                   CKXRuntimeConfig::m_sbInitSucceed = true;
               });
}

void CKXFacade::InitializeInstallerMode(CKXWaypoint* waypoint, wchar_t const*)
{
    SafeDispose(waypoint);
}

void CKXFacade::SwitchToR8W(wchar_t const* r8wId)
{
    runGuarded("CKXFacade::SwitchToR8W",
               [&]
               {
                   CKXFacadeSync sync;
                   if (!isReady())
                       return;
                   log().LogVA(CKXLogManager::KX_LOG_INFO, "R8W_ID=%W, LX4 is switching to R8W mode...\n",
                               r8wId != nullptr ? r8wId : L"");
                   CKXOwnThreadsHold hold;
                   // The entries without the facade mutex wait, and the opt-in change handler stays out, while the
                   // configuration manager is replaced.
                   CKXFacadeGate gate(CKXFacadeGate::KX_SWITCH);
                   CKXRuntimeConfig::s_mode = LX4_MODE_R8W;
                   CKXRuntimeConfig::s_bSwitchedToR8W = true;
                   CKXRuntimeConfig& previous = runtimeConfig();
                   int const localeId = previous.GetRuntimeLocaleID();
                   std::wstring const mapFilePath = previous.GetMapFilePath();
                   std::wstring const serialNumber = previous.GetLicenseInfo().m_serialNumber;
                   std::wstring const sessionGuid = previous.GetSessionGuid();
                   CKXConfigManager::ReleaseInstance();

                   CKXConfigManager* manager = CKXConfigManager::GetInstance();
                   manager->SetR8WID(r8wId);
                   CKXRuntimeConfig& runtime = *manager->GetRuntimeConfig();
                   runtime.SetRuntimeLocaleID(localeId, false);
                   runtime.SetMapFilePath(mapFilePath.c_str());
                   runtime.SetSerialNumber(serialNumber.c_str());
                   runtime.SetSessionGuid(sessionGuid);
                   // The choice may build the working object, whose managers schedule timers: not while the loop
                   // thread waits in a held callback.
                   hold.Release();
                   CKXAPIManager::GetInstance()->AllocateAPI();
               });
}

void CKXFacade::Uninitialize(CKXWaypoint* waypoint)
{
    runGuarded("CKXFacade::Uninitialize",
               [&]
               {
                   CKXFacadeSync sync;
                   if (!isReady())
                   {
                       SafeDispose(waypoint);
                       return;
                   }
                   // Waits for the entries without the facade mutex that are inside; later ones find the library
                   // stopping.
                   CKXFacadeGate gate(CKXFacadeGate::KX_CLOSE);
                   CKXRuntimeConfig::m_sbIsUninitializing = true;
                   CKXDialogSession::EndAll();
                   log().Log(CKXLogManager::KX_LOG_INFO, "LX4 is shutting down...\n");
                   log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::Uninitialize(waypoint=%@)",
                               static_cast<void*>(waypoint));

                   std::vector<CKXWaypointImp*> timed;
                   CKXAvroLogManager::GetInstance()->RemoveAllTransactionalWaypoints(timed);
                   for (CKXWaypointImp* open : timed)
                       handToAPI(open);
                   for (int const addIn : runtimeConfig().GetAddInIds())
                   {
                       CKXWaypoint* end = CKXWaypoint::Create(ADDIN_END);
                       AppendAddInProductId(end, addIn);
                       handToAPI(end);
                   }
                   if (waypoint != nullptr)
                       handToAPI(waypoint);
                   else
                       log().Log(CKXLogManager::KX_LOG_ERROR, INVALID_WAYPOINT);

                   CKXTranscriptManager::CleanUp();
                   CKXAvroLogManager::CleanUp();
                   CKXReactor::StopReactor();
                   CKXAPIManager::FreeInstance();
                   CKXMapFile::FreeInstance();
                   CKXWhiteListManager::FreeInstance();
                   CKXConfigManager::ReleaseInstance();
                   CKXLogManager::FreeInstance();
                   ACE::fini();
                   CKXStaticDisplayDialogLogic::GetInstance().Uninit();
                   CKXRuntimeConfig::s_bSwitchedToR8W = false;
                   clearSessionId();
                   CKXRuntimeConfig::m_sbInitSucceed = false;
                   CKXRuntimeConfig::m_sbInitialized = false;
               });
    // A presenter may wait in Dismiss for its own thread, which may be calling an entry: no lock is held here.
    runGuarded("CKXFacade::Uninitialize", [] { CKXDialogSession::DismissEnded(); });
}

void CKXFacade::OnCrash(CKXWaypoint* waypoint, unsigned int nCrashCount, long long upTime, long long calUpTime)
{
    runWhenOpenOrRelease("CKXFacade::OnCrash", waypoint,
                         [&]
                         {
                             log().Log(CKXLogManager::KX_LOG_ERROR, "Crash occurred in product.\n");
                             log().LogVA(
                                 CKXLogManager::KX_LOG_DEVDBG,
                                 "CKXFacade::OnCrash(\nwaypoint=%@,\tnCrashCount=%u,\tupTime=%lld,\tcalUpTime=%lld)\n",
                                 static_cast<void*>(waypoint), nCrashCount, upTime, calUpTime);
                             if (waypoint == nullptr)
                             {
                                 log().Log(CKXLogManager::KX_LOG_ERROR, INVALID_WAYPOINT);
                                 return;
                             }
                             if (CKXAPI* api = currentAPI())
                                 api->OnCrash(waypoint, nCrashCount, upTime, calUpTime);
                             else
                                 SafeDispose(waypoint);
                         });
}

bool CKXFacade::IsLX4Initialized()
{
    return CKXRuntimeConfig::m_sbInitialized.load();
}

bool CKXFacade::IsLX4Active()
{
    try
    {
        CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
        if (!gate.IsOpen())
            return false;
        log().Log(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::IsLX4Active()");
        CKXConfigManager* manager = CKXConfigManager::GetInstance();
        return manager->IsLX4Active() || manager->IsPEXActive();
    }
    catch (...)
    {
        logFailure("CKXFacade::IsLX4Active");
        return false;
    }
}
