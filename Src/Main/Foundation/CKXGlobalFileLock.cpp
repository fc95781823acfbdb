/*
 * Turns a lock name and a scope into a lock file and holds that file's lock for the lifetime of a
 * guard object. The guard's constructor asks the lock budget for a deadline, looks the name up in
 * the shared table, lets the entry open the scope's folder and take the lock into the guard's own
 * member, then charges the time spent back to the budget. The table caches encoded file names and
 * holds no lock itself. A failed take ends in a log line and a result the caller has to check.
 */
#include "Foundation/CKXGlobalFileLock.h"

#include <chrono>
#include <cstdio>
#include <type_traits>

#include <ace/ACE.h>

#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Platform/CKXFileDescriptor.h"
#include "Platform/CKXPlatformFolders.h"

// Holds because m_pTable is a raw pointer; a std::map or std::unique_ptr member in its place would
// fail here.
static_assert(std::is_trivially_destructible_v<CKXGlobalFileLock>,
              "the lock table must outlive the static destructors that run before the unload hook");

CKXGlobalFileLock globalFileLock;
wchar_t const* const strLockName = L"LX4_GLOBAL_FILE_LOCK";

namespace
{
// Below each tree's Application Support folder.
char const LOCK_FOLDER[] = "/Quorvane/Locks";
// The user's own folders are private; the all-users ones are written by the users of their group.
mode_t const USER_FOLDER_MODE = 0700;
mode_t const SHARED_FOLDER_MODE = 0775;
// Well below the 255 bytes of a file name, with room for the checksum and the suffix.
size_t const LONGEST_NAME = 160;
char const SUFFIX[] = ".lock";

// Plain ASCII ranges, so the result doesn't depend on the locale. "/" and "%" are not kept: a name
// can't reach another folder, and a "%" in the file name starts an escape.
bool IsKept(wchar_t character)
{
    return (character >= L'a' && character <= L'z') || (character >= L'A' && character <= L'Z') ||
           (character >= L'0' && character <= L'9') || character == L'_' || character == L'-' || character == L'.';
}

char const* ScopeText(EKXLockScope scope)
{
    return scope == EKXLockScope::KX_USER ? "the user's files" : "all users' files";
}

void ReportNotTaken(std::wstring const& name, EKXLockScope scope, CKXLockFile::EKXResult result, bool waited,
                    long long milliseconds)
{
    std::string utf8;
    CKXString::ToUTF8(name, utf8);
    // A long name is cut at 511 bytes of the line, which loses the end of the message but not the
    // log entry.
    char line[512];
    if (result == CKXLockFile::KX_CANNOT_HOLD)
        std::snprintf(line, sizeof line, "Lock %s of %s cannot be held by this account; its steps are skipped",
                      utf8.c_str(), ScopeText(scope));
    else if (result == CKXLockFile::KX_FAILED)
        std::snprintf(line, sizeof line, "Lock %s of %s could not be taken now", utf8.c_str(), ScopeText(scope));
    else if (waited)
        std::snprintf(line, sizeof line, "Lock %s of %s not taken within %lld ms", utf8.c_str(), ScopeText(scope),
                      milliseconds);
    else
        std::snprintf(line, sizeof line,
                      "Lock %s of %s is held elsewhere; not waited for, this call has used its lock wait", utf8.c_str(),
                      ScopeText(scope));
    // An all-users lock that this account cannot hold is the normal case for an account that may not write the
    // machine-wide files.
    bool const expected = result == CKXLockFile::KX_CANNOT_HOLD && scope == EKXLockScope::KX_ALL_USERS;
    // Report can fall back to standard error for errors only, so the expected case shows up in an
    // open log or nowhere.
    CKXLogManager::Report(expected ? CKXLogManager::KX_LOG_INFO : CKXLogManager::KX_LOG_ERROR, line);
}
} // namespace

CKXLockFile::EKXResult CKXGlobalFileLock::CKXNamedLock::Take(EKXLockScope scope,
                                                             std::chrono::steady_clock::time_point deadline,
                                                             CKXLockFile& held) const
{
    std::string const folder = Folder(scope);
    if (folder.empty())
        return CKXLockFile::KX_CANNOT_HOLD;
    bool const user = scope == EKXLockScope::KX_USER;
    bool linkFound = false;
    CKXFileDescriptor const opened(
        CKXFileDescriptor::OpenFolder(folder, true, user ? USER_FOLDER_MODE : SHARED_FOLDER_MODE, linkFound));
    // errno still has to be the one OpenFolder left, so put no other call between the two.
    if (opened.Get() < 0)
        return linkFound ? CKXLockFile::KX_CANNOT_HOLD : CKXLockFile::FailureOf(errno);
    return held.Take(opened.Get(), m_sFileName, user ? CKXLockFile::KX_OWNER : CKXLockFile::KX_FOLDER_WRITERS,
                     deadline);
}

std::string CKXGlobalFileLock::FileName(std::wstring const& name)
{
    std::string encoded;
    for (wchar_t const character : name)
    {
        if (IsKept(character))
        {
            encoded.push_back(static_cast<char>(character));
            continue;
        }
        // The mask bounds the escape at eight characters, which fits the buffer even for a
        // negative wchar_t. A space becomes "%20", U+20AC becomes "%u0020AC"; "u" is no hex digit,
        // so the two forms can't be confused.
        unsigned long const code = static_cast<unsigned long>(character) & 0xFFFFFFUL;
        char escape[16];
        if (code < 0x100)
            std::snprintf(escape, sizeof escape, "%%%02lX", code);
        else
            std::snprintf(escape, sizeof escape, "%%u%06lX", code);
        encoded += escape;
    }
    if (encoded.size() > LONGEST_NAME)
    {
        char checksum[16];
        // Computed before the cut, so names that differ only past byte 160 still get different
        // files unless their checksums collide. The longest result is 160 + 1 + 8 + 5 = 174 bytes.
        std::snprintf(checksum, sizeof checksum, "%08lX", static_cast<unsigned long>(ACE::crc32(encoded.c_str())));
        encoded = encoded.substr(0, LONGEST_NAME) + "." + checksum;
    }
    return encoded + SUFFIX;
}

std::string CKXGlobalFileLock::Folder(EKXLockScope scope)
{
    std::string const tree = scope == EKXLockScope::KX_USER ? CKXPlatformFolders::UserAppSupportFolder()
                                                            : CKXPlatformFolders::LocalAppSupportFolder();
    // Without the empty check an unknown tree would yield "/Quorvane/Locks" at the root of the
    // disk.
    return tree.empty() ? std::string() : tree + LOCK_FOLDER;
}

CKXGlobalFileLock::CKXNamedLock const& CKXGlobalFileLock::operator[](std::wstring const& name)
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    if (m_pTable == nullptr)
        m_pTable = new std::map<std::wstring, std::unique_ptr<CKXNamedLock>>();
    std::unique_ptr<CKXNamedLock>& entry = (*m_pTable)[name];
    // Tests the pointer rather than whether the key was new: if make_unique throws, the null entry
    // stays and the next lookup fills it.
    if (entry == nullptr)
        entry = std::make_unique<CKXNamedLock>(name);
    // Usable after the mutex is released, since the map owns each entry through a pointer and only
    // CloseAll removes entries.
    return *entry;
}

void CKXGlobalFileLock::CloseAll()
{
    std::lock_guard<std::mutex> guard(m_tableLock);
    delete m_pTable;
    m_pTable = nullptr;
}

CKXGlobalFileGuard::CKXGlobalFileGuard(std::wstring const& name, EKXLockScope scope)
    : m_nResult(-1), m_bCannotHold(false)
{
    std::wstring const lockName = name.empty() ? std::wstring(strLockName) : name;
    // Must be read before start. When the budget allows no wait the deadline is the current time,
    // so it can't be later than start and the report says "not waited for".
    auto const deadline = CKXLockBudget::Deadline(scope);
    auto const start = std::chrono::steady_clock::now();
    CKXLockFile::EKXResult result = CKXLockFile::KX_CANNOT_HOLD;
    try
    {
        result = globalFileLock[lockName].Take(scope, deadline, m_held);
    }
    catch (...)
    {
        // Counts as a lock this process cannot hold.
    }
    auto const waited = std::chrono::steady_clock::now() - start;
    // Charged after a successful take too: 4 s spent here leaves 6 s of a 10 s budget. Only
    // KX_BUSY marks the scope as run out.
    CKXLockBudget::Waited(scope, waited, result == CKXLockFile::KX_BUSY);
    if (result == CKXLockFile::KX_HELD)
    {
        m_nResult = 0;
        return;
    }
    m_bCannotHold = result == CKXLockFile::KX_CANNOT_HOLD;
    ReportNotTaken(lockName, scope, result, deadline > start,
                   std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
}
