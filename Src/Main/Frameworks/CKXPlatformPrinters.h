#pragma once
// Raw facts about the printer queues the local print scheduler knows.

#include <optional>
#include <string>
#include <vector>

// One destination of the scheduler: a queue (or class) with its make and model and whether it is the user's
// default.
struct CKXPrinterRecord
{
    std::string m_sName;
    std::optional<std::string> m_sMakeAndModel;
    bool m_bDefault = false;
};

// The scheduler's queue list is readable by every user, unlike its configuration files. The server is the one the
// client library chooses: CUPS_SERVER, the user's and the system's client.conf, else the local socket.
class CKXPlatformPrinters
{
public:
    // Loads the scheduler's client library, once per process; a machine without it only reports no printers.
    // Loading takes the platform loader's lock, which an unload of this library holds while it waits for the
    // library's threads: so the start calls this on the host's thread, and the threads never load it themselves.
    static void LoadClient();

    // The destinations in the scheduler's order (by name); empty when the client library was not loaded, no
    // scheduler answers, or it does not answer within QUERY_SECONDS (logged). A queue whose instance (a set of
    // the user's options for it) is the default counts as the default queue.
    static std::vector<CKXPrinterRecord> ReadPrinters();

    // How long a query may take in all, and how long the connection may take of that.
    static constexpr int QUERY_SECONDS = 3;
    static constexpr int CONNECT_MILLISECONDS = 2000;
};
