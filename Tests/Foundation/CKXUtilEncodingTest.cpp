// URL encoding, the byte shift and the repeating-key XOR of buffers and files.

#include "Foundation/CKXUtil.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "Support/CKXChildProcess.h"
#include "Support/CKXFolderTest.h"
#include "Support/CKXScrambledFiles.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestText.h"

namespace fs = boost::filesystem;

namespace
{
// Bytes 0 to 255 and again, so that every key position meets every byte value.
std::string AllBytes(size_t length)
{
    // The zero fill gives the string its full size first, so the loop can assign by index; a
    // length of 0 leaves an empty string.
    std::string bytes(length, '\0');
    // The pattern wraps at 256: AllBytes(1000) runs through 0 to 255 three times and ends with 0
    // to 231.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

class CKXUtilEncodingTest : public CKXFolderTest
{
};

// The keys carry no length of their own: each ends at its first zero byte, which is how the tests
// and EncodeData measure them.
unsigned char const* const MASKS[] = {CKXUtil::TRANSCRIPT_XOR_MASK_DATA, CKXUtil::SI_FILE_XOR_MASK_DATA,
                                      CKXUtil::MAP_FILE_XOR_MASK_DATA};
} // namespace

TEST_F(CKXUtilEncodingTest, URLEncodeKeepsOnlyTheUnreservedCharacters)
{
    // Input goes in as pointer and length, so a zero byte inside it must come out as %00. That
    // case names its length of 2 because a string built from the bare literal would stop at the
    // zero. A space becomes %20, not a plus sign, and the hex digits are upper case.
    struct Case
    {
        std::string in;
        std::string out;
    } const cases[] = {
        {"a b/c~", "a%20b%2Fc%7E"},       {"A-Z_0.9*", "A-Z_0.9*"},
        {"\xC3\xA9", "%C3%A9"},           {std::string("\x00\xFF", 2), "%00%FF"},
        {"k=v&x+y%", "k%3Dv%26x%2By%25"}, {"", ""},
    };
    for (Case const& c : cases)
        EXPECT_EQ(CKXUtil::URLEncode(c.in.data(), c.in.size()), c.out) << c.out;

    std::string unreserved = "*-._";
    // Each turn adds a letter in both cases: for 'c', 99 - 97 + 65 is 67, which is 'C'.
    for (char letter = 'a'; letter <= 'z'; ++letter)
        unreserved += std::string{letter, static_cast<char>(letter - 'a' + 'A')};
    for (char digit = '0'; digit <= '9'; ++digit)
        unreserved += digit;
    EXPECT_EQ(CKXUtil::URLEncode(unreserved.data(), unreserved.size()), unreserved);
    // Null gives an empty string even with a length of 3, so the length must not be trusted before
    // the pointer is checked.
    EXPECT_EQ(CKXUtil::URLEncode(nullptr, 3), "");
}

TEST_F(CKXUtilEncodingTest, SimpleEncodeShiftsNonZeroBytes)
{
    // Zeros are dropped by their value before the shift, not after it. In the wrapping case 0xFE +
    // 2 is 0x100, which becomes a zero byte and stays in the result, while the three zeros after
    // 0x41 vanish and leave only 0x46, 'F'.
    struct Case
    {
        char const* what;
        std::vector<unsigned char> in;
        int shift;
        std::string out;
    } const cases[] = {
        {"the bytes of one wide character", {0x41, 0, 0, 0}, 5, "F"},
        {"the library's shift",
         {0x41, 0, 0, 0},
         CKXUtil::SIMPLE_ENCODE_SHIFT,
         std::string(1, static_cast<char>(0x41 + CKXUtil::SIMPLE_ENCODE_SHIFT))},
        {"a shift past 255 wraps", {0xFF, 0xFE}, 2, std::string("\x01\x00", 2)},
        {"a negative shift", {0x41, 0x42}, -1, "@A"},
        {"a shift of 256 changes nothing", {0x41}, 256, "A"},
        {"only zero bytes", {0, 0}, 3, ""},
        {"nothing", {}, 3, ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The cases are const, so each call works on its own modifiable copy of the bytes.
        std::vector<unsigned char> data = c.in;
        EXPECT_EQ(CKXUtil::SimpleEncode(data.data(), data.size(), c.shift), c.out);
    }
}

TEST_F(CKXUtilEncodingTest, MasksAreKeysOfOneTo31Bytes)
{
    for (unsigned char const* mask : MASKS)
    {
        // A length of 0 would be a key that EncodeData and EncodeFile refuse; 31 bytes plus the
        // ending zero fill 32.
        size_t const length = std::strlen(reinterpret_cast<char const*>(mask));
        EXPECT_GE(length, 1U);
        EXPECT_LE(length, 31U);
    }
    // memcmp reads 32 bytes from each side whatever the key length, so the mask arrays must be at
    // least that long.
    EXPECT_NE(std::memcmp(CKXUtil::TRANSCRIPT_XOR_MASK_DATA, CKXUtil::SI_FILE_XOR_MASK_DATA, 32), 0);
    EXPECT_NE(std::memcmp(CKXUtil::SI_FILE_XOR_MASK_DATA, CKXUtil::MAP_FILE_XOR_MASK_DATA, 32), 0);
}

TEST_F(CKXUtilEncodingTest, EncodeDataRepeatsTheKeyFromTheFirstByte)
{
    // The last zero ends the key and takes no part in the XOR, so the key repeats every three
    // bytes.
    unsigned char const key[] = {0x01, 0x02, 0x04, 0};
    unsigned char const in[10] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
    unsigned char out[10] = {};
    ASSERT_EQ(CKXUtil::EncodeData(in, sizeof(in), out, sizeof(out), key), 10U);
    // 0x10 XOR 0x01, 0x02 and 0x04 gives 0x11, 0x12 and 0x14; the tenth byte, index 9, is back at
    // the first key byte.
    unsigned char const expected[10] = {0x11, 0x12, 0x14, 0x11, 0x12, 0x14, 0x11, 0x12, 0x14, 0x11};
    EXPECT_EQ(std::memcmp(out, expected, sizeof(out)), 0);

    // XOR undoes itself: 0x12 XOR 0x02 is 0x10 again, so one function both scrambles and
    // unscrambles.
    unsigned char back[10] = {};
    ASSERT_EQ(CKXUtil::EncodeData(out, sizeof(out), back, sizeof(back), key), 10U);
    EXPECT_EQ(std::memcmp(back, in, sizeof(in)), 0) << "applying it twice gives the input back";

    // The fourth byte is a marker outside the stated length of 3. The result is the smaller of the
    // two lengths, here 3 of 10.
    unsigned char shorter[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(CKXUtil::EncodeData(in, sizeof(in), shorter, 3, key), 3U);
    EXPECT_EQ(shorter[3], 0xAA) << "nothing beyond outLength is written";

    // An empty key, empty input and null input all return 0, so the count alone does not tell a
    // refusal from having nothing to do.
    unsigned char const empty[] = {0};
    EXPECT_EQ(CKXUtil::EncodeData(in, sizeof(in), out, sizeof(out), empty), 0U);
    EXPECT_EQ(CKXUtil::EncodeData(in, 0, out, sizeof(out), key), 0U);
    EXPECT_EQ(CKXUtil::EncodeData(nullptr, 3, out, sizeof(out), key), 0U);
}

TEST_F(CKXUtilEncodingTest, EncodeDataIsTheKeyRepeatedByteForByteAtEveryLength)
{
    // Keys shorter and longer than the block the key is repeated into, data ending inside and at its edges;
    // the result in place must be the same.
    for (size_t const keyLength : {1, 3, 31, 255, 256, 257, 600})
    {
        std::string key(keyLength, '\0');
        // The values stay within 1 to 255, because a zero would end the key early and shorten
        // keyLength. For i = 7, 259 % 255 is 4, so the byte is 5.
        for (size_t i = 0; i < keyLength; ++i)
            key[i] = static_cast<char>(1 + (i * 37) % 255);
        auto const* keyBytes = reinterpret_cast<unsigned char const*>(key.c_str());
        for (size_t const length : {0, 1, 255, 256, 257, 511, 512, 513, 768, 5000})
        {
            std::string const in = AllBytes(length);
            std::string expected(length, '\0');
            // The expected text comes from the plain formula, with no blocks. With a key of 255
            // bytes, index 256 uses key[1], which is 38, so the input byte 0 becomes 38.
            for (size_t i = 0; i < length; ++i)
                expected[i] = static_cast<char>(in[i] ^ key[i % keyLength]);
            std::string out(length, '\0');
            EXPECT_EQ(CKXUtil::EncodeData(in.data(), length, out.data(), length, keyBytes), length);
            EXPECT_EQ(out, expected) << "key " << keyLength << ", length " << length;
            std::string inPlace = in;
            // Input and output are the same buffer here, so a byte must be read before its place
            // is overwritten.
            CKXUtil::EncodeData(inPlace.data(), length, inPlace.data(), length, keyBytes);
            EXPECT_EQ(inPlace, expected) << "in place: key " << keyLength << ", length " << length;
        }
    }
}

TEST_F(CKXUtilEncodingTest, EncodeFileRoundTripsInPlaceWithEveryMask)
{
    std::string const plain = AllBytes(1000);
    for (unsigned char const* mask : MASKS)
    {
        // The space and the two-byte UTF-8 letter check that the wide path reaches the right file.
        std::string const path = m_sDir + "/transcript \xC3\xA9.kxt";
        // Both masks and passes share one file name, so each round starts by writing the plain
        // text afresh.
        ASSERT_TRUE(WriteWholeFile(path, plain));
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);

        ASSERT_TRUE(CKXUtil::EncodeFile(Wide(path).c_str(), mask));
        std::string const scrambled = ReadWholeFile(path);
        EXPECT_EQ(scrambled.size(), plain.size());
        EXPECT_NE(scrambled, plain);
        EXPECT_EQ(ReadUnscrambledFile(path, mask), plain) << "the file is the XOR of the whole text";
        // The word struct is needed because stat is also the name of a function; the braces zero
        // the structure.
        struct stat info
        {
        };
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask removes the file-type bits, so a regular file's 0100600 compares as 0600.
        EXPECT_EQ(info.st_mode & 07777, 0600U) << "the file keeps its permissions";

        ASSERT_TRUE(CKXUtil::EncodeFile(Wide(path).c_str(), mask));
        EXPECT_EQ(ReadWholeFile(path), plain);
        EXPECT_EQ(NamesIn(m_sDir), std::vector<std::string>({"transcript \xC3\xA9.kxt"}))
            << "no temporary file is left";
    }
}

TEST_F(CKXUtilEncodingTest, EncodeFileRefusesEmptyAndMissingFiles)
{
    std::string const empty = m_sDir + "/empty.kxt";
    ASSERT_TRUE(WriteWholeFile(empty, ""));
    EXPECT_FALSE(CKXUtil::EncodeFile(Wide(empty).c_str(), CKXUtil::TRANSCRIPT_XOR_MASK_DATA));
    // file_size throws for a missing path, so this line also shows that the refused file was not
    // deleted.
    EXPECT_EQ(fs::file_size(empty), 0U);
    EXPECT_FALSE(CKXUtil::EncodeFile(Wide(m_sDir + "/missing.kxt").c_str(), CKXUtil::TRANSCRIPT_XOR_MASK_DATA));
    EXPECT_FALSE(CKXUtil::EncodeFile(Wide(m_sDir).c_str(), CKXUtil::TRANSCRIPT_XOR_MASK_DATA));
    EXPECT_FALSE(CKXUtil::EncodeFile(nullptr, CKXUtil::TRANSCRIPT_XOR_MASK_DATA));

    std::string const file = m_sDir + "/kept.kxt";
    ASSERT_TRUE(WriteWholeFile(file, "contents"));
    unsigned char const noKey[] = {0};
    EXPECT_FALSE(CKXUtil::EncodeFile(Wide(file).c_str(), noKey));
    EXPECT_EQ(ReadWholeFile(file), "contents");
}

TEST_F(CKXUtilEncodingTest, AnInterruptedFileScrambleLeavesTheOldFile)
{
    std::string const path = m_sDir + "/contact.kxt";
    // At 65536 bytes the text is sixteen times the 4096-byte limit set below, so the write cannot
    // finish.
    std::string const plain = AllBytes(64 * 1024);
    ASSERT_TRUE(WriteWholeFile(path, plain));
    // A file-size limit stops the write part-way, as a full disk or a crash would, also for root.
    int const code = CKXChildProcess::Wait(CKXChildProcess::Start(
        [&path]
        {
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending
            // the process, so EncodeFile can still return. The limit is set in a child because it
            // would otherwise hold for the tests that follow.
            rlimit const limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The exit code is inverted: 0 means that EncodeFile reported the failure expected
            // here.
            return CKXUtil::EncodeFile(Wide(path).c_str(), CKXUtil::SI_FILE_XOR_MASK_DATA) ? 1 : 0;
        }));
    EXPECT_EQ(code, 0) << "the scramble reports failure";
    EXPECT_EQ(ReadWholeFile(path), plain) << "neither half-scrambled nor cut";
    EXPECT_EQ(NamesIn(m_sDir), std::vector<std::string>({"contact.kxt"}));
}

TEST_F(CKXUtilEncodingTest, EncodeFileToBufferUnscramblesWhatFits)
{
    std::string const plain = AllBytes(100);
    std::string const path = m_sDir + "/product.map";
    ASSERT_TRUE(WriteScrambledFile(path, plain, CKXUtil::MAP_FILE_XOR_MASK_DATA));

    // A buffer smaller than the file is no error: the call fills it with the first 64 of 100 bytes
    // and returns 64.
    std::vector<char> small(64);
    ASSERT_EQ(
        CKXUtil::EncodeFileToBuffer(Wide(path).c_str(), small.data(), small.size(), CKXUtil::MAP_FILE_XOR_MASK_DATA),
        64U);
    EXPECT_EQ(std::string(small.begin(), small.end()), plain.substr(0, 64));

    std::vector<char> large(200);
    ASSERT_EQ(
        CKXUtil::EncodeFileToBuffer(Wide(path).c_str(), large.data(), large.size(), CKXUtil::MAP_FILE_XOR_MASK_DATA),
        100U);
    // Only the returned count is meaningful, so the remaining 100 bytes of the buffer are not
    // compared.
    EXPECT_EQ(std::string(large.begin(), large.begin() + 100), plain);
    EXPECT_EQ(ReadWholeFile(path), ScrambleBytes(plain, CKXUtil::MAP_FILE_XOR_MASK_DATA)) << "the file is untouched";

    // An empty file and a missing one both give 0, so a caller cannot tell them apart by the
    // count.
    ASSERT_TRUE(WriteWholeFile(m_sDir + "/empty.map", ""));
    EXPECT_EQ(CKXUtil::EncodeFileToBuffer(Wide(m_sDir + "/empty.map").c_str(), large.data(), large.size(),
                                          CKXUtil::MAP_FILE_XOR_MASK_DATA),
              0U);
    EXPECT_EQ(CKXUtil::EncodeFileToBuffer(Wide(m_sDir + "/missing.map").c_str(), large.data(), large.size(),
                                          CKXUtil::MAP_FILE_XOR_MASK_DATA),
              0U);
}

TEST_F(CKXUtilEncodingTest, FixedAnswers)
{
    EXPECT_TRUE(CKXUtil::IsCPUUsageInRange(0));
    EXPECT_TRUE(CKXUtil::IsIOUsageInRange(0));
    EXPECT_TRUE(CKXUtil::IsNetworkUsageInRange(0));
    // The entry for 1 starts at 7 so that its change to 1 shows; the entry for 2 must keep its 9.
    std::map<int, unsigned long> groups = {{1, 7}, {2, 9}};
    EXPECT_TRUE(CKXUtil::QueryTokenGroupInfo(groups));
    EXPECT_EQ(groups, (std::map<int, unsigned long>{{1, 1}, {2, 9}}));
}
