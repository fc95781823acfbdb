#include "LX4Framework/CKXPEXDialog.h"

#include "LX4Framework/CKXPEXDialogMacImp.h"

bool CKXPEXDialog::ShowDialog(bool activeNotification, void* mainWindow)
{
    return CKXPEXDialogMacImp::ShowDialog(activeNotification, mainWindow);
}
