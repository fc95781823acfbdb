#include "Analytics/CKXAvroContainerWriter.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Foundation/CKXException.h"
#include "Foundation/CKXString.h"

std::recursive_mutex g_avroLibraryLock;

namespace
{
char const NULL_CODEC[] = "null";
int const FILE_MODE = 0600;
// Far more than a header: the schema and a few fields.
size_t const STREAM_BUFFER_SIZE = 64 * 1024;
} // namespace

CKXAvroContainerWriter::CKXAvroContainerWriter(std::string const& path, avro_schema_t schema) : m_sPath(path)
{
    std::lock_guard<std::recursive_mutex> avroGuard(g_avroLibraryLock);
    // The file is made without a name and takes it once its header is written, so that a process killed before
    // leaves nothing a reader would take for a log. Where the file system cannot make such files, it is named at
    // once.
    std::string::size_type const slash = path.rfind('/');
    std::string const folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, FILE_MODE);
    m_bNamed = fd < 0;
    if (m_bNamed)
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, FILE_MODE);
    if (fd < 0)
        fail("cannot create the file: " + std::string(std::strerror(errno)), false);
    // A file that existed before keeps its mode through O_TRUNC.
    if (::fchmod(fd, FILE_MODE) != 0 || (m_pFile = ::fdopen(fd, "wb")) == nullptr)
    {
        int const error = errno;
        ::close(fd);
        abandon("cannot create the file: " + std::string(std::strerror(error)));
    }
    // The header must reach the disk only through flushed(): Avro C does not release what it holds when a write
    // inside its creation fails, as one on a full disk would.
    m_pStreamBuffer = std::make_unique<char[]>(STREAM_BUFFER_SIZE);
    if (std::setvbuf(m_pFile, m_pStreamBuffer.get(), _IOFBF, STREAM_BUFFER_SIZE) != 0)
        abandon("cannot create the file: no buffer");
    m_schema = avro_schema_incref(schema);
    m_pClass = avro_generic_class_from_schema(schema);
    if (m_pClass == nullptr)
        abandon("cannot build a record of the schema: " + std::string(avro_strerror()));
    if (avro_generic_value_new(m_pClass, &m_value) != 0)
        abandon("cannot build a record of the schema: " + std::string(avro_strerror()));
    m_bValue = true;
    // The file stays ours (should_close 0), so that a failed flush at the close is seen.
    if (avro_file_writer_create_with_codec_fp(m_pFile, path.c_str(), 0, schema, &m_writer, NULL_CODEC,
                                              SYNC_INTERVAL + MAX_RECORD_SIZE) != 0)
    {
        m_writer = nullptr;
        abandon("cannot write the header: " + std::string(avro_strerror()));
    }
    if (!flushed())
        abandon("cannot write the header: " + std::string(std::strerror(errno)));
    if (!m_bNamed)
    {
        // Once per file: the name may outlive a power cut only with the header it names.
        if (::fsync(::fileno(m_pFile)) != 0)
            abandon("cannot write the header: " + std::string(std::strerror(errno)));
        name();
    }
}

CKXAvroContainerWriter::~CKXAvroContainerWriter()
{
    try
    {
        if (m_writer != nullptr && !m_bSealed)
            Close();
    }
    catch (CKXException const&)
    {
        // Already in the log; a destructor has no one to tell.
    }
    std::lock_guard<std::recursive_mutex> avroGuard(g_avroLibraryLock);
    release();
}

void CKXAvroContainerWriter::Append(HOZ20::LogItem const& item)
{
    std::lock_guard<std::recursive_mutex> avroGuard(g_avroLibraryLock);
    if (m_bSealed)
        fail("the file was sealed after an earlier failure", false);
    if (avro_value_reset(&m_value) != 0 || HOZ20::codec_traits<HOZ20::LogItem>::encode(m_value, item) != 0)
        fail("cannot encode a record: " + std::string(avro_strerror()), false);
    size_t size = 0;
    if (avro_value_sizeof(&m_value, &size) != 0)
        fail("cannot size a record: " + std::string(avro_strerror()), false);
    // Avro C would leave a record that does not fit in its buffer half-written there, spoiling the block.
    if (size > MAX_RECORD_SIZE)
        fail("a record of " + std::to_string(size) + " bytes is larger than a block may hold", false);
    if (m_nBuffered >= SYNC_INTERVAL)
    {
        if (avro_file_writer_sync(m_writer) != 0)
            fail("cannot write a block: " + std::string(avro_strerror()), true);
        if (!flushed())
            fail("cannot write a block: " + std::string(std::strerror(errno)), true);
        m_nBuffered = 0;
        m_unwritten.clear();
    }
    if (avro_file_writer_append_value(m_writer, &m_value) != 0)
        fail("cannot append a record: " + std::string(avro_strerror()), true);
    m_nBuffered += size;
    m_unwritten.push_back(item);
}

std::vector<HOZ20::LogItem> CKXAvroContainerWriter::TakeUnwritten()
{
    std::vector<HOZ20::LogItem> taken;
    if (m_bSealed)
        taken.swap(m_unwritten);
    return taken;
}

void CKXAvroContainerWriter::Close()
{
    std::lock_guard<std::recursive_mutex> avroGuard(g_avroLibraryLock);
    if (m_bSealed)
        fail("the file was sealed after an earlier failure", false);
    if (avro_file_writer_flush(m_writer) != 0)
        fail("cannot write the last block: " + std::string(avro_strerror()), true);
    if (!flushed() || ::fsync(::fileno(m_pFile)) != 0)
        fail("cannot write the last block: " + std::string(std::strerror(errno)), true);
    avro_file_writer_close(m_writer);
    m_writer = nullptr;
    FILE* file = m_pFile;
    m_pFile = nullptr;
    m_bSealed = true;
    m_unwritten.clear();
    if (std::fclose(file) != 0)
        fail("cannot close the file: " + std::string(std::strerror(errno)), false);
}

void CKXAvroContainerWriter::fail(std::string const& what, bool writeFailed)
{
    if (writeFailed)
        seal();
    std::wstring message;
    CKXString::ToWide("CKXAvroContainerWriter: " + m_sPath + ": " + what, message);
    CKXException exception(CKXException::KX_SEVERITY_ERROR, message.c_str());
    exception.LogException();
    throw exception;
}

void CKXAvroContainerWriter::abandon(std::string const& what)
{
    // The destructor does not run after a failed construction.
    release();
    if (m_bNamed)
        ::unlink(m_sPath.c_str());
    fail(what, false);
}

void CKXAvroContainerWriter::name()
{
    std::string const self = "/proc/self/fd/" + std::to_string(::fileno(m_pFile));
    int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_sPath.c_str(), AT_SYMLINK_FOLLOW);
    // A file of that name is replaced, as creating it by name would.
    if (linked != 0 && errno == EEXIST && ::unlink(m_sPath.c_str()) == 0)
        linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_sPath.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0)
        abandon("cannot name the file: " + std::string(std::strerror(errno)));
    m_bNamed = true;
}

bool CKXAvroContainerWriter::flushed()
{
    if (std::fflush(m_pFile) != 0 || std::ferror(m_pFile) != 0)
        return false;
    m_llLastBlockEnd = ::ftello(m_pFile);
    return m_llLastBlockEnd >= 0;
}

void CKXAvroContainerWriter::seal()
{
    if (m_bSealed)
        return;
    m_bSealed = true;
    if (m_writer != nullptr)
    {
        // Closing writes what Avro C still buffers; the cut below takes it off again.
        avro_file_writer_close(m_writer);
        m_writer = nullptr;
    }
    if (m_pFile != nullptr)
    {
        std::fflush(m_pFile);
        static_cast<void>(::ftruncate(::fileno(m_pFile), m_llLastBlockEnd));
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

void CKXAvroContainerWriter::release()
{
    if (m_writer != nullptr)
    {
        avro_file_writer_close(m_writer);
        m_writer = nullptr;
    }
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (m_bValue)
    {
        avro_value_decref(&m_value);
        m_bValue = false;
    }
    if (m_pClass != nullptr)
    {
        avro_value_iface_decref(m_pClass);
        m_pClass = nullptr;
    }
    if (m_schema != nullptr)
    {
        avro_schema_decref(m_schema);
        m_schema = nullptr;
    }
}
