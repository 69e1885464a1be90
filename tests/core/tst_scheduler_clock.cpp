#include "engine/scheduler.h"
#include "engine/task_array.h"
#include "engine/task_texts.h"
#include "recording_runner.h"

#include <QTest>

#include <cstdlib>
#include <ctime>

// Time-point tasks under a clock that is set back, set forward and changed for
// daylight saving.

namespace {

// Central European time written as a rule, so that no zone files are needed:
// 02:00 → 03:00 on the last Sunday of March, 03:00 → 02:00 on the last Sunday
// of October.
const QByteArray Zone = "CET-1CEST,M3.5.0,M10.5.0/3";

// "2024-03-05 12:00:00" on the local clock; a "+02:00" at the end names one
// of the two moments of a time shown twice.
QDateTime moment(const QString& text)
{
    return QDateTime::fromString(QString(text).replace(u' ', u'T'), Qt::ISODate).toLocalTime();
}

// The local time with its offset, so that the two 02:30 of a fall-back day differ.
QString label(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(QChar(offset < 0 ? u'-' : u'+'))
               .arg(std::abs(offset) / 3600, 2, 10, QChar(u'0'))
               .arg(std::abs(offset) % 3600 / 60, 2, 10, QChar(u'0'));
}

QStringList texts(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* text : list)
        result.append(QString::fromUtf8(text));
    return result;
}

TaskRecord timePointTask(const QString& times, bool enabled = true)
{
    TaskRecord row;
    row.Task_Id = 1;
    row.Task_Name = QStringLiteral("任务");
    row.Task_TargetType = TaskText::folder();
    row.Task_Target = QStringLiteral("/data");
    row.Task_CanRun = enabled;
    row.Task_SavePath = QStringLiteral("/backup");
    row.Task_TimeType = TaskText::timePoints();
    row.Task_Time = times;
    return row;
}

struct Fixture
{
    explicit Fixture(const QDateTime& start) : clock(start) {}

    // Each step is one tick ("A") or a tick every second from A through B
    // ("A..B"); returns the ticks at which a job was handed over.
    QStringList follow(const QStringList& steps)
    {
        QStringList runs;
        for (const QString& step : steps) {
            const QStringList ends = step.split(QStringLiteral(".."));
            const QDateTime last = moment(ends.last());
            for (clock.set(moment(ends.first())); clock.now() <= last; clock.advanceSeconds(1)) {
                const qsizetype before = runner.jobs.size();
                Scheduler::Tick(tasks, clock.now());
                if (runner.jobs.size() > before)
                    runs.append(label(clock.now()));
            }
        }
        return runs;
    }

    ManualClock clock;
    RecordingRunner runner;
    TaskArray tasks{clock, runner};
};

} // namespace

class TestSchedulerClock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void clockMoves_data();
    void clockMoves();
    void disabledTaskFollowsTheClockBack();
};

void TestSchedulerClock::initTestCase()
{
    qputenv("TZ", Zone);
    tzset();
    QCOMPARE(moment(QStringLiteral("2024-03-05 12:00:00")).offsetFromUtc(), 3600);
    QCOMPARE(moment(QStringLiteral("2024-07-05 12:00:00")).offsetFromUtc(), 7200);
}

void TestSchedulerClock::clockMoves_data()
{
    QTest::addColumn<QString>("times");
    QTest::addColumn<QStringList>("steps"); // the task is loaded at the first
    QTest::addColumn<QStringList>("runs");

    const QString points = QStringLiteral("08:30,12:00");
    QTest::newRow("set back a minute over a point")
        << points
        << texts({"2024-03-05 11:59:58..2024-03-05 12:00:30",
                  "2024-03-05 11:59:30..2024-03-05 12:00:02"})
        << texts({"2024-03-05 12:00:00+01:00", "2024-03-05 12:00:00+01:00"});
    QTest::newRow("set back between points") << points
                                             << texts({"2024-03-05 10:00:00..2024-03-05 10:00:02",
                                                       "2024-03-05 09:00:00..2024-03-05 09:00:02",
                                                       "2024-03-05 11:59:59..2024-03-05 12:00:01"})
                                             << texts({"2024-03-05 12:00:00+01:00"});
    QTest::newRow("set back a day")
        << points
        << texts({"2024-03-05 11:59:58..2024-03-05 12:00:02",
                  "2024-03-04 11:59:58..2024-03-04 12:00:02"})
        << texts({"2024-03-05 12:00:00+01:00", "2024-03-04 12:00:00+01:00"});
    QTest::newRow("set back a year")
        << points
        << texts({"2025-03-05 11:59:58..2025-03-05 12:00:02",
                  "2024-03-05 08:29:58..2024-03-05 08:30:02"})
        << texts({"2025-03-05 12:00:00+01:00", "2024-03-05 08:30:00+01:00"});
    QTest::newRow("set forward over two points runs once")
        << points
        << texts({"2024-03-05 08:00:00", "2024-03-05 13:00:00..2024-03-05 13:00:02",
                  "2024-03-06 08:29:59..2024-03-06 08:30:01"})
        << texts({"2024-03-05 13:00:00+01:00", "2024-03-06 08:30:00+01:00"});
    QTest::newRow("point in the spring-forward gap")
        << "02:30,03:30"
        << texts({"2026-03-29 01:59:58..2026-03-29 03:30:02",
                  "2026-03-30 02:29:59..2026-03-30 02:30:01"})
        << texts({"2026-03-29 03:00:00+02:00", "2026-03-29 03:30:00+02:00",
                  "2026-03-30 02:30:00+02:00"});
    QTest::newRow("asleep across the spring-forward gap")
        << "02:30" << texts({"2026-03-29 01:00:00", "2026-03-29 04:00:00..2026-03-29 04:00:02"})
        << texts({"2026-03-29 04:00:00+02:00"});
    QTest::newRow("point shown twice on the fall-back day")
        << "02:30,03:00"
        << texts({"2026-10-25 02:29:58+02:00..2026-10-25 03:00:02+01:00",
                  "2026-10-26 02:29:59..2026-10-26 02:30:01"})
        << texts({"2026-10-25 02:30:00+02:00", "2026-10-25 03:00:00+01:00",
                  "2026-10-26 02:30:00+01:00"});
}

void TestSchedulerClock::clockMoves()
{
    QFETCH(QString, times);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, runs);

    Fixture f(moment(steps.first().split(QStringLiteral("..")).first()));
    f.tasks.LoadTasks({timePointTask(times)});
    QCOMPARE(f.follow(steps), runs);
}

// Enabled later, a task whose clock went back a year is not a year away.
void TestSchedulerClock::disabledTaskFollowsTheClockBack()
{
    Fixture f(moment(QStringLiteral("2025-03-05 13:00:00")));
    f.tasks.LoadTasks({timePointTask(QStringLiteral("08:30,12:00"), false)});
    QCOMPARE(f.tasks.at(0).NextTime(), QStringLiteral("2025-03-06 08:30"));
    QCOMPARE(f.follow({QStringLiteral("2024-03-05 10:00:00")}), QStringList());
    QCOMPARE(f.tasks.at(0).NextTime(), QStringLiteral("2024-03-05 12:00"));

    f.tasks.at(0).setTask_CanRun(true);
    QCOMPARE(f.follow({QStringLiteral("2024-03-05 11:59:59..2024-03-05 12:00:01")}),
             texts({"2024-03-05 12:00:00+01:00"}));
}

QTEST_GUILESS_MAIN(TestSchedulerClock)
#include "tst_scheduler_clock.moc"
