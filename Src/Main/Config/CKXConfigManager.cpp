#include "Config/CKXConfigManager.h"

#include <algorithm>
#include <atomic>

#include "Config/CKXConfigCommon.h"
#include "Config/CKXConfigManagerBeta.h"
#include "Config/CKXConfigManagerPreview.h"
#include "Config/CKXConfigManagerR8W.h"
#include "Config/CKXContactInfo.h"
#include "Config/CKXProductPaths.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXSessionTrace.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXPlatformPreferences.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "Platform/CKXFileDescriptor.h"

namespace
{
// inStore appends these names directly to a store's folder, which therefore has to end in a
// separator; below puts the separator in itself.
wchar_t const TRANSCRIPT_FOLDER[] = L"Transcripts";
wchar_t const PAYLOAD_FOLDER[] = L"Payload";
wchar_t const LOG_FOLDER[] = L"Log";
wchar_t const LOG_FILE[] = L"LX4Log";
// Follows the machine id in the file name, so without an id the name becomes "UNSET-si.kxt".
wchar_t const SI_FILE_SUFFIX[] = L"-si.kxt";
wchar_t const CACHED_SI2_FILE[] = L"si.xml";
wchar_t const WHITE_LIST_FILE[] = L"whitelist.xml";
wchar_t const AVRO_FOLDER[] = L"Avro";
wchar_t const AVRO_JVO_FOLDER[] = L"JVO";
// The product-dependent relative folder ends in this folder; what comes before it names the product.
wchar_t const PRODUCT_DATA_FOLDER[] = L"/LX4/";
// The smallest payload the sender works with, whatever the settings say.
long long const MIN_PAYLOAD_SIZE = 10240;

// Pairs a locale id with the ending of the learn-more link. Ids are compared whole, language and
// region together: 1036 gives "-fra", but another French locale such as 3084 falls back to "-enu".
struct LanguageSuffix
{
    int localeId;
    wchar_t const* suffix;
};
LanguageSuffix const LANGUAGE_SUFFIXES[] = {
    {1028, L"-cht"}, {1029, L"-csy"}, {1031, L"-deu"}, {1034, L"-esp"}, {1036, L"-fra"},
    {1038, L"-hun"}, {1040, L"-ita"}, {1041, L"-jpn"}, {1042, L"-kor"}, {1045, L"-plk"},
    {1046, L"-por"}, {1049, L"-rus"}, {2052, L"-chs"},
};
wchar_t const DEFAULT_LANGUAGE_SUFFIX[] = L"-enu";

// Settings and folders may come back as null, and building a std::wstring from null is undefined,
// so null becomes the empty text here.
std::wstring Text(wchar_t const* text)
{
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// A product-information file that cannot be used is seen only at the receiving side otherwise: the product is
// reported by an error word, and its data lie in a folder named after the file's path. The line can only be
// written now, as the log itself lies in that folder.
void LogUnusableProductInformation(CKXRuntimeConfig& runtimeConfig)
{
    int const status = runtimeConfig.GetZIBStatus();
    if (status == CKXRuntimeConfig::KX_ZIB_VALID || status == CKXRuntimeConfig::KX_ZIB_UNDETERMINED)
        return;
    std::wstring const path = CKXRuntimeConfig::GetZIBPath();
    wchar_t const* folder = runtimeConfig.GetPDLX4Folder();
    CKXLogManager* log = CKXLogManager::GetInstance();
    if (path.empty())
        log->LogVA(CKXLogManager::KX_LOG_WARNING,
                   "No product-information file was given: the product is reported as MissingZIBConfig and its data "
                   "are kept below Quorvane%W",
                   folder);
    else if ((status & CKXRuntimeConfig::KX_ZIB_MISSING) != 0)
        log->LogVA(CKXLogManager::KX_LOG_WARNING,
                   "The product-information file %W does not exist: the product is reported as MissingZIBConfig and "
                   "its data are kept below Quorvane%W",
                   path.c_str(), folder);
    else
        log->LogVA(CKXLogManager::KX_LOG_WARNING,
                   "The product-information file %W is invalid (it needs dict/ZIB with ProductLine, Release, Master "
                   "and Build, each with an id): the product is reported as InvalidZIBConfig and its data are kept "
                   "below Quorvane%W",
                   path.c_str(), folder);
}

// Set for the rest of the process when an id could not be created and read back; kept across rebuilt managers
// (two of which live at once while the trial participation mode replaces one).
std::atomic<bool> s_bCustomerIdFailed{false};
// Atomic because m_idLock belongs to one manager: two managers alive together hold different locks
// while they share this flag.
std::atomic<bool> s_bMachineIdFailed{false};
} // namespace

CKXConfigManager::CKXConfigManager(std::shared_ptr<CKXRuntimeConfig> runtimeConfig,
                                   std::shared_ptr<CKXStaticConfig> staticConfig)
    : m_bPEXOptInChanged(false), m_bLX4OptInChanged(false), m_runtimeConfig(std::move(runtimeConfig)),
      m_staticConfig(std::move(staticConfig))
{
    m_productPaths = std::make_shared<CKXProductPaths>();
    m_sessionTrace = std::make_shared<CKXSessionTrace>(m_staticConfig->GetPath(CKXConfigCommon::KX_PROD_DEP_USER_DEP));
    m_contactInfo = std::make_shared<CKXContactInfo>(m_staticConfig->GetPath(CKXConfigCommon::KX_PROD_IND_USER_DEP));
    startLog();
    removeStaleTemporaries();
}

void CKXConfigManager::removeStaleTemporaries()
{
    // The stores' folders are the library's own: every file it replaces there (stores, records, copies) ends so.
    auto const ownStoreFile = [](std::string const& target)
    {
        for (char const* extension : {".lx4", ".xml", ".kxt"})
        {
            std::string const end(extension);
            if (target.size() > end.size() && target.compare(target.size() - end.size(), end.size(), end) == 0)
                return true;
        }
        return false;
    };
    int removed = 0;
    for (int location : {CKXConfigCommon::KX_PROD_IND_USER_IND, CKXConfigCommon::KX_PROD_DEP_USER_IND,
                         CKXConfigCommon::KX_PROD_IND_USER_DEP, CKXConfigCommon::KX_PROD_DEP_USER_DEP})
    {
        std::string folder;
        if (CKXString::ToUTF8(m_staticConfig->GetPath(location), folder))
            removed += CKXFileDescriptor::RemoveStaleTemporaries(folder, ownStoreFile, STALE_TEMPORARY_SECONDS);
    }
    // The preference folders are shared with other programs: only the store's own file counts there.
    for (int scope :
         {CKXPlatformPreferences::KX_SCOPE_CURRENT_USER, CKXPlatformPreferences::KX_SCOPE_ANY_USER_CURRENT_HOST})
    {
        std::string const file = CKXPlatformPreferences::FilePath(scope, CKXPlatformBundle::Identifier());
        std::string::size_type const slash = file.rfind('/');
        if (slash == std::string::npos)
            continue;
        std::string const own = file.substr(slash + 1);
        removed += CKXFileDescriptor::RemoveStaleTemporaries(
            file.substr(0, slash), [&own](std::string const& target) { return target == own; },
            STALE_TEMPORARY_SECONDS);
    }
    if (removed != 0)
        CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_INFO,
                                            "Removed %d temporary files that interrupted writes left behind", removed);
}

CKXConfigManager::~CKXConfigManager()
{
    CKXLogManager::ForgetSettings();
    try
    {
        CKXSingleton<CKXConfigCommon>::FreeInstance();
    }
    catch (...)
    {
    }
}

void CKXConfigManager::startLog()
{
    bool const enabled = m_staticConfig->GetBool(NKXConsts::CONFIG_ENABLE_LOGGING, false);
    bool const read = m_staticConfig->WasStoreRead(NKXConsts::CONFIG_ENABLE_LOGGING);
    CKXLogManager::SetSettingsRead(read);
    if (!read)
    {
        // Its lock held elsewhere, or the file unreadable: nobody knows whether the log should be on, so this
        // start's errors go to standard error.
        CKXLogManager::Report(CKXLogManager::KX_LOG_ERROR,
                              "The settings of the log could not be read; errors go to standard error");
        return;
    }
    if (!enabled)
        return;
    long long const maxFileSize = m_staticConfig->GetLongLong(NKXConsts::CONFIG_MAX_LOG_FILE_SIZE, false);
    int const maxFileCount = m_staticConfig->GetInt(NKXConsts::CONFIG_MAX_LOG_FILE_COUNT, false);
    int const level = m_staticConfig->GetInt(NKXConsts::CONFIG_LOG_LEVEL, false);
    CKXLogManager::GetInstance()->Init(GetLogFilePath(), GetFullLogFileName(), maxFileSize, maxFileCount,
                                       static_cast<CKXLogManager::EKXLogLevel>(level));
    LogUnusableProductInformation(*m_runtimeConfig);
}

bool CKXConfigManager::IsLX4OptedIn(bool reload)
{
    return m_staticConfig->GetBool(NKXConsts::CONFIG_LX4_OPTIN, reload);
}

bool CKXConfigManager::IsPEXOptedIn(bool reload)
{
    return m_staticConfig->GetBool(NKXConsts::CONFIG_PEX_OPTIN, reload);
}

// Needs the general switch and the channel's own opt-in. The opt-in is asked through the virtual
// method, so a per-mode class that overrides only IsLX4OptedIn changes this answer too.
bool CKXConfigManager::IsLX4Active()
{
    return m_staticConfig->GetBool(NKXConsts::CONFIG_LX4_ENABLED, false) && IsLX4OptedIn(false);
}

// Shares the general switch with the usage-data channel: turning that one setting off makes both
// channels inactive, whatever their opt-ins say.
bool CKXConfigManager::IsPEXActive()
{
    return m_staticConfig->GetBool(NKXConsts::CONFIG_LX4_ENABLED, false) && IsPEXOptedIn(false);
}

// Writes the opt-in alone and leaves the participation type as it was. The two can disagree until
// _init of the next manager adjusts the type to the opt-in.
void CKXConfigManager::SetLX4OptIn(bool optIn)
{
    m_staticConfig->SetValue(NKXConsts::CONFIG_LX4_OPTIN, optIn, true);
}

void CKXConfigManager::SetPEXOptIn(bool optIn)
{
    m_staticConfig->SetValue(NKXConsts::CONFIG_PEX_OPTIN, optIn, true);
}

bool CKXConfigManager::IsNotificationRemindOn()
{
    return m_staticConfig->GetBool(NKXConsts::CONFIG_NOTIFY_REMIND_ON, false);
}

bool CKXConfigManager::IsPEXReprompted()
{
    return m_staticConfig->GetBool(NKXConsts::CONFIG_PEX_REPROMPTED, false);
}

void CKXConfigManager::SetNotificationRemind(bool remind)
{
    m_staticConfig->SetValue(NKXConsts::CONFIG_NOTIFY_REMIND_ON, remind, true);
}

void CKXConfigManager::SetPEXReprompted(bool reprompted)
{
    m_staticConfig->SetValue(NKXConsts::CONFIG_PEX_REPROMPTED, reprompted, true);
}

// Not a pure read: when the stored type and the contact details disagree, the corrected type is
// written back before it is returned.
int CKXConfigManager::GetLX4ParticipationType()
{
    return participationType(NKXConsts::CONFIG_PARTICIPATION_TYPE);
}

void CKXConfigManager::SetLX4ParticipationType(int type)
{
    setParticipationType(NKXConsts::CONFIG_PARTICIPATION_TYPE, NKXConsts::CONFIG_LX4_OPTIN, type);
}

int CKXConfigManager::GetActiveNotificationWaitTime()
{
    return m_staticConfig->GetInt(NKXConsts::CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R, false);
}

int CKXConfigManager::GetActiveNotificationWaitTimeFirst()
{
    return m_staticConfig->GetInt(NKXConsts::CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R_F, false);
}

long long CKXConfigManager::GetSerializationSleepTime()
{
    return m_staticConfig->GetLongLong(NKXConsts::CONFIG_SERIALIZATION_SLEEP_TIME, false);
}

wchar_t const* CKXConfigManager::GetHostName()
{
    return m_staticConfig->GetString(NKXConsts::CONFIG_RECEIVING_HOST, false);
}

long long CKXConfigManager::GetCommunicationWaitTime()
{
    return m_staticConfig->GetLongLong(NKXConsts::CONFIG_COMM_WAIT_TIME, false);
}

long long CKXConfigManager::GetActiveNotificationNextDisplayDate()
{
    return nextDisplayDate(NKXConsts::CONFIG_NEXT_DISPLAY_DATE);
}

long long CKXConfigManager::GetMaxPayloadSize()
{
    return maxPayloadSize(NKXConsts::CONFIG_MAX_PAYLOAD_SIZE);
}

void CKXConfigManager::SetMaxPayloadSize(long long size)
{
    setMaxPayloadSize(NKXConsts::CONFIG_MAX_PAYLOAD_SIZE, size);
}

wchar_t const* CKXConfigManager::GetLastStateUpdate()
{
    return m_staticConfig->GetString(NKXConsts::CONFIG_LAST_STATE_UPDATE, false);
}

// What is stored is the client version text, not a time.
void CKXConfigManager::SetLastStateUpdate()
{
    m_staticConfig->SetValue(NKXConsts::CONFIG_LAST_STATE_UPDATE, m_runtimeConfig->GetClientVersion(), true);
}

// This class keeps no such id: the getter answers with the empty text and the setter below ignores
// its argument.
std::wstring CKXConfigManager::GetR8WID()
{
    return std::wstring();
}

void CKXConfigManager::SetR8WID(wchar_t const* /*id*/) {}

// The number is stored as text; the temporary string lives until the end of the full expression,
// so its pointer stays valid during the call. With per-product reminders on, nextDisplayDate
// answers from the product record and does not look at this value.
void CKXConfigManager::set3_0ActiveNotificationNextDisplayDate(long long seconds)
{
    m_staticConfig->SetValue(NKXConsts::CONFIG_NEXT_DISPLAY_DATE, CKXStaticInterUtil::ConvertToString(seconds).c_str(),
                             true);
}

// Brings the participation type in line with the opt-in, and the opt-in wins: opted in with type 0
// becomes 1, opted out with type 2 becomes 0. Once the first rule has fired, the opt-in still
// holds, so the second does not undo it.
void CKXConfigManager::_init()
{
    if (IsLX4OptedIn(false) && GetLX4ParticipationType() == 0)
        SetLX4ParticipationType(1);
    if (!IsLX4OptedIn(false) && GetLX4ParticipationType() != 0)
        SetLX4ParticipationType(0);
}

// Makes the type agree with the contact details and writes the correction to the store as well as
// to the caller's variable. In the beta mode, type 1 with an email becomes 2; in any mode, type 2
// without one becomes 1. Type 0 and unknown values pass through untouched.
void CKXConfigManager::_get_participation_type_tail(int& type)
{
    if (type != 1 && type != 2)
        return;
    // Contact details are kept only in the beta mode; every other mode counts them as absent.
    std::wstring email;
    if (CKXRuntimeConfig::s_mode.load() == LX4_MODE_BETA)
    {
        std::wstring company;
        m_contactInfo->GetUserContactInfo(email, company);
    }
    if (!email.empty() && type == 1 && CKXRuntimeConfig::s_mode.load() == LX4_MODE_BETA)
    {
        SetLX4ParticipationType(2);
        type = 2;
    }
    else if (email.empty() && type == 2)
    {
        // Setting type 1 also deletes the contact file through the header step, so outside the
        // beta mode a stored type 2 loses its details at the first read.
        SetLX4ParticipationType(1);
        type = 1;
    }
}

// Type 1 means participating without details, so the contact file has to go: if it stayed, the
// next read in the beta mode would find the email and raise the type to 2 again. Type 0 leaves the
// file in place.
void CKXConfigManager::_set_participation_type_header(int type)
{
    if (type == 1)
        CKXUtil::RemoveFile(m_contactInfo->GetFilePath().c_str());
}

int CKXConfigManager::participationType(wchar_t const* typeKey)
{
    int type = m_staticConfig->GetInt(typeKey, true);
    _get_participation_type_tail(type);
    return type;
}

// The opt-in is derived from the type, so callers need not set it: 1 and 2 store true, 0 stores
// false. These are two separate writes; if only the first takes effect, _init later sides with the
// opt-in.
void CKXConfigManager::setParticipationType(wchar_t const* typeKey, wchar_t const* optInKey, int type)
{
    _set_participation_type_header(type);
    m_staticConfig->SetValue(typeKey, type, true);
    m_staticConfig->SetValue(optInKey, type != 0, true);
}

// globalKey counts only while per-product reminders are off; otherwise the answer comes from the
// record for this product's path.
long long CKXConfigManager::nextDisplayDate(wchar_t const* globalKey)
{
    if (m_staticConfig->GetBool(NKXConsts::CONFIG_PRODUCT_SPECIFIC_NOTIFY, false))
        return m_productPaths->GetNextDisplayDate(CKXRuntimeConfig::GetZIBPath().c_str());
    return m_staticConfig->GetLongLong(globalKey, true);
}

// Raises small settings to the minimum: a stored 4096 is returned as 10240, a stored 20480
// unchanged.
long long CKXConfigManager::maxPayloadSize(wchar_t const* key)
{
    return std::max(m_staticConfig->GetLongLong(key, false), MIN_PAYLOAD_SIZE);
}

// A size equal to or above the allowed disk size is dropped without a message and the old value
// stays. A size under the minimum is stored as given, but maxPayloadSize still answers 10240.
void CKXConfigManager::setMaxPayloadSize(wchar_t const* key, long long size)
{
    if (size < m_staticConfig->GetLongLong(NKXConsts::CONFIG_MAX_DISK_ALLOWABLE_SIZE, false))
        m_staticConfig->SetValue(key, size, true);
}

wchar_t const* CKXConfigManager::GetTranscriptFilePath()
{
    return cachedPath(m_transcriptFilePath,
                      [this] { return inStore(CKXConfigCommon::KX_PROD_DEP_USER_DEP, TRANSCRIPT_FOLDER); });
}

// The three transcript folders differ only in their store: this one is shared by all products and
// users, the next one by the products of one user.
wchar_t const* CKXConfigManager::GetUIInstallerTranscriptFilePath()
{
    return cachedPath(m_uiInstallerTranscriptFilePath,
                      [this] { return inStore(CKXConfigCommon::KX_PROD_IND_USER_IND, TRANSCRIPT_FOLDER); });
}

wchar_t const* CKXConfigManager::GetUDInstallerTranscriptFilePath()
{
    return cachedPath(m_udInstallerTranscriptFilePath,
                      [this] { return inStore(CKXConfigCommon::KX_PROD_IND_USER_DEP, TRANSCRIPT_FOLDER); });
}

// Lies inside the transcript folder, so it is null whenever that one is.
wchar_t const* CKXConfigManager::GetPayloadFilePath()
{
    return cachedPath(m_payloadFilePath, [this] { return below(GetTranscriptFilePath(), PAYLOAD_FOLDER); });
}

wchar_t const* CKXConfigManager::GetLogFilePath()
{
    return cachedPath(m_logFilePath, [this] { return inStore(CKXConfigCommon::KX_PROD_DEP_USER_DEP, LOG_FOLDER); });
}

wchar_t const* CKXConfigManager::GetFullLogFileName()
{
    return cachedPath(m_fullLogFileName, [this] { return below(GetLogFilePath(), LOG_FILE); });
}

// The first call may create the machine id in a store, because the id is part of the name.
wchar_t const* CKXConfigManager::GetSIFileFullName()
{
    return cachedPath(m_siFileFullName,
                      [this] { return below(GetPayloadFilePath(), GetMachineID() + std::wstring(SI_FILE_SUFFIX)); });
}

wchar_t const* CKXConfigManager::GetCachedSIFileFullName()
{
    return cachedPath(
        m_cachedSIFileFullName, [this]
        { return inStore(CKXConfigCommon::KX_PROD_IND_USER_IND, GetMachineID() + std::wstring(SI_FILE_SUFFIX)); });
}

wchar_t const* CKXConfigManager::GetCachedSI2FileFullName()
{
    return cachedPath(m_cachedSI2FileFullName,
                      [this] { return inStore(CKXConfigCommon::KX_PROD_DEP_USER_DEP, CACHED_SI2_FILE); });
}

wchar_t const* CKXConfigManager::GetWhiteListFullName()
{
    return cachedPath(m_whiteListFullName,
                      [this] { return inStore(CKXConfigCommon::KX_PROD_DEP_USER_DEP, WHITE_LIST_FILE); });
}

wchar_t const* CKXConfigManager::GetAvroLogFilePath()
{
    return cachedPath(m_avroLogFilePath,
                      [this] {
                          // The trailing separator lets the removal code append a subfolder name
                          // directly, as in "Avro/" + "JVO".
                          return inStore(CKXConfigCommon::KX_PROD_DEP_USER_DEP,
                                         AVRO_FOLDER + std::wstring(NKXConsts::PATH_SEPARATOR));
                      });
}

// The host comes from the virtual GetHostName, so a per-mode class can direct requests elsewhere
// without overriding this method.
wchar_t const* CKXConfigManager::GetRequestURL()
{
    return cached(m_requestURL, [this] { return joinHostAndServlet(NKXConsts::CONFIG_RECEIVING_SERVLET); });
}

wchar_t const* CKXConfigManager::GetPrivacyPolicyLink()
{
    return cached(m_privacyPolicyLink, [this] { return joinHostAndServlet(NKXConsts::CONFIG_PRIVACY_POLICY_SERVLET); });
}

wchar_t const* CKXConfigManager::GetCompareToPeerLink()
{
    return cached(m_compareToPeerLink,
                  [this] { return Text(m_staticConfig->GetString(NKXConsts::CONFIG_COMPARE_TO_PEER_URL, false)); });
}

// Turns the product folder into ids joined by "&": "/A/B/LX4/" is cut to "/A/B/", becomes "&A&B&"
// and, without its two ends, "A&B".
wchar_t const* CKXConfigManager::GetHOZ20ProductID()
{
    return cached(m_hoz20ProductID,
                  [this]
                  {
                      // The folder is "/" + the product's ids, each followed by "/", + "LX4/"; the ids themselves may
                      // contain "LX4", so the cut is made at the trailing data folder only.
                      std::wstring folder = Text(m_runtimeConfig->GetPDLX4Folder());
                      // Searching from the end keeps a product id that is itself "LX4":
                      // "/LX4/B/LX4/" gives "LX4&B".
                      size_t const dataFolder = folder.rfind(PRODUCT_DATA_FOLDER);
                      // The + 1 keeps the separator before the data folder, so the text has one at
                      // each end for the last step to strip.
                      if (dataFolder != std::wstring::npos)
                          folder.erase(dataFolder + 1);
                      std::replace(folder.begin(), folder.end(), NKXConsts::PATH_SEPARATOR[0], L'&');
                      // A bare "/LX4/" leaves only "&" and names no product. The size check also
                      // protects the empty text, where substr(1) would throw and size() - 2 would
                      // wrap around.
                      return folder.size() < 2 ? std::wstring() : folder.substr(1, folder.size() - 2);
                  });
}

// Built anew at each call, so it follows the current locale, unlike the texts that go through
// cached.
wchar_t const* CKXConfigManager::GetPEXLearnMoreLink()
{
    int const localeId = m_runtimeConfig->GetRuntimeLocaleID();
    wchar_t const* suffix = DEFAULT_LANGUAGE_SUFFIX;
    for (LanguageSuffix const& entry : LANGUAGE_SUFFIXES)
    {
        if (entry.localeId == localeId)
            suffix = entry.suffix;
    }
    std::wstring const link = Text(m_staticConfig->GetString(NKXConsts::CONFIG_PEX_LEARN_MORE_URL, false)) + suffix;
    std::lock_guard<std::mutex> guard(m_linkLock);
    // A std::set does not move its elements, so pointers handed out earlier survive later
    // insertions. A link already present is not added again; insert returns the existing one.
    return m_learnMoreLinks.insert(link).first->c_str();
}

// Puts a single separator between the parts, whether the host ends in one, the servlet starts with
// one, both or neither: "host/" and "/servlet" give "host/servlet".
std::wstring CKXConfigManager::joinHostAndServlet(wchar_t const* servletKey)
{
    std::wstring host = Text(GetHostName());
    if (!host.empty() && host.back() == NKXConsts::PATH_SEPARATOR[0])
        host.pop_back();
    std::wstring servlet = Text(m_staticConfig->GetString(servletKey, false));
    // The empty check has to come first, since front() on an empty string is undefined. An empty
    // servlet yields the host followed by the separator.
    if (servlet.empty() || servlet.front() != NKXConsts::PATH_SEPARATOR[0])
        servlet.insert(0, NKXConsts::PATH_SEPARATOR);
    return host + servlet;
}

std::wstring CKXConfigManager::inStore(int location, std::wstring const& name)
{
    // A store without a folder names no path: the name alone would lie in the host's current folder.
    wchar_t const* folder = m_staticConfig->GetPath(location);
    return folder != nullptr ? folder + name : std::wstring();
}

// Empty in this chain means that no path exists: cachedPath turns it into null, and the next call
// of below turns null into empty again. A missing store folder thus reaches the payload and SI
// file paths built on it.
std::wstring CKXConfigManager::below(wchar_t const* folder, std::wstring const& name)
{
    return folder != nullptr ? folder + std::wstring(NKXConsts::PATH_SEPARATOR) + name : std::wstring();
}

std::atomic<void (*)()> CKXConfigManager::s_announceOptInChange{nullptr};

void CKXConfigManager::OnOptInStatusChange(bool usageData)
{
    // Only a running library announces the change; building an API manager here would leave a subscription
    // that no stop releases.
    if (void (*announce)() = s_announceOptInChange.load(std::memory_order_acquire))
        announce();
    if (usageData)
        m_bLX4OptInChanged = true;
    else
        m_bPEXOptInChanged = true;
}

// Removal needs both a change made through this manager and a channel that is inactive at the end.
// A user who switches off and then on again before the release loses nothing.
void CKXConfigManager::_remove_transcript_payload_log()
{
    if (m_bLX4OptInChanged && !IsLX4Active())
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_INFO,
                                          "Usage data switched off: removing the transcripts, payloads and log");
        CKXUtil::RemoveFilesInDirectory(GetTranscriptFilePath(), false);
        CKXUtil::RemoveFilesInDirectory(GetPayloadFilePath(), false);
        CKXUtil::RemoveFilesInDirectory(GetLogFilePath(), false);
    }
    if (m_bPEXOptInChanged && !IsPEXActive())
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_INFO, "Analytics switched off: removing its logs");
        // The null check is needed because adding a null pointer to a std::wstring is undefined.
        if (wchar_t const* avroFolder = GetAvroLogFilePath())
        {
            // The archived logs too: the dispatcher must not send what the user withdrew consent for.
            for (wchar_t const* subfolder : {AVRO_JVO_FOLDER, PAYLOAD_FOLDER})
                CKXUtil::RemoveFilesInDirectory((avroFolder + std::wstring(subfolder)).c_str(), false);
            CKXUtil::RemoveFilesInDirectory(avroFolder, false);
        }
    }
}

// The lock is held across both steps, so no other thread can build a new manager between the
// removal and the release. Without a manager nothing is removed, and none is created for the
// purpose.
void CKXConfigManager::ReleaseInstance()
{
    CKXSingletonLock guard;
    if (CKXConfigManager* manager = PeekInstance())
        manager->_remove_transcript_payload_log();
    FreeInstance();
}

// Threads that arrive during the build wait for it. If build throws, the flag stays unset and the
// next caller tries again. A build may ask for another cached text, as the log file name does for
// its folder, but never for its own, since re-entering the same flag would deadlock.
wchar_t const* CKXConfigManager::cached(CKXCachedText& cache, std::function<std::wstring()> const& build)
{
    std::call_once(cache.built, [&] { cache.text = build(); });
    return cache.text.c_str();
}

// The lock covers the store access too, so threads sharing this manager create at most one id. The
// customer id has no second store to fall back on, unlike the machine id.
wchar_t const* CKXConfigManager::GetCustomerID()
{
    std::lock_guard<std::mutex> guard(m_idLock);
    if (s_bCustomerIdFailed)
        return UNSET_ID;
    if (m_customerId.empty())
    {
        m_customerId = agreeOnId(CKXConfigCommon::KX_PROD_IND_USER_DEP, NKXConsts::CONFIG_CUSTOMER_ID);
        if (m_customerId.empty())
        {
            s_bCustomerIdFailed = true;
            CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR, "Failed to create the customer id");
            return UNSET_ID;
        }
    }
    return m_customerId.c_str();
}

wchar_t const* CKXConfigManager::GetMachineID()
{
    std::lock_guard<std::mutex> guard(m_idLock);
    if (s_bMachineIdFailed)
        return UNSET_ID;
    if (m_machineId.empty())
    {
        // The machine-wide store first, so that every user of the machine shares one id; the user's store when
        // the machine-wide one cannot be written.
        int const allUsers = CKXConfigCommon::KX_PROD_IND_USER_IND;
        int const user = CKXConfigCommon::KX_PROD_IND_USER_DEP;
        // The user's store is read only when the machine-wide one has no id: a read that finds no value writes the
        // default back, a save of the user's store that would change nothing anyone reads.
        std::wstring const shared = Text(m_staticConfig->GetString(allUsers, NKXConsts::CONFIG_MACHINE_ID, true));
        std::wstring const own = CKXUtil::IsGuid(shared)
                                     ? std::wstring()
                                     : Text(m_staticConfig->GetString(user, NKXConsts::CONFIG_MACHINE_ID, true));
        if (CKXUtil::IsGuid(shared))
            m_machineId = shared;
        else if (CKXUtil::IsGuid(own))
            m_machineId = own;
        else
        {
            m_machineId = agreeOnId(allUsers, NKXConsts::CONFIG_MACHINE_ID);
            if (m_machineId.empty())
                m_machineId = agreeOnId(user, NKXConsts::CONFIG_MACHINE_ID);
        }
        if (m_machineId.empty())
        {
            s_bMachineIdFailed = true;
            CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR, "Failed to create the machine id");
            return UNSET_ID;
        }
    }
    return m_machineId.c_str();
}

// Returns the id that the store holds in the end, which need not be the one generated here.
// Callers must treat the empty text as failure.
std::wstring CKXConfigManager::agreeOnId(int location, wchar_t const* key)
{
    // A text that is no GUID (empty, or anything else a file may hold) counts as no id: ids become parts of file
    // and notification names.
    std::wstring current = Text(m_staticConfig->GetString(location, key, true));
    if (CKXUtil::IsGuid(current))
        return current;
    std::wstring guid;
    CKXUtil::NewGuid(guid);
    // Two processes may get here at once: the store writes the new id only while the file still holds what was
    // read here, under the file lock, so the first writer wins and the others read its id back.
    if (!m_staticConfig->SetValueIfUnchanged(location, key, guid.c_str(), current.c_str()))
        return std::wstring();
    // If A and B both read an empty text and A stores its id first, B's write leaves it alone and
    // this read gives B the id of A. The GUID check is repeated, so nothing else found in the file
    // is handed out.
    std::wstring const stored = Text(m_staticConfig->GetString(location, key, true));
    return CKXUtil::IsGuid(stored) ? stored : std::wstring();
}

namespace
{
// Returns an owning pointer that the caller must take over at once. A mode without its own case
// gets the base class.
CKXConfigManager* CreateManagerOfMode(int mode, std::shared_ptr<CKXRuntimeConfig> runtimeConfig,
                                      std::shared_ptr<CKXStaticConfig> staticConfig)
{
    switch (mode)
    {
    case 1:
        return new CKXConfigManagerBeta(std::move(runtimeConfig), std::move(staticConfig));
    case 2:
        return new CKXConfigManagerPreview(std::move(runtimeConfig), std::move(staticConfig));
    case 3:
        return new CKXConfigManagerR8W(std::move(runtimeConfig), std::move(staticConfig));
    default:
        return new CKXConfigManager(std::move(runtimeConfig), std::move(staticConfig));
    }
}
} // namespace

// The first load spares callers the lock once a manager exists; its acquire pairs with the release
// store at the end, so a thread that sees the pointer also sees the finished object.
template <> CKXConfigManager* CKXSingleton<CKXConfigManager>::GetInstance()
{
    CKXConfigManager* instance = s_instance.load(std::memory_order_acquire);
    if (instance != nullptr)
        return instance;
    CKXSingletonLock guard;
    // Another thread may have published a manager while this one waited. Relaxed order is enough
    // here because the lock already orders the two threads.
    instance = s_instance.load(std::memory_order_relaxed);
    if (instance != nullptr)
        return instance;
    // The stores' folders come from the run-time configuration, and building the stores may change the run mode
    // through the "Mode" setting, so the class is chosen only after both exist.
    auto runtimeConfig = std::make_shared<CKXRuntimeConfig>();
    auto staticConfig =
        std::make_shared<CKXStaticConfig>(runtimeConfig->GetPILX4Folder(), runtimeConfig->GetPDLX4Folder());
    std::unique_ptr<CKXConfigManager> manager(CreateManagerOfMode(static_cast<int>(CKXRuntimeConfig::s_mode.load()),
                                                                  std::move(runtimeConfig), std::move(staticConfig)));
    // Nothing the start rule calls may fetch the manager: it is published only once whole.
    manager->_init();
    // Ownership is given up only after _init: if that throws, the unique_ptr destroys the manager,
    // nothing is published and a later call starts afresh.
    instance = manager.release();
    s_instance.store(instance, std::memory_order_release);
    return instance;
}

// A failed build is remembered as well: an empty text stays cached, so the path remains null for
// this manager's life even if the folder appears later.
wchar_t const* CKXConfigManager::cachedPath(CKXCachedText& cache, std::function<std::wstring()> const& build)
{
    wchar_t const* path = cached(cache, build);
    return *path != L'\0' ? path : nullptr;
}
