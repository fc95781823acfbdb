#include "Frameworks/CKXStaticInterUtil.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include <boost/filesystem.hpp>

#include <sys/stat.h>

#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Frameworks/CKXPlatformBundle.h"
#include "Frameworks/CKXPlatformPreferences.h"
#include "Platform/CKXFileDescriptor.h"
#include "Platform/CKXPlatformFolders.h"
#include "Platform/HOZSystemFolders.h"

namespace fs = boost::filesystem;

namespace
{
bool WidenFolder(bool found, std::string const& utf8, std::wstring& folder)
{
    folder.clear();
    return found && CKXString::ToWide(utf8, folder);
}

bool IsInsideUserTree(std::string const& folder)
{
    std::string const userTree = CKXPlatformFolders::UserAppSupportFolder();
    std::string const path = fs::path(folder).lexically_normal().string();
    return !userTree.empty() && (path == userTree || path.compare(0, userTree.size() + 1, userTree + "/") == 0);
}

// Group-writable, so that the other users of the group can write into the machine-wide stores.
constexpr mode_t SHARED_FOLDER_MODE = 0775;
constexpr mode_t USER_FOLDER_MODE = 0700;
} // namespace

std::wstring CKXStaticInterUtil::WidenBytes(char const* text, size_t maxLength)
{
    std::wstring wide;
    for (size_t i = 0; i < maxLength && text[i] != '\0'; ++i)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    return wide;
}

bool CKXStaticInterUtil::GetUserAppDataFolder(std::wstring& folder)
{
    std::string utf8;
    return WidenFolder(HOZ::GetApplicationSupportFolderInUserDomain(utf8), utf8, folder);
}

bool CKXStaticInterUtil::GetAllUserAppDataFolder(std::wstring& folder)
{
    std::string utf8;
    return WidenFolder(HOZ::GetApplicationSupportFolderInLocalDomain(utf8), utf8, folder);
}

bool CKXStaticInterUtil::CreateDirectoryThruPath(wchar_t const* folder)
{
    try
    {
        if (folder == nullptr || *folder == L'\0')
            return false;
        CKXString view(folder);
        if (view.ToUTF8() == nullptr)
            return false;
        std::string utf8 = fs::path(view.ToUTF8()).lexically_normal().string();
        if (utf8.size() > 2 && utf8.compare(utf8.size() - 2, 2, "/.") == 0)
            utf8.resize(utf8.size() - 2);
        bool linkFound = false;
        CKXFileDescriptor created(CKXFileDescriptor::OpenFolder(
            utf8, true, IsInsideUserTree(utf8) ? USER_FOLDER_MODE : SHARED_FOLDER_MODE, linkFound));
        if (linkFound)
        {
            if (CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance())
                log->LogVA(CKXLogManager::KX_LOG_ERROR,
                           "Folder %s is reached through a symbolic link in the all-users folder; not used",
                           utf8.c_str());
        }
        return created.Get() >= 0;
    }
    catch (...)
    {
        return false;
    }
}

// Preference store accessors. The store knows two forms, a 64-bit number and a UTF-8 text; ints and long longs
// share the number form, so an int written here reads back as a long long and a long long that fits reads as
// an int.

namespace
{
bool IsPreferenceScope(int scope)
{
    return scope == SCOPE_ANY_USER_CURRENT_HOST || scope == SCOPE_CURRENT_USER;
}

// Maps the scope and converts the key; nullopt when the stored value is absent or the arguments are bad.
std::optional<CKXPlatformPreferences::Value> GetPreference(int scope, wchar_t const* key)
{
    std::string utf8Key;
    if (!IsPreferenceScope(scope) || key == nullptr || !CKXString::ToUTF8(key, utf8Key))
        return std::nullopt;
    return CKXPlatformPreferences::Copy(scope, CKXPlatformBundle::Identifier(), utf8Key);
}

bool SetPreference(int scope, wchar_t const* key, CKXPlatformPreferences::Value const& value)
{
    std::string utf8Key;
    if (!IsPreferenceScope(scope) || key == nullptr || !CKXString::ToUTF8(key, utf8Key))
        return false;
    return CKXPlatformPreferences::Set(scope, CKXPlatformBundle::Identifier(), utf8Key, value);
}

std::optional<std::int64_t> GetNumberPreference(int scope, wchar_t const* key)
{
    std::optional<CKXPlatformPreferences::Value> const value = GetPreference(scope, key);
    if (!value || !std::holds_alternative<std::int64_t>(*value))
        return std::nullopt;
    return std::get<std::int64_t>(*value);
}
} // namespace

template <> bool CKXStaticInterUtil::GetConfig<int>(int scope, wchar_t const* key, int& value)
{
    std::optional<std::int64_t> const number = GetNumberPreference(scope, key);
    if (!number)
        return false;
    value = static_cast<int>(*number);
    return *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max();
}

template <> bool CKXStaticInterUtil::GetConfig<long long>(int scope, wchar_t const* key, long long& value)
{
    std::optional<std::int64_t> const number = GetNumberPreference(scope, key);
    if (!number)
        return false;
    value = *number;
    return true;
}

template <> bool CKXStaticInterUtil::GetConfig<std::wstring>(int scope, wchar_t const* key, std::wstring& value)
{
    value.clear();
    std::optional<CKXPlatformPreferences::Value> const stored = GetPreference(scope, key);
    if (!stored || !std::holds_alternative<std::string>(*stored))
        return false;
    return CKXString::ToWide(std::get<std::string>(*stored), value);
}

template <> bool CKXStaticInterUtil::SetConfig<int>(int scope, wchar_t const* key, int value)
{
    return SetPreference(scope, key, CKXPlatformPreferences::Value(std::int64_t{value}));
}

template <> bool CKXStaticInterUtil::SetConfig<long long>(int scope, wchar_t const* key, long long value)
{
    return SetPreference(scope, key, CKXPlatformPreferences::Value(std::int64_t{value}));
}

template <> bool CKXStaticInterUtil::SetConfig<wchar_t const*>(int scope, wchar_t const* key, wchar_t const* value)
{
    std::string text;
    if (value == nullptr || !CKXString::ToUTF8(value, text))
        return false;
    return SetPreference(scope, key, CKXPlatformPreferences::Value(text));
}
