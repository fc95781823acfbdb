#include "LX4/CKXFacade.h"

#include <string>
#include <vector>

#include "Analytics/CKXAvroLogManager.h"
#include "Api/CKXFacadeGate.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXSessionTrace.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Consent/CKXDisplayOptInDialogLogic.h"
#include "Facade/CKXArgumentTrace.h"
#include "Facade/CKXFacadeSync.h"
#include "Facade/NKXFacadeEntry.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXUtil.h"
#include "LX4Framework/CKXOptInDialog.h"
#include "LX4Framework/CKXPEXDialog.h"
#include "LX4Framework/CKXUnexpectedCloseDlg.h"
#include "Mapping/CKXMapFile.h"
#include "SystemInfo/CKXStaticUtil.h"
#include "Transcript/CKXSerializer.h"

// The entries that hand the library facts about the host, show its dialogs and give out its ids.

using namespace NKXFacadeEntry;

void CKXFacade::UpdateLanguage(int localeID)
{
    runWhenOpen("CKXFacade::UpdateLanguage",
                [&]
                {
                    log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::UpdateLanguage(localeID=%d)", localeID);
                    runtimeConfig().SetRuntimeLocaleID(localeID, true);
                });
}

void CKXFacade::UpdateLanguage(int localeID, wchar_t const* resDLLPath)
{
    runWhenOpen("CKXFacade::UpdateLanguage",
                [&]
                {
                    log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::UpdateLanguage(localeID=%d, resDLLPath=%W)",
                                localeID, resDLLPath);
                    runtimeConfig().SetRuntimeLocaleID(localeID, resDLLPath);
                });
}

void CKXFacade::UpdateLicenseInfo(wchar_t const* productKey, wchar_t const* featureName, wchar_t const* featureVersion,
                                  wchar_t const* serialNum, int licenseBehavior, int licenseUsage,
                                  int licenseExpiration)
{
    runWhenOpen("CKXFacade::UpdateLicenseInfo",
                [&]
                {
                    if (isDevLogged())
                        CKXArgumentTrace("CKXFacade::UpdateLicenseInfo", "\n")
                            .Secret("productKey", productKey)
                            .Text("featureName", featureName)
                            .Text("featureVersion", featureVersion)
                            .Secret("serialNum", serialNum)
                            .Number("licenseBehavior", licenseBehavior)
                            .Number("licenseUsage", licenseUsage)
                            .Number("licenseExpiration", licenseExpiration)
                            .Write();
                    runtimeConfig().UpdateLicenseInfo(productKey, featureName, featureVersion, serialNum,
                                                      licenseBehavior, licenseUsage, licenseExpiration);
                    CKXAvroLogManager::GetInstance()->SerializeLicenseEvent();
                });
}

void CKXFacade::PushProductInfo(wchar_t const* zibPath)
{
    runWhenOpen("CKXFacade::PushProductInfo",
                [&]
                {
                    log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::PushProductInfo(zibPath=%W)", zibPath);
                    runtimeConfig().PushProductInfo(zibPath);
                });
}

void CKXFacade::PopProductInfo(wchar_t const* zibPath)
{
    runWhenOpen("CKXFacade::PopProductInfo",
                [&]
                {
                    log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::PopProductInfo(zibPath=%W)", zibPath);
                    runtimeConfig().PopProductInfo(zibPath);
                });
}

void CKXFacade::UpdateSubscriptionStatus(int subscriptionStatus)
{
    runWhenOpen("CKXFacade::UpdateSubscriptionStatus",
                [&]
                {
                    log().LogVA(CKXLogManager::KX_LOG_DEVDBG,
                                "CKXFacade::UpdateSubscriptionStatus(subscriptionStatus=%d)", subscriptionStatus);
                    runtimeConfig().SetSubscriptionStatus(subscriptionStatus);
                });
}

void CKXFacade::LoadAddInMapFile(wchar_t const* mapPath)
{
    runGuarded("CKXFacade::LoadAddInMapFile",
               [&]
               {
                   if (mapPath == nullptr)
                       return;
                   CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                   if (!gate.IsOpen())
                       return;
                   log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::LoadAddInMapFile(mapPath=%W)", mapPath);
                   int const result = CKXMapFile::GetInstance()->LoadAddInMapFile(mapPath);
                   log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::LoadAddInMapFile returns %d", result);
               });
}

void CKXFacade::SetJVDispatchServicePath(wchar_t const* path)
{
    runGuarded("CKXFacade::SetJVDispatchServicePath",
               [&]
               {
                   if (path == nullptr)
                       return;
                   CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                   if (!gate.IsOpen())
                       return;
                   runtimeConfig().SetDispatchServicePath(path);
               });
}

// The dialog entries check and book under the gate, but run the dialog itself outside it: the host's run loop
// may call the library while the dialog is open, and a stop meanwhile dismisses the dialog (CKXDialogSession).

void CKXFacade::DisplayOptInDialog(void* mainWindow, bool isActiveNotification)
{
    runGuarded("CKXFacade::DisplayOptInDialog",
               [&]
               {
                   bool show = false;
                   {
                       CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                       if (!gate.IsOpen() || CKXRuntimeConfig::s_bIsEDUProduct.load())
                           return;
                       log().LogVA(CKXLogManager::KX_LOG_DEVDBG,
                                   "CKXFacade::DisplayOptInDialog(\n\t\t\t mainWindow=%@,\n\t\t\t "
                                   "isActiveNotification=%d)\n",
                                   mainWindow, isActiveNotification ? 1 : 0);
                       show = isActiveNotification ? CKXDisplayOptInDialogLogic::IsActiveReminderDue()
                                                   : CKXConfigManager::GetInstance()->GetStaticConfig()->GetBool(
                                                         NKXConsts::CONFIG_LX4_ENABLED, true);
                   }
                   if (!show || !CKXOptInDialog::ShowDialog(isActiveNotification, mainWindow) || !isActiveNotification)
                       return;
                   CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                   if (gate.IsOpen())
                       CKXDisplayOptInDialogLogic::ArmNextReminder();
               });
}

bool CKXFacade::DisplayJVDialog(void* mainWindow, bool isActiveNotification)
{
    try
    {
        {
            CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
            if (!gate.IsOpen())
                return false;
        }
        return CKXPEXDialog::ShowDialog(isActiveNotification, mainWindow);
    }
    catch (...)
    {
        logFailure("CKXFacade::DisplayJVDialog");
        return false;
    }
}

namespace
{
// Takes the records of the sessions that ended without a clean close out of the started-sessions file and
// gives the id of the newest of them, "" for none. Runs inside the gate.
std::wstring TakeUncleanSessions()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    LX4_MODE const mode = CKXRuntimeConfig::s_mode.load();
    if (!manager->IsLX4Active() || (mode != LX4_MODE_BETA && mode != LX4_MODE_PREVIEW && mode != LX4_MODE_R8W) ||
        !manager->GetStaticConfig()->GetBool(NKXConsts::CONFIG_UNEXPECTED_CLOSE_DIALOG, true))
        return std::wstring();
    log().Log(CKXLogManager::KX_LOG_DEVDBG, "Check whether there are unclean close sessions.");
    CKXSessionTrace const& record = *manager->GetSessionTrace();
    std::vector<CKXSessionTrace::SessionTrace> traces;
    record.GetStartedSessionTraces(traces);
    std::wstring const ownSession = manager->GetRuntimeConfig()->GetSessionGuid();
    long long newestStart = 0;
    std::wstring newestSession;
    for (auto trace = traces.rbegin(); trace != traces.rend(); ++trace)
    {
        if (trace->sessionId == ownSession || CKXSessionTrace::IsSessionProcessRunning(*trace))
            continue;
        record.RemoveSessionTrace(trace->sessionId.c_str());
        // The record is a file of the user's: an id that is not a GUID would name the report's file.
        if (!CKXUtil::IsGuid(trace->sessionId))
        {
            log().Log(CKXLogManager::KX_LOG_ERROR, "A started-sessions record without a valid session id was removed");
            continue;
        }
        if (trace->creationTime > newestStart)
        {
            newestStart = trace->creationTime;
            newestSession = trace->sessionId;
        }
        log().LogVA(CKXLogManager::KX_LOG_INFO, "Unclean close session %W", trace->sessionId.c_str());
    }
    if (!newestSession.empty())
        log().Log(CKXLogManager::KX_LOG_DEVDBG, "Show Unexpected Close Dialog...");
    return newestSession;
}
} // namespace

void CKXFacade::CheckPrevCloseStatus(void* mainWindow, wchar_t const* productName)
{
    runGuarded("CKXFacade::CheckPrevCloseStatus",
               [&]
               {
                   std::wstring newestSession;
                   {
                       CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                       if (!gate.IsOpen())
                           return;
                       newestSession = TakeUncleanSessions();
                   }
                   if (newestSession.empty())
                       return;
                   CKXUnexpectedCloseDlg::ShowDialog(productName, mainWindow);
                   // The report is written for the session whatever the dialog returned.
                   CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                   if (gate.IsOpen())
                       CKXSerializer::SetXCSessionId(newestSession);
               });
}

wchar_t const* CKXFacade::GetLX4SessionId()
{
    try
    {
        CKXFacadeSync sync;
        if (!isReady())
            return L"";
        log().Log(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::GetLX4SessionId");
        return sessionId();
    }
    catch (...)
    {
        logFailure("CKXFacade::GetLX4SessionId");
        return L"";
    }
}

wchar_t const* CKXFacade::GetLX4UserId()
{
    try
    {
        CKXFacadeSync sync;
        if (!isReady())
            return L"";
        log().Log(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::GetLX4UserId");
        return CKXStaticUtil::GetLX4UserId();
    }
    catch (...)
    {
        logFailure("CKXFacade::GetLX4UserId");
        return L"";
    }
}
