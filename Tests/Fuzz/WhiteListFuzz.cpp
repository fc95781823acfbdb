// The cached white list as the analytics channel builds its lists from it, and as a download is judged.

#include <string>

#include <tinyxml.h>

#include "Analytics/CKXWhiteListManager.h"
#include "Config/CKXConfigManager.h"
#include "Foundation/CKXString.h"
#include "Support/CKXFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::wstring const path = CKXConfigManager::GetInstance()->GetWhiteListFullName();
    CKXFuzzInput::WriteTo(CKXString::UTF8Of(path), data, size);
    TiXmlDocument document;
    if (CKXWhiteListManager::ReadFile(path, document))
        CKXWhiteListManager::IsWhiteList(document);
    CKXWhiteListManager::FreeInstance();
    CKXWhiteListManager const& list = *CKXWhiteListManager::GetInstance();
    list.FilterWaypoint(std::wstring(L"COMMON.OS_INFO"));
    return 0;
}
