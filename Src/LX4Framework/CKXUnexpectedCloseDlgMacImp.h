#pragma once
// The bridge between the unexpected-close dialog's entry and its controller.

class CKXUnexpectedCloseDlgMacImp
{
public:
    // False at once for a null name; otherwise whether the dialog closed by OK. A dialog that cannot be shown
    // counts as closed by OK, with nothing stored.
    static bool ShowDialog(wchar_t const* productName, void* mainWindow);
};
