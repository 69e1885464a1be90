#include "engine/backup_worker.h"
#include "engine/task_texts.h"
#include "engine/verify_text.h"
#include "store/verify_log.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Verdict = VerifyLogRecord::Verdict;

namespace {

const QDateTime Start(QDate(2026, 12, 14), QTime(10, 0));

// The task's check of each backup, "<dated folder>: <verdict>", in name order.
QStringList logged(int taskId)
{
    QStringList found;
    const auto checks = ModDB::VerificationsOf(taskId);
    for (const VerifyLogRecord& check : checks.value)
        found << QFileInfo(check.backupPath).dir().dirName() + QStringLiteral(": ") +
                     QString::number(static_cast<int>(check.verdict));
    found.sort();
    return found;
}

} // namespace

// The slice of checks after a complete backup, from the worker to the log.
class TestRotatingChecks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void olderBackupsAreCheckedInTurn();
    void noChecksAfterAFailedRun();
    void stoppedChecksRecordNothing_data();
    void stoppedChecksRecordNothing();
    void aCancelledCheckEndsTheSlice();
    void checksOfTheLastRunAreKeptWhenTheWorkerGoes();
    void checksMadeElsewhereCountForTheNextJob();

private:
    BackupJob job();
    // Runs the job at the clock's time plus `days`, then waits for its slice.
    BackupResult backUp(BackupWorker& worker, int days);

    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
};

void TestRotatingChecks::init()
{
    m_db = std::make_unique<TempDatabase>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>(Start);
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("数据/Docs/a.txt")), QByteArray(3000, 'a')));
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("数据/Docs/子目录/b.txt")), "b"));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("备份"))));
}

void TestRotatingChecks::cleanup()
{
    m_clock.reset();
    m_dir.reset();
    m_db.reset();
}

BackupJob TestRotatingChecks::job()
{
    BackupJob backup;
    backup.taskId = 1;
    backup.name = QStringLiteral("文档");
    backup.targetType = TaskText::folder();
    backup.target = m_dir->filePath(QStringLiteral("数据/Docs"));
    backup.savePath = m_dir->filePath(QStringLiteral("备份"));
    backup.saveDays = 30;
    backup.clock = m_clock.get();
    return backup;
}

BackupResult TestRotatingChecks::backUp(BackupWorker& worker, int days)
{
    m_clock->set(Start.addDays(days));
    BackupResult made;
    QObject context;
    connect(
        &worker, &BackupWorker::backupFinished, &context,
        [&made](const BackupResult& result) { made = result; }, Qt::DirectConnection);
    worker.run(job());
    worker.waitUntilIdle();
    // The checks go into the log on this thread.
    QCoreApplication::processEvents();
    return made;
}

void TestRotatingChecks::olderBackupsAreCheckedInTurn()
{
    BackupWorker worker;
    QList<VerifyLogRecord> told;
    connect(&worker.checks(), &CheckRecorder::checked, this,
            [&told](const VerifyLogRecord& check) { told << check; });

    const BackupResult first = backUp(worker, 0);
    QVERIFY2(first.success && !first.partial(), qPrintable(first.reason));
    // Nothing older to read.
    QVERIFY(logged(1).isEmpty());

    // Each backup may read as much again as it wrote: the one before it.
    const BackupResult second = backUp(worker, 1);
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(logged(1), QStringList{QStringLiteral("2026-12-14: 0")});
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first().verified, Start.addDays(1));
    QCOMPARE(told.first().backupPath, QDir::cleanPath(first.outputPath));

    // Damage in the second backup; the third run reads it, never checked, first.
    QVERIFY(writeFile(second.outputPath + QStringLiteral("/a.txt"), QByteArray(3000, 'x')));
    QVERIFY(backUp(worker, 2).success);
    QCOMPARE(logged(1),
             (QStringList{QStringLiteral("2026-12-14: 0"), QStringLiteral("2026-12-15: 1")}));
    QCOMPARE(told.size(), 2);
    const VerifyLogRecord damaged = told.last();
    QCOMPARE(damaged.verdict, Verdict::Damaged);
    QCOMPARE(damaged.damagedFiles, 1);
    QVERIFY2(damaged.text.contains(QStringLiteral("a.txt")), qPrintable(damaged.text));
    QCOMPARE(ModDB::DamagedBackupPaths(1).value, QStringList{QDir::cleanPath(second.outputPath)});

    // A bigger backup reads more: the one never checked, then the one checked
    // longest ago.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("数据/Docs/c.txt")), QByteArray(3002, 'c')));
    QVERIFY(backUp(worker, 3).success);
    QCOMPARE(told.size(), 4);
    QCOMPARE(QFileInfo(told.at(2).backupPath).dir().dirName(), QStringLiteral("2026-12-16"));
    QCOMPARE(told.at(3).backupPath, QDir::cleanPath(first.outputPath));
    QCOMPARE(told.at(3).verified, Start.addDays(3));
}

void TestRotatingChecks::noChecksAfterAFailedRun()
{
    BackupWorker worker;
    QVERIFY(backUp(worker, 0).success);
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("数据"))).removeRecursively());
    QVERIFY(!backUp(worker, 1).success);
    QVERIFY(logged(1).isEmpty());
}

void TestRotatingChecks::stoppedChecksRecordNothing_data()
{
    QTest::addColumn<bool>("byExit");
    QTest::newRow("stopped") << false;
    QTest::newRow("the program's exit") << true;
}

// The exit backups still run, without their checks.
void TestRotatingChecks::stoppedChecksRecordNothing()
{
    QFETCH(bool, byExit);
    BackupWorker worker;
    QVERIFY(backUp(worker, 0).success);
    if (byExit)
        worker.cancelRestores(RestoreStop::Exiting);
    else
        worker.stopChecks();
    QVERIFY(backUp(worker, 1).success);
    QVERIFY(logged(1).isEmpty());
}

void TestRotatingChecks::aCancelledCheckEndsTheSlice()
{
    BackupWorker worker;
    for (int day = 0; day < 3; ++day)
        QVERIFY(backUp(worker, day).success);
    // A slice of two, stopped after the first.
    std::atomic<bool> cancel = false;
    SliceRun run;
    run.taskId = 1;
    run.taskFolder = m_dir->filePath(QStringLiteral("备份/文档"));
    run.budget = 1'000'000;
    run.clock = m_clock.get();
    run.cancel = &cancel;
    QList<VerifyLogRecord> checked;
    RotatingChecks::RunSlice(run, {}, [&](const VerifyLogRecord& check) {
        checked << check;
        cancel = true;
    });
    QCOMPARE(checked.size(), 1);
}

// A one-off --run ends as soon as its worker is idle: what the checks found is logged
// all the same.
void TestRotatingChecks::checksOfTheLastRunAreKeptWhenTheWorkerGoes()
{
    {
        BackupWorker worker;
        QVERIFY(backUp(worker, 0).success);
        m_clock->set(Start.addDays(1));
        worker.run(job());
        worker.waitUntilIdle();
    }
    QCOMPARE(logged(1), QStringList{QStringLiteral("2026-12-14: 0")});
}

// A backup this worker made, found damaged by --verify or 校验全部备份, is no longer
// taken for intact by the worker's next job: a copy is not shared with it.
void TestRotatingChecks::checksMadeElsewhereCountForTheNextJob()
{
    BackupWorker worker;
    const BackupResult first = backUp(worker, 0);
    QVERIFY2(first.success, qPrintable(first.reason));
    VerifyLogRecord found;
    found.taskId = 1;
    found.backupPath = QDir::cleanPath(first.outputPath);
    found.verified = Start.addSecs(60);
    found.verdict = Verdict::Damaged;
    found.damagedFiles = 1;
    worker.checks().record(found);

    m_clock->set(Start.addSecs(120));
    BackupJob sharing = job();
    sharing.linkCopies = true;
    BackupResult second;
    QObject context;
    connect(
        &worker, &BackupWorker::backupFinished, &context,
        [&second](const BackupResult& result) { second = result; }, Qt::DirectConnection);
    worker.run(sharing);
    worker.waitUntilIdle();
    QVERIFY2(second.success, qPrintable(second.reason));
    QCOMPARE(second.sharedFiles, qint64(0));
}

QTEST_GUILESS_MAIN(TestRotatingChecks)
#include "tst_rotating_checks.moc"
