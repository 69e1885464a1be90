/*
 * Drives the offsite backup window against the real restic program. The tests check that settings
 * opens it, that its test and create buttons report the repository's state, and that OK keeps the
 * repository address but refuses a password when no desktop secret store is reachable. Each test
 * gets a fresh temporary database and a DialogAnswers recorder, built in init and dropped in
 * cleanup. A test is skipped before any setup when restic is not on the path.
 */
#include "dialog_answers.h"
#include "dialogs/frm_offsite.h"
#include "dialogs/frm_setting.h"
#include "find_child.h"
#include "store/app_settings_store.h"
#include "store/database.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <optional>

// 设置 → 异地备份…: the repository and its password, tried before they are kept.
class TestOffsiteWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void settingsOpensIt();
    void testAndCreate_data();
    void testAndCreate();
    void repositoryKeptPasswordNot();

private:
    // Held in optionals so that init can build them anew for each test and cleanup can destroy
    // them in a set order.
    std::optional<TempDatabase> m_db;
    std::optional<DialogAnswers> m_answers;
};

void TestOffsiteWindow::init()
{
    if (QStandardPaths::findExecutable(QStringLiteral("restic")).isEmpty())
        QSKIP("restic is not installed");
    m_db.emplace();
    m_answers.emplace();
    // No desktop secret store here: the window must manage without one.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    // restic's cache is sent under the temporary folder instead of the user's cache.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_db->filePath(QStringLiteral("cache"))));
}

void TestOffsiteWindow::cleanup()
{
    // Destroyed in the reverse order of init: the recorder goes first, then the database.
    m_answers.reset();
    m_db.reset();
}

void TestOffsiteWindow::settingsOpensIt()
{
    frmSetting settings;
    bool opened = false;
    // Runs once the click below has opened the window's modal loop. It records that the window is
    // an frmOffsite and rejects it, so the click can return.
    QTimer::singleShot(0, this, [&opened] {
        if (auto* window = qobject_cast<frmOffsite*>(QApplication::activeModalWidget())) {
            opened = true;
            window->reject();
        }
    });
    child<QPushButton>(&settings, "btnOffsite")->click();
    QVERIFY(opened);
}

void TestOffsiteWindow::testAndCreate_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("said"); // the start of what the window says

    const QByteArray test("btnTest");
    const QByteArray create("btnInit");
    QTest::newRow("test, right password")
        << true << QStringLiteral("right") << test << QStringLiteral("连接成功");
    QTest::newRow("test, wrong password")
        << true << QStringLiteral("wrong") << test << QStringLiteral("仓库密码错误");
    // Testing a path where no repository was created must report that the repository does not
    // exist.
    QTest::newRow("test, no repository")
        << false << QStringLiteral("right") << test << QStringLiteral("仓库不存在");
    QTest::newRow("create") << false << QStringLiteral("right") << create
                            << QStringLiteral("仓库已创建");
}

void TestOffsiteWindow::testAndCreate()
{
    QFETCH(bool, exists);
    QFETCH(QString, password);
    QFETCH(QByteArray, button);
    QFETCH(QString, said);
    // The folder name holds a space and non-ASCII characters, so the path must reach restic
    // intact.
    const QString repository = m_db->filePath(QStringLiteral("异地 仓库"));
    if (exists) {
        const QString file = m_db->filePath(QStringLiteral("pw"));
        // The repository is created with the password "right", which is the one the matching rows
        // type.
        QVERIFY(writeFile(file, "right"));
        QProcess init;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RESTIC_PASSWORD_FILE"), file);
        init.setProcessEnvironment(env);
        // restic reads the password from the file named in RESTIC_PASSWORD_FILE; -q keeps it quiet
        // and -r names the repository.
        init.start(QStringLiteral("restic"), {QStringLiteral("init"), QStringLiteral("-q"),
                                              QStringLiteral("-r"), repository});
        QVERIFY(init.waitForFinished(60000) && init.exitCode() == 0);
    }
    frmOffsite window;
    child<QLineEdit>(&window, "txtRepository")->setText(repository);
    child<QLineEdit>(&window, "txtPassword")->setText(password);
    child<QPushButton>(&window, button.constData())->click();
    auto* status = child<QLabel>(&window, "lblStatus");
    // The window's result arrives later, so the label is polled for up to 60 seconds until it
    // starts with the expected text.
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(said), 60000);
    // Creating must show exactly one message, a reminder to remember the password, and must leave
    // restic's config file in the new repository.
    if (button == "btnInit") {
        QCOMPARE(m_answers->messages.size(), 1);
        QVERIFY(m_answers->messages.first().contains(QStringLiteral("请记住这个密码")));
        QVERIFY(QFile::exists(repository + QStringLiteral("/config")));
    }
    // OK is enabled after every outcome, the failed ones included.
    QVERIFY(child<QPushButton>(&window, "btnOK")->isEnabled());
}

void TestOffsiteWindow::repositoryKeptPasswordNot()
{
    frmOffsite window;
    child<QLineEdit>(&window, "txtRepository")->setText(QStringLiteral("/备份/仓库"));
    child<QLineEdit>(&window, "txtPassword")->setText(QStringLiteral("never-stored-pw"));
    child<QPushButton>(&window, "btnOK")->click();
    // Without a secret store the password can't be kept, and nothing is saved.
    QCOMPARE(window.result(), int(QDialog::Rejected));
    QVERIFY(m_answers->messages.last().contains(QStringLiteral("无法把密码存入桌面的密码库")));
    // Nothing was saved: the stored repository address is still empty.
    QCOMPARE(ModDB::ReadOffsiteRepository().value, QString());
    // With no password typed, the address alone is kept.
    child<QLineEdit>(&window, "txtPassword")->clear();
    child<QPushButton>(&window, "btnOK")->click();
    QCOMPARE(ModDB::ReadOffsiteRepository().value, QStringLiteral("/备份/仓库"));
    // The raw database file is scanned for the password's bytes, so the password is not stored in
    // plain text anywhere in it.
    QFile database(ModDB::DatabasePath());
    QVERIFY(database.open(QIODevice::ReadOnly));
    QVERIFY(!database.readAll().contains("never-stored-pw"));
}

QTEST_MAIN(TestOffsiteWindow)
#include "tst_offsite_window.moc"
