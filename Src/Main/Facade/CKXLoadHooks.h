#pragma once
// The library image's load and unload hooks and the tear-down that runs when a host never stopped the library.

// Installs the thread locking of OpenSSL. Runs when the image is loaded, before the image's own static
// initialisers: it touches constant-initialised data only.
void my_load();
// Runs lx4Uninit when the image is unloaded or the process ends, then closes the named locks.
void my_unload();
// Tears down a library that was started and never stopped: the event loop first, then every manager still
// held, the configuration manager, the log and ACE. Does the work at most once per start. Returns 0.
int lx4Uninit();
// Makes the process's exit run the tear-down before the library's static objects are destroyed. The first
// start calls it: by then every static object of the image exists, so the platform runs this later
// registration first at exit, and also when the image is closed.
void RegisterTearDownAtExit();
