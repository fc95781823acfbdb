#pragma once
// A real print scheduler for one test: its configuration, queues, state and socket in a folder of its own.

#include <string>
#include <vector>

#include <sys/types.h>

#include "Support/CKXTestEnvironment.h"

class CKXPrintScheduler
{
public:
    struct Queue
    {
        std::string name;
        // The driver's model name; an empty one gives a queue without a driver, which the scheduler reports
        // as "Local Raw Printer".
        std::string model;
        bool isDefault = false;
    };

    // Whether the scheduler can run here: the daemon is installed and the test runs as root, which it needs.
    static bool Available();

    // Starts the scheduler with the queues in folder (created) and points the environment's CUPS_SERVER at
    // its socket. Throws std::runtime_error when it does not answer within 20 s.
    CKXPrintScheduler(CKXTestEnvironment& environment, std::string const& folder, std::vector<Queue> const& queues);
    // Stops it, however the test ends.
    ~CKXPrintScheduler();

    CKXPrintScheduler(CKXPrintScheduler const&) = delete;
    CKXPrintScheduler& operator=(CKXPrintScheduler const&) = delete;

    std::string const& Socket() const { return m_sSocket; }

private:
    void stop();

    std::string m_sFolder;
    std::string m_sSocket;
    pid_t m_pid = -1;
};
