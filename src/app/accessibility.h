// Names for assistive technology and the order of the Tab key.
#pragma once

namespace pushdesk {

class MainWindow;

// Every control gets a name a screen reader can say: an edit field the text of the
// label beside it. The labels that change (login result, countdown, versions) are
// described by their role and named by their current text.
void describe_controls(MainWindow& window);

}  // namespace pushdesk
