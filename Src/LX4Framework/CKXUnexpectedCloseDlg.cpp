#include "LX4Framework/CKXUnexpectedCloseDlg.h"

#include "LX4Framework/CKXUnexpectedCloseDlgMacImp.h"

bool CKXUnexpectedCloseDlg::ShowDialog(wchar_t const* productName, void* mainWindow)
{
    return CKXUnexpectedCloseDlgMacImp::ShowDialog(productName, mainWindow);
}
