#include "Transcript/CKXTranscriptSampler.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXDirectoryIterator.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Foundation/CKXUtil.h"
#include "Foundation/NKXConsts.h"
#include "Frameworks/CKXStaticInterUtil.h"

// 0 means not computed yet. The first selection that gets as far as drawing fills it in, and later
// ones reuse the value without reading the settings again.
int CKXTranscriptSampler::PAYLOAD_FILE_COUNT = 0;

namespace
{
// Offsets from the "{" that opens the session id of a transcript name.
constexpr size_t GUID_HYPHENS[] = {9, 14, 19, 24};
constexpr size_t GUID_CLOSE = 37;
constexpr size_t SUFFIX_HYPHEN = 38;
constexpr size_t SUFFIX_START = 39;
constexpr wchar_t TRANSCRIPT_EXTENSION[] = L".KXT";
// The crash mark and the unexpected-close suffix sit just before the four characters of ".kxt".
constexpr size_t MARK_FROM_END = 5;
constexpr size_t BEFORE_MARK_FROM_END = 6;

// The order of these values matters: the header and the unexpected-close transcript sort below the
// numbered ones, so upper_bound(HEADER_ID) finds the first numbered transcript, and a value under
// UNEXPECTED_CLOSE_ID can only be an invalid one.
constexpr int HEADER_ID = 0;
constexpr int UNEXPECTED_CLOSE_ID = -1;
constexpr int INVALID_ID = -2;

constexpr int MIN_PAYLOAD_FILE_COUNT = 2;
constexpr long long DEFAULT_MAX_TRANSCRIPT_FILE_SIZE = 51200;

bool IsSeparator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

bool IsDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

// Converts the letters a to z only, so the result does not depend on the locale.
wchar_t Upper(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Where the session id opens, or npos when the name has no braces in the right order.
size_t OpeningBrace(std::wstring const& name)
{
    // The last pair of braces counts, so braces in a folder's name do no harm: in
    // "/a/{x}/{GUID}-H.kxt" the second pair is used.
    size_t const open = name.rfind(L'{');
    size_t const close = name.rfind(L'}');
    if (open == std::wstring::npos || close == std::wstring::npos || open >= close)
        return std::wstring::npos;
    return open;
}

// Reads decimal digits from pos, saturating at INT_MAX; pos ends after them.
int ReadNumber(std::wstring const& text, size_t& pos)
{
    long long number = 0;
    // Capping at every digit keeps the product far inside long long however many digits follow.
    // For "12C.kxt" the result is 12 and pos rests on the "C".
    for (; pos < text.size() && IsDigit(text[pos]); ++pos)
        number = std::min<long long>(number * 10 + (text[pos] - L'0'), INT_MAX);
    return static_cast<int>(number);
}

// The absolute form of a folder's path, without a trailing separator; empty when it cannot be formed.
std::wstring AbsoluteFolder(wchar_t const* path)
{
    std::string utf8;
    if (!CKXString::ToUTF8(path, utf8) || utf8.empty())
        return std::wstring();
    std::string absolute;
    try
    {
        absolute = boost::filesystem::absolute(utf8).string();
    }
    catch (std::exception const&)
    {
        // The working folder is gone: a relative path names nothing that can be sampled.
        return std::wstring();
    }
    std::wstring wide;
    if (!CKXString::ToWide(absolute, wide))
        return std::wstring();
    // The size test keeps a lone "/" intact, while "/a//" becomes "/a". JoinPath relies on this,
    // since it adds a separator itself.
    while (wide.size() > 1 && IsSeparator(wide.back()))
        wide.pop_back();
    return wide;
}

std::wstring JoinPath(std::wstring const& folder, std::wstring const& name)
{
    return folder + NKXConsts::PATH_SEPARATOR + name;
}

CKXLogManager* Log()
{
    return CKXLogManager::GetInstance();
}
} // namespace

// The file list starts empty. The two flags steer the draw later: the crash flag picks the
// starting file, and the unexpected-close flag says that one more file stands before the header.
CKXTranscriptSampler::CKXSession::CKXSession(std::wstring sessionId, bool crashed, bool unexpectedClose)
    : m_bCrashed(crashed), m_bUnexpectedClose(unexpectedClose), m_sId(std::move(sessionId))
{
}

CKXTranscriptSampler::CKXTranscriptSampler() : m_ullTotalSize(0), m_unTotalCount(0)
{
    std::random_device device;
    m_randomEngine.seed(device());
}

CKXTranscriptSampler::~CKXTranscriptSampler() = default;

// Accepts a bare name or a whole path. After the GUID and a hyphen it takes "H", "XC", digits with
// an optional "C", or "i" with optional digits and an optional "C", and then the extension, as in
// "-12C.kxt" or "-i3.kxt". The extension may be in either case; the suffix letters may not.
bool CKXTranscriptSampler::isValidTranscriptName(std::wstring const& name)
{
    size_t const b = OpeningBrace(name);
    // The brace has to open the file's own name, so "x{GUID}-H.kxt" is refused.
    if (b == std::wstring::npos || (b > 0 && !IsSeparator(name[b - 1])))
        return false;
    // With this length every fixed offset used below, up to the first suffix character, lies
    // inside the string.
    if (name.size() <= b + SUFFIX_START)
        return false;
    for (size_t hyphen : GUID_HYPHENS)
    {
        if (name[b + hyphen] != L'-')
            return false;
    }
    if (name.rfind(L'}') != b + GUID_CLOSE || name[b + SUFFIX_HYPHEN] != L'-')
        return false;

    size_t pos = b + SUFFIX_START;
    if (name[pos] == L'H')
    {
        ++pos;
    }
    else if (name.compare(pos, 2, L"XC") == 0)
    {
        pos += 2;
    }
    else if (IsDigit(name[pos]) || name[pos] == L'i')
    {
        bool const installer = name[pos] == L'i';
        if (installer)
            ++pos;
        size_t const digits = pos;
        ReadNumber(name, pos);
        // A plain number needs at least one digit, whereas an installer transcript may consist of
        // the "i" alone, which extractTranscriptId reads as 0.
        if (!installer && pos == digits)
            return false;
        if (pos < name.size() && name[pos] == L'C')
            ++pos;
    }
    else
    {
        return false;
    }

    std::wstring const extension(TRANSCRIPT_EXTENSION);
    // Exactly the extension's length must remain, which refuses trailing text and also keeps the
    // indexing below in range.
    if (name.size() - pos != extension.size())
        return false;
    for (size_t i = 0; i < extension.size(); ++i)
    {
        if (Upper(name[pos + i]) != extension[i])
            return false;
    }
    return true;
}

int CKXTranscriptSampler::extractTranscriptId(std::wstring const& name)
{
    if (!isValidTranscriptName(name))
        return INVALID_ID;
    // A valid name has no hyphen after the one that follows the closing brace, so the last hyphen
    // always leads to the suffix.
    size_t pos = name.rfind(L'-') + 1;
    if (name[pos] == L'H')
        return HEADER_ID;
    if (name[pos] == L'X')
        return UNEXPECTED_CLOSE_ID;
    if (name[pos] == L'i')
        ++pos;
    return ReadNumber(name, pos);
}

// Looks only at the two characters before the extension and does not validate the name. "-3C.kxt"
// is crash-marked, while "-XC.kxt" is not, because its "C" belongs to the unexpected-close suffix.
bool CKXTranscriptSampler::isCrashMarked(std::wstring const& path)
{
    return path.size() >= BEFORE_MARK_FROM_END && path[path.size() - MARK_FROM_END] == L'C' &&
           path[path.size() - BEFORE_MARK_FROM_END] != L'X';
}

bool CKXTranscriptSampler::isUnexpectedClose(std::wstring const& path)
{
    return path.size() >= BEFORE_MARK_FROM_END && path[path.size() - MARK_FROM_END] == L'C' &&
           path[path.size() - BEFORE_MARK_FROM_END] == L'X';
}

bool CKXTranscriptSampler::isInstallerTranscript(std::wstring const& path)
{
    if (!isValidTranscriptName(path))
        return false;
    size_t const hyphen = path.rfind(L'-');
    return path[hyphen + 1] == L'i';
}

// Returns the id without its braces, or an empty string when there are none in the right order.
std::wstring CKXTranscriptSampler::sessionIdOf(std::wstring const& path)
{
    size_t const open = path.rfind(L'{');
    size_t const close = path.rfind(L'}');
    if (open == std::wstring::npos || close == std::wstring::npos || open >= close)
        return std::wstring();
    return path.substr(open + 1, close - open - 1);
}

// With nRSFlag 1 the call only trims: it returns without touching the remaining sessions unless a
// disk limit is exceeded. With 0 it always draws, and installer transcripts take part. Either way
// a draw deletes the session files it leaves out, so a call that gets that far loses data by
// design.
void CKXTranscriptSampler::PerformRandomSelection(wchar_t const* sTranscriptPath, wchar_t const* sPayloadPath,
                                                  wchar_t const* sInstallerTransPath, int nRSFlag)
{
    Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG,
                 "CKXTranscriptSampler::PerformRandomSelection(sTranscriptPath=%W, sPayloadPath=%W, "
                 "sInstallerTransPath=%W, nRSFlag=%d)",
                 sTranscriptPath, sPayloadPath, sInstallerTransPath, nRSFlag);
    // The same object serves one selection after another. Clearing before the first return also
    // means that a failed folder check leaves no payload groups of an earlier selection behind.
    m_ullTotalSize = 0;
    m_unTotalCount = 0;
    m_selection.clear();
    m_payloadGroups.clear();
    m_transcriptSessions.clear();
    m_markedTranscriptSessions.clear();
    m_payloadSessions.clear();
    m_markedPayloadSessions.clear();
    m_sInstallerTransPath.clear();

    if (!checkDirectoryExist(sTranscriptPath, m_sTranscriptPath) || !checkDirectoryExist(sPayloadPath, m_sPayloadPath))
        return;
    if (sInstallerTransPath != nullptr)
        m_sInstallerTransPath = AbsoluteFolder(sInstallerTransPath);

    // Both folders must be read before the check, which can move a transcript from a session of
    // one folder into the same session of the other.
    gatherTranscriptsInfo(m_sTranscriptPath, m_markedTranscriptSessions, m_transcriptSessions);
    gatherTranscriptsInfo(m_sPayloadPath, m_markedPayloadSessions, m_payloadSessions);
    checkTranscriptsInfo();

    if (nRSFlag == 1)
    {
        CKXStaticConfig& settings = *CKXConfigManager::GetInstance()->GetStaticConfig();
        long long const maxSize = settings.GetLongLong(NKXConsts::CONFIG_MAX_DISK_ALLOWABLE_SIZE, false);
        int const maxCount = settings.GetInt(NKXConsts::CONFIG_MAX_FILE_COUNT, false);
        // A negative limit switches that limit off, and the sign is tested before the cast because
        // a negative value would turn into a huge unsigned one. Reaching a limit exactly is still
        // allowed: with a maximum of 100 files, the 101st triggers the draw.
        bool const overSize = maxSize >= 0 && m_ullTotalSize > static_cast<std::uint64_t>(maxSize);
        bool const overCount = maxCount >= 0 && m_unTotalCount > static_cast<std::uint32_t>(maxCount);
        if (overSize)
            Log()->Log(CKXLogManager::KX_LOG_WARNING, "Max disk space reached.\n");
        if (overCount)
            Log()->Log(CKXLogManager::KX_LOG_WARNING, "Transcript count reached max file count limit.\n");
        if (!overSize && !overCount)
            return;
    }

    Log()->Log(CKXLogManager::KX_LOG_INFO, "Random selection process occurred.\n");
    if (PAYLOAD_FILE_COUNT == 0)
        computePayloadFileCount();
    sample(nRSFlag);
    persistPayloads(nRSFlag);
}

// Estimates how many transcripts fill one payload once compressed. With a limit of 1,000,000
// bytes, a ratio of 10 and transcripts of 51,200 bytes, 10,000,000 / 51,200 gives 195.
void CKXTranscriptSampler::computePayloadFileCount()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    CKXStaticConfig& settings = *manager->GetStaticConfig();
    long long const payloadLimit = manager->GetMaxPayloadSize();
    int const ratio = settings.GetInt(NKXConsts::CONFIG_EXPECTED_COMPRESSION_RATIO, false);
    long long transcriptSize = settings.GetLongLong(NKXConsts::CONFIG_MAX_TRANSCRIPT_FILE_SIZE, false);
    // The setting may be 0 (also written by the server), which would divide by zero here.
    if (transcriptSize <= 0)
        transcriptSize = DEFAULT_MAX_TRANSCRIPT_FILE_SIZE;
    auto const expected = static_cast<long long>(static_cast<double>(payloadLimit) * static_cast<double>(ratio));
    // A small limit can make the division yield 0, which would select nothing, so the count never
    // falls below the minimum. The upper bound makes the cast to int exact.
    long long const count = std::clamp<long long>(expected / transcriptSize, MIN_PAYLOAD_FILE_COUNT, INT_MAX);
    PAYLOAD_FILE_COUNT = static_cast<int>(count);
}

// Creates the folder when it is absent. Only a true result sets a usable absolutePath; on false
// the caller has to give up the selection.
bool CKXTranscriptSampler::checkDirectoryExist(wchar_t const* path, std::wstring& absolutePath)
{
    if (path == nullptr)
        return false;
    if (!CKXUtil::FileExist(path))
    {
        bool const created = CKXStaticInterUtil::CreateDirectoryThruPath(path);
        Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG,
                     "CKXTranscriptSampler::PerformRandomSelection(): Specified transcript directory %W%s", path,
                     created ? " does not exist, created.\n" : " does not exist, creation failed.\n");
        if (!created)
            return false;
    }
    else if (!CKXStaticInterUtil::CreateDirectoryThruPath(path))
    {
        // A file in the folder's place: moving transcripts "into" it would lose them.
        Log()->LogVA(CKXLogManager::KX_LOG_ERROR, "CKXTranscriptSampler::PerformRandomSelection(): %W is not a folder",
                     path);
        return false;
    }
    absolutePath = AbsoluteFolder(path);
    return !absolutePath.empty();
}

// Sorts one folder's transcripts into sessions. Within a folder a session id is in either the
// marked or the plain map, never in both, whatever order the files are listed in.
void CKXTranscriptSampler::gatherTranscriptsInfo(std::wstring const& folder, CKXSessionMap& marked,
                                                 CKXSessionMap& plain)
{
    for (CKXDirectoryIterator entry(folder), end; entry != end; ++entry)
    {
        std::wstring const& path = entry.EntryPath();
        // A symbolic link named like a transcript would carry another file into a payload.
        if (entry.EntryIsFolder() || !isValidTranscriptName(path) || !CKXUtil::IsRegularFile(path.c_str()))
            continue;
        ++m_unTotalCount;
        m_ullTotalSize += entry.EntrySize();

        std::wstring const id = sessionIdOf(path);
        bool const crashed = isCrashMarked(path);
        bool const unexpectedClose = isUnexpectedClose(path);
        bool const isMarked = crashed || unexpectedClose;

        auto markedSession = marked.find(id);
        if (markedSession != marked.end())
        {
            markedSession->second.m_files.push_back(path);
            // The flags accumulate, since one session can hold both a crash-marked and an
            // unexpected-close transcript.
            markedSession->second.m_bCrashed = markedSession->second.m_bCrashed || crashed;
            markedSession->second.m_bUnexpectedClose = markedSession->second.m_bUnexpectedClose || unexpectedClose;
            continue;
        }
        auto plainSession = plain.find(id);
        if (plainSession != plain.end())
        {
            plainSession->second.m_files.push_back(path);
            if (isMarked)
            {
                // The first marked file moves the whole session over. With "-H", "-1" and "-2C"
                // read in that order, the first two collect in the plain map and the third takes
                // them along to the marked one. Plain assignment is enough, because a plain
                // session has neither flag set.
                plainSession->second.m_bCrashed = crashed;
                plainSession->second.m_bUnexpectedClose = unexpectedClose;
                marked.insert(std::move(*plainSession));
                plain.erase(plainSession);
            }
            continue;
        }
        CKXSession session(id, crashed, unexpectedClose);
        session.m_files.push_back(path);
        (isMarked ? marked : plain).emplace(id, std::move(session));
    }
}

void CKXTranscriptSampler::checkTranscriptsInfo()
{
    // The payload sessions go first. A lone unexpected-close transcript is later inserted at the
    // front of a payload session, and that gives the right order only if the header already leads
    // it.
    checkSessions(m_markedPayloadSessions, true, false);
    checkSessions(m_payloadSessions, true, false);
    checkSessions(m_markedTranscriptSessions, false, true);
    checkSessions(m_transcriptSessions, false, false);
}

// Deletes the session's files from disk and steps the iterator to the next session. The caller
// must continue without incrementing it, and references into the erased session are no longer
// valid.
void CKXTranscriptSampler::removeSession(CKXSessionMap& sessions, CKXSessionMap::iterator& session)
{
    for (std::wstring const& file : session->second.m_files)
        CKXUtil::RemoveFile(file.c_str());
    session = sessions.erase(session);
}

// Leaves the files of each surviving session in the order the draw relies on: the unexpected-close
// transcript if there is one, then the header, then the others. Sessions that cannot be used are
// deleted from disk as well as from the map.
void CKXTranscriptSampler::checkSessions(CKXSessionMap& sessions, bool payloadFolder, bool markedTranscripts)
{
    for (auto session = sessions.begin(); session != sessions.end();)
    {
        CKXSession& current = session->second;
        std::vector<std::wstring>& files = current.m_files;
        if (files.empty())
        {
            ++session;
            continue;
        }
        if (files.size() == 1)
        {
            // An unexpected-close transcript is the one kind that may stand alone; any other
            // single file lacks either its header or its content.
            if (!isUnexpectedClose(files.front()))
            {
                Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG,
                             "CKXTranscriptSampler::checkTranscriptsInfo(): Session %W should contain at least 2 "
                             "transcripts including header.\n",
                             current.m_sId.c_str());
                removeSession(sessions, session);
                continue;
            }
            auto payloadSession = m_markedPayloadSessions.find(current.m_sId);
            if (markedTranscripts && payloadSession != m_markedPayloadSessions.end())
            {
                std::vector<std::wstring>& payloadFiles = payloadSession->second.m_files;
                payloadFiles.insert(payloadFiles.begin(), files.front());
                // Without the flag the samplers would take the joined transcript for the session's header.
                payloadSession->second.m_bUnexpectedClose = true;
                // Only the map entry goes. The file stays on disk because the payload session
                // lists it now, so removeSession would be wrong here.
                session = sessions.erase(session);
                continue;
            }
            ++session;
            continue;
        }

        // Maps each transcript id to the position of the first file that has it; emplace ignores a
        // later file with the same id.
        std::map<int, size_t> firstOfId;
        int largest = 0;
        int smallest = 0;
        bool invalid = false;
        for (size_t i = 0; i < files.size(); ++i)
        {
            int const id = extractTranscriptId(files[i]);
            if (id < UNEXPECTED_CLOSE_ID)
            {
                Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG,
                             "CKXTranscriptSampler::checkTranscriptsInfo(): Transcript %W  has invalid ID.\n",
                             files[i].c_str());
                invalid = true;
                break;
            }
            firstOfId.emplace(id, i);
            largest = std::max(largest, id);
            smallest = std::min(smallest, id);
        }
        if (invalid)
        {
            removeSession(sessions, session);
            continue;
        }
        if (firstOfId.count(HEADER_ID) == 0)
        {
            Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG,
                         "CKXTranscriptSampler::checkTranscriptsInfo(): Header transcript missing in session %W\n",
                         current.m_sId.c_str());
            removeSession(sessions, session);
            continue;
        }
        // Gaps are accepted in the payload folder, since a draw may have moved only some of a
        // session's transcripts there.
        if (payloadFolder)
        {
            orderPayloadSession(files, firstOfId, smallest);
            ++session;
            continue;
        }

        // The numbering may start above 1 but must have no gap after that: ids 0, 3, 4, 5 pass,
        // while 0, 3, 5 lose the session because 4 is missing. A session without any numbered
        // transcript is removed too.
        auto const firstNumbered = firstOfId.upper_bound(HEADER_ID);
        if (firstNumbered == firstOfId.end())
        {
            removeSession(sessions, session);
            continue;
        }
        int const first = firstNumbered->first;
        int missing = 0;
        for (int id = first; id <= largest && missing == 0; ++id)
        {
            if (firstOfId.count(id) == 0)
                missing = id;
        }
        if (missing != 0)
        {
            Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG,
                         "CKXTranscriptSampler::checkTranscriptsInfo(): Transcript with ID %d in session %W is "
                         "missing.\n",
                         missing, current.m_sId.c_str());
            removeSession(sessions, session);
            continue;
        }
        std::vector<std::wstring> ordered;
        // Room for the header and the numbered transcripts: ids 3 to 5 give 5 - 3 + 2 = 4. An
        // unexpected-close transcript may make the vector grow once more.
        ordered.reserve(static_cast<size_t>(largest - first) + 2);
        auto const unexpectedClose = firstOfId.find(UNEXPECTED_CLOSE_ID);
        if (unexpectedClose != firstOfId.end())
            ordered.push_back(files[unexpectedClose->second]);
        ordered.push_back(files[firstOfId.at(HEADER_ID)]);
        for (int id = first; id <= largest; ++id)
            ordered.push_back(files[firstOfId.at(id)]);
        files = std::move(ordered);
        ++session;
    }
}

// Puts only the leading files in place by swapping and leaves the rest in no particular order.
// firstOfId must hold the header, and its positions must match files as passed in.
void CKXTranscriptSampler::orderPayloadSession(std::vector<std::wstring>& files, std::map<int, size_t> const& firstOfId,
                                               int smallest)
{
    size_t const header = firstOfId.at(HEADER_ID);
    if (smallest == UNEXPECTED_CLOSE_ID)
    {
        size_t const unexpectedClose = firstOfId.at(UNEXPECTED_CLOSE_ID);
        std::swap(files[0], files[unexpectedClose]);
        // The first swap may have carried the header to where the unexpected-close transcript stood.
        size_t const headerNow = header == 0 ? unexpectedClose : header;
        std::swap(files[1], files[headerNow]);
    }
    else
    {
        std::swap(files[0], files[header]);
    }
}

// Installer transcripts use up part of the count: with a count of 10 and 3 of them, 7 remain for
// the sessions. The selection can still end up larger than the count, because headers and
// unexpected-close transcripts are not counted.
void CKXTranscriptSampler::sample(int nRSFlag)
{
    if (nRSFlag == 0 && !m_sInstallerTransPath.empty())
        sampleInstallerTranscripts();
    int remainder = PAYLOAD_FILE_COUNT - static_cast<int>(m_selection.size());
    while (remainder > 0)
    {
        int const taken = singleRoundSelection(remainder);
        remainder -= taken;
        // A round that takes nothing is no reason to stop by itself, since it may just have used
        // up a session that had no countable files. Such a round erases that session, so the loop
        // ends.
        if (taken == 0 && allSessionsEmpty())
            break;
    }
    m_payloadGroups.push_back(m_selection);
}

bool CKXTranscriptSampler::allSessionsEmpty() const
{
    return m_markedTranscriptSessions.empty() && m_markedPayloadSessions.empty() && m_transcriptSessions.empty() &&
           m_payloadSessions.empty();
}

// Draws from one session per round. The random bit decides only which folder comes first; marked
// sessions of either folder go before plain ones.
int CKXTranscriptSampler::singleRoundSelection(int remainder)
{
    bool const transcriptsFirst = (m_randomEngine() & 1U) != 0;
    CKXSessionMap* const order[] = {
        transcriptsFirst ? &m_markedTranscriptSessions : &m_markedPayloadSessions,
        transcriptsFirst ? &m_markedPayloadSessions : &m_markedTranscriptSessions,
        transcriptsFirst ? &m_transcriptSessions : &m_payloadSessions,
        transcriptsFirst ? &m_payloadSessions : &m_transcriptSessions,
    };
    for (CKXSessionMap* sessions : order)
    {
        if (!sessions->empty())
            return sampleInSessionColl(*sessions, remainder);
    }
    return 0;
}

// Both bounds are included. For 3 to 7, a drawn 12 gives 12 % 5 + 3 = 5.
unsigned int CKXTranscriptSampler::randomNumberBetween(unsigned int low, unsigned int high)
{
    if (high < low)
        return 0;
    if (high == low)
        return high;
    auto const drawn = static_cast<unsigned int>(m_randomEngine());
    // For the full range, high - low + 1 would wrap to 0 and the modulo below would divide by
    // zero.
    if (low == 0 && high == UINT_MAX)
        return drawn;
    return drawn % (high - low + 1) + low;
}

// Picks at random among the sessions with the most files and returns how many counted files it
// took. A return of 0 for a non-empty map means that a session was erased.
int CKXTranscriptSampler::sampleInSessionColl(CKXSessionMap& sessions, int remainder)
{
    if (sessions.empty())
        return 0;
    size_t most = 0;
    for (auto const& entry : sessions)
        most = std::max(most, entry.second.m_files.size());
    std::vector<CKXSessionMap::iterator> candidates;
    for (auto entry = sessions.begin(); entry != sessions.end(); ++entry)
    {
        if (entry->second.m_files.size() == most)
            candidates.push_back(entry);
    }
    auto const picked = candidates[randomNumberBetween(0, static_cast<unsigned int>(candidates.size() - 1))];
    std::vector<std::wstring>& files = picked->second.m_files;
    // An empty session is erased so that the selection loop always makes progress.
    if (files.empty())
    {
        sessions.erase(picked);
        return 0;
    }

    // The unexpected-close transcript and the header come along with the session and do not count.
    if (picked->second.m_bUnexpectedClose)
    {
        m_selection.push_back(files.front());
        files.erase(files.begin());
        if (files.empty())
        {
            sessions.erase(picked);
            return 0;
        }
    }
    m_selection.push_back(files.front());
    files.erase(files.begin());
    if (files.empty())
    {
        sessions.erase(picked);
        return 0;
    }

    // A position equal to the size means that no start is chosen yet. A crashed session starts at
    // its crash-marked file, so the transcripts around the crash are taken first; others start at
    // random.
    size_t position = files.size();
    if (picked->second.m_bCrashed)
    {
        auto const crash = std::find_if(files.begin(), files.end(), isCrashMarked);
        if (crash != files.end())
            position = static_cast<size_t>(crash - files.begin());
    }
    if (position == files.size())
        position = randomNumberBetween(0, static_cast<unsigned int>(files.size() - 1));

    // From the starting file back to the oldest, then onwards from the file after the start.
    int taken = 0;
    // With transcripts 1 to 5, a start at 3 and a remainder of 4, this takes 3, 2, 1 and then 4,
    // leaving 5 to be deleted. The loop ends with the session used up or the remainder filled, so
    // no session is drawn from twice and its header is taken just once.
    while (taken < remainder && !files.empty())
    {
        m_selection.push_back(files[position]);
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(position));
        ++taken;
        if (position > 0)
            --position;
    }
    if (files.empty())
        sessions.erase(picked);
    return taken;
}

std::vector<std::wstring> CKXTranscriptSampler::getherInstallerTranscriptsInfo() const
{
    std::vector<std::wstring> installerTranscripts;
    for (CKXDirectoryIterator entry(m_sInstallerTransPath), end; entry != end; ++entry)
    {
        std::wstring const& path = entry.EntryPath();
        if (!entry.EntryIsFolder() && isInstallerTranscript(path) && CKXUtil::IsRegularFile(path.c_str()))
            installerTranscripts.push_back(path);
    }
    std::sort(installerTranscripts.begin(), installerTranscripts.end(), installerTransComp);
    return installerTranscripts;
}

// Installer transcripts that no longer fit stay in their folder for a later selection: they are in
// no session map, so nothing here deletes them.
void CKXTranscriptSampler::sampleInstallerTranscripts()
{
    for (std::wstring const& path : getherInstallerTranscriptsInfo())
    {
        if (m_selection.size() >= static_cast<size_t>(PAYLOAD_FILE_COUNT))
            break;
        m_selection.push_back(path);
    }
}

// Keeps a session's files together and compares their numbers as numbers, so "i2" comes before
// "i10", which a comparison of the text would reverse.
bool CKXTranscriptSampler::installerTransComp(std::wstring const& first, std::wstring const& second)
{
    std::wstring const firstId = sessionIdOf(first);
    std::wstring const secondId = sessionIdOf(second);
    if (firstId != secondId)
        return firstId < secondId;
    return extractTranscriptId(first) < extractTranscriptId(second);
}

void CKXTranscriptSampler::persistPayloads(int /*nRSFlag*/)
{
    for (CKXSessionMap* sessions :
         {&m_markedTranscriptSessions, &m_transcriptSessions, &m_markedPayloadSessions, &m_payloadSessions})
    {
        for (auto const& entry : *sessions)
        {
            for (std::wstring const& file : entry.second.m_files)
                CKXUtil::RemoveFile(file.c_str());
        }
    }
    if (m_payloadGroups.empty())
        return;
    CKXPersisting persisting;
    persistGroup(m_payloadGroups.front(), persisting);
    finishPersisting(persisting);
}

void CKXTranscriptSampler::persistGroup(std::vector<std::wstring>& group, CKXPersisting& persisting) const
{
    // Per session the header first, then the rest by transcript id.
    auto rank = [](std::wstring const& file)
    {
        int const id = extractTranscriptId(file);
        return std::make_pair(sessionIdOf(file), id == HEADER_ID ? INVALID_ID : id);
    };
    std::vector<std::wstring> order(group);
    std::stable_sort(order.begin(), order.end(),
                     [&rank](std::wstring const& first, std::wstring const& second)
                     { return rank(first) < rank(second); });
    std::vector<std::wstring> inPayload;
    inPayload.reserve(group.size());
    for (std::wstring const& file : order)
    {
        auto const earlier = persisting.moved.find(file);
        if (earlier != persisting.moved.end())
        {
            inPayload.push_back(earlier->second);
            continue;
        }
        std::wstring const session = sessionIdOf(file);
        if (persisting.stopped.count(session) != 0)
            continue;
        std::wstring const target = JoinPath(m_sPayloadPath, CKXUtil::GetFilenameFromAbsolutePath(file.c_str(), false));
        bool const copyHeader = extractTranscriptId(file) == HEADER_ID && file != target;
        bool const placed = copyHeader ? CKXUtil::CopyFile(file.c_str(), target.c_str())
                                       : CKXUtil::MoveFileOrDirectory(file.c_str(), target.c_str());
        // Deleting a file that cannot be moved would lose it unsent: it stays for the next selection, and so do
        // the later files of its session, which would otherwise be left with a gap the next selection refuses.
        if (!placed)
        {
            Log()->LogVA(CKXLogManager::KX_LOG_WARNING,
                         "%W cannot be moved into the payload folder; it and the later files of its session stay "
                         "for the next send",
                         file.c_str());
            persisting.stopped.insert(session);
            continue;
        }
        if (copyHeader)
            persisting.copiedHeaders.emplace(session, file);
        persisting.moved.emplace(file, target);
        inPayload.push_back(target);
    }
    std::sort(inPayload.begin(), inPayload.end());
    inPayload.erase(std::unique(inPayload.begin(), inPayload.end()), inPayload.end());
    group = std::move(inPayload);
}

void CKXTranscriptSampler::finishPersisting(CKXPersisting const& persisting)
{
    for (auto const& [session, original] : persisting.copiedHeaders)
    {
        if (persisting.stopped.count(session) == 0)
            CKXUtil::RemoveFile(original.c_str());
    }
}

void CKXTranscriptSampler::RestoreInstallerTranscripts(wchar_t const* payloadPath, wchar_t const* installerPath)
{
    if (payloadPath == nullptr || installerPath == nullptr)
        return;
    std::wstring folder(installerPath);
    // The empty test comes first because back() needs at least one character.
    if (folder.empty() || folder.back() != NKXConsts::PATH_SEPARATOR[0])
        folder += NKXConsts::PATH_SEPARATOR;
    for (CKXDirectoryIterator entry(payloadPath), end; entry != end; ++entry)
    {
        std::wstring const& path = entry.EntryPath();
        if (entry.EntryIsFolder() || !isInstallerTranscript(path))
            continue;
        std::wstring const target = folder + CKXUtil::GetFilenameFromAbsolutePath(path.c_str(), false);
        // One that cannot go back stays in the payload folder, where the next selection finds it.
        CKXUtil::MoveFileOrDirectory(path.c_str(), target.c_str());
    }
}

void CKXTranscriptSampler::KeepHeadersStillNeeded(std::vector<std::wstring>& sent)
{
    std::set<std::wstring> const listed(sent.begin(), sent.end());
    // The sessions of each folder that hold a transcript not on the list.
    std::map<std::wstring, std::set<std::wstring>> unsentSessions;
    std::set<std::wstring> needed;
    for (std::wstring const& file : listed)
    {
        if (extractTranscriptId(file) != HEADER_ID)
            continue;
        size_t const slash = file.rfind(NKXConsts::PATH_SEPARATOR[0]);
        std::wstring const folder = slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
        auto found = unsentSessions.find(folder);
        if (found == unsentSessions.end())
        {
            found = unsentSessions.emplace(folder, std::set<std::wstring>()).first;
            for (CKXDirectoryIterator entry(folder), end; entry != end; ++entry)
            {
                std::wstring const& path = entry.EntryPath();
                if (!entry.EntryIsFolder() && extractTranscriptId(path) != HEADER_ID &&
                    extractTranscriptId(path) != INVALID_ID && listed.count(path) == 0)
                    found->second.insert(sessionIdOf(path));
            }
        }
        if (found->second.count(sessionIdOf(file)) != 0)
        {
            Log()->LogVA(CKXLogManager::KX_LOG_INFO, "Header %W is kept: transcripts of its session are unsent",
                         file.c_str());
            needed.insert(file);
        }
    }
    sent.erase(std::remove_if(sent.begin(), sent.end(),
                              [&needed](std::wstring const& file) { return needed.count(file) != 0; }),
               sent.end());
}

namespace
{
bool IsGuidAt(std::wstring const& name, size_t at)
{
    size_t constexpr GUID_LENGTH = 38;
    // The 38 characters are the GUID's 36 and its two braces. The length test guards substr, which
    // throws when the start lies past the end.
    return name.size() >= at + GUID_LENGTH && CKXUtil::IsGuid(name.substr(at, GUID_LENGTH));
}

bool EndsWithText(std::wstring const& text, std::wstring const& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "{GUID}.zip.{GUID}.part": an archive that was being written.
bool IsArchiveLeftover(std::wstring const& name)
{
    std::wstring const zip = L".zip.";
    std::wstring const part = L".part";
    size_t constexpr GUID_LENGTH = 38;
    // The exact length, 2 * 38 + 5 + 5 = 86, leaves no room for other text between the pieces and
    // keeps every comparison in range.
    return name.size() == 2 * GUID_LENGTH + zip.size() + part.size() && IsGuidAt(name, 0) &&
           name.compare(GUID_LENGTH, zip.size(), zip) == 0 && IsGuidAt(name, GUID_LENGTH + zip.size()) &&
           EndsWithText(name, part);
}

// A file of the transcript folders followed by "." and the six characters of a temporary name.
bool IsReplaceLeftover(std::wstring const& name)
{
    size_t constexpr RANDOM_LENGTH = 6;
    // The name must hold more than the dot and the random characters, as in "{GUID}-H.kxt.a1B2c3".
    if (name.size() <= RANDOM_LENGTH + 1 || name[name.size() - RANDOM_LENGTH - 1] != L'.')
        return false;
    for (size_t at = name.size() - RANDOM_LENGTH; at < name.size(); ++at)
    {
        wchar_t const c = name[at];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z')))
            return false;
    }
    std::wstring const base = name.substr(0, name.size() - RANDOM_LENGTH - 1);
    size_t constexpr GUID_LENGTH = 38;
    bool const archive = base.size() == GUID_LENGTH + 4 && IsGuidAt(base, 0) && EndsWithText(base, L".zip");
    // The GUID test also guarantees the 38 characters without which compare would throw. This form
    // needs its own test because isValidTranscriptName refuses the "-si" suffix.
    bool const systemInfo = IsGuidAt(base, 0) && base.compare(GUID_LENGTH, std::wstring::npos, L"-si.kxt") == 0;
    return archive || systemInfo || CKXTranscriptSampler::isValidTranscriptName(base);
}
} // namespace

void CKXTranscriptSampler::RemoveStaleLeftovers(wchar_t const* folder, long long maxAgeSeconds)
{
    if (folder == nullptr || *folder == L'\0')
        return;
    long long const now = CKXUtil::GetGTMTimestamp() / 1000;
    for (CKXDirectoryIterator entry(folder), end; entry != end; ++entry)
    {
        std::wstring const& path = entry.EntryPath();
        std::wstring const name = CKXUtil::GetFilenameFromAbsolutePath(path.c_str(), false);
        if (!IsArchiveLeftover(name) && !IsReplaceLeftover(name))
            continue;
        std::string utf8;
        struct stat info
        {
        };
        // lstat looks at a symbolic link itself, so links fail the regular-file test and stay. A
        // file must be strictly older than the limit: with 3600 seconds, one of exactly 3600 is
        // kept, as is one dated in the future. If the conversion or lstat fails, the file is left
        // alone.
        if (!CKXString::ToUTF8(path, utf8) || ::lstat(utf8.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
            now - static_cast<long long>(info.st_mtime) <= maxAgeSeconds)
            continue;
        if (CKXUtil::RemoveFile(path.c_str()))
            Log()->LogVA(CKXLogManager::KX_LOG_DEVDBG, "Removed the leftover %W", path.c_str());
    }
}
