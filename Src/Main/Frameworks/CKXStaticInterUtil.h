#pragma once
// Static helpers shared by every subsystem: value texts, folders of the file system and the preference
// store accessors.

#include <cstring>
#include <string>
#include <type_traits>

#include "Foundation/CKXWStringFormater.h"

// Scope of a preference of the library's own domain.
enum SCOPE_TYPE
{
    SCOPE_ANY_USER_CURRENT_HOST = 0, // machine-wide, this host only
    SCOPE_CURRENT_USER = 1,          // the current user, any host
};

class CKXStaticInterUtil
{
public:
    // Plain decimal for numbers whatever the host's locale; narrow texts (char*, char[N]) are widened byte
    // by byte, each byte its own character (Latin-1), with no UTF-8 decoding.
    template <typename T> static std::wstring ConvertToString(T const& value);

    // One value read with the classic locale's numeric extraction: leading blanks skipped, trailing text
    // ignored; a bool must read as 0 or 1. False when no value was read.
    template <typename T> static bool ConvertFromString(T& value, std::wstring const& text);

    // The current user's and the machine-wide Application Support folders; false and an empty text on failure.
    static bool GetUserAppDataFolder(std::wstring& folder);
    static bool GetAllUserAppDataFolder(std::wstring& folder);
    // Creates a folder with all its missing parents; true when it is a folder afterwards, false for a null or empty
    // path or one that names something else. Folders made inside the user's Application Support folder get 0700;
    // the others 0775, so that other users of the group can write into the machine-wide stores; the modes are set
    // explicitly, whatever the umask. Folders that already existed keep their mode. Below the all-users folder no
    // symbolic link is followed: a path through one fails, with a log line.
    static bool CreateDirectoryThruPath(wchar_t const* folder);

    // Preference store of the library's own domain (its identifier). A value is a number or a text; a key that
    // is absent, of the other form or not convertible reads as absent. Any key is accepted, also one outside the
    // settings table. Each read sees the store as it is now and each write reaches it at once.
    //   GetConfig<int>, GetConfig<long long>: true when a number is stored and fits; when absent the value keeps
    //   what the caller preset; a number too wide for an int gives its truncation and false.
    //   GetConfig<std::wstring>: true when a text is stored; otherwise the value becomes empty.
    //   SetConfig<int>, SetConfig<long long>, SetConfig<wchar_t const*>: true when the store holds the value.
    // A scope other than SCOPE_TYPE's, or a null key or text, fails.
    template <typename T> static bool GetConfig(int scope, wchar_t const* key, T& value);
    template <typename T> static bool SetConfig(int scope, wchar_t const* key, T value);

private:
    static std::wstring WidenBytes(char const* text, size_t maxLength);
};

template <typename T> std::wstring CKXStaticInterUtil::ConvertToString(T const& value)
{
    if constexpr (std::is_array_v<T>)
    {
        static_assert(std::is_same_v<std::remove_extent_t<T>, char>, "only narrow character arrays");
        return WidenBytes(value, std::extent_v<T>);
    }
    else if constexpr (std::is_same_v<T, char*> || std::is_same_v<T, char const*>)
    {
        return value == nullptr ? std::wstring() : WidenBytes(value, std::strlen(value));
    }
    else
    {
        CKXWStringFormater formatter;
        formatter << value;
        return formatter.str();
    }
}

template <typename T> bool CKXStaticInterUtil::ConvertFromString(T& value, std::wstring const& text)
{
    CKXWStringFormater formatter(text);
    formatter >> value;
    return !formatter.fail() && !formatter.bad();
}

template <> bool CKXStaticInterUtil::GetConfig<int>(int scope, wchar_t const* key, int& value);
template <> bool CKXStaticInterUtil::GetConfig<long long>(int scope, wchar_t const* key, long long& value);
template <> bool CKXStaticInterUtil::GetConfig<std::wstring>(int scope, wchar_t const* key, std::wstring& value);
template <> bool CKXStaticInterUtil::SetConfig<int>(int scope, wchar_t const* key, int value);
template <> bool CKXStaticInterUtil::SetConfig<long long>(int scope, wchar_t const* key, long long value);
template <> bool CKXStaticInterUtil::SetConfig<wchar_t const*>(int scope, wchar_t const* key, wchar_t const* value);
