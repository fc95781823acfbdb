#pragma once
// The map files: the ids the receiving side knows for waypoint, state and attribute names, and the identities
// of the map files themselves.

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Foundation/CKXSingleton.h"
#include "Mapping/CKXNameAddressCache.h"
#include "Mapping/CKXNameTable.h"

// Guards every member of CKXMapFile after its constructor; recursive so that a lookup may run inside a load.
// Constant-initialised with a trivial destructor, so it outlives every user during the library's tear-down.
extern std::recursive_mutex g_mapfileLock;

struct MFIdVersion
{
    int id;
    int version;
};

namespace MAPFILE
{
// Upper-cases ASCII letters only, whatever locale the host set: names are compared as bytes.
void touppercase(std::string& text);
} // namespace MAPFILE

class CKXMapFile : public CKXSingleton<CKXMapFile>
{
public:
    // Upper-case name without spaces, in UTF-8, to id: what one file gives.
    using MapTable = std::unordered_map<std::string, int>;

    static constexpr int LOAD_OK = 0;
    static constexpr int LOAD_SEEN_BEFORE = -400;
    static constexpr int LOAD_MISSING = -401;
    static constexpr int LOAD_INVALID = -402;
    static constexpr int LOCK_FAILED = -1;

    // Loads the product map file named by this process's run-time configuration.
    CKXMapFile();
    // Loads the product map file at productPath (empty: none given).
    explicit CKXMapFile(std::wstring const& productPath);
    ~CKXMapFile();

    CKXMapFile(CKXMapFile const&) = delete;
    CKXMapFile& operator=(CKXMapFile const&) = delete;

    // 0, LOCK_FAILED, or the code of LoadMapFile (then nothing was merged). A name already known keeps the id
    // of the file that gave it first.
    int LoadAddInMapFile(wchar_t const* path);

    // Reads, unscrambles and parses one file into the outputs, all or nothing: on LOAD_INVALID the outputs are
    // emptied, on LOAD_SEEN_BEFORE they keep what they had.
    int LoadMapFile(wchar_t const* path, std::vector<MFIdVersion>& idVersions, MapTable& waypoints, MapTable& states,
                    MapTable& attributes);
    // The same for text already unscrambled, for callers that hold the file's bytes; path, when given, names
    // the file in the log line of an invalid text.
    int LoadMapText(std::string text, std::vector<MFIdVersion>& idVersions, MapTable& waypoints, MapTable& states,
                    MapTable& attributes, wchar_t const* path = nullptr);

    // Whether this object accepted the pair before; when it did not, the pair counts as accepted from now on.
    bool CheckMapfileLoadHistory(int id, int version);

    // The id of the name, 0 when no map file knows it, LOCK_FAILED when the lock cannot be taken.
    int GetMappedWaypointID(wchar_t const* name);
    int GetMappedStateID(wchar_t const* name);
    int GetMappedAttribID(wchar_t const* name);
    // The same for a caller that holds g_mapfileLock (so never LOCK_FAILED), with the id's decimal text for an
    // id above 0 (null otherwise), which every object given the id can share while the lock is held.
    int GetMappedWaypointID(wchar_t const* name, CKXName const*& idText);
    int GetMappedStateID(wchar_t const* name, CKXName const*& idText);
    int GetMappedAttribID(wchar_t const* name, CKXName const*& idText);
    // The same for an object's name as it keeps it, which tells whether its text is interned.
    int GetMappedWaypointID(CKXName const& name, CKXName const*& idText);
    int GetMappedStateID(CKXName const& name, CKXName const*& idText);
    int GetMappedAttribID(CKXName const& name, CKXName const*& idText);

    // Entry 0 (the product map file); the product load's code when no file loaded. LOCK_FAILED without the lock.
    int GetMapFileID();
    int GetMapFileVersion();
    // Entries after entry 0: base products of every file loaded, and the add-in files.
    int GetBaseProductMapCount();
    // Entry i + 1; 0 when there is none.
    int GetBaseProductMapFileID(int i);
    int GetBaseProductMapFileVersion(int i);

    int GetLoadResult() const { return m_nLoadResult; }

private:
    enum class EKXIdentityField
    {
        ID,
        VERSION
    };

    // One line that names the file (when known) and says why it was not taken.
    static void logInvalid(wchar_t const* path, std::string const& reason);
    void merge(std::vector<MFIdVersion> const& idVersions, MapTable const& waypoints, MapTable const& states,
               MapTable const& attributes);
    // With idText the caller holds g_mapfileLock, and the answer is also kept in cache for a name whose text is
    // interned.
    int lookUp(CKXNameTable& table, CKXNameAddressCache& cache, wchar_t const* name, CKXName const** idText);
    // interned: whether name's text is interned, when the caller knows; else the table is asked.
    enum class EKXInterned
    {
        KX_UNKNOWN,
        KX_YES,
        KX_NO
    };
    int lookUpLocked(CKXNameTable& table, CKXNameAddressCache& cache, wchar_t const* name, CKXName const** idText,
                     EKXInterned interned = EKXInterned::KX_UNKNOWN);
    static EKXInterned internedOf(CKXName const& name);
    int productIdentity(EKXIdentityField field);
    int baseIdentity(int i, EKXIdentityField field);
    // On LOAD_INVALID, reason says which line is wrong and how.
    int parseMapText(std::string& text, std::vector<MFIdVersion>& idVersions, MapTable& waypoints, MapTable& states,
                     MapTable& attributes, std::wstring& acceptedPair, std::string& reason);

    int m_nLoadResult;
    std::vector<MFIdVersion> m_vIdVersions;
    // What every file loaded gives, each name with the id of the first file that gave it.
    CKXNameTable m_mapWaypoints;
    CKXNameTable m_mapStates;
    CKXNameTable m_mapAttributes;
    // The normaliser looks up the same names again and again; emptied whenever a file is merged.
    CKXNameAddressCache m_waypointCache;
    CKXNameAddressCache m_stateCache;
    CKXNameAddressCache m_attributeCache;
    std::set<std::wstring> m_setLoaded;
    // The upper-cased UTF-8 form of a long or non-ASCII name being looked up, kept to spare an allocation.
    std::string m_sLookupKey;
};
