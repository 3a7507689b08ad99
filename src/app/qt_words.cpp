/*
 * Loads Qt's Simplified Chinese translation and installs it on the application.
 */
#include "app/qt_words.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace pushdesk {

QTranslator* install_qt_chinese(QCoreApplication& app) {
    auto* words = new QTranslator(&app);  // lives as long as the application
    // Qt builds file names like qtbase_zh_CN from the locale and searches Qt's translations
    // folder.
    if (!words->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                     QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Not found: the translator is freed and Qt keeps its English words.
        delete words;
        return nullptr;
    }
    QCoreApplication::installTranslator(words);
    return words;
}

}  // namespace pushdesk
