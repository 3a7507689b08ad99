// The table check keeps the sheet's and the journal's prints in.
#include <gtest/gtest.h>

#include <string>

#include "journal/print_table.h"

namespace pushdesk::journal {
namespace {

TEST(PrintTable, GrowsPastItsRoomAndKeepsEveryValue) {
    PrintTable<int> table(4);
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) table[print_of(std::to_string(i), "b", "")] = i + 1;
    EXPECT_EQ(table.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int* value = table.find(print_of(std::to_string(i), "b", ""));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i + 1) << i;
    }
    EXPECT_EQ(table.find(print_of("0", "", "b")), nullptr);
    // A print seen again is the entry it made, not a new one.
    table[print_of("7", "b", "")] += 100;
    EXPECT_EQ(*table.find(print_of("7", "b", "")), 108);
    EXPECT_EQ(table.size(), static_cast<std::size_t>(count));
}

TEST(PrintTable, PrintBeginningWithZeroBytesIsNotAFreeSlot) {
    PrintTable<int> table;
    const Print zeros{};
    EXPECT_EQ(table.find(zeros), nullptr);
    table[zeros] = 5;
    ASSERT_NE(table.find(zeros), nullptr);
    EXPECT_EQ(*table.find(zeros), 5);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.find(print_of("a", "", "")), nullptr);
}

}  // namespace
}  // namespace pushdesk::journal
