#include "app/post_list_view.h"

#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPalette>
#include <QPushButton>
#include <QTableView>

#include "app/main_window.h"
#include "app/post_list_model.h"
#include "app/workbook_source.h"
#include "posts/import.h"
#include "text/codepage.h"

namespace pushdesk {

namespace {

void apply_column_widths(QTableView* view, const PostList& list) {
    for (std::size_t i = 0; i < list.columns().size(); ++i) {
        view->setColumnWidth(static_cast<int>(i), list.columns()[i].width);
    }
}

// In a list of whole rows, Home and End go to the first and the last row, as in a
// report list; a table would only go to the first or last column of the current row.
class RowKeys final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Home && key->key() != Qt::Key_End) ||
            key->modifiers().testFlag(Qt::ControlModifier)) {
            return false;
        }
        QKeyEvent to_edge(QEvent::KeyPress, key->key(), key->modifiers() | Qt::ControlModifier);
        QCoreApplication::sendEvent(watched, &to_edge);
        return true;
    }
};

}  // namespace

PostActions::PostActions(MainWindow& window) : QObject(&window), window_(window) {
    setObjectName(QStringLiteral("post_actions"));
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
    view->installEventFilter(new RowKeys(view));
    // The selection stays as visible when the list does not have the focus.
    QPalette palette = view->palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    }
    view->setPalette(palette);

    QObject::connect(model, &PostListModel::columnsReplaced, view,
                     [view, &list] { apply_column_widths(view, list); });
    QObject::connect(model, &PostListModel::rowSelected, view, [view, model](int row) {
        // Selecting from code must not scroll the list; the keyboard's selection does.
        view->setAutoScroll(false);
        view->selectionModel()->setCurrentIndex(
            model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        view->setAutoScroll(true);
    });
    connect(window.按钮_导入数据, &QPushButton::clicked, this, &PostActions::import_clicked);
}

void PostActions::import_clicked() {
    MainWindow& window = window_;
    if (window.config().mode == ProgramMode::installed) {
        // A cancelled chooser leaves the list as it was.
        if (const auto workbook = installed_workbook(window)) import_file(*workbook);
        return;
    }
    CommonDialog dialog;
    import_posts(window.post_list, window.pump(), dialog, window.config().program_dir);
    // The window's holder keeps its texts in code page 936.
    window.通用对话框1.filter = dialog.filter;
    window.通用对话框1.initial_dir = utf16_to_cp936(utf8_to_utf16(dialog.initial_directory));
    const std::filesystem::path dir(window.config().program_dir);
    const std::filesystem::path workbook = find_post_workbook(dir).value_or(
        dir / std::filesystem::path(reinterpret_cast<const char8_t*>(kPostWorkbookName)));
    emit imported(QFile::decodeName(QByteArray::fromStdString(workbook.string())));
}

void PostActions::import_file(const std::filesystem::path& workbook) {
    if (import_posts_from(window_.post_list, window_.pump(), workbook)) {
        remember_workbook(window_, workbook);
    }
    emit imported(QFile::decodeName(QByteArray::fromStdString(workbook.string())));
}

}  // namespace pushdesk
