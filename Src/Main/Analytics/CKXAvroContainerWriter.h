#pragma once
// One Avro object container file of analytics records, written through Avro C's file writer.

#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <avro.h>

#include "Analytics/HOZ20Schema.h"

// Avro C is built without thread support: its error text lives in one buffer per process. Every call into it
// (schema compilation, value building, writing, closing, the error text) holds this lock. Constant-initialised
// with a trivial destructor, so the tear-down may still take it after static destructors ran.
extern std::recursive_mutex g_avroLibraryLock;

// The container has the codec "null". Records are buffered and written in blocks, a block being cut before a
// record once the buffered data has reached the sync interval. The file is created 0600 (it holds identities),
// replacing a file of that name, and appears under its name only with its header written and synced, so that a
// power cut never leaves an empty file under the name.
//
// Failures throw CKXException after writing the exception to the log. A failure to write (a full disk, a file
// cut short) seals the file: it is cut back to its last complete block, so every block written before stays
// readable, and every later Append or Close throws again. The records of the block that could not be written are
// kept (TakeUnwritten) for the owner to write elsewhere. A record too large for one block is refused alone.
// Not thread-safe: the owner serialises its calls.
class CKXAvroContainerWriter
{
public:
    // Bytes of buffered records after which the next record starts a new block.
    static constexpr size_t SYNC_INTERVAL = 16384;
    // The largest record accepted; Avro C's block buffer holds a full interval plus one such record.
    static constexpr size_t MAX_RECORD_SIZE = 1024 * 1024;

    CKXAvroContainerWriter(std::string const& path, avro_schema_t schema);
    // Closes a file that is still open, so that it is complete; an error is logged, not thrown.
    ~CKXAvroContainerWriter();

    CKXAvroContainerWriter(CKXAvroContainerWriter const&) = delete;
    CKXAvroContainerWriter& operator=(CKXAvroContainerWriter const&) = delete;

    void Append(HOZ20::LogItem const& item);
    // Writes the last block and closes the file.
    void Close();
    // After a failure to write: the file holds its complete blocks and takes nothing more.
    bool IsSealed() const { return m_bSealed; }
    // After a failure to write: the records appended since the last complete block, in order; they are in no file.
    std::vector<HOZ20::LogItem> TakeUnwritten();

private:
    [[noreturn]] void fail(std::string const& what, bool writeFailed);
    [[noreturn]] void abandon(std::string const& what);
    bool flushed();
    // Gives the file made without a name its path.
    void name();
    void seal();
    void release();

    std::string m_sPath;
    FILE* m_pFile = nullptr;
    // The stream's buffer; released after the stream is closed.
    std::unique_ptr<char[]> m_pStreamBuffer;
    avro_schema_t m_schema = nullptr;
    avro_file_writer_t m_writer = nullptr;
    avro_value_iface_t* m_pClass = nullptr;
    avro_value_t m_value{};
    bool m_bValue = false;
    // Bytes of records buffered since the last block, and the end of the last block known to be on disk.
    size_t m_nBuffered = 0;
    long long m_llLastBlockEnd = 0;
    bool m_bSealed = false;
    // The records of the block being buffered, until it is on disk.
    std::vector<HOZ20::LogItem> m_unwritten;
    // Whether the file has its path yet.
    bool m_bNamed = false;
};
