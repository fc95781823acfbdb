// Reads what the window manager made of a window on the test's display, as a person sees it in the frame:
//   LX4WindowState manager         waits until a window manager runs (exit 0), or gives up (exit 1);
//   LX4WindowState actions <id>    prints the actions the manager allows the window (_NET_WM_ALLOWED_ACTIONS);
//   LX4WindowState transient <id>  prints the window the window is transient for, 0 for none;
//   LX4WindowState motif <id>      prints the functions and decorations the window asks the manager for
//                                  (_MOTIF_WM_HINTS): "functions F decorations D", -1 for a field not set.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
// The window a property of type WINDOW names, 0 for none.
Window WindowProperty(Display* display, Window window, char const* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32)
        found = *reinterpret_cast<Window*>(data);
    if (data != nullptr)
        XFree(data);
    return found;
}

int WaitForManager(Display* display)
{
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until)
    {
        Window const check = WindowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
        if (check != 0 && WindowProperty(display, check, "_NET_SUPPORTING_WM_CHECK") == check)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 1;
}

int PrintActions(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ALLOWED_ACTIONS", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) != Success)
        return 1;
    Atom const* actions = reinterpret_cast<Atom const*>(data);
    for (unsigned long index = 0; data != nullptr && format == 32 && index < count; ++index)
    {
        char* name = XGetAtomName(display, actions[index]);
        if (name != nullptr)
        {
            std::printf("%s\n", name);
            XFree(name);
        }
    }
    if (data != nullptr)
        XFree(data);
    return 0;
}

int PrintMotifHints(Display* display, Window window)
{
    Atom const hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long functions = -1;
    long decorations = -1;
    if (XGetWindowProperty(display, window, hints, 0, 5, False, hints, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count >= 3)
    {
        // flags, functions, decorations: the flags say which of the two are set.
        long const* fields = reinterpret_cast<long const*>(data);
        if ((fields[0] & 1) != 0)
            functions = fields[1];
        if ((fields[0] & 2) != 0)
            decorations = fields[2];
    }
    if (data != nullptr)
        XFree(data);
    std::printf("functions %ld decorations %ld\n", functions, decorations);
    return 0;
}

int PrintTransientFor(Display* display, Window window)
{
    Window owner = 0;
    if (XGetTransientForHint(display, window, &owner) == 0)
        owner = 0;
    std::printf("%lu\n", static_cast<unsigned long>(owner));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 1;
    int result = 2;
    if (std::strcmp(argv[1], "manager") == 0)
        result = WaitForManager(display);
    else if (argc == 3 && std::strcmp(argv[1], "actions") == 0)
        result = PrintActions(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    else if (argc == 3 && std::strcmp(argv[1], "motif") == 0)
        result = PrintMotifHints(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    else if (argc == 3 && std::strcmp(argv[1], "transient") == 0)
        result = PrintTransientFor(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));
    XCloseDisplay(display);
    return result;
}
