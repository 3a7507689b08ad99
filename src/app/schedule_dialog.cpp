/*
 * Builds the 发送设置 dialog from a plan::Settings and hands edited values back through the Save
 * callback. The fields are filled from `shown`; settings() reads them into a fresh plan::Settings,
 * with quiet hours only while the box is checked. try_save checks the values and calls the
 * callback, then either accepts or shows why in the red refusal label and stays open. Cancel
 * rejects without calling the callback.
 */
#include "app/schedule_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <utility>

namespace pushdesk {

namespace {

QString ui(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QTimeEdit* time_field(QWidget* parent, const char* name, const char* spoken, int minute_of_day) {
    auto* field = new QTimeEdit(parent);
    field->setObjectName(QString::fromUtf8(name));
    field->setAccessibleName(ui(spoken));
    field->setDisplayFormat(QStringLiteral("HH:mm"));
    // Minutes of the day become a time: 1380 gives 23:00, 420 gives 07:00.
    field->setTime(QTime(minute_of_day / 60, minute_of_day % 60));
    return field;
}

int minute_of_day(const QTimeEdit* field) {
    const QTime t = field->time();
    // The reverse of time_field: 07:30 gives 450; the HH:mm format carries no seconds.
    return t.hour() * 60 + t.minute();
}

}  // namespace

ScheduleDialog::ScheduleDialog(QWidget* parent, const plan::Settings& shown, Save save)
    : QDialog(parent), save_(std::move(save)) {
    setObjectName(QStringLiteral("schedule_dialog"));
    setWindowTitle(ui("发送设置"));
    setAccessibleName(ui("发送设置"));

    grace = new QSpinBox(this);
    grace->setObjectName(QStringLiteral("grace"));
    grace->setAccessibleName(ui("宽限时间（分钟）"));
    // From 0 up to 1440 minutes, one whole day.
    grace->setRange(0, 24 * 60);
    grace->setSuffix(ui(" 分钟"));
    // Shows the minute count of shown.grace; settings() writes it back as plan::minutes.
    grace->setValue(static_cast<int>(shown.grace.count()));

    jitter = new QSpinBox(this);
    jitter->setObjectName(QStringLiteral("jitter"));
    jitter->setAccessibleName(ui("间隔浮动（百分比）"));
    // At most 50 percent either way.
    jitter->setRange(0, 50);
    jitter->setPrefix(ui("± "));
    jitter->setSuffix(ui(" %"));
    jitter->setValue(shown.jitter_percent);

    // Off, the fields offer a night as the likely span.
    const plan::QuietHours span = shown.quiet.value_or(plan::QuietHours{23 * 60, 7 * 60});
    quiet = new QCheckBox(ui("静默时段"), this);
    quiet->setObjectName(QStringLiteral("quiet"));
    // Unchecked when shown has no quiet hours; the times are then shown but not saved.
    quiet->setChecked(shown.quiet.has_value());
    quiet_start = time_field(this, "quiet_start", "静默开始", span.start);
    quiet_end = time_field(this, "quiet_end", "静默结束", span.end);
    for (QTimeEdit* field : {quiet_start, quiet_end}) {
        // The time fields start enabled only when the box is checked and then follow its toggles.
        field->setEnabled(quiet->isChecked());
        connect(quiet, &QCheckBox::toggled, field, &QWidget::setEnabled);
    }

    // Lines kept short and unwrapped: a wrapping label sizes the dialog for its width.
    auto* hint = new QLabel(ui("发送时间已过宽限的行不再发送，标为“已错过”。\n"
                               "间隔浮动让每次间隔随机变长或变短，至少 1 分钟。\n"
                               "静默时段内到期的帖子等到时段结束再发送。"),
                            this);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setTextFormat(Qt::PlainText);
    hint->setForegroundRole(QPalette::PlaceholderText);

    refusal_ = new QLabel(this);
    refusal_->setObjectName(QStringLiteral("refusal"));
    refusal_->setTextFormat(Qt::PlainText);
    refusal_->setAccessibleDescription(ui("错误"));
    QPalette warning = refusal_->palette();
    warning.setColor(QPalette::WindowText, QColor(0xc0, 0x00, 0x00));
    refusal_->setPalette(warning);
    // Hidden until try_save refuses; refusal() reads empty while it is hidden.
    refusal_->hide();

    save_button = new QPushButton(ui("保存"), this);
    save_button->setObjectName(QStringLiteral("save"));
    // Enter in any field presses 保存.
    save_button->setDefault(true);
    cancel_button = new QPushButton(ui("取消"), this);
    cancel_button->setObjectName(QStringLiteral("cancel"));
    connect(save_button, &QPushButton::clicked, this, &ScheduleDialog::try_save);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);

    auto* grace_label = new QLabel(ui("宽限时间："), this);
    grace_label->setBuddy(grace);
    auto* jitter_label = new QLabel(ui("间隔浮动："), this);
    jitter_label->setBuddy(jitter);
    auto* span_row = new QHBoxLayout;
    span_row->addWidget(quiet_start);
    span_row->addWidget(new QLabel(ui("至"), this));
    span_row->addWidget(quiet_end);
    span_row->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);

    auto* grid = new QGridLayout(this);
    grid->addWidget(grace_label, 0, 0);
    grid->addWidget(grace, 0, 1, Qt::AlignLeft);
    grid->addWidget(jitter_label, 1, 0);
    grid->addWidget(jitter, 1, 1, Qt::AlignLeft);
    grid->addWidget(quiet, 2, 0);
    grid->addLayout(span_row, 2, 1);
    grid->addWidget(hint, 3, 0, 1, 2);
    grid->addWidget(refusal_, 4, 0, 1, 2);
    grid->addLayout(buttons, 5, 0, 1, 2);
    // Column 1 takes the spare width, so the labels' column stays narrow.
    grid->setColumnStretch(1, 1);

    // The tab order follows the grid's rows, top to bottom.
    setTabOrder(grace, jitter);
    setTabOrder(jitter, quiet);
    setTabOrder(quiet, quiet_start);
    setTabOrder(quiet_start, quiet_end);
    setTabOrder(quiet_end, save_button);
    setTabOrder(save_button, cancel_button);
}

plan::Settings ScheduleDialog::settings() const {
    plan::Settings out;
    out.grace = plan::minutes{grace->value()};
    out.jitter_percent = jitter->value();
    if (quiet->isChecked())
        out.quiet = plan::QuietHours{minute_of_day(quiet_start), minute_of_day(quiet_end)};
    return out;
}

QString ScheduleDialog::refusal() const {
    return refusal_->isHidden() ? QString() : refusal_->text();
}

void ScheduleDialog::try_save() {
    // Spin boxes hold typed text until they lose the focus; the save takes it as shown.
    grace->interpretText();
    jitter->interpretText();
    const plan::Settings chosen = settings();
    QString why;
    // Equal start and end is refused before the callback runs, so nothing is saved.
    if (chosen.quiet && chosen.quiet->start == chosen.quiet->end) {
        why = ui("静默时段的开始和结束不能相同");
    } else if (!save_ || !save_(chosen)) {
        why = ui("发送设置无法保存");
    }
    if (!why.isEmpty()) {
        refusal_->setText(why);
        refusal_->show();
        return;
    }
    // An earlier refusal is cleared so a dialog reopened from its values shows none.
    refusal_->hide();
    refusal_->clear();
    accept();
}

}  // namespace pushdesk
