#include "Platform/CKXPlatformTrust.h"

#include <cstdlib>

std::string CKXPlatformTrust::CertificateAuthorityFile()
{
    char const* value = std::getenv("LX4_TLS_CA_FILE");
    return value != nullptr ? std::string(value) : std::string();
}
