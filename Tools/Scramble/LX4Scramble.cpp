// kxscramble: scrambles or unscrambles a file with one of the library's masks (the operation is its own
// inverse), for writing map-file fixtures as plain text and for reading the transcripts the library wrote.

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "Foundation/CKXUtil.h"

namespace
{
unsigned char const* MaskNamed(char const* name)
{
    if (std::strcmp(name, "map") == 0)
        return CKXUtil::MAP_FILE_XOR_MASK_DATA;
    if (std::strcmp(name, "transcript") == 0)
        return CKXUtil::TRANSCRIPT_XOR_MASK_DATA;
    if (std::strcmp(name, "si") == 0)
        return CKXUtil::SI_FILE_XOR_MASK_DATA;
    return nullptr;
}
} // namespace

int main(int argc, char** argv)
{
    unsigned char const* mask = argc == 4 ? MaskNamed(argv[1]) : nullptr;
    if (mask == nullptr)
    {
        std::cerr << "usage: kxscramble map|transcript|si <input file> <output file>\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
    {
        std::cerr << "kxscramble: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::string const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string scrambled(bytes.size(), '\0');
    CKXUtil::EncodeData(bytes.data(), bytes.size(), scrambled.data(), scrambled.size(), mask);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << scrambled;
    if (!out.flush())
    {
        std::cerr << "kxscramble: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
