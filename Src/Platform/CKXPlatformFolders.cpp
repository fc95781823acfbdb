#include "CKXPlatformFolders.h"

#include <cstdlib>
#include <vector>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Environment(char const* name)
{
    char const* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An override or XDG variable counts only when absolute, as the XDG rules say.
std::string AbsoluteOr(std::string const& value, std::string const& fallback)
{
    return !value.empty() && value[0] == '/' ? WithoutTrailingSlash(value) : fallback;
}

bool IsFolder(std::string const& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FolderOfLoadedLibrary()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CKXPlatformFolders::ResourcesFolder), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    std::string path(info.dli_fname);
    std::string::size_type const slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
} // namespace

std::string CKXPlatformFolders::HomeFolder()
{
    std::string home = Environment("HOME");
    if (!home.empty())
        return WithoutTrailingSlash(home);
    long const size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry
    {
    };
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr)
        return WithoutTrailingSlash(result->pw_dir);
    return std::string();
}

std::string CKXPlatformFolders::UserAppSupportFolder()
{
    std::string const overridden = Environment("LX4_USER_APP_SUPPORT_DIR");
    if (!overridden.empty())
        return WithoutTrailingSlash(overridden);
    return AbsoluteOr(Environment("XDG_DATA_HOME"), HomeFolder() + "/.local/share");
}

std::string CKXPlatformFolders::LocalAppSupportFolder()
{
    return AbsoluteOr(Environment("LX4_LOCAL_APP_SUPPORT_DIR"), "/var/lib");
}

std::string CKXPlatformFolders::UserPreferencesFolder()
{
    std::string const overridden = Environment("LX4_USER_PREFERENCES_DIR");
    if (!overridden.empty())
        return WithoutTrailingSlash(overridden);
    return AbsoluteOr(Environment("XDG_CONFIG_HOME"), HomeFolder() + "/.config");
}

std::string CKXPlatformFolders::HostPreferencesFolder()
{
    return AbsoluteOr(Environment("LX4_HOST_PREFERENCES_DIR"), "/etc/xdg");
}

std::string CKXPlatformFolders::ResourcesFolder()
{
    std::string const overridden = Environment("LX4_RESOURCES_DIR");
    if (!overridden.empty())
        return WithoutTrailingSlash(overridden);
    std::string const libraryFolder = FolderOfLoadedLibrary();
    if (libraryFolder.empty())
        return std::string();
    std::string const installed = libraryFolder + "/" LX4_RESOURCES_FROM_LIBRARY;
    std::string const besideLibrary = libraryFolder + "/Resources";
    return !IsFolder(installed) && IsFolder(besideLibrary) ? besideLibrary : installed;
}

std::string CKXPlatformFolders::SysRoot()
{
    std::string const root = WithoutTrailingSlash(Environment("LX4_SYSROOT"));
    return root == "/" ? std::string() : root;
}
