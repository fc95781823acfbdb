// The settings stores: a machine-wide and a user's store file as the store loads it at start.

#include <boost/filesystem.hpp>

#include "Config/CKXXMLConfig.h"
#include "Config/NKXConfigConsts.h"
#include "Support/CKXFuzzInput.h"
#include "Support/CKXTestEnvironment.h"

namespace
{
struct Store
{
    int location;
    std::string file;
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    CKXFuzzInput::Environment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    CKXTestEnvironment const& environment = CKXFuzzInput::Environment();
    Store const stores[] = {
        {1, environment.LocalAppSupport() + "/Quorvane/LX4/ProdDep_UserInd.lx4"},
        {3, environment.UserAppSupport() + "/Quorvane/LX4/ProdDep_UserDep.lx4"},
    };
    for (Store const& store : stores)
    {
        CKXFuzzInput::WriteTo(store.file, data, size);
        {
            CKXXMLConfig config(store.location, L"/LX4/");
            config.LoadConfig();
            config.GetValue(NKXConsts::CONFIG_LOG_LEVEL, true);
            config.GetValue(NKXConsts::CONFIG_LOG_LEVEL, false);
        }
        // What a refused file leaves beside the store is not needed again.
        boost::filesystem::remove(store.file + ".bad");
    }
    return 0;
}
