/*
 * Reads, checks and shows Task_Time for the three time types. Intervals go through storedNumber,
 * rounding and the MaxIntervalSeconds limit. Time points are split on commas, parsed into QTime,
 * then sorted and made unique, while entries that fail are kept for messages. Start/exit marks are
 * substring tests. DisplayText picks the reader by time type and wraps every case the scheduler
 * can't run in notScheduled.
 */
#include "engine/task_time.h"

#include "engine/number_text.h"
#include "engine/task_texts.h"

#include <algorithm>
#include <cmath>

namespace TaskTime {

namespace {

// Zero-padded 24-hour form, so stored entries sort as text in time order, which TimePointSlot
// relies on.
const QString TimePointFormat = QStringLiteral("HH:mm");

// A whole number from 0 to last, or nullopt.
std::optional<int> wholeInRange(const QString& text, int last)
{
    const std::optional<double> value = ParseNumber(text);
    // "12.5" fails the whole-number test; "24" as an hour fails the range test.
    if (!value || *value != std::trunc(*value) || *value < 0 || *value > last)
        return std::nullopt;
    // -0 passes the tests above and counts as 0.
    return static_cast<int>(*value);
}

// The one wording for a task the scheduler never runs.
QString notScheduled(const QString& reason)
{
    return QStringLiteral("不会自动备份（%1）").arg(reason);
}

QString noTimeSet()
{
    return notScheduled(QStringLiteral("没有设置备份时间"));
}

QString invalidPointsText(const QStringList& invalid)
{
    return QStringLiteral("无效的时间点：%1").arg(invalid.join(u','));
}

QString intervalText(const QString& time)
{
    // Blank text means no time set, not an invalid interval.
    if (time.trimmed().isEmpty())
        return noTimeSet();
    const std::optional<int> seconds = IntervalSeconds(time);
    if (!seconds)
        return notScheduled(QStringLiteral("无效的时间间隔：%1").arg(time));
    // 0 and 1 both run at every tick, and say so alike.
    if (*seconds <= 1)
        return QStringLiteral("每秒");
    // 5400 splits into 90 minutes, giving "每90分钟".
    return u'每' + CountText(SplitInterval(*seconds));
}

// Any finite number QString reads, blanks and exponent included.
std::optional<double> storedNumber(const QString& time)
{
    bool isNumber = false;
    // Exponent form is accepted: "1e3" reads as 1000.
    const double value = time.toDouble(&isNumber);
    // Infinite values are refused here, so the rounding and range tests later get a finite number.
    if (!isNumber || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString timePointsText(const QString& time)
{
    const TimePointList list = ReadTimePoints(time);
    // With no valid point, empty or blank-only text means no time set. Text with only bad entries
    // names them instead.
    if (list.points.isEmpty())
        return list.invalid.isEmpty() ? noTimeSet() : notScheduled(invalidPointsText(list.invalid));
    QStringList texts;
    for (const QTime& point : list.points)
        texts.append(TimePointText(point));
    QString text = JoinTimePoints(texts);
    // Valid points are shown, with the bad entries named after them in brackets.
    if (!list.invalid.isEmpty())
        text += QStringLiteral("（%1）").arg(invalidPointsText(list.invalid));
    return text;
}

QString startExitText(const QString& time)
{
    const StartExit marks = ParseStartExit(time);
    QStringList texts;
    // Start comes before exit, whatever the stored order.
    if (marks.onStart)
        texts << QStringLiteral("当系统运行时");
    if (marks.onExit)
        texts << QStringLiteral("当系统退出时");
    if (texts.isEmpty())
        return noTimeSet();
    return texts.join(QStringLiteral("，"));
}

} // namespace

std::optional<int> IntervalSeconds(const QString& time)
{
    // The sign of the number as stored: "-0.4" is no interval, though it rounds to 0.
    const std::optional<double> value = storedNumber(time);
    // A negative number is refused before rounding, so "-0.4" is refused even though it rounds to
    // 0.
    if (!value || *value < 0)
        return std::nullopt;
    const std::optional<qint64> seconds = StoredSeconds(time);
    // "3e9" rounds to 3000000000, which is past 2147483647 and refused.
    if (!seconds || *seconds > MaxIntervalSeconds)
        return std::nullopt;
    return static_cast<int>(*seconds);
}

std::optional<qint64> StoredSeconds(const QString& time)
{
    const std::optional<double> value = storedNumber(time);
    if (!value)
        return std::nullopt;
    // Halves to even, as std::nearbyint does in the default rounding mode.
    const double seconds = std::nearbyint(*value);
    // Past 2^63 the number has no whole seconds to hold.
    if (std::abs(seconds) >= 0x1p63)
        return std::nullopt;
    return static_cast<qint64>(seconds);
}

IntervalCount SplitInterval(qint64 seconds)
{
    // Hours are tested first, so 3600 gives 1 hour, not 60 minutes.
    if (seconds % 3600 == 0)
        return {seconds / 3600, IntervalUnit::Hours};
    if (seconds % 60 == 0)
        return {seconds / 60, IntervalUnit::Minutes};
    return {seconds, IntervalUnit::Seconds};
}

int UnitSeconds(IntervalUnit unit)
{
    switch (unit) {
    case IntervalUnit::Hours:
        return 3600;
    case IntervalUnit::Minutes:
        return 60;
    case IntervalUnit::Seconds:
        break;
    }
    return 1;
}

qint64 MaxCount(IntervalUnit unit)
{
    // Integer division drops the remainder, so count times unit never passes MaxIntervalSeconds.
    return MaxIntervalSeconds / UnitSeconds(unit);
}

QString CountText(IntervalCount every)
{
    switch (every.unit) {
    case IntervalUnit::Hours:
        return QStringLiteral("%1小时").arg(every.count);
    case IntervalUnit::Minutes:
        return QStringLiteral("%1分钟").arg(every.count);
    case IntervalUnit::Seconds:
        break;
    }
    return QStringLiteral("%1秒").arg(every.count);
}

QString SecondsText(double seconds)
{
    // Handled apart, since log10 of 0 is minus infinity.
    if (seconds == 0)
        return QStringLiteral("0");
    // The power of ten of the leading digit: 5400 gives 3, 0.5 gives -1.
    const int exponent = static_cast<int>(std::floor(std::log10(std::abs(seconds))));
    // 14 minus that exponent leaves 15 significant digits: 5400 gets 11 decimals, 0.5 gets 15, and
    // numbers of 15 or more digits get none.
    QString text = QString::number(seconds, 'f', std::max(0, 14 - exponent));
    // Zeros are trimmed only after a point, so "5400" keeps its own; "5400.00000000000" becomes
    // "5400".
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
}

std::optional<QTime> ParseTimePoint(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    // A second ":" stays in the minute part, which then is no number.
    const std::optional<int> hour = wholeInRange(colon < 0 ? text : text.left(colon), 23);
    // With no colon the whole text is the hour and the minute is 0: "12" reads as 12:00.
    const std::optional<int> minute =
        colon < 0 ? std::optional<int>(0) : wholeInRange(text.mid(colon + 1), 59);
    if (!hour || !minute)
        return std::nullopt;
    return QTime(*hour, *minute);
}

QString TimePointText(QTime time)
{
    return time.toString(TimePointFormat);
}

QStringList SplitTimePoints(const QString& time)
{
    // Splitting "" would give one empty entry; returning none keeps an empty text an empty list.
    if (time.isEmpty())
        return {};
    return time.split(u',');
}

TimePointList ReadTimePoints(const QString& time)
{
    TimePointList list;
    for (const QString& entry : SplitTimePoints(time)) {
        // Blank entries from ",," or a trailing comma count as neither valid nor invalid.
        if (entry.trimmed().isEmpty())
            continue;
        if (const std::optional<QTime> point = ParseTimePoint(entry))
            list.points.append(*point);
        else
            list.invalid.append(entry);
    }
    // Sorting then removing repeats makes "8:30,08:30" one 08:30. Invalid entries keep their
    // repeats.
    std::sort(list.points.begin(), list.points.end());
    list.points.erase(std::unique(list.points.begin(), list.points.end()), list.points.end());
    return list;
}

QString JoinTimePoints(const QStringList& entries)
{
    return entries.join(u',');
}

std::optional<qsizetype> TimePointSlot(const QStringList& entries, const QString& entry)
{
    qsizetype slot = 0;
    for (; slot < entries.size(); ++slot) {
        // Texts are compared as given, so "8:30" is not found as a match for "08:30".
        if (entries.at(slot) == entry)
            return std::nullopt;
        // Code by code: the stored form sorts like the times it names.
        if (QString::compare(entries.at(slot), entry, Qt::CaseSensitive) > 0)
            break;
    }
    // If no entry is greater, the slot is entries.size(), the end of the list.
    return slot;
}

StartExit ParseStartExit(const QString& time)
{
    return {time.contains(TaskText::onStart()), time.contains(TaskText::onExit())};
}

QString StartExitTime(StartExit marks)
{
    QStringList texts;
    if (marks.onStart)
        texts << TaskText::onStart();
    if (marks.onExit)
        texts << TaskText::onExit();
    // Start first: both marks give "开,关", none gives "".
    return texts.join(u',');
}

QString DisplayText(const QString& timeType, const QString& time)
{
    if (timeType == TaskText::timePoints())
        return timePointsText(time);
    if (timeType == TaskText::interval())
        return intervalText(time);
    if (timeType == TaskText::startExit())
        return startExitText(time);
    // An empty type and an unknown type both never run, each with its own reason.
    if (timeType.isEmpty())
        return notScheduled(QStringLiteral("没有设置备份方式"));
    return notScheduled(QStringLiteral("未知的备份方式：%1").arg(timeType));
}

} // namespace TaskTime
