#include "CKXUnexpectedCloseDlgMacImp.h"

#include <optional>
#include <string>

#include "CKXDialogSession.h"
#include "CKXDialogUtil.h"
#include "CKXPlatformDialog.h"
#include "CKXPlatformUIException.h"
#include "Foundation/CKXLogManager.h"
#include "UnexpectedCloseDialogController.h"

bool CKXUnexpectedCloseDlgMacImp::ShowDialog(wchar_t const* productName, void* mainWindow)
{
    if (productName == nullptr)
        return false;
    CKXDialogSession const session(mainWindow);
    std::string notShown = "the library is stopping";
    try
    {
        std::optional<UnexpectedCloseDialogController> controller;
        session.Run([&] { controller.emplace(ConvertFromCStringToNSString(productName), session); });
        int const code = controller ? controller->showUnexpectedCloseDialogWith() : CKXPlatformDialog::MODAL_NOT_SHOWN;
        if (code != CKXPlatformDialog::MODAL_NOT_SHOWN)
            return code == CKXPlatformDialog::MODAL_OK;
        if (controller && !controller->NotShownReason().empty())
            notShown = controller->NotShownReason();
    }
    catch (CKXPlatformUIException const& exception)
    {
        session.Run(
            [&]
            {
                CKXLogManager::GetInstance()->LogVA(
                    CKXLogManager::KX_LOG_DBG, "ShowUnexpectedCloseDialog Exception : %s \n", exception.Name().c_str());
            });
        return true;
    }
    catch (...)
    {
        return true;
    }
    session.Run([&] { CKXDialogSession::LogNotShown("ShowUnexpectedCloseDialog", notShown); });
    return false;
}
