#pragma once
// The unexpected-close dialog as the facade shows it.

class CKXUnexpectedCloseDlg
{
public:
    // Shows the dialog for the product (null: nothing is shown) for the host's window mainWindow, as the
    // opt-in dialog does. True exactly when it closed by OK.
    static bool ShowDialog(wchar_t const* productName, void* mainWindow);
};
