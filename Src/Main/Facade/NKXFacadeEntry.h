#pragma once
// The rules every facade entry follows, shared by the sources of the three groups of entries.

#include <string>

#include "Api/CKXFacadeGate.h"
#include "Foundation/CKXLockBudget.h"
#include "LX4/CKXWaypoint.h"

class CKXAPI;
class CKXLogManager;
class CKXRuntimeConfig;

namespace NKXFacadeEntry
{
constexpr wchar_t const ADDIN_START[] = L"COMMON.ADDIN_START";
constexpr wchar_t const ADDIN_END[] = L"COMMON.ADDIN_END";
constexpr wchar_t const UNSET[] = L"UNSET";
constexpr int NO_ADDIN = -1;
extern char const* const INVALID_WAYPOINT;

CKXLogManager& log();
bool isDevLogged();
void logFailure(char const* entry);

// Runs an entry's body so that nothing it throws reaches the host, and within one lock budget: however many
// locked steps it has, the host's thread waits for locks no longer than that budget allows.
template <typename Body> void runGuarded(char const* entry, Body&& body)
{
    CKXLockBudget const budget;
    try
    {
        body();
    }
    catch (...)
    {
        logFailure(entry);
    }
}

// The same for an entry that acts only while the library is ready.
template <typename Body> void runWhenOpen(char const* entry, Body&& body)
{
    runGuarded(entry,
               [&]
               {
                   CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                   if (gate.IsOpen())
                       body();
               });
}

// The same for an entry that takes over a waypoint of the host's: released unused when the library is not ready.
template <typename Body> void runWhenOpenOrRelease(char const* entry, CKXWaypoint* waypoint, Body&& body)
{
    runGuarded(entry,
               [&]
               {
                   CKXFacadeGate gate(CKXFacadeGate::KX_ENTER);
                   if (gate.IsOpen())
                       body();
                   else
                       SafeDispose(waypoint);
               });
}

// Both ready flags, for the entries that hold the facade mutex (a stop cannot be under way then).
bool isReady();

CKXRuntimeConfig& runtimeConfig();
CKXAPI* currentAPI();

// The waypoint belongs to the API object from here on, or is released when there is none.
void handToAPI(CKXWaypoint* waypoint);

// The worker runs the waypoint's self check, under the entry's name, when it takes the waypoint from the queue.
void selfCheckLater(CKXWaypoint* waypoint, char const* checkingFunction);
void AppendAddInProductId(CKXWaypoint* waypoint, int addIn);
wchar_t const* orUnset(wchar_t const* text);
std::string utf8(wchar_t const* text);
// Licence texts are secrets: the traces show only their last four characters.
std::string masked(wchar_t const* text);

// The session id handed to the host: a copy that stays valid while the session runs, also across the switch
// to the trial participation mode, which replaces the run-time configuration but keeps the id. Written under
// the facade mutex.
wchar_t const* sessionId();
void publishSessionId(wchar_t const* id);
void clearSessionId();
} // namespace NKXFacadeEntry
