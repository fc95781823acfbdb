#pragma once
// The analytics log of one process session: an Avro container file named after the session, and its archive.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <avro.h>

#include "Analytics/HOZ20Schema.h"

class CKXAvroContainerWriter;

// The file "<session GUID>.avro" is created in the folder with the first event and archived into the folder's
// "Payload" sub-folder, where the dispatcher program takes it. Every process of the user and product shares the
// folder; the archive step holds the inter-process lock named after it.
//
// Errors of the container file (it cannot be created or written) are logged and thrown as CKXException to the
// caller of SerializeEvent or Close; such a failure loses the event in progress only. A file that could not be
// written keeps its complete blocks, and the next event continues the log in a new file, "<session GUID>-2.avro",
// "-3" and so on, beginning with the records of the block that was lost; the archive moves them all. A closed log
// is never replaced or continued: later events are dropped.
class CKXAvroLogBase
{
public:
    // Creates the folder (which ends with a path separator) and takes the identity, session id and product id
    // once from their sources.
    explicit CKXAvroLogBase(std::wstring const& folder);
    virtual ~CKXAvroLogBase();

    CKXAvroLogBase(CKXAvroLogBase const&) = delete;
    CKXAvroLogBase& operator=(CKXAvroLogBase const&) = delete;

    // Compiles the bundle's schema resource "QvanSchema.json"; without it no log file is ever created.
    static void CompileSchema();
    // Drops the compiled schema: for the unload, when no log is written any more.
    static void ReleaseSchema();
    static void SetSessionStart();
    static void SetSessionEnd();

    void CreateWriter();
    // Appends one record; dropped without a message when there is no schema or the log was already closed.
    void SerializeEvent(HOZ20::LogItem const& item);
    void Close();
    // Moves the closed file into the "Payload" sub-folder, which it creates.
    void Archive();

    // The archive lock's name: the folder path with every backslash replaced by an underscore.
    static std::wstring ArchiveLockName(std::wstring const& folder);

    // Records with the common fields set and the payload of their kind; the attributes stay null until a
    // serializer attaches the pairs.
    std::unique_ptr<HOZ20::LogItem> CreateSessionStartEvent();
    std::unique_ptr<HOZ20::LogItem> CreateSesstionAttributesEvent();
    std::unique_ptr<HOZ20::LogItem> CreateSessionEndEvent();
    std::unique_ptr<HOZ20::LogItem> CreateCallEvent(std::string const& callType, long long timestamp);
    std::unique_ptr<HOZ20::LogItem> CreateSessionMapEvent(std::wstring const& id, long long timestamp);
    std::unique_ptr<HOZ20::LogItem> CreateUserMapEvent(std::wstring const& id, long long timestamp);
    void AppendProductId(std::vector<HOZ20::NameValuePair>& pairs);

    // The white-listed values of the cached machine description ("si.xml"), refreshed first when due.
    void SerializeSIEvent();
    // The session counters as the settings hold them now.
    void SerializeMetricsEvent();

    // Milliseconds since 1970-01-01 UTC; 0 until set. They outlive the loggers.
    static std::atomic<long long> s_SessionStartTime;
    static std::atomic<long long> s_SessionEndTime;

protected:
    // The nonce every record carries: two draws a, b of the process-wide generator, a in the upper half and
    // b | a in the lower half.
    static uint64_t GenerateNonce();

    // Opens the next file after a failure and writes the carried records into it first.
    void continueLog();
    // A failure to write: keeps what the sealed file lost, counts and reports the event in progress.
    void writeFailed(std::string const& what);
    // A record of the kind with the common fields set and the default payload.
    std::unique_ptr<HOZ20::LogItem> createEvent(HOZ20::EventType kind, long long timestamp);
    // Attaches the pairs as the record's attributes and appends it.
    void serializeWithPairs(HOZ20::LogItem& item, std::vector<HOZ20::NameValuePair> const& pairs);

    // m_lock guards m_pWriter, m_sFileName and the continuation members below; it is taken before
    // g_avroLibraryLock.
    std::unique_ptr<CKXAvroContainerWriter> m_pWriter;
    std::wstring m_sFolder;
    std::wstring m_sFileName;
    // The files that continue the log after failures, in order.
    std::vector<std::wstring> m_continuations;
    // A file failed: the next event starts a new one with these records, which no file holds.
    bool m_bContinue = false;
    std::vector<HOZ20::LogItem> m_carried;
    // Events lost since the log was last written; reported when it is written again.
    unsigned long m_nLost = 0;
    int32_t m_nSessionEnumA = 0;
    int32_t m_nSessionEnumB = 0;
    std::string m_sIdentity;
    std::string m_sSessionId;
    std::string m_sProductId;
    std::recursive_mutex m_lock;

    // Guarded by g_avroLibraryLock.
    static avro_schema_t s_schema;
    static bool s_fLoadSchema;
};
