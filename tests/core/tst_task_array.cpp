/*
 * Tests TaskArray, which turns TaskRecord rows into clsTask objects and updates them when a new
 * table is loaded. A ManualClock fixes the current time so planned run times are predictable, and
 * a RecordingRunner is handed in as the runner. The reload tests show objects are matched by
 * Task_Id. A kept id keeps its object, address and run flags; a removed id's object goes and later
 * ones move up; a new id is appended at the end whatever its row position. The nextTime rows check
 * the plan for daily time points against a given now.
 */
#include "engine/task_array.h"
#include "engine/task_texts.h"
#include "recording_runner.h"

#include <QTest>

namespace {

// A minimal enabled folder task whose target is derived from name. By default it is on the
// interval schedule with Task_Time "1800" and Task_SaveDays 7.
TaskRecord row(int id, const QString& name, const QString& timeType = TaskText::interval(),
               const QString& time = QStringLiteral("1800"))
{
    TaskRecord task;
    task.Task_Id = id;
    task.Task_Name = name;
    task.Task_TargetType = TaskText::folder();
    task.Task_Target = QStringLiteral("/data/") + name;
    task.Task_CanRun = true;
    task.Task_SavePath = QStringLiteral("/backup");
    task.Task_TimeType = timeType;
    task.Task_Time = time;
    task.Task_SaveDays = 7;
    return task;
}

QDateTime at(const char* text)
{
    // Local date-time text in the tests' fixed format; a text that does not match gives an invalid
    // QDateTime.
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

class TestTaskArray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyTable();
    void rowsBecomeTasksWithEveryField();
    void editKeepsObjectsAndTheirState();
    void deletingTheFirstClosesTheGap();
    void addingAppends();
    void nextTime_data();
    void nextTime();
    void nextTimeIsRecomputedOnReload();
};

void TestTaskArray::emptyTable()
{
    ManualClock clock(at("2024-03-05 10:15:00"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    tasks.LoadTasks({});
    QVERIFY(tasks.isEmpty());
    tasks.LoadTasks({row(1, QStringLiteral("a"))});
    // Loading an empty table after a full one must drop every task, not keep the old ones.
    tasks.LoadTasks({});
    QCOMPARE(tasks.size(), 0);
}

void TestTaskArray::rowsBecomeTasksWithEveryField()
{
    ManualClock clock(at("2024-03-05 10:15:00"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    // A name with quotes and a two-line exclude list must come through unchanged.
    TaskRecord record = row(5, QStringLiteral("张三's \"文档\""));
    record.Task_CanRAR = true;
    record.Task_OverrideIntraDay = true;
    record.Task_CanRun = false;
    record.Task_TargetType = TaskText::file();
    record.Task_Exclude = QStringLiteral("*.tmp\n/缓存/");
    tasks.LoadTasks({record});

    const clsTask& task = tasks.at(0);
    QCOMPARE(task.Task_Id(), 5);
    QCOMPARE(task.Task_Name(), record.Task_Name);
    QCOMPARE(task.Task_TargetType(), TaskText::file());
    QCOMPARE(task.Task_Target(), record.Task_Target);
    QVERIFY(task.Task_CanRAR());
    QVERIFY(!task.Task_CanRun());
    QCOMPARE(task.Task_SavePath(), QStringLiteral("/backup"));
    QCOMPARE(task.Task_TimeType(), TaskText::interval());
    QCOMPARE(task.Task_Time(), QStringLiteral("1800"));
    QCOMPARE(task.Task_SaveDays(), 7);
    QVERIFY(task.Task_OverrideIntraDay());
    QCOMPARE(task.Task_Exclude(), record.Task_Exclude);
    // snapshot() carries the exclude text unchanged as well.
    QCOMPARE(task.snapshot().exclude, record.Task_Exclude);
    QVERIFY(!task.IsStart);
    QVERIFY(!task.IsExit);
    // A freshly loaded task is neither started nor exiting and has no last run time.
    QVERIFY(!task.LastRunTime().isValid());
}

void TestTaskArray::editKeepsObjectsAndTheirState()
{
    ManualClock clock(at("2024-03-05 10:15:00"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    tasks.LoadTasks(
        {row(1, QStringLiteral("a")), row(2, QStringLiteral("b")), row(3, QStringLiteral("c"))});
    const clsTask* second = &tasks.at(1);
    tasks.at(1).IsStart = true;
    tasks.at(1).IsExit = true;

    tasks.LoadTasks(
        {row(1, QStringLiteral("a")), row(2, QStringLiteral("改名")), row(3, QStringLiteral("c"))});
    QCOMPARE(tasks.size(), 3);
    // The object for id 2 keeps its address and its IsStart and IsExit flags; only its fields,
    // here the name, change.
    QCOMPARE(&tasks.at(1), second);
    QCOMPARE(tasks.at(1).Task_Name(), QStringLiteral("改名"));
    QVERIFY(tasks.at(1).IsStart);
    QVERIFY(tasks.at(1).IsExit);
    QCOMPARE(tasks.at(0).Task_Id(), 1);
    QCOMPARE(tasks.at(2).Task_Id(), 3);
}

void TestTaskArray::deletingTheFirstClosesTheGap()
{
    ManualClock clock(at("2024-03-05 10:15:00"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    tasks.LoadTasks(
        {row(1, QStringLiteral("a")), row(2, QStringLiteral("b")), row(3, QStringLiteral("c"))});
    const clsTask* second = &tasks.at(1);
    const clsTask* third = &tasks.at(2);

    // Removing id 1 moves the objects for ids 2 and 3 down one index without replacing them, and
    // findById no longer finds 1.
    tasks.LoadTasks({row(2, QStringLiteral("b")), row(3, QStringLiteral("c"))});
    QCOMPARE(tasks.size(), 2);
    QCOMPARE(&tasks.at(0), second);
    QCOMPARE(&tasks.at(1), third);
    QCOMPARE(tasks.findById(1), nullptr);
    QCOMPARE(tasks.findById(3), third);
}

void TestTaskArray::addingAppends()
{
    ManualClock clock(at("2024-03-05 10:15:00"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    tasks.LoadTasks({row(2, QStringLiteral("b")), row(3, QStringLiteral("c"))});
    // Wherever the new row sits in the table, its object goes to the end.
    tasks.LoadTasks(
        {row(1, QStringLiteral("a")), row(2, QStringLiteral("b")), row(3, QStringLiteral("c"))});
    QCOMPARE(tasks.size(), 3);
    QCOMPARE(tasks.at(0).Task_Id(), 2);
    QCOMPARE(tasks.at(1).Task_Id(), 3);
    // Id 1 comes first in the table but last in the array.
    QCOMPARE(tasks.at(2).Task_Id(), 1);
}

void TestTaskArray::nextTime_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("times");
    QTest::addColumn<QString>("next");

    // Each row gives the current time, the comma-separated daily times, and the expected NextTime
    // as "yyyy-MM-dd HH:mm", or empty when no valid time exists.
    QTest::newRow("later today") << "2024-03-05 10:15:00"
                                 << "08:30,12:00"
                                 << "2024-03-05 12:00";
    QTest::newRow("before the first") << "2024-03-05 07:00:00"
                                      << "08:30,12:00"
                                      << "2024-03-05 08:30";
    // A point in the same minute as now counts as passed: at 08:30:00 the next is 12:00.
    QTest::newRow("during the minute counts as past") << "2024-03-05 08:30:00"
                                                      << "08:30,12:00"
                                                      << "2024-03-05 12:00";
    QTest::newRow("after the last") << "2024-03-05 12:00:01"
                                    << "08:30,12:00"
                                    << "2024-03-06 08:30";
    // 00:00 has passed at 23:59:30, so the plan rolls to the next day.
    QTest::newRow("midnight at 23:59") << "2024-03-05 23:59:30"
                                       << "00:00"
                                       << "2024-03-06 00:00";
    QTest::newRow("across a month") << "2024-02-29 23:00:00"
                                    << "22:00"
                                    << "2024-03-01 22:00";
    // "8:30" without a leading zero is accepted.
    QTest::newRow("entry read like a typed time") << "2024-03-05 07:00:00"
                                                  << "8:30"
                                                  << "2024-03-05 08:30";
    QTest::newRow("empty list") << "2024-03-05 10:15:00"
                                << ""
                                << "";
    // "25:00" is not a valid time, and with no other entry nothing is planned.
    QTest::newRow("not a time") << "2024-03-05 10:15:00"
                                << "25:00"
                                << "";
    // "abc" is skipped. 08:30 has passed at 10:15, so the valid entry comes tomorrow.
    QTest::newRow("garbage entry is passed over") << "2024-03-05 10:15:00"
                                                  << "08:30,abc"
                                                  << "2024-03-06 08:30";
    // After both have passed, tomorrow starts at the earliest time, 08:30, not at the first one
    // listed.
    QTest::newRow("unsorted, tomorrow starts at the earliest") << "2024-03-05 12:00:01"
                                                               << "12:00,08:30"
                                                               << "2024-03-06 08:30";
}

void TestTaskArray::nextTime()
{
    QFETCH(QString, now);
    QFETCH(QString, times);
    QFETCH(QString, next);

    ManualClock clock(QDateTime::fromString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    tasks.LoadTasks({row(1, QStringLiteral("a"), TaskText::timePoints(), times)});
    QCOMPARE(tasks.at(0).NextTime(), next);
}

void TestTaskArray::nextTimeIsRecomputedOnReload()
{
    ManualClock clock(at("2024-03-05 10:15:00"));
    RecordingRunner runner;
    TaskArray tasks(clock, runner);
    const TaskRecord record =
        row(1, QStringLiteral("a"), TaskText::timePoints(), QStringLiteral("08:30,12:00"));
    tasks.LoadTasks({record});
    QCOMPARE(tasks.at(0).NextTime(), QStringLiteral("2024-03-05 12:00"));

    // Unchanged times keep their plan (the next tick makes up a point passed
    // meanwhile); changed ones are planned again from now.
    clock.set(at("2024-03-05 13:00:00"));
    tasks.LoadTasks({record});
    // At 13:00 with unchanged times the plan stays at 12:00 even though that time is past.
    QCOMPARE(tasks.at(0).NextTime(), QStringLiteral("2024-03-05 12:00"));
    TaskRecord changed = record;
    changed.Task_Time = QStringLiteral("08:30,14:00");
    tasks.LoadTasks({changed});
    // The changed times are planned from 13:00, so 14:00 today comes next.
    QCOMPARE(tasks.at(0).NextTime(), QStringLiteral("2024-03-05 14:00"));
}

QTEST_GUILESS_MAIN(TestTaskArray)
#include "tst_task_array.moc"
