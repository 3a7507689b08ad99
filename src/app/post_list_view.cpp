#include "app/post_list_view.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPushButton>
#include <QTableView>

#include "app/main_window.h"
#include "app/post_list_model.h"
#include "posts/import.h"
#include "text/codepage.h"

namespace pushdesk {

namespace {

void apply_column_widths(QTableView* view, const PostList& list) {
    for (std::size_t i = 0; i < list.columns().size(); ++i) {
        view->setColumnWidth(static_cast<int>(i), list.columns()[i].width);
    }
}

}  // namespace

void wire_post_actions(MainWindow& window) {
    PostList& list = window.post_list;
    // Before any import the list shows the layout's four columns and no rows.
    if (list.columns().empty()) {
        for (const auto& title : post_column_titles()) {
            list.add_column(title, kPostColumnWidth);
        }
    }
    QTableView* view = window.超级列表框1;
    auto* model = new PostListModel(list, view);
    view->setModel(model);
    apply_column_widths(view, list);
    // Rows have one height, so a long list scrolls without measuring every row.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setSectionsMovable(false);
    // Selecting from code must not scroll the list.
    view->setAutoScroll(false);
    // The selection stays as visible when the list does not have the focus.
    QPalette palette = view->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    view->setPalette(palette);

    QObject::connect(model, &PostListModel::columnsReplaced, view,
                     [view, &list] { apply_column_widths(view, list); });
    QObject::connect(model, &PostListModel::rowSelected, view, [view, model](int row) {
        view->selectionModel()->setCurrentIndex(
            model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    QObject::connect(window.按钮_导入数据, &QPushButton::clicked, &window, [&window] {
        CommonDialog dialog;
        import_posts(window.post_list, window.pump(), dialog, window.config().program_dir);
        // The window's holder keeps its texts in code page 936.
        window.通用对话框1.filter = dialog.filter;
        window.通用对话框1.initial_dir = utf16_to_cp936(utf8_to_utf16(dialog.initial_directory));
    });
}

}  // namespace pushdesk
