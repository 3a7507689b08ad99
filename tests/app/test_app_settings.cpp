// post.ini through the window: what a start reads, what the save button writes, the
// sealed password and the bytes of the file that must survive a save.
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "app/main_window.h"
#include "app/settings.h"
#include "app_test_support.h"
#include "scoped_env.h"
#include "settings/ini.h"
#include "settings/secret.h"
#include "text/text_rules.h"

using namespace pushdesk;
using namespace pushdesk::test;
using pushdesk::testing::ScopedEnv;

namespace {

QByteArray gbk(const char* utf8) {
    return QByteArray::fromStdString(cp936(utf8));
}

}  // namespace

// Each private slot is one case. Qt Test calls init before every case, so each case starts with a
// new config home, which holds the sealing key, and a new empty folder for post.ini.
class SettingsTest : public QObject {
    Q_OBJECT

  private:
    // Replaced in init before every case, so a key made by one case never reaches the next one.
    std::unique_ptr<QTemporaryDir> config_home_;
    // The folder handed to test_config. The window reads and writes post.ini here, and every
    // helper below points at the same file.
    std::unique_ptr<QTemporaryDir> dir_;

    QString ini_path() const { return dir_->filePath(QStringLiteral("post.ini")); }
    // Replaces the whole file with the given bytes. A failed open makes QVERIFY record the failure
    // and return from this helper only.
    void write_settings(const QByteArray& content) {
        QFile file(ini_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A file that cannot be opened reads as an empty array, so a missing file compares like an
    // empty one.
    QByteArray read_settings() {
        QFile file(ini_path());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return file.readAll();
    }
    // Reads one key of the 配置名 section through the ini reader itself, with the section name in
    // code page 936. It returns "<missing>" when the key is absent, so an absent key is told apart
    // from an empty value.
    std::string stored(const char* key) {
        return ini::read_value(ini_path().toStdString(), cp936("配置名"), key, "<missing>");
    }

  private slots:
    void init() {
        config_home_ = std::make_unique<QTemporaryDir>();
        use_private_config_home(*config_home_);
        dir_ = std::make_unique<QTemporaryDir>();
    }

    // The first window lives only inside the braces, so it is gone before the file is read and
    // before a second window starts from it.
    void save_then_load_round_trip() {
        NoticeRecorder notices;
        {
            MainWindow window(test_config(*dir_));
            window.set_field_text(window.编辑框_用户名, cp936("李四"));
            // The password holds '=', ';', a space and quotes, characters that would disturb a
            // plain key=value line if they were written unsealed.
            window.set_field_text(window.编辑框_密码, cp936("密码 pass=;\"x\""));
            window.set_field_text(window.编辑框2, "1234567");
            window.set_field_text(window.编辑框1, "15");
            window.选择框_保存密码->setChecked(false);  // the save writes the password anyway
            QTest::mouseClick(window.按钮_保存配置, Qt::LeftButton);
        }
        const QByteArray file = read_settings();
        // The file starts with the section line, then name, then pw carrying the sealed prefix,
        // all with CRLF line ends.
        QVERIFY(file.startsWith(gbk("[配置名]\r\nname=李四\r\npw=$pdsk1$")));
        QVERIFY(file.contains("\r\naid=1234567\r\ntime=15\r\n"));
        // Only the sealed form may reach the file, never the clear password.
        QVERIFY(!file.contains(gbk("密码 pass")));
        // The sealing key is private to the user.
        struct stat info {};
        // key_path names the key file. Masking the mode with 0777 leaves the permission bits,
        // which must be owner read and write only.
        QCOMPARE(::stat(secret::key_path().path().c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        // Clearing the notices means only the second start is counted. Zero notices shows the
        // saved interval 15 passed validation when it was read back.
        notices.seen.clear();
        MainWindow again(test_config(*dir_));
        QCOMPARE(int(notices.seen.size()), 0);
        QCOMPARE(again.编辑框_用户名->text(), QString::fromUtf8("李四"));
        QCOMPARE(again.编辑框_密码->text(), QString::fromUtf8("密码 pass=;\"x\""));
        QCOMPARE(again.编辑框2->text(), QStringLiteral("1234567"));
        QCOMPARE(again.编辑框1->text(), QStringLiteral("15"));
    }

    // Characters outside code page 936, typed into the fields, survive a save and a start.
    void emoji_user_name_survives_save_and_load() {
        NoticeRecorder notices;
        const QString name = QString::fromUtf8("小明😀👍🏻👨‍👩‍👧𠀋Ä€");
        const QString password = QString::fromUtf8("密🔑x");
        {
            MainWindow window(test_config(*dir_));
            window.编辑框_用户名->setText(name);
            window.编辑框_密码->setText(password);
            QTest::mouseClick(window.按钮_保存配置, Qt::LeftButton);
        }
        // Stored as the text holds it: code page 936 bytes, the rest as four-byte sequences.
        QCOMPARE(stored("name"), cp936("小明😀👍🏻👨‍👩‍👧𠀋Ä€"));
        // The first character outside code page 936 follows "name=小明" directly as one four-byte
        // sequence, so nothing of the text is replaced or dropped.
        QVERIFY(read_settings().contains(
            QByteArray::fromStdString(cp936("\r\nname=小明") + "\x94\x39\xFC\x36")));
        MainWindow again(test_config(*dir_));
        QCOMPARE(again.编辑框_用户名->text(), name);
        QCOMPARE(again.编辑框_密码->text(), password);
    }

    void empty_fields_are_written_as_empty_values() {
        NoticeRecorder notices;
        {
            MainWindow window(test_config(*dir_));  // no file: interval becomes "1"
            QTest::mouseClick(window.按钮_保存配置, Qt::LeftButton);
        }
        // Empty fields are written as keys with empty values, not left out, because stored would
        // otherwise return "<missing>".
        QCOMPARE(stored("name"), std::string());
        QCOMPARE(stored("aid"), std::string());
        QCOMPARE(stored("time"), std::string("1"));
        MainWindow again(test_config(*dir_));
        QCOMPARE(again.编辑框_用户名->text(), QString());
        QCOMPARE(again.编辑框_密码->text(), QString());
    }

    void plain_password_is_read_and_sealed_on_save() {
        // pw holds clear text without the sealed prefix. A start shows it as it stands, and the
        // next save replaces it with a sealed value that opens back to the same text.
        write_settings(gbk("[配置名]\r\nname=u\r\npw=plain123\r\ntime=5\r\n"));
        MainWindow window(test_config(*dir_));
        QCOMPARE(window.编辑框_密码->text(), QStringLiteral("plain123"));
        save_settings(window);
        const std::string pw = stored("pw");
        QVERIFY(secret::is_sealed(pw));
        QCOMPARE(secret::open(pw).value_or("<none>"), std::string("plain123"));
    }

    // Without HOME and the XDG folders there is no key: the save keeps the stored password
    // as it was and writes the other values, quietly; no key appears relative to the
    // working folder or below "/".
    void without_user_folders_the_password_keeps_its_stored_value() {
        write_settings(gbk("[配置名]\r\nname=u\r\npw=$pdsk1$stored\r\ntime=5\r\n"));
        // Notes whether that folder already existed, so the check after the save holds whether or
        // not something else created it earlier.
        const bool there_before = QFile::exists(QStringLiteral("/.config/pushdesk"));
        NoticeRecorder notices;
        {
            // Each ScopedEnv unsets its variable only for this block. Every check after the block
            // runs with the variables restored.
            const ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
            const ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
            const ScopedEnv no_home("HOME", std::nullopt);
            MainWindow window(test_config(*dir_));
            // The stored value carries the sealed prefix but cannot be opened without a key, so
            // the field stays empty.
            QCOMPARE(window.编辑框_密码->text(), QString());
            window.set_field_text(window.编辑框_用户名, "u2");
            window.set_field_text(window.编辑框_密码, "typed in the clear");
            QTest::mouseClick(window.按钮_保存配置, Qt::LeftButton);
        }
        QCOMPARE(int(notices.seen.size()), 0);
        QCOMPARE(stored("name"), std::string("u2"));
        // The stored sealed value stays byte for byte. The typed clear text is not written in its
        // place.
        QCOMPARE(stored("pw"), std::string("$pdsk1$stored"));
        QVERIFY(!read_settings().contains("typed in the clear"));
        QCOMPARE(QFile::exists(QStringLiteral("/.config/pushdesk")), there_before);
        QVERIFY(!QDir::current().exists(QStringLiteral(".config")));
    }

    void password_sealed_by_another_user_leaves_field_empty() {
        // Sealed under this case's key before the config home moves to other_home. From then on
        // the window looks for its key there, and it cannot open this value.
        const std::string foreign = secret::seal("theirs").value();
        QTemporaryDir other_home;  // another account: another key
        use_private_config_home(other_home);
        write_settings(
            QByteArray::fromStdString(cp936("[配置名]\r\npw=") + foreign + "\r\ntime=5\r\n"));
        MainWindow window(test_config(*dir_));
        QCOMPARE(window.编辑框_密码->text(), QString());
        // A damaged sealed value reads the same way.
        write_settings(gbk("[配置名]\r\npw=$pdsk1$not-base64!\r\ntime=5\r\n"));
        MainWindow damaged(test_config(*dir_));
        QCOMPARE(damaged.编辑框_密码->text(), QString());
    }

    // A key file of the wrong size used to make every later save drop the password while
    // the other values were saved.
    void damaged_key_is_put_aside_and_the_next_save_seals_with_a_new_one() {
        // Sealed while the key file is intact. The key file is then overwritten with nine bytes,
        // so its size is wrong.
        const std::string sealed = secret::seal("old secret").value();
        write_settings(QByteArray::fromStdString(cp936("[配置名]\r\nname=u\r\npw=") + sealed +
                                                 "\r\ntime=5\r\n"));
        const QString key = QString::fromStdString(secret::key_path().path().string());
        {
            QFile file(key);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("cut short");
        }
        MainWindow window(test_config(*dir_));
        QCOMPARE(window.编辑框_用户名->text(), QStringLiteral("u"));
        QCOMPARE(window.编辑框_密码->text(), QString());  // what it guarded cannot be opened

        window.set_field_text(window.编辑框_用户名, "u2");
        window.set_field_text(window.编辑框_密码, "new secret");
        QTest::mouseClick(window.按钮_保存配置, Qt::LeftButton);
        QCOMPARE(stored("name"), std::string("u2"));
        const std::string pw = stored("pw");
        // A new value is written, and it opens with the key now in place, not the key that sealed
        // the old one.
        QVERIFY(pw != sealed);
        QCOMPARE(secret::open(pw).value_or("<none>"), std::string("new secret"));
        // The damaged key is kept beside the new one under a ".bad" suffix, with its bytes
        // unchanged.
        QFile bad(key + QStringLiteral(".bad"));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), QByteArray("cut short"));

        // A later start opens the new value, so the new key stayed where key_path points.
        MainWindow again(test_config(*dir_));
        QCOMPARE(again.编辑框_密码->text(), QStringLiteral("new secret"));
    }

    void only_name_key_fills_only_the_name() {
        NoticeRecorder notices;
        // Only name is present. pw and aid come up empty, and the missing time brings one notice
        // and becomes "1".
        write_settings(gbk("[配置名]\r\nname=someone\r\n"));
        MainWindow window(test_config(*dir_));
        QCOMPARE(window.编辑框_用户名->text(), QStringLiteral("someone"));
        QCOMPARE(window.编辑框_密码->text(), QString());
        QCOMPARE(window.编辑框2->text(), QString());
        QCOMPARE(int(notices.seen.size()), 1);
        QCOMPARE(window.编辑框1->text(), QStringLiteral("1"));
    }

    void long_value_is_cut_to_buffer() {
        // 10240 ASCII bytes, so bytes and characters count alike. The field receives one character
        // fewer than the stored value.
        const std::string long_name(10240, 'n');
        write_settings(
            QByteArray::fromStdString(cp936("[配置名]\r\nname=") + long_name + "\r\ntime=5\r\n"));
        MainWindow window(test_config(*dir_));
        QCOMPARE(window.编辑框_用户名->text().size(), 10239);
    }

    void other_sections_keys_and_comments_survive_a_save() {
        // The file mixes LF and CRLF line ends. It has a comment before any section, the key NAME
        // in other case with blanks around it, a comment and an unknown key inside the section,
        // and a last line with no line end.
        const QByteArray before =
            gbk("; 说明：手写的注释\r\n[其他]\r\nkey=值\n\n[配置名]\r\n  NAME = old \r\n"
                "; keep me\r\nextra=1\r\n\r\n[尾部]\r\nx=y");
        write_settings(before);
        NoticeRecorder notices;
        {
            MainWindow window(test_config(*dir_));  // time is missing: notice, then "1"
            window.set_field_text(window.编辑框_用户名, "new");
            save_settings(window);
        }
        const QByteArray after = read_settings();
        // name keeps its place; the new keys follow the last entry of the section, in
        // write order; everything else is byte for byte.
        QCOMPARE(after.left(after.indexOf("name=")),
                 gbk("; 说明：手写的注释\r\n[其他]\r\nkey=值\n\n[配置名]\r\n"));
        // "  NAME = old " is rewritten as name=new in its place. pw is added after extra=1, the
        // last entry, ahead of the blank line that closes the section.
        QVERIFY(after.contains("name=new\r\n; keep me\r\nextra=1\r\npw=$pdsk1$"));
        QVERIFY(after.endsWith(gbk("\r\naid=\r\ntime=1\r\n\r\n[尾部]\r\nx=y")));
        // The save leaves no ".tmp" file behind, and post.ini is the only file in the folder.
        QVERIFY(!QFile::exists(ini_path() + QStringLiteral(".tmp")));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"post.ini"});
    }

    void read_only_file_is_left_alone() {
        const QByteArray before = gbk("[配置名]\r\nname=fixed\r\ntime=5\r\n");
        write_settings(before);
        // The file is made read-only for its owner. The save then changes nothing on disk and
        // shows no notice, while the field keeps the typed text.
        QFile::setPermissions(ini_path(), QFile::ReadOwner);
        MainWindow window(test_config(*dir_));
        window.set_field_text(window.编辑框_用户名, "changed");
        save_settings(window);  // silent
        QCOMPARE(read_settings(), before);
        QCOMPARE(window.编辑框_用户名->text(), QStringLiteral("changed"));
    }
};

QTEST_MAIN(SettingsTest)
#include "test_app_settings.moc"
