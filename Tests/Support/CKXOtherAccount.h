#pragma once
// A second local account for tests that need one: the account a Debian system keeps for unprivileged work.

#include <functional>
#include <string>

#include <sys/types.h>

class CKXOtherAccount
{
public:
    static constexpr uid_t ID = 65534;

    // Only root can act as another account.
    static bool Available();
    // Forks a child that drops every group and runs body as the other account; see CKXChildProcess::Start.
    static pid_t Start(std::function<int()> const& body);
    // Whether the other account can pass through every folder down to path (the test's folders may lie below a
    // folder closed to it); false when it is not available.
    static bool Reaches(std::string const& path);
};
