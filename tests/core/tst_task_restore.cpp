/*
 * Tests MakeRestoreJob, which turns a RestoreTask and the user's RestoreChoices into a RestoreJob,
 * and the job's execute. Each test gets a TempDatabase, so run-log rows from ModDB::AppendRunLog
 * and task rows from ModDB::InsertTask are visible to the job. A QTemporaryDir holds save folders
 * laid out as task name, day, then timestamp. The cases cover which backup is proposed when none
 * is chosen, how a partial newest backup gives way with a note, the refusals when no fitting
 * backup exists, and refusing a backup inside another task's folder.
 */
#include "engine/backup_notes.h"
#include "engine/task_restore.h"
#include "engine/task_texts.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

namespace {

constexpr int TaskId = 7;
// The task name and day folder, with slashes at both ends so save + Day + a timestamp forms a
// path.
const QString Day = QStringLiteral("/文档/2024-03-05/");

// A backup made and logged as a run of the task.
bool logBackup(const QString& path, bool partial, const QString& reason = {})
{
    RunLogRecord record;
    record.taskId = TaskId;
    record.taskName = QStringLiteral("文档");
    record.started = record.finished = QDateTime::currentDateTime();
    record.success = true;
    record.partial = partial;
    record.reason = reason;
    record.outputPath = path;
    // Returns whether the row was stored, so callers can QVERIFY it. partial and reason mark an
    // incomplete run.
    return ModDB::AppendRunLog(record).ok();
}

QStringList leftOut(int count)
{
    // Builds count distinct left-out lines for BackupNotes::reason; the rows expect the job to
    // report exactly count files as missing.
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << QStringLiteral("“/data/Docs/%1.txt”：文件已不存在").arg(i);
    return files;
}

RestoreTask folderTask(const QString& save, bool compressed = false)
{
    // Fields not named keep RestoreTask's defaults.
    return {.id = TaskId,
            .name = QStringLiteral("文档"),
            .targetType = TaskText::folder(),
            .target = QStringLiteral("/data/Docs"),
            .compressed = compressed,
            .savePath = save};
}

} // namespace

// The restore the window starts and --restore does: what is chosen is kept as
// given, what is not is proposed from the task and its run log.
class TestTaskRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choicesOverProposals_data();
    void choicesOverProposals();
    void partialNewestGivesWay_data();
    void partialNewestGivesWay();
    void noBackupYet_data();
    void noBackupYet();
    void otherTasksFoldersAreRefused();
};

void TestTaskRestore::choicesOverProposals_data()
{
    QTest::addColumn<std::optional<QString>>("backup");
    QTest::addColumn<std::optional<QString>>("folder");
    // Below the save path, or as given.
    QTest::addColumn<QString>("expectedBackup");
    QTest::addColumn<QString>("expectedFolder"); // "" for the target's parent

    const std::optional<QString> none;
    // The log names the older copy, which beats the newer one it doesn't know.
    QTest::newRow("nothing chosen")
        << none << none << Day + QStringLiteral("2024-03-05 10_00_00") << "";
    // A chosen backup is used as given, even a path that does not exist, while the folder is still
    // proposed.
    QTest::newRow("backup chosen")
        << std::optional<QString>(QStringLiteral("/b/x")) << none << "/b/x"
        << "";
    // The window hands over its field as it is: an empty one is refused, not filled.
    QTest::newRow("empty backup kept") << std::optional<QString>(QStringLiteral("")) << none << ""
                                       << "";
    // A chosen folder replaces the target's parent, while the backup is still proposed from the
    // log.
    QTest::newRow("folder chosen") << none << std::optional<QString>(QStringLiteral("/r"))
                                   << Day + QStringLiteral("2024-03-05 10_00_00") << "/r";
}

void TestTaskRestore::choicesOverProposals()
{
    QFETCH(std::optional<QString>, backup);
    QFETCH(std::optional<QString>, folder);
    QFETCH(QString, expectedBackup);
    QFETCH(QString, expectedFolder);

    TempDatabase database;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString save = dir.filePath(QStringLiteral("save"));
    const QString logged = save + Day + QStringLiteral("2024-03-05 10_00_00");
    const QString newer = save + Day + QStringLiteral("2024-03-05 12_00_00");
    QVERIFY(QDir().mkpath(logged));
    QVERIFY(QDir().mkpath(newer));
    // The 11:00 zip is newer than the logged copy, yet it is not proposed for this uncompressed
    // task.
    QVERIFY(writeFile(save + Day + QStringLiteral("2024-03-05 11_00_00.zip"), "zip"));
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    // The newer copy's mtime is moved an hour ahead and its access time is left alone with
    // UTIME_OMIT. It is still not proposed, because the logged copy wins.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {later.toSecsSinceEpoch(), 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(newer).constData(), times, 0) == 0);
    RunLogRecord record;
    record.taskId = TaskId;
    record.taskName = QStringLiteral("文档");
    record.started = record.finished = QDateTime::currentDateTime();
    record.success = true;
    record.outputPath = logged;
    QVERIFY(ModDB::AppendRunLog(record).ok());

    const RestoreTask task{.id = TaskId,
                           .name = QStringLiteral("文档"),
                           .targetType = TaskText::folder(),
                           .target = dir.filePath(QStringLiteral("data/Docs")),
                           .compressed = false,
                           .savePath = save};
    RestoreChoices chosen;
    chosen.backupPath = backup;
    chosen.restoreFolder = folder;
    const RestoreJob job = MakeRestoreJob(task, chosen);

    QCOMPARE(job.compressed, task.compressed);
    // Rows below the save path are written as Day paths and prefixed with save here; others are
    // compared as given.
    QCOMPARE(job.backupPath,
             expectedBackup.startsWith(Day) ? save + expectedBackup : expectedBackup);
    // An empty expected folder stands for the target's parent, the data folder.
    QCOMPARE(job.restoreFolder,
             expectedFolder.isEmpty() ? dir.filePath(QStringLiteral("data")) : expectedFolder);
    // What the restore checks its backup against: the task folder is never one.
    QCOMPARE(job.savePath, save);
    QCOMPARE(job.taskName, task.name);
    QCOMPARE(job.target, task.target);
    QCOMPARE(job.targetType, task.targetType);
}

void TestTaskRestore::partialNewestGivesWay_data()
{
    QTest::addColumn<QString>("reason"); // of the partial run
    QTest::addColumn<bool>("chosen");    // the partial backup given as --from
    QTest::addColumn<QString>("missing");

    QTest::newRow("files left out")
        << BackupNotes::reason(leftOut(3), {}) << false << "缺少 3 个文件";
    // Counts above 999 are shown with a thousands separator, 1,234.
    QTest::newRow("many left out")
        << BackupNotes::reason(leftOut(1234), {}) << false << "缺少 1,234 个文件";
    // A shrink note beside the listed files does not change the count taken from the list.
    QTest::newRow("left out after a shrink")
        << BackupNotes::reason(leftOut(2), {}, {}, {}, BackupNotes::ListedInReason,
                               BackupNotes::shrinkNote(500, 100))
        << false << "缺少 2 个文件";
    // Fewer files than before, none of them unreadable: how many are missing is unknown.
    QTest::newRow("shrunk only") << BackupNotes::shrinkNote(500, 100) << false << "缺少部分文件";
    // When the partial backup is chosen explicitly it is used, partialNewest stays empty and no
    // note is made.
    QTest::newRow("chosen") << BackupNotes::reason(leftOut(3), {}) << true << "";
}

void TestTaskRestore::partialNewestGivesWay()
{
    QFETCH(QString, reason);
    QFETCH(bool, chosen);
    QFETCH(QString, missing);

    TempDatabase database;
    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("save"));
    const QString complete = save + Day + QStringLiteral("2024-03-05 10_00_00");
    const QString partial = save + Day + QStringLiteral("2024-03-05 12_00_00");
    QVERIFY(QDir().mkpath(complete));
    QVERIFY(QDir().mkpath(partial));
    QVERIFY(logBackup(complete, false));
    // The complete copy at 10:00 and the partial one at 12:00 are both logged, with the partial
    // one newer.
    QVERIFY(logBackup(partial, true, reason));

    RestoreChoices choices;
    if (chosen)
        choices.backupPath = partial;
    const RestoreJob job = MakeRestoreJob(folderTask(save), choices);
    if (chosen) {
        QCOMPARE(job.backupPath, partial);
        QVERIFY(!job.partialNewest);
        QCOMPARE(job.note, QString());
        return;
    }
    QCOMPARE(job.backupPath, complete);
    QVERIFY(job.partialNewest);
    QCOMPARE(job.partialNewest->path, partial);
    QCOMPARE(job.partialNewest->missing, missing);
    // Both log rows carry the current time, so the time of the complete copy comes from its folder
    // name.
    QCOMPARE(job.partialNewest->completeMade, QStringLiteral("2024-03-05 10:00:00"));
    // The note combines the missing text with the time of the complete copy the job switched to.
    QCOMPARE(job.note,
             QStringLiteral("最新的备份不完整（%1），已改用 2024-03-05 10:00:00 的完整备份")
                 .arg(missing));
}

void TestTaskRestore::noBackupYet_data()
{
    QTest::addColumn<QStringList>("entries"); // below the save path; a trailing "/" for folders
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<std::optional<QString>>("backup");
    QTest::addColumn<QString>("refusal");

    const std::optional<QString> none;
    const QString notYet = QStringLiteral("任务“文档”还没有备份");
    QTest::newRow("no task folder") << QStringList() << false << none << notYet;
    // A day folder with nothing in it gets the same refusal as no folder at all.
    QTest::newRow("empty dated folder") << QStringList{Day} << false << none << notYet;
    // An empty choice with no backups reports that there is none yet, rather than that nothing was
    // chosen.
    QTest::newRow("no backup chosen either")
        << QStringList() << false << std::optional<QString>(QString()) << notYet;
    // A backup of the other kind is not offered; the refusal says which kind exists.
    QTest::newRow("only zips, task copies")
        << QStringList{Day + QStringLiteral("2024-03-05 10_00_00.zip")} << false << none
        << "任务“文档”没有未压缩的备份，只有压缩的备份";
    QTest::newRow("only copies, task zips")
        << QStringList{Day + QStringLiteral("2024-03-05 10_00_00/")} << true << none
        << "任务“文档”没有压缩的备份，只有未压缩的备份";
    // There is one to choose: the empty choice is refused as such.
    QTest::newRow("backups but none chosen")
        << QStringList{Day + QStringLiteral("2024-03-05 10_00_00/")} << false
        << std::optional<QString>(QString()) << "";
}

void TestTaskRestore::noBackupYet()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, compressed);
    QFETCH(std::optional<QString>, backup);
    QFETCH(QString, refusal);

    TempDatabase database;
    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("save"));
    QVERIFY(QDir().mkpath(save));
    for (const QString& entry : entries)
        QVERIFY(entry.endsWith(u'/') ? QDir().mkpath(save + entry) : writeFile(save + entry, "z"));

    RestoreChoices choices;
    choices.backupPath = backup;
    const RestoreJob job = MakeRestoreJob(folderTask(save, compressed), choices);
    // Nothing that is not a backup is put forward as one.
    QCOMPARE(job.backupPath, QString());
    QCOMPARE(job.refusal, refusal);
    const TransferResult result = job.execute();
    // execute reports the refusal as its error. With no refusal and an empty choice, it reports
    // that no backup was chosen.
    QCOMPARE(result.error,
             refusal.isEmpty() ? QStringLiteral("没有选择要恢复的备份文件") : refusal);
}

// The job knows every task's folder from the settings, not only its own.
void TestTaskRestore::otherTasksFoldersAreRefused()
{
    TempDatabase database;
    QTemporaryDir dir;
    const QString save = dir.filePath(QStringLiteral("save"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    TaskRecord other;
    other.Task_Name = QStringLiteral("照片");
    other.Task_TargetType = TaskText::folder();
    other.Task_Target = dir.filePath(QStringLiteral("data/Photos"));
    other.Task_SavePath = elsewhere;
    QVERIFY(ModDB::InsertTask(other).ok());
    // The other task's folder holds a real dated copy, so the refusal comes from whose folder it
    // is, not from it being empty.
    QVERIFY(QDir().mkpath(elsewhere + QStringLiteral("/照片/2024-03-05/2024-03-05 10_00_00")));

    RestoreChoices choices;
    choices.backupPath = elsewhere;
    const RestoreJob job = MakeRestoreJob(folderTask(save), choices);
    // The job reads task folders from the task table, which here holds only the inserted task.
    QCOMPARE(job.taskFolders.size(), 1);
    const TransferResult result = job.execute();
    // Only the fixed part of the error is matched, since the full text holds temporary paths.
    // QVERIFY2 prints the whole text on failure.
    QVERIFY2(result.error.contains(QStringLiteral("中有任务“照片”的任务文件夹")),
             qPrintable(result.error));
}

QTEST_GUILESS_MAIN(TestTaskRestore)
#include "tst_task_restore.moc"
