#include "engine/backup_task.h"

#include "engine/task_texts.h"

#include <QStringList>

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
        m_nextTime = GetNextTime().value_or(QString());
}

std::optional<QString> clsTask::GetNextTime() const
{
    if (m_time.isEmpty())
        return QString();
    const QDateTime now = m_clock.now();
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
