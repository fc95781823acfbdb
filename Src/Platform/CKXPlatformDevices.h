#pragma once
// Raw facts about input devices, disk volumes, optical drives and the default web browser.

#include <optional>
#include <string>
#include <vector>

// One block of /proc/bus/input/devices.
struct CKXInputDeviceRecord
{
    std::string m_sName;                        // "N: Name="
    int m_nBus = -1;                            // "I: Bus=", hexadecimal in the file
    std::vector<std::string> m_vHandlers;       // "H: Handlers="
    unsigned long long m_nEventTypes = 0;       // "B: EV=" bit mask
    std::optional<std::string> m_sManufacturer; // of the USB device it belongs to
};

// One mounted file system of /proc/mounts backed by a block device of /sys/class/block.
struct CKXVolumeRecord
{
    std::string m_sBlockDevice; // the name in /sys/class/block, "vda1"
    std::string m_sMountPoint;
    std::string m_sType; // "ext4"
    std::optional<std::string> m_sLabel;
    std::optional<unsigned long long> m_nSizeBytes; // of the medium (partition), not of the file system
    bool m_bLoop = false;                           // a loop device: a mounted image file
    bool m_bOptical = false;                        // a CD/DVD drive ("sr0")
};

// One optical drive, its texts as the drive reports them, blanks trimmed.
struct CKXOpticalDriveRecord
{
    std::optional<std::string> m_sVendor;
    std::optional<std::string> m_sModel;
};

// System files are read below CKXPlatformFolders::SysRoot(); the user's files from the home and XDG folders.
class CKXPlatformDevices
{
public:
    static std::vector<CKXInputDeviceRecord> ReadInputDevices();
    // The mounted volumes on block devices, each device once (its first mount), in mount order.
    static std::vector<CKXVolumeRecord> ReadVolumes();
    // /sys/class/block/sr* in name order.
    static std::vector<CKXOpticalDriveRecord> ReadOpticalDrives();
    // The desktop entry that handles http, without ".desktop" ("firefox-esr"), from the XDG mimeapps.list
    // files in their order of precedence, else the Debian alternative x-www-browser.
    static std::optional<std::string> ReadDefaultBrowser();
};
