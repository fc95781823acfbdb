#include "Facade/NKXFacadeEntry.h"

#include <cwchar>

#include "Api/CKXAPI.h"
#include "Api/CKXAPIManager.h"
#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Events/CKXWaypointImp.h"
#include "Foundation/CKXLogManager.h"
#include "Foundation/CKXString.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"
#include "LX4/CKXWaypoint.h"

namespace NKXFacadeEntry
{
namespace
{
constexpr wchar_t const ADDIN_PRODUCT_STATE[] = L"COMMON.ADDIN_PRODUCT_STATE";
constexpr wchar_t const ADDIN_PRODUCT_ID[] = L"COMMON.ADDIN_PRODUCT_ID";

wchar_t g_sessionId[64] = L"";
} // namespace

char const* const INVALID_WAYPOINT = "Invalid waypoint reached.";

CKXLogManager& log()
{
    return *CKXLogManager::GetInstance();
}

bool isDevLogged()
{
    return log().IsEnabled(CKXLogManager::KX_LOG_DEVDBG);
}

void logFailure(char const* entry)
{
    try
    {
        log().LogVA(CKXLogManager::KX_LOG_ERROR, "%s failed", entry);
    }
    catch (...)
    {
    }
}

bool isReady()
{
    return CKXRuntimeConfig::m_sbInitialized.load() && CKXRuntimeConfig::m_sbInitSucceed.load() &&
           !CKXFacadeGate::IsForkedChild();
}

CKXRuntimeConfig& runtimeConfig()
{
    return *CKXConfigManager::GetInstance()->GetRuntimeConfig();
}

CKXAPI* currentAPI()
{
    CKXAPIManager* manager = CKXAPIManager::PeekInstance();
    return manager != nullptr ? manager->GetAPI() : nullptr;
}

void handToAPI(CKXWaypoint* waypoint)
{
    if (CKXAPI* api = currentAPI())
        api->WaypointReached(waypoint);
    else
        SafeDispose(waypoint);
}

void selfCheckLater(CKXWaypoint* waypoint, char const* checkingFunction)
{
    if (CKXWaypointImp* imp = CKXWaypointImp::FromHost(waypoint))
        imp->SetCheckingFunction(checkingFunction);
}

void AppendAddInProductId(CKXWaypoint* waypoint, int addIn)
{
    if (waypoint == nullptr || addIn == NO_ADDIN)
        return;
    std::wstring const product = runtimeConfig().GetAddInProductInfo(addIn);
    CKXState* state = CKXState::Create(ADDIN_PRODUCT_STATE);
    state->AddAttribute(CKXAttribute::Create(ADDIN_PRODUCT_ID, product.c_str()));
    waypoint->AddState(state);
}

wchar_t const* orUnset(wchar_t const* text)
{
    return text != nullptr ? text : UNSET;
}

std::string utf8(wchar_t const* text)
{
    if (text == nullptr)
        return "NULL";
    std::string converted;
    CKXString::ToUTF8(text, converted);
    return converted;
}

std::string masked(wchar_t const* text)
{
    if (text == nullptr)
        return "NULL";
    std::wstring const whole(text);
    std::wstring const tail = whole.size() > 4 ? whole.substr(whole.size() - 4) : std::wstring();
    return "****" + utf8(tail.c_str());
}

wchar_t const* sessionId()
{
    return g_sessionId;
}

void publishSessionId(wchar_t const* id)
{
    std::wcsncpy(g_sessionId, id, std::size(g_sessionId) - 1);
    g_sessionId[std::size(g_sessionId) - 1] = L'\0';
}

void clearSessionId()
{
    g_sessionId[0] = L'\0';
}
} // namespace NKXFacadeEntry
