#include "CKXOptInDialog.h"

#include "CKXOptInDialogMacImp.h"

bool CKXOptInDialog::ShowDialog(bool activeNotification, void* mainWindow)
{
    return CKXOptInDialogMacImp::ShowDialog(activeNotification, mainWindow);
}
