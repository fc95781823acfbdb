// Map files: the unscrambled text of a product or add-in map file.

#include <string>
#include <vector>

#include "Mapping/CKXMapFile.h"
#include "Support/CKXFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXMapFile mapFile{std::wstring()};
    std::vector<MFIdVersion> idVersions;
    CKXMapFile::MapTable waypoints;
    CKXMapFile::MapTable states;
    CKXMapFile::MapTable attributes;
    mapFile.LoadMapText(CKXFuzzInput::Text(data, size), idVersions, waypoints, states, attributes);
    return 0;
}
