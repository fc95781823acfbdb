#pragma once
// The bridge between the analytics notice's entry and its controller.

class CKXPEXDialogMacImp
{
public:
    // As CKXPEXDialog::ShowDialog; a notice that cannot be shown counts as confirmed, with nothing stored.
    static bool ShowDialog(bool activeNotification, void* mainWindow);
};
