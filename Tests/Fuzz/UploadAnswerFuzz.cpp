// The server's answer to the upload: the settings it may tune.

#include "Support/CKXAnswerFeed.h"
#include "Support/CKXFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXAnswerFeed().Feed(CKXFuzzInput::Text(data, size), false);
    return 0;
}
