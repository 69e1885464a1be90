/*
 * Decides whether a task is overdue: LimitSeconds turns the task's schedule into an allowed gap,
 * Days measures the time since the last complete backup or since enabling against it, and Text
 * words the result.
 */
#include "engine/overdue.h"

#include "engine/task_texts.h"
#include "engine/task_time.h"

#include <algorithm>

namespace Overdue {

namespace {
constexpr qint64 Day = 24 * 60 * 60;
} // namespace

std::optional<qint64> LimitSeconds(const QString& timeType, const QString& time)
{
    if (timeType == TaskText::interval()) {
        const std::optional<int> seconds = TaskTime::IntervalSeconds(time);
        if (!seconds)
            return std::nullopt;
        // An hourly task gets 3 × 3600 = 10800 s, which is raised to a day, while a two-day
        // interval gets six days.
        return std::max<qint64>(3 * qint64(*seconds), Day);
    }
    if (timeType == TaskText::timePoints())
        return TaskTime::ReadTimePoints(time).points.isEmpty() ? std::nullopt
                                                               : std::optional<qint64>(3 * Day);
    if (timeType == TaskText::startExit()) {
        const TaskTime::StartExit marks = TaskTime::ParseStartExit(time);
        return marks.onStart || marks.onExit ? std::optional<qint64>(7 * Day) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> Days(const QString& timeType, const QString& time, bool enabled,
                        const QDateTime& lastComplete, const QDateTime& enabledSince,
                        const QDateTime& now)
{
    if (!enabled)
        return std::nullopt;
    const std::optional<qint64> limit = LimitSeconds(timeType, time);
    const QDateTime since = lastComplete.isValid() ? lastComplete : enabledSince;
    if (!limit || !since.isValid())
        return std::nullopt;
    const qint64 gone = since.secsTo(now);
    // A gap equal to the limit is not overdue, nor is a negative one from a clock set back.
    if (gone <= *limit)
        return std::nullopt;
    // Whole days, rounded down: 129600 s gives 1.
    return static_cast<int>(gone / Day);
}

QString Text(int days)
{
    return QStringLiteral("已 %1 天没有完整备份").arg(days);
}

} // namespace Overdue
