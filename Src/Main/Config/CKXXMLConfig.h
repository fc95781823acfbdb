#pragma once
// One XML settings file: a settings store of one location, shared by every process of the machine or the user.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "Config/CKXConfig.h"
#include "Foundation/CKXLockBudget.h"
#include "Platform/CKXFileDescriptor.h"

// The file holds one child element of the root per setting, the value in the element's first attribute
// (whatever its name; elements made here use "value"). Texts are UTF-8 in the file and wide in memory.
//
// Several processes read and write the same file, so a store never writes its whole document over the file:
// each save re-reads the file under the inter-process lock, applies only the keys this process changed since
// its last save, and replaces the file through a temporary file in the same folder. A failed save leaves the
// file as it was and keeps the changes for the next save. Only a file that really does not parse is replaced
// by defaults; it is kept beside the store with the suffix ".bad". A lock that cannot be taken or a file that
// cannot be read fails the operation and changes nothing.
class CKXXMLConfig : public CKXConfig
{
public:
    // Chooses the file and the base folder by the location and builds the folder from the relative folder
    // (which begins and ends with "/"). Touches no file.
    CKXXMLConfig(int location, wchar_t const* relativeFolder);
    // Saves changes not yet saved; a failed save is logged.
    ~CKXXMLConfig() override;

    // Reloads the file (creating it when missing), refreshes the writable flag and refills the cache.
    void LoadConfig() override;
    // With reload the value comes from the file as it is now; when the file cannot be read the cached value
    // is the answer. Without reload, an empty cached text counts as absent.
    wchar_t const* GetValue(wchar_t const* key, bool reload) override;
    void SetValue(wchar_t const* key, wchar_t const* value, bool save) override;
    // A default written back in place of a missing or unusable value. It must never revert a value that another
    // process has saved meanwhile, so the save applies it only while the file still holds no value for the key
    // (replacedText null) or still holds replacedText.
    void SetDefaultValue(wchar_t const* key, wchar_t const* value, wchar_t const* replacedText, bool save);

    // Applies this process's unsaved changes to the file. True when nothing was left to save; false for a broken
    // store, which writes no file.
    bool SaveFile();
    // Gives update each key's text as the file holds it now (null when it holds none) and saves the texts update
    // returns, together with the other unsaved changes, in one hold of the inter-process lock: no other process
    // writes the file between the read and the write, so counters that several processes add to lose nothing.
    // When the file cannot be locked, read or written, update works on the cached texts and the results wait for
    // the next save; false then.
    bool UpdateValues(std::vector<std::wstring> const& keys,
                      std::function<std::wstring(std::wstring const& key, wchar_t const* current)> const& update);
    // The folder of the file, ending with "/"; null when the base folder could not be found or made, so that
    // nothing is ever built relative to the host's current folder.
    wchar_t const* GetPath() const { return m_sFolder.empty() ? nullptr : m_sFolder.c_str(); }
    // The full path of the file.
    std::wstring GetFilePath() const { return m_sFolder + m_sFileName; }
    // Whether the last LoadConfig found the file writable (and replaceable in its folder).
    bool HasWritePermission() const;
    // Whether the last LoadConfig read the file (or made it); false when it could not be locked or read.
    bool WasRead() const;
    // This store's default file in the bundle resources, or null when the bundle has none.
    wchar_t const* GetDefaultConfigFilePath();

private:
    enum EKXLoadResult
    {
        KX_LOADED,
        KX_FILE_MISSING,
        KX_FILE_UNREADABLE,
        KX_FILE_UNPARSABLE
    };

    // A change not yet saved. A default only fills a gap or replaces the unusable text it was read as.
    struct PendingChange
    {
        std::wstring value;
        bool isDefault;
        std::optional<std::wstring> replacedText;
    };

    bool reloadConfig();
    // Reads and parses the file (bytes receives what was read); the caller holds the inter-process lock.
    EKXLoadResult loadFile(TiXmlDocument& document, std::string const& path, std::string& bytes) const;
    EKXLoadResult readFile(std::string const& path, std::string& bytes) const;
    EKXLoadResult parseFile(TiXmlDocument& document, std::string const& bytes, std::string const& path) const;
    // Both write the file from scratch; the caller holds the inter-process lock.
    bool copyDefaultFile();
    bool createDefaultFile();
    void constructDefaultXMLDoc(TiXmlDocument& document) const;

    void recordChange(std::wstring const& key, PendingChange const& change, bool save);
    void applyPendingChanges(TiXmlDocument& document, bool onlyWhereAllowed) const;
    void fillCache(TiXmlDocument const& document);
    bool writeDocument(TiXmlDocument const& document, CKXFileDescriptor::EKXDurability durability);
    bool moveUnparsableFileAside();
    // From now on the file is not written any more; what was not saved yet is given up.
    void markBroken();
    bool isUserStore() const;
    // A user's store is guarded by that user's lock, a machine-wide one by the all-users lock of the same name.
    EKXLockScope lockScope() const;
    int fileMode() const;
    bool checkWritable() const;

    std::wstring m_sFolder;
    std::wstring m_sFileName;
    int m_nLocation;
    // m_document, the flags and m_pending are guarded by m_mutex (taken before the inter-process lock).
    TiXmlDocument m_document;
    bool m_bBroken;
    bool m_bWritable;
    bool m_bRead;
    std::wstring m_sDefaultConfigFilePath;
    // Empty: the library's default file lock.
    std::wstring m_sLockName;
    std::map<std::wstring, PendingChange> m_pending;
    // The bytes m_document was parsed from at the last reload: while the file still holds them, a reload need not
    // parse it again. Unknown after a save.
    std::optional<std::string> m_loadedText;
};
