#pragma once
// The process-wide configuration manager: per-mode questions, every folder, file path and link of the library,
// the customer and machine ids, the participation rules and the removal of local data after an opt-out.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Foundation/CKXSingleton.h"
#include "LX4/CKXObject.h"

class CKXContactInfo;
class CKXProductPaths;
class CKXRuntimeConfig;
class CKXSessionTrace;
class CKXStaticConfig;

// Reached only through its singleton, whose factory (below) builds the class of the process's run mode; the
// per-mode classes override the virtual questions. Callers fetch the manager anew for each use, because
// switching to the trial participation mode replaces it.
//
// Texts returned point into the manager or into a store and stay valid while the manager lives.
class CKXConfigManager : public CKXObject, public CKXSingleton<CKXConfigManager>
{
public:
    CKXConfigManager(std::shared_ptr<CKXRuntimeConfig> runtimeConfig, std::shared_ptr<CKXStaticConfig> staticConfig);
    ~CKXConfigManager() override;

    CKXConfigManager(CKXConfigManager const&) = delete;
    CKXConfigManager& operator=(CKXConfigManager const&) = delete;

    // The questions whose answer depends on the run mode; the per-mode classes override them.
    virtual bool IsLX4OptedIn(bool reload);
    virtual bool IsPEXOptedIn(bool reload);
    virtual bool IsLX4Active();
    virtual bool IsPEXActive();
    virtual void SetLX4OptIn(bool optIn);
    virtual void SetPEXOptIn(bool optIn);
    virtual bool IsNotificationRemindOn();
    virtual bool IsPEXReprompted();
    virtual void SetNotificationRemind(bool remind);
    virtual void SetPEXReprompted(bool reprompted);
    // 0 not participating, 1 participating, 2 participating with contact details (kept only in the beta mode).
    virtual int GetLX4ParticipationType();
    virtual void SetLX4ParticipationType(int type);
    // Days between reminders, and before the first one.
    virtual int GetActiveNotificationWaitTime();
    virtual int GetActiveNotificationWaitTimeFirst();
    // Milliseconds between serialisation passes.
    virtual long long GetSerializationSleepTime();
    virtual wchar_t const* GetHostName();
    // Milliseconds between uploads.
    virtual long long GetCommunicationWaitTime();
    // Seconds since 1970; with per-product reminders, the product paths record's answer, negative codes included.
    virtual long long GetActiveNotificationNextDisplayDate();
    virtual long long GetMaxPayloadSize();
    virtual void SetMaxPayloadSize(long long size);
    virtual wchar_t const* GetLastStateUpdate();
    virtual void SetLastStateUpdate();
    virtual std::wstring GetR8WID();
    virtual void SetR8WID(wchar_t const* id);
    virtual void set3_0ActiveNotificationNextDisplayDate(long long seconds);
    virtual void _init();
    virtual void _get_participation_type_tail(int& type);
    virtual void _set_participation_type_header(int type);

    // Folders (no trailing "/" unless named) and files; built at the first call, never creating anything. Null
    // when the store folder they lie in could not be found or made.
    wchar_t const* GetTranscriptFilePath();
    wchar_t const* GetUIInstallerTranscriptFilePath();
    wchar_t const* GetUDInstallerTranscriptFilePath();
    wchar_t const* GetPayloadFilePath();
    wchar_t const* GetLogFilePath();
    wchar_t const* GetFullLogFileName();
    wchar_t const* GetSIFileFullName();
    wchar_t const* GetCachedSIFileFullName();
    wchar_t const* GetCachedSI2FileFullName();
    wchar_t const* GetWhiteListFullName();
    // Ends with "/".
    wchar_t const* GetAvroLogFilePath();
    wchar_t const* GetRequestURL();
    wchar_t const* GetPrivacyPolicyLink();
    wchar_t const* GetCompareToPeerLink();
    wchar_t const* GetHOZ20ProductID();
    wchar_t const* GetPEXLearnMoreLink();

    // GUID texts shared by every process of the user (customer id) or of the machine (machine id), created on
    // first use; "UNSET" for the rest of the process when one cannot be created and read back.
    wchar_t const* GetCustomerID();
    wchar_t const* GetMachineID();

    // A consent dialog changed an opt-in through this manager: the usage-data one when usageData is true, else
    // the analytics one.
    void OnOptInStatusChange(bool usageData);
    // Set by the API manager when it is built, which lives above this manager: tells a running library that an
    // opt-in changed.
    static std::atomic<void (*)()> s_announceOptInChange;
    // Removes the local data of a channel whose opt-in was switched off through this manager.
    void _remove_transcript_payload_log();
    // Lets the manager remove what an opted-out user must not keep, then releases it; the library's stop, its
    // switch to the trial participation mode and its unload end the manager this way.
    static void ReleaseInstance();

    // The objects the manager holds are open to the rest of the library.
    std::shared_ptr<CKXRuntimeConfig> const& GetRuntimeConfig() const { return m_runtimeConfig; }
    std::shared_ptr<CKXStaticConfig> const& GetStaticConfig() const { return m_staticConfig; }
    std::shared_ptr<CKXProductPaths> const& GetProductPaths() const { return m_productPaths; }
    std::shared_ptr<CKXSessionTrace> const& GetSessionTrace() const { return m_sessionTrace; }
    std::shared_ptr<CKXContactInfo> const& GetContactInfo() const { return m_contactInfo; }

    // The answer of the ids when they cannot be had.
    static constexpr wchar_t const UNSET_ID[] = L"UNSET";

protected:
    // One path or link, built at its first use (once, whichever thread asks) and fixed afterwards.
    struct CKXCachedText
    {
        std::once_flag built;
        std::wstring text;
    };

    // Each mode reads and writes its own keys through these.
    int participationType(wchar_t const* typeKey);
    void setParticipationType(wchar_t const* typeKey, wchar_t const* optInKey, int type);
    long long nextDisplayDate(wchar_t const* globalKey);
    long long maxPayloadSize(wchar_t const* key);
    void setMaxPayloadSize(wchar_t const* key, long long size);

    // Set by a consent dialog's thread, read when the manager is released.
    std::atomic<bool> m_bPEXOptInChanged;
    std::atomic<bool> m_bLX4OptInChanged;
    std::shared_ptr<CKXRuntimeConfig> m_runtimeConfig;
    std::shared_ptr<CKXStaticConfig> m_staticConfig;
    std::shared_ptr<CKXProductPaths> m_productPaths;
    std::shared_ptr<CKXSessionTrace> m_sessionTrace;
    std::shared_ptr<CKXContactInfo> m_contactInfo;

private:
    static wchar_t const* cached(CKXCachedText& cache, std::function<std::wstring()> const& build);
    // A path: null when it cannot be built.
    static wchar_t const* cachedPath(CKXCachedText& cache, std::function<std::wstring()> const& build);
    std::wstring joinHostAndServlet(wchar_t const* servletKey);
    // The name inside the folder of a store, or the empty text when that store has no folder.
    std::wstring inStore(int location, std::wstring const& name);
    // The name inside a folder built here, or the empty text for a missing folder.
    static std::wstring below(wchar_t const* folder, std::wstring const& name);
    // The id kept under key in the XML store of a location, created there when the store holds none; empty when
    // it cannot be written and read back.
    std::wstring agreeOnId(int location, wchar_t const* key);
    void startLog();
    // Removes what interrupted atomic writes left in the stores' and the preference store's folders.
    void removeStaleTemporaries();
    // A temporary file this much older than now belongs to no write under way: a write takes seconds at most.
    static constexpr long long STALE_TEMPORARY_SECONDS = 600;

    CKXCachedText m_transcriptFilePath;
    CKXCachedText m_uiInstallerTranscriptFilePath;
    CKXCachedText m_udInstallerTranscriptFilePath;
    CKXCachedText m_payloadFilePath;
    CKXCachedText m_logFilePath;
    CKXCachedText m_fullLogFileName;
    CKXCachedText m_siFileFullName;
    CKXCachedText m_cachedSIFileFullName;
    CKXCachedText m_cachedSI2FileFullName;
    CKXCachedText m_whiteListFullName;
    CKXCachedText m_avroLogFilePath;
    CKXCachedText m_requestURL;
    CKXCachedText m_privacyPolicyLink;
    CKXCachedText m_compareToPeerLink;
    CKXCachedText m_hoz20ProductID;

    // m_idLock guards the two ids. Once found an id is kept for the manager's life: every process agrees on the
    // stored one, which nothing changes afterwards.
    std::mutex m_idLock;
    std::wstring m_customerId;
    std::wstring m_machineId;
    // m_linkLock guards m_learnMoreLinks: every learn-more link handed out, so that each stays valid.
    std::mutex m_linkLock;
    std::set<std::wstring> m_learnMoreLinks;
};

// Builds the manager of the process's run mode, with a new run-time configuration and new typed settings, and
// publishes it only once it is whole (constructed and its start rule run).
template <> CKXConfigManager* CKXSingleton<CKXConfigManager>::GetInstance();
