#pragma once
// The waypoint filter of the transcript worker: the high-frequency safety valve and the name-to-id mapping.

#include <deque>
#include <vector>

#include "Foundation/CKXSingleton.h"
#include "Mapping/CKXWaypointFilter.h"

class CKXAttributeImp;
class CKXStateImp;
class CKXWaypointImp;

// Runs on the transcript worker, or on the thread that tears the transcript manager down, one pass at a time
// under the pass lock; it has no lock of its own.
//
// The valve: once the window holds COUNT - 1 stamps, a waypoint less than DURATION after the oldest of them
// trips it. That waypoint passes and opens an aggregate "COMMON.HIGHFREQUENCY"; the rest of the burst is only
// counted. The aggregate, with the count, is emitted at the first waypoint DURATION or more after the window's
// oldest stamp (which is counted and dropped), before a crash or shutdown waypoint, or at the empty batch that
// ends each timer, send-now and final pass. Metrics, identity, document and add-in waypoints are never held back.
// A waypoint stamped earlier than the newest stamp of the window is dropped (the clock went back).
class CKXWaypointNormalizer : public CKXWaypointFilter, public CKXSingleton<CKXWaypointNormalizer>
{
public:
    CKXWaypointNormalizer();
    // A pending aggregate is released with its count.
    ~CKXWaypointNormalizer() override;

    CKXWaypointNormalizer(CKXWaypointNormalizer const&) = delete;
    CKXWaypointNormalizer& operator=(CKXWaypointNormalizer const&) = delete;

    // The valve over each waypoint, a pending aggregate emitted when the list is empty, then the mapping. A null
    // list is ignored. The waypoints taken out are released; the caller owns what the list holds afterwards.
    void FilterWaypoints(std::vector<CKXWaypointImp*>* waypoints) override;

    // Gives every waypoint, state and attribute of the list the id the map files know for its name, or flags it
    // as unmapped. A null list is ignored.
    static void MapNameToID(std::vector<CKXWaypointImp*>* waypoints);
    // An id above 0 becomes the id text; 0 flags the object as unmapped; below 0 (no lock, or a negative id in a
    // map file) changes nothing.
    static void setWaypointID(int id, CKXWaypointImp* waypoint);
    static void setStateID(int id, CKXStateImp* state);
    static void setAttributeID(int id, CKXAttributeImp* attribute);

    void filterSingleWaypoint(CKXWaypointImp* waypoint);

    // The valve's settings, shared by every normaliser of the process. Read from the settings while COUNT is
    // below 1; once it is 1 or more they are never read again in the process.
    static int API_INVOC_VALVE_COUNT;
    // Milliseconds.
    static long long API_INVOC_VALVE_TIME_DURATION;

private:
    bool readValveSettings();
    void keep(CKXWaypointImp* waypoint);
    static void drop(CKXWaypointImp* waypoint);
    void openBurst();
    void emitAggregate();

    std::deque<long long> m_dqTimestamps;
    CKXWaypointImp* m_pHighFrequencyWaypoint;
    int m_nHighFrequencyCount;
    std::vector<CKXWaypointImp*> m_vOutput;
};
