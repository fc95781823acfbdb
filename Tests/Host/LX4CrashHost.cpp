// A host that reports waypoints for a while, as a product does, so that a test can end it at any moment.
// Usage: LX4CrashHost <rounds> [<file>]
//   starts the library, reports a few waypoints per round and prints "reported <round>" after each, then prints
//   "stopping" and stops the library; with <file>, it waits until the file exists before it stops.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
    state->AddAttribute(CKXAttribute::Create(L"Text", L"a text that makes the transcripts grow"));
    waypoint->AddState(state);
    return waypoint;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: LX4CrashHost <rounds> [<file>]\n");
        return 2;
    }
    long const rounds = std::strtol(argv[1], nullptr, 10);
    CKXFacade::Initialize(MakeWaypoint(L"HostStart", 0), nullptr, nullptr, L"{host-user}", 1033, 0, 3600, 7200,
                          LX4_MODE_RELEASE, L"SERIAL-0042");
    for (long round = 1; round <= rounds; ++round)
    {
        for (int i = 0; i < 5; ++i)
            CKXFacade::WaypointReached(MakeWaypoint(L"HostCommand", static_cast<int>(round * 10 + i)));
        CKXFacade::CommonCommandInvoked(L"Open", round, nullptr);
        std::printf("reported %ld\n", round);
        std::fflush(stdout);
        usleep(10000);
    }
    for (int i = 0; argc == 3 && i < 12000 && access(argv[2], F_OK) != 0; ++i)
        usleep(10000);
    std::printf("stopping\n");
    std::fflush(stdout);
    CKXFacade::Uninitialize(MakeWaypoint(L"HostEnd", 0));
    std::printf("stopped\n");
    return 0;
}
