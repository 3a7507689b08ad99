#include "posts/post_list.h"

#include <utility>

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
    rows_.clear();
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
    columns_.push_back(PostColumn{title, width});
    // Existing rows keep one cell per column so get_cell never needs to guess.
    for (auto& row : rows_) {
        row.resize(columns_.size());
    }
    if (observer_ != nullptr) {
        observer_->column_added(column);
    }
}

int PostList::add_row() {
    const int index = rows();
    rows_.emplace_back(columns_.size());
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
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = std::move(text);
    if (observer_ != nullptr) {
        observer_->cell_changed(row, column);
    }
}

std::string PostList::get_cell(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0) {
        return {};
    }
    const auto& cells = rows_[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= cells.size()) {
        return {};
    }
    return cells[static_cast<std::size_t>(column)];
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
