#include "Frameworks/CKXPlatformPrinters.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include <cups/cups.h>
#include <dlfcn.h>

#include "Foundation/CKXLogManager.h"
#include "Platform/NKXLibraryEntry.h"

namespace
{
char const CLIENT_LIBRARY[] = "libcups.so.2";
char const MAKE_AND_MODEL[] = "printer-make-and-model";
// How often a waiting read asks whether the query's deadline has passed.
constexpr double WAIT_STEP_SECONDS = 0.25;

using Clock = std::chrono::steady_clock;

// The entries of the client library this source needs, resolved once per process; the library stays
// loaded, as its threads and caches may outlive a call.
struct CKXCupsClient
{
    decltype(&cupsGetDests2) m_pGetDests = nullptr;
    decltype(&cupsFreeDests) m_pFreeDests = nullptr;
    decltype(&cupsGetOption) m_pGetOption = nullptr;
    decltype(&cupsSetServer) m_pSetServer = nullptr;
    decltype(&cupsServer) m_pServer = nullptr;
    decltype(&ippPort) m_pPort = nullptr;
    decltype(&cupsEncryption) m_pEncryption = nullptr;
    decltype(&httpConnect2) m_pConnect = nullptr;
    decltype(&httpSetTimeout) m_pSetTimeout = nullptr;
    decltype(&httpClose) m_pClose = nullptr;

    void Load()
    {
        void* library = ::dlopen(CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        NKXLibraryEntry::Find(library, m_pGetDests, "cupsGetDests2");
        NKXLibraryEntry::Find(library, m_pFreeDests, "cupsFreeDests");
        NKXLibraryEntry::Find(library, m_pGetOption, "cupsGetOption");
        NKXLibraryEntry::Find(library, m_pSetServer, "cupsSetServer");
        NKXLibraryEntry::Find(library, m_pServer, "cupsServer");
        NKXLibraryEntry::Find(library, m_pPort, "ippPort");
        NKXLibraryEntry::Find(library, m_pEncryption, "cupsEncryption");
        NKXLibraryEntry::Find(library, m_pConnect, "httpConnect2");
        NKXLibraryEntry::Find(library, m_pSetTimeout, "httpSetTimeout");
        NKXLibraryEntry::Find(library, m_pClose, "httpClose");
    }

    bool Usable() const
    {
        return m_pGetDests != nullptr && m_pFreeDests != nullptr && m_pGetOption != nullptr &&
               m_pSetServer != nullptr && m_pServer != nullptr && m_pPort != nullptr && m_pEncryption != nullptr &&
               m_pConnect != nullptr && m_pSetTimeout != nullptr && m_pClose != nullptr;
    }
};

CKXCupsClient g_client;
std::once_flag g_loaded;
std::atomic<bool> g_bLoaded{false};

// What a waiting read of one query asks: go on while the query's deadline has not passed.
struct CKXDeadline
{
    Clock::time_point m_end;
    bool m_bPassed = false;

    static int GoOn(http_t*, void* data)
    {
        auto* deadline = static_cast<CKXDeadline*>(data);
        deadline->m_bPassed = Clock::now() >= deadline->m_end;
        return deadline->m_bPassed ? 0 : 1;
    }
};

void LogUnanswered(char const* server)
{
    if (CKXLogManager* log = CKXLogManager::PeekInstance())
        log->LogVA(CKXLogManager::KX_LOG_ERROR,
                   "The print scheduler did not answer the printer list query in time (%s): no printers listed",
                   server != nullptr ? server : "");
}
} // namespace

void CKXPlatformPrinters::LoadClient()
{
    std::call_once(g_loaded,
                   []
                   {
                       g_client.Load();
                       g_bLoaded.store(true, std::memory_order_release);
                   });
}

std::vector<CKXPrinterRecord> CKXPlatformPrinters::ReadPrinters()
{
    std::vector<CKXPrinterRecord> printers;
    if (!g_bLoaded.load(std::memory_order_acquire) || !g_client.Usable())
        return printers;
    CKXCupsClient const& client = g_client;
    // The client keeps the server it chose first, per thread; forgetting it makes each query follow the
    // environment as it stands, like every other location of the library.
    client.m_pSetServer(nullptr);
    char const* const server = client.m_pServer();
    CKXDeadline deadline{Clock::now() + std::chrono::seconds(QUERY_SECONDS)};
    // A connection of our own, so that its waits are bounded: the default one waits a minute for each answer.
    http_t* http = client.m_pConnect(server, client.m_pPort(), nullptr, AF_UNSPEC, client.m_pEncryption(), 1,
                                     CONNECT_MILLISECONDS, nullptr);
    if (http == nullptr)
        return printers;
    client.m_pSetTimeout(http, WAIT_STEP_SECONDS, &CKXDeadline::GoOn, &deadline);
    cups_dest_t* dests = nullptr;
    int const count = client.m_pGetDests(http, &dests);
    client.m_pClose(http);
    if (deadline.m_bPassed)
    {
        client.m_pFreeDests(count, dests);
        LogUnanswered(server);
        return printers;
    }
    // An instance is a set of the user's own options for a queue, not another printer; when it is the user's
    // default, its queue is.
    auto defaultInstanceOf = [&](char const* name)
    {
        for (int i = 0; i < count && dests != nullptr; ++i)
            if (dests[i].instance != nullptr && dests[i].is_default != 0 && dests[i].name != nullptr &&
                std::string(dests[i].name) == name)
                return true;
        return false;
    };
    for (int i = 0; i < count && dests != nullptr; ++i)
    {
        cups_dest_t const& dest = dests[i];
        if (dest.name == nullptr || dest.instance != nullptr)
            continue;
        CKXPrinterRecord printer;
        printer.m_sName = dest.name;
        if (char const* model = client.m_pGetOption(MAKE_AND_MODEL, dest.num_options, dest.options))
            if (model[0] != '\0')
                printer.m_sMakeAndModel = model;
        printer.m_bDefault = dest.is_default != 0 || defaultInstanceOf(dest.name);
        printers.push_back(printer);
    }
    client.m_pFreeDests(count, dests);
    return printers;
}
