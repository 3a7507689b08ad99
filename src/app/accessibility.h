// Names for assistive technology and the order of the Tab key.
#pragma once

#include <QCheckBox>

namespace pushdesk {

class MainWindow;

// Every control gets a name a screen reader can say: an edit field the text of the
// label beside it. The labels that change (login result, countdown, versions) are
// described by their role and named by their current text.
void describe_controls(MainWindow& window);

// Tells assistive technology what the window's own kinds of widget are: the window a
// frame, a kind box a check box that can be read but not toggled. Call before the first
// widget is made.
void install_accessible_kinds();

// A check box that shows what the sending run found (a picture, a long post). The run
// ticks it; the user cannot, by mouse, keyboard or assistive technology.
class KindBox final : public QCheckBox {
    Q_OBJECT

  public:
    explicit KindBox(QWidget* parent = nullptr);

  protected:
    bool hitButton(const QPoint&) const override { return false; }
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace pushdesk
