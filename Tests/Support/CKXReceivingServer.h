#pragma once
// The receiving server of Tools/ReceivingServer, run on 127.0.0.1 for one test: what it was sent, and how it
// is to answer.

#include <string>
#include <vector>

#include <sys/types.h>

class CKXReceivingServer
{
public:
    // One request as the server recorded it.
    struct Request
    {
        std::string requestLine; // "POST /hozreceiver"
        std::string headers;     // "Name: value" lines
        std::string body;
    };

    // Starts the server with its state in folder (created), over TLS with a fresh self-signed certificate when
    // tls is set, on a port the system chooses. Throws std::runtime_error when it is not listening within 20 s.
    CKXReceivingServer(std::string const& folder, bool tls);
    // Stops it, however the test ends.
    ~CKXReceivingServer();

    CKXReceivingServer(CKXReceivingServer const&) = delete;
    CKXReceivingServer& operator=(CKXReceivingServer const&) = delete;

    int Port() const { return m_nPort; }
    // "http(s)://127.0.0.1:<port>" followed by path.
    std::string URL(std::string const& path = "/hozreceiver") const;
    // The certificate the TLS server presents, in PEM.
    std::string CertificateFile() const { return m_sFolder + "/cert.pem"; }

    // How the server answers from now on: a JSON object as Tools/ReceivingServer/receiving_server.py describes.
    void SetScenario(std::string const& json) const;
    // A file the server serves for GET /<name>.
    void PutFile(std::string const& name, std::string const& contents) const;

    // Every request received so far, in order.
    std::vector<Request> Requests() const;
    // The payloads the server accepted, by file name ("<session id>-<zip name>"), and one payload's bytes.
    std::vector<std::string> Uploads() const;
    std::string Upload(std::string const& name) const;

    void Stop();

private:
    std::string m_sFolder;
    bool m_bTLS;
    pid_t m_pid = -1;
    int m_nPort = 0;
};

// A loopback port on which nothing listens while the test process runs (for "no server" cases).
int UnusedLoopbackPort();
