/*
 * End-to-end tests of the program's --verify command, run through the Sandbox helper's run(),
 * path() and db(), where each run returns an Outcome with exit code, stdout and stderr. The
 * helpers make a task whose source is a small folder, take two backups a second apart, and flip
 * one bit inside a backup file. They also read the check log table straight from the settings
 * database, and pick timestamped lines out of a running --headless process's stderr. The tests
 * cover command lines rejected with exit 2, checking the newest, a chosen or all backups with and
 * without --headless running, the no-backup and no-task cases, and the slice of checks a --run
 * sets off.
 */
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

// Prefixes of the verdict lines: each is followed directly by the backup's full path, which is how
// the comparisons below build the expected text.
const QString Intact = QStringLiteral("校验通过：");
const QString Damaged = QStringLiteral("校验失败：");

// Builds "--verify <id>" followed by any extra options; verifyArgs(3, {"--all"}) gives --verify 3
// --all.
QStringList verifyArgs(int id, const QStringList& more = {})
{
    return QStringList{QStringLiteral("--verify"), QString::number(id)} + more;
}

// A task whose source is a folder with a few files; its id, or -1.
int folderTask(const Sandbox& box, bool zip)
{
    // Folder and zip tasks get differently named sources; the 70000-byte file is the one
    // newestSomeOrAll damages, and the report file is the one headlessTellsDamageTheSliceFinds
    // damages.
    const QString source = box.path(zip ? QStringLiteral("源 压缩") : QStringLiteral("源 文件夹"));
    // Any failed write returns -1, which the callers' QVERIFY(id > 0) turns into a test failure.
    if (!writeFile(source + QStringLiteral("/年度 报告.doc"), QByteArray(5000, 'r')) ||
        !writeFile(source + QStringLiteral("/子 目录/数据.bin"), QByteArray(70000, 'd')) ||
        !writeFile(source + QStringLiteral("/.隐藏"), "hidden"))
        return -1;
    TaskRow task(source);
    task.zip = zip;
    if (zip)
        task.name = QStringLiteral("压缩 任务");
    return box.insertTask(task);
}

// Two backups of the task, each in a second of its own; oldest first, or none.
QStringList twoBackups(const Sandbox& box, int id, const QString& taskName)
{
    for (int i = 0; i < 2; ++i) {
        // Waits over a second before the second run, so the two backups fall in different seconds.
        if (i > 0)
            QThread::msleep(1100);
        const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
        // A failed run logs its description and returns an empty list, which the caller's size
        // check of 2 then reports.
        if (!run.exited(0)) {
            qWarning().noquote() << run.describe();
            return {};
        }
    }
    QStringList backups = backupsIn(box.taskFolder(taskName));
    // backupsIn() gives names relative to the task folder; replacing the start anchor prepends
    // "<folder>/", so a name B becomes "<folder>/B", a full path the tests can open.
    backups.replaceInStrings(QRegularExpression(QStringLiteral("^")),
                             box.taskFolder(taskName) + u'/');
    // Exactly two backups are required; any other count yields an empty list.
    return backups.size() == 2 ? backups : QStringList();
}

// Reads the byte at `at`, seeks back because getChar() moved the position on, and writes the byte
// back with its lowest bit toggled. The size stays the same and the content differs: 'd' (0x64)
// becomes 'e' (0x65). Returns false when the file cannot be opened, the offset cannot be reached
// or no byte is there.
bool flipByteIn(const QString& path, qint64 at)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at))
        return false;
    char byte = 0;
    if (!file.getChar(&byte) || !file.seek(at))
        return false;
    return file.putChar(char(byte ^ 0x01));
}

// The backup's row in the log of checks as "verdict|line", "" when there is none.
QString verifyLogRow(const Sandbox& box, const QString& backup)
{
    QString row;
    {
        // The database object lives only in this block, so it is destroyed before removeDatabase()
        // below; removing a connection still held by a live QSqlDatabase makes Qt warn that it is
        // in use.
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("checks"));
        sql.setDatabaseName(box.db());
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(
                QStringLiteral("SELECT Verdict, Summary FROM T_VerifyLog WHERE Backup_Path = ?"));
            query.addBindValue(backup);
            // Only the first matching row is read; a failed open, a failed query or no row leaves
            // row empty.
            if (query.exec() && query.next())
                row = query.value(0).toString() + u'|' + query.value(1).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("checks"));
    return row;
}

// A line --headless logs, dated as its backup lines are.
const QRegularExpression
    DatedLine(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] (.*)$"),
              QRegularExpression::MultilineOption);

// The texts of the dated lines in a --headless log that start with `start`.
QStringList datedLines(const QString& log, const QString& start)
{
    // Collects the captured text after the bracketed timestamp of every dated line, in log order;
    // lines without the timestamp are ignored.
    QStringList found;
    for (auto match = DatedLine.globalMatch(log); match.hasNext();) {
        const QString text = match.next().captured(1);
        if (text.startsWith(start))
            found.append(text);
    }
    return found;
}

} // namespace

// Qt Test class: each private slot runs as a test, and each slot ending in _data feeds rows to the
// slot of the same name.
class TestCliVerify : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wrongCommandLines_data();
    void wrongCommandLines();
    void newestSomeOrAll_data();
    void newestSomeOrAll();
    void noBackupOrNoTask();
    void headlessTellsDamageTheSliceFinds();
};

void TestCliVerify::wrongCommandLines_data()
{
    // Each row is an argument list the program must refuse before doing any work.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--verify without an id") << QStringList{QStringLiteral("--verify")};
    QTest::newRow("an id that is no number")
        << QStringList{QStringLiteral("--verify"), QStringLiteral("一")};
    QTest::newRow("--from with --all")
        << QStringList{QStringLiteral("--verify"), QStringLiteral("1"), QStringLiteral("--all"),
                       QStringLiteral("--from"), QStringLiteral("/tmp")};
    QTest::newRow("--all without --verify") << QStringList{QStringLiteral("--all")};
    QTest::newRow("--all with --restore")
        << QStringList{QStringLiteral("--restore"), QStringLiteral("1"), QStringLiteral("--all")};
    QTest::newRow("--to with --verify")
        << QStringList{QStringLiteral("--verify"), QStringLiteral("1"), QStringLiteral("--to"),
                       QStringLiteral("/tmp")};
    QTest::newRow("--verify with --run")
        << QStringList{QStringLiteral("--verify"), QStringLiteral("1"), QStringLiteral("--run"),
                       QStringLiteral("1")};
}

void TestCliVerify::wrongCommandLines()
{
    QFETCH(QStringList, args);
    // A fresh sandbox holds no task, so ids such as 1 name nothing. Still expecting exit 2 rather
    // than the exit 1 that an unknown task gives in noBackupOrNoTask shows the refusal comes from
    // parsing the arguments.
    const Sandbox box;
    const Outcome outcome = box.run(args);
    QVERIFY2(outcome.exited(2), qPrintable(outcome.describe()));
    QVERIFY(outcome.out.isEmpty());
    QVERIFY(!outcome.err.isEmpty());
}

void TestCliVerify::newestSomeOrAll_data()
{
    // Four rows cross a zip or folder task with a --headless instance running or not.
    QTest::addColumn<bool>("zip");
    QTest::addColumn<bool>("served"); // by a running --headless
    QTest::newRow("folder copies") << false << false;
    QTest::newRow("zips") << true << false;
    QTest::newRow("folder copies, served") << false << true;
    QTest::newRow("zips, served") << true << true;
}

// The newest backup by default, one chosen with --from, or all of them newest first;
// damage in one of them is found and fails the command.
void TestCliVerify::newestSomeOrAll()
{
    QFETCH(bool, zip);
    QFETCH(bool, served);
    Sandbox box;
    const int id = folderTask(box, zip);
    QVERIFY(id > 0);
    // Must match the name folderTask() gives, or taskFolder() points at a folder with no backups.
    const QString taskName = zip ? QStringLiteral("压缩 任务") : defaultTaskName();
    const QStringList backups = twoBackups(box, id, taskName);
    QCOMPARE(backups.size(), 2);
    const QString older = backups.first();
    // Both are full paths; the manifest checked next sits beside a backup as a dot file, so
    // <dir>/B is expected to have <dir>/.B.b2sum.
    const QString newer = backups.last();
    // The job writes a manifest beside each backup.
    QVERIFY(QFileInfo::exists(QFileInfo(older).path() + QStringLiteral("/.") +
                              QFileInfo(older).fileName() + QStringLiteral(".b2sum")));
    // Only the older backup is damaged: inside the archive at byte 60 for a zip task, in the
    // 70000-byte file at byte 1000 for a folder task. The newer one stays intact for the default
    // check.
    const QString damagedFile = zip ? older : older + QStringLiteral("/子 目录/数据.bin");
    QVERIFY(flipByteIn(damagedFile, zip ? 60 : 1000));

    std::unique_ptr<Running> app;
    if (served) {
        // The instance must report HeadlessStarted on stderr before the checks begin, so that it
        // is listening when they run.
        app = StartHeadless(box);
        QVERIFY2(app->err().contains(QString::fromUtf8(HeadlessStarted)), qPrintable(app->err()));
    }
    const Outcome newest = box.run(verifyArgs(id));
    // The default checks only the newest backup: exit 0 and stdout holding exactly Intact followed
    // by its path.
    QVERIFY2(newest.exited(0), qPrintable(newest.describe()));
    QCOMPARE(newest.out.trimmed(), Intact + newer);
    // Kept as a rotating check is: the last run's slice read only the older one.
    QCOMPARE(verifyLogRow(box, newer), QStringLiteral("0|") + Intact + newer);

    const Outcome chosen = box.run(verifyArgs(id, {QStringLiteral("--from"), older}));
    // Damage in the chosen backup makes the command exit 1.
    QVERIFY2(chosen.exited(1), qPrintable(chosen.describe()));
    // A zip's own hash fails beside the entry the byte lies in.
    QVERIFY2(chosen.out.startsWith(Damaged + older +
                                   (zip ? QStringLiteral(" 中 2 个文件已损坏：")
                                        : QStringLiteral(" 中 1 个文件已损坏："))),
             qPrintable(chosen.describe()));
    // Kept, so that --list and a running program show it.
    QVERIFY2(box.listLine(id).contains(QStringLiteral("备份已损坏：") + older),
             qPrintable(box.listLine(id)));
    if (app) {
        // Polls up to ProcessTimeoutMs until the running instance has logged exactly one dated
        // Damaged line, equal to the command's own output.
        QTRY_COMPARE_WITH_TIMEOUT(datedLines(app->err(), Damaged),
                                  QStringList{chosen.out.trimmed()}, ProcessTimeoutMs);
        // The intact check of the newer backup was not echoed by the running instance.
        QVERIFY2(datedLines(app->err(), Intact).isEmpty(), qPrintable(app->err()));
    }

    // --all checks every backup, newest first, and exits 1 because one of them is damaged.
    const Outcome all = box.run(verifyArgs(id, {QStringLiteral("--all")}));
    QVERIFY2(all.exited(1), qPrintable(all.describe()));
    const QStringList lines = all.out.trimmed().split(u'\n');
    // One line per backup: the newer one intact, the older one damaged.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), Intact + newer);
    QVERIFY(lines.last().startsWith(Damaged + older));

    // Only the task's own backups.
    const Outcome elsewhere =
        box.run(verifyArgs(id, {QStringLiteral("--from"), box.path(QStringLiteral("源 文件夹"))}));
    // A --from path that is not one of the task's backups, here the task's source folder, is
    // refused with exit 1, nothing on stdout and a message on stderr.
    QVERIFY2(elsewhere.exited(1), qPrintable(elsewhere.describe()));
    QVERIFY(elsewhere.out.isEmpty());
    QVERIFY(elsewhere.err.contains(QStringLiteral("不是任务")));
    if (app) {
        // SIGTERM must end the --headless instance with exit 0.
        QVERIFY(app->signal(SIGTERM));
        QVERIFY2(app->finish().exited(0), qPrintable(app->err()));
    }
}

void TestCliVerify::noBackupOrNoTask()
{
    Sandbox box;
    const int id = folderTask(box, false);
    QVERIFY(id > 0);
    // Runs both the default and --all on a task that has no backup yet; each must exit 1 with the
    // no-backup message on stderr.
    for (const QStringList& more : {QStringList(), QStringList{QStringLiteral("--all")}}) {
        const Outcome none = box.run(verifyArgs(id, more));
        QVERIFY2(none.exited(1), qPrintable(none.describe()));
        QVERIFY2(none.err.contains(QStringLiteral("还没有备份")), qPrintable(none.describe()));
    }
    // The no-task case: exit 1 and nothing on stdout.
    const Outcome noTask = box.run(verifyArgs(4711));
    QVERIFY2(noTask.exited(1), qPrintable(noTask.describe()));
    QVERIFY(noTask.out.isEmpty());
}

// After a run, the slice of checks reads an older backup that was never checked;
// --headless logs the damage it finds there.
void TestCliVerify::headlessTellsDamageTheSliceFinds()
{
    Sandbox box;
    const int id = folderTask(box, false);
    QVERIFY(id > 0);
    const QStringList backups = twoBackups(box, id, defaultTaskName());
    QCOMPARE(backups.size(), 2);
    // The second run checked the first, so the second goes next.
    const QString damaged = backups.last();
    // Flips a byte in the newer backup's report file at offset 10.
    QVERIFY(flipByteIn(damaged + QStringLiteral("/年度 报告.doc"), 10));
    // Lets a second pass, so the third backup does not fall in the same second as the second one.
    QThread::msleep(1100);
    // Started before the run, so the running instance is there to log what the slice finds.
    const std::unique_ptr<Running> app = StartHeadless(box);
    QVERIFY2(app->err().contains(QString::fromUtf8(HeadlessStarted)), qPrintable(app->err()));
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    // The run itself exits 0 even though the slice finds damage in another backup.
    QVERIFY2(run.exited(0), qPrintable(run.describe()));
    QTRY_VERIFY2_WITH_TIMEOUT(!datedLines(app->err(), Damaged).isEmpty(), qPrintable(app->err()),
                              ProcessTimeoutMs);
    const QStringList told = datedLines(app->err(), Damaged);
    // The damage is logged once.
    QCOMPARE(told.size(), 1);
    // The line names the damaged backup, a count of one damaged file, and the file itself.
    QVERIFY2(told.first().startsWith(Damaged + damaged + QStringLiteral(" 中 1 个文件已损坏：")) &&
                 told.first().contains(QStringLiteral("年度 报告.doc")),
             qPrintable(told.first()));
    QVERIFY(app->signal(SIGTERM));
    const Outcome ended = app->finish();
    QVERIFY2(ended.exited(0), qPrintable(ended.err));
    // Over the instance's whole stderr, no dated Intact line appears.
    QVERIFY2(datedLines(ended.err, Intact).isEmpty(), qPrintable(ended.err));
}

// Generates a main() that runs the class's tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCliVerify)
#include "tst_cli_verify.moc"
