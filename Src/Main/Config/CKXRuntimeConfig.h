#pragma once
// The state of this process, never persisted: session, host facts, product information and data folders.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "LX4/LX4Mode.h"

// One instance per configuration manager; the statics belong to the process and outlive every manager. Every
// static has constant initialisation and a trivial destructor, so the static destructors that a host's exit
// runs before the unload hook leave them usable.
//
// Locks: m_mutex (recursive) guards the host facts (locale, licence facts, subscription status, map-file and
// dispatcher paths, product-information stack, add-ins) and the first filling of the caches (client version,
// product-information results, relative folders). A cache never changes once filled, so the texts it hands
// out stay valid for the instance's life. s_zibPathLock guards the product-information path.
class CKXRuntimeConfig
{
public:
    struct RuntimeProductInfo
    {
        std::wstring m_zibValue;  // the product's zibvalue text
        long long m_pushTime = 0; // milliseconds since 1970 UTC
    };

    // The licence facts as the host last reported them, with their change counter.
    struct LicenseInfo
    {
        std::wstring m_productKey = L"UNKNOWN";
        std::wstring m_featureName = L"UNKNOWN";
        std::wstring m_featureVersion = L"UNKNOWN";
        std::wstring m_serialNumber = L"UNKNOWN";
        int m_licenseBehavior = -1;
        int m_licenseUsage = -1;
        int m_licenseExpiration = -1;
        int m_licenseInfoVersion = 0;
    };

    // Status bits of the host's product-information file; only one of the two bits is ever set.
    enum EKXZIBStatus : int
    {
        KX_ZIB_UNDETERMINED = -1,
        KX_ZIB_VALID = 0,
        KX_ZIB_MISSING = 2,
        KX_ZIB_INVALID = 4,
    };

    // The process-wide state of the exported interface. The flags are written inside the facade mutex and read
    // by entries without it.
    static std::atomic<LX4_MODE> s_mode;
    static std::atomic<bool> s_bIsEDUProduct;
    static std::atomic<bool> s_bIsInstallerMode; // never true in this build
    // The host switched this session to the trial participation mode: the "Mode" setting no longer changes it.
    static std::atomic<bool> s_bSwitchedToR8W;
    static std::atomic<bool> m_sbInitialized;
    static std::atomic<bool> m_sbInitSucceed;
    static std::atomic<bool> m_sbIsUninitializing;
    // Serialises the facade entries; not recursive. Statically initialised, so it exists before the load hook
    // runs and is never destroyed: a host thread may still be inside an entry while the library unloads.
    static pthread_mutex_t m_sFacadeCS;

    // The host product's product-information path (s_sZIBPath); the empty text for null.
    static void SetZIBPath(wchar_t const* zibPath);
    static std::wstring GetZIBPath();

    CKXRuntimeConfig();
    ~CKXRuntimeConfig();
    CKXRuntimeConfig(CKXRuntimeConfig const&) = delete;
    CKXRuntimeConfig& operator=(CKXRuntimeConfig const&) = delete;

    // A send-now request asked to show the log after the next exchange; an upload exchange is running.
    std::atomic<bool> m_bViewLogAfterSend{false};
    std::atomic<bool> m_bSending{false};

    // CFBundleShortVersionString of the library's bundle; the empty text while the bundle or its version is
    // missing (the next call looks again).
    wchar_t const* GetClientVersion();

    // The host's locale id, a Windows language identifier. The flag has no effect; the text overload stores the
    // id only when the text is not null.
    void SetRuntimeLocaleID(int localeId, bool);
    void SetRuntimeLocaleID(int localeId, wchar_t const* text);
    int GetRuntimeLocaleID() const;

    // Stores each text that is not null and the three numbers, and counts a change.
    void UpdateLicenseInfo(wchar_t const* productKey, wchar_t const* featureName, wchar_t const* featureVersion,
                           wchar_t const* serialNumber, int licenseBehavior, int licenseUsage, int licenseExpiration);
    // Stores a serial number that is not null and counts a change.
    void SetSerialNumber(wchar_t const* serialNumber);
    LicenseInfo GetLicenseInfo() const;

    void SetSubscriptionStatus(int subscriptionStatus);
    int GetSubscriptionStatus() const;

    // The map-file path given to Initialize; a null path is not stored.
    void SetMapFilePath(wchar_t const* mapFilePath);
    std::wstring GetMapFilePath() const;
    // Stored only: the dispatcher is always the bundle's program.
    void SetDispatchServicePath(wchar_t const* path);
    std::wstring GetDispatchServicePath() const;

    // "{" 36 lower-case characters "}". The text stays valid until SetSessionGuid, which only the switch to the
    // trial participation mode calls, before the new instance is published.
    wchar_t const* GetSessionGuid() const { return m_sessionGuid.c_str(); }
    void SetSessionGuid(std::wstring const& sessionGuid) { m_sessionGuid = sessionGuid; }

    // The products the host pushed. A null, empty or already pushed path is ignored on push, a null, empty or
    // unknown one on pop; each change counts.
    void PushProductInfo(wchar_t const* zibPath);
    void PopProductInfo(wchar_t const* zibPath);
    // A copy of the products in push order; returns the change counter of that moment.
    int GetProductInfoStack(std::vector<RuntimeProductInfo>& products) const;

    // The product line, release, master and build ids of the add-in's product-information file joined with
    // "&" under a new id (1, 2, ... for the whole process, never reused); -1 when no id could be read.
    int RegisterAddIn(wchar_t const* zibPath);
    void UnregisterAddIn(int id);
    // The joined ids of a registered add-in, or "unknown_addin".
    std::wstring GetAddInProductInfo(int id) const;
    // The ids of the registered add-ins, ascending.
    std::vector<int> GetAddInIds() const;

    // The folder just above the product-information folder of s_sZIBPath, or "Unknown Product".
    wchar_t const* getProductDirectoryName();
    // The zibvalue element of any product-information file, or its error form for a missing or invalid file.
    static std::wstring GetZIBValue(wchar_t const* zibPath);
    // The zibpackage snippet of the host product; read once per instance, which fixes the status.
    wchar_t const* GetZIBSnippet();
    // The status bits, determined first when still undetermined.
    int GetZIBStatus();
    // The product-independent and product-dependent relative folders of every data folder: each begins and
    // ends with "/" and is a relative path whose segments are never empty, "." or "..".
    wchar_t const* GetPILX4Folder();
    wchar_t const* GetPDLX4Folder();
    // The ids of the host product's first two levels, empty until the folders are built or when missing.
    std::wstring GetProductLineId();
    std::wstring GetReleaseId();

private:
    // Builds both relative folders and the two ids, once.
    void parseLX4FolderName();

    mutable std::recursive_mutex m_mutex;

    std::wstring m_clientVersion;                              // filled once under m_mutex
    std::wstring m_mapFilePath;                                // guarded by m_mutex
    std::wstring m_productDirectoryName;                       // filled once under m_mutex
    int m_zibStatus = KX_ZIB_UNDETERMINED;                     // guarded by m_mutex
    std::string m_zibValue;                                    // UTF-8; filled once under m_mutex
    std::wstring m_zibSnippet;                                 // filled once under m_mutex
    int m_runtimeLocaleId = 0;                                 // guarded by m_mutex
    LicenseInfo m_license;                                     // guarded by m_mutex
    int m_subscriptionStatus = -1;                             // guarded by m_mutex
    std::map<std::wstring, RuntimeProductInfo> m_productInfos; // guarded by m_mutex
    std::vector<std::map<std::wstring, RuntimeProductInfo>::iterator> m_productInfoStack; // guarded by m_mutex
    int m_productInfoStackVersion = 0;                                                    // guarded by m_mutex
    std::map<int, std::wstring> m_addIns;                                                 // guarded by m_mutex
    std::wstring m_piLX4Folder;                                                           // filled once under m_mutex
    std::wstring m_pdLX4Folder;                                                           // filled once under m_mutex
    std::wstring m_sessionGuid;
    std::wstring m_productLineId;       // filled once under m_mutex
    std::wstring m_releaseId;           // filled once under m_mutex
    std::wstring m_dispatchServicePath; // guarded by m_mutex
};
