// The strings tables of the dialogs, as text and as a resource file of the bundle.

#include "Frameworks/CKXPlatformStrings.h"
#include "Support/CKXFuzzInput.h"
#include "Support/CKXTestEnvironment.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXPlatformStrings::Parse(CKXFuzzInput::Text(data, size));
    CKXFuzzInput::WriteTo(CKXFuzzInput::Environment().Resources() + "/Fuzzed.strings", data, size);
    CKXPlatformStrings::LocalizedString("OK", "Fuzzed");
    return 0;
}
