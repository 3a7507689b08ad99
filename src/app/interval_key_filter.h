// The interval field takes typed digits and "-" only; pasted text and writes from code
// pass unfiltered.
#pragma once

#include <QObject>

namespace pushdesk {

class IntervalKeyFilter final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace pushdesk
