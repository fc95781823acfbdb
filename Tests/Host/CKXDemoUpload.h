#pragma once
// A real upload: the demonstration host runs two short sessions against a receiving server, the second of
// which uploads what the first one wrote.

#include <string>

class CKXReceivingServer;

// Runs the host with its folders below root and gives what it printed; a failed run is a test failure.
std::string RunDemoHostAgainst(CKXReceivingServer const& server, std::string const& root);
