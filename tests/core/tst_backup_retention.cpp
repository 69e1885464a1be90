/*
 * Checks the pruning of dated folders that runs after a backup, using a fresh temporary save path
 * and a `ManualClock` set up in `init` for every test. Most tests build a `BackupJob` through
 * `job()`, seed dated folders under the task folder, execute it, and compare the `BackupResult`
 * fields with a listing of the task folder. `storedRetentionValues` goes through the whole path
 * instead: a hand-made SQLite row is read by `ModDB::ReadAllTasks`, loaded into a `TaskArray`, and
 * run through a `RecordingRunner`, and only then is the recorded job executed. `init` must run
 * first, since `job()` reads `m_save` and `m_clock`.
 */
#include "as_nobody.h"
#include "engine/backup_service.h"
#include "engine/path_helpers.h"
#include "engine/task_array.h"
#include "engine/task_texts.h"
#include "platform/archiver.h"
#include "platform/shell_copy.h"
#include "recording_runner.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <optional>

namespace {

// This is "today" for every test unless the clock is moved, so a folder named 2024-03-05 is the
// one the run itself writes into.
const QDateTime RunTime(QDate(2024, 3, 5), QTime(14, 7, 9));
const QString TaskName = QStringLiteral("张三's 文档");
// Compared exactly with `result.reason` when the stored period cannot be read as an int.
const QString Unreadable = QStringLiteral("保存周期无法识别，未删除任何旧备份");

// T_Task as a hand-made file may declare it; the program's own statements then
// add the rest of the schema around it.
bool writeHandMadeTask(const QString& dbPath, const QString& saveDaysColumn,
                       const QString& saveDaysLiteral, const QString& source,
                       const QString& savePath)
{
    bool written = false;
    {
        // `db` and `query` live in this inner block so both are destroyed before `removeDatabase`,
        // which Qt warns about while a connection is still in use.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("hand-made"));
        db.setDatabaseName(dbPath);
        QSqlQuery query(db);
        // The `&&` chain stops at the first failure, so `exec` below runs only if open, create and
        // prepare all worked. The value literal is spliced into the SQL rather than bound, so
        // SQLite stores it with the type its column affinity gives that literal: under INTEGER
        // affinity '40' becomes the integer 40 but '30 days' stays text, while the typeless column
        // keeps '30' as text.
        written =
            db.open() &&
            query.exec(
                QStringLiteral("CREATE TABLE T_Task (Task_Id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " Task_Name TEXT, Task_TargetType TEXT, Task_Target TEXT,"
                               " Task_CanRAR TEXT, Task_CanRun TEXT, Task_SavePath TEXT,"
                               " Task_TimeType TEXT, Task_Time TEXT, Task_SaveDays %1,"
                               " Task_OverrideIntraDay TEXT)")
                    .arg(saveDaysColumn)) &&
            query.prepare(QStringLiteral("INSERT INTO T_Task VALUES (1, ?, '文件夹', ?, '', '是',"
                                         " ?, '时间间隔', '3600', %1, '')")
                              .arg(saveDaysLiteral));
        // Bound in the order of the three placeholders: Task_Name, Task_Target, Task_SavePath.
        query.addBindValue(TaskName);
        query.addBindValue(source);
        query.addBindValue(savePath);
        written = written && query.exec();
        if (!written)
            qWarning() << query.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("hand-made"));
    return written;
}

} // namespace

// What retention does after a backup: the folder just written stays, a task
// over its own source is refused, an unreadable period prunes nothing, and what
// could not be deleted is said.
class TestBackupRetention : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void midnightCrossingKeepsTheBackup_data();
    void midnightCrossingKeepsTheBackup();
    void taskFolderOverTheSourceIsRefused_data();
    void taskFolderOverTheSourceIsRefused();
    void storedRetentionValues_data();
    void storedRetentionValues();
    void undeletableOldBackupIsReported();
    void newestIntactBackupOutlivesDamagedOnes();

private:
    BackupJob job(const QString& target) const;

    // Replaced in each `init`; destroying the previous `QTemporaryDir` removes its folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Reset to `RunTime` before every test, so a test that moves it affects only its own run.
    std::unique_ptr<ManualClock> m_clock;
    QString m_save;
};

void TestBackupRetention::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(RunTime);
    m_save = m_dir->filePath(QStringLiteral("备份 盘"));
    // As the editor leaves it: a run never makes the save path itself.
    QVERIFY(QDir().mkpath(m_save));
}

BackupJob TestBackupRetention::job(const QString& target) const
{
    // Each test starts from these defaults and overrides what it needs; `saveDays` 7 means that,
    // with the clock at 2024-03-05, folders from 2024-02-26 or earlier count as old.
    BackupJob job;
    job.taskId = 1;
    job.name = TaskName;
    job.targetType = TaskText::folder();
    job.target = target;
    job.savePath = m_save;
    job.saveDays = 7;
    // A raw pointer into `m_clock`, so the job must not outlive the current test.
    job.clock = m_clock.get();
    return job;
}

void TestBackupRetention::midnightCrossingKeepsTheBackup_data()
{
    QTest::addColumn<bool>("zip");
    QTest::newRow("copy") << false;
    QTest::newRow("zip") << true;
}

void TestBackupRetention::midnightCrossingKeepsTheBackup()
{
    QFETCH(bool, zip);
    // Three seconds before midnight; the transfer below adds five, so the run ends at 00:00:02 on
    // 2024-03-06.
    m_clock->set(QDateTime(QDate(2024, 3, 5), QTime(23, 59, 57)));
    const QString source = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    BackupJob backup = job(source);
    backup.canRar = zip;
    backup.saveDays = 0;
    // The copy takes five seconds, past midnight.
    backup.transfer = [&](const QString& from, const QString& to, const TransferOptions& options) {
        m_clock->advanceSeconds(5);
        return zip ? Archiver::PackZip(from, to, options) : ShellCopy(from, to, options);
    };
    const QString task = m_save + u'/' + TaskName;
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-01/old/a.txt"), "expired"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-04/old/a.txt"), "yesterday's"));

    // With `saveDays` 0, 2024-03-01 is pruned, 2024-03-04 survives as the newest backup before the
    // run, and 2024-03-05 survives because it holds this run's output.
    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QCOMPARE(result.reason, QString());
    QVERIFY(result.pruneFailures.isEmpty());
    // The folder and the timestamp both come from the start time (23:59:57 on 03-05), not from the
    // end time after midnight, with underscores in place of colons.
    const QString output = task + QStringLiteral("/2024-03-05/2024-03-05 23_59_57");
    QCOMPARE(result.outputPath, zip ? output + QStringLiteral(".zip") : output);
    QVERIFY(QFileInfo::exists(result.outputPath));
    // Older days are pruned as usual, but for the newest backup made before the run.
    QCOMPARE(entryNames(task),
             (QStringList{QStringLiteral("2024-03-04"), QStringLiteral("2024-03-05")}));
}

void TestBackupRetention::taskFolderOverTheSourceIsRefused_data()
{
    QTest::addColumn<QString>("savePath"); // relative to the temporary folder
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("targetType");
    QTest::addColumn<QString>("target"); // relative to the temporary folder

    const QString folder = TaskText::folder();
    // ~/Photos backed up to ~ under the name Photos.
    QTest::newRow("task folder is the source") << "home"
                                               << "Photos" << folder << "home/Photos";
    QTest::newRow("task folder is the source, given with a slash")
        << "home/"
        << "Photos" << folder << "home/Photos/";
    QTest::newRow("task folder holds the source folder")
        << "home"
        << "Photos" << folder << "home/Photos/2019-08-14";
    QTest::newRow("task folder holds the source file")
        << "home"
        << "Photos" << TaskText::file() << "home/Photos/2019-08-14/海边.jpg";
    // "link" points at "home", so link/Photos is home/Photos; the overlap has to be found on
    // resolved paths, not on the text.
    QTest::newRow("save path through a link") << "link"
                                              << "Photos" << folder << "home/Photos";
    QTest::newRow("source through a link") << "home"
                                           << "Photos" << folder << "link/Photos/2019-08-14";
}

void TestBackupRetention::taskFolderOverTheSourceIsRefused()
{
    QFETCH(QString, savePath);
    QFETCH(QString, name);
    QFETCH(QString, targetType);
    QFETCH(QString, target);

    // Both dated folders inside the source, 2019-08-14 and today's 2024-03-05, carry names that
    // pruning would take.
    const QString photos = m_dir->filePath(QStringLiteral("home/Photos"));
    QVERIFY(writeFile(photos + QStringLiteral("/2019-08-14/海边.jpg"), "photo"));
    QVERIFY(writeFile(photos + QStringLiteral("/2024-03-05/今天.jpg"), "photo"));
    // Looks like what a killed run leaves; the run must not sweep it either.
    const QString temporary = QStringLiteral("/2019-08-14/.2019-08-14 10_00_00.0badf00d.partial");
    QVERIFY(writeFile(photos + temporary + QStringLiteral("/a.txt"), "x"));
    QVERIFY(writeFile(photos + temporary + QStringLiteral(".lock"), {}));
    // A symbolic link to "home", used by the two link rows.
    QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("home")),
                        m_dir->filePath(QStringLiteral("link"))));
    // Compared at the end to show that a refused run creates, changes and deletes nothing anywhere
    // under the temporary folder.
    const auto before = snapshotTree(m_dir->path());

    BackupJob backup = job(m_dir->filePath(target));
    backup.targetType = targetType;
    backup.savePath = m_dir->filePath(savePath);
    backup.name = name;
    // With a period of 0, every dated folder except the newest would be pruned if the run were not
    // refused first.
    backup.saveDays = 0;
    const BackupResult result = backup.execute();

    QVERIFY(!result.success);
    // The reason quotes the target exactly as given, so the row with a trailing slash expects the
    // slash in the message.
    const QString taskFolder = ModFunction::PathAddBackslash(backup.savePath) + name;
    QCOMPARE(result.reason,
             QStringLiteral("备份位置“%1”与要备份的“%2”重合，清理旧备份会删掉其中以日期命名的"
                            "文件夹，已拒绝备份")
                 .arg(taskFolder, backup.target));
    QVERIFY(result.outputPath.isEmpty());
    QCOMPARE(snapshotTree(m_dir->path()), before);
}

void TestBackupRetention::storedRetentionValues_data()
{
    QTest::addColumn<QString>("column");  // how the hand-made table declares Task_SaveDays
    QTest::addColumn<QString>("literal"); // the SQL that wrote the value
    QTest::addColumn<std::optional<int>>("read");
    QTest::addColumn<QStringList>("kept"); // dated folders left after a run

    const QString asMade = QStringLiteral("INTEGER NOT NULL DEFAULT 0");
    const QString typeless;
    const QStringList all{QStringLiteral("2000-01-01"), QStringLiteral("2024-02-01"),
                          QStringLiteral("2024-03-05")};
    // `nullopt`: the stored value was not read as a period, so nothing is pruned and all three
    // folders stay.
    const std::optional<int> unknown;
    const auto row = [&](const char* tag, const QString& column, const char* literal,
                         std::optional<int> read, const QStringList& kept) {
        QTest::newRow(tag) << column << QString::fromUtf8(literal) << read << kept;
    };

    row("text with a unit", asMade, "'30 days'", unknown, all);
    row("word", asMade, "'abc'", unknown, all);
    row("empty text", asMade, "''", unknown, all);
    row("infinity", asMade, "1e309", unknown, all);
    // This fits SQLite's 64-bit integer but not an int, so it reads as unknown rather than being
    // cut down.
    row("past the largest int", asMade, "2147483648", unknown, all);
    row("negative", asMade, "-5", unknown, all);
    row("fraction", asMade, "30.5", unknown, all);
    // The typeless column is needed here, since the INTEGER NOT NULL column would refuse NULL.
    row("null", typeless, "NULL", unknown, all);
    row("real past the largest int", typeless, "3e9", unknown, all);
    // Only numbers count: text is never read as one, however it looks.
    row("digits as text", typeless, "'30'", unknown, all);

    // The newest backup made before the run stays whatever the period.
    const QStringList today{QStringLiteral("2024-02-01"), QStringLiteral("2024-03-05")};
    // 2024-02-01 is 33 days before the run and stays within 40; 2000-01-01 goes.
    row("whole number", asMade, "40", 40, QStringList(all).mid(1));
    // 2000-01-01 goes; 2024-02-01 stays as the newest backup made before the run; 2024-03-05 is
    // the one this run writes.
    row("zero", asMade, "0", 0, today);
    row("largest int", asMade, "2147483647", std::numeric_limits<int>::max(), all);
    // Unlike the typeless row above, INTEGER affinity turns the text '40' into the number 40 as it
    // is stored.
    row("digits as text, stored as a number", asMade, "'40'", 40, QStringList(all).mid(1));
    // Stored as a real, but it has no fraction, so it reads as 40.
    row("whole real", typeless, "40.0", 40, QStringList(all).mid(1));
}

void TestBackupRetention::storedRetentionValues()
{
    QFETCH(QString, column);
    QFETCH(QString, literal);
    QFETCH(std::optional<int>, read);
    QFETCH(QStringList, kept);

    TempDatabase db;
    const QString source = db.filePath(QStringLiteral("data"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    const QString save = db.filePath(QStringLiteral("备份"));
    const QString task = save + u'/' + TaskName;
    for (const char* day : {"2000-01-01", "2024-02-01"})
        QVERIFY(writeFile(task + u'/' + QString::fromLatin1(day) + QStringLiteral("/x"), "old"));
    // Written into the file at `db.path()`, the database `ReadAllTasks` then reads.
    QVERIFY(writeHandMadeTask(db.path(), column, literal, source, save));

    const Result<QList<TaskRecord>> rows = ModDB::ReadAllTasks();
    QVERIFY2(rows.ok(), qPrintable(rows.error));
    QCOMPARE(rows.value.size(), 1);
    QVERIFY(rows.value.first().Task_SaveDays == read);
    RecordingRunner runner;
    // `Run()` hands the job to the recording runner instead of running it, so the job is executed
    // by hand below.
    TaskArray tasks(*m_clock, runner);
    tasks.LoadTasks(rows.value);
    tasks.at(0).Run();
    QCOMPARE(runner.jobs.size(), 1);
    // The period must reach the job unchanged from the row, unknown included.
    QVERIFY(runner.jobs.first().saveDays == read);
    const BackupResult result = runner.jobs.first().execute();

    QVERIFY2(result.success, qPrintable(result.reason));
    QVERIFY(!result.partial());
    // `retentionSkipped` is empty exactly when the period was read.
    QCOMPARE(result.retentionSkipped.isEmpty(), read.has_value());
    QCOMPARE(result.reason, read ? QString() : Unreadable);
    QCOMPARE(entryNames(task), kept);
}

void TestBackupRetention::undeletableOldBackupIsReported()
{
    // Root may delete anything.
    if (RerunAsNobody())
        return;

    TempDatabase db;
    const QString source = db.filePath(QStringLiteral("data"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    const QString task = m_save + u'/' + TaskName;
    const QString old = task + QStringLiteral("/2024-01-01");
    QVERIFY(writeFile(old + QStringLiteral("/x"), "old"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-02-01/x"), "old"));
    // Today's folder exists; the task folder itself lets nothing be removed.
    QVERIFY(QDir().mkpath(task + QStringLiteral("/2024-03-05")));
    const QFile::Permissions readOnly = QFile::ReadOwner | QFile::ExeOwner;
    // `ReadOwner` and `ExeOwner` without `WriteOwner` forbid deleting entries in the task folder;
    // the run can still write into the existing 2024-03-05 folder below it.
    QVERIFY(QFile::setPermissions(task, readOnly));

    // With the default 7 days, 2024-01-01 and 2024-02-01 are both old enough to prune, and both
    // deletions fail.
    const BackupResult result = job(source).execute();
    // Write permission is restored before any check can fail, so the temporary folder can still be
    // removed afterwards.
    QVERIFY(QFile::setPermissions(task, readOnly | QFile::WriteOwner));

    QVERIFY2(result.success, qPrintable(result.reason));
    QVERIFY(!result.partial());
    QVERIFY(QFileInfo::exists(result.outputPath + QStringLiteral("/a.txt")));
    // Listed oldest first, in the same order the message names them.
    const QStringList failed{old, task + QStringLiteral("/2024-02-01")};
    QCOMPARE(result.pruneFailures, failed);
    const QString note =
        QStringLiteral("2 个过期的旧备份未能删除：“%1”、“%2”").arg(failed[0], failed[1]);
    QCOMPARE(result.reason, note);
    QCOMPARE(entryNames(task),
             (QStringList{QStringLiteral("2024-01-01"), QStringLiteral("2024-02-01"),
                          QStringLiteral("2024-03-05")}));

    // The run log keeps it for the row and --list.
    QVERIFY(ModDB::AppendRunLog(ToRunLogRecord(result)).ok());
    // Keyed by task id, giving the latest logged run of each task.
    const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults();
    QVERIFY2(last.ok(), qPrintable(last.error));
    const RunLogRecord logged = last.value.value(result.taskId);
    QVERIFY(logged.success);
    QVERIFY(!logged.partial);
    QVERIFY(logged.retentionIncomplete);
    QCOMPARE(logged.reason, note);
}

// Backups made since the last good one were all found damaged: that one stays, however
// old, and the damaged ones past the period go.
void TestBackupRetention::newestIntactBackupOutlivesDamagedOnes()
{
    const QString source = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    const QString task = m_save + u'/' + TaskName;
    QVERIFY(writeFile(task + QStringLiteral("/2024-01-01/2024-01-01 10_00_00/a.txt"), "good"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-01-02/2024-01-02 10_00_00/a.txt"), "rot"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-02-01/2024-02-01 10_00_00/a.txt"), "rot"));
    QVERIFY(writeFile(task + QStringLiteral("/2024-03-04/2024-03-04 10_00_00/a.txt"), "rot"));
    BackupJob backup = job(source);
    // With 7 days: 2024-01-01 is intact and stays however old; 2024-01-02 and 2024-02-01 are
    // damaged and past the period, so they go; 2024-03-04 is within the period; 2024-03-05 is the
    // new backup.
    backup.damagedBackups = {task + QStringLiteral("/2024-01-02/2024-01-02 10_00_00"),
                             task + QStringLiteral("/2024-02-01/2024-02-01 10_00_00"),
                             task + QStringLiteral("/2024-03-04/2024-03-04 10_00_00")};
    const BackupResult result = backup.execute();
    QVERIFY2(result.success, qPrintable(result.reason));
    QCOMPARE(entryNames(task),
             (QStringList{QStringLiteral("2024-01-01"), QStringLiteral("2024-03-04"),
                          QStringLiteral("2024-03-05")}));
}

// Builds `main` without a GUI application; the moc include below is needed because the `Q_OBJECT`
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestBackupRetention)
#include "tst_backup_retention.moc"
