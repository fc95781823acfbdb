// The dialog descriptions of the bundle, loaded as a dialog is before it is shown.

#include "Frameworks/CKXPlatformNib.h"
#include "Platform/CKXPlatformUIException.h"
#include "Support/CKXFuzzInput.h"
#include "Support/CKXTestEnvironment.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXFuzzInput::WriteTo(CKXFuzzInput::Environment().Resources() + "/Fuzzed.dialog", data, size);
    try
    {
        CKXPlatformNib::Load("Fuzzed");
    }
    catch (CKXPlatformUIException const&)
    {
        // A description that does not load is the expected answer to most inputs.
    }
    return 0;
}
