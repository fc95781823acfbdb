#include "LX4Framework/CKXPEXDialogMacImp.h"

#include <optional>
#include <string>

#include "Foundation/CKXLogManager.h"
#include "LX4Framework/CKXDialogSession.h"
#include "LX4Framework/PEXDialogController.h"
#include "Platform/CKXPlatformDialog.h"
#include "Platform/CKXPlatformUIException.h"

bool CKXPEXDialogMacImp::ShowDialog(bool activeNotification, void* mainWindow)
{
    CKXDialogSession const session(mainWindow);
    std::string notShown = "the library is stopping";
    try
    {
        std::optional<PEXDialogController> controller;
        session.Run([&] { controller.emplace(activeNotification, session); });
        int const code = controller ? controller->showPEXDialog() : CKXPlatformDialog::MODAL_NOT_SHOWN;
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
                CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_DBG, "ShowPEXDialog Exception : %s \n",
                                                    exception.Name().c_str());
            });
        return true;
    }
    catch (...)
    {
        return true;
    }
    // The notice was given to nobody: not confirmed, so the host may offer it again.
    session.Run([&] { CKXDialogSession::LogNotShown("ShowPEXDialog", notShown); });
    return false;
}
