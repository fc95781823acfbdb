// A host that loads the framework at run time with dlopen, starts it through the exported entries found with
// dlsym, and then either closes the image without stopping the library or leaves through exit(). Usage:
//   LX4LoadingHost <library> dlclose|busy|exit|idle
//   LX4LoadingHost <library> cycles <count> stop|keep
// With dlclose it prints how many threads the process has left once the image is closed; busy does the same right
// after reporting two batches of waypoints large enough that the worker's pass cuts a transcript, so the image is
// closed while that pass runs (and describes the machine, on its first cut); idle never starts the library.
// cycles loads, starts, reports 2,000 waypoints to and closes the library count times, stopping it first (stop) or
// not (keep), and after each cycle prints the bytes the process has in use from the allocator and in private
// anonymous mappings.

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

// Read by AddressSanitizer's runtime in the sanitizer build, ignored otherwise. Leak reports are meaningless here:
// allocations of an image closed with dlclose can no longer be told apart, and the sanitizer's own records of such
// an image are reported even when the library was never started. The hosts that stop the library keep the check.
extern "C" char const* __asan_default_options()
{
    return "detect_leaks=0";
}

namespace
{
using CreateWaypoint = CKXWaypoint* (*)(wchar_t const*);
using Initialize = void (*)(CKXWaypoint*, wchar_t const*, wchar_t const*, wchar_t const*, int, unsigned int, long long,
                            long long, LX4_MODE, wchar_t const*);
using WaypointReached = void (*)(CKXWaypoint*);
using CreateState = CKXState* (*)(wchar_t const*);
using CreateText = CKXAttribute* (*)(wchar_t const*, wchar_t const*);
using Uninitialize = void (*)(CKXWaypoint*);

int ThreadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

// The writable private mappings with no file behind them: the allocator's arenas and large blocks, thread stacks
// and whatever a library maps for itself.
unsigned long long AnonymousBytes()
{
    std::ifstream maps("/proc/self/maps");
    unsigned long long total = 0;
    std::string line;
    while (std::getline(maps, line))
    {
        std::istringstream fields(line);
        std::string range;
        std::string permissions;
        std::string offset;
        std::string device;
        std::string inode;
        std::string path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        if (permissions != "rw-p" || !path.empty())
            continue;
        std::size_t const dash = range.find('-');
        total += std::stoull(range.substr(dash + 1), nullptr, 16) - std::stoull(range.substr(0, dash), nullptr, 16);
    }
    return total;
}

template <typename F> F Find(void* library, char const* name)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr)
    {
        std::fprintf(stderr, "host: %s missing\n", name);
        std::exit(3);
    }
    return reinterpret_cast<F>(symbol);
}
} // namespace

int Cycles(char const* path, int count, bool stop)
{
    for (int cycle = 0; cycle < count; ++cycle)
    {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
        {
            std::fprintf(stderr, "host: %s\n", dlerror());
            return 3;
        }
        auto create = Find<CreateWaypoint>(library, "_ZN11CKXWaypoint6CreateEPKw");
        auto initialize =
            Find<Initialize>(library, "_ZN9CKXFacade10InitializeEP11CKXWaypointPKwS3_S3_ijxx8LX4_MODES3_");
        auto reached = Find<WaypointReached>(library, "_ZN9CKXFacade15WaypointReachedEP11CKXWaypoint");
        auto state = Find<CreateState>(library, "_ZN8CKXState6CreateEPKw");
        auto text = Find<CreateText>(library, "_ZN12CKXAttribute6CreateEPKwS1_");
        initialize(create(L"HostStart"), nullptr, nullptr, L"{host-user}", 1033, 0, 0, 0, LX4_MODE_RELEASE, nullptr);
        for (int i = 0; i < 2000; ++i)
        {
            CKXWaypoint* waypoint = create(L"HostCommand");
            CKXState* detail = state(L"HostState");
            detail->AddAttribute(text(L"Text", L"short"));
            waypoint->AddState(detail);
            reached(waypoint);
        }
        if (stop)
            Find<Uninitialize>(library, "_ZN9CKXFacade12UninitializeEP11CKXWaypoint")(create(L"HostEnd"));
        if (dlclose(library) != 0)
        {
            std::fprintf(stderr, "host: %s\n", dlerror());
            return 4;
        }
        struct mallinfo2 const heap = mallinfo2();
        std::printf("cycle %d heap=%zu mapped=%llu\n", cycle, heap.uordblks + heap.hblkhd, AnonymousBytes());
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[2], "cycles") == 0)
        return Cycles(argv[1], std::stoi(argv[3]), std::strcmp(argv[4], "stop") == 0);
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: LX4LoadingHost <library> dlclose|busy|exit|idle\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        std::fprintf(stderr, "host: %s\n", dlerror());
        return 3;
    }
    bool const idle = std::strcmp(argv[2], "idle") == 0;
    if (!idle)
    {
        auto create = Find<CreateWaypoint>(library, "_ZN11CKXWaypoint6CreateEPKw");
        auto initialize =
            Find<Initialize>(library, "_ZN9CKXFacade10InitializeEP11CKXWaypointPKwS3_S3_ijxx8LX4_MODES3_");
        auto reached = Find<WaypointReached>(library, "_ZN9CKXFacade15WaypointReachedEP11CKXWaypoint");
        initialize(create(L"HostStart"), nullptr, nullptr, L"{host-user}", 1033, 0, 0, 0, LX4_MODE_RELEASE, nullptr);
        if (std::strcmp(argv[2], "busy") == 0)
        {
            auto state = Find<CreateState>(library, "_ZN8CKXState6CreateEPKw");
            auto text = Find<CreateText>(library, "_ZN12CKXAttribute6CreateEPKwS1_");
            std::wstring const value(400, L'x');
            for (int i = 0; i < 200; ++i)
            {
                CKXWaypoint* waypoint = create(L"HostCommand");
                CKXState* detail = state(L"HostState");
                detail->AddAttribute(text(L"Text", value.c_str()));
                waypoint->AddState(detail);
                reached(waypoint);
            }
        }
        else
        {
            for (int i = 0; i < 5; ++i)
                reached(create(L"HostCommand"));
        }
        std::printf("running threads=%d\n", ThreadCount());
    }
    if (std::strcmp(argv[2], "exit") == 0)
    {
        std::fflush(stdout);
        std::exit(0);
    }
    if (dlclose(library) != 0)
    {
        std::fprintf(stderr, "host: %s\n", dlerror());
        return 4;
    }
    std::printf("closed threads=%d\n", ThreadCount());
    return 0;
}
