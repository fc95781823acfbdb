#pragma once
// The interface of a filter that the transcript worker runs every batch of waypoints through.

#include <vector>

class CKXWaypointImp;

class CKXWaypointFilter
{
public:
    // Replaces the list's contents by what passes, in order; the filter releases what it takes out.
    virtual void FilterWaypoints(std::vector<CKXWaypointImp*>* waypoints) = 0;
    virtual ~CKXWaypointFilter() = default;

protected:
    CKXWaypointFilter() = default;
    CKXWaypointFilter(CKXWaypointFilter const&) = default;
    CKXWaypointFilter& operator=(CKXWaypointFilter const&) = default;
};
