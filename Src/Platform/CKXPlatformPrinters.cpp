#include "CKXPlatformPrinters.h"

#include <cups/cups.h>
#include <dlfcn.h>

namespace
{
char const CLIENT_LIBRARY[] = "libcups.so.2";
char const MAKE_AND_MODEL[] = "printer-make-and-model";

// The entries of the client library this source needs, resolved once per process; the library stays
// loaded, as its threads and caches may outlive a call.
struct CKXCupsClient
{
    decltype(&cupsGetDests2) m_pGetDests = nullptr;
    decltype(&cupsFreeDests) m_pFreeDests = nullptr;
    decltype(&cupsGetOption) m_pGetOption = nullptr;
    decltype(&cupsSetServer) m_pSetServer = nullptr;

    CKXCupsClient()
    {
        void* library = ::dlopen(CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        m_pGetDests = reinterpret_cast<decltype(&cupsGetDests2)>(::dlsym(library, "cupsGetDests2"));
        m_pFreeDests = reinterpret_cast<decltype(&cupsFreeDests)>(::dlsym(library, "cupsFreeDests"));
        m_pGetOption = reinterpret_cast<decltype(&cupsGetOption)>(::dlsym(library, "cupsGetOption"));
        m_pSetServer = reinterpret_cast<decltype(&cupsSetServer)>(::dlsym(library, "cupsSetServer"));
    }

    bool Usable() const
    {
        return m_pGetDests != nullptr && m_pFreeDests != nullptr && m_pGetOption != nullptr && m_pSetServer != nullptr;
    }
};

CKXCupsClient const& Client()
{
    static CKXCupsClient const client;
    return client;
}
} // namespace

std::vector<CKXPrinterRecord> CKXPlatformPrinters::ReadPrinters()
{
    std::vector<CKXPrinterRecord> printers;
    CKXCupsClient const& client = Client();
    if (!client.Usable())
        return printers;
    // The client keeps the server it chose first, per thread; forgetting it makes each query follow the
    // environment as it stands, like every other location of the library.
    client.m_pSetServer(nullptr);
    cups_dest_t* dests = nullptr;
    int const count = client.m_pGetDests(CUPS_HTTP_DEFAULT, &dests);
    for (int i = 0; i < count && dests != nullptr; ++i)
    {
        cups_dest_t const& dest = dests[i];
        // An instance is a set of the user's own options for a queue, not another printer.
        if (dest.name == nullptr || dest.instance != nullptr)
            continue;
        CKXPrinterRecord printer;
        printer.m_sName = dest.name;
        if (char const* model = client.m_pGetOption(MAKE_AND_MODEL, dest.num_options, dest.options))
            if (model[0] != '\0')
                printer.m_sMakeAndModel = model;
        printer.m_bDefault = dest.is_default != 0;
        printers.push_back(printer);
    }
    client.m_pFreeDests(count, dests);
    return printers;
}
