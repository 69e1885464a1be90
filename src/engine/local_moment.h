#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>

#include <optional>

// Times of day on the local clock as moments (seconds since the epoch),
// daylight-saving changes included.
namespace LocalMoment {

// The moment the local clock shows `time` on `date`. A time the clock skips
// (spring forward) gives the first moment after the skip; a time it shows
// twice (fall back) gives the first of the two.
qint64 Resolve(QDate date, QTime time);

// The first moment after `now` at which the local clock shows one of
// `points` (ascending); nullopt when there are none.
std::optional<qint64> NextPoint(const QList<QTime>& points, const QDateTime& now);

// The latest moment at or before `now` at which the local clock showed one of
// `points` (ascending); nullopt when there are none.
std::optional<qint64> PreviousPoint(const QList<QTime>& points, const QDateTime& now);

} // namespace LocalMoment
