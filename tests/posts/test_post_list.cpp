/*
 * Checks PostList, a grid of text cells with titled columns, appended rows, one selected row and
 * an optional observer, and also HugePageAllocator. Cells are written either with set_cell or,
 * through set_stored_cell, as an offset and length into a text buffer given to adopt_texts.
 * Recorder turns each observer callback into a string, so a test compares the exact order of
 * notifications. Writes, reads and selections outside the list are expected to leave it unchanged,
 * and clear_list drops rows, columns and the selection together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "posts/huge_pages.h"
#include "posts/post_list.h"

namespace {

using pushdesk::PostList;

// Each callback appends one line, with rows and columns written as numbers, so a run of events
// compares as a vector of strings.
struct Recorder : PostList::Observer {
    std::vector<std::string> events;
    void list_about_to_reset() override { events.push_back("resetting"); }
    void list_reset() override { events.push_back("reset"); }
    void column_about_to_be_added(int column) override {
        events.push_back("adding column " + std::to_string(column));
    }
    void column_added(int column) override { events.push_back("column " + std::to_string(column)); }
    void row_added(int row) override { events.push_back("row " + std::to_string(row)); }
    void cell_changed(int row, int column) override {
        events.push_back("cell " + std::to_string(row) + "," + std::to_string(column));
    }
    void row_selected(int row) override { events.push_back("select " + std::to_string(row)); }
    void list_destroyed() override { events.push_back("gone"); }
};

void add_four_columns(PostList& list) {
    for (int i = 0; i < 4; ++i) {
        list.add_column("c" + std::to_string(i), 125);
    }
}

TEST(PostList, StartsEmptyWithNothingSelected) {
    PostList list;
    // rows() and the public row_count agree on a new list; next_row starts at 0 and the selection
    // at -1.
    EXPECT_EQ(list.rows(), 0);
    EXPECT_EQ(list.row_count, 0);
    EXPECT_EQ(list.next_row, 0);
    EXPECT_EQ(list.selected_row(), -1);
    EXPECT_TRUE(list.column_titles.empty());
}

TEST(PostList, AddRowReturnsItsIndexAndCountsAgainAfterClear) {
    PostList list;
    add_four_columns(list);
    EXPECT_EQ(list.add_row(), 0);
    EXPECT_EQ(list.add_row(), 1);
    EXPECT_EQ(list.add_row(), 2);
    // clear_list removes columns as well as rows, so a column is added again before the row count
    // restarts at 0.
    list.clear_list();
    EXPECT_EQ(list.rows(), 0);
    EXPECT_TRUE(list.columns().empty());
    list.add_column("a", 125);
    EXPECT_EQ(list.add_row(), 0);
    EXPECT_EQ(list.add_row(), 1);
}

TEST(PostList, CellsOffTheListAreQuiet) {
    PostList list;
    add_four_columns(list);
    list.add_row();
    list.set_cell(0, 1, "x");
    // Row 1 of a one-row list, row -1 and column 4 of four columns are all outside; each write is
    // dropped without growing the list.
    list.set_cell(1, 1, "past the end");
    list.set_cell(-1, 0, "negative");
    list.set_cell(0, 4, "past the columns");
    EXPECT_EQ(list.rows(), 1);
    EXPECT_EQ(list.get_cell(0, 1), "x");
    // A cell that was never written reads as an empty string, as do reads outside the list.
    EXPECT_EQ(list.get_cell(0, 0), "");
    EXPECT_EQ(list.get_cell(1, 1), "");
    EXPECT_EQ(list.get_cell(-1, 0), "");
    EXPECT_EQ(list.get_cell(0, 4), "");
}

TEST(PostList, LongCellTextReadsBackWhole) {
    PostList list;
    add_four_columns(list);
    list.add_row();
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text += "\xce\xa2";  // 微 in code page 936: 600 bytes
    }
    list.set_cell(0, 0, text);
    EXPECT_EQ(list.get_cell(0, 0), text);
}

// Imported cells refer to one adopted buffer, and several may share one text; replacing
// a cell, adopting more texts or widening the rows must leave every other cell as it was.
TEST(PostList, StoredCellsKeepTheirTextsWhateverChangesAround) {
    PostList list;
    list.add_column("a", 125);
    list.add_column("b", 125);
    list.add_row();
    list.set_cell(0, 0, "set before");
    // The adopted store holds 11 bytes; the stored cells below name an offset and a length into
    // it.
    list.adopt_texts(std::string("sharedOTHER"));
    list.add_row();
    list.set_stored_cell(0, 1, {0, 6});  // "shared"
    list.set_stored_cell(1, 0, {0, 6});
    list.set_stored_cell(1, 1, {6, 5});  // "OTHER"
    // Replacing a cell that refers to the store must leave row 0, which refers to the same six
    // bytes, unchanged.
    list.set_cell(1, 0, "replaced");
    list.add_column("c", 125);
    list.set_cell(1, 2, "new column");
    EXPECT_EQ(list.get_cell(0, 0), "set before");
    EXPECT_EQ(list.get_cell(0, 1), "shared");
    EXPECT_EQ(list.get_cell(1, 0), "replaced");
    EXPECT_EQ(list.get_cell(1, 1), "OTHER");
    EXPECT_EQ(list.get_cell(1, 2), "new column");
    EXPECT_EQ(list.cell_view(0, 1), "shared");
    EXPECT_EQ(list.get_cell(0, 2), "");

    // A place outside the store is refused like a cell outside the list.
    list.set_stored_cell(0, 1, {0, 1000});
    list.set_stored_cell(0, 1, {1000, 0});
    // UINT64_MAX plus 2 wraps to 1 in 64 bits, so this place must be refused even though that sum
    // looks small.
    list.set_stored_cell(0, 1, {UINT64_MAX, 2});
    EXPECT_EQ(list.get_cell(0, 1), "shared");
    // Offset 5 with length 0 lies inside the store, so it is accepted and the cell reads as empty.
    list.set_stored_cell(0, 1, {5, 0});
    EXPECT_EQ(list.get_cell(0, 1), "");

    list.clear_list();
    list.add_column("a", 125);
    list.add_row();
    // The new cell 0,0 reads empty rather than any text from before the clear.
    EXPECT_EQ(list.get_cell(0, 0), "");
}

// Large arrays start on a 2 MB boundary so that huge pages can back all of them; growing
// through the threshold in either direction keeps every element.
TEST(HugePageAllocator, LargeBlocksAreAlignedAndGrowthKeepsTheContents) {
    std::vector<std::uint64_t, pushdesk::HugePageAllocator<std::uint64_t>> values;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        values.push_back(i * 7);
    }
    values.reserve(600000);  // 4.8 MB
    // 2 << 20 is 2097152 bytes; the reserved block must start at a multiple of it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values.data()) % (std::uintptr_t{2} << 20), 0U);
    for (std::uint64_t i = 1000; i < 600000; ++i) {
        values.push_back(i * 7);
    }
    // Shrinking to 10 elements goes back below the large-block size; the values 0, 7, ..., 63 must
    // survive each move.
    values.resize(10);
    values.shrink_to_fit();
    ASSERT_EQ(values.size(), 10U);
    for (std::uint64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(values[i], i * 7);
    }
}

TEST(PostList, SelectingPastTheEndKeepsTheSelection) {
    PostList list;
    add_four_columns(list);
    list.add_row();
    list.add_row();
    list.select_row(1);
    // With two rows, 2 is past the end and -1 before the start; both calls leave row 1 selected.
    list.select_row(2);
    list.select_row(-1);
    EXPECT_EQ(list.selected_row(), 1);
    list.clear_list();
    EXPECT_EQ(list.selected_row(), -1);
}

TEST(PostList, ObserverHearsEveryChangeThatHappens) {
    Recorder rec;
    PostList list;
    list.set_observer(&rec);
    list.add_column("a", 125);
    list.add_row();
    list.set_cell(0, 0, "x");
    // The write and the selection outside the list produce no events, and clear_list reports
    // resetting then reset; construction and set_observer add nothing.
    list.set_cell(5, 0, "ignored");
    list.select_row(0);
    list.select_row(9);
    list.clear_list();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"adding column 0", "column 0", "row 0",
                                                    "cell 0,0", "select 0", "resetting", "reset"}));
}

TEST(PostList, ObserverHearsTheListGoAway) {
    Recorder rec;
    {
        PostList list;
        list.set_observer(&rec);
    }
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.back(), "gone");
}

}  // namespace
