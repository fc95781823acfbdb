#pragma once
// The record of library sessions that started and have not ended cleanly, in the user's product-dependent store
// folder; the next start looks for entries whose process is gone.

#include <string>
#include <vector>

class CKXSessionTrace
{
public:
    struct SessionTrace
    {
        std::wstring sessionId;
        int pid = 0;
        // The process's start time in seconds since 1970, as CKXUtil::GetProcessStartTime reports it.
        long long creationTime = 0;
    };

    // Without a folder (null) the record keeps no file: every operation does nothing.
    explicit CKXSessionTrace(wchar_t const* folder);

    void AddSessionTrace(wchar_t const* sessionId, int pid, long long creationTime) const;
    // True when an entry with exactly this id was removed.
    bool RemoveSessionTrace(wchar_t const* sessionId) const;
    // The number of entries removed.
    int RemoveAllSessionTraces() const;
    // Appends the entries in file order.
    void GetStartedSessionTraces(std::vector<SessionTrace>& traces) const;

    // Whether the entry's process still runs: a live process with that id whose start time matches the recorded
    // one. A start time read back from the system can differ by a second from the one recorded (the boot time it
    // is derived from is itself rounded), so times one second apart count as equal. An id of 0 or less names no
    // other process.
    static bool IsSessionProcessRunning(SessionTrace const& trace);

    std::wstring const& GetFilePath() const { return m_file; }

private:
    std::wstring m_file;
    // Empty: the library's default file lock.
    std::wstring m_lockName;
};
