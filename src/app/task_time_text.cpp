/*
 * Turns a task's stored schedule into the list's time text. Time points are shown as stored, an
 * interval as whole hours, minutes or seconds, and start/exit as one or both phrases. Any other
 * type gives an empty text.
 */
#include "app/task_time_text.h"

#include "engine/task_texts.h"

#include <cmath>

namespace {

QString intervalText(const QString& time)
{
    bool isNumber = false;
    const double value = time.toDouble(&isNumber);
    // Text that is not a number, is not finite, or is beyond 2e9 seconds is shown as invalid
    // rather than converted.
    if (!isNumber || !std::isfinite(value) || std::abs(value) > 2e9)
        return QStringLiteral("（无效的时间间隔：%1）").arg(time);
    // Whole seconds, halves to even, as the scheduler counts them.
    const auto seconds = static_cast<qint64>(std::nearbyint(value));
    // Hours are tried first, then seconds, then minutes: 7200 gives 每2小时, 90 gives 每90秒, 120 gives
    // 每2分钟. Zero divides by 3600, so 0 shows as 每0小时.
    if (seconds % 3600 == 0)
        return QStringLiteral("每%1小时").arg(seconds / 3600);
    if (seconds % 60 != 0)
        return QStringLiteral("每%1秒").arg(seconds);
    return QStringLiteral("每%1分钟").arg(seconds / 60);
}

QString startExitText(const QString& time)
{
    QString text;
    if (time.contains(TaskText::onStart()))
        text = QStringLiteral("当系统运行时");
    if (time.contains(TaskText::onExit())) {
        if (!text.isEmpty())
            text += QStringLiteral("，");
        text += QStringLiteral("当系统退出时");
    }
    return text;
}

} // namespace

QString TaskTimeText(const QString& timeType, const QString& time)
{
    if (timeType == TaskText::timePoints())
        return time;
    if (timeType == TaskText::interval())
        return intervalText(time);
    if (timeType == TaskText::startExit())
        return startExitText(time);
    return {};
}
