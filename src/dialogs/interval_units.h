#pragma once

#include "engine/task_time.h"

#include <QString>

// The units of the editor's interval box, as it lists them.
namespace IntervalUnits {

inline QString hours()
{
    return QStringLiteral("时");
}
inline QString minutes()
{
    return QStringLiteral("分");
}
inline QString seconds()
{
    return QStringLiteral("秒");
}

// No unit chosen counts as seconds.
inline TaskTime::IntervalUnit unitOf(const QString& text)
{
    if (text == hours())
        return TaskTime::IntervalUnit::Hours;
    if (text == minutes())
        return TaskTime::IntervalUnit::Minutes;
    return TaskTime::IntervalUnit::Seconds;
}

inline QString textOf(TaskTime::IntervalUnit unit)
{
    switch (unit) {
    case TaskTime::IntervalUnit::Hours:
        return hours();
    case TaskTime::IntervalUnit::Minutes:
        return minutes();
    case TaskTime::IntervalUnit::Seconds:
        break;
    }
    return seconds();
}

} // namespace IntervalUnits
