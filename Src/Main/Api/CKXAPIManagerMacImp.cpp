#include "Api/CKXAPIManagerMacImp.h"

#include "Api/CKXAPIManager.h"
#include "Consent/OptinChangeNotification.h"

namespace
{
OptinChangeNotification* g_pOptinChangeNotification = nullptr;
} // namespace

CKXAPIManagerMacImp::CKXAPIManagerMacImp(CKXAPIManager& manager)
{
    if (g_pOptinChangeNotification == nullptr)
        g_pOptinChangeNotification =
            new OptinChangeNotification([&manager] { manager.handle_signal(0, nullptr, nullptr); });
}

CKXAPIManagerMacImp::~CKXAPIManagerMacImp()
{
    delete g_pOptinChangeNotification;
    g_pOptinChangeNotification = nullptr;
}

void CKXAPIManagerMacImp::AsynAllocateAPI()
{
    if (g_pOptinChangeNotification != nullptr)
        g_pOptinChangeNotification->postNotification();
}
