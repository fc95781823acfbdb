#include "Api/CKXAPIManager.h"

#include "Api/CKXAPIImp.h"
#include "Api/CKXAPIManagerMacImp.h"
#include "Api/CKXDummyAPI.h"
#include "Api/CKXFacadeGate.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXStaticConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Foundation/CKXLogManager.h"

namespace
{
void announceOptInChange()
{
    if (CKXAPIManager* apiManager = CKXAPIManager::PeekInstance())
        apiManager->AsynAllocateAPI();
}
} // namespace

CKXAPIManager::CKXAPIManager() : m_pAPI(nullptr), m_pMacImp(nullptr)
{
    m_pMacImp = new CKXAPIManagerMacImp(*this);
    CKXConfigManager::s_announceOptInChange.store(&announceOptInChange, std::memory_order_release);
}

CKXAPIManager::~CKXAPIManager()
{
    try
    {
        delete m_pMacImp;
        m_pMacImp = nullptr;
        m_pAPI = nullptr;
        CKXAPIImp::FreeInstance();
        CKXDummyAPI::FreeInstance();
    }
    catch (...)
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR, "Failed to release the API objects");
    }
}

CKXAPI* CKXAPIManager::AllocateAPI()
{
    std::lock_guard<std::mutex> guard(m_allocLock);
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    if (manager->IsLX4Active() || manager->IsPEXActive())
    {
        m_pAPI.store(CKXAPIImp::GetInstance(), std::memory_order_release);
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DEVDBG, "LX4 active, APIImp used.");
    }
    else
    {
        m_pAPI.store(CKXDummyAPI::GetInstance(), std::memory_order_release);
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DEVDBG, "Dummy API used.");
    }
    return m_pAPI.load(std::memory_order_acquire);
}

void CKXAPIManager::AsynAllocateAPI()
{
    if (m_pMacImp != nullptr)
        m_pMacImp->AsynAllocateAPI();
}

int CKXAPIManager::handle_signal(int, siginfo_t*, ucontext_t*)
{
    try
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_DEVDBG, "CKXAPIManager::handle_signal.");
        // A notification that arrives while the library stops or switches its mode is dropped: the stop releases
        // this manager, the switch chooses again itself. One that arrives while the start is still under way is
        // handled, or a change made after the start's own choice would be lost.
        CKXFacadeGate gate(CKXFacadeGate::KX_TRY);
        if (!gate.IsInside() || !CKXRuntimeConfig::m_sbInitialized.load() ||
            CKXRuntimeConfig::m_sbIsUninitializing.load())
            return 0;
        CKXConfigManager* manager = CKXConfigManager::GetInstance();
        if (manager->GetStaticConfig()->GetBool(NKXConsts::CONFIG_LX4_ENABLED, true))
        {
            manager->IsLX4OptedIn(true);
            manager->IsPEXOptedIn(true);
        }
        AllocateAPI();
    }
    catch (...)
    {
        CKXLogManager::GetInstance()->Log(CKXLogManager::KX_LOG_ERROR, "Failed to choose the API object again");
    }
    return 0;
}
