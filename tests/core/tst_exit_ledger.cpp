/*
 * Checks that exit backups a killed session still owed are made once when the next session opens
 * its ExitLedger, and that a settled exit leaves nothing owed. init fills a fresh temporary
 * database with five tasks, of which only 关 and 开关 are expected to be made as exit backups. Each
 * test sets the store's marker by hand through OweExitBackups and MarkExitBackupMade to stand for
 * how far the previous session got. It then builds a BackupService, reloads its tasks and wraps it
 * in an ExitLedger. It waits for the worker to go idle and flushes results before reading the run
 * log.
 */
#include "engine/backup_service.h"
#include "engine/exit_ledger.h"
#include "engine/task_texts.h"
#include "store/exit_marker.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"
#include "tree_snapshot.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

// One task for init to insert; name is UTF-8 and also names the task's source folder and fills its
// a.txt, and enabled becomes Task_CanRun.
struct TaskSpec
{
    const char* name;
    QString timeType;
    QString time;
    bool enabled;
};

// Exit tasks and their neighbours that must never be taken for them.
const QList<TaskSpec>& taskSpecs()
{
    // Static, so every call returns the same list; its order fixes the order logged() reports
    // names in, which the expected lists in the data rows follow. 开 has only 开 in its time, 停用 is
    // not enabled and 间隔 is an interval task, so none of them may be made as an exit backup.
    static const QList<TaskSpec> specs{
        {"关", TaskText::startExit(), QStringLiteral("关"), true},
        {"开关", TaskText::startExit(), QStringLiteral("开,关"), true},
        {"开", TaskText::startExit(), QStringLiteral("开"), true},
        {"停用", TaskText::startExit(), QStringLiteral("关"), false},
        {"间隔", TaskText::interval(), QStringLiteral("3600"), true},
    };
    return specs;
}

} // namespace

class TestExitLedger : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void missedExitBackupsAreMadeOnce_data();
    void missedExitBackupsAreMadeOnce();
    void exitSequenceMarksEachBackupThenSettles();

private:
    // The task names with a backup in the run log, in task order.
    QStringList logged() const;
    int idOf(const QString& name) const { return m_ids.value(name); }

    // Held in an optional so init can build a fresh database for every test function and cleanup
    // can destroy it before the next one.
    std::optional<TempDatabase> m_db;
    // A clock the test sets by hand, so runs never depend on the wall clock.
    std::unique_ptr<ManualClock> m_clock;
    // Task name to the id InsertTask returned; idOf gives 0 for a name not in it.
    QHash<QString, int> m_ids;
};

void TestExitLedger::init()
{
    m_db.emplace();
    m_clock = std::make_unique<ManualClock>(QDateTime(QDate(2024, 3, 5), QTime(9, 0)));
    m_ids.clear();
    const QString save = m_db->filePath(QStringLiteral("备份"));
    // One save folder shared by all tasks.
    QVERIFY(QDir().mkpath(save));
    for (const TaskSpec& entry : taskSpecs()) {
        const QString name = QString::fromUtf8(entry.name);
        const QString source = m_db->filePath(QStringLiteral("源/") + name);
        // Each task backs up its own folder under 源 holding one file whose bytes are the task's
        // name.
        QVERIFY(writeFile(source + QStringLiteral("/a.txt"), entry.name));
        TaskRecord task;
        task.Task_Name = name;
        task.Task_TargetType = TaskText::folder();
        task.Task_Target = source;
        task.Task_CanRun = entry.enabled;
        task.Task_SavePath = save;
        task.Task_TimeType = entry.timeType;
        task.Task_Time = entry.time;
        task.Task_SaveDays = 7;
        const Result<int> id = ModDB::InsertTask(task);
        QVERIFY2(id.ok(), qPrintable(id.error));
        m_ids.insert(name, id.value);
    }
}

void TestExitLedger::cleanup()
{
    m_db.reset();
}

// A task counts only when it has a last run result and that result succeeded; walking taskSpecs
// instead of the hash keeps the order stable for QCOMPARE against a QStringList.
QStringList TestExitLedger::logged() const
{
    const Result<QHash<int, RunLogRecord>> last = ModDB::LastRunResults();
    QStringList names;
    for (const TaskSpec& entry : taskSpecs()) {
        const QString name = QString::fromUtf8(entry.name);
        if (last.value.contains(idOf(name)) && last.value.value(idOf(name)).success)
            names << name;
    }
    return names;
}

// owed: the previous session left exit backups owed; madeBeforeKilled: those it had already marked
// made; madeNow: what open must make, in task order. For example, 'killed during its exit' marks 关
// made, so only 开关 is left; 'killed before clearing' marks both, so nothing is made though the
// marker is still set.
void TestExitLedger::missedExitBackupsAreMadeOnce_data()
{
    QTest::addColumn<bool>("owed");
    QTest::addColumn<QStringList>("madeBeforeKilled");
    QTest::addColumn<QStringList>("madeNow");

    const QString exitOnly = QStringLiteral("关");
    const QString both = QStringLiteral("开关");
    QTest::newRow("ended in order") << false << QStringList() << QStringList();
    QTest::newRow("killed before its exit") << true << QStringList() << QStringList{exitOnly, both};
    QTest::newRow("killed during its exit") << true << QStringList{exitOnly} << QStringList{both};
    QTest::newRow("killed before clearing") << true << QStringList{exitOnly, both} << QStringList();
}

void TestExitLedger::missedExitBackupsAreMadeOnce()
{
    QFETCH(bool, owed);
    QFETCH(QStringList, madeBeforeKilled);
    QFETCH(QStringList, madeNow);

    // The owed flag is set first; rows with owed false mark nothing made either.
    if (owed)
        QVERIFY(ModDB::OweExitBackups().ok());
    for (const QString& name : madeBeforeKilled)
        QVERIFY(ModDB::MarkExitBackupMade(idOf(name)).ok());

    BackupService service(*m_clock);
    QVERIFY(service.reloadTasks().ok());
    ExitLedger ledger(service);
    QSignalSpy told(&ledger, &ExitLedger::missedBackupsMade);
    // open's count must equal the number of backups the row expects to be made now.
    const Result<int> handedIn = ledger.open();
    QVERIFY2(handedIn.ok(), qPrintable(handedIn.error));
    QCOMPARE(handedIn.value, madeNow.size());
    // The backups run on the worker; only once it is idle and results are flushed does the run log
    // hold them for logged().
    service.worker().waitUntilIdle();
    service.flushResults();

    QCOMPARE(logged(), madeNow);
    // One signal for the whole batch, and none when nothing was owed.
    QCOMPARE(told.size(), madeNow.isEmpty() ? 0 : 1);
    // This session owes its own exit backups now, none of them made.
    const Result<ModDB::ExitBackupsOwed> marker = ModDB::ReadExitBackupsOwed();
    QVERIFY(marker.ok());
    QVERIFY(marker.value.owed);
    QVERIFY(marker.value.made.isEmpty());
}

void TestExitLedger::exitSequenceMarksEachBackupThenSettles()
{
    const QSet<int> exitTasks{idOf(QStringLiteral("关")), idOf(QStringLiteral("开关"))};
    {
        BackupService service(*m_clock);
        QVERIFY(service.reloadTasks().ok());
        ExitLedger ledger(service);
        // The fresh database owes nothing, so nothing is handed in.
        QCOMPARE(ledger.open().value, 0);
        // A backup done before the exit sequence is not one of its exit backups.
        QVERIFY(service.runNow(idOf(QStringLiteral("间隔"))).has_value());
        service.worker().waitUntilIdle();

        // Called before RunExitTasks so the exit backups it starts are recorded in the marker; the
        // 间隔 run above came earlier and is left out.
        ledger.exitBegun();
        service.RunExitTasks();
        service.worker().waitUntilIdle();
        service.flushResults();
        // Were the program killed now, these would not be made again.
        const Result<ModDB::ExitBackupsOwed> marker = ModDB::ReadExitBackupsOwed();
        QVERIFY(marker.value.owed);
        QCOMPARE(marker.value.made, exitTasks);

        // settle runs while service and ledger still live; after the block both are destroyed, and
        // the marker must read as cleared.
        QVERIFY(ledger.settle().ok());
    }
    const Result<ModDB::ExitBackupsOwed> marker = ModDB::ReadExitBackupsOwed();
    QVERIFY(!marker.value.owed);
    QVERIFY(marker.value.made.isEmpty());

    BackupService service(*m_clock);
    QVERIFY(service.reloadTasks().ok());
    ExitLedger ledger(service);
    QSignalSpy told(&ledger, &ExitLedger::missedBackupsMade);
    // A later start after a settled exit hands in nothing and emits no signal.
    QCOMPARE(ledger.open().value, 0);
    service.worker().waitUntilIdle();
    service.flushResults();
    QCOMPARE(told.size(), 0);
}

QTEST_GUILESS_MAIN(TestExitLedger)
#include "tst_exit_ledger.moc"
