#include "Config/CKXXMLConfig.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Config/CKXConfigCommon.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Foundation/CKXXMLFile.h"
#include "Foundation/CKXXMLLoader.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "Platform/CKXFileDescriptor.h"

namespace
{
// The user's own stores hold ids and consent; nobody else needs to read them.
constexpr mode_t USER_STORE_MODE = 0600;
// A machine-wide store that does not exist yet: every user reads it, its owner writes it.
constexpr mode_t SHARED_STORE_MODE = 0644;
constexpr char const UNPARSABLE_SUFFIX[] = ".bad";

struct StoreKind
{
    wchar_t const* fileName;
    char const* rootElement;
    bool userStore;
};

StoreKind const s_storeKinds[CKXConfigCommon::KX_LOCATION_COUNT] = {
    {NKXConsts::CONFIG_FILE_PROD_IND_USER_IND, NKXConsts::CONFIG_ROOT_PROD_IND_USER_IND, false},
    {NKXConsts::CONFIG_FILE_PROD_DEP_USER_IND, NKXConsts::CONFIG_ROOT_PROD_DEP_USER_IND, false},
    {NKXConsts::CONFIG_FILE_PROD_IND_USER_DEP, NKXConsts::CONFIG_ROOT_PROD_IND_USER_DEP, true},
    {NKXConsts::CONFIG_FILE_PROD_DEP_USER_DEP, NKXConsts::CONFIG_ROOT_PROD_DEP_USER_DEP, true},
};

bool IsValidLocation(int location)
{
    return location >= 0 && location < CKXConfigCommon::KX_LOCATION_COUNT;
}

std::string ToUTF8(std::wstring const& wide)
{
    std::string utf8;
    CKXString::ToUTF8(wide, utf8);
    return utf8;
}

void LogLine(CKXLogManager::EKXLogLevel level, std::string const& text)
{
    // Peek, never create: a log that does not exist yet is not initialised and would drop the line anyway, and
    // creating it here could wait for the singleton lock while this store's mutex is held.
    if (CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance())
        log->Log(level, text.c_str());
}

std::string ErrnoText(int error)
{
    return std::string(std::strerror(error));
}

// The whole of a regular file of at most the size of a settings file, and its permissions. The open neither
// follows a link nor waits on a FIFO.
bool ReadRegularFile(std::string const& path, std::string& contents, mode_t& mode)
{
    CKXFileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > CKXXMLLoader::MAX_FILE_SIZE)
        return false;
    mode = info.st_mode & 07777;
    contents.clear();
    char buffer[8192];
    for (;;)
    {
        ssize_t const count = ::read(file.Get(), buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0 && errno != EINTR)
            return false;
        if (count > 0)
            contents.append(buffer, static_cast<size_t>(count));
        if (contents.size() > CKXXMLLoader::MAX_FILE_SIZE)
            return false;
    }
}

// Replaces the file by one holding contents; false on any failure, an exception included.
bool WriteWholeFile(std::string const& path, std::string const& contents, mode_t mode,
                    CKXFileDescriptor::EKXDurability durability)
{
    try
    {
        return CKXFileDescriptor::ReplaceFile(
            path, mode,
            [&contents](int fd) { return CKXFileDescriptor::WriteAll(fd, contents.data(), contents.size()); },
            durability);
    }
    catch (...)
    {
        return false;
    }
}

// The value of an element is its first attribute, whatever it is called.
TiXmlAttribute const* ValueAttribute(TiXmlElement const* element)
{
    return element != nullptr ? element->FirstAttribute() : nullptr;
}

void SetElementValue(TiXmlElement& root, std::string const& key, std::string const& value)
{
    TiXmlElement* element = root.FirstChildElement(key);
    if (element == nullptr)
    {
        auto* added = new TiXmlElement(key);
        added->SetAttribute(NKXConsts::CONFIG_VALUE_ATTRIBUTE, value);
        root.LinkEndChild(added);
        return;
    }
    if (TiXmlAttribute* attribute = element->FirstAttribute())
        attribute->SetValue(value);
    else
        element->SetAttribute(NKXConsts::CONFIG_VALUE_ATTRIBUTE, value);
}
} // namespace

CKXXMLConfig::CKXXMLConfig(int location, wchar_t const* relativeFolder)
    : m_nLocation(location), m_bBroken(false), m_bWritable(false), m_bRead(false)
{
    std::wstring base;
    bool const haveBase = IsValidLocation(location) && relativeFolder != nullptr &&
                          (s_storeKinds[location].userStore ? CKXStaticInterUtil::GetUserAppDataFolder(base)
                                                            : CKXStaticInterUtil::GetAllUserAppDataFolder(base));
    if (!haveBase || base.empty())
    {
        // No folder, no file: reads miss and writes reach only the cache.
        m_bBroken = true;
        return;
    }
    m_sFileName = s_storeKinds[location].fileName;
    m_sFolder = base + NKXConsts::CONFIG_COMPANY_FOLDER + relativeFolder;
    if (m_sFolder.back() != NKXConsts::PATH_SEPARATOR[0])
        m_sFolder += NKXConsts::PATH_SEPARATOR;
    m_document.SetValue(ToUTF8(GetFilePath()));
}

CKXXMLConfig::~CKXXMLConfig()
{
    try
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (!m_bBroken && !m_pending.empty() && !SaveFile())
            LogLine(CKXLogManager::KX_LOG_ERROR, "Save configuration file failed.");
    }
    catch (...)
    {
        // Nothing may leave a destructor; the changes are lost, as they would be on a crash.
    }
}

void CKXXMLConfig::markBroken()
{
    m_bBroken = true;
    m_pending.clear();
}

bool CKXXMLConfig::isUserStore() const
{
    return IsValidLocation(m_nLocation) && s_storeKinds[m_nLocation].userStore;
}

int CKXXMLConfig::fileMode() const
{
    if (isUserStore())
        return USER_STORE_MODE;
    // A machine-wide file keeps the mode it has: narrowing it would lock every other user out of it.
    struct stat info
    {
    };
    if (::stat(ToUTF8(GetFilePath()).c_str(), &info) == 0)
        return static_cast<int>(info.st_mode & 07777);
    return SHARED_STORE_MODE;
}

EKXLockScope CKXXMLConfig::lockScope() const
{
    return isUserStore() ? EKXLockScope::KX_USER : EKXLockScope::KX_ALL_USERS;
}

bool CKXXMLConfig::WasRead() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_bRead;
}

bool CKXXMLConfig::HasWritePermission() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    return m_bWritable;
}

bool CKXXMLConfig::checkWritable() const
{
    // A save replaces the file by renaming a new one into its folder, so the folder must take new files too. A
    // machine-wide store reached through a symbolic link is not written: someone else put the link there.
    std::wstring const path = GetFilePath();
    bool linkFound = false;
    CKXFileDescriptor folder(CKXFileDescriptor::OpenFolder(ToUTF8(m_sFolder), false, 0, linkFound));
    struct stat info
    {
    };
    if (linkFound || (!isUserStore() && folder.Get() >= 0 &&
                      ::fstatat(folder.Get(), ToUTF8(m_sFileName).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(info.st_mode)))
    {
        LogLine(CKXLogManager::KX_LOG_ERROR,
                "Configuration file " + ToUTF8(path) + " is reached through a symbolic link; it is not written");
        return false;
    }
    return folder.Get() >= 0 && CKXUtil::HasAccessPermission(path.c_str()) &&
           ::access(ToUTF8(m_sFolder).c_str(), W_OK | X_OK) == 0;
}

wchar_t const* CKXXMLConfig::GetDefaultConfigFilePath()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_sDefaultConfigFilePath.empty() && !m_sFileName.empty())
    {
        // The one resource locates the bundle's resource folder; each store copies the file of its own name.
        std::string const probe = CKXPlatformBundle::PathForResource(ToUTF8(NKXConsts::CONFIG_DEFAULT_RESOURCE_NAME),
                                                                     ToUTF8(NKXConsts::CONFIG_DEFAULT_RESOURCE_TYPE));
        std::string::size_type const slash = probe.rfind('/');
        std::wstring folder;
        if (slash != std::string::npos && CKXString::ToWide(probe.substr(0, slash + 1), folder))
            m_sDefaultConfigFilePath = folder + m_sFileName;
    }
    return m_sDefaultConfigFilePath.empty() ? nullptr : m_sDefaultConfigFilePath.c_str();
}

CKXXMLConfig::EKXLoadResult CKXXMLConfig::readFile(std::string const& path, std::string& bytes) const
{
    switch (CKXXMLLoader::ReadBounded(path, CKXXMLLoader::MAX_FILE_SIZE, bytes))
    {
    case CKXXMLLoader::KX_OK:
        return KX_LOADED;
    case CKXXMLLoader::KX_MISSING:
        return KX_FILE_MISSING;
    case CKXXMLLoader::KX_UNREADABLE:
        LogLine(CKXLogManager::KX_LOG_ERROR, "Cannot read configuration file " + path);
        return KX_FILE_UNREADABLE;
    default:
        LogLine(CKXLogManager::KX_LOG_ERROR, "Configuration file " + path + " is not a settings document");
        return KX_FILE_UNPARSABLE;
    }
}

CKXXMLConfig::EKXLoadResult CKXXMLConfig::parseFile(TiXmlDocument& document, std::string const& bytes,
                                                    std::string const& path) const
{
    if (CKXXMLFile::Parse(document, bytes) && document.RootElement() != nullptr)
        return KX_LOADED;
    LogLine(CKXLogManager::KX_LOG_ERROR, "Configuration file " + path + " is not a settings document");
    return KX_FILE_UNPARSABLE;
}

CKXXMLConfig::EKXLoadResult CKXXMLConfig::loadFile(TiXmlDocument& document, std::string const& path,
                                                   std::string& bytes) const
{
    document.Clear();
    EKXLoadResult const read = readFile(path, bytes);
    return read == KX_LOADED ? parseFile(document, bytes, path) : read;
}

void CKXXMLConfig::constructDefaultXMLDoc(TiXmlDocument& document) const
{
    document.Clear();
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement(s_storeKinds[m_nLocation].rootElement);
    for (CKXConfigCommon::Row const& row : CKXConfigCommon::AllRows())
    {
        if (row.property.location != m_nLocation || row.property.defValue == nullptr)
            continue;
        auto* element = new TiXmlElement(ToUTF8(row.key));
        element->SetAttribute(NKXConsts::CONFIG_VALUE_ATTRIBUTE, ToUTF8(row.property.defValue));
        root->LinkEndChild(element);
    }
    document.LinkEndChild(root);
}

bool CKXXMLConfig::writeDocument(TiXmlDocument const& document, CKXFileDescriptor::EKXDurability durability)
{
    std::wstring const path = GetFilePath();
    if (!CKXStaticInterUtil::CreateDirectoryThruPath(m_sFolder.c_str()))
    {
        LogLine(CKXLogManager::KX_LOG_ERROR, "Cannot create the folder of configuration file " + ToUTF8(path));
        markBroken();
        return false;
    }
    if (WriteWholeFile(ToUTF8(path), CKXXMLFile::Print(document), static_cast<mode_t>(fileMode()), durability))
        return true;
    LogLine(CKXLogManager::KX_LOG_ERROR, "Cannot write configuration file " + ToUTF8(path));
    // A folder that takes no new file will not take one later in this process; a full disk might.
    if (::access(ToUTF8(m_sFolder).c_str(), W_OK | X_OK) != 0)
        markBroken();
    return false;
}

bool CKXXMLConfig::copyDefaultFile()
{
    wchar_t const* source = GetDefaultConfigFilePath();
    if (m_bBroken || source == nullptr || !CKXUtil::FileExist(source))
        return false;
    if (!CKXStaticInterUtil::CreateDirectoryThruPath(m_sFolder.c_str()))
        return false;
    std::wstring const target = GetFilePath();
    // The copy replaces the target through a file beside it, so a failed copy leaves nothing half-written. It is
    // the bundle's file again at the next start, so it need not reach the disk now.
    std::string contents;
    mode_t mode = 0;
    if (!ReadRegularFile(ToUTF8(source), contents, mode) ||
        !WriteWholeFile(ToUTF8(target), contents, mode, CKXFileDescriptor::KX_REDERIVABLE))
        return false;
    if (isUserStore())
        CKXUtil::ChangeAccessPermission(target.c_str(), USER_STORE_MODE);
    return true;
}

bool CKXXMLConfig::createDefaultFile()
{
    if (m_bBroken)
        return false;
    TiXmlDocument document;
    constructDefaultXMLDoc(document);
    // Defaults hold nothing stored: a crash that loses them leaves a missing or empty file, made again at the next
    // start.
    return writeDocument(document, CKXFileDescriptor::KX_REDERIVABLE);
}

bool CKXXMLConfig::moveUnparsableFileAside()
{
    std::string const path = ToUTF8(GetFilePath());
    std::string const aside = path + UNPARSABLE_SUFFIX;
    if (::rename(path.c_str(), aside.c_str()) != 0)
    {
        LogLine(CKXLogManager::KX_LOG_ERROR,
                "Cannot move unreadable configuration file " + path + " aside: " + ErrnoText(errno));
        return false;
    }
    LogLine(CKXLogManager::KX_LOG_ERROR, "Configuration file " + path + " kept as " + aside + "; defaults written");
    return true;
}

bool CKXXMLConfig::reloadConfig()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_sFileName.empty())
        return false;
    std::string const path = ToUTF8(GetFilePath());
    TiXmlDocument fresh;
    std::string bytes;
    EKXLoadResult result = KX_FILE_UNREADABLE;
    {
        CKXGlobalFileGuard fileLock(m_sLockName, lockScope());
        // An account that may not write a machine-wide store cannot hold its lock, and needs none to read it: every
        // writer replaces the file whole. It reads the file as it is and changes nothing.
        bool const readOnly = !fileLock.IsAcquired() && fileLock.CannotHold() && !isUserStore();
        if (!fileLock.IsAcquired() && !readOnly)
        {
            LogLine(CKXLogManager::KX_LOG_ERROR, "Cannot lock configuration file " + path);
            return false;
        }
        result = readFile(path, bytes);
        // The document in memory is still the file's, with this process's unsaved changes applied.
        if (result == KX_LOADED && m_loadedText && *m_loadedText == bytes && m_document.RootElement() != nullptr)
            return true;
        if (result == KX_LOADED)
            result = parseFile(fresh, bytes, path);
        if (readOnly)
        {
            // Without the file, nothing of this store can ever be written by this account.
            if (result == KX_FILE_MISSING)
                markBroken();
            if (result != KX_LOADED)
                return false;
        }
        else if (result == KX_FILE_MISSING && !m_bBroken)
        {
            // Checked again under the lock, so that two processes starting at once never replace each other's
            // new file.
            if (copyDefaultFile() || createDefaultFile())
                result = loadFile(fresh, path, bytes);
        }
        else if (result == KX_FILE_UNPARSABLE && !m_bBroken)
        {
            if (moveUnparsableFileAside() && createDefaultFile())
                result = loadFile(fresh, path, bytes);
            if (result != KX_LOADED)
                markBroken();
        }
    }
    if (result != KX_LOADED)
        return false;
    // Changes not yet saved stay in the document, so a later save or the destructor still writes them; a default
    // written back only where the file still lacks the value, so it never hides what another process saved.
    applyPendingChanges(fresh, true);
    m_document = fresh;
    m_loadedText = std::move(bytes);
    return true;
}

void CKXXMLConfig::LoadConfig()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    m_bRead = reloadConfig();
    if (!m_bRead)
        return;
    m_bWritable = checkWritable();
    // Only the user's own files may be narrowed to the owner; a machine-wide file stays readable by all.
    if (!m_bWritable && isUserStore())
    {
        std::wstring const path = GetFilePath();
        CKXUtil::ChangeAccessPermission(path.c_str(), USER_STORE_MODE);
        m_bWritable = checkWritable();
    }
    fillCache(m_document);
}

void CKXXMLConfig::fillCache(TiXmlDocument const& document)
{
    TiXmlElement const* root = document.RootElement();
    if (root == nullptr)
        return;
    for (TiXmlElement const* element = root->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement())
    {
        TiXmlAttribute const* attribute = ValueAttribute(element);
        std::wstring key;
        std::wstring value;
        if (attribute != nullptr && CKXString::ToWide(element->ValueStr(), key) &&
            CKXString::ToWide(attribute->ValueStr(), value))
            CacheValue(key, value);
    }
}

wchar_t const* CKXXMLConfig::GetValue(wchar_t const* key, bool reload)
{
    if (key == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    std::wstring const wideKey(key);
    if (reload && reloadConfig())
    {
        TiXmlElement const* root = m_document.RootElement();
        TiXmlAttribute const* attribute = ValueAttribute(root->FirstChildElement(ToUTF8(wideKey)));
        std::wstring value;
        if (attribute == nullptr || !CKXString::ToWide(attribute->ValueStr(), value))
            return nullptr;
        return CacheValue(wideKey, value);
    }
    // A file that cannot be read now answers from the cache: a miss would make the caller write the default over
    // a value that is still in the file.
    wchar_t const* cached = CachedValue(wideKey);
    return cached != nullptr && cached[0] != L'\0' ? cached : nullptr;
}

void CKXXMLConfig::SetValue(wchar_t const* key, wchar_t const* value, bool save)
{
    if (key == nullptr || value == nullptr)
        return;
    recordChange(key, PendingChange{value, false, std::nullopt}, save);
}

void CKXXMLConfig::SetDefaultValue(wchar_t const* key, wchar_t const* value, wchar_t const* replacedText, bool save)
{
    if (key == nullptr || value == nullptr)
        return;
    std::optional<std::wstring> replaced;
    if (replacedText != nullptr)
        replaced = std::wstring(replacedText);
    recordChange(key, PendingChange{value, true, replaced}, save);
}

void CKXXMLConfig::recordChange(std::wstring const& key, PendingChange const& change, bool save)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    CacheValue(key, change.value);
    // A broken store writes no file any more: its writes reach only the cache and leave nothing to save.
    if (m_bBroken)
        return;
    // A later plain write of the same key supersedes a default; a default never weakens a plain write.
    auto const found = m_pending.find(key);
    if (found == m_pending.end() || !change.isDefault || found->second.isDefault)
        m_pending[key] = change;
    if (TiXmlElement* root = m_document.RootElement())
        SetElementValue(*root, ToUTF8(key), ToUTF8(change.value));
    if (save)
        SaveFile();
}

void CKXXMLConfig::applyPendingChanges(TiXmlDocument& document, bool onlyWhereAllowed) const
{
    TiXmlElement* root = document.RootElement();
    if (root == nullptr)
        return;
    for (auto const& [key, change] : m_pending)
    {
        std::string const utf8Key = ToUTF8(key);
        if (onlyWhereAllowed && change.isDefault)
        {
            // The file as it is now decides: a default fills only a value still missing (an empty text counts as
            // missing, as reads see it) or replaces only the text it was written back for.
            TiXmlAttribute const* attribute = ValueAttribute(root->FirstChildElement(utf8Key));
            std::string const current = attribute != nullptr ? attribute->ValueStr() : std::string();
            bool const missing = current.empty();
            bool const stillReplaced = change.replacedText && current == ToUTF8(*change.replacedText);
            if (!missing && !stillReplaced)
                continue;
        }
        SetElementValue(*root, utf8Key, ToUTF8(change.value));
    }
}

bool CKXXMLConfig::SaveFile()
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    if (m_bBroken || m_sFileName.empty())
        return false;
    if (m_pending.empty())
        return true;
    std::string const path = ToUTF8(GetFilePath());
    TiXmlDocument merged;
    {
        CKXGlobalFileGuard fileLock(m_sLockName, lockScope());
        if (!fileLock.IsAcquired())
        {
            LogLine(CKXLogManager::KX_LOG_ERROR, "Cannot lock configuration file " + path);
            // An account that cannot hold the lock will never write the file; a lock held elsewhere is tried again.
            if (fileLock.CannotHold())
                markBroken();
            return false;
        }
        // Start from the file as other processes left it and apply only what this process changed.
        std::string bytes;
        switch (loadFile(merged, path, bytes))
        {
        case KX_LOADED:
            break;
        case KX_FILE_UNREADABLE:
            return false;
        case KX_FILE_UNPARSABLE:
            if (!moveUnparsableFileAside())
                return false;
            [[fallthrough]];
        case KX_FILE_MISSING:
            if (m_document.RootElement() != nullptr)
                merged = m_document;
            else
                constructDefaultXMLDoc(merged);
            break;
        }
        applyPendingChanges(merged, true);
        if (!writeDocument(merged, CKXFileDescriptor::KX_DURABLE))
            return false;
    }
    m_pending.clear();
    m_document = merged;
    m_loadedText.reset();
    fillCache(m_document);
    return true;
}

bool CKXXMLConfig::UpdateValues(
    std::vector<std::wstring> const& keys,
    std::function<std::wstring(std::wstring const& key, wchar_t const* current)> const& update)
{
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    auto const updateCached = [&]
    {
        for (std::wstring const& key : keys)
            recordChange(key, PendingChange{update(key, CachedValue(key)), false, std::nullopt}, false);
        return false;
    };
    if (m_bBroken || m_sFileName.empty())
        return updateCached();
    std::string const path = ToUTF8(GetFilePath());
    TiXmlDocument merged;
    {
        CKXGlobalFileGuard fileLock(m_sLockName, lockScope());
        if (!fileLock.IsAcquired())
        {
            LogLine(CKXLogManager::KX_LOG_ERROR, "Cannot lock configuration file " + path);
            return updateCached();
        }
        std::string bytes;
        EKXLoadResult result = loadFile(merged, path, bytes);
        bool const made = (result == KX_FILE_MISSING && (copyDefaultFile() || createDefaultFile())) ||
                          (result == KX_FILE_UNPARSABLE && moveUnparsableFileAside() && createDefaultFile());
        if (made)
            result = loadFile(merged, path, bytes);
        if (result != KX_LOADED)
            return updateCached();
        TiXmlElement const* root = merged.RootElement();
        for (std::wstring const& key : keys)
        {
            TiXmlAttribute const* attribute = ValueAttribute(root->FirstChildElement(ToUTF8(key)));
            std::wstring current;
            bool const present = attribute != nullptr && CKXString::ToWide(attribute->ValueStr(), current);
            recordChange(key, PendingChange{update(key, present ? current.c_str() : nullptr), false, std::nullopt},
                         false);
        }
        applyPendingChanges(merged, true);
        if (!writeDocument(merged, CKXFileDescriptor::KX_DURABLE))
            return false;
    }
    m_pending.clear();
    m_document = merged;
    m_loadedText.reset();
    fillCache(m_document);
    return true;
}
