#include "Transcript/CKXSerializer.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Events/CKXWaypointImp.h"
#include "Events/EKXEventFlag.h"
#include "Foundation/CKXException.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Foundation/NKXConsts.h"
#include "Foundation/NKXTranscriptConsts.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"
#include "Mapping/CKXWaypointNormalizer.h"
#include "Platform/CKXFileDescriptor.h"
#include "SystemInfo/CKXSystemInfo.h"
#include "Transcript/CKXTranscriptHeader.h"
#include "Transcript/CKXXmlPrinter.h"

namespace
{
// Transcripts and the machine description are personal data.
constexpr int FILE_MODE = 0600;
// Two day lengths are needed because the last-check date is kept in milliseconds while file
// modification times are compared in seconds.
constexpr long long MILLISECONDS_PER_DAY = 86400000;
constexpr long long SECONDS_PER_DAY = 86400;
// Files of a pass wait in memory up to this much before they are written anyway.
constexpr size_t PENDING_BYTES_LIMIT = 4 * 1024 * 1024;

CKXLogManager* Log()
{
    return CKXLogManager::GetInstance();
}

TiXmlElement* AppendElement(TiXmlNode& parent, char const* name)
{
    // LinkEndChild makes the parent the owner of the new element, so callers use the returned
    // pointer but must not delete it.
    return parent.LinkEndChild(new TiXmlElement(name))->ToElement();
}

// The text scrambled in memory with key (none for a null key).
std::string Scrambled(std::string text, unsigned char const* key)
{
    // Input and output are the same buffer, so the text is scrambled in place and its length stays
    // the same; the size counts in queueText rely on that.
    if (key != nullptr)
        CKXUtil::EncodeData(text.data(), text.size(), text.data(), text.size(), key);
    return text;
}

// The document in the file layout, scrambled in memory with key (none for a null key).
std::string PrintedFile(TiXmlDocument const& document, unsigned char const* key)
{
    std::string text;
    CKXXmlPrinter::Print(document, text);
    return Scrambled(std::move(text), key);
}

// Replaces the file with the printed document.
bool WriteDocument(std::wstring const& path, TiXmlDocument const& document, unsigned char const* key)
{
    std::string const text = PrintedFile(document, key);
    return CKXUtil::WriteFileAtomically(path.c_str(), text.data(), text.size(), FILE_MODE);
}

// The whole of a small regular file; false when it cannot be read, is no regular file or is larger than limit.
// Opened without blocking: another user can put anything in the machine-wide folder.
bool ReadSmallFile(std::wstring const& path, size_t limit, std::string& contents)
{
    // On false, contents may already have been resized or partly filled, so a caller may use it
    // only after true.
    std::string utf8;
    if (!CKXString::ToUTF8(path, utf8))
        return false;
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOFOLLOW makes it
    // fail when the last path component is a symbolic link. The type is then checked on the open
    // descriptor, so what is checked is what is read.
    CKXFileDescriptor file(::open(utf8.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > limit)
        return false;
    // One byte more than the size shows a file that grew meanwhile.
    contents.resize(static_cast<size_t>(info.st_size) + 1);
    size_t done = 0;
    // A read may deliver less than was asked for, so the loop goes on until the buffer is full or
    // the file ends; a read interrupted by a signal is simply repeated.
    while (done < contents.size())
    {
        ssize_t const got = ::read(file.Get(), contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    // For a size of 10 the buffer holds 11 bytes: a file that grew gives 11 and one that shrank
    // gives fewer than 10, and both are refused, so contents match the size seen at the start.
    if (done != static_cast<size_t>(info.st_size))
        return false;
    contents.resize(done);
    return true;
}

// Whether the copy already holds the file's bytes, so that copying again would change nothing.
bool IsSameCopy(std::wstring const& file, std::wstring const& copy)
{
    // Each file may be at most 1 MiB (1048576 bytes). A larger or unreadable one makes the answer
    // false, which leads the caller to copy again rather than to skip a needed copy.
    constexpr size_t SYSTEM_INFO_LIMIT = 1024 * 1024;
    std::string original;
    std::string copied;
    return ReadSmallFile(file, SYSTEM_INFO_LIMIT, original) && ReadSmallFile(copy, SYSTEM_INFO_LIMIT, copied) &&
           original == copied;
}

// The folder part of a file path.
std::wstring FolderOf(std::wstring const& path)
{
    // "/a/b.xml" gives "/a". Both "b.xml" and "/b.xml" give an empty text, which EnsureFolder
    // answers with false.
    std::wstring::size_type const slash = path.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool EnsureFolder(std::wstring const& folder)
{
    return !folder.empty() &&
           (CKXUtil::FileExist(folder.c_str()) || CKXStaticInterUtil::CreateDirectoryThruPath(folder.c_str()));
}

// Two thirds of the largest transcript size, without overflowing for any setting.
long long CutSize(long long maxTranscriptFileSize)
{
    // Dividing first avoids the product max * 2, and the second term returns what the division
    // dropped. For 101: 101 / 3 * 2 = 66, the remainder 2 adds 2 * 2 / 3 = 1, and the result is
    // 67, the same as 202 / 3.
    return maxTranscriptFileSize / 3 * 2 + maxTranscriptFileSize % 3 * 2 / 3;
}

// Sets a flag for the life of the object.
class CKXTrueWhileInScope
{
public:
    explicit CKXTrueWhileInScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CKXTrueWhileInScope() { m_flag = false; }
    CKXTrueWhileInScope(CKXTrueWhileInScope const&) = delete;
    CKXTrueWhileInScope& operator=(CKXTrueWhileInScope const&) = delete;

private:
    bool& m_flag;
};

void DisposeHeld(CKXWaypointImp* waypoint)
{
    // The held mark is cleared while the waypoint is still the caller's; Dispose comes last, and
    // Serialize does not touch a waypoint after this call.
    waypoint->SetHeld(false);
    waypoint->Dispose();
}

// The system-information document: a header with the client and the machine, then the machine description in
// the order the receiving server expects.
CKXTranscript* ConstructSystemInfoTranscript(CKXSystemInfo& systemInfo, std::wstring const& machineId)
{
    // The caller owns the returned document and has to delete it; both callers put it into a
    // unique_ptr at once.
    auto* document = new CKXTranscript(nullptr, false);
    TiXmlElement* root = document->RootElement();
    TiXmlElement* header = AppendElement(*root, NKXConsts::KX_HEADER);
    TiXmlElement* client = AppendElement(*header, NKXConsts::KX_CLIENT);
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    std::wstring version;
    if (manager != nullptr && manager->GetRuntimeConfig() != nullptr &&
        manager->GetRuntimeConfig()->GetClientVersion() != nullptr)
        version = manager->GetRuntimeConfig()->GetClientVersion();
    // The version attribute is written even when no client version is known; its value is then
    // empty.
    client->SetAttribute(NKXConsts::KX_VERSION, CKXString::UTF8Of(version));
    client->SetAttribute(NKXConsts::KX_GMT_OFFSET, CKXUtil::GetGMTOffsetInMinutes());
    try
    {
        AppendElement(*header, NKXConsts::KX_MACHINE)->SetAttribute(NKXConsts::KX_GUID, CKXString::UTF8Of(machineId));
        // The sections are linked in the order of this list, so reordering the entries reorders
        // the document. A builder that returns null leaves its section out, and one that throws a
        // CKXException ends the list there, so later sections are missing too.
        for (TiXmlElement* (CKXSystemInfo::*builder)() :
             {&CKXSystemInfo::GetDisplayInfo, &CKXSystemInfo::GetInputDeviceInfo, &CKXSystemInfo::GetInternetInfo,
              &CKXSystemInfo::GetOSInfo, &CKXSystemInfo::GetOutputDeviceInfo,
              &CKXSystemInfo::GetSoftwareEnvironmentInfo, &CKXSystemInfo::GetStorageInfo,
              &CKXSystemInfo::GetAntiVirusInfo})
        {
            TiXmlElement* element = (systemInfo.*builder)();
            if (element != nullptr)
                root->LinkEndChild(element);
        }
    }
    catch (CKXException const& exception)
    {
        // The document keeps what was appended.
        exception.LogException();
    }
    return document;
}
} // namespace

std::mutex CKXSerializer::s_xcLock;

std::wstring& CKXSerializer::s_sXCSessionId()
{
    // The text is created on the first call. The function hands out a reference, so the caller has
    // to hold s_xcLock for as long as it uses the text, not just during the call.
    static auto* text = new std::wstring();
    return *text;
}

std::wstring& CKXSerializer::s_sXCUserInput()
{
    static auto* text = new std::wstring();
    return *text;
}

CKXSerializer::CKXSerializer() : m_nRunningNumber(1), m_headerTranscript(nullptr, true), m_bHoldsCrash(false)
{
    // The header document is built once here; later cuts refresh its facts in serializeHeader
    // instead of building it anew.
    constructHeaderTranscript();
}

CKXSerializer::~CKXSerializer()
{
    try
    {
        // Leaving the pass first makes each file queued below go to disk straight away. The
        // flushFiles call then takes care of files still waiting from an unfinished pass when the
        // calls before it queued nothing. An exception skips the remaining writes, but must not
        // leave a destructor.
        m_bInPass = false;
        serializeHeader();
        serializeTranscript();
        flushFiles();
        serializeSystemInfoTranscript();
        serializeXCTranscript();
    }
    catch (CKXException const& exception)
    {
        exception.LogException();
    }
    catch (...)
    {
        Log()->Log(CKXLogManager::KX_LOG_ERROR, "CKXSerializer: the last write failed");
    }
}

bool CKXSerializer::isActive() const
{
    // The remembered answer comes first, so during a batch the configuration is not asked at all.
    return m_bActiveKnown || NeedToWrite();
}

bool CKXSerializer::NeedToWrite()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    return manager != nullptr && manager->IsLX4Active();
}

void CKXSerializer::BeginPass()
{
    // Files are held back from here on, and the two once-a-pass results, the system-information
    // check and the participation type, are forgotten so that this pass obtains them afresh.
    m_bInPass = true;
    m_bSystemInfoDone = false;
    m_passParticipation.reset();
}

void CKXSerializer::EndPass() noexcept
{
    // Cleared before the flush, so that even when the flush throws, files queued later are written
    // at once and do not wait for a pass that is already over.
    m_bInPass = false;
    try
    {
        flushFiles();
    }
    catch (...)
    {
        // Out of memory while naming the files: they are lost, as a transcript that cannot be written is.
        m_pendingFiles.clear();
        m_nPendingBytes = 0;
    }
}

void CKXSerializer::queueDocument(std::wstring const& path, TiXmlDocument const& document, unsigned char const* key)
{
    queueText(path, PrintedFile(document, key), nullptr);
}

void CKXSerializer::queueText(std::wstring const& path, std::string text, unsigned char const* key)
{
    // At most one file waits per path. The older one is removed with its bytes taken off the
    // count, and the new one goes to the end, so a replaced file also changes its place in the
    // writing order.
    auto const waiting = std::find_if(m_pendingFiles.begin(), m_pendingFiles.end(),
                                      [&path](PendingFile const& file) { return file.path == path; });
    if (waiting != m_pendingFiles.end())
    {
        m_nPendingBytes -= waiting->text.size();
        m_pendingFiles.erase(waiting);
    }
    m_pendingFiles.push_back(PendingFile{path, Scrambled(std::move(text), key)});
    m_nPendingBytes += m_pendingFiles.back().text.size();
    // The limit is tested after adding, so what waits can pass 4 MiB by up to one file before
    // everything is written. Outside a pass the file is flushed immediately, whatever its size.
    if (!m_bInPass || m_nPendingBytes >= PENDING_BYTES_LIMIT)
        flushFiles();
}

void CKXSerializer::flushFiles()
{
    if (m_pendingFiles.empty())
        return;
    std::vector<CKXFileDescriptor::Replacement> files;
    files.reserve(m_pendingFiles.size());
    for (PendingFile& pending : m_pendingFiles)
    {
        CKXFileDescriptor::Replacement file;
        // A path that cannot be converted still gets an entry, with an empty target. Leaving it
        // out would shift the indexes, and the loop below pairs files[i] with m_pendingFiles[i].
        if (!CKXString::ToUTF8(pending.path, file.target))
            file.target.clear();
        file.mode = FILE_MODE;
        file.contents = std::move(pending.text);
        files.push_back(std::move(file));
    }
    // The results come back in the replaced member of each entry, so one file can fail while the
    // others are counted and logged as written.
    CKXFileDescriptor::ReplaceFiles(files);
    for (size_t i = 0; i < files.size(); ++i)
    {
        std::wstring const& path = m_pendingFiles[i].path;
        if (files[i].replaced)
        {
            m_nBytesWritten += files[i].contents.size();
            Log()->LogVA(CKXLogManager::KX_LOG_INFO, "Serializing file %W", path.c_str());
        }
        else
        {
            Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to open file %W", path.c_str());
            // A header that did not reach the disk is written again at the next cut.
            if (path == m_sHeaderPath)
                m_sHeaderPrinted.clear();
        }
    }
    m_pendingFiles.clear();
    m_nPendingBytes = 0;
}

void CKXSerializer::SetXCSessionId(std::wstring const& sessionId)
{
    // An empty id is accepted and withdraws a report. Text of any other form is stored as empty,
    // because the id later becomes part of a file name.
    bool const usable = sessionId.empty() || CKXUtil::IsGuid(sessionId);
    if (!usable)
        Log()->Log(CKXLogManager::KX_LOG_ERROR, "CKXSerializer: an unexpected-close session id is not a GUID");
    std::lock_guard<std::mutex> guard(s_xcLock);
    s_sXCSessionId() = usable ? sessionId : std::wstring();
}

void CKXSerializer::SetXCUserInput(std::wstring const& userInput)
{
    std::lock_guard<std::mutex> guard(s_xcLock);
    s_sXCUserInput() = userInput;
}

std::wstring CKXSerializer::GetXCSessionId()
{
    std::lock_guard<std::mutex> guard(s_xcLock);
    // The copy to return is made before the guard is released, so the caller gets a text that
    // another thread's setter can no longer change.
    return s_sXCSessionId();
}

std::wstring CKXSerializer::GetXCUserInput()
{
    std::lock_guard<std::mutex> guard(s_xcLock);
    return s_sXCUserInput();
}

void CKXSerializer::constructHeaderTranscript()
{
    CKXTranscriptHeader::AppendSessionHeader(m_headerTranscript);
}

void CKXSerializer::Serialize(std::vector<CKXWaypointImp*>* waypoints, EKXSerializationReason reason)
{
    if (waypoints == nullptr)
        return;
    // While the channel is off the batch is still taken over: every waypoint is disposed and the
    // vector emptied, so that ownership does not depend on the setting.
    if (!NeedToWrite())
    {
        for (CKXWaypointImp* waypoint : *waypoints)
            if (waypoint != nullptr)
                DisposeHeld(waypoint);
        waypoints->clear();
        return;
    }
    Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG, "CKXSerializer::Serialize(waypoints=%@, reason=%d)",
                 static_cast<void*>(waypoints), static_cast<int>(reason));
    // The writers of this batch's cuts need not ask again.
    CKXTrueWhileInScope const activeKnown(m_bActiveKnown);
    if (m_pTranscript == nullptr)
        m_pTranscript = std::make_unique<CKXTranscriptText>();
    // The size is measured once and then advanced by what AppendWaypoint returns, which saves
    // measuring the whole transcript after each waypoint.
    size_t runningSize = m_pTranscript->CompactSize();
    // Read once a batch: the worker hands over at most a batch of the queue at a time.
    long long maxFileSize = 0;
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager != nullptr && manager->GetStaticConfig() != nullptr)
        maxFileSize = manager->GetStaticConfig()->GetLongLong(NKXConsts::CONFIG_MAX_TRANSCRIPT_FILE_SIZE, false);
    long long const cutSize = CutSize(maxFileSize);
    for (CKXWaypointImp* waypoint : *waypoints)
    {
        if (waypoint == nullptr)
            continue;
        if (waypoint->IsJVOnly())
        {
            DisposeHeld(waypoint);
            continue;
        }
        // The mark has to be set before a cut that this waypoint may cause, because
        // serializeTranscript reads it for the file name and then resets it.
        if ((waypoint->GetFlags() & KX_FLAG_CRASH) != 0)
            m_bHoldsCrash = true;
        runningSize += m_pTranscript->AppendWaypoint(*waypoint);
        DisposeHeld(waypoint);
        // The test follows the append, so a file can pass the cut size by its last waypoint. With
        // a maximum of 3000000 the cut size is 2000000: at 1900000, a waypoint of 200000 is still
        // added and the file is cut at 2100000.
        if (static_cast<long long>(runningSize) >= cutSize)
        {
            serializeAll();
            runningSize = 0;
        }
    }
    waypoints->clear();
    // If the last waypoint has just caused a cut, this second call finds an empty transcript and
    // uses up no number.
    if (reason == KX_REASON_SEND_NOW)
        serializeAll();
}

void CKXSerializer::serializeAll()
{
    serializeHeader();
    serializeTranscript();
    serializeXCTranscript();
    // Once a pass is enough: within it the files cut do not change what the system information has to be.
    if (!m_bInPass || !m_bSystemInfoDone)
        serializeSystemInfoTranscript();
    // Outside a pass this stores false, so the system information is looked at on each call there;
    // inside a pass the first call sets it and later ones skip the check.
    m_bSystemInfoDone = m_bInPass;
}

std::wstring CKXSerializer::transcriptFolder()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager == nullptr || manager->GetTranscriptFilePath() == nullptr)
        return std::wstring();
    std::wstring folder = manager->GetTranscriptFilePath();
    // A folder that cannot be created is logged but its path is still returned; only an empty
    // result tells the callers to give up.
    if (!EnsureFolder(folder))
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to create folder %W", folder.c_str());
    return folder;
}

std::wstring CKXSerializer::sessionGuid()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    std::wstring guid;
    if (manager != nullptr && manager->GetRuntimeConfig() != nullptr &&
        manager->GetRuntimeConfig()->GetSessionGuid() != nullptr)
        guid = manager->GetRuntimeConfig()->GetSessionGuid();
    // The GUID goes into file names, and the check keeps out text that holds path separators or is
    // empty.
    if (CKXUtil::IsGuid(guid))
        return guid;
    Log()->Log(CKXLogManager::KX_LOG_ERROR, "CKXSerializer: the session id is not a GUID; no transcript written");
    return std::wstring();
}

void CKXSerializer::serializeHeader()
{
    if (!isActive())
        return;
    std::wstring const folder = transcriptFolder();
    std::wstring const session = sessionGuid();
    // The cast relies on AppendSessionHeader having linked an object of type CKXTranscriptHeader
    // under this name; an element of another type here would make Refresh undefined behaviour.
    auto* header = static_cast<CKXTranscriptHeader*>(
        m_headerTranscript.RootElement() != nullptr
            ? m_headerTranscript.RootElement()->FirstChildElement(NKXConsts::KX_HEADER)
            : nullptr);
    if (header != nullptr)
    {
        // Kept in the preference files: read once a pass.
        if (!m_bInPass || !m_passParticipation.has_value())
        {
            CKXConfigManager* manager = CKXConfigManager::GetInstance();
            m_passParticipation = manager != nullptr ? manager->GetLX4ParticipationType() : 0;
        }
        // The facts are refreshed before the folder and session are checked, so the document is up
        // to date even when no file can be written this time.
        header->Refresh(CKXTranscriptHeader::CurrentFacts(*m_passParticipation));
    }
    if (folder.empty() || session.empty())
        return;
    std::wstring const path = folder + NKXConsts::PATH_SEPARATOR + session + NKXConsts::KX_HEADER_FILE_SUFFIX;
    // Unchanged facts give the same file: it is written again only when the sampler took it away.
    if (path == m_sHeaderPath && !m_sHeaderPrinted.empty())
    {
        // The comparison comes before UpdateGUID. The document still carries the GUID of the last
        // printing, so the two texts differ only when a fact changed; with a new GUID first they
        // would differ at each cut. A header still waiting in the queue counts as present although
        // it is not on disk yet.
        std::string printed;
        CKXXmlPrinter::Print(m_headerTranscript, printed);
        bool const waiting = std::any_of(m_pendingFiles.begin(), m_pendingFiles.end(),
                                         [&path](PendingFile const& file) { return file.path == path; });
        if (printed == m_sHeaderPrinted && (waiting || CKXUtil::FileExist(path.c_str())))
            return;
    }
    m_headerTranscript.UpdateGUID();
    // Path and text must be stored before queueDocument. Outside a pass that call flushes at once,
    // and on failure flushFiles clears m_sHeaderPrinted; storing the text afterwards would undo
    // this and hide the failed write.
    m_sHeaderPath = path;
    m_sHeaderPrinted.clear();
    CKXXmlPrinter::Print(m_headerTranscript, m_sHeaderPrinted);
    queueDocument(path, m_headerTranscript, CKXUtil::TRANSCRIPT_XOR_MASK_DATA);
}

void CKXSerializer::serializeTranscript()
{
    if (!isActive() || m_pTranscript == nullptr || !m_pTranscript->HasWaypoints())
        return;
    std::wstring const folder = transcriptFolder();
    std::wstring const session = sessionGuid();
    if (!folder.empty() && !session.empty())
    {
        // The name consists of the session GUID, a separator, the running number, the crash mark
        // if the transcript holds a crash waypoint, and the extension. The number keeps the files
        // of one session apart.
        std::wstring const path = folder + NKXConsts::PATH_SEPARATOR + session + NKXConsts::KX_NUMBER_SEPARATOR +
                                  std::to_wstring(m_nRunningNumber) +
                                  (m_bHoldsCrash ? NKXConsts::KX_CRASH_FILE_MARK : L"") +
                                  NKXConsts::KX_TRANSCRIPT_FILE_EXTENSION;
        queueText(path, m_pTranscript->TakeFileText(), CKXUtil::TRANSCRIPT_XOR_MASK_DATA);
    }
    // A transcript that could not be written is dropped all the same, so that memory stays bounded while the
    // disk is full; the files written before stay as they are.
    m_bHoldsCrash = false;
    // The number goes up even when no file was queued, so the numbers on disk can have gaps. A
    // fresh transcript is needed in either case, since TakeFileText takes the text out of the old
    // one.
    ++m_nRunningNumber;
    m_pTranscript = std::make_unique<CKXTranscriptText>();
}

void CKXSerializer::constructXCTranscript()
{
    // A report that is already built is kept as it is, so a failed write is tried again with the
    // same content and timestamp.
    if (!isActive() || m_pXCTranscript != nullptr)
        return;
    std::wstring const sessionId = GetXCSessionId();
    if (sessionId.empty())
        return;
    auto document = std::make_shared<CKXTranscript>(nullptr, false);
    TiXmlElement* root = document->RootElement();
    root->SetAttribute(NKXConsts::KX_SESSION, CKXString::UTF8Of(sessionId));
    TiXmlElement* header = AppendElement(*root, NKXConsts::KX_HEADER);
    AppendElement(*header, NKXConsts::KX_USER)
        ->SetAttribute(NKXConsts::KX_GUID, CKXString::UTF8Of(CKXTranscriptHeader::s_hozUserGuid));
    AppendElement(*header, NKXConsts::KX_MACHINE)
        ->SetAttribute(NKXConsts::KX_GUID, CKXString::UTF8Of(CKXTranscriptHeader::s_machineGuid));
    // The manager is used without a null check because isActive above was true, which requires
    // that NeedToWrite found a manager.
    AppendElement(*header, NKXConsts::KX_PARTICIPATION_STATUS)
        ->SetAttribute(NKXConsts::KX_VALUE, CKXConfigManager::GetInstance()->GetLX4ParticipationType());

    std::wstring const userInput = GetXCUserInput();
    auto* waypoint = static_cast<CKXWaypointImp*>(CKXWaypoint::Create(L"COMMON.UNEXPECTED_CLOSE"));
    CKXState* state = CKXState::Create(L"COMMON.UNEXPECTED_CLOSE.STATE");
    state->AddAttribute(CKXAttribute::Create(L"COMMON.UNEXPECTED_CLOSE.ATTRIBUTE", userInput.c_str()));
    waypoint->AddState(state);
    waypoint->SetTimestamp(CKXUtil::GetGTMTimestamp());
    std::vector<CKXWaypointImp*> waypoints{waypoint};
    // Names are mapped before WaypointToXml, which puts the waypoint into the document as it is at
    // that moment; mapping afterwards would not reach the XML.
    CKXWaypointNormalizer::MapNameToID(&waypoints);
    WaypointToXml(waypoint, root);
    waypoint->Dispose();
    // The document and the session it belongs to are stored together at the very end, so an
    // exception on the way leaves no half-built report behind.
    m_pXCTranscript = document;
    m_sXCTranscriptSessionId = sessionId;
}

void CKXSerializer::serializeXCTranscript()
{
    if (!isActive())
        return;
    constructXCTranscript();
    // An id that was withdrawn in the meantime stops the write even if a report has already been
    // built.
    if (m_pXCTranscript == nullptr || GetXCSessionId().empty())
        return;
    // The file is named after the session the document was built for, not the one set now. If A
    // was built and B has been set since, A is written under A's name, B's texts stay, and the
    // next call builds the report for B.
    std::wstring const sessionId = m_sXCTranscriptSessionId;
    std::wstring const folder = transcriptFolder();
    if (folder.empty())
        return;
    std::wstring const path = folder + NKXConsts::PATH_SEPARATOR + sessionId + NKXConsts::KX_XC_FILE_SUFFIX;
    if (!WriteDocument(path, *m_pXCTranscript, CKXUtil::TRANSCRIPT_XOR_MASK_DATA))
    {
        // The report stays for the next write.
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to open file %W", path.c_str());
        return;
    }
    Log()->LogVA(CKXLogManager::KX_LOG_INFO, "Serialized file %W", path.c_str());
    {
        std::lock_guard<std::mutex> guard(s_xcLock);
        // A report of another session that arrived meanwhile stays for the next write.
        if (s_sXCSessionId() == sessionId)
        {
            s_sXCSessionId().clear();
            s_sXCUserInput().clear();
        }
    }
    // Releasing the document lets constructXCTranscript build the next report; until then it
    // returns early.
    m_pXCTranscript.reset();
}

void CKXSerializer::serializeSystemInfoTranscript()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager == nullptr || manager->GetStaticConfig() == nullptr)
        return;
    CKXStaticConfig& settings = *manager->GetStaticConfig();
    // Without the store folders there is no place for the files.
    if (manager->GetPayloadFilePath() == nullptr || manager->GetCachedSI2FileFullName() == nullptr ||
        manager->GetCachedSIFileFullName() == nullptr)
        return;
    std::wstring const payloadFolder = manager->GetPayloadFilePath();
    if (!EnsureFolder(payloadFolder))
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to create folder %W", payloadFolder.c_str());

    long long const interval = settings.GetInt(NKXConsts::CONFIG_SI_CHECK_INTERVAL, false);
    long long const nowMilliseconds = CKXUtil::GetGTMTimestamp();
    // Whole days are counted, the rest is dropped: with an interval of 7, the files are due once
    // 604800000 ms have passed, and one millisecond less gives 6.
    long long const elapsedDays =
        (nowMilliseconds - settings.GetLongLong(NKXConsts::CONFIG_LAST_SI_CHECK_DATE, false)) / MILLISECONDS_PER_DAY;

    // The "-si.kxt" files are named after the machine id: without a GUID there is no name to give them.
    std::wstring const machineId = manager->GetMachineID() != nullptr ? manager->GetMachineID() : L"";
    bool const machineNamed = CKXUtil::IsGuid(machineId);
    if (!machineNamed)
        Log()->Log(CKXLogManager::KX_LOG_ERROR,
                   "CKXSerializer: the machine id is not a GUID; no system-information transcript written");
    std::wstring const cachedPath = manager->GetCachedSIFileFullName();
    std::wstring const payloadPath = manager->GetSIFileFullName();
    bool rebuildTranscripts = false;
    if (machineNamed)
    {
        // A missing cached file forces a rebuild whatever the date says; the failure branch at the
        // end uses this by removing that file.
        rebuildTranscripts = elapsedDays >= interval || !CKXUtil::FileExist(cachedPath.c_str());
        // When nothing is due, the cached file only restores a payload copy that is missing or
        // different. Comparing first avoids rewriting an identical file on each call.
        if (!rebuildTranscripts && !IsSameCopy(cachedPath, payloadPath))
            CKXUtil::CopyFileOrDirectory(cachedPath.c_str(), payloadFolder.c_str());
    }

    std::wstring const plainPath = manager->GetCachedSI2FileFullName();
    long long const modified = CKXUtil::GetFileModifyTime(plainPath.c_str());
    // The plain file goes by its own age, not by the stored date, and has to be older than the
    // interval: with 7, it is rebuilt from 8 full days on. A negative modification time does not
    // count as old.
    bool const rebuildPlain = !CKXUtil::FileExist(plainPath.c_str()) ||
                              (modified >= 0 && (nowMilliseconds / 1000 - modified) / SECONDS_PER_DAY > interval);
    if (!rebuildTranscripts && !rebuildPlain)
        return;

    // One full query of the machine serves both forms.
    CKXSystemInfo systemInfo(false);
    if (rebuildPlain)
    {
        // The same systemInfo object builds both documents, so the flag has to be set before each
        // construction: false for the plain file, true for the scrambled ones.
        systemInfo.m_bMapToID = false;
        std::unique_ptr<CKXTranscript> const document(ConstructSystemInfoTranscript(systemInfo, machineId));
        EnsureFolder(FolderOf(plainPath));
        // The null key leaves this file unscrambled, unlike the two written further down.
        if (WriteDocument(plainPath, *document, nullptr))
            Log()->LogVA(CKXLogManager::KX_LOG_INFO, "Serializing file %W", plainPath.c_str());
        else
            Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to save file %W", plainPath.c_str());
    }
    // This also ends the call when the machine id is no GUID, since rebuildTranscripts then stayed
    // false; the plain file does not depend on that id and has been handled already.
    if (!rebuildTranscripts)
        return;
    systemInfo.m_bMapToID = true;
    std::unique_ptr<CKXTranscript> const document(ConstructSystemInfoTranscript(systemInfo, machineId));
    EnsureFolder(FolderOf(cachedPath));
    if (WriteDocument(cachedPath, *document, CKXUtil::SI_FILE_XOR_MASK_DATA))
        Log()->LogVA(CKXLogManager::KX_LOG_INFO, "Serializing file %W", cachedPath.c_str());
    else
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to save file %W", cachedPath.c_str());
    if (WriteDocument(payloadPath, *document, CKXUtil::SI_FILE_XOR_MASK_DATA))
    {
        Log()->LogVA(CKXLogManager::KX_LOG_INFO, "Serializing file %W", payloadPath.c_str());
        // The date moves on only after the payload file was written, so a failed write does not
        // start a new interval.
        settings.SetValue(NKXConsts::CONFIG_LAST_SI_CHECK_DATE, nowMilliseconds, true);
    }
    else
    {
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to save SI file %W", payloadPath.c_str());
        // The next call rebuilds both.
        CKXUtil::RemoveFile(cachedPath.c_str());
    }
}
