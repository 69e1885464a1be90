#include "engine/local_moment.h"

#include <algorithm>

namespace LocalMoment {

namespace {

constexpr qint64 SecondsPerDay = 24 * 60 * 60;

// The local clock's offset from UTC at a moment.
qint64 offsetAt(qint64 moment)
{
    return QDateTime::fromSecsSinceEpoch(moment, Qt::LocalTime).offsetFromUtc();
}

// What the local clock shows at a moment, counted like seconds since the epoch.
qint64 clockAt(qint64 moment)
{
    return moment + offsetAt(moment);
}

} // namespace

qint64 Resolve(QDate date, QTime time)
{
    // Found from the offsets themselves: Qt leaves skipped and doubled local
    // times to the platform.
    const qint64 shown = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    // No zone changes its offset twice within two days, so the offsets a day
    // either side are the only candidates.
    const qint64 before = shown - offsetAt(shown - SecondsPerDay);
    const qint64 after = shown - offsetAt(shown + SecondsPerDay);
    if (before == after)
        return before;
    const qint64 early = std::min(before, after);
    const qint64 late = std::max(before, after);
    if (clockAt(early) == shown)
        return early;
    if (clockAt(late) == shown)
        return late;
    // Skipped: the clock is behind `shown` at `early` and past it at `late`;
    // find the moment it jumps.
    qint64 behind = early;
    qint64 past = late;
    if (clockAt(behind) > shown || clockAt(past) <= shown)
        return late;
    while (past - behind > 1) {
        const qint64 middle = behind + (past - behind) / 2;
        (clockAt(middle) > shown ? past : behind) = middle;
    }
    return past;
}

std::optional<qint64> NextPoint(const QList<QTime>& points, const QDateTime& now)
{
    // Resolve never runs backwards: a later time of day, or a later day,
    // never gives an earlier moment. A point the clock has shown today
    // resolves to now or before; one still ahead may too, in the hour a fall
    // back repeats, and then a later one is the next.
    const qint64 moment = now.toSecsSinceEpoch();
    const QDate today = now.date();
    for (QDate day = today; day <= today.addDays(2); day = day.addDays(1)) {
        for (const QTime& point : points) {
            if (day == today && point <= now.time())
                continue;
            if (const qint64 next = Resolve(day, point); next > moment)
                return next;
        }
    }
    return std::nullopt;
}

std::optional<qint64> PreviousPoint(const QList<QTime>& points, const QDateTime& now)
{
    const qint64 moment = now.toSecsSinceEpoch();
    const QDate today = now.date();
    for (QDate day = today; day >= today.addDays(-2); day = day.addDays(-1)) {
        for (auto point = points.crbegin(); point != points.crend(); ++point) {
            if (const qint64 previous = Resolve(day, *point); previous <= moment)
                return previous;
        }
    }
    return std::nullopt;
}

} // namespace LocalMoment
