#include "Support/CKXFuzzInput.h"

#include <cstdio>
#include <cstdlib>

#include <boost/filesystem.hpp>

#include "Support/CKXTestEnvironment.h"

CKXTestEnvironment& CKXFuzzInput::Environment()
{
    static CKXTestEnvironment environment;
    return environment;
}

void CKXFuzzInput::WriteTo(std::string const& path, uint8_t const* data, size_t size)
{
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    // A fuzz run that cannot write its input tests nothing: stop it loudly.
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}
