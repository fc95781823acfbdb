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
    // education product. Calls while the library runs change nothing. Paths are absolute file names.
    //   zibPath      the product-information file (XML: dict/ZIB with ProductLine, Release, Master and Build,
    //                each id in its first attribute). Null, missing or invalid: the product is reported as
    //                "MissingZIBConfig"/"InvalidZIBConfig", its data are kept below the name of the folder that
    //                holds the path's "ZIB" (or "zibconfig") folder ("Unknown Product" without one), and the log
    //                names the path.
    //   mapPath      the product's map file, scrambled as "lx4scramble map" makes it. Null or missing: every name
    //                goes out unmapped, and the map file's id and version read -401 (-402 for an invalid file).
    //   userGuid     the host's id of its user, any text (a GUID "{...}" by custom), reported as given with the
    //                crash metrics; null or empty reports "UNSET". The library's own user id is GetLX4UserId.
    //   localeID     the user interface's language as a Windows language identifier (1033 English, 1031 German,
    //                2052 simplified Chinese); reported in the session header and the upload form and added to
    //                the dialogs' links. UpdateLanguage changes it.
    //   nCrashCount, upTime, calUpTime
    //                the host's own count of its crashes and its up time and calendar up time, reported unchanged
    //                in the crash metrics; the library neither reads nor converts them, so their unit is the one
    //                the product's receiving side expects. The library keeps its own counts and cumulative up
    //                time (seconds) beside them.
    //   mode         LX4_MODE_RELEASE for a released product; beta, preview and trial participation read their
    //                own settings (receiving host, timings, consent).
    //   serialNum    the licence's serial number, sent percent-encoded with each upload; null keeps none (as
    //                does UpdateLicenseInfo with null).
    // Nothing is written or sent until the user opted in to a channel (IsLX4Active); until then every entry takes
    // and releases its waypoints and returns.
    static void Initialize(CKXWaypoint* waypoint, wchar_t const* zibPath, wchar_t const* mapPath,
                           wchar_t const* userGuid, int localeID, unsigned int nCrashCount, long long upTime,
                           long long calUpTime, LX4_MODE mode, wchar_t const* serialNum);
    // Accepted and ignored.
    static void InitializeInstallerMode(CKXWaypoint* waypoint, wchar_t const* path);
    // Continues the running session in the trial participation mode.
    static void SwitchToR8W(wchar_t const* r8wId);

    // Reports a waypoint; addIn is an index from RegisterAddIn, -1 for none. With the usage-data channel on it
    // goes into the transcripts, with the analytics channel on into the analytics log when white-listed; with
    // neither it is only released.
    static void WaypointReached(CKXWaypoint* waypoint, int addIn);
    static void WaypointReached(CKXWaypoint* waypoint);
    // Opens a timed waypoint: the handle that closes it, or -1 when it is not kept. Timed waypoints belong to the
    // analytics channel: while it is off the answer is -1 and the waypoint is released at once, whatever the
    // usage-data channel says.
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

    // Reports that the host crashed; takes no lock, so it may be called from a crash handler. The numbers are the
    // host's own, as for Initialize, as they stand at the crash.
    static void OnCrash(CKXWaypoint* waypoint, unsigned int nCrashCount, long long upTime, long long calUpTime);
    // Stops the library; waypoint is the host's last one. Writes what is still queued to disk first.
    static void Uninitialize(CKXWaypoint* waypoint);

    // The consent dialogs, shown modally on the calling thread, which runs the host's windows. mainWindow is the
    // host's window the dialog belongs to, as an opaque handle the library passes to the presenter; null for
    // none (with the GTK module it is the GtkWindow* the dialog is made transient for). A dialog that cannot be
    // shown (no display, no presenter) stores nothing, and a log line says why.
    // DisplayOptInDialog asks for the usage-data channel. isActiveNotification false: the user asked (a menu
    // entry), the dialog shows now while "LX4Enabled" is on. True: the library's reminder at a start, shown only
    // when due: the user has not opted in, "LX4Enabled" and "ActiveNotification" are on and the product's next
    // reminder date has come. The first such call sets that date "ActiveNotificationWaitTimeReleaseFirstStartup"
    // days ahead (5; 0 in beta and preview), so on a first run the call shows nothing for five days; after each
    // showing the next comes "ActiveNotificationWaitTimeRelease" (7) days later. An education product never
    // shows the dialog, the trial participation mode never the reminder.
    // DisplayJVDialog gives the notice of the analytics channel; true when the notice was confirmed or not
    // needed (an active notification already given), false when it was not shown.
    static void DisplayOptInDialog(void* mainWindow, bool isActiveNotification);
    static bool DisplayJVDialog(void* mainWindow, bool isActiveNotification);
    // Looks for sessions that ended without a clean close and offers to report the last one; only in the beta,
    // preview and trial participation modes with the usage-data channel on. productName is the product's name the
    // dialog shows; null shows no dialog, and the session is still reported.
    static void CheckPrevCloseStatus(void* mainWindow, wchar_t const* productName);

    // Whether either channel is switched on ("LX4Enabled" and the user's opt-in to usage data or analytics);
    // false while the library does not run.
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
