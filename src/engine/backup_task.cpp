#include "engine/backup_task.h"

#include "engine/backup_runner.h"
#include "engine/task_texts.h"
#include "engine/task_time.h"

namespace {
const QString MinuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");
} // namespace

void clsTask::setTask_Time(const QString& value)
{
    m_time = value;
    InitNextTime();
}

void clsTask::setTask_TimeType(const QString& value)
{
    m_timeType = value;
    InitNextTime();
}

void clsTask::InitNextTime()
{
    if (m_timeType == TaskText::timePoints())
        m_nextTime = GetNextTime(m_clock.now()).value_or(QString());
}

std::optional<QString> clsTask::GetNextTime(const QDateTime& now) const
{
    QList<QTime> entries;
    for (const QString& entry : TaskTime::SplitTimePoints(m_time)) {
        const std::optional<QTime> time = TaskTime::ParseTimePoint(entry);
        if (!time)
            return std::nullopt;
        entries.append(*time);
    }
    if (entries.isEmpty())
        return QString();
    for (const QTime& time : entries) {
        const QDateTime candidate(now.date(), time);
        if (candidate > now)
            return candidate.toString(MinuteFormat);
    }
    return QDateTime(now.date().addDays(1), entries.first()).toString(MinuteFormat);
}

bool clsTask::isIntervalDue(const QDateTime& now) const
{
    // No number, or past the limit: never due, and the list calls it invalid.
    const std::optional<int> seconds = TaskTime::IntervalSeconds(m_time);
    if (!seconds)
        return false;
    // Never run yet, or the clock was set back past the last run.
    if (!m_lastRunTime.isValid() || m_lastRunTime > now)
        return true;
    return m_lastRunTime.secsTo(now) >= *seconds;
}

void clsTask::DoTask(const QDateTime& CurrentTime)
{
    if (!m_canRun)
        return;

    if (m_timeType == TaskText::interval()) {
        if (isIntervalDue(CurrentTime)) {
            m_lastRunTime = CurrentTime;
            Run();
        }
    } else if (m_timeType == TaskText::timePoints()) {
        // A point whose minute went by without a tick (sleep, clock jump) is
        // caught up once at the next tick; the texts sort like the times.
        if (!m_nextTime.isEmpty() && m_nextTime <= CurrentTime.toString(MinuteFormat)) {
            m_nextTime = GetNextTime(CurrentTime).value_or(QString());
            Run();
        }
    } else if (m_timeType == TaskText::startExit()) {
        const TaskTime::StartExit marks = TaskTime::ParseStartExit(m_time);
        if (marks.onStart && IsStart) {
            IsStart = false;
            Run();
        }
        if (marks.onExit && IsExit) {
            IsExit = false;
            Run();
        }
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
    job.clock = &m_clock;
    return job;
}
