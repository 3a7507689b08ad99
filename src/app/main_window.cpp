#include "app/main_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTableView>
#include <QUrl>
#include <map>
#include <utility>

#include "app/accessibility.h"
#include "app/exchange_wait.h"
#include "app/interval_key_filter.h"
#include "app/journal_actions.h"
#include "app/notice_box.h"
#include "app/post_list_view.h"
#include "app/qt_text.h"
#include "app/run_menu.h"
#include "app/run_notices.h"
#include "app/service_buttons.h"
#include "app/service_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "app/tray_icon.h"
#include "app/workbook_drop.h"
#include "text/text_rules.h"

// Resources of a static library are only linked when something asks for them.
static void load_app_resources() {
    Q_INIT_RESOURCE(pushdesk);
}

namespace pushdesk {

namespace {

// The program's own fixed texts, as the widgets take them.
QString ui(std::string_view utf8_literal) {
    return from_cp936(cp936(utf8_literal));
}

template <typename Widget>
Widget* place(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromUtf8(name));
    widget->setGeometry(x, y, w, h);
    return widget;
}

// A fixed text of the layout, drawn on the grid it was made for: lines 14 pixels apart
// and blanks half a character (6 pixels) wide. The font's own line spacing and blank
// width would push the last line off its field and close the gap 编辑框1 sits in.
class StaticLabel : public QLabel {
  public:
    using QLabel::QLabel;

    // Where a line's text begins, from the label's top, instead of its place on the grid.
    void set_line_top(int line, int top) { line_tops_[line] = top; }
    // Where the first line's text begins on the grid, from the label's top.
    static int grid_text_top(const QFontMetrics& metrics) {
        return (line_step - metrics.height()) / 2;
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QFontMetrics metrics(font());
        const QStringList lines = text().split(u'\n');
        // One line stands in the middle of the label, several from its top.
        const int top = lines.size() == 1 ? (height() - line_step) / 2 : 0;
        for (int i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            if (line.endsWith(u'\r')) line.chop(1);
            const auto moved = line_tops_.find(i);
            const int text_top = moved != line_tops_.end()
                                     ? moved->second
                                     : top + i * line_step + grid_text_top(metrics);
            int x = 0;
            for (const QString& word : line.split(u' ')) {
                painter.drawText(x, text_top + metrics.ascent(), word);
                x += metrics.horizontalAdvance(word) + blank_width;
            }
        }
    }

  private:
    static constexpr int line_step = 14;
    static constexpr int blank_width = 6;
    std::map<int, int> line_tops_;
};

template <typename Label = QLabel>
QLabel* place_label(QWidget* parent, const char* name, int x, int y, int w, int h,
                    std::string_view text = {}) {
    auto* label = place<Label>(parent, name, x, y, w, h);
    // Labels may show outside text (the version page): never as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(ui(text));
    return label;
}

template <typename Widget>
Widget* place_captioned(QWidget* parent, const char* name, int x, int y, int w, int h,
                        std::string_view text) {
    auto* widget = place<Widget>(parent, name, x, y, w, h);
    if constexpr (std::is_same_v<Widget, QGroupBox>) {
        widget->setTitle(ui(text));
    } else {
        widget->setText(ui(text));
    }
    return widget;
}

QIcon render_program_icon() {
    load_app_resources();
    QSvgRenderer renderer(QStringLiteral(":/pushdesk/pushdesk.svg"));
    QIcon icon;
    for (int size : {16, 32, 48, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

MainWindow::MainWindow(AppConfig config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)) {
    setObjectName(QStringLiteral("MainWindow"));
    install_accessible_kinds();
    icon_ = render_program_icon();
    setWindowIcon(icon_);
    build_controls();
    compose();
    run_startup(*this);
}

// Each piece is handed what it works with; none looks another up. The start-up waits until
// all are there: its version request already leaves this thread like every exchange.
void MainWindow::compose() {
    parts_.tray = new TrayIcon(this);
    connect_controls();
    describe_controls(*this);
    parts_.exchanges = new WindowExchanges(*this);
    parts_.posts = new PostActions(*this);
    wire_workbook_drop(*this);
    parts_.service = &wire_service_actions(*this);
    parts_.journal = new JournalActions(*this, *parts_.service);
    parts_.notices = new RunNotices(*this, *parts_.service, *parts_.tray);
    parts_.run_menu = new RunMenu(*this, *parts_.service, *parts_.tray);
    // The run records the workbook 导入数据 has just read.
    connect(parts_.posts, &PostActions::imported, parts_.journal, &JournalActions::workbook_read);
}

MainWindow::~MainWindow() {
    // Children refer to the window's own members (the service actions to the list, the
    // pump and the hosts; the list model to the list): they go first, while all that is
    // still there, and while signals they raise on the way out still reach a whole window.
    QList<QPointer<QObject>> owned;
    for (QObject* child : children()) owned.append(child);
    for (const QPointer<QObject>& child : owned) delete child.data();
}

void MainWindow::build_controls() {
    set_caption(this, cp936("澜舟讯桥 推送台[POST]专用版") + " " + config_.maker_web_address);
    move(50, 50);
    setFixedSize(573, 352);
    // The layout was drawn for a 12-pixel CJK font.
    QFont font = this->font();
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback"), font.family()});
    font.setPixelSize(12);
    setFont(font);

    编辑框3 = place<QLineEdit>(this, "编辑框3", 13, 299, 411, 25);
    按钮_隐藏软件 =
        place_captioned<QPushButton>(this, "按钮_隐藏软件", 432, 301, 60, 24, "隐藏软件");

    分组框3 = place_captioned<QGroupBox>(this, "分组框3", 402, 3, 160, 160, "软件信息");
    标签_最新版本 = place_label(分组框3, "标签_最新版本", 70, 83, 80, 15);
    标签_当前版本 = place_label(分组框3, "标签_当前版本", 70, 54, 80, 24, "1.0");
    auto* version_caption = static_cast<StaticLabel*>(
        place_label<StaticLabel>(分组框3, "标签6", 6, 61, 144, 40, "当前版本：\r\n\r\n最新版本："));
    标签6 = version_caption;
    // Each version stands on the line of its caption. The fields keep their places: "1.0"
    // moves down to the caption's first line, the caption's last line up to the newest
    // version's 15-pixel field, which is too short to move its text down.
    const int caption_text_top = StaticLabel::grid_text_top(QFontMetrics(font));
    标签_当前版本->setContentsMargins(0, 标签6->y() - 标签_当前版本->y() + caption_text_top, 0, 0);
    version_caption->set_line_top(2, 标签_最新版本->y() - 标签6->y());
    标签_版本信息 = place_label(分组框3, "标签_版本信息", 5, 101, 148, 55);
    标签_版本信息->setWordWrap(true);
    // The notice keeps clear of the caption above it and lines up with it on the left.
    标签_版本信息->setContentsMargins(1, 3, 0, 0);

    按钮_登录 = place_captioned<QPushButton>(this, "按钮_登录", 123, 95, 60, 24, "登  录");
    分组框1 = place_captioned<QGroupBox>(this, "分组框1", 6, 4, 186, 160, "登  录");
    标签5 = place_label(分组框1, "标签5", 10, 124, 168, 24, "登 录 状 态");
    标签5->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    选择框_保存密码 =
        place_captioned<QCheckBox>(分组框1, "选择框_保存密码", 26, 92, 80, 24, "保存密码");
    编辑框_密码 = place<QLineEdit>(分组框1, "编辑框_密码", 58, 60, 120, 25);
    编辑框_密码->setEchoMode(QLineEdit::Password);
    // Styles mask with a bullet of their own; the layout wants "*".
    编辑框_密码->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    编辑框_用户名 = place<QLineEdit>(分组框1, "编辑框_用户名", 58, 22, 120, 25);
    标签4 =
        place_label<StaticLabel>(分组框1, "标签4", 10, 28, 48, 56, "用户名：\r\n\r\n\r\n密  码：");

    标签3 = place_label(this, "标签3", 206, 96, 100, 24);
    标签3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    编辑框1 = place<QLineEdit>(this, "编辑框1", 221, 66, 24, 24);
    标签2 = place_label<StaticLabel>(this, "标签2", 205, 66, 88, 24, "每     分钟一条");
    标签2->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    按钮_退出程序 =
        place_captioned<QPushButton>(this, "按钮_退出程序", 500, 301, 60, 24, "退出程序");
    按钮_开始发送 =
        place_captioned<QPushButton>(this, "按钮_开始发送", 328, 127, 60, 24, "开始发送");
    按钮_导入数据 =
        place_captioned<QPushButton>(this, "按钮_导入数据", 328, 96, 60, 24, "导入数据");

    超级列表框1 = place<QTableView>(this, "超级列表框1", 9, 167, 551, 129);
    超级列表框1->setSelectionBehavior(QAbstractItemView::SelectRows);
    超级列表框1->setSelectionMode(QAbstractItemView::SingleSelection);
    超级列表框1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    超级列表框1->setShowGrid(true);
    超级列表框1->setSortingEnabled(false);
    超级列表框1->verticalHeader()->hide();
    超级列表框1->verticalHeader()->setDefaultSectionSize(20);
    超级列表框1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    超级列表框1->horizontalHeader()->setSectionsClickable(true);
    超级列表框1->horizontalHeader()->setHighlightSections(false);
    // The last column reaches the list's right edge, header included.
    超级列表框1->horizontalHeader()->setStretchLastSection(true);
    // The layout's four empty columns, until the post list brings its own model.
    empty_columns_ = new QStandardItemModel(0, 4, this);
    empty_columns_->setHorizontalHeaderLabels(
        {ui("微博内容1"), ui("微博内容2"), ui("图片地址"), ui("发布状态")});
    超级列表框1->setModel(empty_columns_);
    for (int column = 0; column < 4; ++column) 超级列表框1->setColumnWidth(column, 125);

    分组框2 = place_captioned<QGroupBox>(this, "分组框2", 194, 4, 206, 160, "功  能");
    选择框_长微博 = place_captioned<KindBox>(分组框2, "选择框_长微博", 70, 124, 56, 24, "长微博");
    选择框_图片控制 =
        place_captioned<KindBox>(分组框2, "选择框_图片控制", 8, 124, 56, 24, "有图片");
    按钮_保存配置 =
        place_captioned<QPushButton>(分组框2, "按钮_保存配置", 134, 60, 60, 24, "保存配置");
    编辑框2 = place<QLineEdit>(分组框2, "编辑框2", 6, 27, 192, 25);

    // Buttons and labels of the window sit over the group boxes that frame them, and the
    // interval field sits in the gap of its label's blanks.
    for (QGroupBox* box : {分组框1, 分组框2, 分组框3}) box->lower();
    编辑框1->raise();

    set_field_text(
        编辑框3, cp936("更多原创软件/免费电子下载，请访问砚田") + "  " + config_.maker_web_address);
}

void MainWindow::connect_controls() {
    for (QLineEdit* field : {编辑框3, 编辑框_密码, 编辑框_用户名, 编辑框1, 编辑框2}) {
        // Writes from code raise the event themselves (set_field_text); every other
        // change reaches the handler here.
        connect(field, &QLineEdit::textChanged, this, [this, field] {
            if (writing_ != field) field_changed(field);
        });
    }
    编辑框1->installEventFilter(new IntervalKeyFilter(编辑框1));
    编辑框3->installEventFilter(this);
    connect(parts_.tray, &TrayIcon::activated, this, [this](int kind) { tray_event(kind); });
    connect(按钮_隐藏软件, &QPushButton::clicked, this, [this] { hide_to_tray(); });
    connect(按钮_保存配置, &QPushButton::clicked, this, [this] { save_settings(*this); });
    // Destroyed once the click handler has returned, as a posted close.
    connect(按钮_退出程序, &QPushButton::clicked, this,
            [this] { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); });
}

void MainWindow::set_field_text(QLineEdit* field, const std::string& text) {
    QLineEdit* const outer = writing_;
    writing_ = field;
    field->setText(from_cp936(text));
    writing_ = outer;
    field_changed(field);
}

std::string MainWindow::field_text(const QLineEdit* field) {
    return to_cp936(field->text());
}

void MainWindow::set_label_text(QLabel* label, const std::string& text) {
    label->setText(from_cp936(text));
    // A label is named by its text: screen readers that keep names learn the new one.
    QAccessibleEvent changed(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

std::string MainWindow::label_text(const QLabel* label) {
    return to_cp936(label->text());
}

void MainWindow::set_caption(QWidget* control, const std::string& text) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(from_cp936(text));
    } else if (auto* box = qobject_cast<QGroupBox*>(control)) {
        box->setTitle(from_cp936(text));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(from_cp936(text));
    } else {
        control->setWindowTitle(from_cp936(text));
    }
}

void MainWindow::field_changed(QLineEdit* field) {
    if (field == 编辑框1) validate_interval();
    emit field_edited(field);
}

void MainWindow::validate_interval() {
    if (read_integer(field_text(编辑框1)) >= 1) return;
    notice_box(cp936("请输入大于1的整数"), 0, cp936("错误"));
    set_field_text(编辑框1, "1");
}

bool MainWindow::tray_available() const {
    return config_.tray_available.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void MainWindow::set_tray_icon(const QIcon& image, const std::string& tip) {
    parts_.tray->set(image, tip);
}

void MainWindow::remove_tray_icon() {
    parts_.tray->remove();
}

bool MainWindow::has_tray_icon() const {
    return parts_.tray->shown();
}

const QSystemTrayIcon* MainWindow::tray_icon() const {
    return parts_.tray->icon();
}

std::string MainWindow::tray_tip() const {
    return parts_.tray->tip();
}

void MainWindow::tray_activated(QSystemTrayIcon::ActivationReason reason) {
    if (const int kind = TrayIcon::kind_of(reason); kind != 0) tray_event(kind);
}

void MainWindow::tray_event(int kind) {
    if (kind != 1) return;
    setVisible(true);
    if (isMinimized()) showNormal();
    remove_tray_icon();
}

void MainWindow::hide_to_tray() {
    // Without a notification area there would be no way back: minimize instead.
    if (tray_available()) {
        setVisible(false);
    } else {
        showMinimized();
    }
    set_tray_icon(icon_, cp936("澜舟讯桥 推送台"));
}

void MainWindow::open_maker_address() {
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(config_.maker_web_address)));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    remove_tray_icon();
    QWidget::closeEvent(event);
    closed_ = true;
    emit closed();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == 编辑框3 && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        open_maker_address();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace pushdesk
