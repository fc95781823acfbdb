// lx4scramble: scrambles and unscrambles the library's files (map files, transcripts, the machine's
// description), and prints in the clear what a transcript folder or an uploaded payload holds. A product's build
// makes its map file with it; a developer reads with it what the library wrote or sent.

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <unzip.h>

#include "Foundation/CKXUtil.h"

namespace
{
char const USAGE[] = "usage: lx4scramble map|transcript|si INPUT OUTPUT\n"
                     "       lx4scramble show PATH...\n"
                     "       lx4scramble --help\n";

char const HELP[] =
    "\n"
    "Scrambles or unscrambles one file with the mask of its kind; the operation is its own inverse, so the same\n"
    "command turns a plain file into the scrambled one and back:\n"
    "  map         a map file: a product's build turns the map file's text (lines \"_MAPFILE,id,version\",\n"
    "              \"_WAYPOINT,NAME,id\", ...) into the file the product installs and names to Initialize\n"
    "  transcript  a session header (GUID-H.kxt), a transcript (GUID-N.kxt) or an unexpected-close report\n"
    "              (GUID-XC.kxt) the library wrote\n"
    "  si          the machine's description (MACHINE-si.kxt) and the contact details (ui.kxt)\n"
    "\n"
    "show prints the plain text of each file of the library that PATH holds, after a line \"== NAME\":\n"
    "  a .kxt file, a folder of them (such as the product's Transcripts folder), or an uploaded payload\n"
    "  (.zip, as the receiving server of the library's tools keeps it). The kind of each file comes from its\n"
    "  name: \"-si.kxt\" and \"ui.kxt\" are the machine's description and the contact details, other \".kxt\"\n"
    "  files transcripts.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 wrong arguments.\n";

// A payload member larger than this is not a file of the library.
unsigned long long const MAX_MEMBER_SIZE = 64ULL * 1024 * 1024;

unsigned char const* MaskNamed(std::string const& name)
{
    if (name == "map")
        return CKXUtil::MAP_FILE_XOR_MASK_DATA;
    if (name == "transcript")
        return CKXUtil::TRANSCRIPT_XOR_MASK_DATA;
    if (name == "si")
        return CKXUtil::SI_FILE_XOR_MASK_DATA;
    return nullptr;
}

bool EndsWith(std::string const& text, std::string const& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The mask of a file of the library by its name; null for a file that is not one.
unsigned char const* MaskOfFile(std::string const& path)
{
    std::string const name = boost::filesystem::path(path).filename().string();
    if (EndsWith(name, "-si.kxt") || name == "ui.kxt")
        return CKXUtil::SI_FILE_XOR_MASK_DATA;
    if (EndsWith(name, ".kxt"))
        return CKXUtil::TRANSCRIPT_XOR_MASK_DATA;
    return nullptr;
}

std::string Scramble(std::string const& bytes, unsigned char const* mask)
{
    std::string scrambled(bytes.size(), '\0');
    CKXUtil::EncodeData(bytes.data(), bytes.size(), scrambled.data(), scrambled.size(), mask);
    return scrambled;
}

bool ReadFile(std::string const& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int Convert(unsigned char const* mask, std::string const& input, std::string const& output)
{
    std::string bytes;
    if (!ReadFile(input, bytes))
    {
        std::cerr << "lx4scramble: cannot read " << input << "\n";
        return 1;
    }
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << Scramble(bytes, mask);
    if (!out.flush())
    {
        std::cerr << "lx4scramble: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

void Print(std::string const& name, std::string const& scrambled, unsigned char const* mask)
{
    std::string const plain = Scramble(scrambled, mask);
    std::cout << "== " << name << "\n" << plain;
    if (!plain.empty() && plain.back() != '\n')
        std::cout << "\n";
}

// Each file of the library in an uploaded payload, in the payload's order.
bool ShowPayload(std::string const& path)
{
    unzFile archive = unzOpen64(path.c_str());
    if (archive == nullptr)
        return false;
    bool read = true;
    for (int at = unzGoToFirstFile(archive); at == UNZ_OK && read; at = unzGoToNextFile(archive))
    {
        unz_file_info64 info;
        char name[512];
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            info.uncompressed_size > MAX_MEMBER_SIZE)
        {
            read = false;
            break;
        }
        unsigned char const* mask = MaskOfFile(name);
        if (mask == nullptr)
            continue;
        std::string bytes(static_cast<size_t>(info.uncompressed_size), '\0');
        if (unzOpenCurrentFile(archive) != UNZ_OK)
        {
            read = false;
            break;
        }
        int const got =
            bytes.empty() ? 0 : unzReadCurrentFile(archive, bytes.data(), static_cast<unsigned>(bytes.size()));
        read = unzCloseCurrentFile(archive) == UNZ_OK && got == static_cast<int>(bytes.size());
        if (read)
            Print(name, bytes, mask);
    }
    unzClose(archive);
    return read;
}

// The files of the library in a folder, by name.
bool ShowFolder(std::string const& path)
{
    boost::system::error_code error;
    std::vector<std::string> files;
    for (boost::filesystem::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
    {
        if (MaskOfFile(entry->path().string()) != nullptr && boost::filesystem::is_regular_file(entry->path(), error))
            files.push_back(entry->path().string());
    }
    if (error)
        return false;
    std::sort(files.begin(), files.end());
    for (std::string const& file : files)
    {
        std::string bytes;
        if (!ReadFile(file, bytes))
            return false;
        Print(boost::filesystem::path(file).filename().string(), bytes, MaskOfFile(file));
    }
    return true;
}

int Show(std::string const& path)
{
    struct stat status;
    bool shown = false;
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        shown = ShowFolder(path);
    else if (EndsWith(path, ".zip"))
        shown = ShowPayload(path);
    else if (unsigned char const* mask = MaskOfFile(path))
    {
        std::string bytes;
        shown = ReadFile(path, bytes);
        if (shown)
            Print(boost::filesystem::path(path).filename().string(), bytes, mask);
    }
    else
    {
        std::cerr << "lx4scramble: " << path << " is neither a .kxt file, a folder nor a .zip payload\n";
        return 2;
    }
    if (!shown)
    {
        std::cerr << "lx4scramble: cannot read " << path << "\n";
        return 1;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> const arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h"))
    {
        std::cout << USAGE << HELP;
        return 0;
    }
    if (arguments.size() == 3 && MaskNamed(arguments[0]) != nullptr)
        return Convert(MaskNamed(arguments[0]), arguments[1], arguments[2]);
    if (arguments.size() >= 2 && arguments[0] == "show")
    {
        int result = 0;
        for (size_t i = 1; i < arguments.size(); ++i)
            result = std::max(result, Show(arguments[i]));
        return result;
    }
    std::cerr << USAGE;
    return 2;
}
