#include "LX4Framework/CKXOptInDialog.h"

#include "LX4Framework/CKXOptInDialogMacImp.h"

bool CKXOptInDialog::ShowDialog(bool activeNotification, void* mainWindow)
{
    return CKXOptInDialogMacImp::ShowDialog(activeNotification, mainWindow);
}
