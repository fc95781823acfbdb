#pragma once
// The settings that host-level tests prepare before a host starts the library, and read back after it ended,
// through the same stores the host's library uses.

#include <string>

class CKXHostSettings
{
public:
    // The opt-ins of both channels, and the diagnostic log at its most detailed level when logging is set.
    static void Prepare(bool usageData, bool analytics, bool logging);
    // A counter as the stores hold it now.
    static int ReadInt(wchar_t const* key);
    // The folder of the host's transcript files.
    static std::string TranscriptFolder();
    // The plain description of the machine ("si.xml").
    static std::string SystemInfoFile();
    // The diagnostic log file of the host's library.
    static std::string LogFile();
};
