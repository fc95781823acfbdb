#pragma once
// Raw facts about the displays of the X server the session runs on, from Xlib and its RandR extension.

#include <vector>

#include "Platform/CKXPlatformDisplays.h"

// The X server knows the modes in use, the depth and the primary output, which the kernel does not (and under a
// virtual machine or a remote desktop it knows the only displays there are). Its libraries are loaded when first
// asked for, like the print client's, so a machine without them, or without a server, only has no X displays.
class CKXPlatformXDisplays
{
public:
    // Loads libX11 and libXrandr, once per process, when DISPLAY names a server. Loading takes the platform
    // loader's lock, which an unload of this library holds while it waits for the library's threads: so the
    // start calls this on the host's thread, and the threads never load them themselves.
    static void LoadClient();

    // Every output in use (connected, driven by a CRTC with a mode) of every screen of the server DISPLAY names,
    // in the server's order with each screen's primary output first: the name, the mode in use ("1920x1080"),
    // its refresh rate, the physical size and the bits per pixel of the screen's depth. Empty when the libraries
    // are not loaded, the server lacks RandR 1.3, DISPLAY names no server on this machine, or the server does
    // not answer within PROBE_MILLISECONDS.
    static std::vector<CKXDisplayRecord> ReadActiveDisplays();

    static constexpr int PROBE_MILLISECONDS = 5000;
};
