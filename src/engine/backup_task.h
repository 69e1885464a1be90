#pragma once

#include "engine/backup_job.h"
#include "engine/clock.h"
#include "engine/task_time.h"

class BackupRunner;

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

// The tick time as every task compares it, read once for all of them: each
// reading of a local time's moment or offset makes the platform look at the
// time zone again.
struct TickTime
{
    explicit TickTime(const QDateTime& time)
        : local(time), seconds(time.toSecsSinceEpoch()), offset(time.offsetFromUtc())
    {}

    QDateTime local;
    qint64 seconds;
    int offset;
};

// A backup task in memory: the stored fields of its row plus the trigger state
// the scheduler keeps between ticks.
class clsTask
{
public:
    clsTask(const Clock& clock, BackupRunner& runner) : m_clock(clock), m_runner(runner) {}
    clsTask(const clsTask&) = delete;
    clsTask& operator=(const clsTask&) = delete;

    // One-shot triggers of a start/exit task.
    bool IsStart = false;
    bool IsExit = false;

    // Asks whether the task is due at the tick time and, when it is, runs it.
    void DoTask(const QDateTime& CurrentTime) { DoTask(TickTime(CurrentTime)); }
    void DoTask(const TickTime& now);
    // At start: a time-point task whose last complete backup is older than its
    // most recent time of day missed it while the program was not running, and
    // runs at the next tick. A task that never made a backup waits for its time.
    void CatchUpMissedPoint(const QDateTime& lastComplete);
    // Hands one backup of the task to the runner, enabled or not; the runner's ticket.
    quint64 Run();
    // The task's fields as they are now, for a backup made elsewhere.
    BackupJob snapshot() const;

    // Exclusion rules as stored, one a line.
    void setTask_Exclude(const QString& value) { m_exclude = value; }
    const QString& Task_Exclude() const { return m_exclude; }
    void setTask_OverrideIntraDay(bool value) { m_overrideIntraDay = value; }
    bool Task_OverrideIntraDay() const { return m_overrideIntraDay; }
    // Whole days; nullopt when the stored value could not be read.
    void setTask_SaveDays(std::optional<int> value) { m_saveDays = value; }
    std::optional<int> Task_SaveDays() const { return m_saveDays; }
    void setTask_Time(const QString& value);
    const QString& Task_Time() const { return m_time; }
    void setTask_TimeType(const QString& value);
    const QString& Task_TimeType() const { return m_timeType; }
    void setTask_SavePath(const QString& value) { m_savePath = value; }
    const QString& Task_SavePath() const { return m_savePath; }
    void setTask_CanRun(bool value) { m_canRun = value; }
    bool Task_CanRun() const { return m_canRun; }
    void setTask_Offsite(bool value) { m_offsite = value; }
    bool Task_Offsite() const { return m_offsite; }
    void setTask_CanRAR(bool value) { m_canRar = value; }
    bool Task_CanRAR() const { return m_canRar; }
    void setTask_Target(const QString& value) { m_target = value; }
    const QString& Task_Target() const { return m_target; }
    void setTask_TargetType(const QString& value) { m_targetType = value; }
    const QString& Task_TargetType() const { return m_targetType; }
    void setTask_Name(const QString& value) { m_name = value; }
    const QString& Task_Name() const { return m_name; }
    void setTask_Id(int value) { m_id = value; }
    int Task_Id() const { return m_id; }

    // When an interval task last became due; invalid while unset.
    QDateTime LastRunTime() const { return m_lastRunTime; }
    // The minute ("yyyy-MM-dd HH:mm") a time-point task is next due; "" for never.
    QString NextTime() const;

private:
    enum class Trigger
    {
        None,
        Interval,
        TimePoints,
        StartExit
    };

    // Reads the time type and time once, so that ticks parse nothing.
    void readTrigger();
    void InitNextTime();
    // The next time point after `from`, and `from` itself to check the plan by.
    void planNextPoint(const TickTime& from);
    // Plans again when the clock went back or changed zones, or, for a
    // disabled task, went past the next point.
    void followClock(const TickTime& now);
    bool isIntervalDue(const TickTime& now) const;

    const Clock& m_clock;
    BackupRunner& m_runner;
    QString m_exclude;
    bool m_overrideIntraDay = false;
    std::optional<int> m_saveDays = 0;
    QString m_time;
    QString m_timeType;
    QString m_savePath;
    bool m_canRun = false;
    bool m_canRar = false;
    bool m_offsite = false;
    QString m_target;
    QString m_targetType;
    QString m_name;
    int m_id = 0;

    Trigger m_trigger = Trigger::None;
    std::optional<int> m_intervalSeconds;
    QList<QTime> m_points;
    TaskTime::StartExit m_marks;

    // Moments in seconds since the epoch, so that a tick compares numbers.
    QDateTime m_lastRunTime;
    qint64 m_lastRunSeconds = 0;
    std::optional<qint64> m_nextPoint;
    qint64 m_plannedAt = 0;
    int m_plannedOffset = 0;
};
