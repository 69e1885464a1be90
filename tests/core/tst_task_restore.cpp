#include "engine/task_restore.h"
#include "engine/task_texts.h"
#include "store/run_log.h"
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
const QString Day = QStringLiteral("/文档/2024-03-05/");

} // namespace

// The restore the window starts and --restore does: what is chosen is kept as
// given, what is not is proposed from the task and its run log.
class TestTaskRestore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choicesOverProposals_data();
    void choicesOverProposals();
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
    QTest::newRow("backup chosen")
        << std::optional<QString>(QStringLiteral("/b/x")) << none << "/b/x"
        << "";
    // The window hands over its field as it is: an empty one is refused, not filled.
    QTest::newRow("empty backup kept") << std::optional<QString>(QStringLiteral("")) << none << ""
                                       << "";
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
    QVERIFY(writeFile(save + Day + QStringLiteral("2024-03-05 11_00_00.zip"), "zip"));
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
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
    QCOMPARE(job.backupPath,
             expectedBackup.startsWith(Day) ? save + expectedBackup : expectedBackup);
    QCOMPARE(job.restoreFolder,
             expectedFolder.isEmpty() ? dir.filePath(QStringLiteral("data")) : expectedFolder);
    // What the restore checks its backup against: the task folder is never one.
    QCOMPARE(job.savePath, save);
    QCOMPARE(job.taskName, task.name);
    QCOMPARE(job.target, task.target);
    QCOMPARE(job.targetType, task.targetType);
}

QTEST_GUILESS_MAIN(TestTaskRestore)
#include "tst_task_restore.moc"
