#pragma once
// Takes everything the waypoint queue holds, as the worker would, for tests that look at what the facade queued.

#include <vector>

class CKXWaypointImp;

class CKXQueuedWaypoints
{
public:
    // Every full batch, then the partial one, in queue order; the caller releases them with Release.
    static std::vector<CKXWaypointImp*> TakeAll();
    static void Release(std::vector<CKXWaypointImp*> const& waypoints);
};
