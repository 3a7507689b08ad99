#include "posts/post_list.h"

#include <utility>

#include "posts/huge_pages.h"

namespace pushdesk {

PostList::~PostList() {
    if (observer_ != nullptr) {
        observer_->list_destroyed();
    }
}

void PostList::clear_list() {
    if (observer_ != nullptr) {
        observer_->list_about_to_reset();
    }
    ++generation_;
    columns_.clear();
    cells_.clear();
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
        std::vector<std::string> wider(static_cast<std::size_t>(row_count_) * columns_.size());
        for (std::size_t r = 0; r < static_cast<std::size_t>(row_count_); ++r) {
            for (std::size_t c = 0; c < old_width; ++c) {
                wider[r * columns_.size() + c] = std::move(cells_[r * old_width + c]);
            }
        }
        cells_.swap(wider);
    }
    if (observer_ != nullptr) {
        observer_->column_added(column);
    }
}

int PostList::add_row() {
    const int index = rows();
    cells_.resize(cells_.size() + columns_.size());
    ++row_count_;
    if (observer_ != nullptr) {
        observer_->row_added(index);
    }
    return index;
}

void PostList::set_cell(int row, int column, const std::string& text) {
    set_cell(row, column, std::string(text));
}

void PostList::set_cell(int row, int column, std::string&& text) {
    // A cell needs both its row and its column, as in the window's list.
    if (row < 0 || row >= rows() || column < 0 || column >= static_cast<int>(columns_.size())) {
        return;
    }
    cells_[static_cast<std::size_t>(row) * columns_.size() + static_cast<std::size_t>(column)] =
        std::move(text);
    if (observer_ != nullptr) {
        observer_->cell_changed(row, column);
    }
}

std::string PostList::get_cell(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0) {
        return {};
    }
    if (static_cast<std::size_t>(column) >= columns_.size()) {
        return {};
    }
    return cells_[static_cast<std::size_t>(row) * columns_.size() +
                  static_cast<std::size_t>(column)];
}

void PostList::reserve_rows(int rows) {
    if (rows > 0) {
        cells_.reserve(static_cast<std::size_t>(rows) * columns_.size());
        advise_huge_pages(cells_.data(), cells_.capacity() * sizeof(std::string));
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
