// The product paths record, which every product of the user reads for its reminder dates.

#include "Config/CKXProductPaths.h"
#include "Support/CKXFuzzInput.h"
#include "Support/CKXTestEnvironment.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXFuzzInput::WriteTo(CKXFuzzInput::Environment().UserAppSupport() + "/Quorvane/LX4/ProductPaths.lx4", data, size);
    CKXProductPaths paths;
    paths.GetNextDisplayDate(L"/Applications/Product/ZIB/zib.xml");
    paths.SetNextDisplayDate(L"/Applications/Product/ZIB/zib.xml", 1);
    return 0;
}
