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

// The scheduler's queue list is readable by every user, unlike its configuration files. Its client library is
// loaded when first asked for, so a machine without it only reports no printers. The server is the one the
// client library chooses: CUPS_SERVER, the user's and the system's client.conf, else the local socket.
class CKXPlatformPrinters
{
public:
    // The destinations in the scheduler's order (by name); empty when there is no client library or no
    // scheduler answers.
    static std::vector<CKXPrinterRecord> ReadPrinters();
};
