#pragma once
// The bridge between the opt-in dialog's entry and its controller.

class CKXOptInDialogMacImp
{
public:
    // Builds the compare-to-peer parameter, runs the controller and records that the user was asked. True
    // exactly when the dialog closed without OK and the reminder is on afterwards. A dialog that cannot be
    // shown counts as closed by OK, so the reminder is not re-armed by the caller. mainWindow: the host's
    // window, handed to the presenter.
    static bool ShowDialog(bool activeNotification, void* mainWindow);
};
