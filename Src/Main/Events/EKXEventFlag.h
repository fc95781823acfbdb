#pragma once
// Flag bits of waypoints, states and attributes, set by normalisation and by the crash report.

#include <cstdint>

enum EKXEventFlag : std::uint8_t
{
    // The map files do not know the name.
    KX_FLAG_UNMAPPED = 1,
    // The waypoint reports a crash.
    KX_FLAG_CRASH = 2
};
