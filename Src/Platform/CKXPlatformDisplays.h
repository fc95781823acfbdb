#pragma once
// Raw facts about the active displays and the video cards that drive them, from /sys/class/drm.

#include <optional>
#include <string>
#include <vector>

// One display in use: a connector of a DRM card with a display attached and switched on, or an output of an X
// server's screen (CKXPlatformXDisplays).
struct CKXDisplayRecord
{
    std::string m_sConnector;               // "card0-HDMI-A-1", or the X output's name, "HDMI-1"
    std::optional<std::string> m_sVendorId; // the card's PCI vendor, "0x8086"
    std::optional<std::string> m_sDeviceId; // the card's PCI device, "0x0646"
    std::optional<std::string> m_sCardName; // vendor and device names from the PCI id list
    std::optional<unsigned long long> m_nVideoMemoryBytes;
    std::optional<std::string> m_sFirstMode;           // the connector's first (preferred) mode, "1920x1080";
                                                       // under X the mode in use
    std::optional<long> m_nRefreshRate;                // whole hertz of the mode in use, where the source says
    std::optional<int> m_nWidthMillimetres;            // the physical size, where the source gives one apart
    std::optional<int> m_nHeightMillimetres;           // from the EDID
    std::string m_sEdid;                               // the display's EDID block as it stands; empty when none
    std::optional<unsigned long long> m_nBitsPerPixel; // of the card's frame-buffer console
    bool m_bRenderNode = false;                        // the card offers a render node (GPU acceleration)
    std::optional<std::string> m_sDriver;              // the kernel driver bound to the card, "i915"
    bool m_bBuiltIn = false;                           // a panel built into the machine (eDP, LVDS, DSI)
    bool m_bBootCard = false;                          // the card the firmware showed its screen on (boot_vga)
};

// Files are read below CKXPlatformFolders::SysRoot().
class CKXPlatformDisplays
{
public:
    // The connectors whose status is "connected" and that are not disabled, the main display first: the
    // kernel marks no connector as primary, so a built-in panel comes first, then the displays of the card the
    // firmware started on, each group in the order of the connectors' names.
    static std::vector<CKXDisplayRecord> ReadActiveDisplays();
    // The facts of the machine's graphics card (identity, memory, driver, render node) when it has exactly one
    // card, with no connector's facts; nullopt otherwise.
    static std::optional<CKXDisplayRecord> ReadOnlyCard();
    // "Vendor Device" from the PCI id list (/usr/share/misc/pci.ids or /usr/share/hwdata/pci.ids); nullopt when
    // there is no list or it does not know the pair.
    static std::optional<std::string> PciName(std::string const& vendorId, std::string const& deviceId);
};
