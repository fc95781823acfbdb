#include "Config/CKXSessionTrace.h"

#include <tinyxml.h>

#include "Foundation/CKXGlobalFileLock.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Foundation/CKXXMLFile.h"
#include "Frameworks/CKXStaticInterUtil.h"

namespace
{
wchar_t const FILE_NAME[] = L"StartedSessions.xml";
char const ROOT_ELEMENT[] = "StartedSessions";
char const SESSION_ELEMENT[] = "Session";
char const ID_ATTRIBUTE[] = "SessionID";
char const PID_ATTRIBUTE[] = "PID";
char const TIME_ATTRIBUTE[] = "CreationTime";
// Start times read back from the system may differ by this much from the recorded ones.
long long const START_TIME_TOLERANCE_SECONDS = 1;

// What went wrong inside a locked section; logged once the file lock is released, because the log must never be
// started while a record lock is held.
struct Failures
{
    bool load = false;
    bool save = false;

    void Log(std::wstring const& path) const
    {
        if (load)
            CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to load file %W", path.c_str());
        if (save)
            CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_ERROR, "Failed to save file %W", path.c_str());
    }
};

// The "StartedSessions" element of the file, or none when the file is missing, cannot be loaded or has none.
TiXmlElement* LoadXMLFile(TiXmlDocument& document, std::wstring const& path, Failures& failures)
{
    CKXXMLFile::EKXLoadResult const result = CKXXMLFile::Load(document, path);
    // The element belongs to the document, so the pointer is good only until the document is
    // cleared or destroyed.
    TiXmlElement* root = result == CKXXMLFile::KX_LOADED ? document.FirstChildElement(ROOT_ELEMENT) : nullptr;
    // A missing file is the normal state before the first session and is not reported. A file that
    // loads but lacks the root element counts as a failure.
    failures.load = result != CKXXMLFile::KX_MISSING && root == nullptr;
    return root;
}

bool SaveXMLFile(TiXmlDocument const& document, std::wstring const& path, Failures& failures)
{
    failures.save = !CKXXMLFile::Save(document, path);
    return !failures.save;
}

// Gives 0 for a missing or unreadable text. For a process id that is a useful default, because
// IsSessionProcessRunning rejects 0.
template <typename T> T LeadingNumber(char const* text)
{
    T value = 0;
    std::wstring wide;
    if (text == nullptr || !CKXString::ToWide(text, wide) || !CKXStaticInterUtil::ConvertFromString(value, wide))
        return 0;
    return value;
}

std::wstring FolderOf(std::wstring const& file)
{
    // The slash is kept: "/a/b/StartedSessions.xml" gives "/a/b/", and a bare file name gives the
    // empty text.
    size_t const slash = file.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1);
}
} // namespace

CKXSessionTrace::CKXSessionTrace(wchar_t const* folder)
    : m_file(folder != nullptr ? folder + std::wstring(FILE_NAME) : std::wstring())
{
}

void CKXSessionTrace::AddSessionTrace(wchar_t const* sessionId, int pid, long long creationTime) const
{
    if (sessionId == nullptr || m_file.empty())
        return;
    // Converted before the lock is taken, so an id that cannot be stored never touches the file.
    std::string utf8Id;
    if (!CKXString::ToUTF8(sessionId, utf8Id))
        return;
    Failures failures;
    {
        CKXGlobalFileGuard guard(m_lockName);
        if (!guard.IsAcquired())
            return;
        TiXmlDocument document;
        TiXmlElement* root = LoadXMLFile(document, m_file, failures);
        if (root == nullptr)
        {
            // Starts the file anew so that it always keeps one root; a record that cannot be read is lost anyway.
            document.Clear();
            root = static_cast<TiXmlElement*>(document.LinkEndChild(new TiXmlElement(ROOT_ELEMENT)));
        }
        // Existing records are not searched: adding an id twice leaves two records, and
        // RemoveSessionTrace takes out one per call.
        auto* session = static_cast<TiXmlElement*>(root->LinkEndChild(new TiXmlElement(SESSION_ELEMENT)));
        session->SetAttribute(ID_ATTRIBUTE, utf8Id);
        session->SetAttribute(PID_ATTRIBUTE, std::to_string(pid));
        // Passed as text because TinyXML's integer overload takes an int, which is too narrow for
        // this value.
        session->SetAttribute(TIME_ATTRIBUTE, std::to_string(creationTime));
        // The store's folder normally exists already; without it the session would go unrecorded.
        CKXStaticInterUtil::CreateDirectoryThruPath(FolderOf(m_file).c_str());
        SaveXMLFile(document, m_file, failures);
    }
    // The guard's scope has ended here, so the lock is free before the log is used.
    failures.Log(m_file);
}

bool CKXSessionTrace::RemoveSessionTrace(wchar_t const* sessionId) const
{
    if (sessionId == nullptr || m_file.empty())
        return false;
    std::string utf8Id;
    if (!CKXString::ToUTF8(sessionId, utf8Id))
        return false;
    Failures failures;
    bool removed = false;
    {
        CKXGlobalFileGuard guard(m_lockName);
        if (!guard.IsAcquired())
            return false;
        TiXmlDocument document;
        TiXmlElement* root = LoadXMLFile(document, m_file, failures);
        // Without a root there is nothing to remove, and the file is neither created nor
        // rewritten.
        if (root != nullptr)
        {
            for (TiXmlElement* session = root->FirstChildElement(SESSION_ELEMENT); session != nullptr;
                 session = session->NextSiblingElement())
            {
                char const* id = session->Attribute(ID_ATTRIBUTE);
                if (id != nullptr && utf8Id == id)
                {
                    // RemoveChild deletes the element, so session and id are dangling afterwards.
                    // The loop has to be left at once, before its step would read the next sibling
                    // from freed memory.
                    root->RemoveChild(session);
                    removed = true;
                    break;
                }
            }
            SaveXMLFile(document, m_file, failures);
        }
    }
    failures.Log(m_file);
    return removed;
}

int CKXSessionTrace::RemoveAllSessionTraces() const
{
    if (m_file.empty())
        return 0;
    Failures failures;
    int removed = 0;
    {
        CKXGlobalFileGuard guard(m_lockName);
        if (!guard.IsAcquired())
            return 0;
        TiXmlDocument document;
        TiXmlElement* root = LoadXMLFile(document, m_file, failures);
        if (root != nullptr)
        {
            TiXmlElement* session = root->FirstChildElement(SESSION_ELEMENT);
            while (session != nullptr)
            {
                // The successor is fetched before the removal, because RemoveChild frees the
                // element that leads to it.
                TiXmlElement* next = session->NextSiblingElement();
                root->RemoveChild(session);
                ++removed;
                session = next;
            }
            SaveXMLFile(document, m_file, failures);
        }
    }
    failures.Log(m_file);
    // After a failed save the count would describe only the copy in memory, so it is reported as
    // 0.
    return failures.save ? 0 : removed;
}

void CKXSessionTrace::GetStartedSessionTraces(std::vector<SessionTrace>& traces) const
{
    if (m_file.empty())
        return;
    Failures failures;
    // Declared outside the locked section because root points into it. Once loaded it is a private
    // copy, so the records can be read without holding up others that need the lock.
    TiXmlDocument document;
    TiXmlElement* root = nullptr;
    {
        CKXGlobalFileGuard guard(m_lockName);
        if (!guard.IsAcquired())
            return;
        root = LoadXMLFile(document, m_file, failures);
    }
    failures.Log(m_file);
    if (root == nullptr)
        return;
    for (TiXmlElement const* session = root->FirstChildElement(SESSION_ELEMENT); session != nullptr;
         session = session->NextSiblingElement())
    {
        char const* id = session->Attribute(ID_ATTRIBUTE);
        char const* time = session->Attribute(TIME_ATTRIBUTE);
        SessionTrace trace;
        // A record without an id or a time is skipped. One without a process id is kept with pid
        // 0, which later counts as not running.
        if (id == nullptr || time == nullptr || !CKXString::ToWide(id, trace.sessionId))
            continue;
        trace.pid = LeadingNumber<int>(session->Attribute(PID_ATTRIBUTE));
        trace.creationTime = LeadingNumber<long long>(time);
        // Appends to what the caller passed in; the vector is not cleared first.
        traces.push_back(trace);
    }
}

bool CKXSessionTrace::IsSessionProcessRunning(SessionTrace const& trace)
{
    // GetProcessStartTime reads -1 as "this process"; a recorded id of 0 or less must not match a live process.
    if (trace.pid <= 0)
        return false;
    long long startTime = 0;
    if (!CKXUtil::GetProcessStartTime(startTime, trace.pid))
        return false;
    // The system reuses process ids, so a live process with the right id is not enough; its start
    // time has to fit too. With a recorded time of 1000, a start at 999, 1000 or 1001 matches,
    // while 1002 means a different process.
    long long const difference = startTime - trace.creationTime;
    return difference >= -START_TIME_TOLERANCE_SECONDS && difference <= START_TIME_TOLERANCE_SECONDS;
}
