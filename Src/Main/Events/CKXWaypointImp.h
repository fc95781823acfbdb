#pragma once
// The library's waypoint: the host-visible operations plus the id, time stamps, flags, ownership and self
// check that the library uses.

#include "Events/CKXChildList.h"
#include "Events/CKXName.h"
#include "LX4/CKXWaypoint.h"
#include <cstddef>
#include <cstdint>

class CKXWaypointImp : public CKXWaypoint
{
public:
    // Three states stay inside the waypoint.
    using StateList = CKXChildList<CKXState*, 3>;

    explicit CKXWaypointImp(wchar_t const* name);
    ~CKXWaypointImp() override;

    CKXWaypointImp(CKXWaypointImp const&) = delete;
    CKXWaypointImp& operator=(CKXWaypointImp const&) = delete;

    // Blocks come from the event model's pool (CKXObjectPool).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Does nothing while the library holds the waypoint; otherwise releases the states and the waypoint.
    // Library code that drops a held waypoint clears the held flag first.
    void Dispose() override;
    wchar_t const* GetName() const override;
    // The name as kept: map look-ups remember answers by the address of an interned one.
    CKXName const& GetNameText() const { return m_sName; }
    void SetName(wchar_t const* name) override;
    void AddState(CKXState* state) override;
    void RemoveState(CKXState* state) override;
    void RemoveAllStates() override;
    CKXState* GetFirstState() const override;
    CKXState* GetNextState() const override;
    CKXState* GetLastState() const override;

    // The map-file id once normalisation found one, else the name given at creation.
    wchar_t const* GetId() const { return m_sId.IsNull() ? m_sName.c_str() : m_sId.c_str(); }
    // A null id is ignored.
    void SetId(wchar_t const* id);
    void SetId(CKXName const& id) { m_sId.AssignFrom(id); }
    // Every entry is a CKXStateImp (or null), since AddState takes no other. Code that moves states into
    // another waypoint clears their attached flag first and then deletes this waypoint without Dispose.
    StateList const& GetStates() const { return m_vStates; }
    StateList& GetStates() { return m_vStates; }

    // Milliseconds since 1970-01-01 UTC; 0 until set.
    long long GetTimestamp() const { return m_llTimestamp; }
    void SetTimestamp(long long timestamp) { m_llTimestamp = timestamp; }
    long long GetStartTime() const { return m_llStartTime; }
    void SetStartTime(long long startTime) { m_llStartTime = startTime; }
    long long GetEndTime() const { return m_llEndTime; }
    void SetEndTime(long long endTime) { m_llEndTime = endTime; }
    // Bits of EKXEventFlag.
    std::uint8_t GetFlags() const { return m_nFlags; }
    void SetFlags(std::uint8_t flags) { m_nFlags = flags; }
    bool IsHeld() const { return m_bHeld; }
    void SetHeld(bool held) { m_bHeld = held; }
    // Meant for the analytics channel only: transcripts skip it.
    bool IsJVOnly() const { return m_bJVOnly; }
    void SetJVOnly(bool jvOnly) { m_bJVOnly = jvOnly; }

    // The library's waypoint behind a host's pointer, or null for an object of another making. Cheap for the
    // library's own class, which is what hosts hand over.
    static CKXWaypointImp* FromHost(CKXWaypoint* waypoint);

    // Makes the waypoint fit for a transcript: null states are erased, every state is checked, and when
    // anything was wrong a last state "LX4_INVALID_WAYPOINT" tells the checking function and the reason.
    // Returns the bits of CKXStateImp::EKXCheckResult found; a second check finds nothing.
    int SelfCheck(char const* checkingFunction);
    // The self check is left to the worker, which runs it when it takes the waypoint from the queue; the name is
    // that of the entry that handed the waypoint in (the first one given is kept) and must live as long as the
    // library, as a literal does.
    void SetCheckingFunction(char const* checkingFunction);
    // Runs the self check left for the worker, once.
    void RunPendingSelfCheck();

private:
    CKXName m_sName;
    // Null until an id is set: the id is then the name given at creation.
    CKXName m_sId;
    long long m_llTimestamp;
    long long m_llStartTime;
    long long m_llEndTime;
    StateList m_vStates;
    // The entry whose self check is still to run, or null.
    char const* m_pszCheckingFunction;
    // Iteration position of the const getters.
    mutable std::uint32_t m_nCursor;
    std::uint8_t m_nFlags;
    bool m_bHeld;
    bool m_bJVOnly;
};
