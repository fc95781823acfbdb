#include "LX4/CKXFacade.h"

#include "Analytics/CKXAvroLogManager.h"
#include "Api/CKXFacadeGate.h"
#include "Config/CKXRuntimeConfig.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointImp.h"
#include "Facade/CKXArgumentTrace.h"
#include "Facade/CKXFacadeSync.h"
#include "Facade/NKXFacadeEntry.h"
#include "Foundation/CKXLogManager.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

// The event entries: waypoints, timed waypoints, common events and add-ins.

using namespace NKXFacadeEntry;

namespace
{
// Builds a common event: the waypoint, its state, the attributes, then the carrier's states behind them.
class CKXCommonEvent
{
public:
    CKXCommonEvent(wchar_t const* waypointName, wchar_t const* stateName)
        : m_waypoint(CKXWaypoint::Create(waypointName)), m_state(CKXState::Create(stateName))
    {
        m_waypoint->AddState(m_state);
    }

    template <typename T> CKXCommonEvent& Add(wchar_t const* name, T value)
    {
        m_state->AddAttribute(CKXAttribute::Create(name, value));
        return *this;
    }

    // Moves the carrier's states behind the common state, then deletes the carrier without Dispose, which would
    // release the states with it.
    void Submit(CKXWaypoint* prodSpecificStates, int addIn)
    {
        if (auto* carrier = dynamic_cast<CKXWaypointImp*>(prodSpecificStates))
        {
            CKXWaypointImp::StateList states;
            states.swap(carrier->GetStates());
            for (CKXState* state : states)
            {
                if (auto* imp = dynamic_cast<CKXStateImp*>(state))
                {
                    imp->SetAttached(false);
                    m_waypoint->AddState(imp);
                }
            }
            delete carrier;
        }
        else
        {
            SafeDispose(prodSpecificStates);
        }
        AppendAddInProductId(m_waypoint, addIn);
        handToAPI(m_waypoint);
    }

private:
    CKXWaypoint* m_waypoint;
    CKXState* m_state;
};

void submitAddInEnd(int addIn)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(ADDIN_END);
    AppendAddInProductId(waypoint, addIn);
    selfCheckLater(waypoint, "UnregisterAddIn");
    handToAPI(waypoint);
}
} // namespace

void CKXFacade::WaypointReached(CKXWaypoint* waypoint, int addIn)
{
    // The gate rather than the facade mutex: host threads reporting at once do not queue up on one lock, and the
    // stop and the switch still keep them out while they release managers.
    runWhenOpenOrRelease("CKXFacade::WaypointReached", waypoint,
                         [&]
                         {
                             log().LogVA(CKXLogManager::KX_LOG_DEVDBG,
                                         "CKXFacade::WaypointReached(waypoint=%@, addIn=%d)",
                                         static_cast<void*>(waypoint), addIn);
                             if (waypoint == nullptr)
                             {
                                 log().Log(CKXLogManager::KX_LOG_ERROR, INVALID_WAYPOINT);
                                 return;
                             }
                             AppendAddInProductId(waypoint, addIn);
                             selfCheckLater(waypoint, "WaypointReached");
                             handToAPI(waypoint);
                         });
}

void CKXFacade::WaypointReached(CKXWaypoint* waypoint)
{
    WaypointReached(waypoint, NO_ADDIN);
}

int CKXFacade::WaypointReachedStart(CKXWaypoint* waypoint, int addIn)
{
    try
    {
        CKXFacadeSync sync;
        if (!isReady())
        {
            SafeDispose(waypoint);
            return -1;
        }
        log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::WaypointReachedStart(waypoint=%@, addIn=%d)",
                    static_cast<void*>(waypoint), addIn);
        if (waypoint == nullptr)
        {
            log().Log(CKXLogManager::KX_LOG_ERROR, INVALID_WAYPOINT);
            return -1;
        }
        AppendAddInProductId(waypoint, addIn);
        selfCheckLater(waypoint, "WaypointReachedStart");
        int const handle = CKXAvroLogManager::GetInstance()->AddTransactionalWaypoint(waypoint);
        if (handle == -1)
            SafeDispose(waypoint);
        return handle;
    }
    catch (...)
    {
        logFailure("CKXFacade::WaypointReachedStart");
        return -1;
    }
}

int CKXFacade::WaypointReachedStart(CKXWaypoint* waypoint)
{
    return WaypointReachedStart(waypoint, NO_ADDIN);
}

void CKXFacade::WaypointReachedEnd(int handle)
{
    runGuarded("CKXFacade::WaypointReachedEnd",
               [&]
               {
                   CKXFacadeSync sync;
                   if (!isReady())
                       return;
                   log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::WaypointReachedEnd(handle=%d)", handle);
                   CKXWaypoint* waypoint = CKXAvroLogManager::GetInstance()->RemoveTransactionalWaypoint(handle);
                   if (waypoint == nullptr)
                   {
                       log().Log(CKXLogManager::KX_LOG_ERROR, INVALID_WAYPOINT);
                       return;
                   }
                   selfCheckLater(waypoint, "WaypointReachedEnd");
                   handToAPI(waypoint);
               });
}

void CKXFacade::CommonFileInput(wchar_t const* fileExtension, long long fileSizeBytes, bool isNetworkPath,
                                int num2dObjects, int num3dObjects, int numAnnotationObjects, int numUnknownObjects,
                                int numDistinctXRefs, int numXRefInstances, int numDistinctImageRefs,
                                int numImageRefInstances, wchar_t const* prevOpenProductLine,
                                wchar_t const* prevOpenProductRelease, wchar_t const* prevOpenProductLicenseFeatureName,
                                CKXWaypoint* prodSpecificStates, int addIn)
{
    runWhenOpenOrRelease("CKXFacade::CommonFileInput", prodSpecificStates,
                         [&]
                         {
                             if (isDevLogged())
                                 CKXArgumentTrace("CKXFacade::CommonFileInput", "\n")
                                     .Text("fileExtension", fileExtension)
                                     .Number("fileSizeBytes", fileSizeBytes)
                                     .Number("isNetworkPath", isNetworkPath ? 1 : 0)
                                     .Number("num2dObjects", num2dObjects)
                                     .Number("num3dObjects", num3dObjects)
                                     .Number("numAnnotationObjects", numAnnotationObjects)
                                     .Number("numUnknownObjects", numUnknownObjects)
                                     .Number("numDistinctXRefs", numDistinctXRefs)
                                     .Number("numXRefInstances", numXRefInstances)
                                     .Number("numDistinctImageRefs", numDistinctImageRefs)
                                     .Number("numImageRefInstances", numImageRefInstances)
                                     .Text("prevOpenProductLine", prevOpenProductLine)
                                     .Text("prevOpenProductRelease", prevOpenProductRelease)
                                     .Text("prevOpenProductLicenseFeatureName", prevOpenProductLicenseFeatureName)
                                     .Pointer("prodSpecificStates", prodSpecificStates)
                                     .Write();
                             CKXCommonEvent(L"COMMON.FILE_INPUT", L"COMMON.FILE_INPUT.STATE")
                                 .Add(L"COMMON.FILE_INPUT.FILE_TYPE", orUnset(fileExtension))
                                 .Add(L"COMMON.FILE_INPUT.FILE_SIZE", fileSizeBytes)
                                 .Add(L"COMMON.FILE_INPUT.IS_NETWORK_PATH", isNetworkPath)
                                 .Add(L"COMMON.FILE_INPUT.NUM_2D_OBJECTS", num2dObjects)
                                 .Add(L"COMMON.FILE_INPUT.NUM_3D_OBJECTS", num3dObjects)
                                 .Add(L"COMMON.FILE_INPUT.NUM_ANNOTATION_OBJECTS", numAnnotationObjects)
                                 .Add(L"COMMON.FILE_INPUT.NUM_UNKNOWN_OBJECTS", numUnknownObjects)
                                 .Add(L"COMMON.FILE_INPUT.NUM_DISTINCT_XREFS", numDistinctXRefs)
                                 .Add(L"COMMON.FILE_INPUT.NUM_XREF_INSTANCES", numXRefInstances)
                                 .Add(L"COMMON.FILE_INPUT.NUM_DISTINCT_IMAGE_REFS", numDistinctImageRefs)
                                 .Add(L"COMMON.FILE_INPUT.NUM_IMAGE_REF_INSTANCES", numImageRefInstances)
                                 .Add(L"COMMON.FILE_INPUT.PREV_OPEN_PRODUCT_LINE", orUnset(prevOpenProductLine))
                                 .Add(L"COMMON.FILE_INPUT.PREV_OPEN_PRODUCT_RELEASE", orUnset(prevOpenProductRelease))
                                 .Add(L"COMMON.FILE_INPUT.PREV_OPEN_PRODUCT_LICENSE_FN",
                                      orUnset(prevOpenProductLicenseFeatureName))
                                 .Submit(prodSpecificStates, addIn);
                         });
}

void CKXFacade::CommonFileInput(wchar_t const* fileExtension, long long fileSizeBytes, bool isNetworkPath,
                                int num2dObjects, int num3dObjects, int numAnnotationObjects, int numUnknownObjects,
                                int numDistinctXRefs, int numXRefInstances, int numDistinctImageRefs,
                                int numImageRefInstances, wchar_t const* prevOpenProductLine,
                                wchar_t const* prevOpenProductRelease, wchar_t const* prevOpenProductLicenseFeatureName,
                                CKXWaypoint* prodSpecificStates)
{
    CommonFileInput(fileExtension, fileSizeBytes, isNetworkPath, num2dObjects, num3dObjects, numAnnotationObjects,
                    numUnknownObjects, numDistinctXRefs, numXRefInstances, numDistinctImageRefs, numImageRefInstances,
                    prevOpenProductLine, prevOpenProductRelease, prevOpenProductLicenseFeatureName, prodSpecificStates,
                    NO_ADDIN);
}

void CKXFacade::CommonFileCreate(wchar_t const* fileExtension, wchar_t const* createAction,
                                 CKXWaypoint* prodSpecificStates, int addIn)
{
    runWhenOpenOrRelease("CKXFacade::CommonFileCreate", prodSpecificStates,
                         [&]
                         {
                             if (isDevLogged())
                                 CKXArgumentTrace("CKXFacade::CommonFileCreate", "\n")
                                     .Text("fileExtension", fileExtension)
                                     .Text("createAction", createAction)
                                     .Pointer("prodSpecificStates", prodSpecificStates)
                                     .Write();
                             CKXCommonEvent(L"COMMON.FILE_CREATE", L"COMMON.FILE_CREATE.STATE")
                                 .Add(L"COMMON.FILE_CREATE.FILE_TYPE", orUnset(fileExtension))
                                 .Add(L"COMMON.FILE_CREATE.ACTION", orUnset(createAction))
                                 .Submit(prodSpecificStates, addIn);
                         });
}

void CKXFacade::CommonFileCreate(wchar_t const* fileExtension, wchar_t const* createAction,
                                 CKXWaypoint* prodSpecificStates)
{
    CommonFileCreate(fileExtension, createAction, prodSpecificStates, NO_ADDIN);
}

namespace
{
void submitCommonCommand(char const* entry, wchar_t const* waypointName, wchar_t const* stateName,
                         wchar_t const* commandName, long long const* commandContext, CKXWaypoint* prodSpecificStates,
                         int addIn)
{
    if (isDevLogged())
    {
        CKXArgumentTrace trace(entry, "\n");
        trace.Text("commandName", commandName);
        if (commandContext != nullptr)
            trace.Number("commandContext", *commandContext);
        trace.Pointer("prodSpecificStates", prodSpecificStates).Write();
    }
    CKXCommonEvent event(waypointName, stateName);
    event.Add(L"COMMON.COMMAND_NAME", orUnset(commandName));
    if (commandContext != nullptr)
        event.Add(L"COMMON.COMMAND_CONTEXT", *commandContext);
    event.Submit(prodSpecificStates, addIn);
}

// The three command entries: the event built and queued, nothing thrown reaching the host.
void commonCommand(char const* entry, wchar_t const* waypointName, wchar_t const* stateName, wchar_t const* commandName,
                   long long const* commandContext, CKXWaypoint* prodSpecificStates, int addIn)
{
    runWhenOpenOrRelease(entry, prodSpecificStates,
                         [&] {
                             submitCommonCommand(entry, waypointName, stateName, commandName, commandContext,
                                                 prodSpecificStates, addIn);
                         });
}
} // namespace

void CKXFacade::CommonCommandInvoked(wchar_t const* commandName, long long commandContext,
                                     CKXWaypoint* prodSpecificStates, int addIn)
{
    commonCommand("CKXFacade::CommonCommandInvoked", L"COMMON.COMMAND_INVOKED", L"COMMON.COMMAND_INVOKED.STATE",
                  commandName, &commandContext, prodSpecificStates, addIn);
}

void CKXFacade::CommonCommandInvoked(wchar_t const* commandName, long long commandContext,
                                     CKXWaypoint* prodSpecificStates)
{
    CommonCommandInvoked(commandName, commandContext, prodSpecificStates, NO_ADDIN);
}

void CKXFacade::CommonCommandStart(wchar_t const* commandName, long long commandContext,
                                   CKXWaypoint* prodSpecificStates, int addIn)
{
    commonCommand("CKXFacade::CommonCommandStart", L"COMMON.COMMAND_START", L"COMMON.COMMAND_START.STATE", commandName,
                  &commandContext, prodSpecificStates, addIn);
}

void CKXFacade::CommonCommandStart(wchar_t const* commandName, long long commandContext,
                                   CKXWaypoint* prodSpecificStates)
{
    CommonCommandStart(commandName, commandContext, prodSpecificStates, NO_ADDIN);
}

void CKXFacade::CommonCommandEnd(wchar_t const* commandName, CKXWaypoint* prodSpecificStates, int addIn)
{
    commonCommand("CKXFacade::CommonCommandEnd", L"COMMON.COMMAND_END", L"COMMON.COMMAND_END.STATE", commandName,
                  nullptr, prodSpecificStates, addIn);
}

void CKXFacade::CommonCommandEnd(wchar_t const* commandName, CKXWaypoint* prodSpecificStates)
{
    CommonCommandEnd(commandName, prodSpecificStates, NO_ADDIN);
}

int CKXFacade::RegisterAddIn(wchar_t const* zibPath)
{
    try
    {
        CKXFacadeSync sync;
        if (!isReady())
            return -1;
        log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::RegisterAddIn(zibPath=%W)", zibPath);
        if (zibPath == nullptr)
        {
            log().Log(CKXLogManager::KX_LOG_ERROR, "ZIB path can not be NULL.");
            return -1;
        }
        int const addIn = runtimeConfig().RegisterAddIn(zibPath);
        CKXWaypoint* start = CKXWaypoint::Create(ADDIN_START);
        AppendAddInProductId(start, addIn);
        selfCheckLater(start, "RegisterAddIn");
        handToAPI(start);
        return addIn;
    }
    catch (...)
    {
        logFailure("CKXFacade::RegisterAddIn");
        return -1;
    }
}

void CKXFacade::UnregisterAddIn(int addIn)
{
    runGuarded("CKXFacade::UnregisterAddIn",
               [&]
               {
                   CKXFacadeSync sync;
                   if (!isReady())
                       return;
                   log().LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXFacade::UnregisterAddIn(addIn=%d)", addIn);
                   if (addIn == NO_ADDIN)
                       return;
                   submitAddInEnd(addIn);
                   runtimeConfig().UnregisterAddIn(addIn);
               });
}
