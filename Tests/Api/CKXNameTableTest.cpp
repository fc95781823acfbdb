/*
 * Checks the table that maps a name to an id: look-ups in a large table, the limit on key length
 * and the decimal text kept beside an id. Keys go in through InsertIfAbsent, where the first id
 * wins, and come back through Find, which returns a null pointer for an unknown key.
 */
#include "Mapping/CKXNameTable.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

TEST(CKXNameTableTest, FindsEveryKeyOfALargeTableAndNothingElse)
{
    CKXNameTable table;
    constexpr int names = 30000;
    for (int i = 0; i < names; ++i)
        table.InsertIfAbsent("PRODUCT.NAME." + std::to_string(i), i + 1);
    // The first id given stays.
    table.InsertIfAbsent("PRODUCT.NAME.7", 99);
    EXPECT_EQ(table.Size(), static_cast<size_t>(names));
    for (int i = 0; i < names; ++i)
    {
        std::string const key = "PRODUCT.NAME." + std::to_string(i);
        int const* id = table.Find(key.data(), key.size());
        ASSERT_NE(id, nullptr) << key;
        EXPECT_EQ(*id, i + 1) << key;
    }
    // Near misses: the shared beginning alone, the first number past the end, a trailing space and
    // the empty key.
    for (std::string const& key : {std::string("PRODUCT.NAME."), std::string("PRODUCT.NAME.30000"),
                                   std::string("PRODUCT.NAME.1 "), std::string()})
        EXPECT_EQ(table.Find(key.data(), key.size()), nullptr) << key;
}

TEST(CKXNameTableTest, AKeyTooLongForANameIsNeverAdded)
{
    CKXNameTable table;
    // 0xFFFF, or 65535 characters, is the longest key accepted; one more and the insert is ignored
    // without an error.
    std::string const longest(0xFFFF, 'A');
    std::string const tooLong(0x10000, 'A');
    table.InsertIfAbsent(longest, 1);
    table.InsertIfAbsent(tooLong, 2);
    EXPECT_EQ(table.Size(), 1U);
    ASSERT_NE(table.Find(longest.data(), longest.size()), nullptr);
    EXPECT_EQ(*table.Find(longest.data(), longest.size()), 1);
    EXPECT_EQ(table.Find(tooLong.data(), tooLong.size()), nullptr);
    EXPECT_EQ(table.Find("", 0), nullptr);
}

TEST(CKXNameTableTest, AnIdAboveZeroComesWithItsDecimalTextMadeOnce)
{
    CKXNameTable table;
    struct Case
    {
        char const* key;
        int id;
        wchar_t const* text; // null: no text
    } const cases[] = {{"ONE", 1, L"1"},
                       {"LARGEST", 2147483647, L"2147483647"},
                       {"ZERO", 0, nullptr},
                       {"NEGATIVE", -5, nullptr},
                       {"SMALLEST", -2147483647 - 1, nullptr}};
    for (Case const& c : cases)
        table.InsertIfAbsent(c.key, c.id);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.key);
        CKXName const* text = nullptr;
        int const* id = table.Find(c.key, std::strlen(c.key), text);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(*id, c.id);
        if (c.text == nullptr)
        {
            EXPECT_EQ(text, nullptr);
            continue;
        }
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text->c_str(), c.text);
        CKXName const* again = nullptr;
        table.Find(c.key, std::strlen(c.key), again);
        EXPECT_EQ(again, text) << "the same text every time";
    }
    // Starts as a non-null pointer that is never followed, so the null seen below must have been
    // written by Find.
    CKXName const* none = reinterpret_cast<CKXName const*>(&table);
    EXPECT_EQ(table.Find("MISSING", 7, none), nullptr);
    EXPECT_EQ(none, nullptr);
}
