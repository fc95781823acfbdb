#pragma once
// Writes the transcript files of the usage-data channel: the session header, numbered transcripts, the
// unexpected-close report of an earlier session and the system-information files.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Foundation/CKXSingleton.h"
#include "Transcript/CKXTranscript.h"
#include "Transcript/CKXTranscriptText.h"
#include "Transcript/EKXSerializationReason.h"

class CKXWaypointImp;

// Used on the transcript worker thread, and on the thread that tears the transcript manager down once the
// worker has been joined; the worker's pass holds the cross-process pass lock, which keeps two processes from
// writing the same folders at once, so the serializer takes no lock of its own beyond the one of the
// unexpected-close report, which host threads set.
//
// Every file is written whole to a temporary file beside it (mode 0600) and renamed over its name, and the
// scrambled ones are scrambled in memory before that: no file on disk is ever half written or readable in the
// clear, and a failed write (a full disk) leaves the file that was there as it was.
//
// Within a pass of the worker (BeginPass to EndPass) the session header and the numbered transcripts are printed
// as they are cut but reach the disk together at the end of the pass (or once a few megabytes wait), all synced
// before any is renamed; outside a pass every writer's files reach the disk before it returns. The header is
// printed again only when a fact it shows changed or its file is gone, and the system information is looked at
// once a pass.
class CKXSerializer : public CKXSingleton<CKXSerializer>
{
public:
    // Builds the session header document (its header element and metrics waypoints) from the state of now.
    CKXSerializer();
    // Writes the session header, the current transcript, the system-information files and the unexpected-close
    // report; never throws.
    ~CKXSerializer();

    CKXSerializer(CKXSerializer const&) = delete;
    CKXSerializer& operator=(CKXSerializer const&) = delete;

    // Takes over every waypoint of the batch (the vector is empty on return): each is appended to the current
    // transcript and disposed, or only disposed while the usage-data channel is off or when it is meant for the
    // analytics channel only. The transcript is cut into a numbered file when its compact size reaches two
    // thirds of "MaxTranscriptFileSize", and every file is written when reason is KX_REASON_SEND_NOW.
    void Serialize(std::vector<CKXWaypointImp*>* waypoints, EKXSerializationReason reason);

    void serializeHeader();
    // An empty transcript is never written and takes no number.
    void serializeTranscript();
    // The report is kept until it was written; each earlier session is reported once.
    void serializeXCTranscript();
    // Refreshes the system-information files when they are due; used by the analytics channel too, and runs
    // whether or not the usage-data channel is active.
    static void serializeSystemInfoTranscript();

    // Whether the usage-data channel is active (the library enabled and the user opted in).
    static bool NeedToWrite();

    // The worker's pass begins and ends: files cut in between are made durable together at its end.
    void BeginPass();
    void EndPass() noexcept;
    // Bytes of transcript files written since the last call.
    size_t TakeBytesWritten() { return std::exchange(m_nBytesWritten, 0); }

    // The earlier session that closed unexpectedly, and what the user wrote about it. A session id that is not
    // a GUID becomes no file name: it is logged and counts as no report.
    static void SetXCSessionId(std::wstring const& sessionId);
    static void SetXCUserInput(std::wstring const& userInput);
    static std::wstring GetXCSessionId();
    static std::wstring GetXCUserInput();

private:
    // A printed file waiting for the end of the pass.
    struct PendingFile
    {
        std::wstring path;
        std::string text;
    };

    void constructHeaderTranscript();
    // NeedToWrite, unless Serialize found it true for the batch at hand.
    bool isActive() const;
    // Prints the document, scrambled with key (none for a null key), for its path; a later file of the same path
    // takes the place of one still waiting. Written at once outside a pass.
    void queueDocument(std::wstring const& path, TiXmlDocument const& document, unsigned char const* key);
    void queueText(std::wstring const& path, std::string text, unsigned char const* key);
    // Makes every waiting file durable, logging each.
    void flushFiles();
    void constructXCTranscript();
    // Writes the session header, the current transcript, the report and the system information, in this order.
    void serializeAll();
    // The folder of the transcript files, created when missing; empty when there is no configuration.
    static std::wstring transcriptFolder();
    // The session GUID of this process; empty, with a log line, when it has not the form of a GUID.
    static std::wstring sessionGuid();

    // Number of the next numbered transcript of this session.
    int m_nRunningNumber;
    // Null until the first batch arrives.
    std::unique_ptr<CKXTranscriptText> m_pTranscript;
    // Built once there is an earlier session to report, released once written.
    std::shared_ptr<CKXTranscript> m_pXCTranscript;
    // The earlier session that m_pXCTranscript reports.
    std::wstring m_sXCTranscriptSessionId;
    CKXTranscript m_headerTranscript;
    // The current transcript holds a crash waypoint.
    bool m_bHoldsCrash;
    std::vector<PendingFile> m_pendingFiles;
    size_t m_nPendingBytes = 0;
    size_t m_nBytesWritten = 0;
    bool m_bInPass = false;
    bool m_bActiveKnown = false;
    bool m_bSystemInfoDone = false;
    // The participation type as the pass's first header check read it.
    std::optional<int> m_passParticipation;
    // The header file as last printed (unscrambled) and its path; empty when it has to be written again.
    std::string m_sHeaderPrinted;
    std::wstring m_sHeaderPath;

    // Guards the two texts of the unexpected-close report (s_sXCSessionId, s_sXCUserInput), which live in
    // storage that is never destroyed: the tear-down may run after the library's static destructors.
    static std::mutex s_xcLock;
    static std::wstring& s_sXCSessionId();
    static std::wstring& s_sXCUserInput();
};
