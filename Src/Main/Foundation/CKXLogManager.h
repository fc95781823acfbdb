#pragma once
// The diagnostic log: one UTF-8 text file appended to while logging is on, rotated by size on the event loop.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Foundation/CKXSingleton.h"

// Lines are "<level, 6 wide> | <local time to the microsecond> | pid:<pid> | tid:<kernel thread id> | <message>",
// each written whole with one write to a file opened for appending, so lines of different threads and of other
// processes sharing the file never interleave. The writer is the library's own and touches no ACE logging
// state: a host that logs through ACE keeps its masks, flags and streams.
//
// Formats understand the printf conversions d i u o x X c s f F e E g G a A with their flags, width, precision
// (also "*") and length modifiers, and these directives: "%W" wide text written as UTF-8 whatever the locale,
// "%@" and "%p" a pointer, "%q"/"%Q" a signed/unsigned 64-bit number, "%D" the local time, "%P" the process
// id, "%t" the thread id, "%m" the text of errno, "%%". A null text prints "(null)". Any other directive
// (including "%n") is copied as it stands and consumes no argument. Formats are the library's own literals:
// text from outside goes through Log(level, text), which writes it verbatim.
class CKXLogManager : public CKXSingleton<CKXLogManager>
{
public:
    enum EKXLogLevel : int
    {
        KX_LOG_NONE = 0,
        KX_LOG_ERROR = 1,
        KX_LOG_WARNING = 2,
        KX_LOG_INFO = 3,
        KX_LOG_DBG = 4,
        KX_LOG_DEVDBG = 5
    };

    // A message holds at most this many bytes (cut at a character boundary); the newline follows it.
    static constexpr size_t MAX_MESSAGE_BYTES = 4096;
    // How often the size of the live file is tested, on the event loop.
    static constexpr int ROTATION_CHECK_SECONDS = 5;

    void Init(wchar_t const* folder, wchar_t const* filePath, long long maxFileSize, int maxFileCount,
              EKXLogLevel level);

    void LogVA(EKXLogLevel level, char const* format, ...);
    void Log(EKXLogLevel level, char const* text);
    void Log(EKXLogLevel level, wchar_t const* text);

    // Writes the line into the log when the log takes lines of that level. Once a configuration found that it
    // could not read the log's own settings (nobody knows whether the log should be on), an error goes to standard
    // error instead: for failures that keep the settings from being read, such as a lock another process holds.
    static void Report(EKXLogLevel level, char const* text);
    // What the running configuration found: the log's settings read (whatever they say) or not; a configuration
    // that has not looked yet is neither, and Report then drops what the log does not take.
    static void SetSettingsRead(bool read);
    static void ForgetSettings();

    // Asks the platform to show the log file with the user's default application.
    void ViewLogFile();

    // Whether a line of this level would be written: lets callers skip building costly arguments.
    bool IsEnabled(EKXLogLevel level) const
    {
        return m_bInitialized.load(std::memory_order_acquire) && level >= KX_LOG_ERROR && level <= m_eLevel;
    }

private:
    friend class CKXSingleton<CKXLogManager>;
    class CKXRotationTimer;

    CKXLogManager();
    ~CKXLogManager();

    void WriteLine(EKXLogLevel level, std::string& message);
    void CheckRotation();
    void Rotate();
    // Appends a line to the live file whole, or nothing of it (m_lock held).
    void AppendWhole(std::string const& line) const;
    bool OpenLiveFile();
    // Both outside g_singletonLock (see CKXSingletonLock).
    void ScheduleRotationCheck();
    void CancelRotationCheck();

    EKXLogLevel m_eLevel;
    std::wstring m_sLogFilePath;
    std::atomic<bool> m_bInitialized;
    // Set by Init and released by the destructor only, both outside m_lock (the reactor's lock comes first).
    std::unique_ptr<CKXRotationTimer> m_pRotationTimer;

    // m_lock guards everything below: the file, its path and the rotation. Lines are written under it, so
    // no line is written while a rotation runs.
    std::mutex m_lock;
    std::string m_sLogFilePathUTF8;
    int m_nFile;
    long long m_llSizeLimit;
    int m_nMaxFileCount;
};

// Cancels the rotation check before it takes g_singletonLock, then releases the log under the lock.
template <> void CKXSingleton<CKXLogManager>::FreeInstance();
