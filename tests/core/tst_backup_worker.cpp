#include "engine/backup_worker.h"

#include <QSignalSpy>
#include <QTest>

#include <future>

namespace {

// A job that fails at once (its name can't be a folder), so the test sees its
// result without touching the disk.
BackupJob quickJob(int taskId, const Clock& clock)
{
    BackupJob job;
    job.taskId = taskId;
    job.name = QStringLiteral("a/b");
    job.clock = &clock;
    return job;
}

QList<int> finishedIds(const QSignalSpy& spy)
{
    QList<int> ids;
    for (const QList<QVariant>& arguments : spy)
        ids.append(arguments.first().value<BackupResult>().taskId);
    return ids;
}

} // namespace

class TestBackupWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsInOrderAndDropsASecondWaitingJob();
    void waitUntilIdleCoversPostedWork();
};

void TestBackupWorker::runsInOrderAndDropsASecondWaitingJob()
{
    ManualClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    BackupWorker worker;
    QSignalSpy finished(&worker, &BackupWorker::backupFinished);
    QSignalSpy idle(&worker, &BackupWorker::idle);

    // Hold the worker so the jobs below all wait.
    std::promise<void> release;
    worker.post([gate = release.get_future().share()] { gate.wait(); });
    worker.run(quickJob(3, clock));
    worker.run(quickJob(1, clock));
    worker.run(quickJob(3, clock));
    worker.run(quickJob(2, clock));
    QVERIFY(!worker.isIdle());
    release.set_value();

    worker.waitUntilIdle();
    QVERIFY(worker.isIdle());
    QTRY_COMPARE(finished.size(), 3);
    QCOMPARE(finishedIds(finished), (QList<int>{3, 1, 2}));
    QVERIFY(!finished.first().first().value<BackupResult>().success);
    QTRY_VERIFY(idle.size() >= 1);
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
    QCOMPARE(done.load(), 5);
}

QTEST_GUILESS_MAIN(TestBackupWorker)
#include "tst_backup_worker.moc"
