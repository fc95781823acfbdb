// A host that drives the library's life cycle through the exported entries only, as a product does, and prints
// what the entries answer, one fact a line.
// Usage: LX4LifeCycleHost cycle | wait <file> | exit | sessions <n> | fork <n> | forknames <n> | signals <n>
//   cycle  start, report waypoints, common events and a crash, stop, start again, stop;
//   wait   start, then report and stop once <file> exists (another process changes the settings meanwhile);
//   exit   start, report waypoints and leave through exit() without stopping;
//   sessions  <n> times: start, report waypoints, stop;
//   fork   start; while two threads report, fork <n> children that call the entries, stop and leave through
//          exit(); print how each child ended, then stop;
//   forknames  the same, with each waypoint of the two threads named afresh, so that they keep taking the locks
//          of the library's name and block stores;
//   signals  start; four threads report while <n> signals interrupt them, each handler reporting a crash; print
//          how many handlers ran, then stop.

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "LX4/CKXAttribute.h"
#include "LX4/CKXFacade.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

namespace
{
CKXWaypoint* MakeWaypoint(wchar_t const* name, int value)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(name);
    CKXState* state = CKXState::Create(L"HostState");
    state->AddAttribute(CKXAttribute::Create(L"Value", value));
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

void Start()
{
    CKXFacade::Initialize(MakeWaypoint(L"HostStart", 0), nullptr, nullptr, L"{host-user}", 1033, 2, 3600, 7200,
                          LX4_MODE_RELEASE, L"SERIAL-0042");
}

void ReportUsage()
{
    for (int i = 0; i < 3; ++i)
        CKXFacade::WaypointReached(MakeWaypoint(L"HostCommand", i));
    CKXFacade::CommonCommandInvoked(L"Open", 7, nullptr);
    CKXFacade::CommonFileCreate(L"txt", nullptr, MakeWaypoint(L"Carrier", 1));
}

void PrintState(char const* when)
{
    std::printf("%s initialized=%d session=%s\n", when, CKXFacade::IsLX4Initialized() ? 1 : 0,
                Narrow(CKXFacade::GetLX4SessionId()).c_str());
}

int Cycle()
{
    PrintState("before");
    CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    CKXFacade::OnCrash(MakeWaypoint(L"HostCrash", 0), 1, 1, 1);
    Start();
    PrintState("started");
    CKXFacade::Initialize(MakeWaypoint(L"HostStartAgain", 0), nullptr, nullptr, nullptr, 0, 0, 0, 0, LX4_MODE_BETA,
                          nullptr);
    PrintState("second start");
    ReportUsage();
    CKXFacade::OnCrash(MakeWaypoint(L"HostCrash", 1), 3, 4000, 8000);
    CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    PrintState("stopped");
    Start();
    PrintState("restarted");
    CKXFacade::WaypointReached(MakeWaypoint(L"HostCommand", 9));
    CKXFacade::Uninitialize(nullptr);
    PrintState("stopped again");
    return 0;
}

int WaitFor(char const* file)
{
    Start();
    std::printf("started\n");
    std::fflush(stdout);
    for (int i = 0; i < 3000 && access(file, F_OK) != 0; ++i)
        usleep(10000);
    ReportUsage();
    CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    std::printf("stopped\n");
    return 0;
}

int Sessions(char const* count)
{
    for (long i = std::strtol(count, nullptr, 10); i > 0; --i)
    {
        Start();
        ReportUsage();
        CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    }
    return 0;
}

// A child forked while other threads of the parent were inside the library.
int ForkedChild()
{
    // A hang in the child ends it with SIGALRM, which the parent reports.
    alarm(30);
    CKXFacade::WaypointReached(MakeWaypoint(L"ChildCommand", 0));
    CKXFacade::WaypointReachedEnd(CKXFacade::WaypointReachedStart(MakeWaypoint(L"ChildTimed", 0)));
    CKXFacade::OnCrash(MakeWaypoint(L"ChildCrash", 0), 1, 1, 1);
    std::printf("child active=%d\n", CKXFacade::IsLX4Active() ? 1 : 0);
    CKXFacade::Uninitialize(MakeWaypoint(L"ChildEnd", 0));
    std::fflush(stdout);
    std::exit(0);
}

int Fork(char const* count, bool freshNames)
{
    Start();
    ReportUsage();
    std::atomic<bool> stop{false};
    auto report = [&stop, freshNames](bool timed)
    {
        for (int i = 0; !stop; ++i)
        {
            std::wstring const name = std::wstring(timed ? L"HostTimed" : L"HostCommand") +
                                      (freshNames ? std::to_wstring(i) : std::wstring());
            if (timed)
                CKXFacade::WaypointReachedEnd(CKXFacade::WaypointReachedStart(MakeWaypoint(name.c_str(), i)));
            else
                CKXFacade::WaypointReached(MakeWaypoint(name.c_str(), i));
        }
    };
    std::thread timed(report, true);
    std::thread plain(report, false);
    for (long i = std::strtol(count, nullptr, 10); i > 0; --i)
    {
        std::fflush(stdout);
        pid_t const child = fork();
        if (child == 0)
            ForkedChild();
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child)
            std::printf("child not run\n");
        else if (WIFSIGNALED(status))
            std::printf("child signal=%d\n", WTERMSIG(status));
        else
            std::printf("child exit=%d\n", WEXITSTATUS(status));
        usleep(5000);
    }
    stop = true;
    timed.join();
    plain.join();
    CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    std::printf("stopped\n");
    return 0;
}

// The host's crash waypoints, built before any signal comes, as a crash handler that builds nothing has them.
std::vector<CKXWaypoint*> g_crashWaypoints;
std::atomic<int> g_nextCrash{0};
std::atomic<int> g_crashesReported{0};

void ReportCrash(int)
{
    int const index = g_nextCrash.fetch_add(1);
    if (index < static_cast<int>(g_crashWaypoints.size()))
        CKXFacade::OnCrash(g_crashWaypoints[static_cast<size_t>(index)], 1, 3600, 7200);
    g_crashesReported.fetch_add(1);
}

int Signals(char const* count)
{
    long const signals = std::strtol(count, nullptr, 10);
    g_crashWaypoints.reserve(static_cast<size_t>(signals));
    for (long i = 0; i < signals; ++i)
        g_crashWaypoints.push_back(MakeWaypoint(L"HostCrash", static_cast<int>(i)));
    struct sigaction action = {};
    action.sa_handler = ReportCrash;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    Start();
    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    reporters.reserve(4);
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back(
            [&stop]
            {
                for (int i = 0; !stop; ++i)
                {
                    CKXFacade::WaypointReached(MakeWaypoint(L"HostCommand", i));
                    CKXFacade::CommonCommandInvoked(L"Open", i, nullptr);
                }
            });
    // One at a time: a signal sent to a thread that has one pending already would be lost.
    for (long i = 0; i < signals; ++i)
    {
        pthread_kill(reporters[static_cast<size_t>(i) % reporters.size()].native_handle(), SIGUSR1);
        while (g_crashesReported.load() <= i)
            usleep(100);
    }
    stop = true;
    for (std::thread& reporter : reporters)
        reporter.join();
    std::printf("crashes=%d\n", g_crashesReported.load());
    CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    std::printf("stopped\n");
    return 0;
}

int ExitRunning()
{
    Start();
    ReportUsage();
    std::printf("leaving\n");
    std::fflush(stdout);
    std::exit(0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "cycle") == 0)
        return Cycle();
    if (argc >= 3 && std::strcmp(argv[1], "wait") == 0)
        return WaitFor(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "exit") == 0)
        return ExitRunning();
    if (argc >= 3 && std::strcmp(argv[1], "sessions") == 0)
        return Sessions(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "fork") == 0)
        return Fork(argv[2], false);
    if (argc >= 3 && std::strcmp(argv[1], "forknames") == 0)
        return Fork(argv[2], true);
    if (argc >= 3 && std::strcmp(argv[1], "signals") == 0)
        return Signals(argv[2]);
    std::fprintf(stderr,
                 "usage: LX4LifeCycleHost cycle | wait <file> | exit | sessions <n> | fork <n> | signals <n>\n");
    return 2;
}
