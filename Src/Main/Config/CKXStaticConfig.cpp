#include "Config/CKXStaticConfig.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <locale>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Config/CKXConfig.h"
#include "Config/CKXConfigCommon.h"
#include "Config/CKXRegConfig.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXXMLConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Frameworks/CKXStaticInterUtil.h"

namespace
{
using namespace NKXConsts;

// Has static storage, so GetString can return it under the same lifetime promise as a text held by
// a store.
wchar_t const EMPTY_TEXT[] = L"";

// The mirrored keys of each mirror, in the order in which they are reconciled at start.
wchar_t const* const s_mirroredKeys0[] = {
    CONFIG_LX4_ENABLED,
    CONFIG_ACTIVE_NOTIFY,
    CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R,
    CONFIG_ACTIVE_NOTIFY_WAIT_TIME_B,
    CONFIG_ACTIVE_NOTIFY_WAIT_TIME_R_F,
    CONFIG_ACTIVE_NOTIFY_WAIT_TIME_B_F,
    CONFIG_PRODUCT_SPECIFIC_NOTIFY,
};

// Reconciled directly against store 2 without looking up each row's location, so a key belongs
// here only if its table row names location 2. Reads do not consult these lists: selectInstance
// goes by the row's inReg flag.
wchar_t const* const s_mirroredKeys2[] = {
    CONFIG_LX4_OPTIN,
    CONFIG_PEX_OPTIN,
    CONFIG_LX4_REPROMPTED,
    CONFIG_LX4_OPTIN_BETA,
    CONFIG_LX4_OPTIN_PREVIEW,
    CONFIG_PARTICIPATION_TYPE,
    CONFIG_PARTICIPATION_TYPE_BETA,
    CONFIG_PARTICIPATION_TYPE_PREVIEW,
    CONFIG_NOTIFY_REMIND_ON,
    CONFIG_PEX_REPROMPTED,
    CONFIG_NOTIFY_REMIND_ON_BETA,
    CONFIG_NOTIFY_REMIND_ON_PREVIEW,
    CONFIG_NEXT_DISPLAY_DATE,
    CONFIG_NEXT_DISPLAY_DATE_BETA,
    CONFIG_UNEXPECTED_CLOSE_DIALOG,
    CONFIG_LAST_STATE_UPDATE,
    CONFIG_LAST_STATE_UPDATE_BETA,
};

// The holds of CKXHeldSaves, and the objects with saves held; never destroyed, since a stop can run after the
// static destructors. Guarded by g_heldLock, which is taken before any store's lock.
std::mutex g_heldLock;
int g_nHolds = 0;
std::vector<CKXStaticConfig*>* g_held = nullptr;

// The stored form of a value. A bool is written as 1 or 0 here rather than left to
// ConvertToString.
template <typename T> std::wstring ValueText(T value)
{
    if constexpr (std::is_same_v<T, bool>)
        return value ? L"1" : L"0";
    else
        return CKXStaticInterUtil::ConvertToString(value);
}
} // namespace

CKXStaticConfig::CKXStaticConfig(wchar_t const* productIndependentFolder, wchar_t const* productDependentFolder)
    : m_xmlConfig0(std::make_shared<CKXXMLConfig>(CKXConfigCommon::KX_PROD_IND_USER_IND, productIndependentFolder)),
      m_xmlConfig2(std::make_shared<CKXXMLConfig>(CKXConfigCommon::KX_PROD_IND_USER_DEP, productIndependentFolder)),
      m_xmlConfig3(std::make_shared<CKXXMLConfig>(CKXConfigCommon::KX_PROD_DEP_USER_DEP, productDependentFolder)),
      m_xmlConfig1(std::make_shared<CKXXMLConfig>(CKXConfigCommon::KX_PROD_DEP_USER_IND, productDependentFolder)),
      m_bLoadedAfterMiss(false), m_bAffinity(false)
{
    // A store reports itself unwritable until it is loaded. If a read came before these loads,
    // keys of locations 0 and 1 would resolve to their fallback stores 2 and 3.
    m_xmlConfig1->LoadConfig();
    m_xmlConfig0->LoadConfig();
    m_xmlConfig2->LoadConfig();
    // Location 3 is loaded by the miss that this first read causes.
    bool const affinity = GetBool(CONFIG_WINDOWS_REG_AFFINITY, false);
    if (affinity)
    {
        m_regConfig0 = std::make_shared<CKXRegConfig>(CKXConfigCommon::KX_PROD_IND_USER_IND);
        m_regConfig2 = std::make_shared<CKXRegConfig>(CKXConfigCommon::KX_PROD_IND_USER_DEP);
        m_regConfig0->LoadConfig();
        m_regConfig2->LoadConfig();
    }
    // Set only once the mirrors exist, so that no read is ever routed to a mirror that is not there.
    m_bAffinity = affinity;
    if (affinity)
    {
        syncRegAndXML();
    }
    applyForcedMode();
}

// Releasing the stores saves whatever an XML store has not saved yet, held saves included.
CKXStaticConfig::~CKXStaticConfig()
{
    std::lock_guard<std::mutex> guard(g_heldLock);
    if (g_held != nullptr)
        g_held->erase(std::remove(g_held->begin(), g_held->end(), this), g_held->end());
}

CKXStaticConfig::CKXHeldSaves::CKXHeldSaves()
{
    std::lock_guard<std::mutex> guard(g_heldLock);
    ++g_nHolds;
}

// The saves run outside g_heldLock: a store's save may log, which can take the singleton lock, under which a
// configuration is built that holds its saves. The holder keeps the configuration alive meanwhile (the start
// holds the facade mutex, without which no configuration is released).
CKXStaticConfig::CKXHeldSaves::~CKXHeldSaves()
{
    std::vector<CKXStaticConfig*> held;
    {
        std::lock_guard<std::mutex> guard(g_heldLock);
        if (--g_nHolds != 0 || g_held == nullptr)
            return;
        held.swap(*g_held);
    }
    try
    {
        for (CKXStaticConfig* config : held)
            config->saveHeld();
    }
    catch (...)
    {
        // What is not saved now goes with the stores' next save, or with their release.
    }
}

bool CKXStaticConfig::holdSave()
{
    std::lock_guard<std::mutex> guard(g_heldLock);
    if (g_nHolds == 0)
        return false;
    try
    {
        if (g_held == nullptr)
            g_held = new std::vector<CKXStaticConfig*>();
        if (std::find(g_held->begin(), g_held->end(), this) == g_held->end())
            g_held->push_back(this);
    }
    catch (std::bad_alloc const&)
    {
        return false;
    }
    return true;
}

// Saves only the stores that still hold changes: saving one with none writes nothing. A failed save logs and
// keeps its changes for the next.
void CKXStaticConfig::saveHeld()
{
    for (CKXXMLConfig* store : {m_xmlConfig0.get(), m_xmlConfig1.get(), m_xmlConfig2.get(), m_xmlConfig3.get()})
        store->SaveFile();
}

// Lower-casing uses the classic locale, so the user's language settings cannot change the match:
// "BETA" gives 1 everywhere. The comparison is on the whole text, so " beta" with a leading space
// gives -1.
int CKXStaticConfig::ForcedMode(std::wstring const& text)
{
    std::wstring lower(text);
    for (wchar_t& character : lower)
        character = std::tolower(character, std::locale::classic());
    if (lower == L"normal")
        return 0;
    if (lower == L"beta")
        return 1;
    if (lower == L"preview")
        return 2;
    if (lower == L"r8w")
        return 3;
    return -1;
}

// A fixed mapping with no fallback for an unwritable store and no mirror, unlike selectInstance.
CKXXMLConfig* CKXStaticConfig::xmlStore(int location)
{
    switch (location)
    {
    case CKXConfigCommon::KX_PROD_IND_USER_IND:
        return m_xmlConfig0.get();
    case CKXConfigCommon::KX_PROD_DEP_USER_IND:
        return m_xmlConfig1.get();
    case CKXConfigCommon::KX_PROD_IND_USER_DEP:
        return m_xmlConfig2.get();
    case CKXConfigCommon::KX_PROD_DEP_USER_DEP:
        return m_xmlConfig3.get();
    default:
        return nullptr;
    }
}

bool CKXStaticConfig::WasStoreRead(wchar_t const* key)
{
    CKXConfig* store = selectInstance(key, true);
    return isXMLStore(store) && static_cast<CKXXMLConfig*>(store)->WasRead();
}

// Pointer identity stands in for a type test. The casts to CKXXMLConfig in writeDefault and
// AddToCounters depend on it, so a further XML store has to be added here too.
bool CKXStaticConfig::isXMLStore(CKXConfig const* store) const
{
    return store != nullptr && (store == m_xmlConfig0.get() || store == m_xmlConfig1.get() ||
                                store == m_xmlConfig2.get() || store == m_xmlConfig3.get());
}

// Null means the key has no table row or an unknown location. Otherwise a machine-wide store that
// cannot be written gives way to the user's store: 0 falls back to 2, and 1 to 3. A mirror is
// chosen only for rows of locations 0 and 2, and xmlSide suppresses it so that reconciliation can
// reach the XML side. The answer can change once a store is loaded again, so callers do not keep
// it.
CKXConfig* CKXStaticConfig::selectInstance(wchar_t const* key, bool xmlSide)
{
    CKXConfigCommon::Row const* row = CKXConfigCommon::FindRow(key);
    if (row == nullptr)
        return nullptr;
    bool const mirrored = m_bAffinity && row->property.inReg && !xmlSide;
    switch (row->property.location)
    {
    case CKXConfigCommon::KX_PROD_IND_USER_IND:
        if (mirrored)
            return m_regConfig0.get();
        return m_xmlConfig0->HasWritePermission() ? static_cast<CKXConfig*>(m_xmlConfig0.get()) : m_xmlConfig2.get();
    case CKXConfigCommon::KX_PROD_DEP_USER_IND:
        return m_xmlConfig1->HasWritePermission() ? m_xmlConfig1.get() : m_xmlConfig3.get();
    case CKXConfigCommon::KX_PROD_IND_USER_DEP:
        if (mirrored)
            return m_regConfig2.get();
        return m_xmlConfig2.get();
    case CKXConfigCommon::KX_PROD_DEP_USER_DEP:
        return m_xmlConfig3.get();
    default:
        return nullptr;
    }
}

void CKXStaticConfig::loadStoresAfterMiss()
{
    // Concurrent callers block until the one load is finished. If a load throws, the flag stays
    // unset and the next caller tries again.
    std::call_once(m_loadAfterMiss,
                   [this]
                   {
                       // LoadConfig also settles whether the store can be written, so this second
                       // load of location 1 can change which store its keys resolve to.
                       m_xmlConfig1->LoadConfig();
                       m_xmlConfig3->LoadConfig();
                       // Stored after both loads with release order; a reader that sees true
                       // through the acquire load in GetString also sees the loaded stores.
                       m_bLoadedAfterMiss.store(true, std::memory_order_release);
                   });
}

void CKXStaticConfig::writeDefault(CKXConfig* store, wchar_t const* key, wchar_t const* value,
                                   wchar_t const* replacedText, bool save)
{
    if (store == nullptr)
        return;
    if (isXMLStore(store))
        static_cast<CKXXMLConfig*>(store)->SetDefaultValue(key, value, replacedText, save && !holdSave());
    else
        store->SetValue(key, value, save);
}

wchar_t const* CKXStaticConfig::GetString(wchar_t const* key, bool reload)
{
    wchar_t const* defaultText = CKXConfigCommon::GetDefValue(key);
    if (defaultText == nullptr)
        return EMPTY_TEXT;
    // Taken before the first lookup. Were it read after a miss, another thread could finish the
    // load in between, and this thread would skip the retry although its lookup had seen the
    // unloaded store.
    bool const loadedBefore = m_bLoadedAfterMiss.load(std::memory_order_acquire);
    CKXConfig* store = selectInstance(key, false);
    if (wchar_t const* value = store->GetValue(key, reload))
        return value;
    if (!loadedBefore)
    {
        loadStoresAfterMiss();
        // Chosen again because the load may have changed which store is writable.
        store = selectInstance(key, false);
        if (wchar_t const* value = store->GetValue(key, reload))
            return value;
    }
    // An empty default that the store already holds needs no write: without this, every read of such a key
    // (an empty cached text reads as absent) would save the file again.
    if (defaultText[0] != L'\0' || !store->IsCached(key))
        writeDefault(store, key, defaultText, nullptr, true);
    return defaultText;
}

// On false, value may hold anything, so both callers reset it before use. A bool skips the
// validator, since either parsed value is acceptable.
template <typename T> bool CKXStaticConfig::convertAndValidate(wchar_t const* key, wchar_t const* text, T& value)
{
    if (text == nullptr || !CKXStaticInterUtil::ConvertFromString(value, std::wstring(text)))
        return false;
    if constexpr (std::is_same_v<T, bool>)
        return true;
    else
        return CKXConfigCommon::Validate(CKXConfigCommon::GetValidatorType(key), value);
}

template <typename T>
void CKXStaticConfig::writeDefValueBack(wchar_t const* key, wchar_t const* replacedText, T& value, bool save)
{
    // Reset first, so a key without a usable default reads as false or 0 and nothing is written.
    value = T();
    wchar_t const* defaultText = CKXConfigCommon::GetDefValue(key);
    if (defaultText == nullptr || !CKXStaticInterUtil::ConvertFromString(value, std::wstring(defaultText)))
        return;
    // The default is written in its normalised form, not as the table spells it; a true bool
    // becomes "1". The store is chosen again because GetString may have loaded stores since.
    writeDefault(selectInstance(key, false), key, ValueText(value).c_str(), replacedText, save);
}

template <typename T> T CKXStaticConfig::readTyped(wchar_t const* key, bool reload)
{
    wchar_t const* text = GetString(key, reload);
    T value = T();
    // The rejected text is passed along so that the default replaces only that text in the file.
    // With reload false the default stays unsaved in an XML store until a later save or the
    // store's destructor.
    if (!convertAndValidate(key, text, value))
        writeDefValueBack(key, text, value, reload);
    return value;
}

bool CKXStaticConfig::GetBool(wchar_t const* key, bool reload)
{
    return readTyped<bool>(key, reload);
}

int CKXStaticConfig::GetInt(wchar_t const* key, bool reload)
{
    return readTyped<int>(key, reload);
}

long long CKXStaticConfig::GetLongLong(wchar_t const* key, bool reload)
{
    return readTyped<long long>(key, reload);
}

void CKXStaticConfig::SetValue(wchar_t const* key, wchar_t const* value, bool save)
{
    // A write to a key outside the settings table is dropped silently.
    if (CKXConfig* store = selectInstance(key, false))
        store->SetValue(key, value, save);
}

void CKXStaticConfig::SetValue(wchar_t const* key, bool value, bool save)
{
    SetValue(key, ValueText(value).c_str(), save);
}

// The number is not validated on the way in; one that fails the key's validator is replaced by the
// default at the next typed read.
void CKXStaticConfig::SetValue(wchar_t const* key, int value, bool save)
{
    SetValue(key, ValueText(value).c_str(), save);
}

void CKXStaticConfig::SetValue(wchar_t const* key, long long value, bool save)
{
    SetValue(key, ValueText(value).c_str(), save);
}

void CKXStaticConfig::SetValues(std::vector<std::pair<wchar_t const*, std::wstring>> const& values)
{
    std::vector<CKXConfig*> stores;
    stores.reserve(values.size());
    for (auto const& value : values)
        stores.push_back(selectInstance(value.first, false));
    // The last value of each store, found from the end; the values are still written in their order.
    std::vector<bool> saves(values.size(), false);
    std::set<CKXConfig*> seen;
    for (size_t i = values.size(); i-- > 0;)
        saves[i] = stores[i] != nullptr && seen.insert(stores[i]).second;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (stores[i] != nullptr)
            stores[i]->SetValue(values[i].first, values[i].second.c_str(), saves[i]);
    }
}

template <typename T>
std::wstring CKXStaticConfig::addedText(wchar_t const* key, wchar_t const* current, long long delta)
{
    // A missing or rejected text starts from the default: with default "0", the text "abc" and a
    // delta of 2 give "2".
    T value = T();
    if (!convertAndValidate(key, current, value))
    {
        wchar_t const* defaultText = CKXConfigCommon::GetDefValue(key);
        value = T();
        if (defaultText != nullptr)
            CKXStaticInterUtil::ConvertFromString(value, std::wstring(defaultText));
    }
    long long constexpr largest = std::numeric_limits<T>::max();
    long long constexpr smallest = std::numeric_limits<T>::min();
    // The limit is tested before adding, so the sum cannot overflow even for long long. For an int
    // at 2147483640 and a delta of 10, the value exceeds 2147483647 - 10, so the result is
    // 2147483647. A negative delta stops at the smallest value in the same way.
    long long const sum = delta > 0 ? (value > largest - delta ? largest : value + delta)
                                    : (value < smallest - delta ? smallest : value + delta);
    return ValueText(static_cast<T>(sum));
}

void CKXStaticConfig::AddToCounters(std::vector<std::pair<wchar_t const*, long long>> const& deltas)
{
    // Location 3, where the counters live, is loaded by a first miss; a counter must never be written into a
    // store whose values were not read yet.
    loadStoresAfterMiss();
    // Grouped by store so that each XML file is locked and rewritten once for all its counters.
    std::map<CKXConfig*, std::map<std::wstring, long long>> byStore;
    for (auto const& [key, delta] : deltas)
    {
        CKXConfigCommon::Row const* row = CKXConfigCommon::FindRow(key);
        CKXConfig* store = selectInstance(key, false);
        // A key without a row gives a null store, so this test comes first and row is not
        // dereferenced. Settings that are not numbers are skipped.
        if (store == nullptr || (row->property.type != CKXConfigCommon::KX_SETTING_INT &&
                                 row->property.type != CKXConfigCommon::KX_SETTING_LONGLONG))
            continue;
        // Repeated keys are summed by their text: +1 and +2 for one key become a single delta of
        // 3.
        byStore[store][key] += delta;
    }
    for (auto const& [store, storeDeltas] : byStore)
    {
        // The init-capture is needed because C++17 does not let a lambda capture a structured
        // binding by name alone. Only keys taken from storeDeltas are passed in, so at() finds
        // each one.
        auto const added = [&storeDeltas = storeDeltas, this](std::wstring const& key, wchar_t const* current)
        {
            long long const delta = storeDeltas.at(key);
            return CKXConfigCommon::FindRow(key.c_str())->property.type == CKXConfigCommon::KX_SETTING_INT
                       ? addedText<int>(key.c_str(), current, delta)
                       : addedText<long long>(key.c_str(), current, delta);
        };
        std::vector<std::wstring> keys;
        for (auto const& entry : storeDeltas)
            keys.push_back(entry.first);
        if (isXMLStore(store))
        {
            static_cast<CKXXMLConfig*>(store)->UpdateValues(keys, added);
            continue;
        }
        // A mirror writes each value through at once.
        for (std::wstring const& key : keys)
            store->SetValue(key.c_str(), added(key, store->GetValue(key.c_str(), true)).c_str(), true);
    }
}

wchar_t const* CKXStaticConfig::GetString(int location, wchar_t const* key, bool reload)
{
    CKXXMLConfig* store = xmlStore(location);
    if (store == nullptr)
        return nullptr;
    if (wchar_t const* value = store->GetValue(key, reload))
        return value;
    wchar_t const* defaultText = CKXConfigCommon::GetDefValue(key);
    if (defaultText != nullptr && (defaultText[0] != L'\0' || !store->IsCached(key)))
        store->SetDefaultValue(key, defaultText, nullptr, !holdSave());
    return defaultText;
}

void CKXStaticConfig::SetValue(int location, wchar_t const* key, wchar_t const* value, bool save)
{
    if (CKXXMLConfig* store = xmlStore(location))
        store->SetValue(key, value, save);
}

bool CKXStaticConfig::SetValueIfUnchanged(int location, wchar_t const* key, wchar_t const* value,
                                          wchar_t const* replacedText)
{
    CKXXMLConfig* store = xmlStore(location);
    if (store == nullptr || key == nullptr || value == nullptr)
        return false;
    // Recorded without saving, because only SaveFile reports success. If the file holds "C" while
    // replacedText is "A", "C" stays, the cache is refilled with it and the result is still true.
    // True therefore means saved, not that this value won; a caller that needs to know reads the
    // key again.
    store->SetDefaultValue(key, value, replacedText, false);
    return store->SaveFile();
}

wchar_t const* CKXStaticConfig::GetPath(int location)
{
    CKXXMLConfig* store = xmlStore(location);
    return store != nullptr ? store->GetPath() : nullptr;
}

namespace
{
// Whether only this user or the administrator can have written a file: the trial participation mode assumes
// consent, so it is never taken from a file that another user could have put there or changed.
bool IsFileOfThisUserOrAdministrator(std::wstring const& path)
{
    std::string utf8;
    struct stat info
    {
    };
    // stat follows links, so the owner and mode tested are those of the target. A path that cannot
    // be converted or examined counts as not acceptable.
    if (!CKXString::ToUTF8(path, utf8) || ::stat(utf8.c_str(), &info) != 0)
        return false;
    bool const owner = info.st_uid == 0 || info.st_uid == ::geteuid();
    // Mode 0644 passes, while 0664 fails on the group write bit.
    return owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

// Runs after the stores are loaded and reconciled. A text that forces nothing leaves the current
// mode alone, whereas "normal" actively stores mode 0.
void CKXStaticConfig::applyForcedMode()
{
    if (CKXRuntimeConfig::s_bSwitchedToR8W.load())
        return;
    std::wstring const text(GetString(CONFIG_FORCE_MODE, false));
    int const mode = ForcedMode(text);
    if (mode < 0)
        return;
    if (mode == LX4_MODE_R8W)
    {
        // Asks for the store the text was read from, so after a fallback the user's file is the
        // one checked. The cast holds only as long as this key's row is not mirrored.
        auto const* store = static_cast<CKXXMLConfig const*>(selectInstance(CONFIG_FORCE_MODE, false));
        if (!IsFileOfThisUserOrAdministrator(store->GetFilePath()))
        {
            // Without a log the warning is lost, but the mode is still refused.
            if (CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance())
                log->Log(CKXLogManager::KX_LOG_WARNING,
                         "Mode r8w ignored: the settings file that holds it can be written by other users");
            return;
        }
    }
    CKXRuntimeConfig::s_mode.store(static_cast<LX4_MODE>(mode));
}

namespace
{
using MirrorWrites = std::vector<std::pair<std::wstring, std::wstring>>;

// Reconciles one mirrored key; returns whether the XML side changed. The preference store wins. What the mirror
// is to take is added to mirrorWrites, so that each preference file is written once.
bool syncValue(CKXConfig& mirror, MirrorWrites& mirrorWrites, CKXXMLConfig& xml, wchar_t const* key, bool allowDefaults)
{
    // With "1" in the mirror and "0" in the file, the file takes "1" and the result is true. With
    // only the file set, its value is queued for the mirror and the result is false, as the file
    // needs no save.
    wchar_t const* mirrorValue = mirror.GetValue(key, false);
    wchar_t const* xmlValue = xml.GetValue(key, false);
    if (mirrorValue != nullptr)
    {
        if (xmlValue != nullptr && std::wcscmp(mirrorValue, xmlValue) == 0)
            return false;
        xml.SetValue(key, mirrorValue, false);
        return true;
    }
    if (!allowDefaults)
        return false;
    if (xmlValue != nullptr)
    {
        mirrorWrites.emplace_back(key, xmlValue);
        return false;
    }
    wchar_t const* defaultText = CKXConfigCommon::GetDefValue(key);
    if (defaultText == nullptr)
        return false;
    mirrorWrites.emplace_back(key, defaultText);
    // Recorded as a default, so a value that another process saves in the meantime survives the
    // later SaveFile.
    xml.SetDefaultValue(key, defaultText, nullptr, false);
    return true;
}
} // namespace

void CKXStaticConfig::syncRegAndXML()
{
    // Changes go to whichever XML store the key lives in now (store 2 when store 0 cannot be written), and that
    // store is the one saved.
    bool changed0 = false;
    bool changed2 = false;
    MirrorWrites writes0;
    MirrorWrites writes2;
    for (wchar_t const* key : s_mirroredKeys0)
    {
        CKXXMLConfig* xml = static_cast<CKXXMLConfig*>(selectInstance(key, true));
        if (syncValue(*m_regConfig0, writes0, *xml, key, true))
            (xml == m_xmlConfig0.get() ? changed0 : changed2) = true;
    }
    for (wchar_t const* key : s_mirroredKeys2)
        changed2 = syncValue(*m_regConfig2, writes2, *m_xmlConfig2, key, true) || changed2;
    // The mirrors take only the files' values and defaults here, which the next start derives again.
    static_cast<CKXRegConfig&>(*m_regConfig0).SetValues(writes0, CKXFileDescriptor::KX_REDERIVABLE);
    static_cast<CKXRegConfig&>(*m_regConfig2).SetValues(writes2, CKXFileDescriptor::KX_REDERIVABLE);
    if ((changed0 || changed2) && holdSave())
        return;
    if (changed0)
        m_xmlConfig0->SaveFile();
    if (changed2)
        m_xmlConfig2->SaveFile();
}
