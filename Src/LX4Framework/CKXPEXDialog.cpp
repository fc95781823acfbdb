#include "CKXPEXDialog.h"

#include "CKXPEXDialogMacImp.h"

bool CKXPEXDialog::ShowDialog(bool activeNotification, void* mainWindow)
{
    return CKXPEXDialogMacImp::ShowDialog(activeNotification, mainWindow);
}
