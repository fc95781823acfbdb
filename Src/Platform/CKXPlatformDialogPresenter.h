#pragma once
// Which presenter shows the next dialog: the one installed (a host's, or a script in tests), else the desktop's.

#include <memory>
#include <string>

#include <LX4/CKXDialogPresenter.h>

// The desktop's presenter is the GTK module, lx4framework/libLX4DialogsGtk.so beside the library (or the file
// whose full path LX4_DIALOGS_MODULE names, unless the process runs set-user-id), loaded on the first dialog that
// needs it while a display is present (DISPLAY or WAYLAND_DISPLAY). The library itself never links GTK: a
// machine without it, or without a display, only has no presenter; nor has a process that already runs a toolkit
// the module cannot run beside (GTK 4 or GTK 2), which is found among the loaded objects before anything is
// loaded. The module stays loaded for the rest of the process, as GTK cannot be unloaded, and serves the thread
// that runs GTK's main context.
class CKXPlatformDialogPresenter
{
public:
    static void Install(std::shared_ptr<CKXDialogPresenter> presenter);
    // The presenter of the next dialog; null, with whyNone saying why, when there is none.
    static std::shared_ptr<CKXDialogPresenter> Current(std::string& whyNone);

    static constexpr char const MODULE_FILE[] = "libLX4DialogsGtk.so";
    // The module's one entry: the process's presenter, which starts GTK with the first dialog it shows.
    static constexpr char const MODULE_ENTRY[] = "LX4DialogsGtkPresenter";
};
