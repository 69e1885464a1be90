/*
 * Tests the scheduler's once-a-second tick over a TaskArray for interval tasks, daily time points
 * and start or exit triggers. Fixture ties a ManualClock the test moves by hand to a
 * RecordingRunner, whose jobs list collects every BackupJob handed over, and to the array loaded
 * from TaskRecords; tickUntil steps second by second and reports when jobs came, while tickAt
 * jumps to one time and ticks once. The tests check how many jobs and in what order, the NextTime
 * text, the IsStart and IsExit flags and the content of a handed-over job. The last test measures
 * one tick over a thousand tasks built directly with clsTask.
 */
#include "engine/scheduler.h"
#include "engine/task_array.h"
#include "engine/task_texts.h"
#include "recording_runner.h"

#include <QTest>

#include <memory>
#include <vector>

namespace {

// Second precision, so at gives whole-second times; text that does not match gives an invalid
// QDateTime.
const QString Format = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, Format);
}

// Fields not set here keep TaskRecord's defaults; tasks are enabled unless told otherwise.
TaskRecord task(int id, const QString& timeType, const QString& time, bool enabled = true)
{
    TaskRecord row;
    row.Task_Id = id;
    row.Task_Name = QStringLiteral("任务%1").arg(id);
    row.Task_TargetType = TaskText::folder();
    row.Task_Target = QStringLiteral("/data");
    row.Task_CanRun = enabled;
    row.Task_SavePath = QStringLiteral("/backup");
    row.Task_TimeType = timeType;
    row.Task_Time = time;
    return row;
}

// A clock, a runner that records and the array, loaded at a given time.
struct Fixture
{
    explicit Fixture(const QString& start) : clock(at(start)) {}

    // Ticks once a second from the clock's time through `until`; returns the
    // seconds after `from` at which a job was handed over.
    QList<qint64> tickUntil(const QString& until)
    {
        // Offsets are counted from the clock's time at the call, so the first tick is offset 0.
        const QDateTime from = clock.now();
        QList<qint64> runs;
        // Inclusive of until: from 14:07:09 through 14:07:19 this ticks eleven times, offsets 0 to
        // 10.
        while (clock.now() <= at(until)) {
            const qsizetype before = runner.jobs.size();
            Scheduler::Tick(tasks, clock.now());
            // Every job added during one tick is recorded, so two jobs in the same tick give the
            // same offset twice.
            for (qsizetype i = before; i < runner.jobs.size(); ++i)
                runs.append(from.secsTo(clock.now()));
            clock.advanceSeconds(1);
        }
        return runs;
    }

    void tickAt(const QString& when)
    {
        // The clock is moved, not stepped, so the ticks in between never happen, as when the
        // machine sleeps.
        clock.set(at(when));
        Scheduler::Tick(tasks, clock.now());
    }

    ManualClock clock;
    RecordingRunner runner;
    // Built from clock and runner, which are declared above it and so are constructed first.
    TaskArray tasks{clock, runner};
};

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void interval_data();
    void interval();
    void intervalClockSetBack();
    void zeroIntervalRunsOnceInASecond();
    void longestIntervalComesDue();
    void timePoints_data();
    void timePoints();
    void missedTimePointIsCaughtUpOnce();
    void startAndExitTriggersRunOnce();
    void startAndExitBothArmedRunsTwice();
    void disabledTaskKeepsStartArmedUntilEnabled();
    void disabledTaskNeverRunsButRunStillWorks();
    void tasksRunInArrayOrder();
    void jobIsASnapshotOfTheTask();
    void benchmarkTickOfAThousandTasks();
};

void TestScheduler::interval_data()
{
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QList<qint64>>("runs");

    // The first tick runs at once; a 5-second interval then runs at 5 and 10 within the 11 ticks.
    QTest::newRow("first tick, then every 5 s") << "5" << QList<qint64>{0, 5, 10};
    QTest::newRow("zero runs every tick") << "0" << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("below half a second runs every tick")
        << "0.4" << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The list says "不会自动备份" for these.
    QTest::newRow("negative never runs") << "-5" << QList<qint64>{};
    QTest::newRow("negative rounding to 0 never runs") << "-0.4" << QList<qint64>{};
    // 4.5 rounds to the even 4 and 3.5 up to the even 4, so both run at 0, 4 and 8.
    QTest::newRow("half rounds to even, down") << "4.5" << QList<qint64>{0, 4, 8};
    QTest::newRow("half rounds to even, up") << "3.5" << QList<qint64>{0, 4, 8};
    // 1800 seconds exceed the 10-second window, so only the first tick's run is seen.
    QTest::newRow("longer than the window") << "1800" << QList<qint64>{0};
    QTest::newRow("not a number never runs") << "abc" << QList<qint64>{};
    QTest::newRow("empty never runs") << "" << QList<qint64>{};
    // The largest 32-bit int still runs.
    QTest::newRow("the longest interval") << "2147483647" << QList<qint64>{0};
    // 1000000 hours: the list shows it as invalid, so it must not run either.
    QTest::newRow("past the longest never runs") << "3600000000" << QList<qint64>{};
}

void TestScheduler::interval()
{
    QFETCH(QString, seconds);
    QFETCH(QList<qint64>, runs);

    Fixture f(QStringLiteral("2024-03-05 14:07:09"));
    f.tasks.LoadTasks({task(1, TaskText::interval(), seconds)});
    QCOMPARE(f.tickUntil(QStringLiteral("2024-03-05 14:07:19")), runs);
}

void TestScheduler::intervalClockSetBack()
{
    Fixture f(QStringLiteral("2024-03-05 14:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::interval(), QStringLiteral("1800"))});
    f.tickAt(QStringLiteral("2024-03-05 14:00:00"));
    f.tickAt(QStringLiteral("2024-03-05 14:10:00"));
    // The run at 14:00 makes 14:10 not due, since 1800 seconds have not passed.
    QCOMPARE(f.runner.jobs.size(), 1);
    // The clock goes back an hour: waiting for the old time would silence the task.
    f.tickAt(QStringLiteral("2024-03-05 13:00:00"));
    QCOMPARE(f.runner.jobs.size(), 2);
    // Going back sets the last run to the new time, so the next run is due 1800 seconds later, at
    // 13:30:00 and not at 13:29:59.
    QCOMPARE(f.tasks.at(0).LastRunTime(), at(QStringLiteral("2024-03-05 13:00:00")));
    f.tickAt(QStringLiteral("2024-03-05 13:29:59"));
    QCOMPARE(f.runner.jobs.size(), 2);
    f.tickAt(QStringLiteral("2024-03-05 13:30:00"));
    QCOMPARE(f.runner.jobs.size(), 3);
}

// "每秒" means once a second, however the timer's ticks fall.
void TestScheduler::zeroIntervalRunsOnceInASecond()
{
    const QDateTime start = at(QStringLiteral("2024-03-05 14:00:00"));
    Fixture f(QStringLiteral("2024-03-05 14:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::interval(), QStringLiteral("0"))});
    Scheduler::Tick(f.tasks, start);
    // 900 ms after the first run is still within the same second, so no second job.
    Scheduler::Tick(f.tasks, start.addMSecs(900));
    QCOMPARE(f.runner.jobs.size(), 1);
    Scheduler::Tick(f.tasks, start.addMSecs(1000));
    QCOMPARE(f.runner.jobs.size(), 2);
}

void TestScheduler::longestIntervalComesDue()
{
    const QDateTime start = at(QStringLiteral("2024-03-05 14:00:00"));
    Fixture f(QStringLiteral("2024-03-05 14:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::interval(), QStringLiteral("2147483647"))});
    Scheduler::Tick(f.tasks, start);
    // One second short of the interval is not due; at exactly 2147483647 seconds it is.
    Scheduler::Tick(f.tasks, start.addSecs(2147483646));
    QCOMPARE(f.runner.jobs.size(), 1);
    Scheduler::Tick(f.tasks, start.addSecs(2147483647));
    QCOMPARE(f.runner.jobs.size(), 2);
}

void TestScheduler::timePoints_data()
{
    QTest::addColumn<QString>("loaded");
    QTest::addColumn<QString>("times");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QList<qint64>>("runs");
    QTest::addColumn<QString>("nextTime");

    // Ticked through all of 08:30, the task runs once at offset 10, then NextTime moves on to
    // 12:00.
    QTest::newRow("once within its minute")
        << "2024-03-05 08:29:50"
        << "08:30,12:00"
        << "2024-03-05 08:31:10" << QList<qint64>{10} << "2024-03-05 12:00";
    // Loaded at 08:30:20, the minute already begun is not run; the next point is 12:00.
    QTest::newRow("loaded during the minute waits for the next")
        << "2024-03-05 08:30:20"
        << "08:30,12:00"
        << "2024-03-05 08:31:00" << QList<qint64>{} << "2024-03-05 12:00";
    QTest::newRow("after the last goes to tomorrow")
        << "2024-03-05 11:59:55"
        << "08:30,12:00"
        << "2024-03-05 12:00:05" << QList<qint64>{5} << "2024-03-06 08:30";
    // Loaded at 23:59:00, the run comes at offset 60, midnight, and the next point is the
    // following midnight.
    QTest::newRow("across midnight")
        << "2024-03-05 23:59:00"
        << "00:00"
        << "2024-03-06 00:00:59" << QList<qint64>{60} << "2024-03-07 00:00";
    // With no points NextTime is the empty string.
    QTest::newRow("empty list never runs") << "2024-03-05 08:29:50"
                                           << ""
                                           << "2024-03-05 08:31:00" << QList<qint64>{} << "";
    // Lists written by hand or by older versions: every valid point, in time order.
    QTest::newRow("unsorted") << "2024-03-05 08:29:50"
                              << "08:31,08:30"
                              << "2024-03-05 08:31:10" << QList<qint64>{10, 70}
                              << "2024-03-06 08:30";
    QTest::newRow("one digit hour")
        << "2024-03-05 08:29:50"
        << "8:30"
        << "2024-03-05 08:30:10" << QList<qint64>{10} << "2024-03-06 08:30";
    QTest::newRow("the same point twice runs once")
        << "2024-03-05 08:29:50"
        << "08:30,8:30"
        << "2024-03-05 08:30:10" << QList<qint64>{10} << "2024-03-06 08:30";
    // 25:00, the empty entry and abc are skipped; the two valid points still run.
    QTest::newRow("invalid entry passed over")
        << "2024-03-05 08:29:50"
        << "25:00,08:30,,abc,08:31"
        << "2024-03-05 08:31:10" << QList<qint64>{10, 70} << "2024-03-06 08:30";
    QTest::newRow("no valid entry never runs") << "2024-03-05 08:29:50"
                                               << "25:00,abc"
                                               << "2024-03-05 08:31:00" << QList<qint64>{} << "";
}

void TestScheduler::timePoints()
{
    QFETCH(QString, loaded);
    QFETCH(QString, times);
    QFETCH(QString, until);
    QFETCH(QList<qint64>, runs);
    QFETCH(QString, nextTime);

    Fixture f(loaded);
    f.tasks.LoadTasks({task(1, TaskText::timePoints(), times)});
    QCOMPARE(f.tickUntil(until), runs);
    QCOMPARE(f.tasks.at(0).NextTime(), nextTime);
}

void TestScheduler::missedTimePointIsCaughtUpOnce()
{
    Fixture f(QStringLiteral("2024-03-05 08:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::timePoints(), QStringLiteral("08:30,12:00"))});
    f.tickAt(QStringLiteral("2024-03-05 08:29:59"));
    QVERIFY(f.runner.jobs.isEmpty());
    // Asleep from 08:29:59 to 10:05.
    f.tickAt(QStringLiteral("2024-03-05 10:05:00"));
    QCOMPARE(f.runner.jobs.size(), 1);
    // The catch-up run counts for 08:30, so the next point is 12:00 that same day.
    QCOMPARE(f.tasks.at(0).NextTime(), QStringLiteral("2024-03-05 12:00"));
    f.tickAt(QStringLiteral("2024-03-05 10:05:01"));
    QCOMPARE(f.runner.jobs.size(), 1);
    // Asleep over both points and the night: one run, then on to the next point.
    f.tickAt(QStringLiteral("2024-03-06 13:00:00"));
    QCOMPARE(f.runner.jobs.size(), 2);
    // 13:00 on the 6th is past that day's 12:00, so the next point is 08:30 on the 7th.
    QCOMPARE(f.tasks.at(0).NextTime(), QStringLiteral("2024-03-07 08:30"));
}

void TestScheduler::startAndExitTriggersRunOnce()
{
    Fixture f(QStringLiteral("2024-03-05 09:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::startExit(), TaskText::onStart()),
                       task(2, TaskText::startExit(), TaskText::onExit()),
                       task(3, TaskText::interval(), QStringLiteral("99999"))});
    Scheduler::MarkStartTasks(f.tasks);
    QVERIFY(f.runner.jobs.isEmpty());
    QVERIFY(f.tasks.at(0).IsStart);
    // The exit-only task 2 is marked as well, yet the ticks below clear its flag without handing
    // it over.
    QVERIFY(f.tasks.at(1).IsStart);
    QVERIFY(!f.tasks.at(2).IsStart);

    f.tickUntil(QStringLiteral("2024-03-05 09:00:05"));
    // Task 3 is an interval task and runs on the first tick; the start mark only covers start or
    // exit tasks.
    QCOMPARE(f.runner.taskIds(), (QList<int>{1, 3}));
    QVERIFY(!f.tasks.at(1).IsStart);

    f.runner.jobs.clear();
    Scheduler::RunExitTasks(f.tasks, f.clock.now());
    QCOMPARE(f.runner.taskIds(), QList<int>{2});
    QVERIFY(!f.tasks.at(1).IsExit);
}

void TestScheduler::startAndExitBothArmedRunsTwice()
{
    Fixture f(QStringLiteral("2024-03-05 09:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::startExit(), QStringLiteral("开,关"))});
    f.tasks.at(0).IsStart = true;
    f.tasks.at(0).IsExit = true;
    f.tickAt(QStringLiteral("2024-03-05 09:00:01"));
    // Both flags armed give two jobs for the same task in one tick; the next tick gives none, so
    // both flags were spent.
    QCOMPARE(f.runner.taskIds(), (QList<int>{1, 1}));
    f.tickAt(QStringLiteral("2024-03-05 09:00:02"));
    QCOMPARE(f.runner.jobs.size(), 2);
}

void TestScheduler::disabledTaskKeepsStartArmedUntilEnabled()
{
    Fixture f(QStringLiteral("2024-03-05 09:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::startExit(), TaskText::onStart(), false)});
    Scheduler::MarkStartTasks(f.tasks);
    f.tickUntil(QStringLiteral("2024-03-05 09:00:10"));
    QVERIFY(f.runner.jobs.isEmpty());
    QVERIFY(f.tasks.at(0).IsStart);

    // Loading the same id again, now enabled, keeps the IsStart flag, so the pending start run
    // happens.
    f.tasks.LoadTasks({task(1, TaskText::startExit(), TaskText::onStart(), true)});
    f.tickUntil(QStringLiteral("2024-03-05 09:00:20"));
    QCOMPARE(f.runner.taskIds(), QList<int>{1});
}

void TestScheduler::disabledTaskNeverRunsButRunStillWorks()
{
    Fixture f(QStringLiteral("2024-03-05 09:00:00"));
    f.tasks.LoadTasks({task(1, TaskText::interval(), QStringLiteral("1"), false),
                       task(2, TaskText::startExit(), QStringLiteral("开,关"), false)});
    Scheduler::MarkStartTasks(f.tasks);
    f.tickUntil(QStringLiteral("2024-03-05 09:00:10"));
    Scheduler::RunExitTasks(f.tasks, f.clock.now());
    QVERIFY(f.runner.jobs.isEmpty());

    // Run hands the job over even though the task is disabled.
    f.tasks.at(0).Run();
    QCOMPARE(f.runner.taskIds(), QList<int>{1});
    // A run by hand leaves the trigger state alone.
    QVERIFY(!f.tasks.at(0).LastRunTime().isValid());
}

void TestScheduler::tasksRunInArrayOrder()
{
    Fixture f(QStringLiteral("2024-03-05 09:00:00"));
    f.tasks.LoadTasks({task(3, TaskText::interval(), QStringLiteral("60")),
                       task(1, TaskText::interval(), QStringLiteral("60")),
                       task(2, TaskText::interval(), QStringLiteral("60"))});
    f.tickAt(QStringLiteral("2024-03-05 09:00:00"));
    // Jobs follow the order of the array, not the task ids.
    QCOMPARE(f.runner.taskIds(), (QList<int>{3, 1, 2}));
}

void TestScheduler::jobIsASnapshotOfTheTask()
{
    Fixture f(QStringLiteral("2024-03-05 09:00:00"));
    TaskRecord row = task(7, TaskText::interval(), QStringLiteral("60"));
    row.Task_CanRAR = true;
    row.Task_OverrideIntraDay = true;
    row.Task_SaveDays = 3;
    row.Task_TargetType = TaskText::file();
    row.Task_Target = QStringLiteral("/data/报告.doc");
    f.tasks.LoadTasks({row});
    f.tasks.at(0).Run();
    // Editing the task afterwards does not change the job already handed over.
    row.Task_Name = QStringLiteral("改名");
    f.tasks.LoadTasks({row});

    // The job still carries the name and settings from before the reload, and points at the
    // fixture's clock.
    const BackupJob& job = f.runner.jobs.first();
    QCOMPARE(job.taskId, 7);
    QCOMPARE(job.name, QStringLiteral("任务7"));
    QCOMPARE(job.targetType, TaskText::file());
    QCOMPARE(job.target, QStringLiteral("/data/报告.doc"));
    QVERIFY(job.canRar);
    QVERIFY(job.overrideIntraDay);
    QCOMPARE(job.saveDays, 3);
    QCOMPARE(job.savePath, QStringLiteral("/backup"));
    QCOMPARE(job.clock, &f.clock);
}

// The tick of every second when nothing is due. The tasks are asked one by one
// as the tick does: handing over their first runs through the array would
// measure that instead.
void TestScheduler::benchmarkTickOfAThousandTasks()
{
    ManualClock clock(at(QStringLiteral("2024-03-05 09:00:00")));
    RecordingRunner runner;
    std::vector<std::unique_ptr<clsTask>> tasks;
    for (int id = 1; id <= 1000; ++id) {
        auto& added = tasks.emplace_back(std::make_unique<clsTask>(clock, runner));
        added->setTask_Id(id);
        added->setTask_CanRun(true);
        // Of ids 1 to 1000, 333 get time points (id % 3 == 0), 334 a 86400-second interval and 333
        // start and exit.
        switch (id % 3) {
        case 0:
            added->setTask_Time(QStringLiteral("08:30,12:00,18:00"));
            added->setTask_TimeType(TaskText::timePoints());
            break;
        case 1:
            added->setTask_Time(QStringLiteral("86400"));
            added->setTask_TimeType(TaskText::interval());
            break;
        default:
            added->setTask_Time(QStringLiteral("开,关"));
            added->setTask_TimeType(TaskText::startExit());
            break;
        }
    }
    // This first pass at 09:00:00 hands over the interval tasks' first runs and sets every task's
    // state; the jobs are then cleared so the measured ticks start from nothing due.
    for (const auto& task : tasks)
        task->DoTask(clock.now());
    runner.jobs.clear();

    const QDateTime now = at(QStringLiteral("2024-03-05 09:00:01"));
    // One TickTime per iteration is shared by all thousand tasks, as a single tick would share it.
    QBENCHMARK
    {
        const TickTime tick(now);
        for (const auto& task : tasks)
            task->DoTask(tick);
    }
    // At 09:00:01 no interval is due again, the next time point is 12:00 and no start or exit flag
    // was armed, so no task may hand over a job.
    QVERIFY(runner.jobs.isEmpty());
}

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
