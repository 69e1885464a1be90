#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// A task that has gone too long without a complete backup: the failure nobody
// sees is the one that costs data.
namespace Overdue {

// How long an enabled task may go without a complete backup: three of its
// periods and at least a day (interval: 3 × the interval, times of day: 3 days,
// start/exit: 7 days); nullopt for a task that has no period it could keep.
std::optional<qint64> LimitSeconds(const QString& timeType, const QString& time);

// Whole days since the task's last complete backup (or since it was enabled,
// when it never made one) once that is past its limit; nullopt while it is not
// overdue, or when neither moment is known.
std::optional<int> Days(const QString& timeType, const QString& time, bool enabled,
                        const QDateTime& lastComplete, const QDateTime& enabledSince,
                        const QDateTime& now);

// "已 N 天没有完整备份".
QString Text(int days);

} // namespace Overdue
