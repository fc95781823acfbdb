#include "LX4Framework/CKXUnexpectedCloseDlgMacImp.h"

#include <optional>
#include <string>

#include "Foundation/CKXLogManager.h"
#include "LX4Framework/CKXDialogSession.h"
#include "LX4Framework/CKXDialogUtil.h"
#include "LX4Framework/UnexpectedCloseDialogController.h"
#include "Platform/CKXPlatformDialog.h"
#include "Platform/CKXPlatformUIException.h"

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
