/*
 * Drives the settings dialog and the about dialog through their named widgets. It checks what they
 * show, what the settings dialog writes to the autostart entry and to the T_Application row, and
 * which URLs the about dialog hands to its opener. initTestCase points the XDG config and data
 * folders into one temporary folder for the whole run. init then gives every test an empty config
 * folder, a fresh temporary database, a fresh DialogAnswers whose recorded messages, questions and
 * owners the tests read back, and a URL opener that records each link. cleanup drops the answers
 * first, then the opener, then the database.
 */
#include "dialog_answers.h"
#include "dialogs/frm_about.h"
#include "dialogs/frm_setting.h"
#include "engine/operation_password.h"
#include "find_child.h"
#include "platform/autorun.h"
#include "store/app_settings_store.h"
#include "store/database.h"
#include "temp_database.h"
#include "version.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <optional>

namespace {

// The Exec line for the database in use, as the settings dialog writes it.
QString ourAutoRunCommand()
{
    // Computed on each call from the database path in use at that moment and the default path, so
    // it follows any SetDatabasePath made earlier in the same test.
    return AutoRunCommand(ModDB::DatabasePath(), ModDB::DefaultDatabasePath());
}

// Reads one T_Application column as text from the first row the query returns. It gives "<no row>"
// when the query fails or the table is empty and "<null>" for SQL NULL, so tests can compare all
// three outcomes as plain strings. The column name is pasted into the SQL text, not bound; every
// caller here passes a literal name.
QString stored(const QString& column)
{
    QSqlQuery query(ModDB::GetDB().value);
    if (!query.exec(QStringLiteral("SELECT %1 FROM T_Application").arg(column)) || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).isNull() ? QStringLiteral("<null>") : query.value(0).toString();
}

QString storedAutoHide()
{
    return stored(QStringLiteral("AutoHide"));
}

// Writes the value into that column of every T_Application row and returns whether the statement
// ran. The text "<null>" becomes a null QVariant, so the column is set to SQL NULL, matching what
// stored() reports for it.
bool setStored(const QString& column, const QString& value)
{
    QSqlQuery query(ModDB::GetDB().value);
    query.prepare(QStringLiteral("UPDATE T_Application SET %1 = ?").arg(column));
    query.bindValue(0, value == u"<null>" ? QVariant() : QVariant(value));
    return query.exec();
}

bool setStoredAutoHide(const QString& value)
{
    return setStored(QStringLiteral("AutoHide"), value);
}

} // namespace

// Each slot is one Qt Test function; each *_data slot fills the table whose rows QTest runs the
// matching function with, once per row, with init before and cleanup after every row.
class TestSettingsAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void settingsCaptions();
    void settingsLoad_data();
    void settingsLoad();
    void settingsSave_data();
    void settingsSave();
    void settingsFailureIsReported_data();
    void settingsFailureIsReported();
    void settingsCancelChangesNothing_data();
    void settingsCancelChangesNothing();

    void aboutLooks();
    void versionText_data();
    void versionText();
    void linksOpenTheDocumentation_data();
    void linksOpenTheDocumentation();
    void linkThatFailsToOpenIsReported();
    void aboutClosesWith_data();
    void aboutClosesWith();

private:
    // Lives for the whole run; the XDG variables point into it, so its config folder is where the
    // autostart entry and any blocking file end up.
    QTemporaryDir m_home;
    // Optional so init and cleanup can build and drop a fresh database around every test with
    // emplace and reset.
    std::optional<TempDatabase> m_db;
    // Recreated per test, so messages and questions collected by one test never reach the next.
    std::optional<DialogAnswers> m_answers;
    // Every URL handed to the about dialog's opener, in call order.
    QList<QUrl> m_opened;
    // What the installed opener returns; init sets it back to success before every test.
    bool m_openSucceeds = true;
};

void TestSettingsAbout::initTestCase()
{
    // Stops the run at once if the temporary folder could not be made, since every path below lies
    // inside it.
    QVERIFY(m_home.isValid());
    // Set before any dialog exists; QFile::encodeName turns the path into the local 8-bit form the
    // environment holds.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
}

void TestSettingsAbout::init()
{
    // Removes the config folder, and with it any autostart entry or blocking file an earlier test
    // left, so each test starts with autorun off.
    QDir(m_home.filePath(QStringLiteral("config"))).removeRecursively();
    m_db.emplace();
    m_answers.emplace();
    m_opened.clear();
    m_openSucceeds = true;
    // The lambda captures this and reads m_openSucceeds at click time, so a test can switch to
    // failure after init; cleanup clears it again.
    frmAbout::setUrlOpener([this](const QUrl& url) {
        m_opened << url;
        return m_openSucceeds;
    });
}

void TestSettingsAbout::cleanup()
{
    m_answers.reset();
    frmAbout::setUrlOpener({});
    m_db.reset();
}

void TestSettingsAbout::settingsCaptions()
{
    // Checked without showing the dialog; OK must be the default button, so Enter accepts the
    // dialog.
    frmSetting dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("设置"));
    QCOMPARE(child<QCheckBox>(&dialog, "chkAutoRun")->text(),
             QStringLiteral("开机时自动运行（如果改变本软件路径时需重新设置）"));
    QCOMPARE(child<QCheckBox>(&dialog, "chkAutoHide")->text(),
             QStringLiteral("运行时最小化到系统托盘"));
    QCOMPARE(child<QCheckBox>(&dialog, "chkLinkCopies")->text(),
             QStringLiteral("文件夹备份时，未改动的文件与上一份备份共用磁盘空间"));
    QCOMPARE(child<QPushButton>(&dialog, "btnOK")->text(), QStringLiteral("确定(Enter)"));
    QVERIFY(child<QPushButton>(&dialog, "btnOK")->isDefault());
    QCOMPARE(child<QPushButton>(&dialog, "btnCancel")->text(), QStringLiteral("取消(Esc)"));
}

void TestSettingsAbout::settingsLoad_data()
{
    QTest::addColumn<QString>("exec"); // "": no entry; "<ours>": the expected command
    QTest::addColumn<QString>("autoHide");
    QTest::addColumn<QString>("linkCopies");
    QTest::addColumn<bool>("autoRunTicked");
    QTest::addColumn<bool>("autoHideTicked");
    QTest::addColumn<bool>("linkCopiesTicked");

    // Only the exact text 是 ticks a box: 否, NULL and other text such as "yes" all load unticked.
    QTest::newRow("nothing set") << ""
                                 << "否"
                                 << "否" << false << false << false;
    QTest::newRow("all set") << "<ours>"
                             << "是"
                             << "是" << true << true << true;
    // An autostart entry whose command differs from ours leaves the autorun box unticked, even
    // though an entry file exists.
    QTest::newRow("entry for another path") << "/usr/bin/varnik-backup"
                                            << "是"
                                            << "否" << false << true << false;
    // A NULL AutoHide unticks only that box; the other two settings still load as stored.
    QTest::newRow("AutoHide null") << "<ours>"
                                   << "<null>"
                                   << "是" << true << false << true;
    QTest::newRow("other texts") << ""
                                 << "yes"
                                 << "yes" << false << false << false;
}

void TestSettingsAbout::settingsLoad()
{
    QFETCH(QString, exec);
    QFETCH(QString, autoHide);
    QFETCH(QString, linkCopies);
    QFETCH(bool, autoRunTicked);
    QFETCH(bool, autoHideTicked);
    QFETCH(bool, linkCopiesTicked);

    // An empty exec writes no entry, and init has already removed any, so those rows start without
    // one.
    if (!exec.isEmpty())
        QCOMPARE(SetAutoRun(true, exec == u"<ours>" ? ourAutoRunCommand() : exec).error, QString());
    // Both columns are written before the dialog is built, so it finds these values when it loads.
    QVERIFY(setStoredAutoHide(autoHide));
    QVERIFY(setStored(QStringLiteral("LinkCopies"), linkCopies));

    frmSetting dialog;
    dialog.show();
    QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoRun"))->isChecked(),
             autoRunTicked);
    QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoHide"))->isChecked(),
             autoHideTicked);
    QCOMPARE(dialog.findChild<QCheckBox*>(QStringLiteral("chkLinkCopies"))->isChecked(),
             linkCopiesTicked);
    // Loading, even of odd values, raises no message box.
    QCOMPARE(m_answers->messages, QStringList());
}

void TestSettingsAbout::settingsSave_data()
{
    QTest::addColumn<bool>("autoRun");
    QTest::addColumn<bool>("autoHide");
    QTest::addColumn<bool>("linkCopies");
    // The rows cover all on, all off and each box alone, so a mix-up between two boxes' settings
    // shows up.
    QTest::newRow("all") << true << true << true;
    QTest::newRow("none") << false << false << false;
    QTest::newRow("autorun only") << true << false << false;
    QTest::newRow("hidden only") << false << true << false;
    QTest::newRow("sharing only") << false << false << true;
}

void TestSettingsAbout::settingsSave()
{
    QFETCH(bool, autoRun);
    QFETCH(bool, autoHide);
    QFETCH(bool, linkCopies);

    // Start from the opposite, with a password that saving must not ask for.
    QCOMPARE(ChangeOperationPassword(QStringLiteral("secret")).error, QString());
    // Each setting starts in the opposite state, so a row passes only if the dialog writes the new
    // value rather than leaving the old one.
    QCOMPARE(SetAutoRun(!autoRun, ourAutoRunCommand()).error, QString());
    QVERIFY(ModDB::ChangeAutoHide(!autoHide).ok());
    QVERIFY(ModDB::ChangeLinkCopies(!linkCopies).ok());

    {
        // This dialog is destroyed at the end of its scope, before the checks, so what follows is
        // read from the autostart file and the database, not from a live window.
        frmSetting dialog;
        dialog.show();
        dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoRun"))->setChecked(autoRun);
        dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoHide"))->setChecked(autoHide);
        dialog.findChild<QCheckBox*>(QStringLiteral("chkLinkCopies"))->setChecked(linkCopies);
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
        // Accepted together with hidden shows OK both saved and closed the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
    }
    QCOMPARE(m_answers->messages, QStringList());
    // No question either: with a password set, saving settings still asks for nothing.
    QCOMPARE(m_answers->questions, QStringList());
    // With autorun off the entry file must be gone, not just present with another command.
    QCOMPARE(QFileInfo::exists(AutoRunEntryPath()), autoRun);
    QCOMPARE(IsAutoRunEnabled(ourAutoRunCommand()), autoRun);
    // Saved booleans become the texts 是 and 否, the same ones loading accepts.
    QCOMPARE(storedAutoHide(), autoHide ? QStringLiteral("是") : QStringLiteral("否"));
    QCOMPARE(stored(QStringLiteral("LinkCopies")),
             linkCopies ? QStringLiteral("是") : QStringLiteral("否"));

    // A second dialog proves the values load back exactly as saved.
    frmSetting reopened;
    reopened.show();
    QCOMPARE(reopened.findChild<QCheckBox*>(QStringLiteral("chkAutoRun"))->isChecked(), autoRun);
    QCOMPARE(reopened.findChild<QCheckBox*>(QStringLiteral("chkAutoHide"))->isChecked(), autoHide);
    QCOMPARE(reopened.findChild<QCheckBox*>(QStringLiteral("chkLinkCopies"))->isChecked(),
             linkCopies);
}

void TestSettingsAbout::settingsFailureIsReported_data()
{
    QTest::addColumn<bool>("blockAutostart");
    QTest::addColumn<bool>("breakDatabase");
    QTest::newRow("autostart blocked by a file") << true << false;
    QTest::newRow("database unusable") << false << true;
    QTest::newRow("both") << true << true;
}

void TestSettingsAbout::settingsFailureIsReported()
{
    QFETCH(bool, blockAutostart);
    QFETCH(bool, breakDatabase);

    // A plain file at this path keeps the autostart folder from being made, so writing the entry
    // fails.
    const QString autostart = m_home.filePath(QStringLiteral("config/autostart"));
    if (blockAutostart) {
        // The parent config folder must exist first, since init removed it.
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("config"))));
        QFile blocker(autostart);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    frmSetting dialog;
    dialog.show();
    dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoRun"))->setChecked(true);
    dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoHide"))->setChecked(true);
    // A database file inside a folder that does not exist, so opening it for saving fails.
    const QString database = m_db->filePath(QStringLiteral("gone/setting.db"));
    // The database moves only after the dialog has loaded, so loading succeeded and only saving
    // meets the broken path.
    if (breakDatabase)
        ModDB::SetDatabasePath(database);
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);

    // One box under "错误" with every failure; the dialog stays open to try again.
    const QStringList& messages = m_answers->messages;
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].startsWith(QStringLiteral("错误|")), qPrintable(messages[0]));
    // Each failing path appears exactly when that failure was caused, proving both failures are
    // gathered into the one box.
    QCOMPARE(messages[0].contains(autostart), blockAutostart);
    QCOMPARE(messages[0].contains(database), breakDatabase);
    // The box belongs to the dialog, not to the whole program.
    QCOMPARE(m_answers->owners, QStringList{QStringLiteral("frmSetting")});
    QVERIFY(dialog.isVisible());
    // Rejected only means the dialog was not accepted, as it is still open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // What could be saved was saved.
    if (!blockAutostart)
        QVERIFY(IsAutoRunEnabled(ourAutoRunCommand()));
    // AutoHide is written even when autorun failed, so one failure does not stop the other
    // setting.
    if (!breakDatabase)
        QCOMPARE(storedAutoHide(), QStringLiteral("是"));
}

void TestSettingsAbout::settingsCancelChangesNothing_data()
{
    // false clicks the 取消 button; true presses Esc, which needs the dialog to be the active
    // window.
    QTest::addColumn<bool>("escape");
    QTest::newRow("取消(Esc)") << false;
    QTest::newRow("Esc key") << true;
}

void TestSettingsAbout::settingsCancelChangesNothing()
{
    QFETCH(bool, escape);
    // AutoHide starts as 否; LinkCopies keeps what the fresh database holds, which the end of the
    // test expects to be 否.
    QVERIFY(ModDB::ChangeAutoHide(false).ok());

    frmSetting dialog;
    dialog.show();
    // Waits until the window is active, so the Esc key event reaches the dialog.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoRun"))->setChecked(true);
    dialog.findChild<QCheckBox*>(QStringLiteral("chkAutoHide"))->setChecked(true);
    dialog.findChild<QCheckBox*>(QStringLiteral("chkLinkCopies"))->setChecked(true);
    if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("btnCancel")),
                          Qt::LeftButton);

    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Every box was ticked, yet no entry exists and both columns still read 否, so cancelling wrote
    // nothing.
    QVERIFY(!QFileInfo::exists(AutoRunEntryPath()));
    QCOMPARE(storedAutoHide(), QStringLiteral("否"));
    QCOMPARE(stored(QStringLiteral("LinkCopies")), QStringLiteral("否"));
}

void TestSettingsAbout::aboutLooks()
{
    frmAbout dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("关于Varnik备份器"));
    // The window background is white through its palette.
    QCOMPARE(dialog.palette().color(QPalette::Window), QColor(Qt::white));
    // Image1 must carry a pixmap, so a missing image resource fails here.
    QVERIFY(!child<QLabel>(&dialog, "Image1")->pixmap().isNull());
    // These labels only need some text; the version text itself is checked in versionText.
    for (const char* name : {"lblVersion", "Label2", "Label4", "Label6", "Label5"})
        QVERIFY2(!child<QLabel>(&dialog, name)->text().isEmpty(), name);
    // Label3 and Label8 are the two links: pure blue, underlined, with a pointing hand cursor.
    for (const char* name : {"Label3", "Label8"}) {
        const auto* link = child<QLabel>(&dialog, name);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(link->font().underline());
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    }
    const auto* cmdOK = child<QPushButton>(&dialog, "cmdOK");
    QCOMPARE(cmdOK->text(), QStringLiteral("确定"));
    QVERIFY(cmdOK->isDefault());
}

void TestSettingsAbout::versionText_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("text");
    QTest::newRow("1.1") << "1.1"
                         << "版本：V1.1";
    // VersionText keeps major and minor only: 2.10.3 gives V2.10, and a lone 3 gets a minor of 0,
    // giving V3.0.
    QTest::newRow("patch level left out") << "2.10.3"
                                          << "版本：V2.10";
    QTest::newRow("major only") << "3"
                                << "版本：V3.0";
}

void TestSettingsAbout::versionText()
{
    QFETCH(QString, version);
    QFETCH(QString, text);
    // The helper is checked on the row's string; the label is then checked against the helper
    // applied to the build's own version, so this holds whatever that version is.
    QCOMPARE(frmAbout::VersionText(version), text);

    // The window shows the version the program was built as.
    frmAbout dialog;
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("lblVersion"))->text(),
             frmAbout::VersionText(QStringLiteral(VARNIK_VERSION)));
}

void TestSettingsAbout::linksOpenTheDocumentation_data()
{
    QTest::addColumn<QString>("link");
    // Both link labels open the same document.
    QTest::newRow("Label3") << "Label3";
    QTest::newRow("Label8") << "Label8";
}

void TestSettingsAbout::linksOpenTheDocumentation()
{
    QFETCH(QString, link);
    // The path must name an existing README.md file, so the links point at something real.
    const QString document = frmAbout::DocumentationPath();
    QVERIFY2(QFileInfo(document).isFile(), qPrintable(document));
    QCOMPARE(QFileInfo(document).fileName(), QStringLiteral("README.md"));

    frmAbout dialog;
    dialog.show();
    auto* label = dialog.findChild<QLabel*>(link);
    // It shows what it opens: the whole path, or the path shortened with the whole in the tip.
    QCOMPARE(label->toolTip(), document);
    // 0x2026 is the horizontal ellipsis a shortened path contains.
    QVERIFY(label->text() == document || label->text().contains(QChar(0x2026)));
    // A plain left click on the label follows the link; init's lambda receives the URL.
    QTest::mouseClick(label, Qt::LeftButton);

    // Exactly one URL, the local-file form of the path, so one click opens once.
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(document)});
    QCOMPARE(m_answers->messages, QStringList());
    // Following a link leaves the about window open.
    QVERIFY(dialog.isVisible());
}

void TestSettingsAbout::linkThatFailsToOpenIsReported()
{
    // The opener now reports failure for the next click.
    m_openSucceeds = false;
    frmAbout dialog;
    dialog.show();
    QTest::mouseClick(dialog.findChild<QLabel*>(QStringLiteral("Label8")), Qt::LeftButton);
    // The dialog still tried once, and the failure is reported rather than tried again.
    QCOMPARE(m_opened.size(), 1);
    const QStringList& messages = m_answers->messages;
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].startsWith(QStringLiteral("错误|")));
    QVERIFY(messages[0].contains(frmAbout::DocumentationPath()));
    // The error box is owned by the about dialog.
    QCOMPARE(m_answers->owners, QStringList{QStringLiteral("frmAbout")});
}

void TestSettingsAbout::aboutClosesWith_data()
{
    QTest::addColumn<int>("key"); // 0: a click on 确定
    QTest::newRow("确定") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
}

void TestSettingsAbout::aboutClosesWith()
{
    QFETCH(int, key);
    frmAbout dialog;
    dialog.show();
    // Keys go to the active window, so both key rows need this wait; the click row merely shares
    // it.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    if (key == 0)
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("cmdOK")), Qt::LeftButton);
    else
        QTest::keyClick(&dialog, Qt::Key(key));
    // Each of the three ways hides the dialog.
    QVERIFY(!dialog.isVisible());
    // Enter closes through the default 确定 button and never follows a link label.
    QVERIFY(m_opened.isEmpty());
}

// Expands to a main() that makes the application object and runs every slot of this class.
QTEST_MAIN(TestSettingsAbout)
#include "tst_settings_about.moc"
