/*
 * Tests BackupWorker's queue: backups, restores and posted functions run one at a time in the
 * order handed in, a second backup for a task that is already waiting is merged, and waitUntilIdle
 * and the destructor both drain what is queued. quickJob and missingRestore build jobs that fail
 * at once, Gate blocks the worker on a promise so several items pile up before any runs, and
 * Recorder logs each signal along with the thread it ran on. Signals are taken queued, so the
 * QTRY_ macros have to spin the test thread's event loop before any result shows up.
 */
#include "engine/backup_worker.h"
#include "engine/task_texts.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <future>

namespace {

// A job that fails at once (its name can't be a folder), so the test sees its
// result without touching the disk.
BackupJob quickJob(int taskId, const Clock& clock)
{
    BackupJob job;
    job.taskId = taskId;
    job.name = QStringLiteral("a/b");
    // The job keeps a pointer to the caller's clock, so the clock must outlive the job's run.
    job.clock = &clock;
    return job;
}

// A restore that fails at once: its backup is missing.
RestoreJob missingRestore(const QString& backupPath)
{
    RestoreJob job;
    job.targetType = TaskText::folder();
    job.target = QStringLiteral("/nowhere/Docs");
    job.compressed = true;
    job.backupPath = backupPath;
    job.restoreFolder = QStringLiteral("/nowhere");
    return job;
}

// Takes the worker's signals as a window does, queued, and notes what came in
// and on which thread it ran.
class Recorder final : public QObject
{
public:
    explicit Recorder(BackupWorker& worker)
    {
        // Queued connections deliver each signal into the test thread's event loop, which is why
        // the checks wait with QTRY_ or processEvents.
        const auto queued = Qt::QueuedConnection;
        connect(
            &worker, &BackupWorker::backupStarted, this,
            [this](int taskId) { note(QStringLiteral("backup started %1").arg(taskId)); }, queued);
        connect(
            &worker, &BackupWorker::backupFinished, this,
            [this](const BackupResult& result) {
                backups << result;
                note(QStringLiteral("backup finished %1").arg(result.taskId));
            },
            queued);
        connect(
            &worker, &BackupWorker::restoreStarted, this,
            [this](quint64 id) { note(QStringLiteral("restore started %1").arg(id)); }, queued);
        connect(
            &worker, &BackupWorker::restoreProgress, this,
            [this](quint64 id, qint64 files, qint64) {
                // Only the file count is kept; the tests just check that some progress arrived.
                progress << files;
                note(QStringLiteral("restore progress %1").arg(id));
            },
            queued);
        connect(
            &worker, &BackupWorker::restoreFinished, this,
            [this](const RestoreResult& result) {
                restores << result;
                note(QStringLiteral("restore finished %1").arg(result.requestId));
            },
            queued);
        connect(
            &worker, &BackupWorker::idle, this, [this] { note(QStringLiteral("idle")); }, queued);
    }

    // The events without progress and idle, whose count depends on timing.
    QStringList startsAndEnds() const
    {
        QStringList found;
        for (const QString& event : events)
            if (event.contains(QLatin1String("started")) ||
                event.contains(QLatin1String("finished")))
                found << event;
        return found;
    }

    QStringList events;
    QList<QThread*> threads;
    QList<BackupResult> backups;
    QList<RestoreResult> restores;
    QList<qint64> progress;

private:
    void note(const QString& event)
    {
        events << event;
        // The thread is noted with each event so that a test can check every slot ran on the
        // receiver's thread.
        threads << QThread::currentThread();
    }
};

// Holds the worker until released, so what is handed in meanwhile waits.
struct Gate
{
    explicit Gate(BackupWorker& worker)
    {
        // The shared future is copied into the posted function, so it stays valid while the worker
        // waits on it; everything handed in after this queues behind it.
        worker.post([gate = release.get_future().share()] { gate.wait(); });
    }
    // Declared after the worker, the gate is destroyed first, so a case that fails before open()
    // still frees the worker before the worker is destroyed.
    ~Gate() { open(); }
    void open()
    {
        // set_value may run only once, and a second call throws, so opened guards against it.
        if (!opened)
            release.set_value();
        opened = true;
    }

    std::promise<void> release;
    bool opened = false;
};

} // namespace

class TestBackupWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsInOrderAndDropsASecondWaitingJob();
    void ticketsNameTheJobThatMakesTheBackup();
    void waitUntilIdleCoversPostedWork();
    void destroyingRunsEveryWaitingItem();
    void restoreRunsInTurnAfterTheBackupsBeforeIt();
    void restoreSignalsArriveOnTheReceiversThread();
    void failingRestoreReportsItsReason_data();
    void failingRestoreReportsItsReason();

private:
    // Jobs handed in read what is known of their task's backups.
    TempDatabase m_database;
};

void TestBackupWorker::runsInOrderAndDropsASecondWaitingJob()
{
    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    BackupWorker worker;
    Recorder recorder(worker);

    Gate gate(worker);
    worker.run(quickJob(3, clock));
    worker.run(quickJob(1, clock));
    // Task 3's first job still waits behind the gate, so this one is dropped and three results
    // come back, for 3, 1 and 2.
    worker.run(quickJob(3, clock));
    worker.run(quickJob(2, clock));
    QVERIFY(!worker.isIdle());
    gate.open();

    worker.waitUntilIdle();
    QVERIFY(worker.isIdle());
    QTRY_COMPARE(recorder.backups.size(), 3);
    QList<int> ids;
    for (const BackupResult& result : recorder.backups)
        ids << result.taskId;
    QCOMPARE(ids, (QList<int>{3, 1, 2}));
    // The "a/b" name makes this job fail.
    QVERIFY(!recorder.backups.first().success);
    QTRY_VERIFY(recorder.events.contains(QStringLiteral("idle")));
}

void TestBackupWorker::ticketsNameTheJobThatMakesTheBackup()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("源"));
    QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    BackupJob held;
    held.taskId = 7;
    held.name = QStringLiteral("文档");
    held.targetType = TaskText::folder();
    held.target = source;
    held.savePath = dir.filePath(QStringLiteral("备份"));
    QDir().mkpath(held.savePath);
    held.clock = &clock;
    // Copies nothing and stays in the middle of the backup until released.
    held.transfer = [released](const QString&, const QString&, const TransferOptions&) {
        released.wait();
        return TransferResult{};
    };

    BackupWorker worker;
    Recorder recorder(worker);
    const quint64 running = worker.run(held);
    // Waiting for the start ensures the running job has already read task 7 before more requests
    // come in.
    QTRY_VERIFY(recorder.events.contains(QStringLiteral("backup started 7")));
    // The running job has read the task already: a new request needs a job of its own,
    // and the next one is merged into that waiting job.
    const quint64 next = worker.run(held);
    QVERIFY(next != running);
    QCOMPARE(worker.run(held), next);
    release.set_value();

    worker.waitUntilIdle();
    QTRY_COMPARE(recorder.backups.size(), 2);
    QCOMPARE(recorder.backups[0].jobId, running);
    QCOMPARE(recorder.backups[1].jobId, next);
    // Once the queue is empty no waiting job is left to merge into, so the new request gets a new
    // id.
    QVERIFY(worker.run(quickJob(7, clock)) != next);
}

void TestBackupWorker::waitUntilIdleCoversPostedWork()
{
    BackupWorker worker;
    std::atomic<int> done = 0;
    for (int i = 0; i < 5; ++i)
        worker.post([&done] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++done;
        });
    worker.waitUntilIdle();
    // waitUntilIdle returns only after all five posted functions, each sleeping 20 ms, have run.
    QCOMPARE(done.load(), 5);
}

void TestBackupWorker::destroyingRunsEveryWaitingItem()
{
    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    std::atomic<int> finished = 0;
    std::atomic<int> posted = 0;
    {
        BackupWorker worker;
        // A direct connection counts results on the worker's own thread, since no event loop runs
        // here; the counters are atomic for that reason.
        connect(
            &worker, &BackupWorker::backupFinished, &worker,
            [&finished](const BackupResult&) { ++finished; }, Qt::DirectConnection);
        // Still running when the worker is destroyed, with the rest waiting behind it.
        worker.post([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
        worker.run(quickJob(1, clock));
        worker.post([&posted] { ++posted; });
        worker.run(quickJob(2, clock));
    }
    // Leaving the block destroys the worker, which still runs both waiting jobs and the posted
    // function.
    QCOMPARE(finished.load(), 2);
    QCOMPARE(posted.load(), 1);
}

void TestBackupWorker::restoreRunsInTurnAfterTheBackupsBeforeIt()
{
    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    BackupWorker worker;
    Recorder recorder(worker);

    Gate gate(worker);
    worker.run(quickJob(1, clock));
    const quint64 first = worker.restore(missingRestore(QStringLiteral("/nowhere/1.zip")));
    worker.run(quickJob(2, clock));
    // Task 1's backup still waits ahead of the restore: this one is dropped.
    worker.run(quickJob(1, clock));
    const quint64 second = worker.restore(missingRestore(QStringLiteral("/nowhere/2.zip")));
    QVERIFY(first != second);
    // The gate still holds the worker, so processEvents delivers nothing and no event has been
    // recorded yet.
    QCoreApplication::processEvents();
    QVERIFY(recorder.events.isEmpty());
    gate.open();

    worker.waitUntilIdle();
    QTRY_COMPARE(recorder.restores.size(), 2);
    // Each restore runs after the backups handed in before it, and the dropped second backup for
    // task 1 leaves no events of its own.
    const QStringList expected{
        QStringLiteral("backup started 1"),
        QStringLiteral("backup finished 1"),
        QStringLiteral("restore started %1").arg(first),
        QStringLiteral("restore finished %1").arg(first),
        QStringLiteral("backup started 2"),
        QStringLiteral("backup finished 2"),
        QStringLiteral("restore started %1").arg(second),
        QStringLiteral("restore finished %1").arg(second),
    };
    QCOMPARE(recorder.startsAndEnds(), expected);
    QVERIFY(recorder.restores[0].transfer.error.contains(QStringLiteral("/nowhere/1.zip")));
    QVERIFY(recorder.restores[1].transfer.error.contains(QStringLiteral("/nowhere/2.zip")));
}

void TestBackupWorker::restoreSignalsArriveOnTheReceiversThread()
{
    QTemporaryDir dir;
    const QString docs = dir.filePath(QStringLiteral("数据/Docs"));
    QVERIFY(writeFile(docs + QStringLiteral("/a.txt"), "a"));
    QVERIFY(writeFile(docs + QStringLiteral("/子目录/b.txt"), QByteArray(100000, 'b')));
    const auto original = snapshotTree(docs);

    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    BackupJob backup;
    backup.taskId = 1;
    backup.name = QStringLiteral("文档");
    backup.targetType = TaskText::folder();
    backup.target = docs;
    backup.canRar = true;
    backup.savePath = dir.filePath(QStringLiteral("备份"));
    QDir().mkpath(backup.savePath);
    backup.saveDays = 7;
    backup.clock = &clock;

    BackupWorker worker;
    Recorder recorder(worker);
    worker.run(backup);
    QTRY_COMPARE(recorder.backups.size(), 1);
    QVERIFY2(recorder.backups.first().success, qPrintable(recorder.backups.first().reason));

    RestoreJob restore;
    restore.targetType = TaskText::folder();
    restore.target = docs;
    restore.compressed = true;
    // Restores from the file that the successful backup reported.
    restore.backupPath = recorder.backups.first().outputPath;
    restore.restoreFolder = dir.filePath(QStringLiteral("恢复"));
    // The test thread moves the clock while the worker may read it.
    clock.advanceSeconds(1);
    const quint64 id = worker.restore(restore);

    QTRY_COMPARE(recorder.restores.size(), 1);
    const RestoreResult& result = recorder.restores.first();
    QCOMPARE(result.requestId, id);
    QVERIFY2(result.ok(), qPrintable(result.transfer.error));
    // Two files come back, a.txt and the one in the subfolder, and the restored tree must match
    // the snapshot taken before the backup.
    QCOMPARE(result.transfer.files, 2);
    QCOMPARE(snapshotTree(dir.filePath(QStringLiteral("恢复/Docs"))), original);

    QVERIFY(recorder.events.contains(QStringLiteral("restore started %1").arg(id)));
    QVERIFY(!recorder.progress.isEmpty());
    for (QThread* thread : recorder.threads)
        QCOMPARE(thread, QThread::currentThread());
}

void TestBackupWorker::failingRestoreReportsItsReason_data()
{
    // The name of the backup file, the restore folder (empty for none), and text that the reported
    // error must contain.
    QTest::addColumn<QString>("backup"); // below the temporary folder
    QTest::addColumn<QString>("folder"); // the same; "" for none
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing backup") << "gone.zip"
                                    << "恢复"
                                    << "gone.zip";
    QTest::newRow("damaged archive") << "damaged.zip"
                                     << "恢复"
                                     << "已损坏";
    QTest::newRow("no restore folder") << "damaged.zip"
                                       << ""
                                       << "没有设置恢复到的文件夹";
}

void TestBackupWorker::failingRestoreReportsItsReason()
{
    QFETCH(QString, backup);
    QFETCH(QString, folder);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    // "PK\3\4" is a zip local file header signature; text follows it, so the file looks like a zip
    // and cannot be read as one.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("damaged.zip")), "PK\3\4 not really"));
    RestoreJob job = missingRestore(dir.filePath(backup));
    // An empty column leaves the restore folder unset.
    job.restoreFolder = folder.isEmpty() ? QString() : dir.filePath(folder);

    BackupWorker worker;
    Recorder recorder(worker);
    const quint64 id = worker.restore(job);
    QTRY_COMPARE(recorder.restores.size(), 1);
    QCOMPARE(recorder.restores.first().requestId, id);
    QVERIFY(!recorder.restores.first().ok());
    QVERIFY2(recorder.restores.first().transfer.error.contains(reason),
             qPrintable(recorder.restores.first().transfer.error));
}

QTEST_GUILESS_MAIN(TestBackupWorker)
#include "tst_backup_worker.moc"
