/*
 * Drives TaskTime's reading and writing of a task's stored time text through Qt Test data-driven
 * slots, where each *_data slot declares columns and adds rows and its paired slot fetches one row
 * and compares what TaskTime returns. The rows cover several things: typed or stored seconds read
 * into an interval and checked against its limit, an interval split into its largest whole unit
 * and written back, the text shown for each time type, clock time points parsed, ordered and
 * stored, and the start and exit marks. TaskText supplies the type names that DisplayText is
 * called with. No state passes between slots or rows.
 */
#include "engine/task_texts.h"
#include "engine/task_time.h"

#include <QTest>

using TaskTime::IntervalUnit;

namespace {

// "08:00,20:30" → {"08:00", "20:30"}; "" → an empty list.
QStringList entries(const char* joined)
{
    // Latin-1 is enough because every call here passes plain ASCII time text.
    return QString::fromLatin1(joined).split(u',', Qt::SkipEmptyParts);
}

} // namespace

// moc finds each private slot, and QTest runs the slots in declaration order. A slot with a
// matching _data slot runs once per row that the _data slot added.
class TestTaskTime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void intervalSeconds_data();
    void intervalSeconds();
    void intervalRoundTrip_data();
    void intervalRoundTrip();
    void secondsText_data();
    void secondsText();
    void displayText_data();
    void displayText();
    void intervalText_data();
    void intervalText();
    void countText_data();
    void countText();
    void timePoint_data();
    void timePoint();
    void readTimePoints_data();
    void readTimePoints();
    void timePointSlot_data();
    void timePointSlot();
    void splitAndJoinTimePoints_data();
    void splitAndJoinTimePoints();
    void startExit_data();
    void startExit();
};

// Each row checks two readings of one text. StoredSeconds accepts any finite number that fits
// qint64 and rounds it to whole seconds, with halves going to even (4.5 gives 4, 3.5 gives 4).
// IntervalSeconds also requires the value to lie within 0 to MaxIntervalSeconds.
void TestTaskTime::intervalSeconds_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<bool>("runs"); // within the limit

    // The row for the limit reads "2147483647" as max, so max + 1 and -max - 1 are the first
    // values past int's range on either side.
    const qint64 max = TaskTime::MaxIntervalSeconds;
    QTest::newRow("whole") << "1800" << true << qint64(1800) << true;
    QTest::newRow("zero") << "0" << true << qint64(0) << true;
    QTest::newRow("half rounds to even, down") << "4.5" << true << qint64(4) << true;
    QTest::newRow("half rounds to even, up") << "3.5" << true << qint64(4) << true;
    QTest::newRow("nearest") << "1799.6" << true << qint64(1800) << true;
    // Every number the editor takes as typed seconds reads back.
    QTest::newRow("trailing point") << "5." << true << qint64(5) << true;
    QTest::newRow("leading point") << ".6" << true << qint64(1) << true;
    QTest::newRow("blanks and sign") << " +90 " << true << qint64(90) << true;
    QTest::newRow("exponent left by other means") << "1e3" << true << qint64(1000) << true;
    QTest::newRow("negative is no interval") << "-5" << true << qint64(-5) << false;
    // A negative number is refused even when it rounds to 0, while "-0" counts as zero and runs.
    QTest::newRow("negative, though it rounds to 0") << "-0.4" << true << qint64(0) << false;
    QTest::newRow("negative zero is zero") << "-0" << true << qint64(0) << true;
    QTest::newRow("the limit") << "2147483647" << true << max << true;
    QTest::newRow("rounds down to the limit") << "2147483647.4" << true << max << true;
    QTest::newRow("rounds up past the limit") << "2147483647.5" << true << max + 1 << false;
    QTest::newRow("1000000 hours") << "3600000000" << true << qint64(3600000000) << false;
    QTest::newRow("past the limit below zero") << "-2147483648" << true << -max - 1 << false;
    // 1e19 is beyond qint64's largest value, about 9.22e18, so even StoredSeconds gives nothing.
    QTest::newRow("past any whole seconds") << "1e19" << false << qint64(0) << false;
    QTest::newRow("text") << "abc" << false << qint64(0) << false;
    QTest::newRow("empty") << "" << false << qint64(0) << false;
    QTest::newRow("infinity") << "inf" << false << qint64(0) << false;
    QTest::newRow("not a number") << "nan" << false << qint64(0) << false;
}

void TestTaskTime::intervalSeconds()
{
    QFETCH(QString, time);
    QFETCH(bool, isNumber);
    QFETCH(qint64, seconds);
    QFETCH(bool, runs);

    QCOMPARE(TaskTime::StoredSeconds(time),
             isNumber ? std::optional<qint64>(seconds) : std::nullopt);
    // int(seconds) is only used when runs is true, and those rows all fit in int.
    QCOMPARE(TaskTime::IntervalSeconds(time),
             runs ? std::optional<int>(int(seconds)) : std::nullopt);
}

// SplitInterval picks the largest unit that divides the seconds exactly. 5400 is 90 × 60 but not a
// whole number of hours, so it is 90 minutes. 2147482800 is 596523 × 3600, and 2147483640 is
// 35791394 × 60. The limit, 2147483647, divides by neither, so it stays in seconds.
void TestTaskTime::intervalRoundTrip_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<IntervalUnit>("unit");

    QTest::newRow("7200") << qint64(7200) << qint64(2) << IntervalUnit::Hours;
    QTest::newRow("5400 is minutes, not 1.5 hours")
        << qint64(5400) << qint64(90) << IntervalUnit::Minutes;
    QTest::newRow("45") << qint64(45) << qint64(45) << IntervalUnit::Seconds;
    QTest::newRow("0 is hours") << qint64(0) << qint64(0) << IntervalUnit::Hours;
    QTest::newRow("most hours") << qint64(2147482800) << qint64(596523) << IntervalUnit::Hours;
    QTest::newRow("most minutes") << qint64(2147483640) << qint64(35791394)
                                  << IntervalUnit::Minutes;
    QTest::newRow("the limit") << qint64(TaskTime::MaxIntervalSeconds)
                               << qint64(TaskTime::MaxIntervalSeconds) << IntervalUnit::Seconds;
    QTest::newRow("negative") << qint64(-7200) << qint64(-2) << IntervalUnit::Hours;
}

// What the editor shows for a stored interval is what it stores again, and what
// it stores is read back as the same seconds.
void TestTaskTime::intervalRoundTrip()
{
    QFETCH(qint64, seconds);
    QFETCH(qint64, count);
    QFETCH(IntervalUnit, unit);

    // The count and unit are what the editor would show for the stored seconds.
    const TaskTime::IntervalCount split = TaskTime::SplitInterval(seconds);
    QCOMPARE(split.count, count);
    QCOMPARE(split.unit, unit);

    // The count is multiplied back as a double, for example 90 × 60.0 = 5400.0. SecondsText must
    // write it as the plain integer digits "5400", and StoredSeconds must read those digits back
    // as the same seconds.
    const QString stored = TaskTime::SecondsText(double(count) * TaskTime::UnitSeconds(unit));
    QCOMPARE(stored, QString::number(seconds));
    QCOMPARE(TaskTime::StoredSeconds(stored), std::optional<qint64>(seconds));
}

// SecondsText keeps at most 15 significant digits and never writes an exponent. 1/3 becomes
// fifteen 3s, and 1e-7 and 3.6e11 are written in full.
void TestTaskTime::secondsText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("1.5 hours") << 1.5 * 3600 << "5400";
    QTest::newRow("0.1 hours, no float noise") << 0.1 * 3600 << "360";
    QTest::newRow("half a second") << 0.5 << "0.5";
    QTest::newRow("15 significant digits") << 1.0 / 3 << "0.333333333333333";
    QTest::newRow("tiny, no exponent") << 1e-7 << "0.0000001";
    QTest::newRow("large, no exponent") << 359999996400.0 << "359999996400";
}

void TestTaskTime::secondsText()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);

    QCOMPARE(TaskTime::SecondsText(seconds), text);
}

// For start/exit, the marks are shown start first whatever their stored order, joined with a
// full-width comma. For time points, valid entries are shown once each in time order ("8:00" and
// "08:00" are one point). Invalid entries follow in brackets, and when no entry is valid the
// never-runs wording is used instead. An unknown or empty type also gives the never-runs wording,
// naming the reason.
void TestTaskTime::displayText_data()
{
    QTest::addColumn<QString>("timeType");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("text");

    const QString startExit = TaskText::startExit();
    const QString points = TaskText::timePoints();
    QTest::newRow("start") << startExit << "开"
                           << "当系统运行时";
    QTest::newRow("exit") << startExit << "关"
                          << "当系统退出时";
    QTest::newRow("both") << startExit << "开,关"
                          << "当系统运行时，当系统退出时";
    QTest::newRow("both, exit written first") << startExit << "关,开"
                                              << "当系统运行时，当系统退出时";
    QTest::newRow("neither") << startExit << ""
                             << "不会自动备份（没有设置备份时间）";
    QTest::newRow("time points") << points << "08:00,12:30"
                                 << "08:00,12:30";
    QTest::newRow("time points in time order") << points << "12:30,8:00,08:00"
                                               << "08:00,12:30";
    QTest::newRow("some points invalid") << points << "08:30,25:00,abc"
                                         << "08:30（无效的时间点：25:00,abc）";
    QTest::newRow("no point valid") << points << "25:00,abc"
                                    << "不会自动备份（无效的时间点：25:00,abc）";
    QTest::newRow("no points") << points << ""
                               << "不会自动备份（没有设置备份时间）";
    QTest::newRow("unknown type") << "xyz"
                                  << "5"
                                  << "不会自动备份（未知的备份方式：xyz）";
    QTest::newRow("no type") << ""
                             << "5"
                             << "不会自动备份（没有设置备份方式）";
}

void TestTaskTime::displayText()
{
    QFETCH(QString, timeType);
    QFETCH(QString, time);
    QFETCH(QString, text);

    QCOMPARE(TaskTime::DisplayText(timeType, time), text);
}

// The shown unit is picked from the whole seconds the scheduler reads, not from the stored text.
// "4.5" becomes 4 and shows as every 4 seconds, and "1.5" rounds to even, giving 2. A count of 1
// second, or 0, uses the plain every-second wording.
void TestTaskTime::intervalText_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds"); // as the scheduler reads it; -1 when it never runs

    // Builds the expected text for an interval that never runs, quoting the stored text exactly as
    // it was written.
    const auto never = [](const char* time) {
        return QStringLiteral("不会自动备份（无效的时间间隔：%1）").arg(QString::fromUtf8(time));
    };
    QTest::newRow("hours") << "7200"
                           << "每2小时" << 7200;
    QTest::newRow("minutes") << "5400"
                             << "每90分钟" << 5400;
    QTest::newRow("seconds") << "90"
                             << "每90秒" << 90;
    QTest::newRow("the seconds the scheduler counts") << "4.5"
                                                      << "每4秒" << 4;
    // 0 and 1 both run at every tick.
    QTest::newRow("0") << "0"
                       << "每秒" << 0;
    QTest::newRow("0.4") << "0.4"
                         << "每秒" << 0;
    QTest::newRow("0.5 to even") << "0.5"
                                 << "每秒" << 0;
    QTest::newRow("1") << "1"
                       << "每秒" << 1;
    QTest::newRow("1.5 to even") << "1.5"
                                 << "每2秒" << 2;
    QTest::newRow("-0") << "-0"
                        << "每秒" << 0;
    QTest::newRow("-5") << "-5" << never("-5") << -1;
    QTest::newRow("-0.4") << "-0.4" << never("-0.4") << -1;
    QTest::newRow("most hours") << "2147482800"
                                << "每596523小时" << 2147482800;
    QTest::newRow("the limit") << "2147483647"
                               << "每2147483647秒" << 2147483647;
    // 2147483648 is one past MaxIntervalSeconds, so IntervalSeconds refuses it even though
    // StoredSeconds would read it.
    QTest::newRow("a second past the limit") << "2147483648" << never("2147483648") << -1;
    QTest::newRow("1000000 hours") << "3600000000" << never("3600000000") << -1;
    QTest::newRow("no number") << "abc" << never("abc") << -1;
    QTest::newRow("past any number") << "1e309" << never("1e309") << -1;
    QTest::newRow("no interval") << ""
                                 << "不会自动备份（没有设置备份时间）" << -1;
}

// The lists say what the scheduler does with the stored text.
void TestTaskTime::intervalText()
{
    QFETCH(QString, time);
    QFETCH(QString, text);
    QFETCH(int, seconds);

    // The display text and the scheduler's seconds come from the same stored text, so the two must
    // agree on every row.
    QCOMPARE(TaskTime::DisplayText(TaskText::interval(), time), text);
    QCOMPARE(TaskTime::IntervalSeconds(time),
             seconds >= 0 ? std::optional<int>(seconds) : std::nullopt);
}

// Most is MaxIntervalSeconds divided by the unit's seconds, rounded down. 2147483647 / 3600 =
// 596523.2 gives 596523, and 2147483647 / 60 = 35791394.1 gives 35791394.
void TestTaskTime::countText_data()
{
    QTest::addColumn<IntervalUnit>("unit");
    QTest::addColumn<qint64>("most");
    QTest::addColumn<QString>("text");

    QTest::newRow("hours") << IntervalUnit::Hours << qint64(596523) << "596523小时";
    QTest::newRow("minutes") << IntervalUnit::Minutes << qint64(35791394) << "35791394分钟";
    QTest::newRow("seconds") << IntervalUnit::Seconds << qint64(2147483647) << "2147483647秒";
}

// The most of each unit fits the limit, one more does not.
void TestTaskTime::countText()
{
    QFETCH(IntervalUnit, unit);
    QFETCH(qint64, most);
    QFETCH(QString, text);

    QCOMPARE(TaskTime::MaxCount(unit), most);
    QCOMPARE(TaskTime::CountText({most, unit}), text);
    // The products are taken in qint64, so (most + 1) × perUnit cannot overflow. For hours, 596524
    // × 3600 = 2147486400, which is past the limit.
    const qint64 perUnit = TaskTime::UnitSeconds(unit);
    QVERIFY(TaskTime::IntervalSeconds(QString::number(most * perUnit)));
    QVERIFY(!TaskTime::IntervalSeconds(QString::number((most + 1) * perUnit)));
}

// ParseTimePoint takes an hour, or an hour and minute split by one ASCII colon, with blanks
// allowed around each part. Hours run 0 to 23 and minutes 0 to 59. TimePointText writes the
// accepted time as zero-padded hours and minutes, for example "8:5" becomes "08:05".
void TestTaskTime::timePoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // "" when refused

    QTest::newRow("stored form") << "20:30"
                                 << "20:30";
    QTest::newRow("whole hour") << "12"
                                << "12:00";
    QTest::newRow("one digit each") << "8:5"
                                    << "08:05";
    QTest::newRow("blanks around parts") << " 9 : 05 "
                                         << "09:05";
    QTest::newRow("midnight") << "00:00"
                              << "00:00";
    QTest::newRow("last minute") << "23:59"
                                 << "23:59";
    QTest::newRow("hour 24") << "24:00"
                             << "";
    QTest::newRow("minute 60") << "12:60"
                               << "";
    QTest::newRow("half hour") << "12.5"
                               << "";
    QTest::newRow("two colons") << "1:2:3"
                                << "";
    QTest::newRow("full-width colon") << "12：30"
                                      << "";
    QTest::newRow("no minute") << "12:"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestTaskTime::timePoint()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);

    const std::optional<QTime> time = TaskTime::ParseTimePoint(text);
    // An empty stored value marks a refused text, so a parse must succeed exactly when the stored
    // value is non-empty. The written form is only compared when a time was parsed.
    QCOMPARE(time.has_value(), !stored.isEmpty());
    if (time)
        QCOMPARE(TaskTime::TimePointText(*time), stored);
}

// ReadTimePoints gives the valid points sorted, with a repeated time kept once even when it is
// written differently. Invalid entries are kept as written, in stored order. Empty or blank
// entries are dropped from both lists.
void TestTaskTime::readTimePoints_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QStringList>("points");
    QTest::addColumn<QStringList>("invalid");

    QTest::newRow("none") << "" << QStringList() << QStringList();
    QTest::newRow("as the editor writes")
        << "08:30,12:00" << entries("08:30,12:00") << QStringList();
    QTest::newRow("unsorted") << "12:00,08:30" << entries("08:30,12:00") << QStringList();
    QTest::newRow("short form") << "8:30" << entries("08:30") << QStringList();
    QTest::newRow("the same time twice")
        << "08:30,8:30,12:00,08:30" << entries("08:30,12:00") << QStringList();
    QTest::newRow("invalid entries kept apart, in stored order")
        << "25:00,08:30,abc" << entries("08:30") << entries("25:00,abc");
    QTest::newRow("empty entries name nothing")
        << ",08:30,, ,12:00," << entries("08:30,12:00") << QStringList();
}

void TestTaskTime::readTimePoints()
{
    QFETCH(QString, time);
    QFETCH(QStringList, points);
    QFETCH(QStringList, invalid);

    const TaskTime::TimePointList list = TaskTime::ReadTimePoints(time);
    QStringList texts;
    // Converting the points back through TimePointText lets the rows give the expected points as
    // text.
    for (const QTime& point : list.points)
        texts.append(TaskTime::TimePointText(point));
    QCOMPARE(texts, points);
    QCOMPARE(list.invalid, invalid);
}

// TimePointSlot gives the index of the first entry greater than the new one, or the end of the
// list. It gives no index when the entry is already listed, which leaves the list unchanged. In
// the unsorted row, 09:00 is less than 20:00, so it goes in at index 0.
void TestTaskTime::timePointSlot_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("after");

    const QStringList two = entries("08:00,20:30");
    QTest::newRow("between") << two << "12:00" << entries("08:00,12:00,20:30");
    QTest::newRow("before the first") << two << "07:00" << entries("07:00,08:00,20:30");
    QTest::newRow("after the last") << two << "21:00" << entries("08:00,20:30,21:00");
    QTest::newRow("listed") << two << "20:30" << two;
    QTest::newRow("empty list") << QStringList() << "12:00" << entries("12:00");
    // A stored list out of order is left so: the entry goes before the first greater one.
    QTest::newRow("unsorted") << entries("20:00,08:00") << "09:00" << entries("09:00,20:00,08:00");
}

void TestTaskTime::timePointSlot()
{
    QFETCH(QStringList, before);
    QFETCH(QString, entry);
    QFETCH(QStringList, after);

    QStringList list = before;
    // Without a slot nothing is inserted, so after must equal before.
    if (const std::optional<qsizetype> slot = TaskTime::TimePointSlot(list, entry))
        list.insert(*slot, entry);
    QCOMPARE(list, after);
}

// Splitting and joining must undo each other on every row, with "" matching an empty list.
void TestTaskTime::splitAndJoinTimePoints_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<QStringList>("list");

    QTest::newRow("none") << "" << QStringList();
    QTest::newRow("one") << "08:30" << entries("08:30");
    QTest::newRow("three") << "08:30,12:00,18:45" << entries("08:30,12:00,18:45");
    // Read as stored, unchecked; the scheduler decides what an entry means.
    QTest::newRow("unchecked") << "abc,08:30"
                               << QStringList{QStringLiteral("abc"), QStringLiteral("08:30")};
}

void TestTaskTime::splitAndJoinTimePoints()
{
    QFETCH(QString, time);
    QFETCH(QStringList, list);

    QCOMPARE(TaskTime::SplitTimePoints(time), list);
    QCOMPARE(TaskTime::JoinTimePoints(list), time);
}

// ParseStartExit looks for the start and exit marks anywhere in the text and ignores everything
// else. StartExitTime always writes the start mark before the exit mark, joined by a comma, so the
// rows with exit first and "x开y" are rewritten to that form.
void TestTaskTime::startExit_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("onStart");
    QTest::addColumn<bool>("onExit");
    QTest::addColumn<QString>("written");

    QTest::newRow("start") << "开" << true << false << "开";
    QTest::newRow("exit") << "关" << false << true << "关";
    QTest::newRow("both") << "开,关" << true << true << "开,关";
    QTest::newRow("both, exit first") << "关,开" << true << true << "开,关";
    QTest::newRow("marks anywhere") << "x开y" << true << false << "开";
    QTest::newRow("neither") << "" << false << false << "";
}

void TestTaskTime::startExit()
{
    QFETCH(QString, time);
    QFETCH(bool, onStart);
    QFETCH(bool, onExit);
    QFETCH(QString, written);

    const TaskTime::StartExit marks = TaskTime::ParseStartExit(time);
    QCOMPARE(marks.onStart, onStart);
    QCOMPARE(marks.onExit, onExit);
    QCOMPARE(TaskTime::StartExitTime(marks), written);
}

// QTEST_GUILESS_MAIN gives a main that runs every slot under a QCoreApplication. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTaskTime)
#include "tst_task_time.moc"
