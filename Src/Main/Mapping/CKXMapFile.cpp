#include "Mapping/CKXMapFile.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"

std::recursive_mutex g_mapfileLock;

namespace
{
char const KEY_MAPFILE[] = "_MAPFILE";
char const KEY_BASE_MAPFILE[] = "_BASE_MAPFILE";
char const KEY_WAYPOINT[] = "_WAYPOINT";
char const KEY_STATE[] = "_STATE";
char const KEY_ATTRIBUTE[] = "_ATTRIBUTE";
// Lookup keys up to this length are built on the stack.
size_t const SHORT_KEY_LENGTH = 128;
// What a number field that is not there reads as.
int const ABSENT = -1;

// Takes g_mapfileLock for one scope; a mutex that cannot be locked leaves it untaken, and the caller answers
// LOCK_FAILED.
class CKXMapFileGuard
{
public:
    CKXMapFileGuard() : m_lock(g_mapfileLock, std::defer_lock)
    {
        try
        {
            m_lock.lock();
        }
        catch (std::system_error const&)
        {
        }
    }
    bool Locked() const { return m_lock.owns_lock(); }

private:
    std::unique_lock<std::recursive_mutex> m_lock;
};

// The path the host gave at start, kept by the run-time configuration; empty when it gave none.
std::wstring ProductMapFilePath()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager == nullptr || manager->GetRuntimeConfig() == nullptr)
        return std::wstring();
    return manager->GetRuntimeConfig()->GetMapFilePath();
}

// Spaces go (names lose theirs), commas become the field separator, and keywords and names are upper case.
void NormaliseText(std::string& text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    std::replace(text.begin(), text.end(), ',', ' ');
    MAPFILE::touppercase(text);
}

// One line's fields, read as the format has it: a number that is absent stays ABSENT; one that does not start
// as a number reads as 0 and stops the line, so that later numbers read as ABSENT.
class CKXLineReader
{
public:
    CKXLineReader() { m_stream.imbue(std::locale::classic()); }

    void Reset(std::string const& line)
    {
        m_stream.clear();
        m_stream.str(line);
    }
    bool Word(std::string& word)
    {
        word.clear();
        return static_cast<bool>(m_stream >> word);
    }
    int Number()
    {
        int value = ABSENT;
        m_stream >> value;
        return value;
    }

private:
    std::istringstream m_stream;
};

// A keyword of a hostile file as a log line shows it: short, and printable ASCII only.
std::string Printable(std::string const& word)
{
    size_t const shown = 40;
    std::string printable = word.substr(0, shown);
    for (char& c : printable)
    {
        if (c < 0x20 || c > 0x7E || c == '"')
            c = '?';
    }
    return word.size() > shown ? printable + "..." : printable;
}

// Whether the bytes of the installed file, before unscrambling, are already the text form: the most common
// mistake of a product's build. Scrambling the first bytes of the unscrambled text gives them back.
bool IsPlainMapText(std::string const& unscrambled)
{
    std::string raw(std::min<size_t>(unscrambled.size(), sizeof KEY_MAPFILE - 1), '\0');
    CKXUtil::EncodeData(unscrambled.data(), raw.size(), raw.data(), raw.size(), CKXUtil::MAP_FILE_XOR_MASK_DATA);
    MAPFILE::touppercase(raw);
    return raw == KEY_MAPFILE;
}

// The reason of an invalid text: which line, and what is wrong with it.
int InvalidLine(size_t number, std::string const& what, std::string& reason)
{
    reason = "line " + std::to_string(number) + ": " + what;
    return CKXMapFile::LOAD_INVALID;
}

enum class EKXParsePosition
{
    START,
    HEADER,
    ENTRIES
};
} // namespace

void MAPFILE::touppercase(std::string& text)
{
    for (char& c : text)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
}

CKXMapFile::CKXMapFile() : CKXMapFile(ProductMapFilePath()) {}

CKXMapFile::CKXMapFile(std::wstring const& productPath) : m_nLoadResult(LOAD_OK)
{
    std::vector<MFIdVersion> idVersions;
    MapTable waypoints;
    MapTable states;
    MapTable attributes;
    m_nLoadResult = LoadMapFile(productPath.c_str(), idVersions, waypoints, states, attributes);
    merge(idVersions, waypoints, states, attributes);
}

CKXMapFile::~CKXMapFile() = default;

int CKXMapFile::LoadAddInMapFile(wchar_t const* path)
{
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    std::vector<MFIdVersion> idVersions;
    MapTable waypoints;
    MapTable states;
    MapTable attributes;
    int const result = LoadMapFile(path, idVersions, waypoints, states, attributes);
    if (result != LOAD_OK)
        return result;
    merge(idVersions, waypoints, states, attributes);
    return LOAD_OK;
}

void CKXMapFile::merge(std::vector<MFIdVersion> const& idVersions, MapTable const& waypoints, MapTable const& states,
                       MapTable const& attributes)
{
    m_vIdVersions.insert(m_vIdVersions.end(), idVersions.begin(), idVersions.end());
    // New names may be known now, and the id texts may have moved.
    m_waypointCache.Clear();
    m_stateCache.Clear();
    m_attributeCache.Clear();
    for (auto const& [name, id] : waypoints)
        m_mapWaypoints.InsertIfAbsent(name, id);
    for (auto const& [name, id] : states)
        m_mapStates.InsertIfAbsent(name, id);
    for (auto const& [name, id] : attributes)
        m_mapAttributes.InsertIfAbsent(name, id);
    // Interned now, where the map loads: made at their first look-ups instead, they held up a session's first
    // pass, which meets most names for the first time.
    m_mapWaypoints.MakeIdTexts();
    m_mapStates.MakeIdTexts();
    m_mapAttributes.MakeIdTexts();
}

int CKXMapFile::LoadMapFile(wchar_t const* path, std::vector<MFIdVersion>& idVersions, MapTable& waypoints,
                            MapTable& states, MapTable& attributes)
{
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    unsigned long long const size = path != nullptr ? CKXUtil::GetFileSize(path) : 0;
    if (size == 0)
    {
        CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR,
                                            "The map file doesn't exist or has error with the size. Looked at: %W",
                                            path != nullptr && *path != L'\0' ? path : L"(no path given)");
        return LOAD_MISSING;
    }
    std::string text(static_cast<size_t>(size), '\0');
    if (CKXUtil::EncodeFileToBuffer(path, text.data(), text.size(), CKXUtil::MAP_FILE_XOR_MASK_DATA) != size)
    {
        logInvalid(path, "it could not be read whole");
        return LOAD_INVALID;
    }
    if (IsPlainMapText(text))
    {
        logInvalid(path, "it is not scrambled (its text form was installed); the product's build makes the installed "
                         "file with \"lx4scramble map\"");
        return LOAD_INVALID;
    }
    return LoadMapText(std::move(text), idVersions, waypoints, states, attributes, path);
}

int CKXMapFile::LoadMapText(std::string text, std::vector<MFIdVersion>& idVersions, MapTable& waypoints,
                            MapTable& states, MapTable& attributes, wchar_t const* path)
{
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    std::wstring acceptedPair;
    std::string reason;
    int const result = parseMapText(text, idVersions, waypoints, states, attributes, acceptedPair, reason);
    if (result == LOAD_INVALID)
    {
        // A file that fails is not remembered, so a corrected file with the same identity still loads.
        if (!acceptedPair.empty())
            m_setLoaded.erase(acceptedPair);
        logInvalid(path, reason);
        idVersions.clear();
        waypoints.clear();
        states.clear();
        attributes.clear();
    }
    return result;
}

int CKXMapFile::parseMapText(std::string& text, std::vector<MFIdVersion>& idVersions, MapTable& waypoints,
                             MapTable& states, MapTable& attributes, std::wstring& acceptedPair, std::string& reason)
{
    NormaliseText(text);
    CKXLineReader reader;
    EKXParsePosition position = EKXParsePosition::START;
    std::string line;
    std::string keyword;
    std::string name;
    std::istringstream lines(text);
    for (size_t number = 1; std::getline(lines, line); ++number)
    {
        if (line.empty() || line == "\r")
            continue;
        reader.Reset(line);
        if (!reader.Word(keyword))
            return InvalidLine(number, "it holds no keyword", reason);

        if (position == EKXParsePosition::START)
        {
            if (keyword != KEY_MAPFILE)
                return InvalidLine(number, "the first line must be \"_MAPFILE,id,version\"", reason);
            int const id = reader.Number();
            int const version = reader.Number();
            if (id == ABSENT || version == ABSENT)
                return InvalidLine(number, "\"_MAPFILE\" needs an id and a version", reason);
            if (CheckMapfileLoadHistory(id, version))
                return LOAD_SEEN_BEFORE;
            acceptedPair = std::to_wstring(id) + L"_" + std::to_wstring(version);
            idVersions.push_back({id, version});
            position = EKXParsePosition::HEADER;
            continue;
        }
        if (position == EKXParsePosition::HEADER && keyword == KEY_BASE_MAPFILE)
        {
            int const id = reader.Number();
            int const version = reader.Number();
            if (id == ABSENT || version == ABSENT)
                return InvalidLine(number, "\"_BASE_MAPFILE\" needs an id and a version", reason);
            idVersions.push_back({id, version});
            continue;
        }

        MapTable* table = nullptr;
        if (keyword == KEY_WAYPOINT)
            table = &waypoints;
        else if (keyword == KEY_STATE)
            table = &states;
        else if (keyword == KEY_ATTRIBUTE)
            table = &attributes;
        if (keyword == KEY_MAPFILE)
            return InvalidLine(number, "a second \"_MAPFILE\" line", reason);
        if (keyword == KEY_BASE_MAPFILE)
            return InvalidLine(number, "\"_BASE_MAPFILE\" must come right after \"_MAPFILE\"", reason);
        if (table == nullptr)
            return InvalidLine(number, "unknown keyword \"" + Printable(keyword) + "\"", reason);
        reader.Word(name);
        int const id = reader.Number();
        if (name.empty() || id == ABSENT)
            return InvalidLine(number, "\"" + keyword + "\" needs a name and an id", reason);
        (*table)[name] = id;
        position = EKXParsePosition::ENTRIES;
    }
    if (idVersions.empty())
    {
        reason = "it holds no \"_MAPFILE\" line";
        return LOAD_INVALID;
    }
    return LOAD_OK;
}

void CKXMapFile::logInvalid(wchar_t const* path, std::string const& reason)
{
    if (path != nullptr)
        CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR, "The map file is invalid. %W, %s.", path,
                                            reason.c_str());
    else
        CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR, "The map file is invalid. %s.",
                                            reason.c_str());
}

bool CKXMapFile::CheckMapfileLoadHistory(int id, int version)
{
    CKXMapFileGuard guard;
    return !m_setLoaded.insert(std::to_wstring(id) + L"_" + std::to_wstring(version)).second;
}

int CKXMapFile::lookUp(CKXNameTable& table, CKXNameAddressCache& cache, wchar_t const* name, CKXName const** idText)
{
    if (idText != nullptr)
        return lookUpLocked(table, cache, name, idText);
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    return lookUpLocked(table, cache, name, nullptr);
}

int CKXMapFile::lookUpLocked(CKXNameTable& table, CKXNameAddressCache& cache, wchar_t const* name,
                             CKXName const** idText, EKXInterned interned)
{
    CKXName const* text = nullptr;
    if (idText != nullptr)
        *idText = nullptr;
    if (name == nullptr)
        return 0;
    if (idText != nullptr)
    {
        if (CKXNameAddressCache::Result const* known = cache.Find(name))
        {
            *idText = known->idText;
            return known->id;
        }
    }
    // Names are nearly always short ASCII texts, whose UTF-8 form is the same bytes: one pass converts and
    // upper-cases them on the stack. Longer and other names take the converter.
    char shortKey[SHORT_KEY_LENGTH];
    size_t length = 0;
    for (; length < SHORT_KEY_LENGTH; ++length)
    {
        wchar_t const c = name[length];
        // The terminator and every character past ASCII end the short form.
        if (c <= 0 || c >= 0x80)
            break;
        shortKey[length] = static_cast<char>(c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c);
    }
    char const* key = shortKey;
    if (length == SHORT_KEY_LENGTH || name[length] != 0)
    {
        if (!CKXString::ToUTF8(name, m_sLookupKey))
            return 0;
        MAPFILE::touppercase(m_sLookupKey);
        key = m_sLookupKey.data();
        length = m_sLookupKey.size();
    }
    int const* id = idText != nullptr ? table.Find(key, length, text) : table.Find(key, length);
    int const result = id != nullptr ? *id : 0;
    if (idText != nullptr)
    {
        *idText = text;
        // Asking the table interns the name again: a look-up of its own, on every name met for the first time.
        if (interned == EKXInterned::KX_YES ||
            (interned == EKXInterned::KX_UNKNOWN && CKXNameAddressCache::IsInterned(name)))
            cache.Insert(name, CKXNameAddressCache::Result{result, text});
    }
    return result;
}

int CKXMapFile::GetMappedWaypointID(wchar_t const* name)
{
    return lookUp(m_mapWaypoints, m_waypointCache, name, nullptr);
}

int CKXMapFile::GetMappedStateID(wchar_t const* name)
{
    return lookUp(m_mapStates, m_stateCache, name, nullptr);
}

int CKXMapFile::GetMappedAttribID(wchar_t const* name)
{
    return lookUp(m_mapAttributes, m_attributeCache, name, nullptr);
}

int CKXMapFile::GetMappedWaypointID(wchar_t const* name, CKXName const*& idText)
{
    return lookUp(m_mapWaypoints, m_waypointCache, name, &idText);
}

int CKXMapFile::GetMappedStateID(wchar_t const* name, CKXName const*& idText)
{
    return lookUp(m_mapStates, m_stateCache, name, &idText);
}

int CKXMapFile::GetMappedAttribID(wchar_t const* name, CKXName const*& idText)
{
    return lookUp(m_mapAttributes, m_attributeCache, name, &idText);
}

int CKXMapFile::GetMappedWaypointID(CKXName const& name, CKXName const*& idText)
{
    return lookUpLocked(m_mapWaypoints, m_waypointCache, name.c_str(), &idText, internedOf(name));
}

int CKXMapFile::GetMappedStateID(CKXName const& name, CKXName const*& idText)
{
    return lookUpLocked(m_mapStates, m_stateCache, name.c_str(), &idText, internedOf(name));
}

int CKXMapFile::GetMappedAttribID(CKXName const& name, CKXName const*& idText)
{
    return lookUpLocked(m_mapAttributes, m_attributeCache, name.c_str(), &idText, internedOf(name));
}

CKXMapFile::EKXInterned CKXMapFile::internedOf(CKXName const& name)
{
    return name.IsInterned() ? EKXInterned::KX_YES : EKXInterned::KX_NO;
}

int CKXMapFile::productIdentity(EKXIdentityField field)
{
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    if (m_vIdVersions.empty())
        return m_nLoadResult;
    return field == EKXIdentityField::ID ? m_vIdVersions.front().id : m_vIdVersions.front().version;
}

int CKXMapFile::baseIdentity(int i, EKXIdentityField field)
{
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    if (i < 0 || static_cast<size_t>(i) + 1 >= m_vIdVersions.size())
        return 0;
    MFIdVersion const& entry = m_vIdVersions[static_cast<size_t>(i) + 1];
    return field == EKXIdentityField::ID ? entry.id : entry.version;
}

int CKXMapFile::GetMapFileID()
{
    return productIdentity(EKXIdentityField::ID);
}

int CKXMapFile::GetMapFileVersion()
{
    return productIdentity(EKXIdentityField::VERSION);
}

int CKXMapFile::GetBaseProductMapCount()
{
    CKXMapFileGuard guard;
    if (!guard.Locked())
        return LOCK_FAILED;
    return m_vIdVersions.empty() ? 0 : static_cast<int>(m_vIdVersions.size() - 1);
}

int CKXMapFile::GetBaseProductMapFileID(int i)
{
    return baseIdentity(i, EKXIdentityField::ID);
}

int CKXMapFile::GetBaseProductMapFileVersion(int i)
{
    return baseIdentity(i, EKXIdentityField::VERSION);
}
