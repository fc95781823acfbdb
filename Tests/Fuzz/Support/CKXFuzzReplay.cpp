// Runs a fuzz target over files, as the libFuzzer driver does when it is given files, for builds without
// libFuzzer: each argument is a file or a folder of files, fed to the target one by one in name order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{
std::vector<std::string> InputsOf(std::string const& argument)
{
    std::vector<std::string> inputs;
    if (!boost::filesystem::is_directory(argument))
        return {argument};
    for (boost::filesystem::directory_iterator it(argument), end; it != end; ++it)
    {
        if (boost::filesystem::is_regular_file(it->path()))
            inputs.push_back(it->path().string());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}
} // namespace

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    size_t count = 0;
    for (int i = 1; i < argc; ++i)
    {
        for (std::string const& input : InputsOf(argv[i]))
        {
            std::ifstream file(input, std::ios::binary);
            std::vector<char> const bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (!file.good() && !file.eof())
            {
                std::fprintf(stderr, "cannot read %s\n", input.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<uint8_t const*>(bytes.data()), bytes.size());
            ++count;
        }
    }
    std::printf("replayed %zu inputs\n", count);
    return count > 0 ? 0 : 1;
}
