#pragma once
// How the library's thread-local variables on a host's hot path are reached.

// The library is normally linked into the host, so its thread-local storage sits at a fixed offset from the
// thread pointer: reaching it then costs one load, where the general model of a shared library calls the
// platform's look-up on every access. The fixed part of thread-local storage is small and shared with whatever
// the host loads later, so only a few words use it; larger per-thread data hangs on such a word.
#define LX4_INITIAL_EXEC __attribute__((tls_model("initial-exec")))
