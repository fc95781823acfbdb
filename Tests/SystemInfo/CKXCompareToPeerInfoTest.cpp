#include "SystemInfo/CKXCompareToPeerInfo.h"

#include <string>

#include <gtest/gtest.h>

#include "CKXSysRootFixture.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "SystemInfo/CKXSystemInfo.h"

namespace
{
class CKXCompareToPeerInfoTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
    CKXSysRootFixture m_machine{m_environment};
};

CKXCompareToPeerInfo Facts(wchar_t const* name, wchar_t const* memory, wchar_t const* video, wchar_t const* width,
                           wchar_t const* height)
{
    CKXCompareToPeerInfo info;
    info.m_sOSName = name;
    info.m_sMemory = memory;
    info.m_sVideoMemory = video;
    info.m_sDisplayWidth = width;
    info.m_sDisplayHeight = height;
    return info;
}

TEST_F(CKXCompareToPeerInfoTest, EncodesTheJoinedFactsAsTheLinksParameter)
{
    struct Case
    {
        char const* name;
        CKXCompareToPeerInfo info;
        bool encoded;
        std::string parameter;
    };
    Case const cases[] = {
        {"never filled", CKXCompareToPeerInfo(), false, "untouched"},
        // "10,20,30,40,50" is 14 characters, 14 shifted bytes: the digits and "," leave the URL-safe set.
        {"five numbers", Facts(L"10", L"20", L"30", L"40", L"50"), true, "%3C%3B7%3D%3B7%3E%3B7%3F%3B7%40%3B"},
        // Letters that stay letters after the shift stay single bytes; the others are escaped.
        {"only the name", Facts(L"Az~", L"UNKNOWN", L"UNKNOWN", L"UNKNOWN", L"UNKNOWN"), true,
         "L%85%897%60YVYZbY7%60YVYZbY7%60YVYZbY7%60YVYZbY"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out = "untouched";
        EXPECT_EQ(c.info.EncodeData(out), c.encoded);
        EXPECT_EQ(out, c.parameter);
    }
}

TEST_F(CKXCompareToPeerInfoTest, EncodingStopsAtAByteThatTheShiftTurnsIntoZero)
{
    // U+00F5 is the byte 0xF5, which the shift of 11 wraps to 0: the parameter ends before it.
    EXPECT_EQ(CKXCompareToPeerInfo::EncodeParameter(L"A\u00e9\u00f5B"), "L%F4");
    EXPECT_EQ(CKXCompareToPeerInfo::EncodeParameter(L""), "");
}

TEST_F(CKXCompareToPeerInfoTest, GathersTheFiveFactsOfTheMachine)
{
    CKXTestLog log(m_environment);
    m_machine.Put("/etc/os-release", "NAME=\"Test OS\"\nVERSION_ID=\"3\"\n");
    m_machine.Put("/proc/meminfo", "MemTotal:        2048 kB\nMemFree: 10 kB\n");
    m_machine.Connector("card0-DP-1", "connected", "1920x1080\n1280x720\n", "");
    m_machine.Put("/sys/class/drm/card0/device/mem_info_vram_total", "268435456\n");

    CKXCompareToPeerInfo info;
    CKXSystemInfo().GetCompareToPeerInfo(info);
    EXPECT_EQ(info.m_sOSName, L"Test OS");
    EXPECT_EQ(info.m_sMemory, L"2048");
    EXPECT_EQ(info.m_sVideoMemory, L"268435456");
    EXPECT_EQ(info.m_sDisplayWidth, L"1920");
    EXPECT_EQ(info.m_sDisplayHeight, L"1080");
    EXPECT_TRUE(log.Contains("CKXSystemInfo::GetCompareToPeerInfo() BEGIN query for compare to peer info."));
    EXPECT_TRUE(log.Contains("CKXSystemInfo::GetCompareToPeerInfo() END query for compare to peer info."));
}

TEST_F(CKXCompareToPeerInfoTest, UnreadableMemoryIsZeroAndMissingDisplaysUnknown)
{
    // A headless machine whose memory cannot be read still gets a link: memory counts as 0, as in the
    // description, and the display facts stay "UNKNOWN".
    m_machine.Put("/etc/os-release", "NAME=A\n");
    CKXCompareToPeerInfo named;
    CKXSystemInfo().GetCompareToPeerInfo(named);
    EXPECT_EQ(named.m_sMemory, L"0");
    std::string out = "untouched";
    EXPECT_TRUE(named.EncodeData(out));
    EXPECT_EQ(out, CKXCompareToPeerInfo::EncodeParameter(L"A,0,UNKNOWN,UNKNOWN,UNKNOWN"));
}

TEST_F(CKXCompareToPeerInfoTest, TheMainDisplayIsThePrimaryOne)
{
    // card0-DP-1 comes first by name; the panel built into the machine is the main display.
    m_machine.Connector("card0-DP-1", "connected", "1920x1080\n", "");
    m_machine.Connector("card0-eDP-1", "connected", "2560x1600\n", "");
    CKXCompareToPeerInfo info;
    CKXSystemInfo().GetCompareToPeerInfo(info);
    EXPECT_EQ(info.m_sDisplayWidth, L"2560");
    EXPECT_EQ(info.m_sDisplayHeight, L"1600");
}
} // namespace
