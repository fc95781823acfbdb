#include "CKXUnexpectedCloseDlg.h"

#include "CKXUnexpectedCloseDlgMacImp.h"

bool CKXUnexpectedCloseDlg::ShowDialog(wchar_t const* productName, void* mainWindow)
{
    return CKXUnexpectedCloseDlgMacImp::ShowDialog(productName, mainWindow);
}
