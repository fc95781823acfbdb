#include "LX4Framework/CKXOptInDialogMacImp.h"

#include <optional>
#include <string>

#include "Config/CKXConfigManager.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXSingleton.h"
#include "LX4Framework/CKXDialogSession.h"
#include "LX4Framework/OptinDialogController.h"
#include "Platform/CKXPlatformDialog.h"
#include "Platform/CKXPlatformUIException.h"
#include "SystemInfo/CKXCompareToPeerInfo.h"
#include "SystemInfo/CKXSystemInfo.h"

bool CKXOptInDialogMacImp::ShowDialog(bool activeNotification, void* mainWindow)
{
    CKXDialogSession const session(mainWindow);
    int code = CKXPlatformDialog::MODAL_NOT_SHOWN;
    std::string notShown = "the library is stopping";
    try
    {
        std::optional<OptinDialogController> controller;
        session.Run(
            [&]
            {
                CKXCompareToPeerInfo info;
                CKXSystemInfo().GetCompareToPeerInfo(info);
                std::string param;
                bool const displayLink = info.EncodeData(param);
                controller.emplace(displayLink, param, activeNotification, session);
            });
        if (controller)
        {
            code = controller->showOptinDialog();
            if (!controller->NotShownReason().empty())
                notShown = controller->NotShownReason();
        }
    }
    catch (CKXPlatformUIException const& exception)
    {
        session.Run(
            [&]
            {
                CKXLogManager::GetInstance()->LogVA(CKXLogManager::KX_LOG_DBG, "ShowOptInDialog Exception : %s \n",
                                                    exception.Name().c_str());
            });
        code = CKXPlatformDialog::MODAL_OK;
    }
    catch (...)
    {
        code = CKXPlatformDialog::MODAL_OK;
    }
    bool remindAgain = false;
    session.Run(
        [&]
        {
            // Nobody saw the dialog: nothing is booked, and the reminder stays due for a later start.
            if (code == CKXPlatformDialog::MODAL_NOT_SHOWN)
            {
                CKXDialogSession::LogNotShown("ShowOptInDialog", notShown);
                return;
            }
            CKXConfigManager* manager = CKXSingleton<CKXConfigManager>::GetInstance();
            if (manager == nullptr)
                return;
            manager->GetStaticConfig()->SetValue(NKXConsts::CONFIG_LX4_REPROMPTED, true, true);
            remindAgain = code == CKXPlatformDialog::MODAL_CLOSED && manager->IsNotificationRemindOn();
        });
    return remindAgain;
}
