#pragma once
// What the benchmarks of whole library paths share: every folder of the library inside one temporary folder of the
// run, a map file of 10,000 names per kind (or as many as asked), and a count of the file syncs the library makes.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>
#include <sys/syscall.h>
#include <unistd.h>

#include "Foundation/CKXUtil.h"

namespace NKXBench
{
inline std::atomic<long long> s_nSyncs{0};

// Syncs made by the library (file, data and file-system syncs) since the program started.
inline long long Syncs()
{
    return s_nSyncs.load();
}

// Every folder the library reads or writes lies below one temporary folder, removed at the end.
class CKXBenchFolders
{
public:
    CKXBenchFolders()
    {
        // TMPDIR puts the run on another file system, to tell the library's costs from the disk's.
        char const* const temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") + "/lx4bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        m_sRoot = pattern;
        for (char const* name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "LX4_USER_APP_SUPPORT_DIR", "LX4_LOCAL_APP_SUPPORT_DIR",
              "LX4_USER_PREFERENCES_DIR", "LX4_HOST_PREFERENCES_DIR", "LX4_RESOURCES_DIR"})
        {
            std::string const folder = m_sRoot + "/" + name;
            boost::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
    }
    ~CKXBenchFolders()
    {
        boost::system::error_code error;
        boost::filesystem::remove_all(m_sRoot, error);
    }
    CKXBenchFolders(CKXBenchFolders const&) = delete;
    CKXBenchFolders& operator=(CKXBenchFolders const&) = delete;

    std::string const& Root() const { return m_sRoot; }

private:
    std::string m_sRoot;
};

// The resident memory of the process, in bytes.
inline double ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident))
        resident = 0;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

inline constexpr int NAMES_PER_KIND = 10000;

// A name the map file of names names per kind knows: kind is "Waypoint", "State" or "Attribute".
inline std::wstring MappedName(char const* kind, int i, int names = NAMES_PER_KIND)
{
    std::string const name = std::string("Product.") + kind + "." + std::to_string(i % names);
    return std::wstring(name.begin(), name.end());
}

// Scrambled as its producer writes it; returns the path, or an empty text when it cannot be written.
inline std::wstring WriteMapFile(std::string const& folder, int names = NAMES_PER_KIND)
{
    std::string text = "_MAPFILE,1,1\n";
    for (int i = 0; i < names; ++i)
    {
        std::string const number = std::to_string(i);
        text += "_WAYPOINT,Product.Waypoint." + number + "," + std::to_string(i + 1) + "\n";
        text += "_STATE,Product.State." + number + "," + std::to_string(i + 1) + "\n";
        text += "_ATTRIBUTE,Product.Attribute." + number + "," + std::to_string(i + 1) + "\n";
    }
    std::string scrambled(text.size(), '\0');
    CKXUtil::EncodeData(text.data(), text.size(), scrambled.data(), scrambled.size(), CKXUtil::MAP_FILE_XOR_MASK_DATA);
    std::string const path = folder + "/bench.map";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return std::wstring();
    std::fwrite(scrambled.data(), 1, scrambled.size(), file);
    std::fclose(file);
    return std::wstring(path.begin(), path.end());
}
} // namespace NKXBench

// The library is linked into the benchmark program, so these definitions take the place of the C library's for
// its calls; each counts and then makes the system call. Included by one source per program.
extern "C" int fsync(int fd)
{
    NKXBench::s_nSyncs.fetch_add(1);
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    NKXBench::s_nSyncs.fetch_add(1);
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd)
{
    NKXBench::s_nSyncs.fetch_add(1);
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}
