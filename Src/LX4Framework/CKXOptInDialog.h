#pragma once
// The opt-in dialog as the facade shows it.

class CKXOptInDialog
{
public:
    // Shows the dialog (as the start-up reminder when activeNotification is set) for the host's window
    // mainWindow (an opaque handle the presenter may use, null for none). True exactly when it closed without OK
    // and the reminder stays on: the caller then arms the next reminder.
    static bool ShowDialog(bool activeNotification, void* mainWindow);
};
