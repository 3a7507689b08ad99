/*
 * Presents the PostList to Qt views as a flat table while the list stays the store. The list
 * reports changes through the observer hooks, and each becomes the matching begin/end model call.
 * Added rows are announced late: shown_rows_ trails list_->rows(), and the single-shot timer
 * flushes the difference in batches. Resets and list destruction stop the timer so no flush lands
 * mid-reset. Cells are read on demand and converted from code page 936.
 */
#include "app/post_list_model.h"

#include "app/qt_text.h"

namespace pushdesk {

PostListModel::PostListModel(PostList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(&list), shown_rows_(list.rows()) {
    // Single-shot, so a burst of rows gets at most one flush per 100 ms rather than one per row.
    batch_timer_.setSingleShot(true);
    batch_timer_.setInterval(100);
    connect(&batch_timer_, &QTimer::timeout, this, &PostListModel::show_added_rows);
    list_->set_observer(this);
}

// list_ is already null if list_destroyed ran; otherwise the list is detached so it never calls
// back into a destroyed model.
PostListModel::~PostListModel() {
    if (list_ != nullptr) {
        list_->set_observer(nullptr);
    }
}

int PostListModel::rowCount(const QModelIndex& parent) const {
    // The count is the announced rows, not list_->rows(), so the view never learns of a row before
    // beginInsertRows has named it.
    return parent.isValid() || list_ == nullptr ? 0 : shown_rows_;
}

int PostListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || list_ == nullptr ? 0 : static_cast<int>(list_->columns().size());
}

QVariant PostListModel::data(const QModelIndex& index, int role) const {
    // Rows past shown_rows_ exist in the list but are not announced yet, so they answer nothing.
    if (list_ == nullptr || !index.isValid() || index.row() >= shown_rows_) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return from_cp936(list_->get_cell(index.row(), index.column()));
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

QVariant PostListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (list_ == nullptr || orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(list_->columns().size())) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return from_cp936(list_->columns()[static_cast<std::size_t>(section)].title);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

Qt::ItemFlags PostListModel::flags(const QModelIndex& index) const {
    // Selectable, never editable, no check boxes.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void PostListModel::show_added_rows() {
    const int rows = list_ == nullptr ? 0 : list_->rows();
    if (rows > shown_rows_) {
        // E.g. 10 shown and 25 in the list: one insert announces rows 10 to 24, then shown_rows_
        // becomes 25.
        beginInsertRows(QModelIndex(), shown_rows_, rows - 1);
        shown_rows_ = rows;
        endInsertRows();
    }
}

void PostListModel::list_about_to_reset() {
    // Stopped so no timed flush runs between beginResetModel and endResetModel.
    batch_timer_.stop();
    beginResetModel();
}

void PostListModel::list_reset() {
    // After a reset every current row is shown at once; columnsReplaced lets the view reapply
    // column widths.
    shown_rows_ = list_ == nullptr ? 0 : list_->rows();
    endResetModel();
    emit columnsReplaced();
}

void PostListModel::column_about_to_be_added(int column) {
    beginInsertColumns(QModelIndex(), column, column);
}

void PostListModel::column_added(int /*column*/) {
    endInsertColumns();
    emit columnsReplaced();
}

void PostListModel::row_added(int /*row*/) {
    // The first row of a burst shows at once; the rest follow in timed batches.
    if (!batch_timer_.isActive()) {
        show_added_rows();
        batch_timer_.start();
    }
}

void PostListModel::cell_changed(int row, int column) {
    // Changes to unannounced rows are dropped; those cells are read fresh once the rows are
    // announced.
    if (row < shown_rows_) {
        const QModelIndex at = index(row, column);
        emit dataChanged(at, at, {Qt::DisplayRole});
    }
}

void PostListModel::row_selected(int row) {
    // Pending rows are flushed first so the selected row exists in the view before rowSelected
    // selects it.
    show_added_rows();
    emit rowSelected(row);
}

void PostListModel::list_destroyed() {
    batch_timer_.stop();
    beginResetModel();
    // With list_ null every method answers as an empty table, and the destructor skips detaching.
    list_ = nullptr;
    shown_rows_ = 0;
    endResetModel();
}

}  // namespace pushdesk
