#pragma once

#include "engine/backup_job.h"
#include "engine/clock.h"

class BackupRunner;

#include <QDateTime>
#include <QString>

#include <optional>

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
    void DoTask(const QDateTime& CurrentTime);
    // Hands one backup of the task to the runner, enabled or not; the runner's ticket.
    quint64 Run();
    // The task's fields as they are now, for a backup made elsewhere.
    BackupJob snapshot() const;

    void setTask_OverrideIntraDay(bool value) { m_overrideIntraDay = value; }
    bool Task_OverrideIntraDay() const { return m_overrideIntraDay; }
    void setTask_SaveDays(int value) { m_saveDays = value; }
    int Task_SaveDays() const { return m_saveDays; }
    void setTask_Time(const QString& value);
    const QString& Task_Time() const { return m_time; }
    void setTask_TimeType(const QString& value);
    const QString& Task_TimeType() const { return m_timeType; }
    void setTask_SavePath(const QString& value) { m_savePath = value; }
    const QString& Task_SavePath() const { return m_savePath; }
    void setTask_CanRun(bool value) { m_canRun = value; }
    bool Task_CanRun() const { return m_canRun; }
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
    const QString& NextTime() const { return m_nextTime; }

private:
    // The first listed time of day after now, today or else tomorrow;
    // nullopt when an entry is not a time of day.
    std::optional<QString> GetNextTime(const QDateTime& now) const;
    void InitNextTime();
    bool isIntervalDue(const QDateTime& now) const;

    const Clock& m_clock;
    BackupRunner& m_runner;
    bool m_overrideIntraDay = false;
    int m_saveDays = 0;
    QString m_time;
    QString m_timeType;
    QString m_savePath;
    bool m_canRun = false;
    bool m_canRar = false;
    QString m_target;
    QString m_targetType;
    QString m_name;
    int m_id = 0;

    QDateTime m_lastRunTime;
    QString m_nextTime;
};
