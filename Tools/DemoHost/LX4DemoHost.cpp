// A demonstration host: starts the library in a folder set of its own, reports what a user of a product does
// (waypoints, common events, a timed command), stops it so that the transcripts are written, and, pointed at a
// receiving server, lets the library upload them. It uses the exported interface alone. Its options are those
// of HELP below.

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

namespace
{
char const USAGE[] = "usage: LX4DemoHost [--root DIR] [--server URL] [--sessions N] [--seconds S] [--log]\n"
                     "                   [--product FILE --product-folder PATH] [--map FILE]\n";
char const HELP[] =
    "\n"
    "Starts and stops the library as a product would, reporting waypoints and common events in each session.\n"
    "  --root DIR     every folder the library uses goes below DIR (default: a new temporary folder)\n"
    "  --server URL   the receiving server (\"http://127.0.0.1:PORT\"); the user counts as opted in, as the consent\n"
    "                 dialog would have stored it, and the library sends at its first chance\n"
    "  --sessions N   how many times the library is started and stopped (default 2: the second session uploads\n"
    "                 what the first one wrote at its stop)\n"
    "  --seconds S    how long each session runs (default 4)\n"
    "  --log          the library's diagnostic log at its most detailed level\n"
    "  --product FILE the product-information file the host names its product by\n"
    "  --product-folder PATH\n"
    "                 the folder below Quorvane/ that the library makes of that file's four ids\n"
    "                 (\"Line/Release/Master/Build\"), where the product's settings are written\n"
    "                 (default \"Unknown Product\")\n"
    "  --map FILE     the product's map file (scrambled, as a product installs it)\n"
    "  --help         prints this text\n";

struct Options
{
    std::string root;
    std::string server;
    int sessions = 2;
    int seconds = 4;
    bool log = false;
    std::string product;
    std::string productFolder = "Unknown Product";
    std::string map;
};

bool MakeFolders(std::string const& path)
{
    for (std::string::size_type at = 1; at != std::string::npos; at = path.find('/', at + 1))
    {
        std::string const part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteFile(std::string const& path, std::string const& contents)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool const written = std::fputs(contents.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written;
}

// Every location of the library below the root, as the environment overrides of the library name them.
void UseFolders(std::string const& root)
{
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").c_str(), 1);
    setenv("LX4_USER_APP_SUPPORT_DIR", (root + "/UserAppSupport").c_str(), 1);
    setenv("LX4_LOCAL_APP_SUPPORT_DIR", (root + "/LocalAppSupport").c_str(), 1);
    setenv("LX4_USER_PREFERENCES_DIR", (root + "/UserPreferences").c_str(), 1);
    setenv("LX4_HOST_PREFERENCES_DIR", (root + "/HostPreferences").c_str(), 1);
}

// What a product's installer and the user's earlier consent leave behind: the settings of the user's store for
// this product and the opt-in.
bool Configure(Options const& options)
{
    std::string const store = options.root + "/UserAppSupport/Quorvane/" + options.productFolder + "/LX4";
    std::string const preferences = options.root + "/UserPreferences";
    if (!MakeFolders(store) || !MakeFolders(preferences))
        return false;
    std::string settings = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<PROD_DEP_USER_DEP>\n";
    if (!options.server.empty())
        settings += "    <ReceivingHost value=\"" + options.server +
                    "\" />\n"
                    "    <LastSendTimestamp value=\"1\" />\n"
                    "    <CommunicationWaitTime value=\"1000\" />\n"
                    "    <SerializationSleepTime value=\"1000\" />\n";
    if (options.log)
        settings += "    <EnableLogging value=\"1\" />\n    <LogLevel value=\"5\" />\n";
    settings += "</PROD_DEP_USER_DEP>\n";
    std::string const optIn = options.server.empty() ? "0" : "1";
    return WriteFile(store + "/ProdDep_UserDep.lx4", settings) &&
           WriteFile(preferences + "/com.quorvane.LX4Framework.xml",
                     "<Preferences><Number key=\"LX4OptIn\" value=\"" + optIn + "\" /></Preferences>\n");
}

CKXWaypoint* Waypoint(wchar_t const* name, wchar_t const* stateName, wchar_t const* attribute, wchar_t const* value)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(name);
    CKXState* state = CKXState::Create(stateName);
    state->AddAttribute(CKXAttribute::Create(attribute, value));
    waypoint->AddState(state);
    return waypoint;
}

std::string Narrow(wchar_t const* text)
{
    std::string narrow;
    for (; *text != L'\0'; ++text)
        narrow += *text < 0x80 ? static_cast<char>(*text) : '?';
    return narrow;
}

// A path as the facade takes it; null for none. File names of the demo are ASCII.
std::wstring Wide(std::string const& text)
{
    return std::wstring(text.begin(), text.end());
}

wchar_t const* OrNull(std::wstring const& text)
{
    return text.empty() ? nullptr : text.c_str();
}

// One session of a user: opens a document, runs commands, saves a new file, closes.
void RunSession(Options const& options, int number)
{
    std::wstring const product = Wide(options.product);
    std::wstring const map = Wide(options.map);
    CKXFacade::Initialize(Waypoint(L"DEMO.APPLICATION_START", L"DEMO.START", L"DEMO.SESSION", L"demo"), OrNull(product),
                          OrNull(map), L"{00000000-0000-4000-8000-00000000de00}", 1033, 0, 1000LL * number,
                          2000LL * number, LX4_MODE_RELEASE, nullptr);
    std::printf("session %d: %s\n", number, Narrow(CKXFacade::GetLX4SessionId()).c_str());
    CKXFacade::UpdateLanguage(1033);
    CKXFacade::CommonFileInput(L"txt", 4096, false, 12, 0, 3, 0, 0, 0, 1, 1, L"Demo", L"1.0", L"Standard", nullptr);
    for (int i = 0; i < 25; ++i)
    {
        CKXWaypoint* carrier = CKXWaypoint::Create(L"carrier");
        CKXState* detail = CKXState::Create(L"DEMO.COMMAND_DETAIL");
        detail->AddAttribute(CKXAttribute::Create(L"DEMO.REPEAT", i));
        carrier->AddState(detail);
        CKXFacade::CommonCommandInvoked(i % 2 == 0 ? L"Copy" : L"Paste", i, carrier);
    }
    int const timed =
        CKXFacade::WaypointReachedStart(Waypoint(L"DEMO.LONG_OPERATION", L"DEMO.OPERATION", L"DEMO.KIND", L"render"));
    CKXFacade::CommonCommandStart(L"Render", 1, nullptr);
    CKXFacade::WaypointReached(Waypoint(L"DEMO.PANEL_SHOWN", L"DEMO.PANEL", L"DEMO.NAME", L"Layers"));
    sleep(static_cast<unsigned>(options.seconds));
    CKXFacade::CommonCommandEnd(L"Render", nullptr);
    CKXFacade::WaypointReachedEnd(timed);
    CKXFacade::CommonFileCreate(L"pdf", L"export", nullptr);
    CKXFacade::Uninitialize(Waypoint(L"DEMO.APPLICATION_END", L"DEMO.END", L"DEMO.SESSION", L"demo"));
}

int PrintFile(char const* path, struct stat const* status, int type, FTW*)
{
    if (type == FTW_F)
        std::printf("  %s (%lld bytes)\n", path, static_cast<long long>(status->st_size));
    return 0;
}

// A whole decimal number in [0, 86400]; -1 otherwise.
int Count(char const* text)
{
    char* end = nullptr;
    errno = 0;
    long const value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= 86400 ? static_cast<int>(value) : -1;
}

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string const argument = argv[i];
        bool const hasValue = i + 1 < argc;
        if (argument == "--root" && hasValue)
            options.root = argv[++i];
        else if (argument == "--server" && hasValue)
            options.server = argv[++i];
        else if (argument == "--sessions" && hasValue)
            options.sessions = Count(argv[++i]);
        else if (argument == "--seconds" && hasValue)
            options.seconds = Count(argv[++i]);
        else if (argument == "--log")
            options.log = true;
        else if (argument == "--product" && hasValue)
            options.product = argv[++i];
        else if (argument == "--product-folder" && hasValue)
            options.productFolder = argv[++i];
        else if (argument == "--map" && hasValue)
            options.map = argv[++i];
        else
            return false;
    }
    return options.sessions > 0 && options.seconds >= 0 && options.server.find_first_of("\"<>&") == std::string::npos;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    {
        std::printf("%s%s", USAGE, HELP);
        return 0;
    }
    if (!Parse(argc, argv, options))
    {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    if (options.root.empty())
    {
        char folder[] = "/tmp/lx4demo.XXXXXX";
        if (mkdtemp(folder) == nullptr)
        {
            std::perror("LX4DemoHost: mkdtemp");
            return 1;
        }
        options.root = folder;
    }
    UseFolders(options.root);
    if (!Configure(options))
    {
        std::fprintf(stderr, "LX4DemoHost: cannot write the settings below %s\n", options.root.c_str());
        return 1;
    }
    std::printf("folders below %s\n", options.root.c_str());
    for (int session = 1; session <= options.sessions; ++session)
        RunSession(options, session);
    std::printf("files the library keeps:\n");
    nftw((options.root + "/UserAppSupport").c_str(), PrintFile, 16, FTW_PHYS);
    nftw((options.root + "/LocalAppSupport").c_str(), PrintFile, 16, FTW_PHYS);
    return 0;
}
