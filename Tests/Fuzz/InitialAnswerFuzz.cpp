// The server's answer to the first request: grant, session id and sleep date.

#include "Support/CKXAnswerFeed.h"
#include "Support/CKXFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXAnswerFeed().Feed(CKXFuzzInput::Text(data, size), true);
    return 0;
}
