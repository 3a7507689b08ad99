// 发送设置: how a run is timed beyond the interval of 编辑框1 (the grace of a row's own
// time, the jitter of the intervals, the quiet hours), as post.ini keeps it.
#pragma once

#include <QDialog>
#include <functional>

#include "service/planner.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTimeEdit;

namespace pushdesk {

// Shows `shown` and hands what the user saves to `save`; the dialog stays open, saying
// why, when the values do not hold together or `save` fails. The interval is not its own.
class ScheduleDialog final : public QDialog {
    Q_OBJECT

  public:
    using Save = std::function<bool(const plan::Settings&)>;
    ScheduleDialog(QWidget* parent, const plan::Settings& shown, Save save);

    // The values the controls hold now.
    plan::Settings settings() const;
    // The why of the last refused save, "" when none.
    QString refusal() const;

    QSpinBox* grace = nullptr;
    QSpinBox* jitter = nullptr;
    QCheckBox* quiet = nullptr;
    QTimeEdit* quiet_start = nullptr;
    QTimeEdit* quiet_end = nullptr;
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;

  private:
    void try_save();

    Save save_;
    QLabel* refusal_ = nullptr;
};

}  // namespace pushdesk
