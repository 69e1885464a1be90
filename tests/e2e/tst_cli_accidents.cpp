/*
 * Runs the command-line program inside a Sandbox against staged mishaps, and checks its exit code,
 * error text, task list line, run log rows and the files left in the task folder. The helpers here
 * mount and unmount a tmpfs, preload libfaketime so that a FAKETIME variable sets the program's
 * clock, and write or read run log rows directly in the sandbox database through a short-lived
 * named SQLite connection. Each test builds its own Sandbox and inserts a task row. It then runs
 * `--run`, `--restore` or a `--headless` process and compares backup lists, log rows or whole-tree
 * snapshots taken before and after.
 */
#include "cli_sandbox.h"
#include "tree_snapshot.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

// The log rows written here and the expected messages below use this name, because the TaskRows
// built in these tests are taken to carry it.
const QString TaskName = defaultTaskName();
// A fixed library path: the tests that need a fake clock skip when no file is found here.
const QString LibFaketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");

// Returns false without root, which callers turn into a skip.
bool mountTmpfs(const QString& folder)
{
    // The mount point is created first, so the folder exists even when mounting is refused.
    QDir().mkpath(folder);
    // The euid check short-circuits, so without root `mount` is never run.
    return ::geteuid() == 0 && QProcess::execute(QStringLiteral("mount"),
                                                 {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                                  QStringLiteral("varnik-test"), folder}) == 0;
}

// True only when umount exits 0; a folder that is busy or not mounted yields false.
bool unmount(const QString& folder)
{
    return QProcess::execute(QStringLiteral("umount"), {folder}) == 0;
}

// Unmounts on the way out, whatever the test did.
struct Mounted
{
    // An empty folder means nothing is left to undo. Tests clear it after unmounting by hand so
    // the destructor does not unmount a second time.
    QString folder;
    ~Mounted()
    {
        if (!folder.isEmpty())
            unmount(folder);
    }
};

// The programs started from now on read their clock from FAKETIME.
void useFakeTime(Sandbox& box)
{
    box.setEnvironment(QStringLiteral("LD_PRELOAD"), LibFaketime);
    // The monotonic clock stays real, so waits and timeouts inside the program are not skewed by
    // the jump that FAKETIME makes.
    box.setEnvironment(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // libfaketime comes before the sanitizer's runtime in the list of libraries.
    box.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
                       qEnvironmentVariable("ASAN_OPTIONS") +
                           QStringLiteral(":verify_asan_link_order=0"));
}

// A complete backup of the task as the run log keeps it, made at `started`.
bool logCompleteBackup(const Sandbox& box, int id, const QString& started)
{
    // Stays false when the database will not open or the insert fails.
    bool done = false;
    {
        // A named connection keeps any default connection untouched. The same name is added again
        // by runLog, so it must be released here first.
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("log"));
        sql.setDatabaseName(box.db());
        if (sql.open()) {
            QSqlQuery query(sql);
            query.prepare(
                QStringLiteral("INSERT INTO T_Log (Task_Id, Task_Name, Start_Time, End_Time,"
                               " Success) VALUES (?, ?, ?, ?, 1)"));
            // Values are bound in placeholder order: the id, the name, then the same timestamp as
            // both start and end, so the row records a zero-length successful run.
            for (const QVariant& value :
                 {QVariant(id), QVariant(TaskName), QVariant(started), QVariant(started)})
                query.addBindValue(value);
            done = query.exec();
        }
        sql.close();
    }
    // The inner scope has already destroyed the query and the connection handle, so removeDatabase
    // does not find the connection still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("log"));
    return done;
}

// The run log's rows for a task, oldest first: "outcome|output path|reason".
QStringList runLog(const Sandbox& box, int id)
{
    // Empty when the database cannot be opened or the query fails.
    QStringList rows;
    {
        QSqlDatabase sql =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("log"));
        sql.setDatabaseName(box.db());
        if (sql.open()) {
            QSqlQuery query(sql);
            // Ordering by Log_Id gives insertion order, so last() is the latest run. A null
            // Output_Path or Reason becomes an empty field, as in "0||reason" for a failed run
            // that made nothing.
            query.prepare(QStringLiteral("SELECT Success, Output_Path, Reason FROM T_Log WHERE "
                                         "Task_Id = ? ORDER BY Log_Id"));
            query.addBindValue(id);
            query.exec();
            while (query.next())
                rows.append(QStringLiteral("%1|%2|%3")
                                .arg(query.value(0).toString(), query.value(1).toString(),
                                     query.value(2).toString()));
        }
        sql.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("log"));
    return rows;
}

// A dated folder's name some days before today: far older ones would make the
// program doubt the clock and keep everything.
QString daysAgo(int days)
{
    // For example, days 3 gives the ISO date three days back, the same form as the task folder's
    // dated subfolders.
    return QDate::currentDate().addDays(-days).toString(Qt::ISODate);
}

// Writes f0.txt up to f(count-1).txt, each holding its own index as text: count 3 gives f0, f1 and
// f2 holding "0", "1" and "2".
void writeFiles(const QString& folder, int count)
{
    for (int i = 0; i < count; ++i)
        writeFile(folder + QStringLiteral("/f%1.txt").arg(i), QByteArray::number(i));
}

} // namespace

// The accidents of a backup plan staged for real against the program: a drive
// unmounted under its save path or its source, two tasks in one folder, a clock
// far ahead and then put back. Older backups are there each time.
class TestCliAccidents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unmountedDriveMakesNothing();
    void unmountedSourceKeepsTheBackups();
    void shrunkSourceIsToldOnce();
    void sharedTaskFolderIsRefused();
    void clockAheadThenBack();
    void overdueTaskIsListed();
    void missedTimeOfDayIsMadeUpAtStart();
    void headlessTellsAnOverdueTask();
};

void TestCliAccidents::unmountedDriveMakesNothing()
{
    Sandbox box;
    const QString stick = box.path(QStringLiteral("media/STICK"));
    // Declared before mounting, so its destructor unmounts even when a QVERIFY returns early.
    Mounted mounted;
    if (!mountTmpfs(stick))
        QSKIP("needs root to mount a tmpfs");
    // Set only after a successful mount, so a failed mount is never unmounted.
    mounted.folder = stick;
    const QString savePath = stick + QStringLiteral("/备份");
    QVERIFY(QDir().mkpath(savePath));
    const QString source = box.path(QStringLiteral("数据"));
    writeFiles(source, 3);
    TaskRow task(source);
    task.savePath = savePath;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    // The first run, with the drive present, writes the first log row.
    const Outcome first = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(first.exited(0), qPrintable(first.describe()));

    QVERIFY(unmount(stick));
    // The mount point is now an empty folder on the sandbox's own disk.
    mounted.folder.clear();
    const Outcome absent = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(absent.exited(1), qPrintable(absent.describe()));
    const QString reason =
        QStringLiteral("备份位置“%1”不存在，如果它在移动硬盘或网络位置上，请先连接").arg(savePath);
    QVERIFY2(absent.err.contains(reason), qPrintable(absent.describe()));
    // The empty mount point stays empty: nothing waits on the system disk to be
    // hidden by the drive's mount.
    QCOMPARE(entryNames(stick), QStringList());
    QVERIFY2(box.listLine(id).contains(reason), qPrintable(box.listLine(id)));
    const QStringList log = runLog(box, id);
    // Two rows: the earlier successful run, and the failed one with Success 0, no output path and
    // the reason.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.last(), QStringLiteral("0||") + reason);
}

void TestCliAccidents::unmountedSourceKeepsTheBackups()
{
    Sandbox box;
    const QString share = box.path(QStringLiteral("share"));
    Mounted mounted;
    if (!mountTmpfs(share))
        QSKIP("needs root to mount a tmpfs");
    mounted.folder = share;
    writeFiles(share, 5);
    TaskRow task(share);
    task.saveDays = 0;
    task.zip = true;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    QVERIFY(writeFile(box.taskFolder() + u'/' + daysAgo(3) + u'/' + daysAgo(3) +
                          QStringLiteral(" 10_00_00.zip"),
                      "an older backup"));
    const Outcome first = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(first.exited(0), qPrintable(first.describe()));
    // Taken after the good run, to prove later that the failed run changed nothing.
    const QMap<QString, QByteArray> before = snapshotTree(box.taskFolder());
    // The older one stays as the newest made before that run.
    QCOMPARE(backupsIn(box.taskFolder()).size(), 2);

    QVERIFY(unmount(share));
    mounted.folder.clear();
    // With the tmpfs gone, the source is an empty folder where the last run counted 5 files.
    const Outcome empty = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(empty.exited(1), qPrintable(empty.describe()));
    const QString reason = QStringLiteral("要备份的文件夹“%1”是空的，上次备份时有 5 个文件；"
                                          "如果它在移动硬盘或网络位置上，请先连接")
                               .arg(share);
    QVERIFY2(empty.err.contains(reason), qPrintable(empty.describe()));
    // The tree is identical byte for byte: the empty source neither made a backup nor removed the
    // older ones.
    QCOMPARE(snapshotTree(box.taskFolder()), before);
    QVERIFY2(box.listLine(id).contains(reason), qPrintable(box.listLine(id)));
}

void TestCliAccidents::shrunkSourceIsToldOnce()
{
    Sandbox box;
    const QString source = box.path(QStringLiteral("数据"));
    // 250 files, so removing 200 leaves 50, which is fewer than half of the last count.
    writeFiles(source, 250);
    TaskRow task(source);
    task.saveDays = 0;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    QVERIFY(box.run({QStringLiteral("--run"), QString::number(id)}).exited(0));
    const QString older = box.taskFolder() + u'/' + daysAgo(2);
    // A file under a folder dated two days back stands for an older backup that pruning could
    // delete.
    QVERIFY(writeFile(older + QStringLiteral("/x/a"), "older"));

    // A deliberate clean-up: 200 of 250 files gone.
    for (int i = 50; i < 250; ++i)
        QVERIFY(QFile::remove(source + QStringLiteral("/f%1.txt").arg(i)));
    const Outcome shrunk = box.run({QStringLiteral("--run"), QString::number(id)});
    // Exit 3 comes with the warning. The older folder survives, and the log row's Success field is
    // 2.
    QVERIFY2(shrunk.exited(3), qPrintable(shrunk.describe()));
    QVERIFY2(
        shrunk.err.contains(QStringLiteral("文件数比上次少了一半以上（上次 250 个，这次 50 个）")),
        qPrintable(shrunk.describe()));
    QVERIFY(QFileInfo::exists(older));
    QVERIFY2(box.listLine(id).contains(QStringLiteral("文件数比上次少了一半以上")),
             qPrintable(box.listLine(id)));
    QVERIFY(runLog(box, id).last().startsWith(QStringLiteral("2|")));

    // Compared with the run just made, the next one is complete again and prunes.
    const Outcome next = box.run({QStringLiteral("--run"), QString::number(id)});
    QVERIFY2(next.exited(0), qPrintable(next.describe()));
    // The next run counts against 50 files, so nothing holds back the pruning and the older folder
    // is gone.
    QVERIFY(!QFileInfo::exists(older));
}

void TestCliAccidents::sharedTaskFolderIsRefused()
{
    Sandbox box;
    const QString first = box.path(QStringLiteral("甲"));
    const QString second = box.path(QStringLiteral("乙"));
    writeFiles(first, 2);
    writeFiles(second, 3);
    TaskRow one(first);
    one.saveDays = 0;
    const int firstId = box.insertTask(one);
    QVERIFY(firstId > 0);
    QVERIFY(box.run({QStringLiteral("--run"), QString::number(firstId)}).exited(0));
    const QMap<QString, QByteArray> before = snapshotTree(box.taskFolder());

    // Same name, same folder through a link: as an older version or a hand edit left it.
    QVERIFY(QFile::link(box.save(), box.path(QStringLiteral("link"))));
    TaskRow two(second);
    two.saveDays = 0;
    // Through the symlink, this save path leads to the same folder as the first task's, so both
    // tasks resolve to one task folder.
    two.savePath = box.path(QStringLiteral("link"));
    const int secondId = box.insertTask(two);
    QVERIFY(secondId > 0);
    // Both tasks are refused, including the one that already ran there, with a message naming the
    // task that uses the folder.
    for (const int id : {secondId, firstId}) {
        const Outcome run = box.run({QStringLiteral("--run"), QString::number(id)});
        QVERIFY2(run.exited(1), qPrintable(run.describe()));
        QVERIFY2(run.err.contains(QStringLiteral("”已被任务“%1”使用").arg(TaskName)),
                 qPrintable(run.describe()));
    }
    QCOMPARE(snapshotTree(box.taskFolder()), before);
}

void TestCliAccidents::clockAheadThenBack()
{
    if (!QFileInfo::exists(LibFaketime))
        QSKIP("needs libfaketime (Debian package faketime)");
    Sandbox box;
    useFakeTime(box);
    const QString source = box.path(QStringLiteral("数据"));
    TaskRow task(source);
    task.saveDays = 3;
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    // Distinct content is written before each run, so the restore below can tell which backup it
    // came from. The '@' form starts the clock at that moment.
    const auto runAt = [&](const QString& when, const QByteArray& content) {
        writeFile(source + QStringLiteral("/版本.txt"), content);
        box.setEnvironment(QStringLiteral("FAKETIME"), u'@' + when);
        return box.run({QStringLiteral("--run"), QString::number(id)});
    };
    // Three consecutive days at the same hour, each run succeeding.
    for (const char* day : {"2026-12-10", "2026-12-11", "2026-12-12"}) {
        const Outcome run = runAt(QString::fromLatin1(day) + QStringLiteral(" 10:00:00"), day);
        QVERIFY2(run.exited(0), qPrintable(run.describe()));
    }
    const QString wrong = QStringLiteral("系统时间可能不正确，未删除任何旧备份");

    // Ten years ahead, every earlier backup looks expired, yet the run only warns and deletes
    // nothing.
    const Outcome ahead = runAt(QStringLiteral("2036-12-13 10:00:00"), "2036");
    QVERIFY2(ahead.exited(0), qPrintable(ahead.describe()));
    QVERIFY2(ahead.out.contains(wrong), qPrintable(ahead.describe()));
    // Back to the day after the third run: the future backup now looks dated ahead, and again
    // nothing is deleted.
    const Outcome back = runAt(QStringLiteral("2026-12-13 10:00:00"), "2026-12-13");
    QVERIFY2(back.exited(0), qPrintable(back.describe()));
    QVERIFY2(back.out.contains(wrong), qPrintable(back.describe()));
    QCOMPARE(backupsIn(box.taskFolder()),
             (QStringList{QStringLiteral("2026-12-10/2026-12-10 10_00_00"),
                          QStringLiteral("2026-12-11/2026-12-11 10_00_00"),
                          QStringLiteral("2026-12-12/2026-12-12 10_00_00"),
                          QStringLiteral("2026-12-13/2026-12-13 10_00_00"),
                          QStringLiteral("2036-12-13/2036-12-13 10_00_00")}));
    // The log row's Success field is 3 even though the process exited 0.
    QVERIFY(runLog(box, id).last().startsWith(QStringLiteral("3|")));

    // The default restore takes what was made last, not the highest date.
    box.setEnvironment(QStringLiteral("FAKETIME"), QStringLiteral("@2026-12-13 11:00:00"));
    const QString target = box.path(QStringLiteral("恢复"));
    const Outcome restored =
        box.run({QStringLiteral("--restore"), QString::number(id), QStringLiteral("--to"), target});
    QVERIFY2(restored.exited(0), qPrintable(restored.describe()));
    // The restored content is the one written for the last run, not for the backup dated ten years
    // ahead.
    QCOMPARE(readFile(target + QStringLiteral("/数据/版本.txt")), QByteArray("2026-12-13"));
}

void TestCliAccidents::overdueTaskIsListed()
{
    Sandbox box;
    TaskRow task(box.path(QStringLiteral("数据")));
    task.enabled = true;
    task.timeType = QStringLiteral("时间点");
    task.time = QStringLiteral("12:00");
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    // Ten days and one extra minute back, so the whole-day count reads 10 and not 9 at the
    // boundary.
    const QDateTime tenDaysAgo = QDateTime::currentDateTime().addDays(-10).addSecs(-60);
    // The format matches the text that Start_Time is compared against.
    QVERIFY(logCompleteBackup(box, id, tenDaysAgo.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    const QString line = box.listLine(id);
    QVERIFY2(line.endsWith(QStringLiteral("成功，已 10 天没有完整备份")), qPrintable(line));
}

void TestCliAccidents::missedTimeOfDayIsMadeUpAtStart()
{
    if (!QFileInfo::exists(LibFaketime))
        QSKIP("needs libfaketime (Debian package faketime)");
    Sandbox box;
    useFakeTime(box);
    const QString source = box.path(QStringLiteral("数据"));
    writeFiles(source, 2);
    TaskRow task(source);
    task.enabled = true;
    task.timeType = QStringLiteral("时间点");
    task.time = QStringLiteral("12:00");
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    // Yesterday's noon was made; today's went by while the program was not running.
    QVERIFY(logCompleteBackup(box, id, QStringLiteral("2026-12-12 12:00:03")));
    // The clock starts three hours after the day's 12:00 time point.
    box.setEnvironment(QStringLiteral("FAKETIME"), QStringLiteral("@2026-12-13 15:00:00"));

    Running headless(box.start({QStringLiteral("--headless")}));
    // The wait allows up to 60 seconds for the completion message on stderr.
    QTRY_VERIFY_WITH_TIMEOUT(headless.err().contains(QStringLiteral("备份完成")), 60000);
    // The run ends on SIGTERM, which is expected to exit 0.
    QVERIFY(headless.signal(SIGTERM));
    const Outcome ended = headless.finish();
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));
    // Once, within the first minute.
    const QStringList made = backupsIn(box.taskFolder());
    // Exactly one backup, stamped within the minute the fake clock started. The log holds the
    // seeded row plus this one.
    QCOMPARE(made.size(), 1);
    QVERIFY2(made.first().startsWith(QStringLiteral("2026-12-13/2026-12-13 15_00_")),
             qPrintable(made.first()));
    QCOMPARE(runLog(box, id).size(), 2);
}

void TestCliAccidents::headlessTellsAnOverdueTask()
{
    if (!QFileInfo::exists(LibFaketime))
        QSKIP("needs libfaketime (Debian package faketime)");
    Sandbox box;
    useFakeTime(box);
    const QString source = box.path(QStringLiteral("数据"));
    writeFiles(source, 1);
    // Backs up only when the program ends, so nothing makes it up meanwhile.
    TaskRow task(source);
    task.enabled = true;
    task.timeType = QStringLiteral("开关系统");
    task.time = QStringLiteral("关");
    const int id = box.insertTask(task);
    QVERIFY(id > 0);
    // The seeded row is ten days before the fake start time set below.
    QVERIFY(logCompleteBackup(box, id, QStringLiteral("2026-12-03 09:00:00")));
    // Ten times as fast: the first look at overdue tasks, a minute in, comes in seconds.
    box.setEnvironment(QStringLiteral("FAKETIME"), QStringLiteral("@2026-12-13 15:00:00 x10"));

    Running headless(box.start({QStringLiteral("--headless")}));
    const QString told = QStringLiteral("任务“%1”已 10 天没有完整备份").arg(TaskName);
    // The wait allows up to 60 seconds for the overdue notice on stderr.
    QTRY_VERIFY_WITH_TIMEOUT(headless.err().contains(told), 60000);
    QVERIFY(headless.signal(SIGTERM));
    const Outcome ended = headless.finish();
    QVERIFY2(ended.exited(0), qPrintable(ended.describe()));
    // Told exactly once over the whole run, not again at each later look.
    QCOMPARE(int(ended.err.count(told)), 1);
}

QTEST_GUILESS_MAIN(TestCliAccidents)
#include "tst_cli_accidents.moc"
