#include "Consent/OptinChangeNotification.h"

#include "Config/CKXConfigCommon.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXStaticConfig.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "Frameworks/CKXNotificationCenter.h"

OptinChangeNotification::OptinChangeNotification(std::function<void()> onChange)
    : m_fnOnChange(std::move(onChange)), m_nObserver(0)
{
    registerNotification();
}

OptinChangeNotification::~OptinChangeNotification()
{
    if (m_pCenter == nullptr)
        return;
    m_pCenter->RemoveObserver(m_nObserver);
    m_pCenter->Stop();
}

void OptinChangeNotification::registerNotification()
{
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    wchar_t const* settingsFolder = manager->GetStaticConfig()->GetPath(CKXConfigCommon::KX_PROD_IND_USER_DEP);
    std::string folder;
    if (settingsFolder == nullptr || !CKXString::ToUTF8(settingsFolder, folder) ||
        !CKXString::ToUTF8(manager->GetCustomerID(), m_sName))
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR,
                                          "The opt-in change notification has no folder or name");
        return;
    }
    m_pCenter = std::make_unique<CKXNotificationCenter>(folder + NOTIFICATION_FOLDER);
    m_nObserver = m_pCenter->AddObserver(m_sName, [this] { processNotification(); });
    if (m_nObserver == 0 || !m_pCenter->Start())
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR,
                                          "The opt-in change notification cannot be observed");
}

void OptinChangeNotification::processNotification()
{
    CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DEVDBG, "Process OptinChangeNotification");
    m_fnOnChange();
}

void OptinChangeNotification::postNotification()
{
    if (m_pCenter == nullptr || !m_pCenter->Post(m_sName))
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR,
                                          "The opt-in change notification cannot be posted");
}
