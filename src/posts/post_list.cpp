/*
 * Keeps the posts as a row-major grid of TextRef cells that point into one shared text store, and
 * tells any attached observer of each change. Every lookup is bounds-checked, so calls off the
 * grid do nothing. The store only grows, either by appending in set_cell or through adopt_texts,
 * until clear_list empties it.
 */
#include "posts/post_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>
#include <vector>

#include "posts/huge_pages.h"

namespace pushdesk {

struct PostList::Cells {
    std::vector<TextRef, HugePageAllocator<TextRef>> refs;
};

PostList::PostList() : cells_(std::make_unique<Cells>()) {}

PostList::~PostList() {
    if (observer_ != nullptr) {
        observer_->list_destroyed();
    }
}

void PostList::clear_list() {
    if (observer_ != nullptr) {
        observer_->list_about_to_reset();
    }
    // Bumped before anything is emptied, so a listener called from list_reset already sees the new
    // generation.
    ++generation_;
    columns_.clear();
    cells_->refs.clear();
    texts_.clear();
    // clear alone keeps the capacity. Shrinking gives back the memory that replaced texts still
    // held.
    texts_.shrink_to_fit();
    row_count_ = 0;
    selected_ = -1;
    if (observer_ != nullptr) {
        observer_->list_reset();
    }
}

void PostList::add_column(const std::string& title, int width) {
    const int column = static_cast<int>(columns_.size());
    if (observer_ != nullptr) {
        observer_->column_about_to_be_added(column);
    }
    // Existing rows keep one cell per column so get_cell never needs to guess.
    const std::size_t old_width = columns_.size();
    columns_.push_back(PostColumn{title, width});
    if (row_count_ > 0) {
        // Rebuilds the array at the new width. With 2 rows going from 3 to 4 columns, cell (1,2)
        // moves from index 5 to index 6, and the new column's cells keep a default TextRef.
        std::vector<TextRef, HugePageAllocator<TextRef>> wider(
            static_cast<std::size_t>(row_count_) * columns_.size());
        for (std::size_t r = 0; r < static_cast<std::size_t>(row_count_); ++r) {
            for (std::size_t c = 0; c < old_width; ++c) {
                wider[r * columns_.size() + c] = cells_->refs[r * old_width + c];
            }
        }
        cells_->refs.swap(wider);
    }
    if (observer_ != nullptr) {
        observer_->column_added(column);
    }
}

int PostList::add_row() {
    const int index = rows();
    cells_->refs.resize(cells_->refs.size() + columns_.size());
    ++row_count_;
    if (observer_ != nullptr) {
        observer_->row_added(index);
    }
    return index;
}

void PostList::set_cell(int row, int column, std::string&& text) {
    set_cell(row, column, static_cast<const std::string&>(text));
}

void PostList::set_cell(int row, int column, const std::string& text) {
    // A cell needs both its row and its column, as in the window's list.
    TextRef* cell = stored(row, column);
    if (cell == nullptr) {
        return;
    }
    // Appended, never written over: another cell may share the old bytes.
    cell->offset = texts_.size();
    // A text longer than UINT32_MAX bytes is cut to that length so its size fits the 32-bit cast.
    cell->size = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));
    texts_.append(text, 0, cell->size);
    changed(row, column);
}

void PostList::set_stored_cell(int row, int column, TextRef text) {
    TextRef* cell = stored(row, column);
    // Rejects a reference that reaches past the store. The check subtracts instead of adding, so
    // it cannot overflow: with 10 bytes, offset 8 and size 3 fail because 3 exceeds 10 - 8.
    if (cell == nullptr || text.offset > texts_.size() || text.size > texts_.size() - text.offset) {
        return;
    }
    *cell = text;
    changed(row, column);
}

void PostList::adopt_texts(std::string&& texts) {
    // The adopted buffer goes first, so every cell placed before moves by its length. With 100
    // adopted bytes, a cell at offset 2 now reads from 102. The loop is skipped when either part
    // is empty.
    const std::uint64_t shift = texts.size();
    texts.append(texts_);
    texts_ = std::move(texts);
    if (shift != 0 && texts_.size() != shift) {
        for (auto& cell : cells_->refs) {
            cell.offset += shift;
        }
    }
}

// Gives a writable cell, or null off the grid. The pointer is valid only until add_row, add_column
// or clear_list changes the cell array.
TextRef* PostList::stored(int row, int column) {
    if (row < 0 || row >= rows() || column < 0 || column >= static_cast<int>(columns_.size())) {
        return nullptr;
    }
    return &cells_->refs[static_cast<std::size_t>(row) * columns_.size() +
                         static_cast<std::size_t>(column)];
}

void PostList::changed(int row, int column) {
    if (observer_ != nullptr) {
        observer_->cell_changed(row, column);
    }
}

std::string PostList::get_cell(int row, int column) const {
    return std::string(cell_view(row, column));
}

std::string_view PostList::cell_view(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0 ||
        static_cast<std::size_t>(column) >= columns_.size()) {
        return {};
    }
    const TextRef& cell = cells_->refs[static_cast<std::size_t>(row) * columns_.size() +
                                       static_cast<std::size_t>(column)];
    return std::string_view(texts_).substr(cell.offset, cell.size);
}

// Sized by the present column count, so any column added afterwards rebuilds the array anyway.
void PostList::reserve_rows(int rows) {
    if (rows > 0) {
        cells_->refs.reserve(static_cast<std::size_t>(rows) * columns_.size());
    }
}

void PostList::select_row(int row) {
    if (row < 0 || row >= rows()) {
        return;
    }
    selected_ = row;
    if (observer_ != nullptr) {
        observer_->row_selected(row);
    }
}

}  // namespace pushdesk
