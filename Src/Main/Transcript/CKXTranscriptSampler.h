#pragma once
// The sampler of the usage-data channel: which transcript files travel in the next upload, and the disk limits.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/random/mersenne_twister.hpp>

#include "Foundation/CKXSingleton.h"

// Works on file names only and never opens a transcript. Runs on the transcript worker (or on the thread that
// tears the transcript manager down) while the caller holds the cross-process pass lock, so it has no lock of its
// own. Each call of PerformRandomSelection starts from empty tables; only PAYLOAD_FILE_COUNT survives from one call
// to the next.
//
// A transcript name is "{" + session GUID + "}-" + a suffix + ".kxt": "H" the session header, "XC" the
// unexpected-close transcript, a number (with "C" when the transcript holds a crash waypoint) a numbered
// transcript, "i" and an optional number an installer transcript. Names come from the folders, which other
// processes and users write too, so only names of this form and only regular files (never symbolic links) are
// considered; nothing else in the folders is touched.
//
// The class is the release mode's; the beta, preview and trial participation modes use CKXTranscriptSamplerBeta,
// chosen by the singleton (below) from the run mode when it first creates the instance.
class CKXTranscriptSampler : public CKXSingleton<CKXTranscriptSampler>
{
public:
    // One session of one folder; its files are full paths.
    struct CKXSession
    {
        CKXSession(std::wstring sessionId, bool crashed, bool unexpectedClose);

        std::vector<std::wstring> m_files;
        bool m_bCrashed;         // a numbered transcript carries the crash mark
        bool m_bUnexpectedClose; // the session has an unexpected-close transcript
        std::wstring m_sId;
    };
    // Ordered by the session id text.
    using CKXSessionMap = std::map<std::wstring, CKXSession>;
    using CKXPayloadGroups = std::vector<std::vector<std::wstring>>;

    CKXTranscriptSampler();
    CKXTranscriptSampler(CKXTranscriptSampler const&) = delete;
    CKXTranscriptSampler& operator=(CKXTranscriptSampler const&) = delete;

    virtual void persistPayloads(int nRSFlag);
    virtual void sample(int nRSFlag);
    // nRSFlag 0 prepares a send (afterwards GetPayloadGroups lists what each upload carries, all in the payload
    // folder); 1 trims the folders, and only when they exceed "MaxDiskSpaceAllowableSize" or "MaxFileCount".
    // The installer transcript folder may be null. Failures are logged only.
    virtual void PerformRandomSelection(wchar_t const* sTranscriptPath, wchar_t const* sPayloadPath,
                                        wchar_t const* sInstallerTransPath, int nRSFlag);
    // Virtual because the singleton holds the beta class through this one.
    virtual ~CKXTranscriptSampler();

    // Moves the installer transcripts still in the payload folder back to the installer folder; one that cannot
    // be moved stays in the payload folder.
    void RestoreInstallerTranscripts(wchar_t const* payloadPath, wchar_t const* installerPath);

    // Both take a full path or a bare file name.
    static bool isValidTranscriptName(std::wstring const& name);
    // 0 the header, -1 the unexpected-close transcript, the number of a numbered or installer transcript (0 for an
    // installer transcript without one; a number too large for an int gives INT_MAX), -2 for a refused name.
    static int extractTranscriptId(std::wstring const& name);

    // Removes from a folder the leftovers of writes that a crash or a kill interrupted: archives being written
    // ("{GUID}.zip.{GUID}.part") and the temporary files of atomic replaces (a transcript, system-information or
    // archive name followed by "." and six letters or digits). Only plain files of these two forms whose last
    // change lies more than maxAgeSeconds back are removed, so a write in progress keeps its file.
    static void RemoveStaleLeftovers(wchar_t const* folder, long long maxAgeSeconds);

    // Takes off a list of sent files every header whose folder still holds a transcript of its session that is not
    // on the list: a group that failed needs the header to be sent again.
    static void KeepHeadersStillNeeded(std::vector<std::wstring>& sent);

    // Valid until the next PerformRandomSelection.
    CKXPayloadGroups const& GetPayloadGroups() const { return m_payloadGroups; }

    // The random picks come from the instance's own engine, seeded from the system at construction; a fixed seed
    // makes them repeatable.
    void SeedRandomEngine(std::uint32_t seed) { m_randomEngine.seed(seed); }

    // Numbered transcripts per payload group; 0 until the first selection of the process computes it.
    static int PAYLOAD_FILE_COUNT;

protected:
    bool checkDirectoryExist(wchar_t const* path, std::wstring& absolutePath);
    void gatherTranscriptsInfo(std::wstring const& folder, CKXSessionMap& marked, CKXSessionMap& plain);
    void checkTranscriptsInfo();
    int singleRoundSelection(int remainder);
    unsigned int randomNumberBetween(unsigned int low, unsigned int high);
    int sampleInSessionColl(CKXSessionMap& sessions, int remainder);
    std::vector<std::wstring> getherInstallerTranscriptsInfo() const;
    void sampleInstallerTranscripts();
    static bool installerTransComp(std::wstring const& first, std::wstring const& second);

    // What the groups of one selection moved so far.
    struct CKXPersisting
    {
        // Each file moved, by its old path, so that a file listed in several groups stays in each of them.
        std::map<std::wstring, std::wstring> moved;
        // Sessions of which a file could not be moved: their later files stay where they are.
        std::set<std::wstring> stopped;
        // The headers copied into the payload folder, by session: each original goes once every file of its
        // session has moved.
        std::map<std::wstring, std::wstring> copiedHeaders;
    };
    // Moves the files of one group into the payload folder, each session's header first and its transcripts in
    // ascending order, and makes the group their new paths, sorted and without duplicates. A header is copied, so
    // that the transcripts left behind when a move fails still have theirs; after a failure the session's later
    // files stay where they are and leave the group, so what stays is an unbroken run the next selection accepts.
    void persistGroup(std::vector<std::wstring>& group, CKXPersisting& persisting) const;
    // Removes the original of each copied header whose session has moved whole.
    static void finishPersisting(CKXPersisting const& persisting);
    bool allSessionsEmpty() const;

    static bool isCrashMarked(std::wstring const& path);
    static bool isUnexpectedClose(std::wstring const& path);
    static bool isInstallerTranscript(std::wstring const& path);
    static std::wstring sessionIdOf(std::wstring const& path);

    std::wstring m_sTranscriptPath;
    std::wstring m_sPayloadPath;
    std::wstring m_sInstallerTransPath;
    std::uint64_t m_ullTotalSize;
    std::uint32_t m_unTotalCount;
    CKXSessionMap m_transcriptSessions;
    CKXSessionMap m_markedTranscriptSessions;
    CKXSessionMap m_payloadSessions;
    CKXSessionMap m_markedPayloadSessions;
    std::vector<std::wstring> m_selection;
    CKXPayloadGroups m_payloadGroups;

private:
    void checkSessions(CKXSessionMap& sessions, bool payloadFolder, bool markedTranscripts);
    void removeSession(CKXSessionMap& sessions, CKXSessionMap::iterator& session);
    static void orderPayloadSession(std::vector<std::wstring>& files, std::map<int, size_t> const& firstOfId,
                                    int smallest);
    static void computePayloadFileCount();

    boost::random::mt19937 m_randomEngine;
};

// Builds CKXTranscriptSamplerBeta in the run modes 1 to 3 and CKXTranscriptSampler in every other; a later change
// of the mode keeps the instance that exists.
template <> CKXTranscriptSampler* CKXSingleton<CKXTranscriptSampler>::GetInstance();
