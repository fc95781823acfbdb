#include "Frameworks/CKXPlatformXDisplays.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Foundation/CKXLogManager.h"
#include "Platform/NKXLibraryEntry.h"

namespace
{
char const XLIB_LIBRARY[] = "libX11.so.6";
char const RANDR_LIBRARY[] = "libXrandr.so.2";
// RandR 1.3 brought the current screen resources and the primary output.
int const NEEDED_RANDR_MAJOR = 1;
int const NEEDED_RANDR_MINOR = 3;
int const X_TCP_PORT = 6000;
// A display number larger than this names no server.
long const MAX_DISPLAY_NUMBER = 59535;

using Clock = std::chrono::steady_clock;

// The entries of Xlib and RandR this source needs, resolved once per process; the libraries stay loaded.
struct CKXXClient
{
    decltype(&XOpenDisplay) m_pOpenDisplay = nullptr;
    decltype(&XCloseDisplay) m_pCloseDisplay = nullptr;
    decltype(&XScreenCount) m_pScreenCount = nullptr;
    decltype(&XRootWindow) m_pRootWindow = nullptr;
    decltype(&XDefaultDepth) m_pDefaultDepth = nullptr;
    decltype(&XListPixmapFormats) m_pListPixmapFormats = nullptr;
    decltype(&XFree) m_pFree = nullptr;
    decltype(&XSetErrorHandler) m_pSetErrorHandler = nullptr;
    decltype(&XSync) m_pSync = nullptr;
    decltype(&XRRQueryExtension) m_pQueryExtension = nullptr;
    decltype(&XRRQueryVersion) m_pQueryVersion = nullptr;
    decltype(&XRRGetScreenResourcesCurrent) m_pGetResources = nullptr;
    decltype(&XRRFreeScreenResources) m_pFreeResources = nullptr;
    decltype(&XRRGetOutputInfo) m_pGetOutputInfo = nullptr;
    decltype(&XRRFreeOutputInfo) m_pFreeOutputInfo = nullptr;
    decltype(&XRRGetCrtcInfo) m_pGetCrtcInfo = nullptr;
    decltype(&XRRFreeCrtcInfo) m_pFreeCrtcInfo = nullptr;
    decltype(&XRRGetOutputPrimary) m_pGetOutputPrimary = nullptr;

    void Load()
    {
        void* xlib = ::dlopen(XLIB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        void* randr = xlib != nullptr ? ::dlopen(RANDR_LIBRARY, RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (randr == nullptr)
            return;
        NKXLibraryEntry::Find(xlib, m_pOpenDisplay, "XOpenDisplay");
        NKXLibraryEntry::Find(xlib, m_pCloseDisplay, "XCloseDisplay");
        NKXLibraryEntry::Find(xlib, m_pScreenCount, "XScreenCount");
        NKXLibraryEntry::Find(xlib, m_pRootWindow, "XRootWindow");
        NKXLibraryEntry::Find(xlib, m_pDefaultDepth, "XDefaultDepth");
        NKXLibraryEntry::Find(xlib, m_pListPixmapFormats, "XListPixmapFormats");
        NKXLibraryEntry::Find(xlib, m_pFree, "XFree");
        NKXLibraryEntry::Find(xlib, m_pSetErrorHandler, "XSetErrorHandler");
        NKXLibraryEntry::Find(xlib, m_pSync, "XSync");
        NKXLibraryEntry::Find(randr, m_pQueryExtension, "XRRQueryExtension");
        NKXLibraryEntry::Find(randr, m_pQueryVersion, "XRRQueryVersion");
        NKXLibraryEntry::Find(randr, m_pGetResources, "XRRGetScreenResourcesCurrent");
        NKXLibraryEntry::Find(randr, m_pFreeResources, "XRRFreeScreenResources");
        NKXLibraryEntry::Find(randr, m_pGetOutputInfo, "XRRGetOutputInfo");
        NKXLibraryEntry::Find(randr, m_pFreeOutputInfo, "XRRFreeOutputInfo");
        NKXLibraryEntry::Find(randr, m_pGetCrtcInfo, "XRRGetCrtcInfo");
        NKXLibraryEntry::Find(randr, m_pFreeCrtcInfo, "XRRFreeCrtcInfo");
        NKXLibraryEntry::Find(randr, m_pGetOutputPrimary, "XRRGetOutputPrimary");
    }

    bool Usable() const
    {
        void const* const entries[] = {
            reinterpret_cast<void const*>(m_pOpenDisplay),    reinterpret_cast<void const*>(m_pCloseDisplay),
            reinterpret_cast<void const*>(m_pScreenCount),    reinterpret_cast<void const*>(m_pRootWindow),
            reinterpret_cast<void const*>(m_pDefaultDepth),   reinterpret_cast<void const*>(m_pListPixmapFormats),
            reinterpret_cast<void const*>(m_pFree),           reinterpret_cast<void const*>(m_pSetErrorHandler),
            reinterpret_cast<void const*>(m_pSync),           reinterpret_cast<void const*>(m_pQueryExtension),
            reinterpret_cast<void const*>(m_pQueryVersion),   reinterpret_cast<void const*>(m_pGetResources),
            reinterpret_cast<void const*>(m_pFreeResources),  reinterpret_cast<void const*>(m_pGetOutputInfo),
            reinterpret_cast<void const*>(m_pFreeOutputInfo), reinterpret_cast<void const*>(m_pGetCrtcInfo),
            reinterpret_cast<void const*>(m_pFreeCrtcInfo),   reinterpret_cast<void const*>(m_pGetOutputPrimary)};
        return std::all_of(std::begin(entries), std::end(entries), [](void const* entry) { return entry != nullptr; });
    }
};

CKXXClient g_client;
std::mutex g_loadLock; // guards the loading of g_client
std::atomic<bool> g_bLoaded{false};
// One query at a time: the error handler a query sets is the process's.
std::mutex g_queryLock;

// A request that fails on the server (an output unplugged between two requests) must not end the host, as
// Xlib's own handler would.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

// Where the server of a display name listens: its local socket, or the loopback port of a forwarded display
// ("localhost:10.0"). A server on another machine is never asked.
struct CKXServerAddress
{
    long m_nNumber = -1;
    bool m_bLocalSocket = false;
};

std::optional<CKXServerAddress> ServerAddress(std::string const& name)
{
    size_t const colon = name.rfind(':');
    if (colon == std::string::npos || colon + 1 >= name.size())
        return std::nullopt;
    std::string const host = name.substr(0, colon);
    char* end = nullptr;
    long const number = std::strtol(name.c_str() + colon + 1, &end, 10);
    if (end == name.c_str() + colon + 1 || (*end != '\0' && *end != '.') || number < 0 || number > MAX_DISPLAY_NUMBER)
        return std::nullopt;
    CKXServerAddress address;
    address.m_nNumber = number;
    if (host.empty() || host == "unix")
        address.m_bLocalSocket = true;
    else if (host != "localhost" && host != "127.0.0.1")
        return std::nullopt;
    return address;
}

int RemainingMilliseconds(Clock::time_point deadline)
{
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A socket connected to the address within the deadline, else -1.
int Connect(sockaddr const* address, socklen_t length, int family, Clock::time_point deadline)
{
    int const socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    if (::connect(socket, address, length) == 0)
        return socket;
    pollfd writable{socket, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (errno == EINPROGRESS && ::poll(&writable, 1, RemainingMilliseconds(deadline)) == 1 &&
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
        return socket;
    ::close(socket);
    return -1;
}

int ConnectToServer(CKXServerAddress const& server, Clock::time_point deadline)
{
    if (!server.m_bLocalSocket)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(X_TCP_PORT + server.m_nNumber));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return Connect(reinterpret_cast<sockaddr const*>(&address), sizeof address, AF_INET, deadline);
    }
    // The server listens on the abstract socket and on the file of the same name; Xlib tries them in this order.
    std::string const path = "/tmp/.X11-unix/X" + std::to_string(server.m_nNumber);
    for (bool abstract : {true, false})
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        socklen_t const length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        int const socket = Connect(reinterpret_cast<sockaddr const*>(&address), length, AF_UNIX, deadline);
        if (socket >= 0)
            return socket;
    }
    return -1;
}

// A connection to the server that has answered the opening of the connection in time, else -1. Xlib waits for
// a server without a bound, and a server that accepts but never answers would hold the caller for good. The
// caller keeps it open until its own connection stands: a server resets itself when its last client leaves,
// and drops the connections that arrive meanwhile.
int AnsweringConnection(std::string const& name)
{
    std::optional<CKXServerAddress> const server = ServerAddress(name);
    if (!server)
        return -1;
    Clock::time_point const deadline =
        Clock::now() + std::chrono::milliseconds(CKXPlatformXDisplays::PROBE_MILLISECONDS);
    int const socket = ConnectToServer(*server, deadline);
    if (socket < 0)
        return false;
    // The connection setup of the X protocol 11.0 without authorisation, least significant byte first: any
    // answer (refused for want of authorisation too) shows a server at work.
    unsigned char const setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    pollfd readable{socket, POLLIN, 0};
    char answer = 0;
    bool const answers = ::send(socket, setup, sizeof setup, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof setup) &&
                         ::poll(&readable, 1, RemainingMilliseconds(deadline)) == 1 &&
                         ::recv(socket, &answer, 1, 0) == 1;
    if (answers)
        return socket;
    ::close(socket);
    return -1;
}

void LogUnanswered(std::string const& name)
{
    if (CKXLogManager* log = CKXLogManager::PeekInstance())
        log->LogVA(CKXLogManager::KX_LOG_ERROR,
                   "The X server of DISPLAY %s did not answer in time: the displays are the kernel's", name.c_str());
}

int BitsPerPixel(Display* display, int depth)
{
    int count = 0;
    XPixmapFormatValues* formats = g_client.m_pListPixmapFormats(display, &count);
    int bits = 0;
    for (int i = 0; formats != nullptr && i < count; ++i)
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    if (formats != nullptr)
        g_client.m_pFree(formats);
    return bits;
}

// The whole hertz of a mode; 0 when the server gives no timing (a virtual server).
long RefreshRate(XRRScreenResources const& resources, RRMode mode)
{
    for (int i = 0; i < resources.nmode; ++i)
    {
        XRRModeInfo const& info = resources.modes[i];
        if (info.id != mode)
            continue;
        unsigned long long const pixelsPerFrame = static_cast<unsigned long long>(info.hTotal) * info.vTotal;
        return pixelsPerFrame == 0 ? 0 : static_cast<long>(info.dotClock / pixelsPerFrame);
    }
    return 0;
}

// The outputs in use of one screen, its primary output first.
void ReadScreen(Display* display, int screen, std::vector<CKXDisplayRecord>& displays)
{
    Window const root = g_client.m_pRootWindow(display, screen);
    XRRScreenResources* resources = g_client.m_pGetResources(display, root);
    if (resources == nullptr)
        return;
    RROutput const primary = g_client.m_pGetOutputPrimary(display, root);
    int const bits = BitsPerPixel(display, g_client.m_pDefaultDepth(display, screen));
    std::vector<CKXDisplayRecord> others;
    for (int i = 0; i < resources->noutput; ++i)
    {
        XRROutputInfo* output = g_client.m_pGetOutputInfo(display, resources, resources->outputs[i]);
        if (output == nullptr)
            continue;
        XRRCrtcInfo* crtc = output->connection == RR_Connected && output->crtc != 0
                                ? g_client.m_pGetCrtcInfo(display, resources, output->crtc)
                                : nullptr;
        if (crtc != nullptr && crtc->mode != 0 && crtc->width > 0 && crtc->height > 0)
        {
            CKXDisplayRecord record;
            record.m_sConnector.assign(output->name, static_cast<size_t>(std::max(output->nameLen, 0)));
            record.m_sFirstMode = std::to_string(crtc->width) + "x" + std::to_string(crtc->height);
            record.m_nRefreshRate = RefreshRate(*resources, crtc->mode);
            record.m_nWidthMillimetres = static_cast<int>(output->mm_width);
            record.m_nHeightMillimetres = static_cast<int>(output->mm_height);
            if (bits > 0)
                record.m_nBitsPerPixel = static_cast<unsigned long long>(bits);
            (resources->outputs[i] == primary ? displays : others).push_back(record);
        }
        if (crtc != nullptr)
            g_client.m_pFreeCrtcInfo(crtc);
        g_client.m_pFreeOutputInfo(output);
    }
    g_client.m_pFreeResources(resources);
    displays.insert(displays.end(), others.begin(), others.end());
}
} // namespace

void CKXPlatformXDisplays::LoadClient()
{
    std::lock_guard<std::mutex> const guard(g_loadLock);
    char const* name = std::getenv("DISPLAY");
    if (g_bLoaded.load() || name == nullptr || name[0] == '\0')
        return;
    g_client.Load();
    g_bLoaded.store(g_client.Usable());
}

std::vector<CKXDisplayRecord> CKXPlatformXDisplays::ReadActiveDisplays()
{
    std::vector<CKXDisplayRecord> displays;
    char const* name = std::getenv("DISPLAY");
    if (!g_bLoaded.load() || name == nullptr || !ServerAddress(name))
        return displays;
    int const probe = AnsweringConnection(name);
    if (probe < 0)
    {
        LogUnanswered(name);
        return displays;
    }
    std::lock_guard<std::mutex> const guard(g_queryLock);
    Display* display = g_client.m_pOpenDisplay(name);
    ::close(probe);
    if (display == nullptr)
        return displays;
    auto const previousHandler = g_client.m_pSetErrorHandler(IgnoreError);
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    if (g_client.m_pQueryExtension(display, &eventBase, &errorBase) != 0 &&
        g_client.m_pQueryVersion(display, &major, &minor) != 0 &&
        (major > NEEDED_RANDR_MAJOR || (major == NEEDED_RANDR_MAJOR && minor >= NEEDED_RANDR_MINOR)))
    {
        int const screens = g_client.m_pScreenCount(display);
        for (int screen = 0; screen < screens; ++screen)
            ReadScreen(display, screen, displays);
    }
    // Errors of the requests above arrive by now, while the handler that ignores them is in place.
    g_client.m_pSync(display, False);
    g_client.m_pSetErrorHandler(previousHandler);
    g_client.m_pCloseDisplay(display);
    return displays;
}
