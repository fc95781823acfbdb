#pragma once
// Where the platform keeps the library's folders. Every location is computed at each call from the
// environment, so tests and hosts can redirect it:
//   LX4_USER_APP_SUPPORT_DIR   user's Application Support     ($XDG_DATA_HOME, else ~/.local/share)
//   LX4_LOCAL_APP_SUPPORT_DIR  all-users Application Support  (/var/lib)
//   LX4_USER_PREFERENCES_DIR   preference store, current user ($XDG_CONFIG_HOME, else ~/.config)
//   LX4_HOST_PREFERENCES_DIR   preference store, any user     (/etc/xdg)
//   LX4_RESOURCES_DIR          bundle resources               (share/LX4Framework of the library's prefix)
//   LX4_SYSROOT                root of /proc, /sys and /etc   (/)
// Paths are UTF-8 and carry no trailing "/"; the sysroot is "" for the real root so that it can prefix
// absolute paths. A variable (HOME and the XDG ones included) that is not an absolute path is ignored with a log
// line; a machine-wide variable that is set but not absolute gives "" (no folder) rather than the system folder,
// and so does a user folder when no home is known. "" means there is no such folder.

#include <string>

class CKXPlatformFolders
{
public:
    static std::string UserAppSupportFolder();
    static std::string LocalAppSupportFolder();
    static std::string UserPreferencesFolder();
    static std::string HostPreferencesFolder();
    // The installed library's share/LX4Framework, found from where the library lies; else Resources beside
    // it, as the build tree has it. Either is as safe as the library itself: whoever can write there can
    // replace the library. No other folder is ever looked in, so an installed tree without its resources has
    // none. Without the library's location, the empty text.
    static std::string ResourcesFolder();
    static std::string SysRoot();
    // The user's home folder: $HOME, else the password database.
    static std::string HomeFolder();
    // Where the lookups' warnings go: the library's log sets it when it is built, as this ground floor keeps no
    // log of its own. Until then a warning is dropped.
    static void SetWarningSink(void (*sink)(std::string const& text));
};
