#include <algorithm>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "CKXDemoUpload.h"
#include "Foundation/CKXUtil.h"
#include "Support/CKXChildProcess.h"
#include "Support/CKXReceivingServer.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestText.h"

namespace
{
char const TOOL[] = LX4_SCRAMBLE_TOOL;

// A file as the library reads it back: all of it, unscrambled with the mask of its kind.
std::string LibraryReading(std::string const& path, unsigned char const* mask)
{
    std::string bytes(static_cast<size_t>(boost::filesystem::file_size(path)), '\0');
    EXPECT_EQ(CKXUtil::EncodeFileToBuffer(Wide(path).c_str(), bytes.data(), bytes.size(), mask), bytes.size());
    return bytes;
}

// What "show" prints for one file.
std::string Shown(std::string const& name, std::string const& plain)
{
    return "== " + name + "\n" + plain + (plain.empty() || plain.back() == '\n' ? "" : "\n");
}

unsigned char const* MaskOfName(std::string const& name)
{
    bool const si = name.size() >= 7 && name.compare(name.size() - 7, 7, "-si.kxt") == 0;
    return si ? CKXUtil::SI_FILE_XOR_MASK_DATA : CKXUtil::TRANSCRIPT_XOR_MASK_DATA;
}

class CKXScrambleToolTest : public ::testing::Test
{
protected:
    CKXTestEnvironment m_environment;
};

TEST_F(CKXScrambleToolTest, TheHelpNamesEveryKindAndExitsWithSuccess)
{
    std::string output;
    ASSERT_EQ(CKXChildProcess::Run({TOOL, "--help"}, output), 0);
    for (char const* text : {"map|transcript|si INPUT OUTPUT", "show PATH", "_MAPFILE,id,version", "-si.kxt", ".zip"})
        EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    for (std::vector<std::string> const& wrong :
         {std::vector<std::string>{TOOL}, {TOOL, "other", "a", "b"}, {TOOL, "map", "a"}, {TOOL, "show"}})
    {
        EXPECT_EQ(CKXChildProcess::Run(wrong, output), 2) << wrong.size();
        EXPECT_EQ(output, "");
    }
    std::string const missing = m_environment.Root() + "/missing.kxt";
    EXPECT_EQ(CKXChildProcess::Run({TOOL, "show", missing}, output), 1);
    EXPECT_EQ(CKXChildProcess::Run({TOOL, "map", missing, m_environment.Root() + "/out"}, output), 1);
}

TEST_F(CKXScrambleToolTest, EachKindRoundTripsAndTheLibraryReadsWhatTheToolWrote)
{
    struct Case
    {
        char const* kind;
        unsigned char const* mask;
        char const* name; // how the library names such a file
        std::string plain;
    };
    std::vector<Case> const cases = {
        {"map", CKXUtil::MAP_FILE_XOR_MASK_DATA, "Product.map", "_MAPFILE,1,1\n_WAYPOINT,A,1\n"},
        {"transcript", CKXUtil::TRANSCRIPT_XOR_MASK_DATA, "{00000000-0000-4000-8000-000000000001}-1.kxt",
         "<transcript>\n    <waypoint id=\"1\" />\n</transcript>\n"},
        {"si", CKXUtil::SI_FILE_XOR_MASK_DATA, "{00000000-0000-4000-8000-000000000002}-si.kxt",
         std::string("<transcript>\xE2\x82\xAC\0\x01", 17) + std::string(100, 'x')},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.kind);
        std::string const plain = m_environment.Root() + "/plain-" + c.kind;
        std::string const scrambled = m_environment.Root() + "/" + c.name;
        std::string const back = m_environment.Root() + "/back-" + c.kind;
        ASSERT_TRUE(WriteWholeFile(plain, c.plain));
        std::string output;
        ASSERT_EQ(CKXChildProcess::Run({TOOL, c.kind, plain, scrambled}, output), 0);
        EXPECT_NE(ReadWholeFile(scrambled), c.plain);
        EXPECT_EQ(LibraryReading(scrambled, c.mask), c.plain);
        ASSERT_EQ(CKXChildProcess::Run({TOOL, c.kind, scrambled, back}, output), 0);
        EXPECT_EQ(ReadWholeFile(back), c.plain);
        if (c.mask != CKXUtil::MAP_FILE_XOR_MASK_DATA)
        {
            // show picks the mask from the file's name.
            ASSERT_EQ(CKXChildProcess::Run({TOOL, "show", scrambled}, output), 0);
            EXPECT_EQ(output, Shown(c.name, c.plain));
        }
    }
}

TEST_F(CKXScrambleToolTest, WhatItShowsOfARealUploadIsWhatTheLibraryReads)
{
    CKXReceivingServer server(m_environment.Root() + "/server", false);
    std::string output = RunDemoHostAgainst(server, m_environment.Root() + "/demo");
    std::vector<std::string> const uploads = server.Uploads();
    ASSERT_EQ(uploads.size(), 1u) << output;
    std::string const payload = m_environment.Root() + "/server/uploads/" + uploads[0];

    // The payload's members in its own order, unpacked by an independent reader.
    std::string listing;
    ASSERT_EQ(CKXChildProcess::Run({"unzip", "-Z1", payload}, listing), 0);
    std::string const unpacked = m_environment.Root() + "/unpacked";
    ASSERT_EQ(CKXChildProcess::Run({"unzip", "-q", payload, "-d", unpacked}, output), 0);
    std::string expected;
    std::vector<std::string> names;
    for (std::string::size_type at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
    {
        std::string const name = listing.substr(at, end - at);
        names.push_back(name);
        expected += Shown(name, LibraryReading((boost::filesystem::path(unpacked) / name).string(), MaskOfName(name)));
    }
    ASSERT_GE(names.size(), 3u) << listing;
    ASSERT_EQ(CKXChildProcess::Run({LX4_SCRAMBLE_TOOL, "show", payload}, output), 0);
    EXPECT_EQ(output, expected);
    EXPECT_NE(output.find("<header>"), std::string::npos);

    // The unpacked folder shows the same files, by name.
    std::sort(names.begin(), names.end());
    std::string byName;
    for (std::string const& name : names)
        byName += Shown(name, LibraryReading((boost::filesystem::path(unpacked) / name).string(), MaskOfName(name)));
    ASSERT_EQ(CKXChildProcess::Run({LX4_SCRAMBLE_TOOL, "show", unpacked}, output), 0);
    EXPECT_EQ(output, byName);
}
} // namespace
