#include "engine/backup_task.h"

#include "engine/backup_runner.h"
#include "engine/local_moment.h"
#include "engine/task_texts.h"
#include "engine/task_time.h"

namespace {
const QString MinuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");
} // namespace

void clsTask::setTask_Time(const QString& value)
{
    // A reload leaves a task whose times are unchanged on its plan: planned
    // again from now, a point due this very second would be lost.
    if (value == m_time)
        return;
    m_time = value;
    readTrigger();
    InitNextTime();
}

void clsTask::setTask_TimeType(const QString& value)
{
    if (value == m_timeType)
        return;
    m_timeType = value;
    readTrigger();
    InitNextTime();
}

void clsTask::readTrigger()
{
    m_intervalSeconds.reset();
    m_points.clear();
    m_marks = {};
    if (m_timeType == TaskText::interval()) {
        m_trigger = Trigger::Interval;
        m_intervalSeconds = TaskTime::IntervalSeconds(m_time);
    } else if (m_timeType == TaskText::timePoints()) {
        m_trigger = Trigger::TimePoints;
        // Invalid entries are left out here and shown in the task lists.
        m_points = TaskTime::ReadTimePoints(m_time).points;
    } else if (m_timeType == TaskText::startExit()) {
        m_trigger = Trigger::StartExit;
        m_marks = TaskTime::ParseStartExit(m_time);
    } else {
        m_trigger = Trigger::None;
    }
}

void clsTask::InitNextTime()
{
    m_nextPoint.reset();
    if (!m_points.isEmpty())
        planNextPoint(TickTime(m_clock.now()));
}

void clsTask::planNextPoint(const TickTime& from)
{
    m_nextPoint = LocalMoment::NextPoint(m_points, from.local);
    m_plannedAt = from.seconds;
    m_plannedOffset = from.offset;
}

void clsTask::followClock(const TickTime& now)
{
    if (!m_nextPoint)
        return;
    // No point lies between the moment of planning and the next point, so the
    // plan holds while the clock runs on in the same zone.
    if (now.seconds < m_plannedAt || now.offset != m_plannedOffset || now.seconds >= *m_nextPoint)
        planNextPoint(now);
}

void clsTask::CatchUpMissedPoint(const QDateTime& lastComplete)
{
    if (!m_canRun || m_trigger != Trigger::TimePoints || m_points.isEmpty() ||
        !lastComplete.isValid())
        return;
    const TickTime now(m_clock.now());
    const std::optional<qint64> previous = LocalMoment::PreviousPoint(m_points, now.local);
    if (!previous || lastComplete.toSecsSinceEpoch() >= *previous)
        return;
    // Due at the next tick; running it plans the next point as usual.
    m_nextPoint = now.seconds;
    m_plannedAt = now.seconds;
    m_plannedOffset = now.offset;
}

QString clsTask::NextTime() const
{
    if (!m_nextPoint)
        return {};
    return QDateTime::fromSecsSinceEpoch(*m_nextPoint, Qt::LocalTime).toString(MinuteFormat);
}

bool clsTask::isIntervalDue(const TickTime& now) const
{
    // No number, below zero or past the limit: never due, and the list says so.
    if (!m_intervalSeconds)
        return false;
    // Never run yet, or the clock was set back past the last run.
    if (!m_lastRunTime.isValid() || m_lastRunSeconds > now.seconds)
        return true;
    // 0 runs at every tick, as the list's "每秒" says, but never twice in one
    // second when two ticks fall into it.
    const int every = *m_intervalSeconds > 0 ? *m_intervalSeconds : 1;
    return now.seconds - m_lastRunSeconds >= every;
}

void clsTask::DoTask(const TickTime& now)
{
    if (!m_canRun) {
        // Enabled later, the task then finds its next point where the clock is.
        followClock(now);
        return;
    }

    switch (m_trigger) {
    case Trigger::Interval:
        if (isIntervalDue(now)) {
            m_lastRunTime = now.local;
            m_lastRunSeconds = now.seconds;
            Run();
        }
        break;
    case Trigger::TimePoints:
        // A point that went by without a tick (sleep, clock set forward) is
        // caught up once, at the next tick.
        if (m_nextPoint && now.seconds >= *m_nextPoint) {
            planNextPoint(now);
            Run();
        } else {
            followClock(now);
        }
        break;
    case Trigger::StartExit:
        if (m_marks.onStart && IsStart) {
            IsStart = false;
            Run();
        }
        if (m_marks.onExit && IsExit) {
            IsExit = false;
            Run();
        }
        break;
    case Trigger::None:
        break;
    }

    IsStart = false;
    IsExit = false;
}

quint64 clsTask::Run()
{
    return m_runner.run(snapshot());
}

BackupJob clsTask::snapshot() const
{
    BackupJob job;
    job.taskId = m_id;
    job.name = m_name;
    job.targetType = m_targetType;
    job.target = m_target;
    job.canRar = m_canRar;
    job.savePath = m_savePath;
    job.overrideIntraDay = m_overrideIntraDay;
    job.saveDays = m_saveDays;
    job.exclude = m_exclude;
    job.offsite = m_offsite;
    job.clock = &m_clock;
    return job;
}
