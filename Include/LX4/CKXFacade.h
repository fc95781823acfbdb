#pragma once
// The exported entries through which a host starts, feeds and stops the library.

#include "LX4/LX4Export.h"
#include "LX4/LX4Mode.h"

class CKXWaypoint;

// A class of static entries and no instances. No entry reports a failure to the host: entries return nothing,
// -1, an empty text or false, and failures inside the library become lines of its diagnostic log.
//
// Before Initialize and after Uninitialize every entry but Initialize and IsLX4Initialized does nothing beyond
// releasing the waypoints it is given. A waypoint handed to an entry belongs to the library from then on, also
// when the entry does nothing with it; the host never disposes it afterwards.
//
// Entries may be called from any thread, the dialog entries from the thread that runs the host's windows; no
// entry waits on disk or network except Initialize and Uninitialize. Host threads must not call the library
// while its image is being unloaded.
class LX4_EXPORT CKXFacade
{
public:
    CKXFacade() = delete;

    // Starts the library; waypoint is the host's first one. A mode with LX4_MODE_EDU_FLAG added marks an
    // education product. Calls while the library runs change nothing.
    static void Initialize(CKXWaypoint* waypoint, wchar_t const* zibPath, wchar_t const* mapPath,
                           wchar_t const* userGuid, int localeID, unsigned int nCrashCount, long long upTime,
                           long long calUpTime, LX4_MODE mode, wchar_t const* serialNum);
    // Accepted and ignored.
    static void InitializeInstallerMode(CKXWaypoint* waypoint, wchar_t const* path);
    // Continues the running session in the trial participation mode.
    static void SwitchToR8W(wchar_t const* r8wId);

    // Reports a waypoint; addIn is an index from RegisterAddIn, -1 for none.
    static void WaypointReached(CKXWaypoint* waypoint, int addIn);
    static void WaypointReached(CKXWaypoint* waypoint);
    // Opens a timed waypoint: the handle that closes it, or -1 when it is not kept.
    static int WaypointReachedStart(CKXWaypoint* waypoint, int addIn);
    static int WaypointReachedStart(CKXWaypoint* waypoint);
    static void WaypointReachedEnd(int handle);

    // Prepared common events. Null texts are reported as "UNSET". prodSpecificStates, when not null, is a
    // waypoint that only carries further states for the event; the library takes them and releases it.
    static void CommonFileInput(wchar_t const* fileExtension, long long fileSizeBytes, bool isNetworkPath,
                                int num2dObjects, int num3dObjects, int numAnnotationObjects, int numUnknownObjects,
                                int numDistinctXRefs, int numXRefInstances, int numDistinctImageRefs,
                                int numImageRefInstances, wchar_t const* prevOpenProductLine,
                                wchar_t const* prevOpenProductRelease, wchar_t const* prevOpenProductLicenseFeatureName,
                                CKXWaypoint* prodSpecificStates, int addIn);
    static void CommonFileInput(wchar_t const* fileExtension, long long fileSizeBytes, bool isNetworkPath,
                                int num2dObjects, int num3dObjects, int numAnnotationObjects, int numUnknownObjects,
                                int numDistinctXRefs, int numXRefInstances, int numDistinctImageRefs,
                                int numImageRefInstances, wchar_t const* prevOpenProductLine,
                                wchar_t const* prevOpenProductRelease, wchar_t const* prevOpenProductLicenseFeatureName,
                                CKXWaypoint* prodSpecificStates);
    static void CommonFileCreate(wchar_t const* fileExtension, wchar_t const* createAction,
                                 CKXWaypoint* prodSpecificStates, int addIn);
    static void CommonFileCreate(wchar_t const* fileExtension, wchar_t const* createAction,
                                 CKXWaypoint* prodSpecificStates);
    static void CommonCommandInvoked(wchar_t const* commandName, long long commandContext,
                                     CKXWaypoint* prodSpecificStates, int addIn);
    static void CommonCommandInvoked(wchar_t const* commandName, long long commandContext,
                                     CKXWaypoint* prodSpecificStates);
    static void CommonCommandStart(wchar_t const* commandName, long long commandContext,
                                   CKXWaypoint* prodSpecificStates, int addIn);
    static void CommonCommandStart(wchar_t const* commandName, long long commandContext,
                                   CKXWaypoint* prodSpecificStates);
    static void CommonCommandEnd(wchar_t const* commandName, CKXWaypoint* prodSpecificStates, int addIn);
    static void CommonCommandEnd(wchar_t const* commandName, CKXWaypoint* prodSpecificStates);

    // Reports that the host crashed; takes no lock, so it may be called from a crash handler.
    static void OnCrash(CKXWaypoint* waypoint, unsigned int nCrashCount, long long upTime, long long calUpTime);
    // Stops the library; waypoint is the host's last one. Writes what is still queued to disk first.
    static void Uninitialize(CKXWaypoint* waypoint);

    // The consent dialogs, shown modally on the calling thread. DisplayJVDialog is true when the notice was
    // confirmed or not needed. mainWindow: the host's window the dialog belongs to, or null; an opaque handle that
    // reaches the presenter as CKXDialog::MainWindow (the GTK presenter makes its dialog transient for it when it
    // is one of the process's GtkWindows).
    static void DisplayOptInDialog(void* mainWindow, bool isActiveNotification);
    static bool DisplayJVDialog(void* mainWindow, bool isActiveNotification);
    // Looks for sessions that ended without a clean close and offers to report the last one.
    static void CheckPrevCloseStatus(void* mainWindow, wchar_t const* productName);

    // Whether either channel is switched on; false while the library does not run.
    static bool IsLX4Active();
    // Whether Initialize has begun its work since the last Uninitialize.
    static bool IsLX4Initialized();

    // Facts of the running product.
    static void UpdateLanguage(int localeID);
    static void UpdateLanguage(int localeID, wchar_t const* resDLLPath);
    static void UpdateLicenseInfo(wchar_t const* productKey, wchar_t const* featureName, wchar_t const* featureVersion,
                                  wchar_t const* serialNum, int licenseBehavior, int licenseUsage,
                                  int licenseExpiration);
    static void PushProductInfo(wchar_t const* zibPath);
    static void PopProductInfo(wchar_t const* zibPath);
    static void UpdateSubscriptionStatus(int subscriptionStatus);
    static void LoadAddInMapFile(wchar_t const* mapPath);
    // The index of the add-in described by the product-information file, or -1.
    static int RegisterAddIn(wchar_t const* zibPath);
    static void UnregisterAddIn(int addIn);
    static void SetJVDispatchServicePath(wchar_t const* path);

    // The session id "{...}" and the user id; the empty text while the library does not run. The text stays
    // valid until the library stops.
    static wchar_t const* GetLX4SessionId();
    static wchar_t const* GetLX4UserId();
};
