/*
 * Tests the session-autostart helpers. Each case points XDG_CONFIG_HOME at a temporary folder,
 * emptied before every test, so the entry path resolves there. The cases check how arguments are
 * quoted for Exec, when an existing entry counts as switched on, how the command names a database,
 * and that writing and removing the entry work or report the file that blocked them. Local helpers
 * read the written entry back with launcher rules, so every check works on what a session would
 * actually run.
 */
#include "platform/autorun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// Undoes the Exec quoting the way a launcher does: split on blanks outside quotes, take a
// backslash inside quotes as escaping the next character, then turn "%%" into "%".
QStringList splitExec(const QString& exec)
{
    // A quote opens quoting only where it is met outside quotes; it joins the current argument
    // rather than starting a new one, so "" still yields one empty argument.
    QStringList argv;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar ch = exec.at(i);
        if (quoted) {
            // A trailing backslash with nothing after it is kept literally by the else branch
            // below.
            if (ch == u'\\' && i + 1 < exec.size())
                current += exec.at(++i);
            else if (ch == u'"')
                quoted = false;
            else
                current += ch;
        } else if (ch == u' ') {
            // Runs of blanks yield no empty arguments, since only a started argument is pushed.
            if (inArgument)
                argv << current;
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            if (ch == u'"')
                quoted = true;
            else
                current += ch;
        }
    }
    if (inArgument)
        argv << current;
    // Percent signs are undone last, after quotes are gone, so "50%%" in either quoted or bare
    // form becomes "50%".
    for (QString& argument : argv)
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return argv;
}

// The first group's name and keys, read with the rules of the desktop entry format; string
// escapes are undone.
struct DesktopEntry
{
    QString firstGroup;
    QHash<QString, QString> keys;
};

// Reading stops at the second group header, so keys of later groups such as desktop actions are
// never seen.
DesktopEntry parseEntry(const QByteArray& bytes)
{
    DesktopEntry entry;
    const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
    for (const QString& line : lines) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!entry.firstGroup.isEmpty())
                break;
            // The whole header line, brackets included, is stored as the group name.
            entry.firstGroup = line;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        QString value = line.mid(equals + 1);
        // A doubled backslash is first parked as a placeholder character, so its second backslash
        // cannot pair with a following s, n or t; the placeholder turns back into one backslash at
        // the end.
        value.replace(QStringLiteral("\\\\"), QStringLiteral("\x01"));
        value.replace(QStringLiteral("\\s"), QStringLiteral(" "));
        value.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        value.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
        value.replace(QStringLiteral("\x01"), QStringLiteral("\\"));
        // A repeated key overwrites the earlier value, and key text is used exactly as written.
        entry.keys.insert(line.left(equals), value);
    }
    return entry;
}

void writeEntry(const QByteArray& text)
{
    // The autostart folder is created first because init removes the whole config tree before each
    // test.
    QVERIFY(QDir().mkpath(QFileInfo(AutoRunEntryPath()).absolutePath()));
    QFile file(AutoRunEntryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(text), text.size());
}

// The Exec line for a program using its default database.
QString ownCommand()
{
    // Passing the same path as chosen and default yields a command with no --db part, as
    // commandNamesANonDefaultDatabase shows, so this is just the quoted program path.
    const QString database = QStringLiteral("/nonexistent/setting.db");
    return AutoRunCommand(database, database);
}

QByteArray readEntry()
{
    QFile file(AutoRunEntryPath());
    // An absent or unreadable entry reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAutorun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void entryLivesInTheConfigFolder();
    void execArgument_data();
    void execArgument();
    void ticked_data();
    void ticked();
    void unreadableEntryIsUnticked_data();
    void unreadableEntryIsUnticked();
    void commandNamesANonDefaultDatabase();
    void saveWritesAValidEntryAndRemovesIt_data();
    void saveWritesAValidEntryAndRemovesIt();
    void writeFailuresNameTheFile_data();
    void writeFailuresNameTheFile();

private:
    // Temporary home, removed with the test object; its config folder stands in as
    // XDG_CONFIG_HOME.
    QTemporaryDir m_home;
    // Autostart folder under m_home, kept so tests can block it or give back its permissions.
    QString m_autostart;
};

void TestAutorun::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Never the user's own autostart folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
    m_autostart = m_home.filePath(QStringLiteral("config/autostart"));
}

void TestAutorun::init()
{
    // Starts every test with no config folder and so no entry.
    QDir(m_home.filePath(QStringLiteral("config"))).removeRecursively();
}

void TestAutorun::cleanup()
{
    // A test that took permissions away gives them back before the folder is removed.
    QFile::setPermissions(m_autostart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestAutorun::entryLivesInTheConfigFolder()
{
    // Confirms the entry path follows XDG_CONFIG_HOME.
    QCOMPARE(AutoRunEntryPath(), m_autostart + QStringLiteral("/PellanBackup.desktop"));
}

void TestAutorun::execArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("exec");

    // Rows show the rule: a path with none of the listed special characters goes bare, and any
    // other is wrapped in double quotes.
    QTest::newRow("plain") << "/opt/varnik/varnik-backup"
                           << "/opt/varnik/varnik-backup";
    QTest::newRow("chinese") << "/home/张三/备份器/varnik-backup"
                             << "/home/张三/备份器/varnik-backup";
    QTest::newRow("space") << "/home/a b/varnik"
                           << "\"/home/a b/varnik\"";
    // Inside quotes only the quote, backtick, dollar and backslash get a backslash; the single
    // quote, semicolon and parentheses in later rows are only wrapped.
    QTest::newRow("quote, backtick, dollar, backslash") << "/x/\"`$\\y"
                                                        << "\"/x/\\\"\\`\\$\\\\y\"";
    QTest::newRow("single quote and semicolon") << "/x/it's;a"
                                                << "\"/x/it's;a\"";
    QTest::newRow("parenthesis") << "/x/(1)"
                                 << "\"/x/(1)\"";
    // A percent sign is doubled whether or not the argument is quoted.
    QTest::newRow("percent unquoted") << "/x/50%"
                                      << "/x/50%%";
    QTest::newRow("percent quoted") << "/x/50% off"
                                    << "\"/x/50%% off\"";
    // An empty argument still needs quotes, or splitting would drop it.
    QTest::newRow("empty") << ""
                           << "\"\"";
}

void TestAutorun::execArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, exec);
    // Each row is checked both ways: the exact text, and that a launcher split gives back the one
    // original argument.
    QCOMPARE(ExecArgument(argument), exec);
    QCOMPARE(splitExec(exec), QStringList{argument});
}

void TestAutorun::ticked_data()
{
    // A null entry writes no file; an empty but non-null one would write an empty file.
    QTest::addColumn<QByteArray>("entry"); // null: no entry at all
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("ticked");

    const QString plain = QStringLiteral("/opt/varnik/varnik-backup");
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Varnik备份器\n";
    QTest::newRow("exact") << head + "Exec=/opt/varnik/varnik-backup\n" << plain << true;
    // Blanks around the equals sign are accepted, while the comparison of the path itself is exact
    // and case sensitive.
    QTest::newRow("blanks around =") << head + "Exec = /opt/varnik/varnik-backup\n"
                                     << plain << true;
    QTest::newRow("CRLF lines") << QByteArray(
                                       "[Desktop Entry]\r\nExec=/opt/varnik/varnik-backup\r\n")
                                << plain << true;
    QTest::newRow("different path") << head + "Exec=/usr/bin/varnik-backup\n" << plain << false;
    QTest::newRow("different letter case") << head + "Exec=/opt/Varnik/varnik-backup\n"
                                           << plain << false;
    // An extra argument fails because the whole Exec value must equal the expected command.
    QTest::newRow("extra argument") << head + "Exec=/opt/varnik/varnik-backup --headless\n"
                                    << plain << false;
    QTest::newRow("no entry") << QByteArray() << plain << false;
    QTest::newRow("no Exec") << head << plain << false;
    // Only the first group counts, so an Exec under a desktop action does not tick.
    QTest::newRow("Exec in another group")
        << head + "[Desktop Action x]\nExec=/opt/varnik/varnik-backup\n"
        << plain << false;
    QTest::newRow("hidden") << head + "Exec=/opt/varnik/varnik-backup\nHidden=true\n"
                            << plain << false;
    QTest::newRow("switched off in GNOME")
        << head + "Exec=/opt/varnik/varnik-backup\nX-GNOME-Autostart-enabled=false\n"
        << plain << false;
    // The file holds four backslashes, string unescaping halves them to two, and the expected
    // command has two, so it matches.
    QTest::newRow("string escapes undone") << head + "Exec=\"/opt/a\\\\\\\\b/varnik\"\n"
                                           << QStringLiteral("\"/opt/a\\\\b/varnik\"") << true;
    // A semicolon is not taken as a list separator in Exec.
    QTest::newRow("semicolon kept") << head + "Exec=\"/opt/a;b/varnik\"\n"
                                    << QStringLiteral("\"/opt/a;b/varnik\"") << true;
    QTest::newRow("with --db")
        << head + "Exec=/opt/varnik/varnik-backup --db \"/data/my settings.db\"\n"
        << QStringLiteral("/opt/varnik/varnik-backup --db \"/data/my settings.db\"") << true;
    // Both --db rows show the database part must match too, present or absent.
    QTest::newRow("--db missing") << head + "Exec=/opt/varnik/varnik-backup\n"
                                  << QStringLiteral("/opt/varnik/varnik-backup --db /data/a.db")
                                  << false;
    QTest::newRow("another --db") << head + "Exec=/opt/varnik/varnik-backup --db /data/b.db\n"
                                  << QStringLiteral("/opt/varnik/varnik-backup --db /data/a.db")
                                  << false;
}

void TestAutorun::ticked()
{
    QFETCH(QByteArray, entry);
    QFETCH(QString, expected);
    QFETCH(bool, ticked);
    if (!entry.isNull())
        writeEntry(entry);
    QCOMPARE(IsAutoRunEnabled(expected), ticked);
}

void TestAutorun::unreadableEntryIsUnticked_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder in its place") << true;
    QTest::newRow("no read permission") << false;
}

void TestAutorun::unreadableEntryIsUnticked()
{
    QFETCH(bool, folder);
    const QString command = ownCommand();
    if (folder) {
        QVERIFY(QDir().mkpath(AutoRunEntryPath()));
    } else {
        // Root ignores the permission bits, so the unreadable case cannot be made.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QCOMPARE(SetAutoRun(true, command).error, QString());
        // Write-only permission leaves the file in place but unreadable; cleanup restores it so
        // init can remove the folder.
        QVERIFY(QFile::setPermissions(AutoRunEntryPath(), QFile::WriteOwner));
    }
    // Unreadable or not a file: either way the entry is treated as off rather than failing.
    QVERIFY(!IsAutoRunEnabled(command));
}

void TestAutorun::commandNamesANonDefaultDatabase()
{
    const QString program = ExecArgument(QCoreApplication::applicationFilePath());
    const QString defaultDb = m_home.filePath(QStringLiteral("data/setting.db"));
    // With the database equal to the default, the command is only the quoted program path.
    QCOMPARE(AutoRunCommand(defaultDb, defaultDb), program);

    const QString database = m_home.filePath(QStringLiteral("my settings.db"));
    // Any other database is appended as a quoted --db argument.
    QCOMPARE(AutoRunCommand(database, defaultDb),
             program + QStringLiteral(" --db ") + ExecArgument(database));
    QCOMPARE(
        splitExec(AutoRunCommand(database, defaultDb)),
        (QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--db"), database}));

    // The session starts us elsewhere, so a relative path is written out in full; spelled
    // relatively, the default is still the default.
    QDir::setCurrent(m_home.path());
    // The third split argument is the database path, made absolute against the current folder.
    QCOMPARE(splitExec(AutoRunCommand(QStringLiteral("relative.db"), defaultDb)).value(2),
             m_home.filePath(QStringLiteral("relative.db")));
    // Resolved against m_home, this relative spelling equals defaultDb, so no --db is added.
    QCOMPARE(AutoRunCommand(QStringLiteral("data/setting.db"), defaultDb), program);

    // An entry made for the default database no longer counts.
    QCOMPARE(SetAutoRun(true, AutoRunCommand(defaultDb, defaultDb)).error, QString());
    // An entry without --db does not match a command that has one, until it is written again.
    QVERIFY(!IsAutoRunEnabled(AutoRunCommand(database, defaultDb)));
    QCOMPARE(SetAutoRun(true, AutoRunCommand(database, defaultDb)).error, QString());
    QVERIFY(IsAutoRunEnabled(AutoRunCommand(database, defaultDb)));
}

void TestAutorun::saveWritesAValidEntryAndRemovesIt_data()
{
    QTest::addColumn<QStringList>("argv");
    QTest::newRow("plain") << QStringList{QStringLiteral("/opt/varnik/varnik-backup")};
    QTest::newRow("awkward characters")
        << QStringList{QStringLiteral("/opt/我的 程序/varnik$backup"), QStringLiteral("--db"),
                       QStringLiteral("/data/50% \"a\\b\";c.db")};
}

void TestAutorun::saveWritesAValidEntryAndRemovesIt()
{
    QFETCH(QStringList, argv);
    QStringList quoted;
    // The command is built with the same quoting the program uses, one quoted argument per
    // element, joined by single blanks.
    for (const QString& argument : std::as_const(argv))
        quoted << ExecArgument(argument);
    const QString command = quoted.join(u' ');

    // An entry someone else left is replaced.
    writeEntry("[Desktop Entry]\nExec=/somewhere/else\nHidden=true\n");
    QCOMPARE(SetAutoRun(true, command).error, QString());
    QVERIFY(IsAutoRunEnabled(command));

    const DesktopEntry entry = parseEntry(readEntry());
    QCOMPARE(entry.firstGroup, QStringLiteral("[Desktop Entry]"));
    QCOMPARE(entry.keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.keys.value(QStringLiteral("Name")), QStringLiteral("Varnik备份器"));
    QCOMPARE(entry.keys.value(QStringLiteral("Icon")), QStringLiteral("varnik-backup"));
    QCOMPARE(entry.keys.value(QStringLiteral("Terminal")), QStringLiteral("false"));
    QCOMPARE(entry.keys.value(QStringLiteral("X-GNOME-Autostart-enabled")), QStringLiteral("true"));
    // Hidden would switch the entry off, so its absence confirms nothing from the old file
    // survived.
    QVERIFY(!entry.keys.contains(QStringLiteral("Hidden")));
    QCOMPARE(entry.keys.value(QStringLiteral("Exec")), command);
    // Splitting the stored Exec must give back the original arguments, including the percent sign,
    // quotes, backslash and semicolon.
    QCOMPARE(splitExec(entry.keys.value(QStringLiteral("Exec"))), argv);

    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator runs only where it is installed; it must exit with 0 and print nothing, and on
    // failure the entry text is shown.
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {AutoRunEntryPath()});
        QVERIFY(validate.waitForFinished());
        QVERIFY2(validate.exitCode() == 0 && validate.readAll().trimmed().isEmpty(),
                 qPrintable(QString::fromUtf8(readEntry())));
    }

    QCOMPARE(SetAutoRun(false, command).error, QString());
    // Switching off deletes the file rather than marking it hidden.
    QVERIFY(!QFileInfo::exists(AutoRunEntryPath()));
    QVERIFY(!IsAutoRunEnabled(command));
    // Unticking when there is nothing to remove is fine.
    QCOMPARE(SetAutoRun(false, command).error, QString());
    // With the autostart folder itself gone, switching off still reports no error.
    QDir(m_autostart).removeRecursively();
    QCOMPARE(SetAutoRun(false, command).error, QString());
}

void TestAutorun::writeFailuresNameTheFile_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<QString>("named");

    // A plain file stands where the autostart folder should be; its name is part of m_autostart,
    // so this row checks only the folder path.
    QTest::newRow("autostart is a file") << "autostart file" << true << "autostart";
    QTest::newRow("entry is a folder") << "entry folder" << true << "PellanBackup.desktop";
    // The same blocking folder makes switching off fail too, since the entry cannot be removed.
    QTest::newRow("entry folder can't be removed")
        << "entry folder" << false << "PellanBackup.desktop";
    // The folder exists but lacks write permission, so the entry cannot be created in it.
    QTest::newRow("read-only autostart") << "read-only" << true << "PellanBackup.desktop";
}

void TestAutorun::writeFailuresNameTheFile()
{
    QFETCH(QString, blocker);
    QFETCH(bool, enable);
    QFETCH(QString, named);

    if (blocker == u"autostart file") {
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("config"))));
        QFile file(m_autostart);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (blocker == u"entry folder") {
        // Creating a subfolder leaves a non-empty folder at the entry path.
        QVERIFY(QDir().mkpath(AutoRunEntryPath() + QStringLiteral("/inside")));
    } else {
        if (::geteuid() == 0)
            QSKIP("root writes into every folder");
        QVERIFY(QDir().mkpath(m_autostart));
        // Read and search only, no write; cleanup gives write back before the next init.
        QVERIFY(QFile::setPermissions(m_autostart, QFile::ReadOwner | QFile::ExeOwner));
    }

    const QString error = SetAutoRun(enable, ownCommand()).error;
    // The error must name both the autostart folder and the blocking item.
    QVERIFY2(error.contains(m_autostart) && error.contains(named), qPrintable(error));
    // After any failed write, no entry counts as switched on.
    QVERIFY(!IsAutoRunEnabled(ownCommand()));
}

QTEST_GUILESS_MAIN(TestAutorun)
#include "tst_autorun.moc"
