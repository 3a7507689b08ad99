// The prepared posts: the one store of the rows shown in the window's list, with the
// titles, the count of the last import and the cursor of the sending run beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "posts/text_ref.h"

namespace pushdesk {

struct PostColumn {
    std::string title;  // code page 936
    int width = 0;      // pixels
};

class PostList {
  public:
    // Told about every change so a view can follow the store. Changes of the shape are
    // announced before they happen as well, since a view may still read the old shape
    // while it prepares.
    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void list_about_to_reset() {}  // clear_list
        virtual void list_reset() = 0;
        virtual void column_about_to_be_added(int /*column*/) {}
        virtual void column_added(int /*column*/) {}
        virtual void row_added(int row) = 0;
        virtual void cell_changed(int row, int column) = 0;
        virtual void row_selected(int row) = 0;
        // The list is going away; the observer must not reach it any more.
        virtual void list_destroyed() {}
    };

    PostList();
    ~PostList();
    PostList(const PostList&) = delete;
    PostList& operator=(const PostList&) = delete;

    std::vector<std::string> column_titles;
    int row_count = 0;
    int next_row = 0;

    void clear_list();
    void add_column(const std::string& title, int width);
    int add_row();
    void set_cell(int row, int column, const std::string& text);  // quiet no-op off the list
    void set_cell(int row, int column, std::string&& text);
    std::string get_cell(int row, int column) const;  // "" off the list
    // The same without a copy; valid until the list next changes.
    std::string_view cell_view(int row, int column) const;
    void select_row(int row);  // unchanged off the list

    int rows() const { return row_count_; }
    // Room for this many rows of the present columns, for an import that knows its size.
    void reserve_rows(int rows);
    // For an import whose texts already lie in one buffer: the list takes `texts` as its
    // store (the cells already placed keep theirs), and set_stored_cell places a cell by
    // its place in that store, so no text is copied.
    void adopt_texts(std::string&& texts);
    void set_stored_cell(int row, int column, TextRef text);
    const std::vector<PostColumn>& columns() const { return columns_; }
    int selected_row() const { return selected_; }  // -1 when none
    // Changes with every clear_list, so work that let the window run can tell that an
    // import replaced the list meanwhile, even when the cursor is back where it was.
    std::uint64_t generation() const { return generation_; }

    void set_observer(Observer* observer) { observer_ = observer; }

  private:
    std::vector<PostColumn> columns_;
    TextRef* stored(int row, int column);
    void changed(int row, int column);

    // Row-major, one per column. Cells refer to texts_, and several may share one text
    // (a shared string of a workbook). A replaced text is not reclaimed until the next
    // clear_list; after an import only the run's marks replace texts. The array is kept in
    // post_list.cpp with the allocator that gives it huge pages.
    struct Cells;
    std::unique_ptr<Cells> cells_;
    std::string texts_;  // code page 936
    int row_count_ = 0;
    int selected_ = -1;
    std::uint64_t generation_ = 0;
    Observer* observer_ = nullptr;
};

}  // namespace pushdesk
