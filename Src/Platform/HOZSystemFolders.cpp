#include "Platform/HOZSystemFolders.h"

#include <sys/stat.h>

#include "Platform/CKXFileDescriptor.h"
#include "Platform/CKXPlatformFolders.h"

namespace
{
bool IsFolder(std::string const& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and its missing parents; only the folders made here get `mode`, set explicitly whatever the
// umask.
bool CreateFolderWithParents(std::string const& folder, mode_t mode)
{
    bool linkFound = false;
    CKXFileDescriptor created(CKXFileDescriptor::OpenFolder(folder, true, mode, linkFound));
    return created.Get() >= 0;
}
} // namespace

namespace HOZ
{
bool GetSystemFolder(unsigned long domainMask, std::string& folder)
{
    try
    {
        std::string found;
        if (domainMask == USER_DOMAIN_MASK)
            found = CKXPlatformFolders::UserAppSupportFolder();
        else if (domainMask == LOCAL_DOMAIN_MASK)
            found = CKXPlatformFolders::LocalAppSupportFolder();
        else
            return false;
        mode_t const mode = domainMask == USER_DOMAIN_MASK ? 0700 : 0755;
        if (found.empty() || (!IsFolder(found) && !CreateFolderWithParents(found, mode)))
            return false;
        folder = found;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool GetApplicationSupportFolderInUserDomain(std::string& folder)
{
    return GetSystemFolder(USER_DOMAIN_MASK, folder);
}

bool GetApplicationSupportFolderInLocalDomain(std::string& folder)
{
    return GetSystemFolder(LOCAL_DOMAIN_MASK, folder);
}
} // namespace HOZ
