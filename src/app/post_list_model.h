// The post list as a Qt table model for 超级列表框1. The list stays the one store of the
// posts; the model only translates, asking for cell texts when the view paints them.
#pragma once

#include <QAbstractTableModel>
#include <QTimer>

#include "posts/post_list.h"

namespace pushdesk {

class PostListModel final : public QAbstractTableModel, private PostList::Observer {
    Q_OBJECT

  public:
    explicit PostListModel(PostList& list, QObject* parent = nullptr);
    ~PostListModel() override;
    PostListModel(const PostListModel&) = delete;
    PostListModel& operator=(const PostListModel&) = delete;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Shows the rows added since the last batch at once (the view otherwise learns of
    // new rows at most every 100 ms).
    void show_added_rows();

  signals:
    // Columns were added or replaced; the view applies their widths.
    void columnsReplaced();
    // The list selected this row (select_row); the view shows it without scrolling.
    void rowSelected(int row);

  private:
    void list_about_to_reset() override;
    void list_reset() override;
    void column_about_to_be_added(int column) override;
    void column_added(int column) override;
    void row_added(int row) override;
    void cell_changed(int row, int column) override;
    void row_selected(int row) override;
    void list_destroyed() override;

    PostList* list_;
    // Rows the view has been told about. An import adds rows one by one and lets the
    // window paint after each; announcing them in batches keeps that from repainting
    // the list 65,000 times.
    int shown_rows_ = 0;
    QTimer batch_timer_;
};

}  // namespace pushdesk
