#pragma once
// The preference store: typed values of a domain in two scopes, one XML file per scope and domain.
//
// Files: "<folder>/<domain>.xml", the folder being CKXPlatformFolders::UserPreferencesFolder for the current
// user and HostPreferencesFolder for any user on this host. Each holds
//   <Preferences><Number key="..." value="-12" /><String key="..." value="UTF-8 text" /></Preferences>
// Several processes share a file. A read parses the file as it is on disk at that moment and takes no lock: a
// writer never changes a file in place. A write takes an exclusive flock on "<domain>.xml.lock" beside it,
// re-reads the file, changes its one key and renames a fully written and synced temporary file over it, so
// concurrent writers of different keys never lose each other's values. That lock is never one of the
// library's named locks, so a caller may hold any of those while it calls here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/CKXFileDescriptor.h"

class CKXPlatformPreferences
{
public:
    enum EKXScope
    {
        KX_SCOPE_ANY_USER_CURRENT_HOST = 0,
        KX_SCOPE_CURRENT_USER = 1,
    };

    // A 64-bit number or a UTF-8 text.
    using Value = std::variant<std::int64_t, std::string>;

    // The key's value as the file holds it now; nullopt when the key, the file or the scope is missing, or when
    // the file cannot be read or parsed.
    static std::optional<Value> Copy(int scope, std::string const& domain, std::string const& key);
    // Copy of every key in one read of the file: each key's value as Copy gives it, keys whose value Copy would
    // refuse left out. Empty when the file or the scope is missing, or the file cannot be read or parsed.
    static std::map<std::string, Value> CopyAll(int scope, std::string const& domain);

    // Merges one key into the file; true when the new file is in place. Fails for a bad scope, domain, key or
    // text (not UTF-8), a folder that cannot be created, a file that exists but cannot be read, or any failed
    // write. A file that does not parse is replaced by one that holds only this key.
    static bool Set(int scope, std::string const& domain, std::string const& key, Value const& value);
    // Set for several keys in one write of the file: all of them reach it, or (on any failure) none. Values that
    // are copies of what is stored elsewhere may be written KX_REDERIVABLE (see CKXFileDescriptor::ReplaceFile).
    static bool SetAll(int scope, std::string const& domain, std::vector<std::pair<std::string, Value>> const& entries,
                       CKXFileDescriptor::EKXDurability durability = CKXFileDescriptor::KX_DURABLE);

    // Removes one key; true when the key is absent afterwards.
    static bool Remove(int scope, std::string const& domain, std::string const& key);

    // The file of a scope and domain; empty for a bad scope or a domain that is not a plain file name.
    static std::string FilePath(int scope, std::string const& domain);

    // Forgets every file read so far: for the unload, after its last read.
    static void ForgetFiles();
};
