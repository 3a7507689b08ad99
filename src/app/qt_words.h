// Qt's own words in the window (a notice's buttons, a text field's menu) in Chinese, as
// every word of ours is, whatever language the system speaks.
#pragma once

class QCoreApplication;
class QTranslator;

namespace pushdesk {

// Installs Qt's Simplified Chinese translation on `app` when it is installed (Debian's
// qt6-translations-l10n), owned by `app`; nullptr, and Qt's English words, when it is not.
QTranslator* install_qt_chinese(QCoreApplication& app);

}  // namespace pushdesk
