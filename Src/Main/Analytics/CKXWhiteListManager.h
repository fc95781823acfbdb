#pragma once
// The white list of the analytics channel: which waypoints, states, attributes, commands and machine facts it
// may report, and the daily download of the list.

#include <cstddef>
#include <set>
#include <string>

#include "Foundation/CKXSingleton.h"

class CKXWaypoint;
class TiXmlDocument;

// The lists are a built-in part plus the custom and command items of "whitelist.xml" while that file has not
// expired; they are built once, by the constructor, and only read afterwards, so the filters take no lock. A
// download replaces the file only, and takes effect at the next start of the library.
//
// The file comes from a server: it is outside input, read only up to MAX_FILE_SIZE through the bounded XML loader, and
// a downloaded copy replaces the cached one only once it has been read as a white list (a root with a numeric
// "expiration"), so a broken answer never costs the list that was there.
class CKXWhiteListManager : public CKXSingleton<CKXWhiteListManager>
{
public:
    CKXWhiteListManager();
    virtual ~CKXWhiteListManager();

    CKXWhiteListManager(CKXWhiteListManager const&) = delete;
    CKXWhiteListManager& operator=(CKXWhiteListManager const&) = delete;

    // Whether a waypoint may be reported; isCommand tells whether it was judged as a command waypoint (left as
    // the caller set it for a null waypoint).
    bool FilterWaypoint(CKXWaypoint const* waypoint, bool& isCommand) const;
    // Whether the first "COMMON.COMMAND_NAME" attribute of a command waypoint names a listed command; without
    // one the empty name is looked up.
    bool FilterCommand(CKXWaypoint const* waypoint) const;
    bool FilterWaypoint(std::wstring const& name) const;
    bool FilterState(std::wstring const& name) const;
    bool FilterAttribute(std::wstring const& name) const;

    // Downloads a fresh file when the cached one is more than a day old. True when the server's copy was saved
    // or the server answered that nothing changed; false otherwise, also when no download was due.
    bool UpdateWhiteList();

    // Reads a white-list file into document: false when it is missing, unreadable, larger than MAX_FILE_SIZE or
    // refused by the XML loader.
    static bool ReadFile(std::wstring const& path, TiXmlDocument& document);
    // Whether a document is a white list that can replace the cached one: a root with a numeric "expiration".
    static bool IsWhiteList(TiXmlDocument const& document);

    // The white list is a few hundred names; anything far larger is not one.
    static constexpr size_t MAX_FILE_SIZE = 4 * 1024 * 1024;
    // Seconds a cached copy is kept before a download is due.
    static constexpr long long DOWNLOAD_AGE = 86401;

private:
    void addBuiltInList();
    // The cached file, else the copy beside the running executable; false when neither reads as XML.
    static bool readCachedFile(TiXmlDocument& document);
    void addFileLists(TiXmlDocument const& document);
    // The request address of the download, the file's time (seconds, -1 without a file) in "since".
    static std::string downloadAddress(long long fileTime);
    // Downloads into a file beside the cached one and renames it over the cached one once it reads as a white
    // list; the sender's result, or a failure when the copy was not a white list.
    static int downloadAndReplace(std::string const& address, std::wstring const& path);

    std::set<std::wstring> m_setWaypoints;
    std::set<std::wstring> m_setStates;
    std::set<std::wstring> m_setAttributes;
    std::set<std::wstring> m_setCommands;
};
