/*
 * Checks how far a task is overdue and how often warnings are told. Overdue::Days is driven from a
 * table of schedules, times and expected whole days. DesktopNotices is fed failures, check
 * verdicts and overdue calls at chosen times, and each call's return says whether that one would
 * be told. The last test stores a task and one run in a temporary database, then lets
 * BackupService tick on a ManualClock and raise overdueTold.
 */
#include "engine/backup_service.h"
#include "engine/desktop_notices.h"
#include "engine/overdue.h"
#include "engine/task_texts.h"
#include "store/run_log.h"
#include "store/task_store.h"
#include "temp_database.h"

#include <QSignalSpy>
#include <QTest>

// Tasks that have gone too long without a complete backup, and warnings that
// tell the user without flooding the desktop.

namespace {

// Parses local time in exactly this form; any other text gives an invalid QDateTime.
QDateTime at(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// With partial set the result is a success with one skipped entry, which the tests treat as an
// incomplete backup.
BackupResult result(int taskId, bool success, bool partial = false)
{
    BackupResult made;
    made.taskId = taskId;
    made.success = success;
    if (partial)
        made.skipped = {QStringLiteral("“/a”：权限不够")};
    return made;
}

} // namespace

class TestOverdue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void days_data();
    void days();
    void failuresAreToldOnceADay();
    void damageIsToldOncePerBackup();
    void overdueTasksAreToldAtStartThenDaily();
};

void TestOverdue::days_data()
{
    QTest::addColumn<QString>("timeType");
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QDateTime>("lastComplete");
    QTest::addColumn<QDateTime>("enabledSince");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("days"); // -1: not overdue

    // The schedule types come from TaskText, so the rows use the same strings a stored task holds.
    const QString interval = TaskText::interval();
    const QString points = TaskText::timePoints();
    const QString startExit = TaskText::startExit();
    const QDateTime last = at("2024-03-01 12:00:00");
    // A default QDateTime is invalid and stands for a time that is not known.
    const QDateTime none;
    // An hourly task: three hours are less than the day it is given at least.
    QTest::newRow("hourly, 23 hours")
        << interval << "3600" << true << last << none << at("2024-03-02 11:00:00") << -1;
    // 03-01 12:00 to 03-02 12:00:01 is one whole day and a second, and the expected count is the
    // whole days elapsed: 1.
    QTest::newRow("hourly, a day and a second")
        << interval << "3600" << true << last << none << at("2024-03-02 12:00:01") << 1;
    QTest::newRow("every 2 days, 5 days")
        << interval << "172800" << true << last << none << at("2024-03-06 12:00:00") << -1;
    // For a two-day interval the rows put the line between 5 days (not overdue) and 6 days and a
    // minute (6).
    QTest::newRow("every 2 days, 6 days and a minute")
        << interval << "172800" << true << last << none << at("2024-03-07 12:01:00") << 6;
    QTest::newRow("times of day, 3 days")
        << points << "12:00" << true << last << none << at("2024-03-04 12:00:00") << -1;
    // Exactly 3 days is not overdue; one second more is, and still counts 3 whole days.
    QTest::newRow("times of day, past midnight of the fourth day")
        << points << "12:00" << true << last << none << at("2024-03-04 12:00:01") << 3;
    QTest::newRow("times of day, ten days")
        << points << "08:00,20:00" << true << last << none << at("2024-03-11 13:00:00") << 10;
    QTest::newRow("start and exit, 6 days")
        << startExit << "开,关" << true << last << none << at("2024-03-07 12:00:00") << -1;
    // For start and exit the rows put the line between 6 days and 8 days.
    QTest::newRow("start and exit, 8 days")
        << startExit << "关" << true << last << none << at("2024-03-09 12:00:00") << 8;
    // With no complete backup the count starts at enabledSince: 03-01 09:00 to 03-05 09:00 gives
    // 4.
    QTest::newRow("never backed up, counted from enabling")
        << points << "12:00" << true << none << at("2024-03-01 09:00:00")
        << at("2024-03-05 09:00:00") << 4;
    // With neither time known there is nothing to count from, so the task is not overdue.
    QTest::newRow("never backed up, enabling unknown")
        << points << "12:00" << true << none << none << at("2024-03-05 09:00:00") << -1;
    QTest::newRow("disabled") << points << "12:00" << false << last << none
                              << at("2024-03-11 13:00:00") << -1;
    // A time that is not a number gives no schedule, and nothing is overdue.
    QTest::newRow("can never run")
        << interval << "abc" << true << last << none << at("2024-03-11 13:00:00") << -1;
}

void TestOverdue::days()
{
    QFETCH(QString, timeType);
    QFETCH(QString, time);
    QFETCH(bool, enabled);
    QFETCH(QDateTime, lastComplete);
    QFETCH(QDateTime, enabledSince);
    QFETCH(QDateTime, now);
    QFETCH(int, days);

    const std::optional<int> overdue =
        Overdue::Days(timeType, time, enabled, lastComplete, enabledSince, now);
    // An empty optional becomes -1, the column's mark for not overdue.
    QCOMPARE(overdue.value_or(-1), days);
}

void TestOverdue::failuresAreToldOnceADay()
{
    DesktopNotices notices;
    QDateTime now = at("2024-03-05 09:00:00");
    int told = 0;
    // Task 1 fails every minute for 25 hours; task 2 fails once in between.
    for (int minute = 0; minute < 25 * 60; ++minute) {
        // Task 1's failure is told at minute 0 and again at minute 1440, exactly 24 hours on. The
        // other 1498 minutes stay silent, so the total is 2.
        told += notices.tellResult(result(1, false), now) ? 1 : 0;
        if (minute == 30)
            QVERIFY(notices.tellResult(result(2, true, true), now));
        now = now.addSecs(60);
    }
    QCOMPARE(told, 2);
    // A complete backup ends the series: the next failure is told at once.
    QVERIFY(!notices.tellResult(result(1, true), now));
    QVERIFY(notices.tellResult(result(1, false), now.addSecs(60)));
    // One minute after the told failure, the next failure is silent again.
    QVERIFY(!notices.tellResult(result(1, false), now.addSecs(120)));

    // Overdue warnings keep their own pace: told now, silent at 23 hours, told at 24.
    QVERIFY(notices.tellOverdue(now));
    QVERIFY(!notices.tellOverdue(now.addSecs(23 * 3600)));
    QVERIFY(notices.tellOverdue(now.addSecs(24 * 3600)));
}

void TestOverdue::damageIsToldOncePerBackup()
{
    const auto check = [](const char* path, VerifyLogRecord::Verdict verdict) {
        VerifyLogRecord record;
        record.taskId = 1;
        record.backupPath = QString::fromUtf8(path);
        record.verdict = verdict;
        return record;
    };
    using Verdict = VerifyLogRecord::Verdict;
    DesktopNotices notices;
    // Neither Intact nor NoManifest is ever told.
    QVERIFY(!notices.tellCheck(check("/b/1", Verdict::Intact)));
    QVERIFY(!notices.tellCheck(check("/b/1", Verdict::NoManifest)));
    // The first Damaged verdict for a path is told.
    QVERIFY(notices.tellCheck(check("/b/1", Verdict::Damaged)));
    // Found so again at its next turn: already told.
    QVERIFY(!notices.tellCheck(check("/b/1", Verdict::Damaged)));
    // Unreadable is told, and the path /b/2 is tracked apart from /b/1.
    QVERIFY(notices.tellCheck(check("/b/2", Verdict::Unreadable)));
    // Good again (a drive back in order), then damaged anew.
    QVERIFY(!notices.tellCheck(check("/b/1", Verdict::Intact)));
    // After the Intact verdict the same path's damage is told again.
    QVERIFY(notices.tellCheck(check("/b/1", Verdict::Damaged)));
}

void TestOverdue::overdueTasksAreToldAtStartThenDaily()
{
    TempDatabase db;
    TaskRecord task;
    task.Task_Name = QStringLiteral("文档");
    task.Task_TargetType = TaskText::folder();
    task.Task_Target = db.filePath(QStringLiteral("源"));
    task.Task_SavePath = db.filePath(QStringLiteral("备份"));
    task.Task_TimeType = TaskText::timePoints();
    task.Task_Time = QStringLiteral("03:00");
    task.Task_CanRun = true;
    // The new id ties the run log record and the overdueDays lookup to this task.
    const Result<int> id = ModDB::InsertTask(task);
    QVERIFY2(id.ok(), qPrintable(id.error));
    RunLogRecord logged;
    logged.taskId = id.value;
    logged.taskName = task.Task_Name;
    // This is the task's only complete run. 03-01 03:00:01 to the clock's 03-11 09:00 is 10 whole
    // days.
    logged.started = at("2024-03-01 03:00:01");
    logged.finished = logged.started;
    logged.success = true;
    QVERIFY(ModDB::AppendRunLog(logged).ok());

    // The clock moves only through set, so each tick sees exactly the chosen time.
    ManualClock clock(at("2024-03-11 09:00:00"));
    BackupService service(clock);
    // The service must load the stored task before ticking, or there is nothing to find overdue.
    QVERIFY(service.reloadTasks().ok());
    QSignalSpy told(&service, &BackupService::overdueTold);
    // The task's time is far off: ticks run nothing, they only tell.
    service.tick();
    QCOMPARE(told.size(), 1);
    // The signal's first argument is the list of overdue tasks; the second (checked below) is
    // their count.
    const auto tasks = told.first().at(0).value<QList<OverdueTask>>();
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(tasks.first().days, 10);
    QCOMPARE(told.first().at(1).toInt(), 1);
    QCOMPARE(service.overdueDays(id.value), std::optional<int>(10));

    // Ticks every 7 minutes for the rest of the day, the last at 23 h 56 min after the first
    // warning; none of them tells again.
    for (int minute = 1; minute < 24 * 60; minute += 7) {
        clock.set(at("2024-03-11 09:00:00").addSecs(minute * 60));
        service.tick();
    }
    QCOMPARE(told.size(), 1);
    // 24 hours and 30 seconds after the first warning, the second one comes.
    clock.set(at("2024-03-12 09:00:30"));
    service.tick();
    QCOMPARE(told.size(), 2);
}

QTEST_GUILESS_MAIN(TestOverdue)
#include "tst_overdue.moc"
