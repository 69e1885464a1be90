#include "engine/backup_task.h"

#include "engine/backup_runner.h"
#include "engine/task_texts.h"

#include <QStringList>

#include <cmath>

namespace {
const QString MinuteFormat = QStringLiteral("yyyy-MM-dd HH:mm");
const QString TimeOfDayFormat = QStringLiteral("HH:mm");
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
    if (m_time.isEmpty())
        return QString();
    QList<QTime> entries;
    for (const QString& entry : m_time.split(u',')) {
        const QTime time = QTime::fromString(entry.trimmed(), TimeOfDayFormat);
        if (!time.isValid())
            return std::nullopt;
        entries.append(time);
    }
    for (const QTime& time : entries) {
        const QDateTime candidate(now.date(), time);
        if (candidate > now)
            return candidate.toString(MinuteFormat);
    }
    return QDateTime(now.date().addDays(1), entries.first()).toString(MinuteFormat);
}

bool clsTask::isIntervalDue(const QDateTime& now) const
{
    bool isNumber = false;
    const double seconds = m_time.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(seconds))
        return false;
    // Never run yet, or the clock was set back past the last run.
    if (!m_lastRunTime.isValid() || m_lastRunTime > now)
        return true;
    // Halves round to even, as std::nearbyint does in the default rounding mode.
    return static_cast<double>(m_lastRunTime.secsTo(now)) >= std::nearbyint(seconds);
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
        if (m_time.contains(TaskText::onStart()) && IsStart) {
            IsStart = false;
            Run();
        }
        if (m_time.contains(TaskText::onExit()) && IsExit) {
            IsExit = false;
            Run();
        }
    }

    IsStart = false;
    IsExit = false;
}

void clsTask::Run()
{
    m_runner.run(snapshot());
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
