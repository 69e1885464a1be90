/*
 * Tests VerifyCommand while a backup holds the worker. Gate blocks a job posted first, so the
 * verify job waits in the queue. interruptedWhileWaiting interrupts during that wait and expects
 * exit code 1 with a single error line. goneCallerStopsTheCheck destroys the command while it is
 * still queued, then lets the worker drain and delivers the pending events.
 */
#include "cli/verify_command.h"
#include "engine/backup_worker.h"
#include "engine/clock.h"
#include "store/task_record.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

// Holds the worker until released, as a backup running before the check does.
class Gate
{
public:
    // The predicate makes the wait return only once m_open is true, which also covers spurious
    // wakeups.
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    // The flag is set under the lock. notify_all then wakes the waiter, after the lock is
    // released.
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

class TestVerifyCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interruptedWhileWaiting();
    void goneCallerStopsTheCheck();
};

// Ctrl-C while the check waits behind a backup: nothing is checked, and it says so.
void TestVerifyCommand::interruptedWhileWaiting()
{
    const TempDatabase db;
    TaskRecord record;
    record.Task_Name = QStringLiteral("文档");
    record.Task_TargetType = QStringLiteral("文件夹");
    record.Task_Target = db.filePath(QStringLiteral("源"));
    record.Task_SavePath = db.filePath(QStringLiteral("备份"));
    // Two backup folders under <save path>/文档, so the message must count 2 unverified backups.
    for (const QString& day : {QStringLiteral("2026-12-13/2026-12-13 10_00_00"),
                               QStringLiteral("2026-12-14/2026-12-14 10_00_00")})
        QVERIFY(QDir().mkpath(record.Task_SavePath + QStringLiteral("/文档/") + day));
    const Result<int> id = ModDB::InsertTask(record);
    QVERIFY2(id.ok(), qPrintable(id.error));

    const SystemClock clock;
    BackupWorker worker;
    Gate gate;
    // Posted first, so the worker is busy until gate.open(). The check start() queues must wait
    // behind it.
    worker.post([&gate] { gate.wait(); });
    ConsoleRequest request;
    request.command = ConsoleRequest::Command::Verify;
    request.taskId = id.value;
    request.all = true;
    VerifyCommand command(worker, clock, request);
    QSignalSpy out(&command, &ConsoleCommand::out);
    QSignalSpy err(&command, &ConsoleCommand::err);
    QSignalSpy finished(&command, &ConsoleCommand::finished);
    command.start();
    // The interrupt comes while the check is still queued and nothing has been checked yet.
    command.interrupt();
    gate.open();
    // The check runs after the gate opens. The wait allows up to 10 s for finished.
    QVERIFY(finished.wait(10000));
    // An interrupted check finishes with code 1, writes no out lines and writes exactly one err
    // line.
    QCOMPARE(finished.first().first().toInt(), 1);
    QCOMPARE(out.size(), 0);
    QCOMPARE(err.size(), 1);
    QCOMPARE(err.first().first().toString(), QStringLiteral("校验已中断，还有 2 个备份未校验。"));
}

// A caller that went away leaves no check running for nobody.
void TestVerifyCommand::goneCallerStopsTheCheck()
{
    const TempDatabase db;
    TaskRecord record;
    record.Task_Name = QStringLiteral("文档");
    record.Task_TargetType = QStringLiteral("文件夹");
    record.Task_SavePath = db.filePath(QStringLiteral("备份"));
    QVERIFY(QDir().mkpath(record.Task_SavePath + QStringLiteral("/文档/2026-12-14/2026-12-14")));
    const Result<int> id = ModDB::InsertTask(record);
    QVERIFY(id.ok());

    const SystemClock clock;
    BackupWorker worker;
    Gate gate;
    worker.post([&gate] { gate.wait(); });
    ConsoleRequest request;
    request.command = ConsoleRequest::Command::Verify;
    request.taskId = id.value;
    {
        // The command is destroyed at the end of this block, while its check is still queued
        // behind the gate.
        VerifyCommand command(worker, clock, request);
        command.start();
    }
    gate.open();
    // Lets the queued check run to its end with no command left to hear it.
    worker.waitUntilIdle();
    // Its answer finds nobody: delivered to no one, and nothing breaks.
    QCoreApplication::processEvents();
}

QTEST_GUILESS_MAIN(TestVerifyCommand)
#include "tst_verify_command.moc"
