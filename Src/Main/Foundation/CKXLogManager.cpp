#include "Foundation/CKXLogManager.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ace/Event_Handler.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>

#include "Foundation/CKXReactor.h"
#include "Foundation/CKXString.h"
#include "Frameworks/CKXStaticInterUtil.h"
#include "Platform/CKXPlatformFolders.h"
#include "Platform/CKXPlatformOpener.h"

namespace
{
char const* const LEVEL_PREFIXES[] = {"None", "Error", "Warning", "Info", "Dbg", "Devdbg"};
char const* const NULL_TEXT = "(null)";
// The log records paths and the facade's arguments: readable by its user only.
mode_t const LOG_FILE_MODE = 0600;
long long const BYTES_PER_KIB = 1024;

bool IsValidLevel(int level)
{
    return level >= CKXLogManager::KX_LOG_NONE && level <= CKXLogManager::KX_LOG_DEVDBG;
}

// The local time as "2026-03-01 09:05:07.004512".
void AppendLocalTime(std::string& out)
{
    struct timeval now = {};
    ::gettimeofday(&now, nullptr);
    struct tm local = {};
    time_t const seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long>(now.tv_usec));
    out += buffer;
}

// snprintf of one conversion whose spec was rebuilt from the caller's format; sized in two passes.
template <typename T> void AppendConversion(std::string& out, std::string const& spec, T value)
{
    char small[64];
    int const needed = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (needed < 0)
        return;
    if (static_cast<size_t>(needed) < sizeof small)
    {
        out.append(small, static_cast<size_t>(needed));
        return;
    }
    size_t const start = out.size();
    out.resize(start + static_cast<size_t>(needed) + 1);
    std::snprintf(&out[start], static_cast<size_t>(needed) + 1, spec.c_str(), value);
    out.resize(start + static_cast<size_t>(needed));
}

// Wide text as UTF-8 whatever the locale; a character that has no UTF-8 form becomes "?".
std::string WideToUTF8(wchar_t const* text)
{
    std::wstring const wide(text);
    std::string utf8;
    if (CKXString::ToUTF8(wide, utf8))
        return utf8;
    utf8.clear();
    for (wchar_t character : wide)
    {
        std::string one;
        utf8 += CKXString::ToUTF8(std::wstring(1, character), one) ? one : std::string("?");
    }
    return utf8;
}

// A text argument with the caller's flags, width and precision.
void AppendText(std::string& out, std::string const& spec, char const* text)
{
    if (text == nullptr)
        text = NULL_TEXT;
    if (spec == "%")
        out += text;
    else
        AppendConversion(out, spec + "s", text);
}

// "l", "z", "j" and "t" all take an argument of the size of long on this platform.
static_assert(sizeof(size_t) == sizeof(long) && sizeof(intmax_t) == sizeof(long) && sizeof(ptrdiff_t) == sizeof(long),
              "integer arguments are read by their size");

bool IsLongLength(std::string const& length)
{
    return length == "l" || length == "z" || length == "j" || length == "t";
}

struct CKXConversionSpec
{
    std::string printfSpec; // "%", flags, width and precision, with "*" resolved
    std::string length;     // hh, h, l, ll, L, z, j or t
    char conversion = '\0';
    size_t end = 0; // index just past the directive
};

// Reads flags, width, precision and length after a "%". Widths given as "*" consume their int arguments
// here, in the order printf consumes them.
template <typename NextInt> CKXConversionSpec ParseSpec(char const* format, size_t start, NextInt nextInt)
{
    CKXConversionSpec spec;
    spec.printfSpec = "%";
    size_t i = start;
    while (format[i] != '\0' && std::strchr("-+ #0", format[i]) != nullptr)
        spec.printfSpec += format[i++];
    if (format[i] == '*')
    {
        spec.printfSpec += std::to_string(nextInt());
        ++i;
    }
    while (format[i] >= '0' && format[i] <= '9')
        spec.printfSpec += format[i++];
    if (format[i] == '.')
    {
        spec.printfSpec += format[i++];
        if (format[i] == '*')
        {
            spec.printfSpec += std::to_string(nextInt());
            ++i;
        }
        while (format[i] >= '0' && format[i] <= '9')
            spec.printfSpec += format[i++];
    }
    while (format[i] != '\0' && std::strchr("hlLzjt", format[i]) != nullptr)
        spec.length += format[i++];
    // "%t" is the thread id, not the length of a following conversion.
    if (spec.length == "t" && (format[i] == '\0' || std::strchr("diouxX", format[i]) == nullptr))
    {
        spec.length.clear();
        --i;
    }
    spec.conversion = format[i];
    spec.end = format[i] != '\0' ? i + 1 : i;
    return spec;
}

// Expands format into out. A directive it does not know is copied as it stands and consumes nothing.
void AppendFormatted(std::string& out, char const* format, va_list args, int savedErrno)
{
    size_t i = 0;
    while (format[i] != '\0')
    {
        char const* percent = std::strchr(format + i, '%');
        if (percent == nullptr)
        {
            out += format + i;
            return;
        }
        out.append(format + i, static_cast<size_t>(percent - (format + i)));
        size_t const start = static_cast<size_t>(percent - format) + 1;
        CKXConversionSpec const spec = ParseSpec(format, start, [&args] { return va_arg(args, int); });
        // The caller's spec with its length and conversion, as snprintf takes it.
        std::string full = spec.printfSpec;
        full += spec.length;
        full += spec.conversion;
        std::string const& l = spec.length;
        bool const integerLength =
            l.empty() || l == "hh" || l == "h" || l == "l" || l == "ll" || l == "z" || l == "j" || l == "t";
        switch (integerLength || std::strchr("diouxX", spec.conversion) == nullptr ? spec.conversion : '\0')
        {
        case 'd':
        case 'i':
            if (l == "ll")
                AppendConversion(out, full, va_arg(args, long long));
            else if (IsLongLength(l))
                AppendConversion(out, full, va_arg(args, long));
            else
                AppendConversion(out, full, va_arg(args, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (l == "ll")
                AppendConversion(out, full, va_arg(args, unsigned long long));
            else if (IsLongLength(l))
                AppendConversion(out, full, va_arg(args, unsigned long));
            else
                AppendConversion(out, full, va_arg(args, unsigned int));
            break;
        case 'q':
            AppendConversion(out, spec.printfSpec + "lld", static_cast<long long>(va_arg(args, int64_t)));
            break;
        case 'Q':
            AppendConversion(out, spec.printfSpec + "llu", static_cast<unsigned long long>(va_arg(args, uint64_t)));
            break;
        case 'c':
            AppendConversion(out, spec.printfSpec + "c", va_arg(args, int));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (l == "L")
                AppendConversion(out, full, va_arg(args, long double));
            else if (l.empty() || l == "l")
                AppendConversion(out, full, va_arg(args, double));
            else
                out.append(percent, format + spec.end);
            break;
        case 's':
            if (l != "l")
            {
                AppendText(out, spec.printfSpec, va_arg(args, char const*));
                break;
            }
            [[fallthrough]];
        case 'W':
        {
            wchar_t const* wide = va_arg(args, wchar_t const*);
            AppendText(out, spec.printfSpec, wide != nullptr ? WideToUTF8(wide).c_str() : nullptr);
            break;
        }
        case '@':
        case 'p':
            AppendConversion(out, spec.printfSpec + "p", va_arg(args, void*));
            break;
        case 'D':
            AppendLocalTime(out);
            break;
        case 'P':
            out += std::to_string(::getpid());
            break;
        case 't':
            out += std::to_string(static_cast<unsigned long>(::gettid()));
            break;
        case 'm':
            out += std::strerror(savedErrno);
            break;
        case '%':
            out += '%';
            break;
        default:
            out.append(percent, format + spec.end);
            break;
        }
        i = spec.end;
    }
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
void CutMessage(std::string& message)
{
    if (message.size() <= CKXLogManager::MAX_MESSAGE_BYTES)
        return;
    size_t cut = CKXLogManager::MAX_MESSAGE_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80)
        --cut;
    message.resize(cut);
}
// What the running configuration found of the log's settings (see Report).
enum EKXSettings
{
    KX_SETTINGS_UNKNOWN,
    KX_SETTINGS_READ,
    KX_SETTINGS_UNREADABLE,
};
std::atomic<int> s_nSettings{KX_SETTINGS_UNKNOWN};
} // namespace

// The size check, a repeating timer on ACE's reactor singleton, which the event-loop thread runs. Closing that
// reactor calls handle_close for every timer still scheduled; the timer then forgets the reactor, so the log
// released later cancels nothing on a reactor that is gone.
class CKXLogManager::CKXRotationTimer : public ACE_Event_Handler
{
public:
    explicit CKXRotationTimer(CKXLogManager& owner) : m_rOwner(owner) {}

    int handle_timeout(ACE_Time_Value const& /*now*/, void const* /*argument*/) override
    {
        m_rOwner.CheckRotation();
        return 0;
    }

    int handle_close(ACE_HANDLE /*handle*/, ACE_Reactor_Mask /*mask*/) override
    {
        reactor(nullptr);
        return 0;
    }

private:
    CKXLogManager& m_rOwner;
};

namespace
{
// The folder lookups' warnings, logged only while a log exists: the log's own folder is computed by them.
void LogFolderWarning(std::string const& text)
{
    if (CKXLogManager* log = CKXSingleton<CKXLogManager>::PeekInstance())
        log->LogVA(CKXLogManager::KX_LOG_WARNING, "%s", text.c_str());
}
} // namespace

CKXLogManager::CKXLogManager()
    : m_eLevel(KX_LOG_NONE), m_bInitialized(false), m_nFile(-1), m_llSizeLimit(0), m_nMaxFileCount(0)
{
    CKXPlatformFolders::SetWarningSink(&LogFolderWarning);
}

CKXLogManager::~CKXLogManager()
{
    try
    {
        m_bInitialized.store(false, std::memory_order_release);
        CancelRotationCheck();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_nFile >= 0)
            ::close(m_nFile);
        m_nFile = -1;
    }
    catch (...)
    {
    }
}

void CKXLogManager::Init(wchar_t const* folder, wchar_t const* filePath, long long maxFileSize, int maxFileCount,
                         EKXLogLevel level)
{
    try
    {
        bool scheduleCheck = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_bInitialized.load(std::memory_order_acquire) || folder == nullptr || filePath == nullptr ||
                !IsValidLevel(level) || maxFileCount < 1)
                return;

            // The full path is kept: the live file and its backups always carry the same name, however long.
            std::string pathUTF8;
            if (!CKXString::ToUTF8(std::wstring(filePath), pathUTF8))
                return;
            CKXStaticInterUtil::CreateDirectoryThruPath(folder);

            m_sLogFilePath = filePath;
            m_sLogFilePathUTF8 = pathUTF8;
            m_eLevel = level;
            m_nMaxFileCount = maxFileCount;
            m_llSizeLimit = maxFileSize / BYTES_PER_KIB * BYTES_PER_KIB;
            // Also at level 0: an empty live file shows that the log was started.
            scheduleCheck = OpenLiveFile() && m_llSizeLimit >= BYTES_PER_KIB;
            m_bInitialized.store(true, std::memory_order_release);
        }
        // Outside the log lock: scheduling waits for the reactor, whose timer handlers write lines. The
        // configuration manager starts the log while it is built under g_singletonLock.
        if (scheduleCheck && CKXSingletonLock::IsHeld())
            CKXSingletonLock::RunUnlocked(
                []
                {
                    if (CKXLogManager* log = PeekInstance())
                        log->ScheduleRotationCheck();
                });
        else if (scheduleCheck)
            ScheduleRotationCheck();
    }
    catch (...)
    {
    }
}

void CKXLogManager::LogVA(EKXLogLevel level, char const* format, ...)
{
    if (!IsEnabled(level) || format == nullptr)
        return;
    int const savedErrno = errno;
    try
    {
        std::string message;
        va_list args;
        va_start(args, format);
        AppendFormatted(message, format, args, savedErrno);
        va_end(args);
        WriteLine(level, message);
    }
    catch (...)
    {
    }
}

void CKXLogManager::Log(EKXLogLevel level, char const* text)
{
    if (!IsEnabled(level))
        return;
    try
    {
        std::string message(text != nullptr ? text : NULL_TEXT);
        WriteLine(level, message);
    }
    catch (...)
    {
    }
}

void CKXLogManager::Report(EKXLogLevel level, char const* text)
{
    CKXLogManager* log = PeekInstance();
    if (log != nullptr && log->IsEnabled(level))
    {
        log->Log(level, text);
        return;
    }
    if (level != KX_LOG_ERROR || s_nSettings.load() != KX_SETTINGS_UNREADABLE || text == nullptr)
        return;
    // One write, so that the line stays whole beside the host's own output.
    std::string const line = std::string("LX4Framework: ") + text + "\n";
    static_cast<void>(::write(STDERR_FILENO, line.data(), line.size()));
}

void CKXLogManager::SetSettingsRead(bool read)
{
    s_nSettings.store(read ? KX_SETTINGS_READ : KX_SETTINGS_UNREADABLE);
}

void CKXLogManager::ForgetSettings()
{
    s_nSettings.store(KX_SETTINGS_UNKNOWN);
}

void CKXLogManager::Log(EKXLogLevel level, wchar_t const* text)
{
    if (!IsEnabled(level))
        return;
    try
    {
        std::string message = text != nullptr ? WideToUTF8(text) : std::string(NULL_TEXT);
        WriteLine(level, message);
    }
    catch (...)
    {
    }
}

void CKXLogManager::ViewLogFile()
{
    if (!m_bInitialized.load(std::memory_order_acquire) || m_eLevel == KX_LOG_NONE)
        return;
    try
    {
        std::string path;
        if (CKXString::ToUTF8(m_sLogFilePath, path))
            CKXPlatformOpener::OpenWithDefaultApplication(path);
    }
    catch (...)
    {
    }
}

void CKXLogManager::WriteLine(EKXLogLevel level, std::string& message)
{
    CutMessage(message);
    std::string line;
    line.reserve(96 + message.size());
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%-6s | ", LEVEL_PREFIXES[level]);
    line += prefix;
    AppendLocalTime(line);
    line += " | pid:";
    line += std::to_string(::getpid());
    line += " | tid:";
    line += std::to_string(static_cast<unsigned long>(::gettid()));
    line += " | ";
    line += message;
    line += '\n';

    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nFile >= 0)
        AppendWhole(line);
}

void CKXLogManager::AppendWhole(std::string const& line) const
{
    // One write, so that the lines of processes sharing the file never interleave.
    ssize_t written = -1;
    do
        written = ::write(m_nFile, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    if (written < 0 || static_cast<size_t>(written) == line.size())
        return;
    // A full disk took part of the line: it goes again, so that the next line does not run on from it. Another
    // process's line appended meanwhile is left alone.
    off_t const end = ::lseek(m_nFile, 0, SEEK_CUR);
    struct stat info
    {
    };
    if (end >= written && ::fstat(m_nFile, &info) == 0 && info.st_size == end)
        static_cast<void>(::ftruncate(m_nFile, end - written));
}

bool CKXLogManager::OpenLiveFile()
{
    m_nFile = ::open(m_sLogFilePathUTF8.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LOG_FILE_MODE);
    return m_nFile >= 0;
}

void CKXLogManager::CheckRotation()
{
    try
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bInitialized.load(std::memory_order_acquire))
            return;
        // A live file that could not be reopened after a rotation is tried again here, never rotated.
        if (m_nFile < 0)
        {
            OpenLiveFile();
            return;
        }
        struct stat open = {};
        struct stat named = {};
        if (::fstat(m_nFile, &open) != 0)
            return;
        // Another process sharing the file rotated it: follow it to the new live file instead of rotating again.
        if (::stat(m_sLogFilePathUTF8.c_str(), &named) != 0 || named.st_ino != open.st_ino ||
            named.st_dev != open.st_dev)
        {
            ::close(m_nFile);
            OpenLiveFile();
            return;
        }
        if (open.st_size > m_llSizeLimit)
            Rotate();
    }
    catch (...)
    {
    }
}

// Backups are "<path>.1" (newest) to "<path>.<count - 1>". Every rotation shifts them all one step, so a
// rotation in a new process keeps the backups of the process before it. Only the backups that exist are shifted:
// the run from ".1" up to the first missing one, so a rotation costs a few calls whatever the count allows.
void CKXLogManager::Rotate()
{
    ::close(m_nFile);
    m_nFile = -1;
    std::string const& live = m_sLogFilePathUTF8;
    if (m_nMaxFileCount == 1)
    {
        ::unlink(live.c_str());
    }
    else
    {
        auto const backup = [&live](int number) { return live + "." + std::to_string(number); };
        int existing = 0;
        struct stat info = {};
        while (existing < m_nMaxFileCount - 1 && ::lstat(backup(existing + 1).c_str(), &info) == 0)
            ++existing;
        // With every slot taken the oldest backup is overwritten; otherwise the run moves into the first gap.
        int const highest = existing == m_nMaxFileCount - 1 ? existing : existing + 1;
        for (int i = highest; i >= 2; --i)
            ::rename(backup(i - 1).c_str(), backup(i).c_str());
        ::rename(live.c_str(), backup(1).c_str());
    }
    OpenLiveFile();
}

template <> void CKXSingleton<CKXLogManager>::FreeInstance()
{
    if (CKXLogManager* log = PeekInstance())
        log->CancelRotationCheck();
    CKXSingletonLock guard;
    delete s_instance.exchange(nullptr, std::memory_order_acq_rel);
}

void CKXLogManager::ScheduleRotationCheck()
{
    if (m_pRotationTimer != nullptr)
        return;
    ACE_Reactor* reactor = CKXReactor::Shared();
    if (reactor == nullptr)
        return;
    auto timer = std::make_unique<CKXRotationTimer>(*this);
    ACE_Time_Value const interval(ROTATION_CHECK_SECONDS);
    if (reactor->schedule_timer(timer.get(), nullptr, interval, interval) == -1)
        return;
    timer->reactor(reactor);
    m_pRotationTimer = std::move(timer);
}

void CKXLogManager::CancelRotationCheck()
{
    if (m_pRotationTimer == nullptr)
        return;
    ACE_Reactor* reactor = m_pRotationTimer->reactor();
    if (reactor != nullptr)
        reactor->cancel_timer(m_pRotationTimer.get());
    m_pRotationTimer.reset();
}
