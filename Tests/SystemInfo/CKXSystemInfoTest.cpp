#include "SystemInfo/CKXSystemInfo.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sys/utsname.h>

#include "CKXSysRootFixture.h"
#include "Config/CKXConfigManager.h"
#include "Foundation/CKXUtil.h"
#include "Frameworks/CKXPlatformPrinters.h"
#include "Mapping/CKXMapFile.h"
#include "Support/CKXPrintScheduler.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"

namespace
{
// A missing attribute becomes "(none)", because building a std::string from a null pointer is
// undefined. The marker also keeps a missing attribute distinct from an empty one.
std::string Attribute(TiXmlElement const* element, char const* name)
{
    char const* value = element->Attribute(name);
    return value != nullptr ? value : "(none)";
}

// One line per element: its kind, id and unregistered name; an attribute adds its value.
std::vector<std::string> Lines(TiXmlElement const* element)
{
    // The walk is depth first, and each level of recursion puts two more spaces before the lines
    // below it. An attrib inside a state inside a waypoint therefore ends up with four spaces.
    std::vector<std::string> lines;
    std::string line = std::string(element->Value()) + " " + Attribute(element, "id");
    if (element->Attribute("unreg_name") != nullptr)
        line += " unreg=" + Attribute(element, "unreg_name");
    TiXmlNode const* child = element->FirstChild();
    // Only the first child is read as the value, so text split over several nodes would show up
    // cut short and fail the comparison.
    if (child != nullptr && child->ToText() != nullptr)
    {
        line += " = " + std::string(child->Value());
        // EXPECT is needed here because the ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(child->ToText()->CDATA()) << line;
    }
    lines.push_back(line);
    for (TiXmlElement const* item = element->FirstChildElement(); item != nullptr; item = item->NextSiblingElement())
        for (std::string const& sub : Lines(item))
            lines.push_back("  " + sub);
    return lines;
}

std::string MachineArchitecture()
{
    // The machine name comes from the kernel running the test, not from the fixture's tree, so the
    // expected value has to be looked up at run time.
    struct utsname names = {};
    return ::uname(&names) == 0 ? names.machine : "";
}

// Takes ownership of the element and deletes it once its text has been copied. A null element
// records a failure and gives an empty list, so the caller's comparison fails too instead of
// crashing.
std::vector<std::string> LinesOf(TiXmlElement* element)
{
    std::unique_ptr<TiXmlElement> owned(element);
    EXPECT_NE(owned, nullptr);
    return owned ? Lines(owned.get()) : std::vector<std::string>();
}

class CKXSystemInfoTest : public ::testing::Test
{
protected:
    CKXSystemInfoTest() : m_tree(m_environment)
    {
        // Expected values depend on these settings: with the language variables empty the locale
        // is reported as UNKNOWN, and with UTC the time zone is 0. Without them the results would
        // follow the host's settings.
        m_environment.Set("LANG", "");
        m_environment.Set("LC_ALL", "");
        m_environment.Set("LC_MESSAGES", "");
        m_environment.Set("TZ", "UTC");
    }
    ~CKXSystemInfoTest() override
    {
        // A map loaded by one test would otherwise still supply ids in the next. The destructor
        // body runs before the members are destroyed, so the environment still exists at this
        // point.
        CKXMapFile::FreeInstance();
        CKXConfigManager::ReleaseInstance();
    }

    // Must stay declared before m_tree, which is constructed from it and has to be destroyed
    // first.
    CKXTestEnvironment m_environment;
    CKXSysRootFixture m_tree;
};

TEST_F(CKXSystemInfoTest, NamesAsIdsAndEveryOperatingSystemFactInOrder)
{
    m_tree.Put("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12\"\nVERSION_ID=12\n");
    m_tree.Put("/proc/meminfo", "MemTotal: 2048 kB\n");
    // The name contains the sequence that ends a CDATA section; it must still arrive whole in a
    // single text node.
    m_tree.Put("/proc/cpuinfo", "model name\t: Brand ]]> CPU\n");
    CKXSystemInfo info(false);
    info.m_bMapToID = false;
    long long const before = CKXUtil::GetGTMTimestamp();
    std::unique_ptr<TiXmlElement> waypoint(info.GetOSInfo());
    // Without a time attribute the text would be "(none)", and stoll would throw and fail the
    // test.
    long long const time = std::stoll(Attribute(waypoint.get(), "time"));
    // The lower bound is 1000 looser than the upper one, so a time rounded down to a multiple of
    // 1000, which loses at most 999, still passes.
    EXPECT_GE(time, before - 1000);
    EXPECT_LE(time, CKXUtil::GetGTMTimestamp());
    // Facts with no source file still appear, as UNKNOWN for text and mostly 0 for numbers, though
    // the NUMA node count is 1. VERSION_ID=12 is padded to 12.0.0, and the 2048 kB of memory is
    // reported as plain 2048.
    std::vector<std::string> const expected = {
        "waypoint COMMON.OS_INFO",
        "  state COMMON.OS_INFO",
        "    attrib COMMON.OS_NAME = Debian GNU/Linux 12",
        "    attrib COMMON.OS_VERSION = 12.0.0",
        "    attrib COMMON.OS_SYSTEM_NAME = UNKNOWN",
        "    attrib COMMON.OS_SYSTEM_MANU = UNKNOWN",
        "    attrib COMMON.OS_SYSTEM_MODEL = UNKNOWN",
        "    attrib COMMON.OS_SYSTEM_TYPE = " + MachineArchitecture(),
        "    attrib COMMON.OS_PROCESSOR_1 = Brand ]]> CPU",
        "    attrib COMMON.OS_NUMBER_OF_PROCESSORS = 0",
        "    attrib COMMON.OS_NUMBER_OF_NUMA_NODE = 1",
        "    attrib COMMON.OS_NUMBER_OF_CPU_SOCKET = 0",
        "    attrib COMMON.OS_NUMBER_OF_CPU_CORE = 0",
        "    attrib COMMON.OS_NUMBER_OF_LOGICAL_CPU = 0",
        "    attrib COMMON.OS_BIOS_VERSION = UNKNOWN",
        "    attrib COMMON.OS_BIOS_DATE = UNKNOWN",
        "    attrib COMMON.OS_SMBIOS_VERSION = UNKNOWN",
        "    attrib COMMON.OS_WINDOWS_DIR = UNKNOWN",
        "    attrib COMMON.OS_SYSTEM_DIR = UNKNOWN",
        "    attrib COMMON.OS_BOOT_DEVICE = UNKNOWN",
        "    attrib COMMON.OS_LOCALE = UNKNOWN",
        "    attrib COMMON.OS_HAL = UNKNOWN",
        "    attrib COMMON.OS_TIME_ZONE = 0",
        "    attrib COMMON.OS_TOTAL_MEMORY = 2048",
        "    attrib COMMON.OS_TOTAL_V_MEM = UNKNOWN",
        "    attrib COMMON.OS_PAGE_FILE_SPACE = 0",
        "    attrib COMMON.OS_PAGE_FILE = UNKNOWN",
    };
    EXPECT_EQ(Lines(waypoint.get()), expected);
}

TEST_F(CKXSystemInfoTest, MapFileIdsWithUnknownNamesUnregistered)
{
    std::string const path = m_environment.Root() + "/si.map";
    ASSERT_TRUE(WriteScrambledFile(path,
                                   "_MAPFILE,7,1\n_WAYPOINT,COMMON.INTERNET_INFO,31\n_STATE,COMMON.INTERNET_INFO,32\n"
                                   "_ATTRIBUTE,COMMON.BROWSER,33\n",
                                   CKXUtil::MAP_FILE_XOR_MASK_DATA));
    std::wstring widePath(path.begin(), path.end());
    ASSERT_EQ(CKXMapFile::GetInstance()->LoadAddInMapFile(widePath.c_str()), CKXMapFile::LOAD_OK);
    m_tree.Link("/etc/alternatives/x-www-browser", "/usr/bin/firefox");
    m_tree.Put("/usr/bin/firefox", "#!/bin/sh\n");
    CKXSystemInfo info(false);
    EXPECT_TRUE(info.m_bMapToID);
    std::vector<std::string> const expected = {
        "waypoint 31",
        "  state 32",
        "    attrib 33 = firefox",
        "    attrib 0 unreg=COMMON.BROWSER_VER = UNKNOWN",
        "    attrib 0 unreg=COMMON.BROWSER_BUILD = UNKNOWN",
        "    attrib 0 unreg=COMMON.BROWSER_LANG = UNKNOWN",
    };
    EXPECT_EQ(LinesOf(info.GetInternetInfo()), expected);
    std::vector<std::string> const antiVirus = {"waypoint 0 unreg=COMMON.ANTIVIRUS_INFO"};
    EXPECT_EQ(LinesOf(info.GetAntiVirusInfo()), antiVirus);
}

TEST_F(CKXSystemInfoTest, DisplaysAtMostTwo)
{
    // Three connectors must still give two states. The first state's name has no number and the
    // second ends in _2.
    struct
    {
        char const* what;
        int connectors;
        std::vector<std::string> states;
    } const cases[] = {{"none", 0, {}},
                       {"one", 1, {"  state COMMON.DISPLAY_INFO"}},
                       {"three", 3, {"  state COMMON.DISPLAY_INFO", "  state COMMON.DISPLAY_INFO_2"}}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh environment and tree for each case keep the connectors of one case from being
        // counted in the next.
        CKXTestEnvironment environment;
        CKXSysRootFixture tree(environment);
        for (int i = 0; i < c.connectors; ++i)
            tree.Connector("card0-DP-" + std::to_string(i), "connected", "800x600\n", "");
        CKXSystemInfo info(false);
        info.m_bMapToID = false;
        std::vector<std::string> states;
        std::vector<std::string> const lines = LinesOf(info.GetDisplayInfo());
        // Stops before lines[0] is read from an empty list.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "waypoint COMMON.DISPLAY_INFO");
        // Searching backwards from position 0 matches only at the start of the line. Attrib lines
        // begin with four spaces, so they are not picked up.
        for (std::string const& line : lines)
            if (line.rfind("  state ", 0) == 0)
                states.push_back(line);
        EXPECT_EQ(states, c.states);
        if (c.connectors == 1)
        {
            // Skips the waypoint line, which was already checked above. The mode 800x600 is split
            // into the horizontal and vertical resolution.
            std::vector<std::string> const one(lines.begin() + 1, lines.end());
            std::vector<std::string> const expected = {
                "  state COMMON.DISPLAY_INFO",
                "    attrib COMMON.VIDEO_CARD_NAME = UNKNOWN",
                "    attrib COMMON.VIDEO_CARD_ID = UNKNOWN",
                "    attrib COMMON.VIDEO_CARD_DESC = UNKNOWN",
                "    attrib COMMON.VIDEO_CARD_RAM = 0",
                "    attrib COMMON.VIDEO_CARD_DRIVER_DLL = UNKNOWN",
                "    attrib COMMON.VIDEO_CARD_DRIVER_VER = UNKNOWN",
                "    attrib COMMON.INF_FILE = UNKNOWN",
                "    attrib COMMON.COLOR_PLANES = UNKNOWN",
                "    attrib COMMON.COLOR_TABLE_ENTRIES = UNKNOWN",
                "    attrib COMMON.HORIZONTAL_RESOLUTION = 800",
                "    attrib COMMON.VERTICAL_RESOLUTION = 600",
                "    attrib COMMON.REFRESH_RATE = 0",
                "    attrib COMMON.BITS_PER_PIXEL = UNKNOWN",
                "    attrib COMMON.DRIVER_LOC = UNKNOWN",
                "    attrib COMMON.DPI_X = 0",
                "    attrib COMMON.DPI_Y = 0",
                "    attrib COMMON.HARDWARE_ACCELERATION = 0",
                "    attrib COMMON.FONT_SIZE = UNKNOWN",
            };
            EXPECT_EQ(one, expected);
        }
    }
}

TEST_F(CKXSystemInfoTest, DevicesStorageAndSoftware)
{
    m_tree.Put("/proc/bus/input/devices",
               "I: Bus=0011\nN: Name=\"AT Keyboard\"\nH: Handlers=kbd event1\nB: EV=120013\n");
    CKXPlatformPrinters::LoadClient();
    std::optional<CKXPrintScheduler> scheduler;
    if (CKXPrintScheduler::Available())
        scheduler.emplace(m_environment, m_environment.Root() + "/scheduler",
                          std::vector<CKXPrintScheduler::Queue>{{"Lab", "Laser 1", false}, {"Desk", "Ink 2", true}});
    m_tree.Put("/proc/mounts", "/dev/vda1 / ext4 rw 0 0\n/dev/vdb1 /data btrfs rw 0 0\n");
    m_tree.Folder("/sys/class/block/vda1");
    m_tree.Folder("/sys/class/block/vdb1");
    m_tree.Put("/sys/class/block/vdb1/size", "8\n");
    m_tree.Link("/dev/disk/by-label/\\xc3", "../../vdb1");
    m_tree.Put("/sys/class/block/sr0/device/vendor", "ASUS\n");
    m_tree.Put("/sys/class/block/sr0/device/model", "BW-16D1HT\n");
    m_tree.Put("/proc/modules", "snd 1 0 - Live 0x0\n");
    CKXSystemInfo info(false);
    info.m_bMapToID = false;

    std::vector<std::string> const input = {
        "waypoint COMMON.INPUT_DEVICE_INFO",
        "  state COMMON.INPUT_DEVICE_INFO",
        "    attrib COMMON.KEYBOARD_DESC = PS/2, ",
        "    attrib COMMON.KEYBOARD_NAME = AT Keyboard",
        "    attrib COMMON.POINTING_DEVICE_TYPE = UNKNOWN",
        "    attrib COMMON.POINTING_DEVICE_NUM_BTNS = 0",
        "    attrib COMMON.POINTING_DEVICE_HANDEDNESS = UNKNOWN",
    };
    EXPECT_EQ(LinesOf(info.GetInputDeviceInfo()), input);
    // The scheduler lists its queues by name.
    std::vector<std::string> output = {
        "waypoint COMMON.OUTPUT_DEVICE_INFO",
        "  state COMMON.OUTPUT_DEVICE_INFO",
        "    attrib COMMON.INSTALLED_PRINTER_DEFAULT = Desk Ink 2",
        "    attrib COMMON.INSTALLED_PRINTER_2 = Lab Laser 1",
    };
    if (!scheduler)
    {
        output.resize(2);
        output.emplace_back("    attrib COMMON.INSTALLED_PRINTER_DEFAULT = UNKNOWN");
    }
    EXPECT_EQ(LinesOf(info.GetOutputDeviceInfo()), output);
    // The second volume's label is not valid text: its state has no description.
    std::vector<std::string> const storage = {
        "waypoint COMMON.STORAGE_INFO",           "  state COMMON.STORAGE_INFO_1",
        "    attrib COMMON.DRIVE_DESC = UNKNOWN", "    attrib COMMON.COMPRESSED = False",
        "    attrib COMMON.FILE_SYSTEM = ext4",   "    attrib COMMON.DRIVE_SIZE = 0",
        "  state COMMON.STORAGE_INFO_2",          "    attrib COMMON.COMPRESSED = False",
        "    attrib COMMON.FILE_SYSTEM = btrfs",  "    attrib COMMON.DRIVE_SIZE = 4096",
        "  state COMMON.OPTICAL_MEDIA",           "    attrib COMMON.OPTICAL_MEDIA = ASUS BW-16D1HT",
    };
    EXPECT_EQ(LinesOf(info.GetStorageInfo()), storage);
    std::vector<std::string> const software = {
        "waypoint COMMON.SOFTWARES_ENV_INFO",
        "  state COMMON.SOFTWARES_ENV_INFO",
        "    attrib COMMON.SW_SYSTEM_DRIVER_NAME_1 = snd",
        "    attrib COMMON.SW_SYSTEM_DRIVER_FILE_1 = UNKNOWN",
    };
    EXPECT_EQ(LinesOf(info.GetSoftwareEnvironmentInfo()), software);
}

TEST_F(CKXSystemInfoTest, ElementHelpersAndTheQueryLog)
{
    // Created before the object so that the message written during construction is captured.
    CKXTestLog log(m_environment);
    CKXSystemInfo queried(false);
    EXPECT_TRUE(log.Contains("CKXSystemInfo::CKXSystemInfo() Begin to query system information.")) << log.Text();

    CKXSystemInfo info;
    info.m_bMapToID = false;
    EXPECT_EQ(info.newWaypointElement(nullptr), nullptr);
    EXPECT_EQ(info.newStateElement(nullptr), nullptr);
    std::unique_ptr<TiXmlElement> state(info.newStateElement(L"S"));
    // A state carries no time, unlike the waypoint checked in the first test.
    EXPECT_EQ(Attribute(state.get(), "time"), "(none)");
    // A null element, a null name and an empty value are each ignored, so only the last of these
    // four calls adds an attrib.
    info.addAttribToState(nullptr, L"A", L"v");
    info.addAttribToState(state.get(), nullptr, L"v");
    info.addAttribToState(state.get(), L"A", L"");
    info.addAttribToState(state.get(), L"A", L"caf\u00e9");
    // The accented letter U+00E9 is stored as the two UTF-8 bytes C3 A9.
    std::vector<std::string> const expected = {"state S", "  attrib A = caf\xc3\xa9"};
    EXPECT_EQ(Lines(state.get()), expected);
    EXPECT_EQ(SystemInfoUtil::ConvertToString(-1), "-1");
    // Large numbers must come out without digit grouping.
    EXPECT_EQ(SystemInfoUtil::ConvertToString(1234567), "1234567");
}
} // namespace
