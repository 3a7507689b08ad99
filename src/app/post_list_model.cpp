#include "app/post_list_model.h"

#include "app/qt_text.h"

namespace pushdesk {

PostListModel::PostListModel(PostList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(&list) {
    list_->set_observer(this);
}

PostListModel::~PostListModel() {
    if (list_ != nullptr) {
        list_->set_observer(nullptr);
    }
}

int PostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || list_ == nullptr ? 0 : list_->rows();
}

int PostListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() || list_ == nullptr ? 0 : static_cast<int>(list_->columns().size());
}

QVariant PostListModel::data(const QModelIndex& index, int role) const {
    if (list_ == nullptr || !index.isValid()) {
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

// The list tells us after it has changed; the begin/end pairs are sent together, which
// views accept since they only read the model again after the end call.
void PostListModel::list_reset() {
    beginResetModel();
    endResetModel();
    emit columnsReplaced();
}

void PostListModel::row_added(int row) {
    beginInsertRows(QModelIndex(), row, row);
    endInsertRows();
}

void PostListModel::cell_changed(int row, int column) {
    const QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole});
}

void PostListModel::row_selected(int row) {
    emit rowSelected(row);
}

void PostListModel::list_destroyed() {
    beginResetModel();
    list_ = nullptr;
    endResetModel();
}

}  // namespace pushdesk
