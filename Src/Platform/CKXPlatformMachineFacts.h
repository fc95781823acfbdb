#pragma once
// Raw facts about the operating system, the machine and its processors, as Linux gives them.

#include <map>
#include <optional>
#include <string>
#include <vector>

// One online logical processor and where it sits; -1 where the kernel does not say.
struct CKXCpuRecord
{
    int m_nCpu = -1;
    int m_nPackage = -1;
    int m_nCore = -1;
};

// What /proc/cpuinfo says of the processors: the first non-empty value of each field ("model name" on x86,
// "CPU implementer" and "CPU part" on ARM), and how many processors it lists.
struct CKXCpuInfoRecord
{
    std::map<std::string, std::string> m_mapFirstValues;
    int m_nProcessors = 0;
};

// Files are read below CKXPlatformFolders::SysRoot(); texts are the bytes the kernel or the file gives
// (UTF-8 where they are text at all). The rules that turn them into facts are the caller's.
class CKXPlatformMachineFacts
{
public:
    // The fields of /etc/os-release (else /usr/lib/os-release), quotes and escapes removed.
    static std::map<std::string, std::string> ReadOsRelease();
    // The same for the text of such a file.
    static std::map<std::string, std::string> ParseOsRelease(std::string const& text);
    // A file of /proc/sys/kernel ("ostype", "osrelease", "hostname"), its first line.
    static std::optional<std::string> ReadKernelValue(char const* name);
    // The point release Debian and its derivatives record in /etc/debian_version ("12.11", or "trixie/sid"
    // between releases).
    static std::optional<std::string> ReadDebianVersion();
    // The machine's hardware name as the running kernel reports it through uname(2) ("x86_64", "aarch64");
    // every kernel has it, unlike /proc/sys/kernel/arch.
    static std::optional<std::string> ReadMachineArchitecture();
    // Whether a path of the system is a folder.
    static bool IsFolder(char const* path);
    // MemTotal of /proc/meminfo in KiB.
    static std::optional<unsigned long long> ReadTotalMemoryKiB();
    // Seconds east of UTC of the local time zone now.
    static long ReadUtcOffsetSeconds();
    // The device mounted last on "/" when it is a device node ("/dev/vda1"), from /proc/mounts.
    static std::optional<std::string> ReadRootDevice();
    // A file of /sys/class/dmi/id ("sys_vendor", "product_name", "bios_version", "bios_date").
    static std::optional<std::string> ReadDmiValue(char const* name);
    // /proc/device-tree/model, on machines described by a device tree.
    static std::optional<std::string> ReadDeviceTreeModel();
    // "major.minor" of the SMBIOS entry point (readable by root only on most machines).
    static std::optional<std::string> ReadSmbiosVersion();
    // The locale of the process's environment (LC_ALL, LC_MESSAGES, LANG) as it stands.
    static std::optional<std::string> ReadLocaleName();
    // Every online processor with its package and core.
    static std::vector<CKXCpuRecord> ReadCpus();
    static std::optional<CKXCpuInfoRecord> ReadCpuInfo();
};
