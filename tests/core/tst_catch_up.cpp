/*
 * Tests that a time-point task missed while the program was off runs once in the first minute
 * after start, and that reloading the tasks in the second a point is due keeps that run unless the
 * task's times changed. Each test builds a TaskArray over a ManualClock and a RecordingRunner,
 * loads rows with LoadTasks, and calls Scheduler::Tick once per simulated second. The ids the
 * runner recorded are then compared. CatchUpMissedPoint is called after LoadTasks and is given the
 * last completion time.
 */
#include "engine/scheduler.h"
#include "engine/task_array.h"
#include "engine/task_texts.h"
#include "recording_runner.h"

#include <QTest>

// Times of day missed while the program was not running, and reloads that
// must not cost a task the run of the second it is due.

namespace {

// Parses text in the form "yyyy-MM-dd HH:mm:ss"; text in any other form gives an invalid
// QDateTime.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Builds an enabled-or-not folder task with a fixed target and save path; only the id, the time
// type and the time text vary between rows.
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

} // namespace

class TestCatchUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missedTimeAtStart_data();
    void missedTimeAtStart();
    void reloadInTheDueSecondKeepsTheRun_data();
    void reloadInTheDueSecondKeepsTheRun();
};

void TestCatchUp::missedTimeAtStart_data()
{
    QTest::addColumn<QString>("times");
    QTest::addColumn<QDateTime>("start");        // the program starts
    QTest::addColumn<QDateTime>("lastComplete"); // invalid: never
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("caughtUp");

    const QString noon = QStringLiteral("12:00");
    // The 2024-03-05 noon point passed at 18:00 with the last completion on 03-04, so it is caught
    // up.
    QTest::newRow("off at noon, started in the evening")
        << noon << at("2024-03-05 18:00:00") << at("2024-03-04 12:00:01") << true << true;
    QTest::newRow("off over night, started before noon")
        << noon << at("2024-03-05 09:00:00") << at("2024-03-03 12:00:01") << true << true;
    // Started at 09:00, so the latest point before the start is 03-04 12:00, which was completed
    // at 12:00:01; nothing runs.
    QTest::newRow("yesterday's noon made, started before noon")
        << noon << at("2024-03-05 09:00:00") << at("2024-03-04 12:00:01") << true << false;
    QTest::newRow("today's noon made")
        << noon << at("2024-03-05 18:00:00") << at("2024-03-05 12:00:02") << true << false;
    // The last completion was 20:00 the day before, and the 08:30 point passed before the 10:00
    // start, so one run is owed.
    QTest::newRow("only the morning point missed")
        << QStringLiteral("08:30,20:00") << at("2024-03-05 10:00:00") << at("2024-03-04 20:00:03")
        << true << true;
    // With no completion at all, the task is not caught up.
    QTest::newRow("never backed up")
        << noon << at("2024-03-05 18:00:00") << QDateTime() << true << false;
    QTest::newRow("disabled") << noon << at("2024-03-05 18:00:00") << at("2024-03-01 12:00:00")
                              << false << false;
    // Seven noon points were missed, yet the expected list holds one run, not seven.
    QTest::newRow("off for a week")
        << noon << at("2024-03-12 13:00:00") << at("2024-03-05 12:00:00") << true << true;
}

void TestCatchUp::missedTimeAtStart()
{
    QFETCH(QString, times);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, lastComplete);
    QFETCH(bool, enabled);
    QFETCH(bool, caughtUp);

    ManualClock clock(start);
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    // Task 2 is a disabled interval task; it also gets a catch-up call, and the expected list must
    // never contain it.
    tasks.LoadTasks({task(1, TaskText::timePoints(), times, enabled),
                     task(2, TaskText::interval(), QStringLiteral("86400"), false)});
    tasks.at(0).CatchUpMissedPoint(lastComplete);
    tasks.at(1).CatchUpMissedPoint(lastComplete);

    // Within the first minute, once.
    for (int second = 0; second < 60; ++second) {
        Scheduler::Tick(tasks, clock.now());
        clock.advanceSeconds(1);
    }
    QCOMPARE(runner.taskIds(), caughtUp ? QList<int>{1} : QList<int>{});
}

void TestCatchUp::reloadInTheDueSecondKeepsTheRun_data()
{
    QTest::addColumn<bool>("sameTimes");
    QTest::newRow("another task saved") << true;
    QTest::newRow("this task's times changed") << false;
}

void TestCatchUp::reloadInTheDueSecondKeepsTheRun()
{
    QFETCH(bool, sameTimes);

    // The first tick comes at 11:59:59, before the point is due, so nothing runs until the clock
    // reaches 12:00:00.
    ManualClock clock(at("2024-03-05 11:59:59"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    const TaskRecord noon = task(1, TaskText::timePoints(), QStringLiteral("12:00"));
    tasks.LoadTasks({noon});
    Scheduler::Tick(tasks, clock.now());

    // 12:00:00, before the tick: a save reloads the array.
    clock.advanceSeconds(1);
    TaskRecord edited = noon;
    if (!sameTimes)
        edited.Task_Time = QStringLiteral("12:00,18:00");
    // The reload adds a second task, so the array changes even when task 1 is saved unchanged.
    tasks.LoadTasks({edited, task(2, TaskText::interval(), QStringLiteral("60"), false)});
    Scheduler::Tick(tasks, clock.now());

    // Unchanged times keep the plan and run now; new times are planned from now.
    QCOMPARE(runner.taskIds(), sameTimes ? QList<int>{1} : QList<int>{});
    // After the noon run, the next point is the following noon. With the edited times nothing ran
    // and planning starts past 12:00:00, so the next point is 18:00 the same day.
    QCOMPARE(tasks.at(0).NextTime(),
             sameTimes ? QStringLiteral("2024-03-06 12:00") : QStringLiteral("2024-03-05 18:00"));
}

QTEST_GUILESS_MAIN(TestCatchUp)
#include "tst_catch_up.moc"
