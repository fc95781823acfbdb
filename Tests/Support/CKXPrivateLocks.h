#pragma once
// Moves the calling process, and the children it starts later, into a System V IPC namespace of its own.

// The library's named locks have fixed machine-wide names, so hosts of tests running at the same time meet at
// them: a host that holds the pass lock through a slow upload holds up every other test's host. A test whose
// hosts must not wait for others (or must not hold others up) calls Use() first. Returns false where the system
// allows neither an IPC namespace nor a user namespace with one; the test then shares the machine's locks.
class CKXPrivateLocks
{
public:
    static bool Use();
};
