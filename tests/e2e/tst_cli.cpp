/*
 * Runs the program's command line end to end inside a Sandbox. Tests insert task rows into its
 * database, start the program with --run, --headless, --list or --restore, and check exit codes,
 * printed text, the dated backup folders on disk and the line --list prints for a task. Folder
 * backups are compared by content with their source, after unpacking a ZIP into a scratch folder.
 * Headless tests keep the program as a Running process and signal or kill it, checking that a
 * backup in progress is either finished or left only as a hidden temporary that the next run
 * removes.
 */
#include "as_nobody.h"
#include "cli_sandbox.h"
#include "platform/archiver.h"
#include "tree_snapshot.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <csignal>

namespace {

// Values for a task's target type: a whole folder or a single file.
const QString Folder = QStringLiteral("文件夹");
const QString File = QStringLiteral("文件");
// Time type for tasks that run when the headless scheduler starts or exits; the time column lists
// which of the two applies.
const QString StartExit = QStringLiteral("开关系统");
// Printed before a task's name when its backup finishes, so counting Done + name counts one task's
// completed runs.
const QString Done = QStringLiteral("备份完成：");
// Printed once the headless scheduler is up; tests wait for it before acting on a running
// instance.
const QString Started = QStringLiteral("已开始按计划备份");
// Tests expect a task whose name is left unset to appear under this name in output and in --list.
const QString TaskName = defaultTaskName();

// QString::count returns qsizetype; the cast lets it be compared with the int literals used in the
// checks.
int countOf(const QString& text, const QString& needle)
{
    return static_cast<int>(text.count(needle));
}

// What a backup of a folder holds: a copy as it is, a ZIP unpacked into scratch,
// where it must make exactly the source's folder.
QMap<QString, QByteArray> folderBackupContents(const QString& backup, const QString& sourceName,
                                               const QString& scratch)
{
    // A copied folder is compared as it stands; only a name ending in .zip is extracted.
    if (!backup.endsWith(QStringLiteral(".zip")))
        return snapshotTree(backup);
    const TransferResult unpacked = Archiver::Extract(backup, scratch);
    if (!unpacked.ok())
        return {{QStringLiteral("<extraction failed>"), unpacked.error.toUtf8()}};
    // The archive must unpack to a single top-level entry named after the source; anything else is
    // reported as the names found, joined with |.
    if (entryNames(scratch) != QStringList{sourceName})
        return {{QStringLiteral("<top level>"), entryNames(scratch).join(u'|').toUtf8()}};
    return snapshotTree(scratch + u'/' + sourceName);
}

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runWritesACompleteBackup_data();
    void runWritesACompleteBackup();
    void failedRunKeepsOlderBackups();
    void runRejectsBadIds_data();
    void runRejectsBadIds();
    void headlessBacksUpOnScheduleAndAtExit_data();
    void headlessBacksUpOnScheduleAndAtExit();
    void headlessRunsOnceAndTakesOverAStaleLock();
    void killedBackupLeavesNothingVisible_data();
    void killedBackupLeavesNothingVisible();
    void terminationWaitsForTheRunningBackup();
    void corruptDatabaseIsReported_data();
    void corruptDatabaseIsReported();
    void listTellsAPartialBackup();
    void wrongCommandLineNeedsNoDisplay_data();
    void wrongCommandLineNeedsNoDisplay();
    void unreadableRetentionKeepsEverything();
    void undeletableOldBackupIsTold();
};

// Rows back up a folder, one file inside it, or the folder as a ZIP. extension is what the
// backup's name must end with, and it is empty for a copied folder.
void TestCli::runWritesACompleteBackup_data()
{
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("source"); // relative to the sandbox
    QTest::addColumn<bool>("zip");
    QTest::addColumn<QString>("extension");

    QTest::newRow("folder") << Folder << "源 文件夹" << false << "";
    QTest::newRow("file") << File << "源 文件夹/年度 报告.doc" << false << ".doc";
    QTest::newRow("folder zipped") << Folder << "源 文件夹" << true << ".zip";
}

void TestCli::runWritesACompleteBackup()
{
    QFETCH(QString, targetType);
    QFETCH(QString, source);
    QFETCH(bool, zip);
    QFETCH(QString, extension);

    // The source mixes spaces, quotes, CJK names, a hidden file, an empty file, CRLF text and
    // non-text bytes, so both naming and content are exercised.
    Sandbox box;
    const QString folder = box.path(QStringLiteral("源 文件夹"));
    QVERIFY(writeFile(folder + QStringLiteral("/年度 报告.doc"), "报告\r\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/子 目录/'引号'.bin"), QByteArray(70000, '\xff')));
    QVERIFY(writeFile(folder + QStringLiteral("/.隐藏"), "hidden"));
    QVERIFY(writeFile(folder + QStringLiteral("/空.txt"), {}));
    const QString target = box.path(source);
    TaskRow task(target);
    task.targetType = targetType;
    task.zip = zip;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);

    // The date is read before and after the run, so a run that crosses midnight still matches its
    // dated folder.
    const QString dayBefore = QDate::currentDate().toString(Qt::ISODate);
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    const QString dayAfter = QDate::currentDate().toString(Qt::ISODate);
    QVERIFY2(run.normalExit() && run.code == 0, qPrintable(run.describe()));
    QVERIFY2(run.out.contains(Done), qPrintable(run.describe()));

    // The task has run once, so exactly one dated folder must exist.
    const QStringList days = entryNames(box.taskFolder());
    QCOMPARE(days.size(), 1);
    QVERIFY2(days.first() == dayBefore || days.first() == dayAfter, qPrintable(days.first()));
    const QString dated = box.taskFolder() + u'/' + days.first();
    const QStringList names = entryNames(dated);
    // The backup and its manifest, and so nothing else hidden.
    QCOMPARE(names, backupWithManifest(names.last()));
    // A backup's name is a date, a space and a time with underscores between its fields, followed
    // by the expected extension, matched from start to end.
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}_\\d{2}_\\d{2}") +
                                   QRegularExpression::escape(extension) + u'$');
    QVERIFY2(stamp.match(names.last()).hasMatch(), qPrintable(names.last()));
    const QString output = dated + u'/' + names.last();
    // The success output must give the backup's full path.
    QVERIFY2(run.out.contains(output), qPrintable(run.describe()));

    // A file backup must be a byte copy. A folder backup is a folder or a ZIP, and its contents
    // must equal a snapshot of the source.
    if (targetType == File) {
        QVERIFY(QFileInfo(output).isFile());
        QCOMPARE(readFile(output), readFile(target));
    } else {
        QVERIFY(zip ? QFileInfo(output).isFile() : QFileInfo(output).isDir());
        QVERIFY(folderBackupContents(output, QFileInfo(target).fileName(),
                                     box.path(QStringLiteral("解压"))) == snapshotTree(target));
    }

    // The task's --list line must show its name and a success result.
    const QString line = box.listLine(id);
    QVERIFY2(line.contains(TaskName) && line.contains(QStringLiteral("成功")), qPrintable(line));
}

void TestCli::failedRunKeepsOlderBackups()
{
    Sandbox box;
    // This source is never created before the first run, so that run must fail.
    const QString source = box.path(QStringLiteral("不在了 的'文件夹"));
    TaskRow task(source);
    // With saveDays 0, the rerun below expects the 30-day-old backup to be pruned and the
    // 3-day-old one kept.
    task.saveDays = 0;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    const QString oldDay = QDate::currentDate().addDays(-30).toString(Qt::ISODate);
    const QString old = box.taskFolder() + u'/' + oldDay + QStringLiteral("/x");
    QVERIFY(writeFile(old + QStringLiteral("/a.txt"), "old backup"));
    const QString newestDay = QDate::currentDate().addDays(-3).toString(Qt::ISODate);
    QVERIFY(writeFile(box.taskFolder() + u'/' + newestDay + QStringLiteral("/x/a.txt"),
                      "the newest backup before"));
    // Snapshot of the older backups, compared after the failed run to show that nothing was pruned
    // or written.
    const QMap<QString, QByteArray> before = snapshotTree(box.taskFolder());

    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    // A missing source must exit with code 1 and name the path on stderr.
    QVERIFY2(run.normalExit() && run.code == 1, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(source), qPrintable(run.describe()));
    QCOMPARE(snapshotTree(box.taskFolder()), before);
    // section(…, 1) takes the text after the first failure marker, so the source must appear in
    // the reason and not only in the task's source column.
    const QString line = box.listLine(id);
    // The reason follows the result; the task's own source column comes before it.
    QVERIFY2(line.section(QStringLiteral("失败"), 1).contains(source), qPrintable(line));

    // The same task once its source is back: now retention may prune the old day,
    // though never the newest backup made before the run.
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "new"));
    // With the source present again, the run succeeds; the newest older backup and the new one
    // make the two backups counted below.
    const Outcome rerun = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(rerun.normalExit() && rerun.code == 0, qPrintable(rerun.describe()));
    QVERIFY(!QFileInfo::exists(box.taskFolder() + u'/' + oldDay));
    QCOMPARE(backupsIn(box.taskFolder()).size(), 2);
}

void TestCli::runRejectsBadIds_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("code"); // 0: any failure

    QTest::newRow("unknown id") << "4711" << 1;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestCli::runRejectsBadIds()
{
    QFETCH(QString, id);
    QFETCH(int, code);

    Sandbox box;
    const QString source = box.path(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    QVERIFY(box.insertTask(TaskRow(source)) > 0);

    const Outcome run = box.run({QStringLiteral("--run"), id});
    // Every bad id must end the program normally with a nonzero code and be named on stderr.
    QVERIFY2(run.normalExit() && run.code != 0, qPrintable(run.describe()));
    if (code != 0)
        QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(id), qPrintable(run.describe()));
    // A rejected id must not create anything in the save folder.
    QCOMPARE(entryNames(box.save()), QStringList());
}

void TestCli::headlessBacksUpOnScheduleAndAtExit_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestCli::headlessBacksUpOnScheduleAndAtExit()
{
    QFETCH(int, signalNumber);

    Sandbox box;
    const QString source = box.path(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    // every runs on a two-second interval under the default time type; the wait below needs at
    // least two of its runs.
    TaskRow every(source);
    every.name = QStringLiteral("每两秒");
    every.enabled = true;
    every.time = QStringLiteral("2");
    TaskRow startExit(source);
    startExit.name = QStringLiteral("开机 关机");
    startExit.zip = true;
    startExit.enabled = true;
    startExit.timeType = StartExit;
    startExit.time = QStringLiteral("开,关");
    // disabled is never set enabled; the last check expects no folder ever made for it.
    TaskRow disabled(source);
    disabled.name = QStringLiteral("停用");
    disabled.time = QStringLiteral("1");
    for (const TaskRow& task : {every, startExit, disabled})
        QVERIFY(box.insertTask(task) > 0);

    // --headless starts the scheduler, which runs the start task at once and every on its
    // interval.
    Running app(box.start({QStringLiteral("--headless")}));
    // The second interval run comes two seconds after the start backup, so the exit
    // backup below cannot share the start backup's name.
    QTRY_VERIFY_WITH_TIMEOUT(countOf(app.err(), Done + startExit.name) == 1 &&
                                 countOf(app.err(), Done + every.name) >= 2,
                             AppearTimeoutMs);
    // Only one start-exit backup exists before the signal, so the second one counted later must be
    // the exit backup.
    QCOMPARE(backupsIn(box.taskFolder(startExit.name)).size(), 1);
    QVERIFY(backupsIn(box.taskFolder(every.name)).size() >= 2);

    // Both SIGTERM and SIGINT must lead to a normal exit with code 0 after the exit backup.
    QVERIFY(app.signal(signalNumber));
    const Outcome ended = app.finish();
    QVERIFY2(ended.normalExit() && ended.code == 0, qPrintable(ended.describe()));
    // Two completions of the start-exit task: the one at start and the one the signal triggers.
    QVERIFY2(countOf(ended.err, Done + startExit.name) == 2, qPrintable(ended.describe()));
    QCOMPARE(backupsIn(box.taskFolder(startExit.name)).size(), 2);
    // Our own exit waits for the running job, so nothing is left half done.
    QCOMPARE(backupsIn(box.taskFolder(startExit.name), true), QStringList());
    QCOMPARE(backupsIn(box.taskFolder(every.name), true), QStringList());
    // No backup may ever have been written for the disabled task.
    QVERIFY(!QFileInfo::exists(box.taskFolder(disabled.name)));
}

void TestCli::headlessRunsOnceAndTakesOverAStaleLock()
{
    Sandbox box;
    // The first instance holds the single-instance lock once it prints Started.
    Running first(box.start({QStringLiteral("--headless")}));
    QTRY_VERIFY_WITH_TIMEOUT(first.err().contains(Started), AppearTimeoutMs);

    // A second scheduler on the same sandbox must refuse with the single-instance message and
    // never print Started.
    const Outcome second = box.run({QStringLiteral("--headless")});
    QVERIFY2(second.normalExit() && second.code != 0, qPrintable(second.describe()));
    QVERIFY2(second.err.contains(QStringLiteral("本程序同时只能运行一个！")) &&
                 !second.err.contains(Started),
             qPrintable(second.describe()));
    // One-off commands work beside a running scheduler.
    const Outcome list = box.run({QStringLiteral("--list")});
    QVERIFY2(list.normalExit() && list.code == 0, qPrintable(list.describe()));

    // SIGKILL gives the first instance no chance to clean up, so whatever lock it holds is left
    // behind.
    QVERIFY(first.signal(SIGKILL));
    QVERIFY(first.process().waitForFinished(ProcessTimeoutMs));
    QCOMPARE(first.process().exitStatus(), QProcess::CrashExit);

    Running third(box.start({QStringLiteral("--headless")}));
    // The wait also ends if the process exits, so a third instance that wrongly refuses is caught
    // at once by the checks below instead of after the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(third.err().contains(Started) ||
                                 third.process().state() == QProcess::NotRunning,
                             AppearTimeoutMs);
    // SIGTERM must then stop the instance that took over, with exit code 0.
    QVERIFY(third.signal(SIGTERM));
    const Outcome ended = third.finish();
    QVERIFY2(ended.normalExit() && ended.code == 0 && ended.err.contains(Started),
             qPrintable(ended.describe()));
}

void TestCli::killedBackupLeavesNothingVisible_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestCli::killedBackupLeavesNothingVisible()
{
    QFETCH(bool, zip);

    Sandbox box;
    const QString source = box.path(QStringLiteral("大 文件夹"));
    // The source must be large enough that the backup is still running when its temporary entry
    // appears.
    QVERIFY(writeLargeSource(source));
    TaskRow task(source);
    task.zip = zip;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);

    {
        Running app(box.start({QStringLiteral("--run"), QString::number(id)}));
        QVERIFY2(waitForPartial(app.process(), box.taskFolder()),
                 "the backup ended before a hidden temporary entry was seen: written under its "
                 "final name, or the source is too small");
        QVERIFY(app.signal(SIGKILL));
        QVERIFY(app.process().waitForFinished(ProcessTimeoutMs));
        QVERIFY2(app.process().exitStatus() == QProcess::CrashExit,
                 "the backup finished before it was killed; use a larger source");
    }
    // After the kill, no finished backup is visible and exactly one hidden temporary remains.
    QCOMPARE(backupsIn(box.taskFolder()), QStringList());
    QCOMPARE(temporariesIn(box.taskFolder()).size(), 1);
    // --list must still work and show the task after the crash.
    const Outcome list = box.run({QStringLiteral("--list")});
    QVERIFY2(list.normalExit() && list.code == 0 && list.out.contains(TaskName),
             qPrintable(list.describe()));

    const Outcome rerun = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(rerun.normalExit() && rerun.code == 0, qPrintable(rerun.describe()));
    // The next run clears away what the killed one left, its lock file too.
    QCOMPARE(backupsIn(box.taskFolder(), true), QStringList());
    // The rerun leaves exactly one finished backup, and its content must equal the source.
    const QStringList backups = backupsIn(box.taskFolder());
    QCOMPARE(backups.size(), 1);
    QVERIFY(folderBackupContents(box.taskFolder() + u'/' + backups.first(),
                                 QFileInfo(source).fileName(),
                                 box.path(QStringLiteral("解压"))) == snapshotTree(source));
}

void TestCli::terminationWaitsForTheRunningBackup()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("大 文件夹"));
    QVERIFY(writeLargeSource(source));
    TaskRow task(source);
    task.zip = true;
    task.enabled = true;
    task.timeType = StartExit;
    // Only the start trigger is set, so the one backup is the start run that SIGTERM interrupts.
    task.time = QStringLiteral("开");
    const int id = box.insertTask(task);
    QVERIFY(id > 0);

    Running app(box.start({QStringLiteral("--headless")}));
    // The signal is sent only once a temporary entry shows that the backup is under way.
    QVERIFY2(waitForPartial(app.process(), box.taskFolder()), qPrintable(app.err()));
    QVERIFY(app.signal(SIGTERM));
    const Outcome ended = app.finish();
    // Exit code 0 and one completion line show that the running backup was finished before the
    // program ended.
    QVERIFY2(ended.normalExit() && ended.code == 0 && countOf(ended.err, Done + TaskName) == 1,
             qPrintable(ended.describe()));

    // No hidden leftovers, one backup whose content equals the source, and success in --list.
    QCOMPARE(backupsIn(box.taskFolder(), true), QStringList());
    const QStringList backups = backupsIn(box.taskFolder());
    QCOMPARE(backups.size(), 1);
    QVERIFY(folderBackupContents(box.taskFolder() + u'/' + backups.first(),
                                 QFileInfo(source).fileName(),
                                 box.path(QStringLiteral("解压"))) == snapshotTree(source));
    const QString line = box.listLine(id);
    QVERIFY2(line.contains(QStringLiteral("成功")), qPrintable(line));
}

void TestCli::corruptDatabaseIsReported_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--list") << QStringList{QStringLiteral("--list")};
    QTest::newRow("--run") << QStringList{QStringLiteral("--run"), QStringLiteral("1")};
    QTest::newRow("--restore") << QStringList{QStringLiteral("--restore"), QStringLiteral("1")};
    QTest::newRow("--headless") << QStringList{QStringLiteral("--headless")};
}

void TestCli::corruptDatabaseIsReported()
{
    QFETCH(QStringList, args);

    Sandbox box;
    QByteArray garbage;
    // 512 repeats of a 27-byte phrase give 13824 bytes of text that no database driver can read.
    for (int i = 0; i < 512; ++i)
        garbage += "not a database, just bytes ";
    QVERIFY(writeFile(box.db(), garbage));

    const Outcome run = box.run(args);
    // Every mode must fail with a nonzero code and name the database file on stderr.
    QVERIFY2(run.normalExit() && run.code != 0, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(box.db()), qPrintable(run.describe()));
    // The user's settings are reported, never replaced.
    QCOMPARE(readFile(box.db()), garbage);
}

void TestCli::listTellsAPartialBackup()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("源"));
    const int id = box.insertTask(TaskRow(source));
    QVERIFY(id > 0);
    // As a run that had to leave two files out logs itself.
    {
        // A named connection opened and closed inside this block, so removeDatabase below runs
        // after every QSqlDatabase and QSqlQuery using it is gone.
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("log"));
        sql.setDatabaseName(box.db());
        QVERIFY(sql.open());
        QSqlQuery query(sql);
        // The row is logged with Success 2 and a reason naming two files; the --list line must end
        // with the start time and that reason word for word.
        QVERIFY(query.prepare(QStringLiteral(
            "INSERT INTO T_Log (Task_Id, Task_Name, Start_Time, End_Time, Success, Reason)"
            " VALUES (?, ?, '2024-03-05 14:07:09', '2024-03-05 14:07:10', 2, ?)")));
        query.addBindValue(id);
        query.addBindValue(TaskName);
        query.addBindValue(
            QStringLiteral("完成，但有 2 个文件未能备份：“%1/a”：权限不够；“%1/b”：已不存在")
                .arg(source));
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        sql.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("log"));

    const QString line = box.listLine(id);
    QVERIFY2(
        line.endsWith(QStringLiteral("上次 2024-03-05 14:07:09 完成，但有 2 个文件未能备份：“") +
                      source + QStringLiteral("/a”：权限不够；“") + source +
                      QStringLiteral("/b”：已不存在")),
        qPrintable(line));
}

void TestCli::wrongCommandLineNeedsNoDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named"); // in the error text

    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << "bogus";
    QTest::newRow("unknown short option") << QStringList{QStringLiteral("-x")} << "x";
    QTest::newRow("stray argument") << QStringList{QStringLiteral("文件 名")} << "文件 名";
    QTest::newRow("db without a path") << QStringList{QStringLiteral("--db")} << "db";
    // "--" leaves no mode at all, and the error is expected to mention --list.
    QTest::newRow("no mode") << QStringList{QStringLiteral("--")} << "--list";
}

void TestCli::wrongCommandLineNeedsNoDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, named);

    Sandbox box;
    // Command-line errors must be reported without any display.
    box.removeDisplay();
    const Outcome run = box.run(args);
    // Exit code 2 and nothing on stdout for every wrong command line.
    QVERIFY2(run.normalExit() && run.code == 2, qPrintable(run.describe()));
    QVERIFY2(run.err.contains(named), qPrintable(run.describe()));
    QVERIFY(run.out.isEmpty());
}

void TestCli::unreadableRetentionKeepsEverything()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    TaskRow task(source);
    // "30 days" is not a retention value the program can read, so no old backup may be deleted.
    task.saveDays = QStringLiteral("30 days");
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    const QString old =
        box.taskFolder() + u'/' + QDate::currentDate().addDays(-30).toString(Qt::ISODate);
    QVERIFY(writeFile(old + QStringLiteral("/x/a.txt"), "old"));

    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(run.exited(0), qPrintable(run.describe()));
    // The note must end the run's output after a full stop and end the --list line after the
    // success marker.
    const QString note = QStringLiteral("保存周期无法识别，未删除任何旧备份");
    QVERIFY2(run.out.contains(Done) && run.out.trimmed().endsWith(QStringLiteral("。") + note),
             qPrintable(run.describe()));
    QVERIFY(QFileInfo::exists(old + QStringLiteral("/x/a.txt")));
    // The 30-day-old backup and the new one both remain.
    QCOMPARE(backupsIn(box.taskFolder()).size(), 2);
    const QString line = box.listLine(id);
    QVERIFY2(line.endsWith(QStringLiteral(" 成功：") + note), qPrintable(line));
}

void TestCli::undeletableOldBackupIsTold()
{
    // Root may delete anything.
    if (RerunAsNobody())
        return;

    Sandbox box;
    const QString source = box.path(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    const int id = box.insertTask(TaskRow(source));
    QVERIFY(id > 0);
    const QDate today = QDate::currentDate();
    const QString old = box.taskFolder() + u'/' + today.addDays(-30).toString(Qt::ISODate);
    QVERIFY(writeFile(old + QStringLiteral("/x/a.txt"), "old"));
    // The day's folder is there; the task folder lets nothing be removed from it.
    // (Not tomorrow's too: a dated folder ahead of the clock makes the run doubt it.)
    QVERIFY(QDir().mkpath(box.taskFolder() + u'/' + today.toString(Qt::ISODate)));
    // Owner read and execute only: nothing can be added to or removed from the task folder.
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(box.taskFolder(), readOnly));

    // The run and the --list line come before write permission is given back, and the checks come
    // after it, so a failing check does not leave a folder the sandbox cannot clean.
    const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
    const QString line = box.listLine(id);
    QVERIFY(QFile::setPermissions(box.taskFolder(), readOnly | QFile::WriteOwner));

    // The note names each old backup that could not be deleted by its full path.
    const QString note = QStringLiteral("1 个过期的旧备份未能删除：“%1”").arg(old);
    QVERIFY2(run.exited(0), qPrintable(run.describe()));
    QVERIFY2(run.out.contains(Done) && run.out.trimmed().endsWith(QStringLiteral("。") + note),
             qPrintable(run.describe()));
    // The run still succeeds and the old backup stays in place.
    QVERIFY(QFileInfo::exists(old));
    QCOMPARE(backupsIn(box.taskFolder()).size(), 1);
    QVERIFY2(line.endsWith(QStringLiteral(" 成功：") + note), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
