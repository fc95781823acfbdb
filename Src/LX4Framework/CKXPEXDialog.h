#pragma once
// The analytics notice as the facade shows it.

class CKXPEXDialog
{
public:
    // True when the notice closed by OK, or was not shown because it was already given as the active
    // notification; false when it closed otherwise. mainWindow: the host's window, as for the opt-in dialog.
    static bool ShowDialog(bool activeNotification, void* mainWindow = nullptr);
};
