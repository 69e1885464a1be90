#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include <limits>
#include <optional>

// Task_Time, the text saying when a task runs, read and written in one place
// for the scheduler, the editor, the time dialog and the task lists.
namespace TaskTime {

// --- "时间间隔": the interval in seconds as decimal text.

// The longest interval, either way, in whole seconds (about 68 years). A 32-bit
// reader holds it, and the lists can show it.
inline constexpr int MaxIntervalSeconds = std::numeric_limits<int>::max();

// The stored interval in whole seconds, halves to even; nullopt when it is no
// number, below zero or beyond MaxIntervalSeconds, and such a task never runs.
// Half a second or less reads as 0, which runs the task at every tick as 1 does.
std::optional<int> IntervalSeconds(const QString& time);
// The whole seconds of any stored number, for showing what was stored.
std::optional<qint64> StoredSeconds(const QString& time);

enum class IntervalUnit
{
    Hours,
    Minutes,
    Seconds
};

struct IntervalCount
{
    qint64 count = 0;
    IntervalUnit unit = IntervalUnit::Seconds;
};

// The largest unit that counts the seconds whole: 7200 → 2 hours, 5400 → 90
// minutes, 45 → 45 seconds, 0 → 0 hours.
IntervalCount SplitInterval(qint64 seconds);
int UnitSeconds(IntervalUnit unit);
// The most whole units within MaxIntervalSeconds: 596523 hours, 35791394
// minutes, 2147483647 seconds.
qint64 MaxCount(IntervalUnit unit);
// "2小时", "90分钟", "45秒", as the lists and the editor's messages say it.
QString CountText(IntervalCount every);
// Seconds as stored: the shortest decimal text of up to 15 significant digits,
// never in exponent form ("5400", "30", "0.5").
QString SecondsText(double seconds);

// --- "时间点": "HH:mm" entries joined by ",", in ascending order.

// A stored list as the scheduler reads it, whatever wrote it.
struct TimePointList
{
    // The valid times, ascending, each once.
    QList<QTime> points;
    // The entries that are no time of day, as stored and in stored order.
    QStringList invalid;
};

// "12:00,8:30,25:00" → 08:30, 12:00 and the invalid "25:00"; entries left
// empty (",,", a trailing ",") name nothing and are passed over.
TimePointList ReadTimePoints(const QString& time);

// A typed or stored time of day: "20:30", "8:5" and "12" (a whole hour) are
// times; "24", "12:60", "12.5" and "12：30" are not.
std::optional<QTime> ParseTimePoint(const QString& text);
// The stored form of a time of day, "08:05".
QString TimePointText(QTime time);
// The entries in stored order, unchecked; "" has none.
QStringList SplitTimePoints(const QString& time);
QString JoinTimePoints(const QStringList& entries);
// Where a new entry goes to keep the list ascending: before the first entry
// greater than it; nullopt when it is listed already. An unsorted list is not
// sorted.
std::optional<qsizetype> TimePointSlot(const QStringList& entries, const QString& entry);

// --- "开关系统": "开", "关" or "开,关".

struct StartExit
{
    bool onStart = false;
    bool onExit = false;
};

// Each mark counts wherever it stands in the text.
StartExit ParseStartExit(const QString& time);
QString StartExitTime(StartExit marks);

// How the task lists show when a task runs: "每2小时", "08:30,12:00",
// "当系统运行时，当系统退出时", "每秒" for an interval run at every tick; a task
// the scheduler can never run says so and why, "不会自动备份（无效的时间间隔：-5）".
QString DisplayText(const QString& timeType, const QString& time);

} // namespace TaskTime
