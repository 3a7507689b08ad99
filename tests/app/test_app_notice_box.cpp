// The notice box: button sets, icons, defaults, results, its owner and the window walk.
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTranslator>
#include <QWidget>
#include <memory>

#include "app/notice_box.h"
#include "app/qt_words.h"
#include "app_test_support.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;

// A window class whose name is longer than the 49 bytes a record keeps.
class AVeryLongWindowClassNameThatGoesOnAndOnForSixtyBytes_____ : public QWidget {
    Q_OBJECT
};

// A NoticeRecorder held in a slot collects each box notice_box would show in seen and, when given
// a button, answers with it. set_notice_box_answer instead hands the live QMessageBox to a
// callback, and the one slot that sets it clears it with an empty function before it ends.
class NoticeBoxTest : public QObject {
    Q_OBJECT

  private slots:
    // With only the message given, title, icon, button set and modality all come from defaults.
    // The shown top-level window is taken as owner.
    void message_alone_uses_the_defaults() {
        QWidget window;
        window.setWindowTitle(QStringLiteral("owner"));
        window.show();
        NoticeRecorder notices;
        // The text goes in as code page 936 bytes and comes out as the UTF-8 literal, so
        // notice_box converts it on the way to the box.
        QCOMPARE(notice_box(cp936("你好")), notice_result::ok);
        QCOMPARE(int(notices.seen.size()), 1);
        QCOMPARE(notices.seen[0].title, QString::fromUtf8("友情提醒"));
        QCOMPARE(notices.seen[0].text, QString::fromUtf8("你好"));
        QCOMPARE(notices.seen[0].icon, QMessageBox::Information);
        QCOMPARE(notices.seen[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(notices.seen[0].owner, &window);
        QVERIFY(notices.seen[0].modal);
    }

    // The style integer packs the button set in its low values (0 to 5), the icon in 16, 32, 48 or
    // 64, and the default button in 0x100 or 0x200. For example, 4 + 32 + 0x100 gives Yes/No with
    // the Question icon and the second button, No, as default.
    void styles_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("default_button");
        using B = QMessageBox;
        QTest::newRow("0: OK, no icon") << 0 << int(B::Ok) << int(B::NoIcon) << int(B::Ok);
        QTest::newRow("1: OK/Cancel")
            << 1 << int(B::Ok | B::Cancel) << int(B::NoIcon) << int(B::Ok);
        QTest::newRow("2: Abort/Retry/Ignore")
            << 2 << int(B::Abort | B::Retry | B::Ignore) << int(B::NoIcon) << int(B::Abort);
        QTest::newRow("3: Yes/No/Cancel, stop")
            << 3 + 16 << int(B::Yes | B::No | B::Cancel) << int(B::Critical) << int(B::Yes);
        QTest::newRow("4: Yes/No, question, second default")
            << 4 + 32 + 0x100 << int(B::Yes | B::No) << int(B::Question) << int(B::No);
        QTest::newRow("5: Retry/Cancel, warning")
            << 5 + 48 << int(B::Retry | B::Cancel) << int(B::Warning) << int(B::Retry);
        QTest::newRow("3 with third default") << 3 + 64 + 0x200 << int(B::Yes | B::No | B::Cancel)
                                              << int(B::Information) << int(B::Cancel);
        // 0x200 asks for a third button, but Yes/No has only two, so Yes, the first, is kept as
        // default.
        QTest::newRow("default beyond the buttons falls back to the first")
            << 4 + 0x200 << int(B::Yes | B::No) << int(B::NoIcon) << int(B::Yes);
    }
    void styles() {
        QFETCH(int, style);
        QFETCH(int, buttons);
        QFETCH(int, icon);
        QFETCH(int, default_button);
        NoticeRecorder notices;
        // The title is given explicitly and the owner is nullptr, so only the style decides the
        // buttons, icon and default.
        notice_box("m", style, std::string("t"), nullptr);
        QCOMPARE(int(notices.seen.size()), 1);
        QCOMPARE(int(notices.seen[0].buttons), buttons);
        QCOMPARE(int(notices.seen[0].icon), icon);
        QCOMPARE(int(notices.seen[0].default_button), default_button);
        QCOMPARE(notices.seen[0].title, QStringLiteral("t"));
    }

    // The result is fixed by the pressed button and not by the set: Ok 0, Cancel 1, Abort 2, Retry
    // 3, Ignore 4, Yes 5, No 6. For example, Cancel gives 1 under both style 1 and style 3.
    void results_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("press");
        QTest::addColumn<int>("result");
        using B = QMessageBox;
        QTest::newRow("OK") << 0 << int(B::Ok) << 0;
        QTest::newRow("Cancel") << 1 << int(B::Cancel) << 1;
        QTest::newRow("Abort") << 2 << int(B::Abort) << 2;
        QTest::newRow("Retry") << 2 << int(B::Retry) << 3;
        QTest::newRow("Ignore") << 2 << int(B::Ignore) << 4;
        QTest::newRow("Yes") << 4 << int(B::Yes) << 5;
        QTest::newRow("No") << 4 << int(B::No) << 6;
        QTest::newRow("Cancel of Yes/No/Cancel") << 3 << int(B::Cancel) << 1;
        QTest::newRow("Retry of Retry/Cancel") << 5 << int(B::Retry) << 3;
    }
    void results() {
        QFETCH(int, style);
        QFETCH(int, press);
        QFETCH(int, result);
        NoticeRecorder notices(static_cast<QMessageBox::StandardButton>(press));
        QCOMPARE(notice_box("m", style), result);
    }

    // 7 names none of the button sets, so notice_box returns failed before any box is shown.
    void unknown_button_set_shows_nothing() {
        NoticeRecorder notices;
        QCOMPARE(notice_box("m", 7), notice_result::failed);
        QCOMPARE(int(notices.seen.size()), 0);
    }

    // In a Yes/No box neither Escape nor close() ends the box, because it has no Cancel button; it
    // stays visible until Yes is clicked. In an Ok/Cancel box Escape answers cancel, and in an
    // Ok-only box it answers ok.
    void escape_needs_a_cancel_button() {
        int escapes_survived = -1;
        set_notice_box_answer([&](QMessageBox& box) {
            QTest::keyClick(&box, Qt::Key_Escape);
            box.close();
            escapes_survived = box.isVisible() ? 1 : 0;
            box.button(QMessageBox::Yes)->click();
        });
        QCOMPARE(notice_box("m", notice_style::yes_no), notice_result::yes);
        QCOMPARE(escapes_survived, 1);

        set_notice_box_answer([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
        QCOMPARE(notice_box("m", notice_style::ok_cancel), notice_result::cancel);
        QCOMPARE(notice_box("m", notice_style::ok), notice_result::ok);
        set_notice_box_answer({});
    }

    // An explicit nullptr owner wins over the shown window. std::nullopt for the title still gets
    // the default title.
    void explicit_null_owner_shows_without_owner() {
        QWidget window;
        window.show();
        NoticeRecorder notices;
        notice_box("m", 0, std::nullopt, nullptr);
        QCOMPARE(notices.seen[0].owner, nullptr);
        QCOMPARE(notices.seen[0].title, QString::fromUtf8("友情提醒"));
    }

    // With no window in the process, find_process_window gives nullptr and the box goes without
    // owner.
    void no_window_means_no_owner() {
        NoticeRecorder notices;
        QCOMPARE(find_process_window(current_process_id()), nullptr);
        notice_box("m");
        QCOMPARE(notices.seen[0].owner, nullptr);
    }

    // The window is never shown, yet list_top_windows lists it. Its 150 CJK characters are 300
    // bytes in code page 936, and the record keeps 255 of them; the first 4 bytes are two
    // characters.
    void records_cut_title_and_class_name() {
        AVeryLongWindowClassNameThatGoesOnAndOnForSixtyBytes_____ window;
        window.setWindowTitle(QString(150, QChar(0x4E2D)));  // 300 bytes in code page 936
        const auto records = list_top_windows();
        QCOMPARE(int(records.size()), 1);
        QCOMPARE(records[0].handle, &window);
        QCOMPARE(records[0].process_id, current_process_id());
        QCOMPARE(records[0].title.size(), std::size_t{255});
        QCOMPARE(records[0].title.substr(0, 4), cp936("中中"));
        QCOMPARE(records[0].class_name,
                 std::string("AVeryLongWindowClassNameThatGoesOnAndOnForSixtyBy"));
        // A process id one above ours owns no window here.
        QCOMPARE(find_process_window(current_process_id() + 1), nullptr);
    }

    // Qt's own words read in Chinese like the window's: a notice's buttons are 确定 and 是,
    // not OK and Yes.
    void buttons_speak_chinese() {
        // The translator is removed and deleted before the QCOMPARE, so a failing compare, which
        // returns at once, cannot leave it installed for the slots after it.
        QTranslator* words = install_qt_chinese(*QCoreApplication::instance());
        QVERIFY2(words != nullptr, "qt6-translations-l10n is installed with the build's packages");
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes |
                               QMessageBox::No);
        const auto text = [&](QMessageBox::StandardButton b) { return box.button(b)->text(); };
        const QStringList seen{text(QMessageBox::Ok), text(QMessageBox::Cancel),
                               text(QMessageBox::Yes), text(QMessageBox::No)};
        QCoreApplication::removeTranslator(words);
        delete words;
        QCOMPARE(seen, (QStringList{QString::fromUtf8("确定"), QString::fromUtf8("取消"),
                                    QString::fromUtf8("是(&Y)"), QString::fromUtf8("否(&N)")}));
    }

    // find_process_window follows whichever window is active. list_top_windows also counts the
    // never-shown one and puts it after the visible ones.
    void active_window_becomes_the_owner() {
        QWidget hidden;
        QWidget first;
        QWidget second;
        first.show();
        second.show();
        second.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        QCOMPARE(find_process_window(current_process_id()), &second);
        first.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&first));
        QCOMPARE(find_process_window(current_process_id()), &first);
        const auto records = list_top_windows();
        QCOMPARE(int(records.size()), 3);
        QCOMPARE(records.back().handle, &hidden);  // hidden windows come last
    }
};

QTEST_MAIN(NoticeBoxTest)
#include "test_app_notice_box.moc"
