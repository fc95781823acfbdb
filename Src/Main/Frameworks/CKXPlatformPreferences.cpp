#include "Frameworks/CKXPlatformPreferences.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tinyxml.h>

#include "Foundation/CKXLockBudget.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXXMLLoader.h"
#include "Platform/CKXFileDescriptor.h"
#include "Platform/CKXLockFile.h"
#include "Platform/CKXPlatformFolders.h"

namespace
{
char const ROOT_ELEMENT[] = "Preferences";
char const NUMBER_ELEMENT[] = "Number";
char const STRING_ELEMENT[] = "String";
char const KEY_ATTRIBUTE[] = "key";
char const VALUE_ATTRIBUTE[] = "value";

// The user's file holds only that user's settings; the host's file must stay readable by every user.
mode_t const USER_FILE_MODE = 0600;
mode_t const HOST_FILE_MODE = 0644;
mode_t const USER_FOLDER_MODE = 0700;
mode_t const HOST_FOLDER_MODE = 0755;

char const LOCK_SUFFIX[] = ".lock";

bool IsUTF8Text(std::string const& text)
{
    std::wstring wide;
    return text.find('\0') == std::string::npos && CKXString::ToWide(text, wide);
}

bool IsUserScope(int scope)
{
    return scope == CKXPlatformPreferences::KX_SCOPE_CURRENT_USER;
}

enum class EKXFileState
{
    Missing, // no file, or an empty one: no preferences
    Parsed,
    Corrupt,    // the bytes are not a preference file
    Unreadable, // the file is there but could not be read
};

bool ReadAll(int fd, std::string& contents)
{
    contents.clear();
    char buffer[8192];
    for (;;)
    {
        ssize_t const count = ::read(fd, buffer, sizeof(buffer));
        if (count == 0)
            return true;
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        contents.append(buffer, static_cast<size_t>(count));
    }
}

EKXFileState ParseContents(std::string const& contents, TiXmlDocument& document)
{
    if (contents.empty())
        return EKXFileState::Missing;
    if (CKXXMLLoader::Parse(document, contents) != CKXXMLLoader::KX_OK ||
        document.RootElement()->ValueStr() != ROOT_ELEMENT)
        return EKXFileState::Corrupt;
    return EKXFileState::Parsed;
}

// Reads the file as it is now; info receives its status when it exists. Every user writes the machine-wide folder:
// its files, the lock files included, are read only when regular and never through a link.
EKXFileState LoadFromPath(std::string const& path, TiXmlDocument& document, struct stat& info)
{
    CKXFileDescriptor fd(CKXFileDescriptor::OpenRegularFile(path, O_RDONLY, true));
    if (fd.Get() < 0)
        return errno == ENOENT ? EKXFileState::Missing : EKXFileState::Unreadable;
    std::string contents;
    if (::fstat(fd.Get(), &info) != 0)
        return EKXFileState::Unreadable;
    if (static_cast<unsigned long long>(info.st_size) > CKXXMLLoader::MAX_FILE_SIZE)
        return EKXFileState::Corrupt;
    if (!ReadAll(fd.Get(), contents))
        return EKXFileState::Unreadable;
    return ParseContents(contents, document);
}

// The first entry of the key among first and its following siblings.
TiXmlElement* FindEntryFrom(TiXmlElement* first, std::string const& key)
{
    for (TiXmlElement* entry = first; entry != nullptr; entry = entry->NextSiblingElement())
    {
        std::string const* entryKey = entry->Attribute(std::string(KEY_ATTRIBUTE));
        if (entryKey != nullptr && *entryKey == key)
            return entry;
    }
    return nullptr;
}

TiXmlElement* FindEntry(TiXmlElement& root, std::string const& key)
{
    return FindEntryFrom(root.FirstChildElement(), key);
}

std::optional<std::int64_t> ParseNumber(std::string const& text)
{
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long const number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

std::optional<CKXPlatformPreferences::Value> ValueOfEntry(TiXmlElement const& entry)
{
    std::string const* text = entry.Attribute(std::string(VALUE_ATTRIBUTE));
    if (text == nullptr)
        return std::nullopt;
    if (entry.ValueStr() == NUMBER_ELEMENT)
    {
        std::optional<std::int64_t> const number = ParseNumber(*text);
        if (!number)
            return std::nullopt;
        return CKXPlatformPreferences::Value(*number);
    }
    if (entry.ValueStr() == STRING_ELEMENT && IsUTF8Text(*text))
        return CKXPlatformPreferences::Value(*text);
    return std::nullopt;
}

// Creates each missing folder of the path with the given mode; folders that exist are left as they are.
bool CreateFolders(std::string const& folder, mode_t mode)
{
    struct stat info
    {
    };
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    std::string::size_type const slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !CreateFolders(folder.substr(0, slash), mode))
        return false;
    return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

std::string FolderOf(std::string const& path)
{
    return path.substr(0, path.rfind('/'));
}

// Holds the lock of the lock file beside the store, within the wait the thread's lock budget allows: the user's
// file is that user's alone, the host's is shared by the accounts that may write its folder (see CKXLockFile).
// The store itself cannot carry the lock: each write replaces it, and a writer waiting on the replaced file would
// have to start again, behind any writer that keeps the new one busy.
CKXLockFile::EKXResult LockStore(std::string const& path, bool userScope, CKXLockFile& locked)
{
    bool linkFound = false;
    CKXFileDescriptor const folder(CKXFileDescriptor::OpenFolder(FolderOf(path), false, 0, linkFound));
    if (folder.Get() < 0)
        return linkFound ? CKXLockFile::KX_CANNOT_HOLD : CKXLockFile::FailureOf(errno);
    EKXLockScope const scope = userScope ? EKXLockScope::KX_USER : EKXLockScope::KX_ALL_USERS;
    auto const deadline = CKXLockBudget::Deadline(scope);
    auto const start = std::chrono::steady_clock::now();
    CKXLockFile::EKXResult const result =
        locked.Take(folder.Get(), path.substr(path.rfind('/') + 1) + LOCK_SUFFIX,
                    userScope ? CKXLockFile::KX_OWNER : CKXLockFile::KX_FOLDER_WRITERS, deadline);
    CKXLockBudget::Waited(scope, std::chrono::steady_clock::now() - start, result == CKXLockFile::KX_BUSY);
    return result;
}

// Writes the document next to the file and renames it over the file; the old file stays whole on any failure.
bool ReplaceFile(std::string const& path, TiXmlDocument const& document, mode_t mode,
                 CKXFileDescriptor::EKXDurability durability)
{
    TiXmlPrinter printer;
    document.Accept(&printer);
    return CKXFileDescriptor::ReplaceFile(
        path, mode, [&printer](int fd) { return CKXFileDescriptor::WriteAll(fd, printer.CStr(), printer.Size()); },
        durability);
}

// Locks the file, lets change edit its root and, when it reports a change, replaces the file. damaged tells
// whether a file that did not parse was replaced.
bool UpdateFile(std::string const& path, bool userScope, std::function<bool(TiXmlElement& root)> const& change,
                CKXFileDescriptor::EKXDurability durability, bool& damaged, bool& timedOut)
{
    if (!CreateFolders(FolderOf(path), userScope ? USER_FOLDER_MODE : HOST_FOLDER_MODE))
        return false;
    CKXLockFile lock;
    CKXLockFile::EKXResult const locked = LockStore(path, userScope, lock);
    if (locked != CKXLockFile::KX_HELD)
    {
        timedOut = locked == CKXLockFile::KX_BUSY;
        return false;
    }
    struct stat info
    {
    };
    TiXmlDocument document;
    EKXFileState const state = LoadFromPath(path, document, info);
    if (state == EKXFileState::Unreadable)
        return false;
    damaged = state == EKXFileState::Corrupt;
    if (state != EKXFileState::Parsed)
    {
        // Nothing readable is lost: a missing or empty file holds nothing, a damaged one cannot be read.
        document.Clear();
        document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        document.LinkEndChild(new TiXmlElement(ROOT_ELEMENT));
    }
    if (!change(*document.RootElement()))
        return true;
    // A machine-wide file keeps the mode it has: narrowing it would lock other users out.
    bool const exists = info.st_ino != 0;
    mode_t mode = userScope ? USER_FILE_MODE : HOST_FILE_MODE;
    if (!userScope && exists)
        mode = static_cast<mode_t>(info.st_mode & 07777);
    return ReplaceFile(path, document, mode, durability);
}

bool Update(int scope, std::string const& domain, std::function<bool(TiXmlElement& root)> const& change,
            CKXFileDescriptor::EKXDurability durability = CKXFileDescriptor::KX_DURABLE)
{
    std::string const path = CKXPlatformPreferences::FilePath(scope, domain);
    if (path.empty())
        return false;
    bool damaged = false;
    bool timedOut = false;
    bool const updated = UpdateFile(path, IsUserScope(scope), change, durability, damaged, timedOut);
    // Logged only once the file lock is released, and without creating the log: a thread that builds the
    // log under the singleton lock may itself be waiting for this file.
    CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance();
    if (damaged && log != nullptr)
        log->LogVA(CKXLogManager::KX_LOG_ERROR, "Preference file %s could not be parsed; %s.", path.c_str(),
                   updated ? "it was replaced" : "it could not be replaced");
    if (timedOut && log != nullptr)
        log->LogVA(CKXLogManager::KX_LOG_ERROR, "Preference file %s not locked within its wait; not written.",
                   path.c_str());
    return updated;
}

bool IsPlainFileName(std::string const& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsValidKey(std::string const& key)
{
    return !key.empty() && IsUTF8Text(key);
}
} // namespace

std::string CKXPlatformPreferences::FilePath(int scope, std::string const& domain)
{
    if (!IsPlainFileName(domain))
        return std::string();
    std::string folder;
    if (scope == KX_SCOPE_CURRENT_USER)
        folder = CKXPlatformFolders::UserPreferencesFolder();
    else if (scope == KX_SCOPE_ANY_USER_CURRENT_HOST)
        folder = CKXPlatformFolders::HostPreferencesFolder();
    // No folder, no store: a bare name would be a file of the host's current folder or of "/".
    return folder.empty() ? std::string() : folder + "/" + domain + ".xml";
}

namespace
{
using Values = std::map<std::string, CKXPlatformPreferences::Value>;

// A key's first entry is its value, even one that does not convert (that key is then left out).
Values ValuesOf(TiXmlElement const& root)
{
    Values values;
    std::set<std::string> seen;
    for (TiXmlElement const* entry = root.FirstChildElement(); entry != nullptr; entry = entry->NextSiblingElement())
    {
        std::string const* key = entry->Attribute(std::string(KEY_ATTRIBUTE));
        if (key == nullptr || !IsValidKey(*key) || !seen.insert(*key).second)
            continue;
        if (std::optional<CKXPlatformPreferences::Value> value = ValueOfEntry(*entry))
            values.emplace(*key, std::move(*value));
    }
    return values;
}

// The values of each file as last parsed, with the bytes they were parsed from: a file read again with the same
// bytes is not parsed again. Any thread reads preferences.
struct CKXParsedFiles
{
    struct File
    {
        std::string bytes;
        std::shared_ptr<Values const> values;
    };
    std::mutex lock;
    std::map<std::string, File> files;
};

// Never destroyed: the unload hook may still read preferences while the process exits.
CKXParsedFiles& ParsedFiles()
{
    static auto* const parsed = new CKXParsedFiles();
    return *parsed;
}

} // namespace

void CKXPlatformPreferences::ForgetFiles()
{
    CKXParsedFiles& parsed = ParsedFiles();
    std::lock_guard<std::mutex> guard(parsed.lock);
    parsed.files.clear();
}

namespace
{
// The file's values as it is now; null when it is missing, empty, unreadable or does not parse.
std::shared_ptr<Values const> ReadValues(std::string const& path)
{
    CKXFileDescriptor fd(CKXFileDescriptor::OpenRegularFile(path, O_RDONLY, true));
    struct stat info
    {
    };
    std::string contents;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0 ||
        static_cast<unsigned long long>(info.st_size) > CKXXMLLoader::MAX_FILE_SIZE || !ReadAll(fd.Get(), contents))
        return nullptr;
    CKXParsedFiles& parsed = ParsedFiles();
    {
        std::lock_guard<std::mutex> guard(parsed.lock);
        auto const found = parsed.files.find(path);
        if (found != parsed.files.end() && found->second.bytes == contents)
            return found->second.values;
    }
    TiXmlDocument document;
    if (ParseContents(contents, document) != EKXFileState::Parsed)
        return nullptr;
    auto values = std::make_shared<Values const>(ValuesOf(*document.RootElement()));
    std::lock_guard<std::mutex> guard(parsed.lock);
    parsed.files[path] = CKXParsedFiles::File{std::move(contents), values};
    return values;
}
} // namespace

std::optional<CKXPlatformPreferences::Value> CKXPlatformPreferences::Copy(int scope, std::string const& domain,
                                                                          std::string const& key)
{
    std::string const path = FilePath(scope, domain);
    if (path.empty() || !IsValidKey(key))
        return std::nullopt;
    std::shared_ptr<Values const> const values = ReadValues(path);
    if (values == nullptr)
        return std::nullopt;
    auto const found = values->find(key);
    return found != values->end() ? std::optional<Value>(found->second) : std::nullopt;
}

std::map<std::string, CKXPlatformPreferences::Value> CKXPlatformPreferences::CopyAll(int scope,
                                                                                     std::string const& domain)
{
    std::string const path = FilePath(scope, domain);
    std::shared_ptr<Values const> const values = path.empty() ? nullptr : ReadValues(path);
    return values != nullptr ? *values : Values();
}

bool CKXPlatformPreferences::Set(int scope, std::string const& domain, std::string const& key, Value const& value)
{
    return SetAll(scope, domain, {{key, value}});
}

bool CKXPlatformPreferences::SetAll(int scope, std::string const& domain,
                                    std::vector<std::pair<std::string, Value>> const& entries,
                                    CKXFileDescriptor::EKXDurability durability)
{
    // Each key with its element name and value text, checked before the file is touched.
    std::vector<std::pair<char const*, std::string>> forms;
    forms.reserve(entries.size());
    for (auto const& [key, value] : entries)
    {
        if (!IsValidKey(key))
            return false;
        if (auto const* number = std::get_if<std::int64_t>(&value))
        {
            forms.emplace_back(NUMBER_ELEMENT, std::to_string(*number));
            continue;
        }
        std::string const& text = std::get<std::string>(value);
        if (!IsUTF8Text(text))
            return false;
        forms.emplace_back(STRING_ELEMENT, text);
    }
    return Update(
        scope, domain,
        [&](TiXmlElement& root)
        {
            for (size_t i = 0; i < entries.size(); ++i)
            {
                std::string const& key = entries[i].first;
                char const* elementName = forms[i].first;
                TiXmlElement* entry = FindEntry(root, key);
                if (entry == nullptr)
                {
                    entry = static_cast<TiXmlElement*>(root.LinkEndChild(new TiXmlElement(elementName)));
                    entry->SetAttribute(KEY_ATTRIBUTE, key);
                }
                entry->SetValue(elementName);
                entry->SetAttribute(VALUE_ATTRIBUTE, forms[i].second);
                // Keep one entry per key, so that no stale duplicate can surface later.
                for (TiXmlElement* duplicate = FindEntryFrom(entry->NextSiblingElement(), key); duplicate != nullptr;)
                {
                    TiXmlElement* next = duplicate->NextSiblingElement();
                    root.RemoveChild(duplicate);
                    duplicate = FindEntryFrom(next, key);
                }
            }
            return true;
        },
        durability);
}

bool CKXPlatformPreferences::Remove(int scope, std::string const& domain, std::string const& key)
{
    if (!IsValidKey(key))
        return false;
    return Update(scope, domain,
                  [&](TiXmlElement& root)
                  {
                      bool removed = false;
                      while (TiXmlElement* entry = FindEntry(root, key))
                      {
                          root.RemoveChild(entry);
                          removed = true;
                      }
                      return removed;
                  });
}
