#pragma once
// A server that takes every connection and never answers: a print scheduler that hangs, or a stale socket whose
// owner is stopped.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class CKXSilentServer
{
public:
    enum EKXKind
    {
        KX_UNIX_SOCKET, // a socket file in folder
        KX_TCP,         // a port on 127.0.0.1
    };

    // Listens at once; connections are accepted on a thread of its own and kept open until the object goes.
    // Throws std::runtime_error when it cannot listen.
    CKXSilentServer(EKXKind kind, std::string const& folder);
    ~CKXSilentServer();

    CKXSilentServer(CKXSilentServer const&) = delete;
    CKXSilentServer& operator=(CKXSilentServer const&) = delete;

    // Where a client finds it, in the form CUPS_SERVER takes: the socket's path, or "127.0.0.1:<port>".
    std::string const& Address() const { return m_sAddress; }
    // Connections accepted so far.
    int Accepted() const { return m_nAccepted.load(); }

private:
    void acceptAll();

    int m_listener = -1;
    std::string m_sAddress;
    std::string m_sSocketPath;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nAccepted{0};
    std::vector<int> m_connections;
    std::thread m_thread;
};
