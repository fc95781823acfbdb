#pragma once
// The platform's Application Support folders: the current user's and the machine-wide one.

#include <string>

namespace HOZ
{
inline constexpr unsigned long USER_DOMAIN_MASK = 1;
inline constexpr unsigned long LOCAL_DOMAIN_MASK = 2;

// The Application Support folder of one domain as UTF-8, created when missing (the user's 0700, the machine-wide one
// 0755, each set whatever the umask). False, with `folder` unchanged, for another mask or when the folder cannot be
// had.
bool GetSystemFolder(unsigned long domainMask, std::string& folder);
bool GetApplicationSupportFolderInUserDomain(std::string& folder);
bool GetApplicationSupportFolderInLocalDomain(std::string& folder);
} // namespace HOZ
